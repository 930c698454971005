/*
 * Logs the Windows version, then the graphics adapters, each followed by its outputs.
 * DvWriteSystemReport drives the walk and calls ReportDisplay for each output of an adapter it has
 * logged. A value that cannot be read does not drop its line: it is printed as zero, -1 or
 * "unknown". If the adapters cannot be listed, the report ends after the Windows line.
 */
#include "sigweave/diagnostics/system_report.h"

#include "sigweave/diagnostics/diagnostic_text.h"
#include "sigweave/output/colour/advanced_colour.h"
#include "sigweave/platform/graphics_adapters.h"

#include <cstdio>

namespace SIGWEAVE {

namespace {

// Logs one output in a single line. The mode and the HDR state are read independently, so one can
// be missing while the other is shown.
void ReportDisplay(CDvDisplaySession& session, const DvGraphicsOutput& output) {
    const std::wstring gdiName = DvWideFromUnits(output.deviceName);
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rate = 0;
    // These starting values mean "could not be read": -1 keeps an unread colour mode or wcg apart
    // from a real 0.
    const char* hdr = "unknown";
    int colourMode = -1;
    int wcg = -1;
    if (session.HasDisplay()) {
        DvDevModeW mode;
        // EnumDisplaySettingsW expects the caller to set the structure's size before the call.
        mode.SetDmSize(static_cast<uint16_t>(DvDevModeW::kSize));
        if (session.Display().EnumDisplaySettingsW(gdiName, kDvEnumCurrentSettings, mode)) {
            width = mode.Width();
            height = mode.Height();
            rate = mode.Frequency();
        }
        DvAdvancedColourState state;
        if (ReadAdvancedColour(session, gdiName, state)) {
            hdr = !state.hdrSupported ? "not supported" : state.hdrOn ? "on" : "off";
            colourMode = state.colourMode;
            wcg = state.wcgEnabled ? 1 : 0;
        }
    }
    session.Log().Format("System: display %s %lux%lu %lu Hz, Windows HDR %s (colorMode=%d, wcg=%d).",
                         DvEscapeForLog(DvUtf8FromWide(gdiName)).c_str(), static_cast<unsigned long>(width),
                         static_cast<unsigned long>(height), static_cast<unsigned long>(rate), hdr,
                         colourMode, wcg);
}

} // namespace

// Only the two lowest 16-bit parts matter. For parts 15 and 5602, 15 % 10 = 5 gives 500, 5602 /
// 100 adds 56, and the remainder is 2: major 556, minor 2.
DvNvidiaDriverNumber DvNvidiaDriverNumberOf(uint64_t userModeDriverVersion) {
    const auto low = static_cast<uint32_t>(userModeDriverVersion & 0xFFFFFFFFu);
    const uint32_t build = low & 0xFFFFu;
    return {((low >> 16) % 10) * 100 + build / 100, build % 100};
}

void DvWriteSystemReport(CDvDisplaySession& session) {
    DvOsVersion version;
    if (!session.HasDisplay() || session.Display().RtlGetVersion(version) != 0) {
        // Also clears anything a failed call may have left in version, so the line then shows the
        // default values.
        version = {};
    }
    session.Log().Format("System: Windows %lu.%lu build %lu.", static_cast<unsigned long>(version.major),
                         static_cast<unsigned long>(version.minor),
                         static_cast<unsigned long>(version.build));

    if (session.System().adapters == nullptr) {
        return;
    }
    std::vector<DvGraphicsAdapter> adapters;
    if (session.System().adapters->WalkAdapters(adapters) != 0) {
        return;
    }
    const DvGraphicsAdapter* previous = nullptr;
    for (const DvGraphicsAdapter& adapter : adapters) {
        // Skipped before previous is set, so a software adapter between two entries of the same
        // GPU does not hide the repetition.
        if ((adapter.flags & kDvAdapterFlagSoftware) != 0) {
            continue;
        }
        // The same GPU listed twice comes with the same ids right after itself.
        if (previous != nullptr && previous->vendorId == adapter.vendorId &&
            previous->deviceId == adapter.deviceId) {
            continue;
        }
        // Points into adapters, which must therefore not grow or be reordered during the loop.
        previous = &adapter;
        const uint64_t v = adapter.driverVersionResult == 0 ? adapter.driverVersion : 0;
        char suffix[40] = "";
        if (adapter.vendorId == kDvVendorNvidia) {
            const DvNvidiaDriverNumber number = DvNvidiaDriverNumberOf(v);
            // The minor number is padded to two digits, so major 556 and minor 2 read "556.02" and
            // not "556.2".
            std::snprintf(suffix, sizeof suffix, " (NVIDIA %u.%02u)", number.major, number.minor);
        }
        const std::string description = DvEscapeForLog(DvUtf8FromWide(DvWideFromUnits(adapter.description)));
        // The version holds four 16-bit parts, highest first: 0x00200000000F17CE prints as
        // 32.0.15.6094. Shifting the memory size by 20 turns bytes into MB, so 8589934592 becomes
        // 8192.
        session.Log().Format("System: graphics %s, driver %u.%u.%u.%u%s, %llu MB.", description.c_str(),
                             static_cast<unsigned>((v >> 48) & 0xFFFF),
                             static_cast<unsigned>((v >> 32) & 0xFFFF),
                             static_cast<unsigned>((v >> 16) & 0xFFFF), static_cast<unsigned>(v & 0xFFFF),
                             suffix, static_cast<unsigned long long>(adapter.dedicatedVideoMemory >> 20));
        for (const DvGraphicsOutput& output : adapter.outputs) {
            ReportDisplay(session, output);
        }
    }
}

} // namespace SIGWEAVE
