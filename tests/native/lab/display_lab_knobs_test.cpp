// The display lab's Windows as documented (ChangeDisplaySettingsExW's flags and same-mode rule), the
// knobs where nothing is documented (what mode 4 reads back, who may end Dolby Vision, late changes,
// couplings), and every field of a write kept: each against the product's readers where one applies.
#include "lab/display/display_lab.h"
#include "output/test_rig.h"
#include "sigweave/output/display/topology.h"
#include "sigweave/output/mode/cta_timing.h"
#include "sigweave/output/mode/mode_selection.h"
#include "sigweave/output/mode/selection_on_driver.h"

#include <array>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace SIGWEAVE::testing {
namespace {

// Each backslash is doubled in the literal, so the name has two in front, a dot, and one more
// before DISPLAY1.
constexpr std::wstring_view kTv = L"\\\\.\\DISPLAY1";

// One simulated machine with a player process and a virtual clock. The helpers are public because
// the coupling table further down holds plain functions that receive the fixture by reference, and
// protected members could not be reached through such a reference.
class DisplayLabKnobs : public DisplayFixture {
public:
    CDvLabProcess& Player() { return m_player; }
    CDvVirtualClock& Clock() { return m_clock; }

protected:
    // Once m_clock is attached, delays pass when a test calls SleepMs or AdvanceMs, so seconds of
    // latency cost no real time.
    void SetUp() override {
        Build("default");
        m_machine.SetClock(&m_clock);
    }

public:
    // A reference into the machine: writing through it changes the state directly, without a
    // driver call.
    DvLabTarget& Tv() { return m_machine.targets[0]; }
    // The api is a parameter so that another process can make the same write. The status tells
    // only that the call was accepted; a test that cares whether the mode changed must read it
    // back with ReadHdr.
    int32_t SetHdr(const CDvNvApi& api, uint32_t mode) {
        DvNvHdrColorData hdr;
        hdr.cmd = kDvNvHdrCmdSet;
        hdr.hdrMode = mode;
        return api.HdrColorControl(kDvLabTvDisplayId, &hdr);
    }
    // The command is left at its default, which reads. The check is an EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    uint32_t ReadHdr(const CDvNvApi& api) {
        DvNvHdrColorData hdr;
        EXPECT_EQ(api.HdrColorControl(kDvLabTvDisplayId, &hdr), kDvNvOk);
        return hdr.hdrMode;
    }
    // The tagged 59.94 Hz trial of the entry.
    int32_t Trial(uint32_t status = 0x1B00) {
        // The request is filled from one row of the timing table, whose active size has to agree
        // with the width and height set here. The row index goes through at(), which throws if the
        // table is shorter.
        DvNvCustomDisplay custom;
        custom.version = kDvNvCustomDisplayVersion;
        custom.width = 3840;
        custom.height = 2160;
        custom.depth = 32;
        custom.colorFormat = 21;
        custom.srcPartition = {0, 0, 1, 1};
        custom.xRatio = custom.yRatio = 1.0f;
        const DvCtaTiming& row = kDvCtaTimings.at(6);
        DvNvTiming& t = custom.timing;
        t.hVisible = row.hActive;
        t.vVisible = row.vActive;
        t.hFrontPorch = row.hFrontPorch;
        t.hSyncWidth = row.hSync;
        t.hTotal = row.hTotal;
        t.vFrontPorch = row.vFrontPorch;
        t.vSyncWidth = row.vSync;
        t.vTotal = row.vTotal;
        t.pclk = row.pixelClock;
        t.etc.rrx1k = row.refreshMilliHz;
        // This status is the tag: tests recognise a running trial by finding 0x1B00 in the timing
        // the driver reports.
        t.etc.status = status;
        uint32_t id = kDvLabTvDisplayId;
        return m_api.TryCustomDisplay(&id, 1, &custom);
    }
    // Asks the driver for the timing in use now, so the result carries the trial's tag while one
    // is running and tagged.
    DvNvTiming Current() {
        DvNvTimingInput input;
        input.version = kDvNvTimingInputVersion;
        input.type = kDvNvTimingTypeCurrent;
        DvNvTiming timing;
        EXPECT_EQ(m_api.GetTiming(kDvLabTvDisplayId, &input, &timing), kDvNvOk);
        return timing;
    }
};

