// The player's Windows colour exports: swv_windows_hdr (Windows HDR for the player's own output scheme)
// and swv_content_type (the content type in the AVI InfoFrame), as namespaced code over a display
// session, so that the native tests run them against the display lab. The exports themselves run them
// on the process's production context behind the exception wall.
#pragma once

#include "sigweave/output/target/display_session.h"

#include <cstdint>
#include <string>

namespace SIGWEAVE {

// The monitor's (an HMONITOR's) GDI device name (GetMonitorInfoW); empty without a display port, for a
// null monitor or when Windows does not know it.
std::wstring DvMonitorGdiName(CDvDisplaySession& session, void* monitor);

// swv_windows_hdr: -1 for a null or unknown monitor or an unread state; 0 when Windows HDR is not
// supported; otherwise (after switching when request is 0 or 1 and differs) 2 on, 1 off.
int32_t DvWindowsHdrExport(CDvDisplaySession& session, void* monitor, int32_t request);

// swv_content_type: -1 for a null or unknown monitor or a driver that cannot answer; -2 for an index
// above 4 or a refused write; otherwise the index in effect before the call.
int32_t DvContentTypeExport(CDvDisplaySession& session, void* monitor, int32_t index);

// The same behind the exception wall, as the exports run them: an escaping exception is -1 and the
// wall line with the export's name in the process log.
int32_t DvWindowsHdrWalled(CDvDisplaySession& session, void* monitor, int32_t request) noexcept;
int32_t DvContentTypeWalled(CDvDisplaySession& session, void* monitor, int32_t index) noexcept;

} // namespace SIGWEAVE
