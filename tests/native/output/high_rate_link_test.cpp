/*
 * Pins down the proof that a 4K high-rate link is usable, first gate by gate and then as a chain.
 * The precheck judges the capability word, the Windows refresh and the bound target without asking
 * the driver. The CTA step compares the driver's EDID timing with the table and, in one narrow
 * 59.94 Hz case, falls back on the active timing. The last test joins them around an EDID callback
 * and checks that a failed gate stops the later ones. Log lines are compared whole, so a changed
 * word or an extra message fails a case.
 */
#include "sigweave/output/mode/high_rate_link.h"

#include "mode_fixture.h"

#include <gtest/gtest.h>

namespace SIGWEAVE::TEST {
namespace {

// Bit 20 of the capability word; the version sits in the low bits, so 2 | kStandardInterface is
// 0x100002.
constexpr uint32_t kStandardInterface = 1u << 20;
constexpr const char* kPreflightLine =
    "Dolby Vision output: v2 high-rate preflight has no standard interface, listed "
    "Windows mode or stable target.";
// One line covers both a timing mismatch and a changed target, so the log alone does not tell them
// apart.
constexpr const char* kNoOverrideLine =
    "Dolby Vision output: v2 EDID mode did not match driver CTA timing or target "
    "changed; no high-rate override.";
constexpr const char* kVerifiedLine =
    "Dolby Vision output: v2 4K high-rate TV-led capability verified from active "
    "EDID, bandwidth, Windows mode and driver CTA; legacy zero flag is not used as a "
    "veto.";

TEST(HighRateLinkPrecheck, NeedsV2TheStandardInterfaceAListedModeAndTheSameTarget) {
    struct Case {
        const char* name;
        uint32_t word;
        int windowsRefresh;
        bool targetUnchanged;
        bool passes;
    };
    const Case cases[] = {
        {"all present", 2 | kStandardInterface, 59, true, true},
        {"bit 20 clear", 2, 59, true, false},
        {"version 3", 3 | kStandardInterface, 59, true, false},
        {"no Windows mode", 2 | kStandardInterface, 0, true, false},
        {"target changed", 2 | kStandardInterface, 60, false, false},
    };
    for (const Case& c : cases) {
        // A new fixture for each case starts with no inputs and no lines. Its driver answers go
        // through one static pointer, so two fixtures must not be alive at once.
        FakeModeDisplay display;
        if (!c.targetUnchanged) {
            display.ChangeTarget();
        }
        const bool passes = HighRateLinkPrecheck(display.Session(), c.word, c.windowsRefresh);
        EXPECT_EQ(passes, c.passes) << c.name;
        // Passing is silent; only a refusal logs.
        EXPECT_EQ(display.Lines(),
                  c.passes ? std::vector<std::string>{} : std::vector<std::string>{kPreflightLine})
            << c.name;
        EXPECT_TRUE(display.inputs.empty()) << c.name; // nothing read from the driver
    }
}

TEST(ConfirmHighRateCtaTiming, TheDriversEdidTimingMustBeA4KRowAtTheRate) {
    DvNvTiming notARow = TimingOfRow(6);
    // Row 6 has clock 59341, so changing that one field to 59000 is enough to match no row.
    notARow.pclk = 59000;
    struct Case {
        const char* name;
        // The rate asked for: 50, 59 or 60, where 59 stands for 59.94 Hz.
        int code;
        std::optional<DvNvTiming> edid;
        bool targetUnchanged;
        bool verified;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"59.94 row", 59, TimingOfRow(6), true, true, {kVerifiedLine}},
        {"the partner row", 59, TimingOfRow(7), true, true, {kVerifiedLine}},
        {"50 Hz row", 50, TimingOfRow(5), true, true, {kVerifiedLine}},
        {"another rate", 60, TimingOfRow(5), true, false, {kNoOverrideLine}},
        {"a 1080 row", 60, TimingOfRow(15), true, false, {kNoOverrideLine}},
        {"not a row, rate not listed by Windows as asked", 60, notARow, true, false, {kNoOverrideLine}},
        {"target changed", 59, TimingOfRow(6), false, false, {kNoOverrideLine}},
        {"EDID timing unavailable", 59, std::nullopt, true, false, {}},
    };
    for (const Case& c : cases) {
        FakeModeDisplay display;
        display.edid = c.edid;
        // The active timing is a valid row 6 in each case, yet no case logs a cta-active line. In
        // particular, a failed EDID request ends the step silently instead of trying the active
        // timing.
        display.current = {TimingOfRow(6)};
        if (!c.targetUnchanged) {
            display.ChangeTarget();
        }
        EXPECT_EQ(ConfirmHighRateCtaTiming(display.Session(), c.code, 59), c.verified) << c.name;
        EXPECT_EQ(display.Lines(), c.log) << c.name;
        // The EDID timing is requested even when the target has changed, so that refusal comes
        // after the driver read.
        ASSERT_FALSE(display.inputs.empty()) << c.name;
        EXPECT_EQ(display.inputs[0].type, kDvNvTimingTypeEdid) << c.name;
        EXPECT_EQ(display.inputs[0].width, 3840u) << c.name;
        EXPECT_EQ(display.inputs[0].height, 2160u) << c.name;
        // The requested rate comes from the table row for the code, not from the Windows refresh,
        // which is 59 throughout: code 59 asks for 59940 / 1000 = 59.94. Exact float equality
        // holds because both sides come from the same division.
        EXPECT_EQ(display.inputs[0].rr, static_cast<float>(kDvCtaTimings[c.code == 50   ? 5
                                                                         : c.code == 59 ? 6
                                                                                        : 7]
                                                               .refreshMilliHz) /
                                            1000.0f)
            << c.name;
    }
}

// The fallback needs code 59, a Windows refresh of 59 and an active timing at exactly 59940 mHz.
// It logs its own line before the final verdict, whether it succeeds or not.
TEST(ConfirmHighRateCtaTiming, TheActive5994TimingStandsInForAnUnmatchedEdidTiming) {
    DvNvTiming edid = TimingOfRow(6);
    edid.pclk = 59000; // no row has this clock
    DvNvTiming active59 = TimingOfRow(6);
    DvNvTiming active60 = TimingOfRow(6);
    // One millihertz off is refused, although the clock and totals still equal row 6.
    active60.etc.rrx1k = 59941; // the same row, but not exactly 59.940 Hz
    struct Case {
        const char* name;
        // An empty list makes the active read fail, which the log shows as read=0 with zeroed
        // values.
        std::vector<DvNvTiming> current;
        bool verified;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"active at 59.940",
         {active59},
         true,
         {"[cta-active-v1] verified active CTA 3840x2160 59.940 Hz on id=2147881094; EDID candidate "
          "total=4400x2250 "
          "pclk=59000 "
          "rrx1k=59940.",
          kVerifiedLine}},
        {"active at 59.941",
         {active60},
         false,
         {"[cta-active-v1] active CTA 59.940 Hz unverified: id=2147881094 read=1 total=4400x2250 pclk=59341 "
          "rrx1k=59941.",
          kNoOverrideLine}},
        {"active unreadable",
         {},
         false,
         {"[cta-active-v1] active CTA 59.940 Hz unverified: id=2147881094 read=0 total=0x0 pclk=0 rrx1k=0.",
          kNoOverrideLine}},
    };
    for (const Case& c : cases) {
        FakeModeDisplay display;
        display.edid = edid;
        display.current = c.current;
        EXPECT_EQ(ConfirmHighRateCtaTiming(display.Session(), 59, 59), c.verified) << c.name;
        EXPECT_EQ(display.Lines(), c.log) << c.name;
    }

