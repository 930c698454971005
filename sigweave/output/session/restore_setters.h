// The setters of a restore, each with its bounded read-back: ending the driver's Dolby Vision state
// through the exit helper process, resetting the desktop mode while the tagged timing is still on (with
// a second chance for one known 4K 23.976 Hz case), the timed restore of the output colour, and the
// ACM/WCG preference. Every write is preceded by a re-bind of the session's target (Rebind) and, where
// the journal decides, by MatchesDisk.
#pragma once

#include "sigweave/base/devmode.h"
#include "sigweave/output/session/colour_restore_result.h"
#include "sigweave/output/session/restore_reads.h"
#include "sigweave/platform/nvapi/timing_records.h"

#include <cstdint>

namespace SIGWEAVE {

// How long a restoring process waits for the exit helper it starts. The helper itself starts a partner
// and waits up to kDvExitHelperPartnerWaitMs for it, so the first helper's wait covers the partner's
// wait and the work of both helpers (loading the journal, binding, the HDR request).
inline constexpr uint32_t kDvExitHelperPartnerWaitMs = 5000;
inline constexpr uint32_t kDvExitHelperWaitMs = 2 * kDvExitHelperPartnerWaitMs + 2000;
// A helper still running when its wait ran out is ended (exit code kDvExitHelperEndedCode) and waited
// for up to kDvExitHelperEndWaitMs, so it never writes to the display during the caller's next step.
inline constexpr uint32_t kDvExitHelperEndWaitMs = 1000;
inline constexpr uint32_t kDvExitHelperEndedCode = 1;
// The driver's HDR state after the helper: polls and their spacing.
inline constexpr uint32_t kDvEndDriverDvPolls = 20;
inline constexpr uint32_t kDvEndDriverDvPollMs = 50;

// Starts the exit helper ("<system folder>\rundll32.exe" "<library>",DvExitHelper <id>[ partner]) without
// handle inheritance and waits for it (kDvExitHelperWaitMs, the partner kDvExitHelperPartnerWaitMs).
// True only when the process ended within the wait; a helper that did not is ended before this returns
// (the partner's own helper ends it the same way, so no helper of this request writes afterwards).
bool StartExitHelper(DvSystem& system, uint32_t displayId, bool partner);

// Ends the driver's Dolby Vision state through the exit helper, then polls the driver's HDR state until
// it reads SDR (off or the SDR signalling; drivers differ in which one they answer after the helper's
// request).
bool EndDriverDv(CDvDisplaySession& session);

// Puts back the saved desktop request with CDS_RESET | CDS_FULLSCREEN while the tagged timing
// (previous) is still on, and verifies the desktop, an untagged timing and no Dolby Vision. For a saved
// 3840x2160 at 23 Hz over a 24.000 Hz trial, a reset that lands at 24.000 Hz gets a guarded second reset.
bool ResetTargetMode(CDvDisplaySession& session, const DvDevModeW& saved, const DvNvTiming& previous);

// Restores the saved output colour: probes before the set until 550 ms, the set, probes after it until
// 1900 ms with one repeat between 950 and 1750 ms.
DvColourRestoreResult RestoreOutputColour(CDvDisplaySession& session);

// Restores the captured ACM/WCG preference when the program may set it (wcgFlags bit 2): three
// consecutive matching reads within 12 polls, with at most one setter request.
bool RestoreWcg(CDvDisplaySession& session);

} // namespace SIGWEAVE
