/*
 * Finds the adapter output showing a given monitor and turns the adapter's vendor into a result
 * code, with the adapter's description as optional text. DvMonitorGpu walks the adapters and stops
 * at the first output whose monitor handle matches. Only for an NVIDIA adapter does it ask
 * DriverKnowsDisplay, which opens NVAPI for that one question and closes it again.
 */
#include "sigweave/diagnostics/monitor_gpu.h"

#include "sigweave/diagnostics/diagnostic_text.h"
#include "sigweave/platform/graphics_adapters.h"
#include "sigweave/platform/nvapi/nvapi.h"

#include <cstring>
#include <string>

namespace SIGWEAVE {

namespace {

// The driver knows the display of this GDI name (each UTF-16 unit taken as one byte, as the driver's
// names are ASCII).
bool DriverKnowsDisplay(CDvDisplaySession& session, const DvGraphicsOutput& output) {
    if (session.System().nvapi == nullptr) {
        return false;
    }
    CDvNvApi api;
    if (!api.Acquire(*session.System().nvapi) || api.GetDisplayIdByDisplayName == nullptr) {
        return false;
    }
    // Zero-filled, so the copied name is terminated wherever the loop stops.
    char name[kDvGdiNameUnits + 1] = {};
    for (size_t i = 0; i < output.deviceName.size() && output.deviceName[i] != 0; ++i) {
        name[i] = static_cast<char>(output.deviceName[i] & 0xFF);
    }
    uint32_t displayId = 0;
    // Status 0 is success. The id itself is not used; only whether the driver could give one
    // counts.
    const bool known = api.GetDisplayIdByDisplayName(name, &displayId) == 0;
    api.Close();
    return known;
}

} // namespace

int32_t DvMonitorGpu(CDvDisplaySession& session, uintptr_t monitor, char* buffer, int32_t size) {
    if (size < 0) {
        return kDvMonitorGpuNone;
    }
    const bool hasBuffer = buffer != nullptr && size > 0;
    if (hasBuffer) {
        buffer[0] = '\0';
    }
    if (monitor == 0 || session.System().adapters == nullptr) {
        return kDvMonitorGpuNone;
    }
    std::vector<DvGraphicsAdapter> adapters;
    if (session.System().adapters->WalkAdapters(adapters) != 0) {
        return kDvMonitorGpuNone;
    }
    for (const DvGraphicsAdapter& adapter : adapters) {
        for (const DvGraphicsOutput& output : adapter.outputs) {
            if (output.monitor != monitor) {
                continue;
            }
            const bool nvidia = adapter.vendorId == kDvVendorNvidia;
            // Without NVAPI, DriverKnowsDisplay returns false, so an NVIDIA output then counts as
            // virtual too.
            const bool virtualDisplay = nvidia && !DriverKnowsDisplay(session, output);
            if (hasBuffer) {
                std::string text = DvUtf8FromWide(DvWideFromUnits(adapter.description));
                if (virtualDisplay) {
                    text += kDvVirtualDisplaySuffix;
                }
                // One byte is kept back for the terminating zero: size 16 leaves at most 15 bytes
                // of text, and size 1 gives an empty text.
                const size_t length = DvUtf8PrefixLength(text, static_cast<size_t>(size) - 1);
                std::memcpy(buffer, text.data(), length);
                buffer[length] = '\0';
            }
            // Must come before the switch, which would report the NVIDIA vendor id as
            // kDvMonitorGpuNvidia.
            if (virtualDisplay) {
                return kDvMonitorGpuOther;
            }
            switch (adapter.vendorId) {
            case kDvVendorNvidia:
                return kDvMonitorGpuNvidia;
            case kDvVendorAmd:
                return kDvMonitorGpuAmd;
            case kDvVendorIntel:
                return kDvMonitorGpuIntel;
            default:
                return kDvMonitorGpuOther;
            }
        }
    }
    return kDvMonitorGpuNone;
}

} // namespace SIGWEAVE
