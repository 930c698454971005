// The mode selection rules with the driver's own EDID step: the active-EDID evidence step of the
// high-rate link proof, and that proof and the entry's mode selection run with it.
#pragma once

#include "sigweave/output/mode/high_rate_link.h"
#include "sigweave/output/mode/mode_selection.h"
#include "sigweave/output/target/display_session.h"

#include <cstdint>
#include <string_view>

namespace SIGWEAVE {

// The EDID evidence of the high-rate link proof for the rate code: reads the active EDID with the
// table's EDID entry point, logs the two evidence lines, and answers whether the evidence allows
// 3840x2160 at the code as 8-bit RGB on the interface the capability word names. Logs the unavailable
// line (status -3, kind 0 without the entry point) when the EDID cannot be read. Changes nothing.
bool CheckHighRateEdid(CDvDisplaySession& session, uint32_t capabilityWord, int code);

// VerifyHighRateLink on the session's target with CheckHighRateEdid as its EDID step.
bool VerifyHighRateLinkOnDriver(CDvDisplaySession& session, uint32_t capabilityWord, int code,
                                int windowsRefresh);

// The entry's mode selection for the session's record (its display id and target) with
// VerifyHighRateLinkOnDriver as the high-rate link proof (request.verifyHighRateLink is replaced).
DvEntryMode SelectEntryModeOnDriver(CDvDisplaySession& session, DvEntryModeRequest request);

} // namespace SIGWEAVE
