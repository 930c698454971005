/*
 * Checks how a refresh rate or a complete timing is tied to a row of kDvCtaTimings. The rate tests
 * cover the whole-number codes and the 1000/1001 twins, and the table tests recompute each row's
 * refresh from its pixel clock. The matching tests take the timing of a row, alter it and see
 * whether MatchCtaTiming still finds a row; the last test sends such a timing through
 * BuildTaggedTimingRequest and matches it again. Rows are addressed by index, 2160 lines in the
 * first eight and 1080 after them, each group in the same order of rates, so reordering the table
 * breaks these expectations.
 */
#include "sigweave/output/mode/cta_timing.h"

#include "mode_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace SIGWEAVE::TEST {
namespace {

TEST(RateCode, MapsRatesWithinTwoHundredthsOfAHertz) {
    struct Case {
        double hz;
        int code;
    };
    // A code is the whole part of the rate, so 59.94 gives 59 and 60 gives 60. 0 stands for "no
    // code" and also answers negative, infinite and NaN input.
    const Case cases[] = {
        {23.976, 23},
        {23.98, 23},
        {23.99, 24}, // 23.99 is closer to 24 than to 23.976
        {23.95, 0},  // 0.026 from 23.976
        {24.019, 24},
        {24.03, 0},
        {24.0, 24},
        {25.0, 25},
        {29.97, 29},
        {30.0, 30},
        {50.0, 50},
        {59.94, 59},
        {59.95, 59},
        {60.0, 60},
        {48.0, 0},
        {0.0, 0},
        {-23.976, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RateCode(c.hz), c.code) << c.hz;
    }
}

TEST(RateCode, EveryTableRowHasTheCodeOfItsRefresh) {
    // The refresh in mHz divided as an integer would make 23976 -> 23 Hz, which has no code.
    const int expected[] = {23, 24, 25, 29, 30, 50, 59, 60};
    // The eight rates repeat for each picture size, so rows 6 and 14 both expect 59.
    for (std::size_t i = 0; i < kDvCtaTimings.size(); ++i) {
        EXPECT_EQ(RowRateCode(kDvCtaTimings[i]), expected[i % 8]) << "row " << i;
    }
}

// 24 / 1.001 is 23.976, and the same holds for 30 and 60. 25 and 50 have no twin and give 0, as
// does a number that is no code.
TEST(RateCode, PartnersAreTheThousandOverThousandOneTwins) {
    const std::pair<int, int> cases[] = {{23, 24}, {24, 23}, {29, 30}, {30, 29}, {59, 60},
                                         {60, 59}, {25, 0},  {50, 0},  {0, 0},   {48, 0}};
    for (const auto& [code, partner] : cases) {
        EXPECT_EQ(PartnerRate(code), partner) << code;
    }
}

TEST(CtaTimingTable, RowsAreTheFixedCtaTimings) {
    for (std::size_t i = 0; i < kDvCtaTimings.size(); ++i) {
        const DvCtaTiming& row = kDvCtaTimings[i];
        EXPECT_EQ(row.hActive, i < 8 ? 3840 : 1920) << i;
        EXPECT_EQ(row.vActive, i < 8 ? 2160 : 1080) << i;
        // Back porches 296/72 for 2160 lines, 148/36 for 1080 lines.
        EXPECT_EQ(row.hTotal - row.hActive - row.hFrontPorch - row.hSync, i < 8 ? 296 : 148) << i;
        EXPECT_EQ(row.vTotal - row.vActive - row.vFrontPorch - row.vSync, i < 8 ? 72 : 36) << i;
        // The pixel clock gives the refresh: pclk * 10 kHz / (hTotal * vTotal), within the rounding of
        // the 10 kHz units.
        const double hz = row.pixelClock * 10000.0 / (static_cast<double>(row.hTotal) * row.vTotal);
        // Rounding to 10 kHz is off by up to 5 kHz. On a clock of 14835 units that shifts 59940
        // mHz by about 2, which is why 3 is allowed.
        EXPECT_NEAR(hz * 1000.0, row.refreshMilliHz, 3.0) << i;
    }
    EXPECT_EQ(kDvCtaTimings[6].pixelClock, 59341u);
    EXPECT_EQ(kDvCtaTimings[14].pixelClock, 14835u);
}

TEST(SameRefresh, OneMilliHertzOrTheTwin) {
    struct Case {
        uint32_t measured;
        uint32_t table;
        bool same;
    };
    // The measured value may be 1 mHz away from the table's rate or from its twin: 24001 passes
    // against 23976 because the twin is 24000. 24975 fails because 25 Hz has no twin. The last
    // pair guards against unsigned wrap-around, where 0 - 4294967295 would come out as 1.
    const Case cases[] = {
        {23976, 23976, true},  {23977, 23976, true},    {23975, 23976, true},  {23978, 23976, false},
        {24000, 23976, true},  {24001, 23976, true},    {23999, 24000, true},  {23976, 24000, true},
        {30000, 29970, true},  {59940, 60000, true},    {60001, 59940, true},  {25000, 25000, true},
        {24975, 25000, false}, {50050, 50000, false},   {60000, 50000, false}, {0, 1, true},
        {0, 23976, false},     {4294967295u, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameRefresh(c.measured, c.table), c.same) << c.measured << " vs " << c.table;
    }
}

TEST(MatchCtaTiming, EveryRowIsRecognisedAsItself) {
    for (std::size_t i = 0; i < kDvCtaTimings.size(); ++i) {
        EXPECT_EQ(MatchCtaTiming(TimingOfRow(i)), std::optional<std::size_t>(i)) << i;
    }
}

TEST(MatchCtaTiming, PixelClockDecidesBetweenTwins) {
    struct Case {
        uint32_t pclk;
        uint32_t rrx1k;
        std::optional<std::size_t> row;
    };
    // The clock may be off by one unit, so 29669 to 29671 is row 0 and 29672 is nothing. 29685
    // lies halfway between the twins and matches neither. The refresh must still fit: 29670 with
    // 25000 is refused.
    const Case cases[] = {
        {29671, 23976, 0},
        {29670, 23976, 0},
        {29669, 23976, 0},
        {29700, 24000, 1},
        {29700, 23976, 1}, // the twin refresh counts; the clock decides
        {29670, 24000, 0},
        {29685, 23976, std::nullopt},
        {29685, 24000, std::nullopt},
        {29672, 23976, std::nullopt},
        {29670, 25000, std::nullopt},
    };
    for (const Case& c : cases) {
        // Starting from row 0 is enough to reach row 1 as well, since the twins share their
        // geometry and differ in clock and refresh.
        DvNvTiming t = TimingOfRow(0);
        t.pclk = c.pclk;
        t.etc.rrx1k = c.rrx1k;
        EXPECT_EQ(MatchCtaTiming(t), c.row) << c.pclk << " " << c.rrx1k;
    }
}

TEST(MatchCtaTiming, RejectsBordersInterlaceAndOtherGeometry) {
    // Each call gets a fresh copy of row 14, so one change cannot carry over into the next check.
    const auto with = [](auto change) {
        DvNvTiming t = TimingOfRow(14);
        change(t);
        return MatchCtaTiming(t);
    };
    EXPECT_EQ(with([](DvNvTiming& t) { t.hBorder = 1; }), std::nullopt);
    EXPECT_EQ(with([](DvNvTiming& t) { t.vBorder = 1; }), std::nullopt);
    EXPECT_EQ(with([](DvNvTiming& t) { t.interlaced = 1; }), std::nullopt);
    EXPECT_EQ(with([](DvNvTiming& t) { t.hFrontPorch = 89; }), std::nullopt);
    EXPECT_EQ(with([](DvNvTiming& t) { t.vSyncWidth = 6; }), std::nullopt);
    EXPECT_EQ(with([](DvNvTiming& t) { t.vTotal = 1124; }), std::nullopt);
    EXPECT_EQ(with([](DvNvTiming& t) { t.vFrontPorch = 5; }), std::nullopt);
    EXPECT_EQ(with([](DvNvTiming& t) { t.hSyncWidth = 45; }), std::nullopt);
    EXPECT_EQ(with([](DvNvTiming& t) { t.hTotal = 2201; }), std::nullopt);
    EXPECT_EQ(with([](DvNvTiming& t) { t.hVisible = 1918; }), std::nullopt);
    EXPECT_EQ(with([](DvNvTiming& t) { t.vVisible = 1078; }), std::nullopt);
    // Polarity, aspect and the status word do not take part.
    EXPECT_EQ(with([](DvNvTiming& t) {
                  t.hSyncPolarity = 1;
                  t.etc.aspect = 0x00100009;
                  t.etc.status = kDvNvTimingStatusHdmiVic;
              }),
              std::optional<std::size_t>(14));
}

TEST(TaggedTimingRequest, CarriesTheDerivedTimingWithTheHdmiVicTag) {
    DvNvTiming derived = TimingOfRow(6);
    // The upper half of the status is filled with 0x1234 so that the test can see whether it
    // survives the tagging.
    derived.etc.status = 0x12340005;
    const DvNvCustomDisplay request = BuildTaggedTimingRequest(kDvCtaTimings[6], derived);
    EXPECT_EQ(request.version, 0x00010090u);
    EXPECT_EQ(request.width, 3840u);
    EXPECT_EQ(request.height, 2160u);
    EXPECT_EQ(request.depth, 32u);
    EXPECT_EQ(request.colorFormat, 21u);
    // The partition runs from 0 to 1 in both directions and the ratios are 1, so the whole picture
    // is requested without scaling.
    EXPECT_EQ(request.srcPartition.x, 0.0f);
    EXPECT_EQ(request.srcPartition.y, 0.0f);
    EXPECT_EQ(request.srcPartition.w, 1.0f);
    EXPECT_EQ(request.srcPartition.h, 1.0f);
    EXPECT_EQ(request.xRatio, 1.0f);
    EXPECT_EQ(request.yRatio, 1.0f);
    EXPECT_EQ(request.flags, 0u);
    EXPECT_EQ(request.timing.etc.status, 0x12341B00u); // only the low 16 bits are replaced
    EXPECT_EQ(request.timing.pclk, 59341u);
    // The tagged timing must still be recognised as row 6, which works because matching ignores
    // the status word.
    EXPECT_EQ(MatchCtaTiming(request.timing), std::optional<std::size_t>(6));
}

} // namespace
} // namespace SIGWEAVE::TEST
