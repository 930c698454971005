// The display lab's driver timings and Windows modes: the television's EDID timings (checked against the
// library's CTA table, written independently), the current timing following the desktop mode and the
// custom-timing trial, and the trial's refusals.
#include "output/test_rig.h"
#include "sigweave/output/mode/cta_timing.h"
#include "sigweave/output/mode/selection_on_driver.h"

namespace SIGWEAVE::testing {
namespace {

// Drives a simulated machine through the fixture: m_player changes the desktop mode, m_api starts
// and reverts trials, and the timing read back through GetTiming shows which of the two governs
// the link. Tests call Build before anything else, then name the expected timing by its row in
// kDvCtaTimings, so a failure says which row was found instead. Trial requests are derived from
// the television's session as the mode selection derives them. Refusals are checked by status and
// by reading the link again afterwards.
class DisplayLabTiming : public DisplayFixture {
protected:
    int32_t Read(uint32_t type, DvNvTiming& timing, uint32_t width = 0, uint32_t height = 0,
                 float hz = 0.0f) {
        DvNvTimingInput input = DvMakeTimingInput(type, width, height, hz);
        return m_api.GetTiming(kDvLabTvDisplayId, &input, &timing);
    }
    DvNvTiming Current() {
        DvNvTiming timing;
        EXPECT_EQ(Read(kDvNvTimingTypeCurrent, timing), kDvNvOk);
        return timing;
    }