    // Only when Windows listed the rate itself, not its partner.
    FakeModeDisplay display;
    display.edid = edid;
    display.current = {active59};
    EXPECT_FALSE(ConfirmHighRateCtaTiming(display.Session(), 59, 60));
    EXPECT_EQ(display.Lines(), std::vector<std::string>{kNoOverrideLine});
    // The counter rises on each answered active read, and one was available here, so zero means
    // that it was not requested.
    EXPECT_EQ(display.currentReads, 0u);
}

} // namespace
} // namespace SIGWEAVE::TEST

namespace SIGWEAVE::TEST {
namespace {

// The order is preflight, EDID callback, target check, then driver timing. A target lost during
// the callback is caught before the driver is asked and logs nothing, unlike the same loss inside
// the CTA step.
TEST(VerifyHighRateLink, EachGateRunsOnlyAfterThePreviousPassed) {
    struct Case {
        const char* name;
        uint32_t word;
        bool edidAllows;
        bool targetChangesAtEdid; // Windows renames the TV while its EDID is read
        bool edidAsked;
        bool driverAsked;
        bool verified;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"bit 20 clear: no EDID read", 2, true, false, false, false, false, {kPreflightLine}},
        {"EDID evidence refuses: no further message",
         2 | kStandardInterface,
         false,
         false,
         true,
         false,
         false,
         {}},
        {"target changes during the EDID", 2 | kStandardInterface, true, true, true, false, false, {}},
        {"verified", 2 | kStandardInterface, true, false, true, true, true, {kVerifiedLine}},
    };
    for (const Case& c : cases) {
        FakeModeDisplay display;
        display.edid = TimingOfRow(6);
        int edidCalls = 0;
        const bool verified =
            VerifyHighRateLink(display.Session(), c.word, 59, 59, [&](uint32_t word, int code) {
                ++edidCalls;
                // The callback must receive the caller's word and code unchanged.
                EXPECT_EQ(word, c.word);
                EXPECT_EQ(code, 59);
                if (c.targetChangesAtEdid) {
                    display.ChangeTarget();
                }
                return c.edidAllows;
            });
        EXPECT_EQ(verified, c.verified) << c.name;
        EXPECT_EQ(edidCalls, c.edidAsked ? 1 : 0) << c.name;
        EXPECT_EQ(display.inputs.empty(), !c.driverAsked) << c.name;
        EXPECT_EQ(display.Lines(), c.log) << c.name;
    }
}

} // namespace
} // namespace SIGWEAVE::TEST
