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

// Answers two per-monitor colour requests by first resolving the monitor handle to its GDI device
// name and handing that name to the colour code. A failed lookup travels as an empty string, which
// both callers turn into -1. The bodies keep nothing between calls and work through the session
// they are given. The walled forms turn an escaping exception into -1 with a line in that
// session's log. The C entry points build a session for the one call inside a second wall, since
// building it can throw before there is a session log to use.
std::wstring DvMonitorGdiName(CDvDisplaySession& session, void* monitor) {
    if (!session.HasDisplay() || monitor == nullptr) {
        return {};
    }
    std::array<char16_t, kDvGdiNameUnits> units{};
    if (!session.Display().GetMonitorDeviceName(monitor, units)) {
        return {};
    }
    return DvWideFromUnits(units);
}

int32_t DvWindowsHdrExport(CDvDisplaySession& session, void* monitor, int32_t request) {
    const std::wstring name = DvMonitorGdiName(session, monitor);
    if (name.empty()) {
        return -1;
    }
    DvAdvancedColourState state;
    if (!ReadAdvancedColour(session, name, state)) {
        return -1;
    }
    if (!state.hdrSupported) {
        return 0;
    }
    bool on = state.hdrOn;
    if (request >= 0) {
        // Of the non-negative values only 1 means on, so a request of 2 switches HDR off just as 0
        // does. A negative request only reads the state.
        const bool desired = request == 1;
        if (desired != on) {
            const bool ok = SetWindowsHdr(session, name, state, desired ? 1 : 0);
            session.Log().Format("Windows HDR %s on %ls for the player's output scheme (%s).",
                                 desired ? "on" : "off", name.c_str(), ok ? "ok" : "failed");
            // A failed switch keeps the state read before it: with HDR off and request 1, a
            // failure returns 1, not 2 or -1.
            if (ok) {
                on = desired;
            }
        }
    }
    return on ? 2 : 1;
}

int32_t DvContentTypeExport(CDvDisplaySession& session, void* monitor, int32_t index) {
    const std::wstring name = DvMonitorGdiName(session, monitor);
    if (name.empty()) {
        return -1;
    }
    return DvRequestContentType(session, name, index);
}

int32_t DvWindowsHdrWalled(CDvDisplaySession& session, void* monitor, int32_t request) noexcept {
    return DvExceptionWall<int32_t>(session.Log(), "swv_windows_hdr", -1,
                                    [&] { return DvWindowsHdrExport(session, monitor, request); });
}

int32_t DvContentTypeWalled(CDvDisplaySession& session, void* monitor, int32_t index) noexcept {
    return DvExceptionWall<int32_t>(session.Log(), "swv_content_type", -1,
                                    [&] { return DvContentTypeExport(session, monitor, index); });
}

} // namespace SIGWEAVE

extern "C" {

SWV_API int32_t SWV_CALL swv_windows_hdr(void* monitor, int32_t request) {
    return SIGWEAVE::DvExceptionWall<int32_t>("swv_windows_hdr", -1, [&] {
        SIGWEAVE::CDvDisplaySession session(SIGWEAVE::DvProductionSystem(),
                                            SIGWEAVE::DvProductionOutputContext());
        return SIGWEAVE::DvWindowsHdrWalled(session, monitor, request);
    });
}

SWV_API int32_t SWV_CALL swv_content_type(void* monitor, int32_t index) {
    return SIGWEAVE::DvExceptionWall<int32_t>("swv_content_type", -1, [&] {
        SIGWEAVE::CDvDisplaySession session(SIGWEAVE::DvProductionSystem(),
                                            SIGWEAVE::DvProductionOutputContext());
        return SIGWEAVE::DvContentTypeWalled(session, monitor, index);
    });
}

} // extern "C"
