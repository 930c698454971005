// The ACM guard that every phase of an entry runs: when the current target's WCG state was captured
// before the changes and WCG (Windows' automatic colour management) is on, it switches WCG off where
// the program may, and reports whether the display is verified in plain SDR.
#pragma once

#include "sigweave/output/colour/display_context.h"
#include "sigweave/output/journal/recovery_record.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace SIGWEAVE {

// The check that the current target is still the recorded physical display (the journal's
// TargetUnchanged on the current record, or the caller's own confirmation). An empty check fails.
using DvTargetCheckFn = std::function<bool()>;

// The current target: its GDI name and its record's wcgFlags (kDvWcgCaptured, kDvWcgWasEnabled,
// kDvWcgMaySet).
struct DvAcmGuardTarget {
    std::wstring_view gdiName;
    uint32_t wcgFlags = 0;
};

// True when nothing was captured, or when WCG is (now) off and the mode SDR on the unchanged target.
// switchedOff is set when the guard switched WCG off itself.
bool AcmGuard(const DvDisplayContext& context, std::string_view label, const DvAcmGuardTarget& target,
              const DvTargetCheckFn& targetCheck, bool& switchedOff);
// The same on the current record's target and WCG capture.
bool AcmGuard(const DvDisplayContext& context, std::string_view label, const DvRecoveryRecord& current,
              const DvTargetCheckFn& targetCheck, bool& switchedOff);

} // namespace SIGWEAVE
