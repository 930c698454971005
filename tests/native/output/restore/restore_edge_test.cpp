// The edges of a restore that matter, each reached with the lab's knobs and scheduled effects: Dolby
// Vision ended only through the exit helper (on both of the driver's mode-4 answers), a saved mode 7 put
// back as off, the wait for a slow exit helper and its partner, Windows HDR already back on, a legacy alias
// verified without writes, the 23/24 Hz family, the 4K 23 Hz reset that lands at 24.000 Hz, late WCG reads,
// and renames after the program's own write against renames before it.
#include "output/restore/restore_rig.h"
#include "sigweave/output/session/dv_output.h"
#include "sigweave/output/session/helper_entries.h"
#include "sigweave/output/session/restore_display.h"
#include "sigweave/output/session/restore_setters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace SIGWEAVE::testing {
namespace {

// Runs the automatic restore of the journal on disk from a fresh process.
bool RestoreIn(RestoreRig& rig, CDvLabSystemProcess& restorer,
               DvRestoreMode mode = DvRestoreMode::Automatic) {
    CDvOutputContext context;
    CDvDisplaySession session(restorer.System(), context);
    EXPECT_TRUE(session.AcquireDriver());
    session.BindRecord(rig.JournalRecord());
    return RestoreDisplay(session, mode);
}

bool RestoreFromDisk(RestoreRig& rig, std::unique_ptr<CDvLabSystemProcess>& restorer,
                     DvRestoreMode mode = DvRestoreMode::Automatic) {
    restorer = rig.NewProcess();
    return RestoreIn(rig, *restorer, mode);
}

uint64_t WritesOf(RestoreRig& rig, DvLabCall call, uint32_t processId = 0) {
    const std::vector<DvLabWrite> writes = rig.machine.Writes();
    return static_cast<uint64_t>(std::count_if(writes.begin(), writes.end(), [&](const DvLabWrite& w) {
        return w.call == call && (processId == 0 || w.processId == processId);
    }));
}

// The exit helper and its partner, each first busy for its own time (their work before the request).
void SetSlowExitHelpers(RestoreRig& rig, uint32_t helperStartMs, uint32_t partnerStartMs) {
    rig.computer.SetRundll32Entry(
        std::wstring(kDvExitHelperEntry),
        [&rig, helperStartMs, partnerStartMs](CDvLabSystemProcess& process, std::wstring_view arguments) {
            process.Display().RequireRebind(true);
            rig.computer.Clock().SleepMs(DvParseExitHelperCommand(arguments).partner ? partnerStartMs
                                                                                     : helperStartMs);
            return DvExitHelperBody(process.System(), arguments);
        });
}

// Lets the clock run until every late helper would have woken and joins them: the display, the lab's
// writes and the journal stay as the restore left them. The state it left.
DvLabMachineState ExpectNothingChangesLater(RestoreRig& rig) {
    const DvLabMachineState after = rig.State();
    const size_t writes = rig.machine.Writes().size();
    const std::optional<std::vector<std::byte>> journal = rig.JournalBytes();
    rig.computer.Clock().SleepMs(70000);
    rig.computer.JoinPrograms();
    EXPECT_TRUE(rig.State() == after) << "a late helper changed the display";
    EXPECT_EQ(rig.machine.Writes().size(), writes);
    EXPECT_EQ(rig.JournalBytes(), journal);
    return after;
}

// The player leaves by itself while the driver ends Dolby Vision only for another process: the restore
// goes through the exit helper, on either mode-4 answer, and a saved mode 7 comes back as off.
TEST(RestoreEdges, ThePlayersOwnLeaveEndsDolbyVisionThroughTheExitHelper) {
    for (const DvLabMode4ReadBack answer : {DvLabMode4ReadBack::Four, DvLabMode4ReadBack::Zero}) {
        for (const bool savedSeven : {false, true}) {
            SCOPED_TRACE(
                std::string(answer == DvLabMode4ReadBack::Four ? "mode 4 reads 4" : "mode 4 reads 0") +
                (savedSeven ? ", saved mode 7" : ""));
            RestoreRig rig;
            rig.machine.knobs.dolbyVisionEndsOnlyFromAnotherProcess = true;
            rig.machine.knobs.mode4ReadsBackAs = answer;
            rig.PlayerLeft(kDvLabLeftColour | kDvLabLeftDesktop | kDvLabLeftDv, 0);
            CDvOutputContext context;
            CDvOutput output(rig.player.System(), context);
            output.Record() = rig.JournalRecord();
            if (savedSeven) {
                std::array<std::byte, DvRecoveryRecord::kSavedHdrBytes> hdr{};
                std::copy(output.Record().SavedHdr().begin(), output.Record().SavedHdr().end(), hdr.begin());
                DvLeWriter(hdr).U32(DvRecoveryRecord::kHdrModeInHdr, kDvNvHdrModeDolbyVision);
                output.Record().SetSavedHdr(hdr);
                rig.SaveJournal(output.Record());
            }
            output.SetEntered(true);
            rig.player.Display().RequireRebind(true);
            EXPECT_TRUE(output.Leave());
            EXPECT_FALSE(output.Entered());
            EXPECT_TRUE(rig.State() == rig.original);
            EXPECT_EQ(rig.State().driverHdrMode, kDvNvHdrModeOff);
            EXPECT_FALSE(rig.JournalBytes().has_value());
            EXPECT_TRUE(rig.Logged("Dolby Vision output: left (recovery verified)."));
            // The helper and its partner asked for mode 4; the player never could end mode 7 itself.
            const std::vector<DvLabWrite> writes = rig.machine.Writes();
            const uint64_t helperSdr =
                static_cast<uint64_t>(std::count_if(writes.begin(), writes.end(), [](const DvLabWrite& w) {
                    return w.call == DvLabCall::HdrColorControl && w.processId != RestoreRig::kPlayerId &&
                           w.detail.find("hdrMode=4") != std::string::npos;
                }));
            EXPECT_EQ(helperSdr, 2u) << "the exit helper and its one partner";
        }
    }
}

// The restorer waits for the exit helper, and the helper for its partner. A helper slow to start whose
// partner is late, or never ends in time, still ends within the restorer's wait: the helper's request
// is not abandoned as if the driver had refused it.
TEST(RestoreEdges, TheWaitForTheExitHelperCoversItsWaitForThePartner) {
    struct Case {
        const char* name;
        uint32_t helperStartMs;  // the first helper's own start, before its work
        uint32_t partnerStartMs; // the partner's
    };
    const Case cases[] = {
        {"partner just in time", 1500, 4900},
        {"partner never in time", 500, 60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RestoreRig rig;
        SetSlowExitHelpers(rig, c.helperStartMs, c.partnerStartMs);
        rig.PlayerLeft(kDvLabLeftDv);
        std::unique_ptr<CDvLabSystemProcess> restorer;
        EXPECT_TRUE(RestoreFromDisk(rig, restorer));
        EXPECT_TRUE(rig.State() == rig.original);
        EXPECT_FALSE(rig.JournalBytes().has_value());
        // The helper ends once its partner ended or its 5 s wait for it ran out.
        const uint64_t helperEnd = c.helperStartMs + std::min(c.partnerStartMs, 5000u);
        const std::vector<std::string> ended =
            rig.LinesWith("Dolby Vision output: driver ended its Dolby Vision state (", restorer.get());
        ASSERT_EQ(ended.size(), 1u);
        unsigned long long ms = 0;
        ASSERT_EQ(std::sscanf(ended[0].c_str(),
                              "Dolby Vision output: driver ended its Dolby Vision state (%llu", &ms),
                  1);
        EXPECT_GE(ms, helperEnd) << "the restorer saw the helper end";
        EXPECT_LT(ms, helperEnd + 1000);
        EXPECT_EQ(rig.computer.Clock().StalledAdvances(), 0u) << "time moved only when every thread waited";
    }
}

// A helper still running when the wait for it ends is ended then, not left to send its SDR request in
// the middle of a later step: after the Windows HDR step put HDR10 back, or into a journal the failed
// restore kept. Each case lets the clock run until every late helper would have woken.
TEST(RestoreEdges, AHelperGivenUpOnNeverWritesAfterTheWait) {
    struct Case {
        const char* name;
        uint32_t helperStartMs;
        uint32_t partnerStartMs;
        bool restored; // the restore ends well (the partner's lateness costs nothing)
        const char* endedLine;
    };
    const Case cases[] = {
        {"partner wakes during the driver poll", 500, 5050, true,
         "exit helper partner still running after 5000 ms; ended it."},
        {"partner wakes during the Windows HDR step", 500, 5400, true,
         "exit helper partner still running after 5000 ms; ended it."},
        {"partner wakes after the restore", 500, 9000, true,
         "exit helper partner still running after 5000 ms; ended it."},
        {"helper wakes after the restorer gave up", 60000, 0, false,
         "exit helper still running after 12000 ms; ended it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RestoreRig rig;
        SetSlowExitHelpers(rig, c.helperStartMs, c.partnerStartMs);
        rig.PlayerLeft(kDvLabLeftDv | kDvLabLeftWindowsHdr | kDvLabLeftColour);
        std::unique_ptr<CDvLabSystemProcess> restorer;
        EXPECT_EQ(RestoreFromDisk(rig, restorer), c.restored);
        EXPECT_TRUE(rig.Logged(std::string("Dolby Vision output: ") + c.endedLine, restorer.get()) ||
                    rig.Logged(std::string("Dolby Vision output: ") + c.endedLine));
        const DvLabMachineState after = ExpectNothingChangesLater(rig);
        if (c.restored) {
            EXPECT_TRUE(after == rig.original);
        }
        for (const DvLabRun& run : rig.computer.Runs()) {
            if (run.entry == kDvExitHelperEntry &&
                (DvParseExitHelperCommand(run.arguments).partner || !c.restored)) {
                EXPECT_EQ(WritesOf(rig, DvLabCall::HdrColorControl, run.processId), 0u);
            }
        }
    }
}

// The restorer gives up on a helper whose own work took 8 s before it started its partner, so that the
// helper still waits for the partner when the restorer's 12 s run out: ending the helper ends the partner
// too (with nested jobs, and on Windows 7 where the partner cannot have a job of its own), and a restorer
// that dies while it waits leaves neither running. Each case lets the clock run until the partner would
// have woken.
TEST(RestoreEdges, APartnerEndsWithTheHelperGivenUpOn) {
    constexpr uint32_t kHelperWorkMs = 8000;
    struct Case {
        const char* name;
        bool nestedJobs;
        uint32_t partnerStartMs;   // from the partner's start
        uint32_t killRestorerAtMs; // 0: the restorer lives
    };
    const Case cases[] = {
        {"partner wakes right after the restorer gave up", true, 4100, 0},
        {"partner wakes after the restore", true, 30000, 0},
        {"partner wakes right after the restorer gave up, no nested jobs", false, 4100, 0},
        {"the restorer dies while it waits", true, 4100, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RestoreRig rig;
        rig.computer.Kernel().SetNestedJobs(c.nestedJobs);
        SetSlowExitHelpers(rig, kHelperWorkMs, c.partnerStartMs);
        rig.PlayerLeft(kDvLabLeftDv | kDvLabLeftWindowsHdr | kDvLabLeftColour);
        std::unique_ptr<CDvLabSystemProcess> restorer = rig.NewProcess();
        std::thread killer;
        if (c.killRestorerAtMs != 0) {
            // This thread is one of the clock's before the killer starts, or the killer's sleep would end at
            // once.
            { const CDvVirtualClock::Blocked enrol(rig.computer.Clock()); }
            killer = rig.computer.Clock().StartThread([&rig, &restorer, c] {
                rig.computer.Clock().SleepMs(c.killRestorerAtMs);
                restorer->Kill(1);
            });
        }
        EXPECT_FALSE(RestoreIn(rig, *restorer));
        if (killer.joinable()) {
            rig.computer.Clock().Join(killer);
        } else {
            EXPECT_TRUE(rig.Logged("Dolby Vision output: exit helper still running after 12000 ms; ended it.",
                                   restorer.get()));
        }
        (void)ExpectNothingChangesLater(rig);
        size_t partners = 0;
        for (const DvLabRun& run : rig.computer.Runs()) {
            if (run.entry == kDvExitHelperEntry && DvParseExitHelperCommand(run.arguments).partner) {
                ++partners;
                EXPECT_EQ(WritesOf(rig, DvLabCall::HdrColorControl, run.processId), 0u);
            }
        }
        EXPECT_EQ(partners, 1u) << "the helper started its partner";
    }
}

TEST(RestoreEdges, WindowsHdrAlreadyBackOnNeedsNoDriverHdrSet) {
    RestoreRig rig;
    rig.PlayerLeft(kDvLabLeftWindowsHdr | kDvLabLeftColour);
    rig.machine.targets[0].hdrOn = true; // the user switched it back on before the restore
    std::unique_ptr<CDvLabSystemProcess> restorer;
    EXPECT_TRUE(RestoreFromDisk(rig, restorer));
    EXPECT_TRUE(rig.Logged(
        "Dolby Vision output: original Windows HDR already restored; no intermediate HDR-off request.",
        restorer.get()));
    EXPECT_TRUE(
        rig.Logged("Dolby Vision output: Windows HDR already on, no extra toggle (ok).", restorer.get()));
    EXPECT_EQ(WritesOf(rig, DvLabCall::HdrColorControl), 0u);
    EXPECT_EQ(WritesOf(rig, DvLabCall::SetHdrState), 0u);
    EXPECT_TRUE(rig.State() == rig.original);
    EXPECT_FALSE(rig.JournalBytes().has_value());
}

// A legacy record whose display Windows renamed is found by display id only: no write ever goes there.
// The explicit restore accepts it when every saved state reads back; the automatic one refuses.
TEST(RestoreEdges, ALegacyAliasIsVerifiedWithoutWrites) {
    RestoreRig rig;
    rig.PlayerLeft(0);
    DvRecoveryRecord legacy = rig.JournalRecord();
    legacy.SetMagic(kDvRecoveryMagicV1);
    rig.SaveJournal(legacy);
    rig.machine.RenameSource(0, L"\\\\.\\DISPLAY2");
    rig.RunEntry(L"DvRestore", L"");
    EXPECT_TRUE(rig.Logged(
        "Dolby Vision output: legacy alias changed; complete final state verified without display writes."));
    EXPECT_TRUE(rig.Logged("Dolby Vision output: restore on request: restored."));
    EXPECT_FALSE(rig.JournalBytes().has_value());
    EXPECT_TRUE(rig.machine.Writes().empty());
}

// Windows reads the restored 23 Hz desktop back as 24 Hz while the driver runs 23.976 Hz: one family.
TEST(RestoreEdges, The23HzDesktopReadBackAs24IsTheSameFamily) {
    RestoreRig rig;
    rig.machine.sources[0].desktop = DvLabDesktopMode(3840, 2160, 23);
    rig.machine.targets[0].timing = DvLabDesktopTiming(rig.machine.sources[0].desktop);
    rig.machine.knobs.desktopReportsPartnerFrequency = true;
    rig.PlayerLeft(kDvLabLeftDesktop);
    std::unique_ptr<CDvLabSystemProcess> restorer;
    EXPECT_TRUE(RestoreFromDisk(rig, restorer));
    EXPECT_TRUE(
        rig.Logged("DV desktop verification: saved=23 Hz Win32=24 Hz NV=23976 mHz expected=23976 mHz read=1 "
                   "same-family=1",
                   restorer.get()));
    EXPECT_FALSE(rig.JournalBytes().has_value());
}

// The reset of a saved 3840x2160 23 Hz desktop over a 24.000 Hz trial lands at 24.000 Hz untagged; the
// guarded second reset brings 23.976 Hz. Without the knob the first reset is enough.
TEST(RestoreEdges, The4k23HzResetThatLandsAt24000GetsAGuardedRetry) {
    for (const bool lands24000 : {false, true}) {
        SCOPED_TRACE(lands24000 ? "lands at 24.000" : "lands at 23.976");
        RestoreRig rig;
        rig.machine.sources[0].desktop = DvLabDesktopMode(3840, 2160, 23);
        rig.machine.targets[0].timing = DvLabDesktopTiming(rig.machine.sources[0].desktop);
        rig.machine.knobs.reset2160p23LandsAt24000 = lands24000;
        rig.PlayerLeft(kDvLabLeftDesktop | kDvLabLeftDv); // the desktop at 24 Hz and a 24.000 Hz trial
        std::unique_ptr<CDvLabSystemProcess> restorer;
        EXPECT_TRUE(RestoreFromDisk(rig, restorer));
        EXPECT_EQ(rig.Logged("DV recovery desktop guarded retry", restorer.get()), lands24000);
        EXPECT_EQ(rig.LinesWith("DV recovery: target mode reset returned 0", restorer.get()).size(),
                  lands24000 ? 2u : 1u);
        EXPECT_EQ(rig.Logged("DV recovery: exact desktop mode test returned 0", restorer.get()), lands24000);
        EXPECT_EQ(rig.machine.targets[0].timing.milliHz, 23976u);
        EXPECT_FALSE(rig.JournalBytes().has_value());
    }
}

// WCG comes back late: three matching reads in a row within 12 polls, or the step fails.
TEST(RestoreEdges, WcgNeedsThreeMatchingReadsInTime) {
    struct Case {
        uint32_t latencyMs;
        bool restored;
    } const cases[] = {{0, true}, {300, true}, {1000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latencyMs);
        RestoreRig rig;
        rig.machine.knobs.latency.wcgMs = c.latencyMs;
        rig.PlayerLeft(kDvLabLeftWcg);
        std::unique_ptr<CDvLabSystemProcess> restorer;
        EXPECT_EQ(RestoreFromDisk(rig, restorer), c.restored);
        EXPECT_EQ(WritesOf(rig, DvLabCall::SetWcgState), 1u) << "one setter request";
        EXPECT_EQ(
            rig.Logged("DV ACM recovery: expected enabled=1 mode=1, read=1 enabled=1 mode=1", restorer.get()),
            c.restored);
        EXPECT_EQ(rig.JournalBytes().has_value(), !c.restored);
    }
}

// Two matching reads are not enough: a WCG that reads right twice and then falls back (Windows switched
// it off again 125 ms into the restore, after the second match, before the third) is not restored, and
// the setter is not asked a second time.
TEST(RestoreEdges, WcgThatFallsBackAfterTwoMatchesIsNotRestored) {
    RestoreRig rig;
    rig.PlayerLeft(kDvLabLeftWcg);
    rig.machine.ScheduleAfterMs(125, "WCG off again", [](CDvLabMachine& m) { m.targets[0].wcgOn = false; });
    std::unique_ptr<CDvLabSystemProcess> restorer;
    EXPECT_FALSE(RestoreFromDisk(rig, restorer));
    EXPECT_TRUE(rig.Logged("recovery FAILED at original WCG preference", restorer.get()));
    EXPECT_EQ(WritesOf(rig, DvLabCall::SetWcgState), 1u);
}

// The computer restarted before anything was restored: the driver's Dolby Vision and the trial are gone
// and the desktop is back to the registry's mode, but the output colour setting and the journal stay.
// The next session's check restores what is left and clears the journal.
TEST(RestoreEdges, AfterARebootTheNextSessionRestoresWhatIsLeft) {
    RestoreRig rig;
    rig.PlayerLeft(kDvLabLeftColour | kDvLabLeftDesktop | kDvLabLeftDv);
    const DvRecoveryRecord left = rig.JournalRecord();
    rig.computer.Reboot();
    // The drive is still there for the rig's own file calls after the reboot ended every process.
    const DvRecoveryRecord read = rig.JournalRecord();
    EXPECT_TRUE(std::equal(read.Bytes().begin(), read.Bytes().end(), left.Bytes().begin()));
    rig.RunEntry(L"DvGuard", L"0");
    EXPECT_TRUE(rig.Logged("Dolby Vision output: checking what a previous session left."));
    EXPECT_FALSE(rig.Logged("recovery FAILED"));
    EXPECT_FALSE(rig.JournalBytes().has_value());
    EXPECT_TRUE(rig.State() == rig.original);
}

// A new GDI name for the same television right after the program's own desktop write is its own doing
// and is followed; the same rename before a write is not. Both for the desktop put back on its own and
// for the mode reset while the tagged trial is still on (whose probes follow the rename).
TEST(RestoreEdges, ARenameAfterTheOwnWriteIsFollowedOneBeforeIsRefused) {
    struct Case {
        uint32_t left;
        const char* refusedAt; // the failed step when the rename comes before the write
    };
    const Case cases[] = {
        {kDvLabLeftDesktop, "recovery FAILED at display changed before restore setter"},
        {kDvLabLeftDesktop | kDvLabLeftTiming, "recovery FAILED at verify timing"},
    };
    for (const Case& c : cases) {
        for (const bool afterOwnWrite : {true, false}) {
            SCOPED_TRACE(c.left);
            SCOPED_TRACE(afterOwnWrite ? "after the desktop write" : "before it");
            RestoreRig rig;
            rig.PlayerLeft(c.left);
            rig.machine.ScheduleAfterCalls(
                afterOwnWrite ? DvLabCall::ChangeDisplaySettingsEx : DvLabCall::EnumDisplaySettings, 1,
                "rename", [](CDvLabMachine& m) { m.RenameSource(0, L"\\\\.\\DISPLAY3"); });
            std::unique_ptr<CDvLabSystemProcess> restorer;
            EXPECT_EQ(RestoreFromDisk(rig, restorer), afterOwnWrite);
            EXPECT_EQ(
                rig.Logged("DV recovery: same physical target rebound after owned change \\\\.\\DISPLAY1/"
                           "2147881094 -> \\\\.\\DISPLAY3/2147881094.",
                           restorer.get()),
                afterOwnWrite);
            EXPECT_EQ(rig.Logged(c.refusedAt, restorer.get()), !afterOwnWrite);
            EXPECT_EQ(rig.Logged("recovery FAILED", restorer.get()), !afterOwnWrite);
        }
    }
}

// A trial whose timing never took its tag (or lost it) is still a trial: the journal says one was
// requested, so it is reverted even though the first timing read is untagged.
TEST(RestoreEdges, AnUntaggedTrialIsStillReverted) {
    RestoreRig rig;
    rig.PlayerLeft(kDvLabLeftTiming);
    {
        std::lock_guard lock(rig.machine.Lock());
        rig.machine.targets[0].trialTiming.etc.status = 0;
        rig.machine.targets[0].timing.tag = 0;
    }
    std::unique_ptr<CDvLabSystemProcess> restorer;
    EXPECT_TRUE(RestoreFromDisk(rig, restorer));
    EXPECT_EQ(WritesOf(rig, DvLabCall::RevertCustomDisplayTrial), 1u);
    EXPECT_FALSE(rig.machine.targets[0].trialActive);
    EXPECT_FALSE(rig.JournalBytes().has_value());
}

// The television moves away right before the driver HDR set (after the restore read the mode it must
// change): the set is never sent.
TEST(RestoreEdges, ATargetThatMovesBeforeTheHdrSetIsNotWritten) {
    RestoreRig rig;
    rig.PlayerLeft(kDvLabLeftColour);
    DvRecoveryRecord record = rig.JournalRecord();
    std::array<std::byte, DvRecoveryRecord::kSavedHdrBytes> hdr{};
    std::copy(record.SavedHdr().begin(), record.SavedHdr().end(), hdr.begin());
    DvLeWriter(hdr).U32(DvRecoveryRecord::kHdrModeInHdr, kDvNvHdrModeSdr); // the saved mode differs from now
    record.SetSavedHdr(hdr);
    rig.SaveJournal(record);
    // The second HDR read is step 9's; right after it the television is another one on that port.
    rig.machine.ScheduleAfterCalls(DvLabCall::HdrColorControl, 2, "another television",
                                   [](CDvLabMachine& m) { m.targets[0].tv.connectorInstance = 7; });
    rig.machine.SetViolationHandler({});
    std::unique_ptr<CDvLabSystemProcess> restorer;
    EXPECT_FALSE(RestoreFromDisk(rig, restorer));
    EXPECT_TRUE(rig.Logged("recovery FAILED at display changed before restore setter", restorer.get()));
    EXPECT_EQ(WritesOf(rig, DvLabCall::HdrColorControl), 0u);
}

} // namespace
} // namespace SIGWEAVE::testing