// ChangeDisplaySettingsExW as Windows documents it, around a running tagged trial.
TEST_F(DisplayLabKnobs, ChangeDisplaySettingsFollowsItsFlagsAndTheSameModeRule) {
    // A case pairs the expected return value with whether the running trial ends, because a
    // successful call can leave the trial alone.
    struct Case {
        const char* name;
        uint16_t dmSize;
        uint32_t flags;
        int32_t result;
        bool trialEnds;
    };
    // Asking for the mode already set does nothing unless CDS_RESET forces it. CDS_TEST wins over
    // CDS_RESET, so that row succeeds and changes nothing. The three refused calls must leave the
    // trial running as well. A size of 120 instead of 220 stops before the display fields.
    const Case cases[] = {
        {"the current mode again", 220, kDvCdsFullscreen, kDvDispChangeSuccessful, false},
        {"the current mode with CDS_RESET", 220, kDvCdsReset | kDvCdsFullscreen, kDvDispChangeSuccessful,
         true},
        {"CDS_TEST", 220, kDvCdsTest | kDvCdsReset, kDvDispChangeSuccessful, false},
        {"a DEVMODE without its display part", 120, kDvCdsFullscreen, kDvDispChangeBadMode, false},
        {"CDS_GLOBAL without CDS_UPDATEREGISTRY", 220, kDvCdsGlobal, kDvDispChangeBadFlags, false},
        {"an undocumented flag", 220, 0x00800000, kDvDispChangeBadFlags, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The desktop is put back and a new trial started for each row, so a row whose call ended
        // the trial does not affect the next.
        m_machine.sources[0].desktop = DvLabDesktopMode(3840, 2160, 59);
        ASSERT_EQ(Trial(), kDvNvOk);
        // The same mode as the desktop set above, since the rows test the same-mode rule. Windows
        // gives 59.94 Hz as the whole number 59.
        DvDevModeW mode = DvLabDesktopMode(3840, 2160, 59);
        mode.SetDmSize(c.dmSize);
        EXPECT_EQ(m_player.ChangeDisplaySettingsExW(kTv, &mode, c.flags), c.result);
        // Checked twice: in the machine's own state and through the timing the driver reports, so
        // the two cannot drift apart.
        EXPECT_EQ(Tv().trialActive, !c.trialEnds);
        EXPECT_EQ(Current().etc.status == 0x1B00, !c.trialEnds) << "the tag goes with the trial";
        // Clears a trial the row left running. The result is ignored, because in the CDS_RESET row
        // the trial has already ended.
        uint32_t id = kDvLabTvDisplayId;
        (void)m_api.RevertCustomDisplayTrial(&id, 1);
    }
}

// Knobs on the desktop: the partner frequency read back, and the 4K 23 Hz reset landing at 24.000 Hz.
TEST_F(DisplayLabKnobs, TheDesktopKnobsChangeWhatTheChangeReadsBack) {
    // Only the frequency that Windows reports differs: with the knob on, a request for 24 reads
    // back as 23 while the link still runs at 24000 millihertz.
    for (const bool partner : {false, true}) {
        SCOPED_TRACE(partner);
        m_machine.knobs.desktopReportsPartnerFrequency = partner;
        const DvDevModeW mode = DvLabDesktopMode(3840, 2160, 24);
        ASSERT_EQ(m_player.ChangeDisplaySettingsExW(kTv, &mode, kDvCdsFullscreen), kDvDispChangeSuccessful);
        DvDevModeW current;
        ASSERT_TRUE(m_player.EnumDisplaySettingsW(kTv, kDvEnumCurrentSettings, current));
        EXPECT_EQ(current.Frequency(), partner ? 23u : 24u);
        EXPECT_EQ(Current().etc.rrx1k, 24000u) << "the link runs what was asked";
        // Going back to 60 Hz makes the next pass's request a real change; otherwise it would ask
        // for the current mode, which is a no-op.
        const DvDevModeW back = DvLabDesktopMode(3840, 2160, 60);
        ASSERT_EQ(m_player.ChangeDisplaySettingsExW(kTv, &back, kDvCdsFullscreen), kDvDispChangeSuccessful);
    }
    // Switched off so that the second loop sees the effect of its own knob alone.
    m_machine.knobs.desktopReportsPartnerFrequency = false;

    for (const bool lands24 : {false, true}) {
        SCOPED_TRACE(lands24);
        m_machine.knobs.reset2160p23LandsAt24000 = lands24;
        m_machine.sources[0].desktop = DvLabDesktopMode(3840, 2160, 24);
        ASSERT_EQ(Trial(), kDvNvOk);
        // Trial() always asks for the 59.94 Hz row, so the 24.000 Hz of this scenario is written
        // straight into the machine, in both the trial and the link timing.
        Tv().trialTiming.etc.rrx1k = 24000; // the trial at 24.000 Hz
        Tv().timing.milliHz = 24000;
        // The desktop's 23 stands for 23.976 Hz. The reset therefore gives 23976 with the knob off
        // and 24000 with it on, and the trial ends in both cases.
        const DvDevModeW saved = DvLabDesktopMode(3840, 2160, 23);
        ASSERT_EQ(m_player.ChangeDisplaySettingsExW(kTv, &saved, kDvCdsReset | kDvCdsFullscreen),
                  kDvDispChangeSuccessful);
        const DvNvTiming after = Current();
        EXPECT_EQ(after.etc.rrx1k, lands24 ? 24000u : 23976u);
        EXPECT_NE(after.etc.status, 0x1B00u) << "untagged either way";
    }
}

// Mode 4 (the header's SDR test mode): what the driver reads back afterwards is a knob; the state
// snapshot accepts both answers as SDR.
TEST(DisplayLabMode4, BothReadBacksOfModeFourAreSdrToTheStateSnapshot) {
    // A new rig for each answer, so the second pass does not start from the mode the first one
    // left.
    for (const DvLabMode4ReadBack answer : {DvLabMode4ReadBack::Four, DvLabMode4ReadBack::Zero}) {
        TEST::TestRig rig("default");
        rig.machine.knobs.mode4ReadsBackAs = answer;
        CDvNvApi api;
        ASSERT_TRUE(api.Acquire(rig.process));
        DvNvHdrColorData hdr;
        hdr.cmd = kDvNvHdrCmdSet;
        hdr.hdrMode = kDvNvHdrModeSdr;
        ASSERT_EQ(api.HdrColorControl(kDvLabTvDisplayId, &hdr), kDvNvOk);
        DvDisplayState state;
        EXPECT_EQ(rig.Snapshot(state), 0) << state.reason;
        // The snapshot keeps the number as the driver read it, 4 or 0, and succeeds for both; code
        // that looks at this field must expect either value.
        EXPECT_EQ(state.driverHdrMode, answer == DvLabMode4ReadBack::Four ? 4 : 0);
    }
}

// Knob: the process that entered Dolby Vision cannot end it; another process (the exit helper) can.
TEST_F(DisplayLabKnobs, DolbyVisionEndsFromAnotherProcessWhenTheKnobSaysSo) {
    for (const bool onlyOther : {false, true}) {
        SCOPED_TRACE(onlyOther);
        // With the knob on, the player's own request to leave still returns success but changes
        // nothing, which is why the mode is read back each time.
        m_machine.knobs.dolbyVisionEndsOnlyFromAnotherProcess = onlyOther;
        ASSERT_EQ(SetHdr(m_api, kDvNvHdrModeDolbyVision), kDvNvOk);
        EXPECT_EQ(SetHdr(m_api, kDvNvHdrModeSdr), kDvNvOk) << "the set answers success either way";
        EXPECT_EQ(ReadHdr(m_api), onlyOther ? kDvNvHdrModeDolbyVision : kDvNvHdrModeSdr);
        // The helper has its own process and its own acquired api, since the machine tells callers
        // apart by process. The player then reads the helper's change, because the HDR mode
        // belongs to the display and not to the process that set it.
        CDvLabProcess helper(m_machine, 7000);
        CDvNvApi helperApi;
        ASSERT_TRUE(helperApi.Acquire(helper));
        ASSERT_EQ(SetHdr(helperApi, kDvNvHdrModeSdr), kDvNvOk);
        EXPECT_EQ(ReadHdr(m_api), kDvNvHdrModeSdr);
    }
}

// A desktop that settles late: the mode wait's late branch (found within its 40 polls, or never) is
// reached by a scheduled effect rather than by stacked per-call faults.
TEST_F(DisplayLabKnobs, ALateDesktopIsWaitedForOrGivenUpOnByTheModeWait) {
    const std::size_t row = 13; // 1920x1080 50 Hz
    struct Case {
        uint32_t latencyMs;
        bool reached;
        uint64_t waitedMs;
    };
    // The waited times are whole steps of 100 ms. A change due at 1250 ms is too late for the look
    // at 1200 and found at 1300. One due at 9000 ms outlasts 40 polls of 100 ms, so the wait gives
    // up after 4000.
    for (const Case c : {Case{0, true, 100}, Case{1250, true, 1300}, Case{9000, false, 4000}}) {
        SCOPED_TRACE(c.latencyMs);
        m_machine.knobs.latency.desktopMs = c.latencyMs;
        // Desktop and link timing are reset together, so each pass starts from a machine whose two
        // sides agree.
        m_machine.sources[0].desktop = DvLabDesktopMode(3840, 2160, 60);
        Tv().timing = DvLabDesktopTiming(m_machine.sources[0].desktop);
        const DvDevModeW mode = DvLabDesktopMode(1920, 1080, 50);
        ASSERT_EQ(m_player.ChangeDisplaySettingsExW(kTv, &mode, kDvCdsFullscreen), kDvDispChangeSuccessful);
        // Read after the mode change, so only the time spent in the wait is measured.
        const uint64_t before = m_clock.TickMs();
        EXPECT_EQ(WaitForMode(TvSession(), row), c.reached);
        EXPECT_EQ(m_clock.TickMs() - before, c.waitedMs);
        // Ten seconds is beyond the longest latency of 9000 ms, so a change that was given up on
        // lands here and not in the middle of the next case.
        m_clock.AdvanceMs(10000);
        m_machine.LandDueEffects();
    }
}

// Couplings a real machine may have, each a knob, and the one every machine has: an HDR switch ends a
// running trial.
TEST_F(DisplayLabKnobs, CouplingsEndModeSevenColourOrTagAsTheirKnobsSay) {
    // Both steps are plain function pointers, which lambdas without captures convert to; that is
    // why act gets the fixture as an argument. The three flags say what must be left of the HDR
    // mode, the colour setting and the tag.
    struct Case {
        const char* name;
        void (*set)(DvLabKnobs&);
        void (*act)(DisplayLabKnobs&);
        bool mode7Stays;
        bool colourStays;
        bool tagged;
    };
    // Shared by the three desktop rows, so only the knob differs between them. No trial runs in
    // those rows, hence no tag is expected.
    const auto desktop = [](DisplayLabKnobs& t) {
        const DvDevModeW mode = DvLabDesktopMode(1920, 1080, 60);
        ASSERT_EQ(t.Player().ChangeDisplaySettingsExW(kTv, &mode, kDvCdsFullscreen), kDvDispChangeSuccessful);
    };
    // The rows without a coupling show the plain outcome of a desktop change and of a trial, and
    // each knob row differs from its plain row in one flag. The last row sets no knob: turning
    // Windows HDR on ends a trial on its own.
    const Case cases[] = {
        {"desktop, no coupling", [](DvLabKnobs&) {}, desktop, true, true, false},
        {"desktop drops mode 7", [](DvLabKnobs& k) { k.desktopChangeDropsMode7 = true; }, desktop, false,
         true, false},
        {"desktop resets colour", [](DvLabKnobs& k) { k.desktopChangeResetsColour = true; }, desktop, true,
         false, false},
        {"trial, no coupling", [](DvLabKnobs&) {}, [](DisplayLabKnobs& t) { ASSERT_EQ(t.Trial(), kDvNvOk); },
         true, true, true},
        {"trial drops mode 7", [](DvLabKnobs& k) { k.trialDropsMode7 = true; },
         [](DisplayLabKnobs& t) { ASSERT_EQ(t.Trial(), kDvNvOk); }, false, true, true},
        {"trial without its tag", [](DvLabKnobs& k) { k.trialWithoutTag = true; },
         [](DisplayLabKnobs& t) { ASSERT_EQ(t.Trial(), kDvNvOk); }, true, true, false},
        {"trial loses its tag", [](DvLabKnobs& k) { k.trialLosesTagAfterMs = 500; },
         [](DisplayLabKnobs& t) {
             ASSERT_EQ(t.Trial(), kDvNvOk);
             // Sleeps exactly the knob's delay, so an effect due at 500 ms must count as due when
             // the clock reads 500.
             t.Clock().SleepMs(500);
         },
         true, true, false},
        {"a late tag", [](DvLabKnobs& k) { k.latency.trialTagMs = 300; },
         [](DisplayLabKnobs& t) {
             ASSERT_EQ(t.Trial(), kDvNvOk);
             EXPECT_NE(t.Current().etc.status, 0x1B00u) << "not yet";
             t.Clock().SleepMs(300);
         },
         true, true, true},
        {"WCG off ends Dolby Vision", [](DvLabKnobs& k) { k.wcgOffEndsDolbyVision = true; },
         [](DisplayLabKnobs& t) {
             // WCG is switched on directly so that the request below, which leaves its value at
             // the default of off, has something to turn off.
             t.Tv().wcgOn = true;
             DvDisplayConfigSetWcgState wcg;
             wcg.header.adapterId = kDvLabNvidiaAdapter;
             wcg.header.id = t.Tv().targetId;
             ASSERT_EQ(t.Player().SetWcgState(wcg), kDvErrorSuccess);
         },
         false, true, false},
        {"Windows HDR on ends a trial", [](DvLabKnobs&) {},
         [](DisplayLabKnobs& t) {
             ASSERT_EQ(t.Trial(), kDvNvOk);
             DvDisplayConfigSetHdrState hdr;
             hdr.header.adapterId = kDvLabNvidiaAdapter;
             hdr.header.id = t.Tv().targetId;
             hdr.value = 1;
             ASSERT_EQ(t.Player().SetHdrState(hdr), kDvErrorSuccess);
         },
         true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All knobs return to their defaults before the row sets its own, so no coupling carries
        // over.
        m_machine.knobs = {};
        c.set(m_machine.knobs);
        // The Windows HDR row leaves this on, so it is cleared with the desktop and timing before
        // each row.
        Tv().hdrOn = false;
        m_machine.sources[0].desktop = DvLabDesktopMode(3840, 2160, 59);
        Tv().timing = DvLabDesktopTiming(m_machine.sources[0].desktop);
        // The HDR mode and an 8-bit colour setting are put in place before the action, so that
        // each coupling has something to take away.
        ASSERT_EQ(SetHdr(m_api, kDvNvHdrModeDolbyVision), kDvNvOk);
        DvNvColorData rgb;
        rgb.cmd = kDvNvColorCmdSet;
        rgb.bpc = kDvNvBpc8;
        ASSERT_EQ(m_api.ColorControl(kDvLabTvDisplayId, &rgb), kDvNvOk);
        c.act(*this);
        // The next checks read the machine's fields without a driver call, so effects already due
        // are applied by hand first.
        m_machine.LandDueEffects();
        EXPECT_EQ(Tv().hdrMode == kDvNvHdrModeDolbyVision, c.mode7Stays);
        EXPECT_EQ(Tv().colour.bpc == kDvNvBpc8, c.colourStays);
        EXPECT_EQ(Current().etc.status == 0x1B00, c.tagged);
        uint32_t id = kDvLabTvDisplayId;
        (void)m_api.RevertCustomDisplayTrial(&id, 1);
    }
}

// Effects scheduled on the machine land after their time on the clock, in time order, or after the k-th
// call of a kind (the first k calls see the state before), and not at all after a reboot.
TEST_F(DisplayLabKnobs, ScheduledEffectsLandAfterTheirTimeOrAfterTheirCalls) {
    std::vector<std::string> landed;
    // Scheduled in the opposite order to their times, so the order of landing shows that time
    // decides and not the order of scheduling.
    m_machine.ScheduleAfterMs(300, "late", [&](CDvLabMachine&) { landed.push_back("late"); });
    m_machine.ScheduleAfterMs(100, "early", [&](CDvLabMachine&) { landed.push_back("early"); });
    // Counts calls instead of time: reads one and two still see the old mode, and the third sees
    // the new one.
    m_machine.ScheduleAfterCalls(DvLabCall::HdrColorControl, 2, "after two reads",
                                 [](CDvLabMachine& m) { m.targets[0].hdrMode = kDvNvHdrModeSdr; });
    EXPECT_EQ(m_machine.PendingEffects().size(), 3u);
    EXPECT_EQ(ReadHdr(m_api), kDvNvHdrModeOff);
    // At 150 ms the early effect is due and the late one is not. Time passing does not land it by
    // itself; the next driver call does.
    m_clock.SleepMs(150);
    EXPECT_EQ(ReadHdr(m_api), kDvNvHdrModeOff) << "the second read still sees the state before";
    EXPECT_EQ(landed, std::vector<std::string>{"early"}) << "the early one landed at the read after 100 ms";
    EXPECT_EQ(ReadHdr(m_api), kDvNvHdrModeSdr);
    // Brings the clock to 150 + 150 = 300 ms, exactly when the late effect is due, and
    // LandDueEffects then lands it without any driver call.
    m_clock.SleepMs(150);
    m_machine.LandDueEffects();
    EXPECT_EQ(landed, (std::vector<std::string>{"early", "late"}));

    m_machine.ScheduleAfterMs(100, "lost", [&](CDvLabMachine&) { landed.push_back("lost"); });
    // The reboot comes before the 100 ms are over. The clock then passes that time, so the entry
    // can be absent only because the effect was dropped.
    DvLabReboot(m_machine);
    m_clock.SleepMs(200);
    m_machine.LandDueEffects();
    EXPECT_EQ(landed.size(), 2u) << "a reboot drops what had not landed";
}

// Every field of a write is kept, answered by later reads and in the write record.
TEST_F(DisplayLabKnobs, EveryFieldOfAWriteIsKeptAndRecorded) {
    DvNvHdrColorData hdr;
    hdr.cmd = kDvNvHdrCmdSet;
    hdr.hdrMode = kDvNvHdrModeDolbyVision;
    hdr.staticMetadataDescriptorId = 0;
    // Twelve different values, 1000 to 1011, so that swapped or dropped elements would show.
    for (uint16_t i = 0; i < 12; ++i) {
        hdr.masteringDisplayData[i] = static_cast<uint16_t>(1000 + i);
    }
    ASSERT_EQ(m_api.HdrColorControl(kDvLabTvDisplayId, &hdr), kDvNvOk);
    DvNvHdrColorData read;
    ASSERT_EQ(m_api.HdrColorControl(kDvLabTvDisplayId, &read), kDvNvOk);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(read.masteringDisplayData[i], 1000 + i);
    }
    // The set is still the last record although a read followed it, so reads do not enter the
    // write log.
    EXPECT_NE(m_machine.Writes().back().detail.find("mastering=1000,1001,"), std::string::npos);

    DvNvColorData colour;
    colour.cmd = kDvNvColorCmdSet;
    colour.bpc = kDvNvBpc8;
    // A reserved field that a simpler model would discard. The record prints it in decimal: 0x5A
    // is 90.
    colour.reserved1 = 0x5A;
    ASSERT_EQ(m_api.ColorControl(kDvLabTvDisplayId, &colour), kDvNvOk);
    DvNvColorData got;
    ASSERT_EQ(m_api.ColorControl(kDvLabTvDisplayId, &got), kDvNvOk);
    EXPECT_EQ(got.reserved1, 0x5A);
    EXPECT_NE(m_machine.Writes().back().detail.find("filler=90"), std::string::npos);

    // The request is kept on the target as given, including the fields that do not affect the
    // timing, and the same values must appear in the record's text.
    ASSERT_EQ(Trial(), kDvNvOk);
    EXPECT_EQ(Tv().trialRequest.depth, 32u);
    EXPECT_EQ(Tv().trialRequest.colorFormat, 21u);
    EXPECT_EQ(Tv().trialRequest.srcPartition.w, 1.0f);
    EXPECT_EQ(Tv().trialRequest.xRatio, 1.0f);
    EXPECT_NE(m_machine.Writes().back().detail.find("depth=32 format=21 partition=0,0,1,1 ratio=1,1 flags=0"),
              std::string::npos);
    // The record names the television by its device path, which stays the same across a replug
    // while the display id changes.
    EXPECT_EQ(m_machine.Writes().back().devicePath, Tv().tv.devicePath);
}

} // namespace
} // namespace SIGWEAVE::testing

