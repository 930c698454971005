// The ACM guard that every phase of an entry runs: when the current target's WCG state was captured
// before the changes and WCG (Windows' automatic colour management) is on, it switches WCG off where
// the program may, and reports whether the display is verified in plain SDR.
#pragma once

#include "sigweave/output/target/display_session.h"

#include <cstdint>
#include <string_view>

namespace SIGWEAVE {

// Guards the session's target: its record's GDI name and wcgFlags (kDvWcgCaptured, kDvWcgWasEnabled,
// kDvWcgMaySet), checked with the session's ConfirmTarget before every read and write. True when nothing
// was captured, or when WCG is (now) off and the mode SDR on the unchanged target. switchedOff is set
// when the guard switched WCG off itself.
bool AcmGuard(CDvDisplaySession& session, std::string_view label, bool& switchedOff);

} // namespace SIGWEAVE
