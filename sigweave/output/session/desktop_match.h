// The tolerant comparison of a restored desktop mode with the saved one. Windows lists the NTSC rates
// of a television under either neighbour (23.976 Hz as 23 or 24, 59.94 Hz as 59 or 60), so a desktop
// that reads one Hz off is accepted when the driver's own timing shows the rate of that family. The
// arithmetic is signed 64-bit throughout: the fields are unsigned and |a - b| of two of them must not
// wrap.
#pragma once

#include "sigweave/base/devmode.h"
#include "sigweave/platform/nvapi/timing_records.h"

#include <cstdint>
#include <optional>

namespace SIGWEAVE {

// |a - b| in signed 64-bit: callers pass unsigned 32-bit fields (and products of them with 1000),
// which all fit, so the difference never wraps.
constexpr int64_t DvAbsDifference(int64_t a, int64_t b) {
    return a > b ? a - b : b - a;
}

// The NTSC rate of a base rate in mHz: base / 1.001, rounded (24 -> 23976, 60 -> 59940). Signed 64-bit,
// so any 32-bit base fits.
constexpr int64_t DvNtscMilliHz(int64_t baseHz) {
    return (baseHz * 1000000 + 500) / 1001;
}

// The base rate of the family a saved and a current desktop frequency share: (23, 24) -> 24,
// (29, 30) -> 30, (59, 60) -> 60, (119, 120) -> 120, (239, 240) -> 240, and a saved 24, 30, 48, 60,
// 120 or 240 Hz read back one Hz lower -> the saved rate. nullopt for any other pair.
std::optional<uint32_t> DvDesktopFamilyBase(uint32_t savedHz, uint32_t currentHz);

// What the family rule decided for one comparison.
struct DvDesktopMatch {
    bool result = false;
    bool familyChecked = false; // the frequencies differed within a family, so the timing decided
    int64_t expectedMilliHz = 0;
};

// The rule on given values: same size and frequency match at once; a family pair matches when the
// timing was read, shows the saved size, is untagged and runs within 3 mHz of the family's NTSC rate.
DvDesktopMatch DvMatchDesktop(const DvDevModeW& saved, const DvDevModeW& current, bool timingRead,
                              const DvNvTiming& timing);

// The refresh rule of a settled desktop: the driver runs the saved frequency f within 500 mHz, or, for
// an NTSC-listed f (f mod 30 = 29 or f mod 24 = 23 stand for the next integer's family), its NTSC rate
// within 2 mHz; any other f, its own NTSC rate within 2 mHz.
bool DvSettledRefresh(uint32_t savedHz, uint32_t milliHz);

} // namespace SIGWEAVE