namespace SIGWEAVE::testing {
namespace {

// Life events: what a reboot resets and what it keeps; a replug's new id and name on the same device
// path; a television off and on; a lost link. The machine's state record compares before and after.
TEST_F(DisplayLabKnobs, LifeEventsResetTransientStateAndKeepWhatPersists) {
    std::vector<DvDisplayIdentity> paths;
    ASSERT_TRUE(EnumerateDisplayPaths(m_api, m_system, paths));
    // A copy, because the list is filled again after each event below and this path is what those
    // results are compared with.
    const std::wstring devicePath = paths.at(0).physicalPath;
    // The state before anything was changed; after the reboot the machine is compared with it as a
    // whole.
    const DvLabMachineState start = DvLabReadState(m_machine, 0);

    // Dolby Vision with its trial, on a changed desktop; Windows' WCG on; an AVI override.
    const DvDevModeW mode = DvLabDesktopMode(3840, 2160, 59);
    // The desktop changes before the trial starts, since a desktop mode set can end a running
    // trial.
    ASSERT_EQ(m_player.ChangeDisplaySettingsExW(kTv, &mode, kDvCdsFullscreen), kDvDispChangeSuccessful);
    ASSERT_EQ(Trial(), kDvNvOk);
    ASSERT_EQ(SetHdr(m_api, kDvNvHdrModeDolbyVision), kDvNvOk);
    Tv().wcgOn = true;
    DvNvInfoFrameData avi;
    avi.cmd = kDvNvInfoFrameCmdSetOverride;
    avi.type = kDvNvInfoFrameTypeAvi;
    avi.video[1] = 0xFFFFFFF9u;
    ASSERT_EQ(m_api.InfoFrameControl(kDvLabTvDisplayId, &avi), kDvNvOk);
    const DvLabMachineState entered = DvLabReadState(m_machine, 0);
    // Makes sure the setup changed something; otherwise the match with the start after the reboot
    // would prove nothing.
    EXPECT_NE(entered, start);
    EXPECT_EQ(entered.timingStatus, 0x1B00u);
    EXPECT_EQ(entered.driverHdrMode, kDvNvHdrModeDolbyVision);

    DvLabReboot(m_machine);
    DvLabMachineState rebooted = DvLabReadState(m_machine, 0);
    EXPECT_EQ(rebooted.driverHdrMode, kDvNvHdrModeOff);
    EXPECT_NE(rebooted.timingStatus, 0x1B00u);
    EXPECT_EQ(rebooted.desktopFrequency, 60u) << "the registry's mode";
    EXPECT_TRUE(rebooted.wcgEnabled) << "Windows' settings persist";
    DvNvInfoFrameData kept;
    kept.cmd = kDvNvInfoFrameCmdGetOverride;
    kept.type = kDvNvInfoFrameTypeAvi;
    ASSERT_EQ(m_api.InfoFrameControl(kDvLabTvDisplayId, &kept), kDvNvOk);
    EXPECT_EQ(kept.video[1], 0xFFFFFFF9u) << "an override persists across reboots";
    // The WCG fields outlive the reboot and were checked above. Copying their old values in lets a
    // single comparison cover all the other fields, so a new field in the record is covered too if
    // its comparison includes it.
    rebooted.wcgEnabled = start.wcgEnabled;
    rebooted.wcgMode = start.wcgMode;
    EXPECT_EQ(rebooted, start) << DvLabDescribe(rebooted) << " vs " << DvLabDescribe(start);

    // A replug gives the display a new id and here a new GDI name, so code that must find the same
    // television again has to go by the physical path.
    const uint32_t newId = DvLabReplug(m_machine, 0, L"\\\\.\\DISPLAY5");
    EXPECT_NE(newId, kDvLabTvDisplayId);
    ASSERT_TRUE(EnumerateDisplayPaths(m_api, m_system, paths));
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].gdiName, L"\\\\.\\DISPLAY5");
    EXPECT_EQ(paths[0].displayId, newId);
    EXPECT_EQ(paths[0].physicalPath, devicePath);