    // The tagged-timing request for a row, from the timing the mode selection derives on the driver.
    DvNvCustomDisplay TaggedRequest(std::size_t row) {
        // A row without a timing is recorded as a failure here, and value_or then lets the helper
        // go on with a blank timing instead of reading an empty optional.
        const std::optional<DvNvTiming> derived = DeriveCtaTiming(TvSession(), row);
        EXPECT_TRUE(derived) << row;
        return BuildTaggedTimingRequest(kDvCtaTimings[row], derived.value_or(DvNvTiming{}));
    }
};

TEST_F(DisplayLabTiming, TheTelevisionsEdidTimingIsTheCtaRowForEverySizeAndRate) {
    Build("default");
    // The loop index is itself the expected answer, so a timing that matches a neighbouring row
    // fails as surely as one that matches none.
    for (std::size_t row = 0; row < kDvCtaTimings.size(); ++row) {
        const DvCtaTiming& cta = kDvCtaTimings[row];
        DvNvTiming timing;
        // The request takes hertz as a float while the table holds thousandths: 59940 becomes
        // 59.94. ASSERT ends the test on a refusal, since the checks below read the timing.
        ASSERT_EQ(Read(kDvNvTimingTypeEdid, timing, cta.hActive, cta.vActive,
                       static_cast<float>(cta.refreshMilliHz) / 1000.0f),
                  kDvNvOk)
            << row;
        EXPECT_EQ(MatchCtaTiming(timing), std::optional<std::size_t>(row)) << row;
        EXPECT_EQ(timing.pclk, cta.pixelClock) << row;
        EXPECT_EQ(timing.etc.rrx1k, cta.refreshMilliHz) << row;
        EXPECT_FALSE(IsHdmiVicTagged(timing)) << row;
    }
    // Windows lists every row's mode at its rate code.
    CDvDisplaySession& session = TvSession();
    for (const DvCtaTiming& cta : kDvCtaTimings) {
        EXPECT_EQ(FindWindowsRefresh(session, L"\\\\.\\DISPLAY1", cta.hActive, cta.vActive, RowRateCode(cta)),
                  RowRateCode(cta));
    }

    DvNvTiming timing;
    EXPECT_EQ(Read(kDvNvTimingTypeEdid, timing, 2560, 1440, 60.0f), kDvNvNotSupported)
        << "a mode the TV lacks";
    // The size is one the television has, so the rate alone must cause the refusal.
    EXPECT_EQ(Read(kDvNvTimingTypeEdid, timing, 3840, 2160, 48.0f), kDvNvNotSupported)
        << "a rate the TV lacks";
    EXPECT_EQ(Read(5 /* CVT */, timing, 3840, 2160, 60.0f), kDvNvNotSupported);
    DvNvTimingInput badVersion = DvMakeTimingInput(kDvNvTimingTypeCurrent);
    // Type and display stay valid, so the status can only come from the version check.
    badVersion.version = 0x00010024;
    EXPECT_EQ(m_api.GetTiming(kDvLabTvDisplayId, &badVersion, &timing), kDvNvIncompatibleStructVersion);
    DvNvTimingInput current = DvMakeTimingInput(kDvNvTimingTypeCurrent);
    EXPECT_EQ(m_api.GetTiming(0x1234, &current, &timing), kDvNvInvalidDisplayId);
    EXPECT_EQ(m_api.GetTiming(kDvLabTvDisplayId, &current, nullptr), kDvNvInvalidArgument);
}

TEST_F(DisplayLabTiming, TheCurrentTimingFollowsTheDesktopAndTheTaggedTrial) {
    Build("default");
    EXPECT_EQ(MatchCtaTiming(Current()), std::optional<std::size_t>(7)) << "3840x2160 at 60 Hz";

    // Windows sets 59 Hz: the driver runs the 59.94 Hz CTA timing.
    const DvDevModeW mode59 = DvLabDesktopMode(3840, 2160, 59);
    ASSERT_EQ(m_player.ChangeDisplaySettingsExW(L"\\\\.\\DISPLAY1", &mode59, kDvCdsFullscreen),
              kDvDispChangeSuccessful);
    EXPECT_EQ(MatchCtaTiming(Current()), std::optional<std::size_t>(6));
    // The desktop already runs row 6 when the wait starts, so the 100 ms that pass on the lab's
    // clock are one polling interval.
    const uint64_t before = m_clock.TickMs();
    EXPECT_TRUE(WaitForMode(TvSession(), 6));
    EXPECT_EQ(m_clock.TickMs() - before, 100u) << "reached at the first poll";

    // The tagged trial drives the link with the timing as sent, tag included, and is a write.
    DvNvCustomDisplay request = TaggedRequest(6);
    uint32_t ids[] = {kDvLabTvDisplayId};
    ASSERT_EQ(m_api.TryCustomDisplay(ids, 1, &request), kDvNvOk);
    DvNvTiming tagged = Current();
    EXPECT_TRUE(IsHdmiVicTagged(tagged));
    EXPECT_EQ(MatchCtaTiming(tagged), std::optional<std::size_t>(6));
    // The 59 Hz mode change is the first write and the trial the second; the timing reads and the
    // wait in between must add none.
    ASSERT_EQ(m_machine.Writes().size(), 2u);
    EXPECT_EQ(m_machine.Writes()[1].call, DvLabCall::TryCustomDisplay);
    // The pixel clock is in units of 10 kHz: 4400 x 2250 x 59.94 is about 593.41 MHz, hence 59341.
    EXPECT_EQ(m_machine.Writes()[1].detail,
              "3840x2160 rrx1k=59940 pclk=59341 total=4400x2250 status=0x1b00 source=3840x2160 depth=32 "
              "format=21 partition=0,0,1,1 ratio=1,1 flags=0");

    // Reverting goes back to the desktop's untagged timing; so does a later mode change.
    ASSERT_EQ(m_api.RevertCustomDisplayTrial(ids, 1), kDvNvOk);
    DvNvTiming reverted = Current();
    EXPECT_FALSE(IsHdmiVicTagged(reverted));
    // The row is 6 both during the trial and after it, so only the missing tag shows that the
    // trial ended.
    EXPECT_EQ(MatchCtaTiming(reverted), std::optional<std::size_t>(6));
    // The trial is started again so that the mode change below has one to end.
    ASSERT_EQ(m_api.TryCustomDisplay(ids, 1, &request), kDvNvOk);
    const DvDevModeW mode1080 = DvLabDesktopMode(1920, 1080, 24);
    ASSERT_EQ(m_player.ChangeDisplaySettingsExW(L"\\\\.\\DISPLAY1", &mode1080, kDvCdsFullscreen),
              kDvDispChangeSuccessful);
    DvNvTiming after = Current();
    EXPECT_FALSE(IsHdmiVicTagged(after));
    EXPECT_EQ(MatchCtaTiming(after), std::optional<std::size_t>(9));

    // Going back to the registry's mode (the desktop as it was, 3840x2160 at 60 Hz) also ends a trial.
    DvNvCustomDisplay request1080 = TaggedRequest(9);
    ASSERT_EQ(m_api.TryCustomDisplay(ids, 1, &request1080), kDvNvOk);
    // Without a trial running at this point, the untagged result below would prove nothing.
    ASSERT_TRUE(IsHdmiVicTagged(Current()));
    // A null mode asks Windows for the registry's settings. Both earlier changes used the
    // full-screen flag, which makes a change temporary, so the registry still holds row 7 and not
    // 1920x1080.
    ASSERT_EQ(m_player.ChangeDisplaySettingsExW(L"\\\\.\\DISPLAY1", nullptr, 0), kDvDispChangeSuccessful);
    const DvNvTiming registry = Current();
    EXPECT_FALSE(IsHdmiVicTagged(registry));
    EXPECT_EQ(MatchCtaTiming(registry), std::optional<std::size_t>(7));
}

TEST_F(DisplayLabTiming, ARefusedTrialLeavesTheLinkAsItWas) {
    Build("default");
    const DvNvCustomDisplay good = TaggedRequest(7);
    struct Case {
        const char* name;
        uint32_t displayId;
        // Lambdas without captures convert to plain function pointers. Each one spoils a single
        // field of an otherwise good request, and the unknown display case leaves the request
        // alone.
        void (*change)(DvNvCustomDisplay&);
        int32_t status;
    };
    // The shortened hTotal of 3900 leaves only 60 pixels beyond the 3840 active ones for porch and
    // sync.
    const Case cases[] = {
        {"wrong version", kDvLabTvDisplayId, [](DvNvCustomDisplay& c) { c.version = 0x00010094; },
         kDvNvIncompatibleStructVersion},
        {"timing not the source size", kDvLabTvDisplayId, [](DvNvCustomDisplay& c) { c.width = 1920; },
         kDvNvInvalidArgument},
        {"totals too short for the porch and sync", kDvLabTvDisplayId,
         [](DvNvCustomDisplay& c) { c.timing.hTotal = 3900; }, kDvNvInvalidArgument},
        {"no pixel clock", kDvLabTvDisplayId, [](DvNvCustomDisplay& c) { c.timing.pclk = 0; },
         kDvNvInvalidArgument},
        {"unknown display", 0x1234, [](DvNvCustomDisplay&) {}, kDvNvInvalidDisplayId},
    };
    const DvNvTiming before = Current();
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one case's damage out of the next.
        DvNvCustomDisplay request = good;
        c.change(request);
        uint32_t ids[] = {c.displayId};
        EXPECT_EQ(m_api.TryCustomDisplay(ids, 1, &request), c.status) << c.name;
        const DvNvTiming now = Current();
        EXPECT_EQ(now.etc.status, before.etc.status) << c.name;
        EXPECT_EQ(now.pclk, before.pclk) << c.name;
        // The good request is for row 7, which the desktop already runs, so an accepted trial
        // could show the same pixel clock. The machine's own flag tells the two apart.
        EXPECT_FALSE(m_machine.targets[0].trialActive) << c.name;
    }
    uint32_t ids[] = {kDvLabTvDisplayId};
    EXPECT_EQ(m_api.TryCustomDisplay(ids, 0, nullptr), kDvNvInvalidArgument);
}

} // namespace
} // namespace SIGWEAVE::testing
