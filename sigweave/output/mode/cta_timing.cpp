/*
 * Classifies frame rates and refreshes into integer rate codes and compares driver timings with
 * the fixed CTA table. RateCode is the base: RowRateCode feeds a row's refresh through it, and
 * PartnerRate steps between the two codes of a twin pair. MatchCtaTiming walks the table and
 * leaves the refresh comparison to SameRefresh. No state is kept and the driver is not called;
 * BuildTaggedTimingRequest only fills a record from its two arguments.
 */
#include "sigweave/output/mode/cta_timing.h"

#include <cmath>

namespace SIGWEAVE {

namespace {

struct DvNominalRate {
    double hz;
    int code;
};

constexpr std::array<DvNominalRate, 8> kNominalRates{{
    {23.976, 23},
    {24.0, 24},
    {25.0, 25},
    {29.97, 29},
    {30.0, 30},
    {50.0, 50},
    {59.94, 59},
    {60.0, 60},
}};

constexpr double kRateTolerance = 0.02;

// The 1000/1001 twin of a table refresh, 0 for refreshes without one.
uint32_t TwinMilliHz(uint32_t milliHz) {
    switch (milliHz) {
    case 23976:
        return 24000;
    case 24000:
        return 23976;
    case 29970:
        return 30000;
    case 30000:
        return 29970;
    case 59940:
        return 60000;
    case 60000:
        return 59940;
    default:
        return 0;
    }
}

bool WithinOne(uint32_t a, uint32_t b) {
    return (a >= b ? a - b : b - a) <= 1;
}

} // namespace

int RateCode(double rateHz) {
    int code = 0;
    double distance = kRateTolerance;
    // The nearest rate has to win because 23.976 and 24 lie closer together than two tolerances.
    // 23.99 is 0.014 from the first and 0.010 from the second, so it becomes 24, while 24.03 is
    // out of reach of both and stays 0.
    for (const DvNominalRate& nominal : kNominalRates) {
        const double d = std::fabs(rateHz - nominal.hz);
        if (d < distance) {
            code = nominal.code;
            distance = d;
        }
    }
    return code;
}

int PartnerRate(int code) {
    switch (code) {
    case 23:
        return 24;
    case 24:
        return 23;
    case 29:
        return 30;
    case 30:
        return 29;
    case 59:
        return 60;
    case 60:
        return 59;
    default:
        return 0;
    }
}

int RowRateCode(const DvCtaTiming& row) {
    return RateCode(static_cast<double>(row.refreshMilliHz) / 1000.0);
}

bool SameRefresh(uint32_t measuredMilliHz, uint32_t tableMilliHz) {
    if (WithinOne(measuredMilliHz, tableMilliHz)) {
        return true;
    }
    const uint32_t twin = TwinMilliHz(tableMilliHz);
    return twin != 0 && WithinOne(measuredMilliHz, twin);
}

std::optional<std::size_t> MatchCtaTiming(const DvNvTiming& t) {
    for (std::size_t i = 0; i < kDvCtaTimings.size(); ++i) {
        const DvCtaTiming& row = kDvCtaTimings[i];
        // Twin rows share their geometry and SameRefresh accepts either twin's refresh, so only
        // the pixel clock separates them. The smallest gap is 7418 against 7425, well beyond the
        // tolerance of one.
        if (t.hVisible == row.hActive && t.vVisible == row.vActive && t.hTotal == row.hTotal &&
            t.vTotal == row.vTotal && t.hFrontPorch == row.hFrontPorch && t.hSyncWidth == row.hSync &&
            t.vFrontPorch == row.vFrontPorch && t.vSyncWidth == row.vSync && t.hBorder == 0 &&
            t.vBorder == 0 && t.interlaced == 0 && WithinOne(t.pclk, row.pixelClock) &&
            SameRefresh(t.etc.rrx1k, row.refreshMilliHz)) {
            return i;
        }
    }
    return std::nullopt;
}

DvNvCustomDisplay BuildTaggedTimingRequest(const DvCtaTiming& row, const DvNvTiming& derived) {
    DvNvCustomDisplay request;
    request.version = kDvNvCustomDisplayVersion;
    request.width = row.hActive;
    request.height = row.vActive;
    request.depth = 32;
    request.colorFormat = kDvNvFormatA8R8G8B8;
    request.srcPartition = {0.0f, 0.0f, 1.0f, 1.0f};
    request.xRatio = 1.0f;
    request.yRatio = 1.0f;
    request.timing = derived;
    // The upper 16 bits of the derived status are carried over unchanged.
    request.timing.etc.status = (derived.etc.status & 0xFFFF0000u) | kDvNvTimingStatusHdmiVic;
    request.flags = 0;
    return request;
}

} // namespace SIGWEAVE
