/*
 * Decides whether a desktop mode read back counts as the saved one. DvMatchDesktop compares size
 * and frequency first, asks DvDesktopFamilyBase for a shared base rate when the frequencies
 * differ, and then lets the driver's timing decide; DvSettledRefresh applies its own rule to the
 * refresh alone. The functions work on their arguments and keep no state.
 */
#include "sigweave/output/session/desktop_match.h"

namespace SIGWEAVE {

std::optional<uint32_t> DvDesktopFamilyBase(uint32_t savedHz, uint32_t currentHz) {
    struct Pair {
        uint32_t a;
        uint32_t b;
        uint32_t base;
    };
    static constexpr Pair kPairs[] = {
        {23, 24, 24}, {29, 30, 30}, {59, 60, 60}, {119, 120, 120}, {239, 240, 240}};
    for (const Pair& pair : kPairs) {
        if ((savedHz == pair.a && currentHz == pair.b) || (savedHz == pair.b && currentHz == pair.a)) {
            return pair.base;
        }
    }
    // 48 adds a pair the table lacks, in one direction: saved 48 read as 47 gives 48, but saved 47
    // read as 48 gives nullopt.
    switch (savedHz) {
    case 24:
    case 30:
    case 48:
    case 60:
    case 120:
    case 240:
        if (static_cast<int64_t>(currentHz) == static_cast<int64_t>(savedHz) - 1) {
            return savedHz;
        }
        break;
    default:
        break;
    }
    return std::nullopt;
}

DvDesktopMatch DvMatchDesktop(const DvDevModeW& saved, const DvDevModeW& current, bool timingRead,
                              const DvNvTiming& timing) {
    DvDesktopMatch match;
    if (saved.Width() != current.Width() || saved.Height() != current.Height()) {
        return match;
    }
    if (saved.Frequency() == current.Frequency()) {
        match.result = true;
        return match;
    }
    const std::optional<uint32_t> base = DvDesktopFamilyBase(saved.Frequency(), current.Frequency());
    if (!base) {
        return match;
    }
    match.familyChecked = true;
    match.expectedMilliHz = DvNtscMilliHz(*base);
    // Saved 60 read as 59 expects 59940 mHz, so 59938 to 59942 pass.
    match.result = timingRead && saved.Width() == timing.hVisible && saved.Height() == timing.vVisible &&
                   DvAbsDifference(timing.etc.rrx1k, match.expectedMilliHz) < 3 &&
                   timing.etc.status != kDvNvTimingStatusHdmiVic;
    return match;
}

bool DvSettledRefresh(uint32_t savedHz, uint32_t milliHz) {
    if (DvAbsDifference(milliHz, static_cast<int64_t>(savedHz) * 1000) <= 500) {
        return true;
    }
    const bool ntscListed = savedHz % 30 == 29 || savedHz % 24 == 23;
    // 59 Hz takes base 60 and expects 59940 mHz; 50 Hz keeps base 50 and expects 49950 mHz.
    const int64_t base = static_cast<int64_t>(savedHz) + (ntscListed ? 1 : 0);
    return DvAbsDifference(milliHz, DvNtscMilliHz(base)) <= 2;
}

} // namespace SIGWEAVE
