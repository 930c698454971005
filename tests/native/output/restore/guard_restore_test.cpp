// The exit guard after a player died in Dolby Vision: from the files on disk alone it restores every
// combination of changes an entry can leave, through the exit helper process, and deletes both files;
// a colour the driver will not restore leaves colour-only-pending with both files kept; a marker naming
// the same record blocks the guard but not the explicit restore.
#include "output/restore/restore_rig.h"

#include <gtest/gtest.h>

namespace SIGWEAVE::testing {
namespace {

constexpr uint32_t kColour = kDvLabLeftColour;
constexpr uint32_t kDesktop = kDvLabLeftDesktop;
constexpr uint32_t kDv = kDvLabLeftDv;
constexpr uint32_t kWcg = kDvLabLeftWcg;
constexpr uint32_t kWindowsHdr = kDvLabLeftWindowsHdr;

// Every subset of {colour, desktop, timing + Dolby Vision, WCG, Windows HDR off}.
std::vector<uint32_t> Subsets() {
    const uint32_t kinds[] = {kColour, kDesktop, kDv, kWcg, kWindowsHdr};
    std::vector<uint32_t> subsets;
    for (uint32_t mask = 0; mask < 32; ++mask) {
        uint32_t left = 0;
        for (uint32_t i = 0; i < 5; ++i) {
            if ((mask & (1u << i)) != 0) {
                left |= kinds[i];
            }
        }
        subsets.push_back(left);
    }
    return subsets;
}

TEST(GuardRestore, EverySubsetFromTheDiskAlone) {
    for (const uint32_t left : Subsets()) {
        SCOPED_TRACE(DvLabLeftListText(left));
        RestoreRig rig;
        rig.StartGuard();
        rig.PlayerLeft(left);
        rig.computer.JoinPrograms();
        EXPECT_TRUE(rig.State() == rig.original);
        EXPECT_FALSE(rig.JournalBytes().has_value());
        EXPECT_FALSE(rig.MarkerBytes().has_value());
        EXPECT_TRUE(rig.RestoredEventSet());
        EXPECT_TRUE(rig.Logged("Diagnostics: mpv.exe [4242] has exited (code 0x00000001, ended by force)."));
        if ((left & kDv) != 0) {
            EXPECT_TRUE(rig.Logged("Dolby Vision output: driver ended its Dolby Vision state"));
        }
        EXPECT_TRUE(rig.machine.Violations().empty());
    }
}

// The driver will not take the original colour back (-104) while everything else verifies: the guard
// keeps both files for the next entry on that television, and does not report the display restored.
TEST(GuardRestore, ARefusedColourLeavesColourOnlyPendingWithBothFiles) {
    RestoreRig rig;
    rig.StartGuard();
    rig.machine.targets[0].colourSettable = false;
    rig.PlayerLeft(kColour | kDesktop | kDv);
    rig.computer.JoinPrograms();
    const std::optional<std::vector<std::byte>> journal = rig.JournalBytes();
    ASSERT_TRUE(journal.has_value());
    EXPECT_EQ(rig.MarkerBytes(), journal);
    EXPECT_TRUE(rig.Logged("DV colour recovery result: colour-only-pending colour-not-supported"));
    EXPECT_FALSE(rig.RestoredEventSet());
    const RestoreRig::MachineState now = rig.State();
    EXPECT_EQ(now.driverHdrMode, kDvNvHdrModeOff);
    EXPECT_FALSE(now.timingStatus == kDvNvTimingStatusHdmiVic);
    EXPECT_EQ(now.desktopFrequency, rig.original.desktopFrequency);
    // The explicit restore says so too, and keeps the files.
    rig.RunEntry(L"DvRestore", L"");
    EXPECT_TRUE(rig.Logged("Dolby Vision output: restore on request: SDR verified; colour-only-pending."));
    EXPECT_EQ(rig.JournalBytes(), journal);
}

// A marker naming this very record (an earlier restore of it began and never finished) stops the guard
// before any write; the explicit restore, which a person asked for, ignores it.
TEST(GuardRestore, AMarkerOfTheSameRecordBlocksTheGuardButNotTheExplicitRestore) {
    RestoreRig rig;
    rig.StartGuard();
    rig.PlayerLeft(kColour | kDv, 0);
    rig.SaveMarker(rig.JournalRecord());
    const std::optional<std::vector<std::byte>> marker = rig.MarkerBytes();
    rig.player.Kill(0xC0000005u);
    rig.computer.JoinPrograms();
    EXPECT_TRUE(rig.Logged("Diagnostics: mpv.exe [4242] has exited (code 0xc0000005, crashed)."));
    EXPECT_TRUE(rig.Logged(
        "Dolby Vision output: recovery blocked; retaining state for explicit recovery, no automatic "
        "retry."));
    EXPECT_TRUE(rig.machine.Writes().empty());
    EXPECT_EQ(rig.MarkerBytes(), marker);
    EXPECT_FALSE(rig.RestoredEventSet());

    rig.RunEntry(L"DvRestore", L"");
    EXPECT_TRUE(rig.Logged("Dolby Vision output: restore on request: restored."));
    EXPECT_TRUE(rig.State() == rig.original);
    EXPECT_FALSE(rig.JournalBytes().has_value());
    EXPECT_FALSE(rig.MarkerBytes().has_value());
}

} // namespace
} // namespace SIGWEAVE::testing
