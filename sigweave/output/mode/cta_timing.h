// The sixteen CTA-861 timings Dolby Vision output is ever sent in, the rate codes that map frame rates
// and refreshes onto them, and how a driver timing is recognised as one of them.
#pragma once

#include "sigweave/platform/nvapi/timing_records.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace SIGWEAVE {

// One row of the CTA timing table. Progressive, no borders; back porches are total - active - front
// porch - sync.
struct DvCtaTiming {
    uint16_t hActive;
    uint16_t vActive;
    uint16_t hFrontPorch;
    uint16_t hSync;
    uint16_t hTotal;
    uint16_t vFrontPorch;
    uint16_t vSync;
    uint16_t vTotal;
    uint32_t pixelClock;     // 10 kHz units
    uint32_t refreshMilliHz; // mHz
};

inline constexpr std::size_t kDvCtaTimingCount = 16;

// Rows 0-7 are 3840x2160, rows 8-15 1920x1080, each at 23.976, 24, 25, 29.97, 30, 50, 59.94 and 60 Hz.
// Searches run in row order and the first match wins.
inline constexpr std::array<DvCtaTiming, kDvCtaTimingCount> kDvCtaTimings{{
    {3840, 2160, 1276, 88, 5500, 8, 10, 2250, 29670, 23976},
    {3840, 2160, 1276, 88, 5500, 8, 10, 2250, 29700, 24000},
    {3840, 2160, 1056, 88, 5280, 8, 10, 2250, 29700, 25000},
    {3840, 2160, 176, 88, 4400, 8, 10, 2250, 29670, 29970},
    {3840, 2160, 176, 88, 4400, 8, 10, 2250, 29700, 30000},
    {3840, 2160, 1056, 88, 5280, 8, 10, 2250, 59400, 50000},
    {3840, 2160, 176, 88, 4400, 8, 10, 2250, 59341, 59940},
    {3840, 2160, 176, 88, 4400, 8, 10, 2250, 59400, 60000},
    {1920, 1080, 638, 44, 2750, 4, 5, 1125, 7418, 23976},
    {1920, 1080, 638, 44, 2750, 4, 5, 1125, 7425, 24000},
    {1920, 1080, 528, 44, 2640, 4, 5, 1125, 7425, 25000},
    {1920, 1080, 88, 44, 2200, 4, 5, 1125, 7418, 29970},
    {1920, 1080, 88, 44, 2200, 4, 5, 1125, 7425, 30000},
    {1920, 1080, 528, 44, 2640, 4, 5, 1125, 14850, 50000},
    {1920, 1080, 88, 44, 2200, 4, 5, 1125, 14835, 59940},
    {1920, 1080, 88, 44, 2200, 4, 5, 1125, 14850, 60000},
}};

// A frame rate or refresh (Hz) reduced to 23, 24, 25, 29, 30, 50, 59 or 60, the dmDisplayFrequency
// Windows uses for that refresh; 0 when no nominal rate lies within 0.02 Hz.
int RateCode(double rateHz);

// The 1000/1001 twin of a rate code (23<->24, 29<->30, 59<->60); 0 for 25, 50 and anything else.
int PartnerRate(int code);

// The rate code of a table row (its refresh in Hz, divided in floating point: 23976 mHz is code 23).
int RowRateCode(const DvCtaTiming& row);

// True when a measured refresh is within 1 mHz of the table refresh or of its 1000/1001 twin.
bool SameRefresh(uint32_t measuredMilliHz, uint32_t tableMilliHz);

// The first table row a driver timing is, down to the pixel clock (+-1) that tells the twins apart.
std::optional<std::size_t> MatchCtaTiming(const DvNvTiming& timing);

// True when the timing carries the driver's HDMI_VIC tag.
inline bool IsHdmiVicTagged(const DvNvTiming& timing) {
    return timing.etc.status == kDvNvTimingStatusHdmiVic;
}

// The tagged-timing request for a row: the row's source mode at 32 bpp A8R8G8B8, the whole source,
// scaling 1.0, and the derived timing with the low 16 bits of its status word set to the HDMI_VIC tag.
DvNvCustomDisplay BuildTaggedTimingRequest(const DvCtaTiming& row, const DvNvTiming& derived);

} // namespace SIGWEAVE