    DvLabTelevisionOff(m_machine, 0);
    // Having no active path may show as a failed call or as an empty list, and both are accepted.
    EXPECT_TRUE(!EnumerateDisplayPaths(m_api, m_system, paths) || paths.empty()) << "no active path left";
    DvLabTelevisionOn(m_machine, 0);
    ASSERT_TRUE(EnumerateDisplayPaths(m_api, m_system, paths));
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].physicalPath, devicePath);

    // The replug changed the id, but Trial() addresses the display by the constant, so the old id
    // is put back directly.
    Tv().displayId = kDvLabTvDisplayId; // back to the id the helpers use
    ASSERT_EQ(Trial(), kDvNvOk);
    DvLabLinkLost(m_machine, 0);
    EXPECT_NE(DvLabReadState(m_machine, 0).timingStatus, 0x1B00u);
}

// A monitor lookup never waits for another thread's driver call: it answers from the monitors as the
// last finished call left them, and a rename inside the running call shows once that call returns.
// Whether it waits while Windows changes the display is not documented: with the knob on it does.
TEST_F(DisplayLabKnobs, AMonitorLookupAnswersBesideAnotherThreadsCallOrWaitsForADisplayChange) {
    constexpr std::wstring_view kRenamed = L"\\\\.\\DISPLAY7";
    struct Case {
        const char* name;
        // The lookup waits only if the knob is on and the running call changes the display, so
        // four rows cover both settings against both kinds of call.
        bool knob;
        bool displayChange; // the running call: a desktop mode change, else a driver HDR read
        bool waits;
    };
    // A failed lookup returns a dash, so it shows as a mismatch in the comparison and the lambda
    // can run on any thread.
    const auto lookUp = [this] {
        std::array<char16_t, 32> units{};
        return Player().GetMonitorDeviceName(CDvLabMachine::MonitorHandle(0), units) ? DvWideFromUnits(units)
                                                                                     : std::wstring(L"-");
    };
    for (const Case& c :
         {Case{"driver call", false, false, false}, Case{"driver call, knob on", true, false, false},
          Case{"desktop change", false, true, false}, Case{"desktop change, knob on", true, true, true}}) {
        SCOPED_TRACE(c.name);
        // Each pass ends with the source renamed, so the first name is restored before the next.
        m_machine.RenameSource(0, std::wstring(kTv));
        m_machine.knobs.monitorLookupWaitsForDisplayChange = c.knob;
        // Two signals steer the threads: inside says that the call has begun, and go lets it
        // finish. Without them the lookup might run before or after the call and prove nothing.
        std::promise<void> inside;
        std::promise<void> go;
        std::shared_future<void> going = go.get_future().share();
        DvLabFault hold;
        hold.call = c.displayChange ? DvLabCall::ChangeDisplaySettingsEx : DvLabCall::HdrColorControl;
        // Runs within the held call: renames the source, reports, then blocks. A promise can be
        // set only once, so the hook has to run just once per pass.
        hold.before = [&](CDvLabMachine& m) {
            m.sources.at(0).gdiName = std::wstring(kRenamed);
            inside.set_value();
            going.wait();
        };
        m_machine.AddFault(hold);
        std::thread caller([&] {
            if (c.displayChange) {
                const DvDevModeW mode = DvLabDesktopMode(3840, 2160, 24);
                (void)Player().ChangeDisplaySettingsExW(kTv, &mode, kDvCdsFullscreen);
            } else {
                (void)ReadHdr(m_api);
            }
        });
        inside.get_future().wait();
        // Both counters are read while the call is held and before the lookup starts, so the later
        // differences belong to this lookup.
        const uint64_t waitedBefore = m_machine.MonitorLookupsThatWaited();
        const uint64_t countedBefore = m_machine.CallCount(DvLabCall::GetMonitorDeviceName);
        auto lookup = std::async(std::launch::async, lookUp);
        if (c.waits) {
            // Waits until the machine has counted the lookup as waiting; releasing the call
            // earlier could let the lookup answer without having waited.
            while (m_machine.MonitorLookupsThatWaited() == waitedBefore) {
                std::this_thread::yield();
            }
            go.set_value();
            EXPECT_EQ(lookup.get(), kRenamed) << "answered after the change";
        } else {
            // Bounded only so that a lookup that waits fails here instead of hanging the test.
            const bool answered = lookup.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
            // The call is released before the result is checked, so that a lookup that did wait
            // can still end, as can the caller thread.
            go.set_value();
            EXPECT_TRUE(answered) << "the lookup waited for the running call";
            // The source already has its new name inside the held call, yet the lookup must still
            // give the old one.
            EXPECT_EQ(lookup.get(), kTv) << "the monitors as the last finished call left them";
            EXPECT_EQ(m_machine.MonitorLookupsThatWaited(), waitedBefore);
        }
        // The thread uses locals of this pass by reference, so it has to end before they do.
        caller.join();
        EXPECT_EQ(m_machine.CallCount(DvLabCall::GetMonitorDeviceName), countedBefore + 1);
        // With the call finished, the rename must be visible in all four rows, whether or not the
        // earlier lookup waited.
        EXPECT_EQ(lookUp(), kRenamed);
    }
}

} // namespace
} // namespace SIGWEAVE::testing
