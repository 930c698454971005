// swv_windows_hdr and swv_content_type: one-liners into namespaced code behind the exception wall.
#include "sigweave/api/display_exports.h"

#include "sigweave.h"
#include "sigweave/api/exception_wall.h"
#include "sigweave/api/production_system.h"
#include "sigweave/output/colour/advanced_colour.h"
#include "sigweave/output/colour/content_type.h"
#include "sigweave/platform/nvapi/nvapi.h"

#include <array>
#include <string>

namespace SIGWEAVE {

std::wstring DvMonitorGdiName(const DvDisplayContext& context, void* monitor) {
    if (context.system.display == nullptr || monitor == nullptr) {
        return {};
    }
    std::array<char16_t, kDvGdiNameUnits> units{};
    if (!context.Display().GetMonitorDeviceName(monitor, units)) {
        return {};
    }
    return DvWideFromUnits(units);
}

int32_t DvWindowsHdrExport(const DvDisplayContext& context, void* monitor, int32_t request) {
    const std::wstring name = DvMonitorGdiName(context, monitor);
    if (name.empty()) {
        return -1;
    }
    DvAdvancedColourState state;
    if (!ReadAdvancedColour(context, name, state)) {
        return -1;
    }
    if (!state.hdrSupported) {
        return 0;
    }
    bool on = state.hdrOn;
    if (request >= 0) {
        const bool desired = request == 1;
        if (desired != on) {
            const bool ok = SetWindowsHdr(context, name, state, desired ? 1 : 0);
            context.log.Format("Windows HDR %s on %ls for the player's output scheme (%s).",
                               desired ? "on" : "off", name.c_str(), ok ? "ok" : "failed");
            if (ok) {
                on = desired;
            }
        }
    }
    return on ? 2 : 1;
}

int32_t DvContentTypeExport(const DvDisplayContext& context, void* monitor, int32_t index) {
    const std::wstring name = DvMonitorGdiName(context, monitor);
    if (name.empty()) {
        return -1;
    }
    CDvNvApi api;
    if (context.system.nvapi == nullptr || !api.Acquire(*context.system.nvapi)) {
        return -1;
    }
    return DvRequestContentType(api, context.log, name, index);
}

int32_t DvWindowsHdrWalled(const DvDisplayContext& context, void* monitor, int32_t request) noexcept {
    return DvExceptionWall<int32_t>(context.log, "swv_windows_hdr", -1,
                                    [&] { return DvWindowsHdrExport(context, monitor, request); });
}

int32_t DvContentTypeWalled(const DvDisplayContext& context, void* monitor, int32_t index) noexcept {
    return DvExceptionWall<int32_t>(context.log, "swv_content_type", -1,
                                    [&] { return DvContentTypeExport(context, monitor, index); });
}

} // namespace SIGWEAVE

extern "C" {

SWV_API int32_t SWV_CALL swv_windows_hdr(void* monitor, int32_t request) {
    return SIGWEAVE::DvExceptionWall<int32_t>("swv_windows_hdr", -1, [&] {
        const SIGWEAVE::DvDisplayContext context{SIGWEAVE::DvProductionSystem(), SIGWEAVE::DvProcessLog(),
                                                 SIGWEAVE::DvProductionWindowsBuild()};
        return SIGWEAVE::DvWindowsHdrWalled(context, monitor, request);
    });
}

SWV_API int32_t SWV_CALL swv_content_type(void* monitor, int32_t index) {
    return SIGWEAVE::DvExceptionWall<int32_t>("swv_content_type", -1, [&] {
        const SIGWEAVE::DvDisplayContext context{SIGWEAVE::DvProductionSystem(), SIGWEAVE::DvProcessLog(),
                                                 SIGWEAVE::DvProductionWindowsBuild()};
        return SIGWEAVE::DvContentTypeWalled(context, monitor, index);
    });
}

} // extern "C"
