// The timings of the lab's televisions and what the simulated driver reads of them: the CTA-861
// timings a CTA television's EDID lists (by VIC, with the 1000/1001 variants the driver derives for the
// integer-rate VICs), and the timing on a target's link now, which follows the desktop mode Windows runs
// and the driver's custom-timing trial.
#pragma once

#include "lab/display/lab_machine.h"
#include "sigweave/platform/nvapi/timing_records.h"

#include <optional>
#include <vector>

namespace SIGWEAVE {

// The status word the driver reports for a timing taken from the EDID's CTA-861 list, and for the
// generic timing it drives a desktop mode the EDID does not list with.
inline constexpr uint32_t kDvLabTimingStatusCta = 8;
inline constexpr uint32_t kDvLabTimingStatusGeneric = 6;

// 3840x2160 and 1920x1080 at 23.976, 24, 25, 29.97, 30, 50, 59.94 and 60 Hz (VICs 93-97, 32-34, 16 and
// 31), then 1280x720 at 50, 59.94 and 60 Hz (VICs 19 and 4). Progressive, positive syncs, no borders.
std::vector<DvNvTiming> DvLabCtaTvTimings();

// The CTA-861 VIC of a link timing of that list (size and refresh rounded to the hertz; the 1000/1001
// variants share their integer rate's VIC), 0 for any other.
uint32_t DvLabCtaVic(const DvLabTiming& timing);

// The TV's EDID timing for a mode: the listed timing of that size whose refresh is closest to refreshHz,
// within half a hertz; nullopt when the TV lists none.
std::optional<DvNvTiming> DvLabEdidTiming(const DvLabTv& tv, uint32_t width, uint32_t height,
                                          float refreshHz);

// A running custom-timing trial of target t ends: the link goes back to the desktop mode's timing.
void DvLabEndTrial(CDvLabMachine& machine, std::size_t t);

// The timing on the target's link now: the trial's timing while one runs, else the TV's EDID timing of
// the desktop mode (target.timing: size and refresh), else a generic timing of that size and refresh.
DvNvTiming DvLabCurrentTiming(const DvLabTarget& target);

} // namespace SIGWEAVE
