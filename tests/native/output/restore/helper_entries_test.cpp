// The explicit restore's inspection and confirmation, and the exit helper's refusal, each run as rundll32
// would run them: in a process of their own, from the files on disk.
#include "output/restore/restore_rig.h"

#include <gtest/gtest.h>

namespace SIGWEAVE::testing {
namespace {

// Runs each helper entry against a rig whose state is set first and then judged from outside, by
// its log lines, the files on disk and the display writes the machine recorded. PlayerLeft has to
// come before RunEntry, because it leaves both the changed display and the journal the entry
// reads; this first test skips it to have no journal. Each test builds its own rig, but within a
// test the log and machine carry over from one RunEntry to the next, so a later run can be
// compared with an earlier one.
TEST(RestoreStatus, WithoutAJournalNothingIsAskedOfTheDriver) {
    RestoreRig rig;
    rig.RunEntry(L"DvRestore", L"status");
    EXPECT_TRUE(rig.Logged("DV recovery inspection: saved state unavailable; no NVAPI calls."));
    // The log line only claims that the driver was left alone; the call count proves it.
    EXPECT_EQ(rig.machine.CallCount(DvLabCall::Initialize), 0u);
}

TEST(RestoreStatus, EveryInspectionLineAndNoChange) {
    RestoreRig rig;
    rig.PlayerLeft(kDvLabLeftColour | kDvLabLeftDesktop | kDvLabLeftDv);
    const auto journal = rig.JournalBytes();
    const RestoreRig::MachineState before = rig.State();
    // Upper case here and lower case in the other tests: the argument must match in either.
    rig.RunEntry(L"DvRestore", L"STATUS");
    const std::vector<std::string> lines = rig.LinesWith("DV recovery inspection:");
    // An ASSERT, since the checks below index up to lines[8] and would read past the end of a
    // shorter list.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "DV recovery inspection: begin; read-only, no display/state changes.");
    EXPECT_EQ(lines[1], "DV recovery inspection: journal=primary.");
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // text after "physical=" open. The flags mirror PlayerLeft: colour, timing and mode are 1, and
    // windowsHdrOff is 0 because that change was not left.
    EXPECT_EQ(
        lines[2].rfind(
            "DV recovery inspection: saved display 2147881094, GDI \\\\.\\DISPLAY1, ownerPid=4242, HDR 0, "
            "flags colour=1 timing=1 mode=1 windowsHdrOff=0 wcgFlags=0x5 wcgSnapshotMode=1, physical=",
            0),
        0u)
        << lines[2];
    EXPECT_NE(lines[2].find("desktop 3840x2160 60 Hz dmSize=220."), std::string::npos) << lines[2];
    EXPECT_EQ(
        lines[3].rfind("DV recovery inspection: current GDI=\\\\.\\DISPLAY1 NV=2147881094 physical=", 0), 0u);
    // Mode 7 is Dolby Vision, still on because the inspection ends nothing.
    EXPECT_NE(lines[5].find("driver HDR read=1 status=0 mode=7"), std::string::npos) << lines[5];
    EXPECT_NE(lines[6].find("tag=0x00001b00"), std::string::npos) << lines[6];
    // Current and saved values differ in format, range and bpc, so the colour the player left is
    // visible and not yet put back.
    EXPECT_NE(lines[7].find("current format=0 range=0 bpc=2 policy=0; saved format=1 range=1 bpc=3"),
              std::string::npos)
        << lines[7];
    EXPECT_EQ(lines[8], "DV recovery inspection: complete; no display/state changes.");
    EXPECT_TRUE(rig.machine.Writes().empty());
    EXPECT_EQ(rig.JournalBytes(), journal);
    EXPECT_FALSE(rig.MarkerBytes().has_value());
    EXPECT_TRUE(rig.State() == before);
}

// The television of the journal is no longer attached (replaced after the crash): every restore fails
// and later sessions stay refused, so the inspection says so and what the user can do.
TEST(RestoreStatus, AJournalWhoseTelevisionIsGoneSaysWhatToDo) {
    RestoreRig rig;
    rig.PlayerLeft(kDvLabLeftDv);
    // Changed only after PlayerLeft, so the journal still names the earlier television.
    rig.machine.targets[0].tv.devicePath =
        L"\\\\?\\DISPLAY#SAM7301#5&1a2b3c4d&0&UID4353#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";
    rig.RunEntry(L"DvRestore", L"status");
    EXPECT_TRUE(
        rig.Logged("DV recovery inspection: current physical target cannot be confirmed; no mixed Windows/NV "
                   "queries."));
    const std::vector<std::string> advice = rig.LinesWith("is not attached as exactly one HDMI display");
    ASSERT_EQ(advice.size(), 1u);
    EXPECT_NE(advice[0].find("reconnect it to the same port and run the restore again"), std::string::npos);
    EXPECT_NE(advice[0].find("output-state.bin"), std::string::npos);
    rig.RunEntry(L"DvRestore", L"");
    EXPECT_TRUE(rig.Logged("Dolby Vision output: recovery FAILED at physical display identity"));
    EXPECT_TRUE(rig.Logged("Dolby Vision output: restore on request: FAILED; state retained."));
    EXPECT_TRUE(rig.JournalBytes().has_value());
}

TEST(RestoreKeepSdr, RefusedWhileThePlayerRunsAcceptedOnANormalDesktop) {
    RestoreRig rig;
    rig.PlayerLeft(kDvLabLeftColour, 0); // the player still runs
    rig.RunEntry(L"DvRestore", L"keep-sdr");
    EXPECT_TRUE(rig.Logged("Dolby Vision output: explicit current-SDR check: -3; no display setters."));
    // Nothing else changes between the two requests, so the answer moving from -3 to 1 shows that
    // the running player alone caused the refusal.
    rig.player.Kill();
    rig.RunEntry(L"DvRestore", L"keep-sdr");
    EXPECT_TRUE(
        rig.Logged("Dolby Vision output: current SDR desktop accepted by explicit user choice (non-DV "
                   "verified); recovery record cleared, no display changes."));
    EXPECT_TRUE(rig.Logged("Dolby Vision output: explicit current-SDR check: 1; no display setters."));
    EXPECT_FALSE(rig.JournalBytes().has_value());
    // Accepting clears the record without putting the colour back. PlayerLeft's own changes are
    // not counted in Writes, or this could not be empty.
    EXPECT_TRUE(rig.machine.Writes().empty());
}

TEST(RestoreKeepSdr, DolbyVisionStillOnIsNotANormalDesktop) {
    RestoreRig rig;
    rig.PlayerLeft(kDvLabLeftDv);
    const auto journal = rig.JournalBytes();
    rig.RunEntry(L"DvRestore", L"keep-sdr");
    EXPECT_TRUE(rig.Logged(
        "Dolby Vision output: explicit normal-desktop confirmation NOT accepted; state retained, no "
        "display changes."));
    // -2 rather than -3: the player has ended, and it is the display's state that refuses.
    EXPECT_TRUE(rig.Logged("Dolby Vision output: explicit current-SDR check: -2; no display setters."));
    EXPECT_EQ(rig.JournalBytes(), journal);
    EXPECT_TRUE(rig.machine.Writes().empty());
}

TEST(RestoreEntry, AnUnknownArgumentChangesNothing) {
    RestoreRig rig;
    rig.PlayerLeft(kDvLabLeftDv);
    // Taken after the setup, so that only calls made by the entry itself can raise it.
    const uint64_t initialized = rig.machine.CallCount(DvLabCall::Initialize);
    rig.RunEntry(L"DvRestore", L"--force");
    EXPECT_TRUE(rig.Logged("DV recovery inspection: unknown argument; no display changes."));
    EXPECT_TRUE(rig.machine.Writes().empty());
    EXPECT_EQ(rig.machine.CallCount(DvLabCall::Initialize), initialized);
}

// An exit helper given a display id that now belongs to another television touches nothing.
TEST(ExitHelper, ADisplayIdOfAnotherTelevisionIsRefused) {
    RestoreRig rig;
    rig.PlayerLeft(kDvLabLeftDv);
    // The first two ids are one above the journal's 2147881094. The last has twenty digits and
    // exceeds even 64 bits; wrapped or clamped to a nonzero id, it would add a third refusal line
    // below.
    for (const wchar_t* arguments :
         {L"2147881095", L"2147881095 partner", L"0", L"", L"99999999999999999999"}) {
        rig.RunEntry(L"DvExitHelper", arguments);
    }
    EXPECT_EQ(
        rig.LinesWith(
               "Dolby Vision output: exit helper target no longer matches recovery identity; no display "
               "change.")
            .size(),
        2u)
        << "an id of 0, none or one that does not fit is no request at all";
    EXPECT_TRUE(rig.machine.Writes().empty());
    EXPECT_EQ(rig.State().driverHdrMode, kDvNvHdrModeDolbyVision);
}

// A guard given nothing it can use still checks the journal, and closes only handles it was given.
TEST(Guard, AGuardWithoutAPlayerChecksTheJournalAtOnce) {
    RestoreRig rig;
    rig.PlayerLeft(kDvLabLeftDv);
    // None of the three words is a number, so there is no player to wait for and no exit to
    // report.
    rig.RunEntry(L"DvGuard", L"x y z");
    EXPECT_FALSE(rig.Logged("has exited"));
    EXPECT_TRUE(rig.Logged("Dolby Vision output: checking what a previous session left."));
    EXPECT_FALSE(rig.JournalBytes().has_value());
    EXPECT_TRUE(rig.State() == rig.original);
}

} // namespace
} // namespace SIGWEAVE::testing
