// The mode selection rules on the real driver and Windows: DvModePorts over a display session, the
// active-EDID evidence step of the high-rate link proof, and that proof and the entry's mode selection run
// with them.
#pragma once

#include "sigweave/output/mode/high_rate_link.h"
#include "sigweave/output/mode/mode_selection.h"
#include "sigweave/output/target/display_session.h"

#include <cstdint>
#include <string_view>

namespace SIGWEAVE {

// The ports of the session's target: NvAPI_DISP_GetTiming of its record's display id through the session's
// table (status -3 while the table has no entry point), EnumDisplaySettingsW of the display port, the clock
// and the log. The session must outlive the ports.
DvModePorts DvMakeModePorts(CDvDisplaySession& session);

// The EDID evidence of the high-rate link proof for the rate code: reads the active EDID with the
// table's EDID entry point, logs the two evidence lines, and answers whether the evidence allows
// 3840x2160 at the code as 8-bit RGB on the interface the capability word names. Logs the unavailable
// line (status -3, kind 0 without the entry point) when the EDID cannot be read. Changes nothing.
bool CheckHighRateEdid(CDvDisplaySession& session, const DvModePorts& ports, uint32_t capabilityWord,
                       int code);

// VerifyHighRateLink on the session's target with CheckHighRateEdid as its EDID step and the session's
// TargetUnchanged as its target check.
bool VerifyHighRateLinkOnDriver(CDvDisplaySession& session, const DvModePorts& ports, uint32_t capabilityWord,
                                int code, int windowsRefresh);

// The entry's mode selection for the session's record (its display id and target): the ports of the
// record's display, and where SelectEntryMode asks for it, the high-rate link proof with the session's
// TargetUnchanged as its target check. When the proof was asked, the target must still be
// unchanged right after it, before its answer is used; otherwise the selection is refused without a
// message (outcome Refused, no refusal line, not the mapping without a switch).
// request.verifyHighRateLink and request.targetUnchanged are replaced.
DvEntryMode SelectEntryModeOnDriver(CDvDisplaySession& session, DvEntryModeRequest request);

} // namespace SIGWEAVE
