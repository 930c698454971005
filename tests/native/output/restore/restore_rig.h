// The lab rig with the display and journal a player left when it died in Dolby Vision, and the
// processes that restore it: each a simulated process of its own (kernel process, lab driver and
// display ports with the re-bind rule on, environment, log) on one shared machine, drive and clock.
// rundll32.exe runs the library's entry bodies as new processes.
#pragma once

#include "lab/restore/restore_entries.h"
#include "lab/restore/restore_scene.h"
#include "output/test_rig.h"
#include "sigweave/output/journal/recovery_journal.h"
#include "sigweave/output/session/helper_command_lines.h"
#include "sigweave/output/session/output_ownership.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace SIGWEAVE::testing {

class RestoreRig : private TEST::TestRigFiles, public CDvLabRig {
public:
    // The machine's display state as reads answer it (the first television).
    using MachineState = DvLabMachineState;

    explicit RestoreRig(const char* scenario = "default") : CDvLabRig(&files, DriveProgramData(temp)) {
        EXPECT_TRUE(Build(scenario)) << scenario;
        RunMachineOnComputerTime(); // late effects land on the computer's time
        FailOnViolations(machine);
        RegisterLibraryEntries();
    }
    // Every rundll32 program has ended before the rig's processes go.
    ~RestoreRig() { computer.JoinPrograms(); }
    RestoreRig(const RestoreRig&) = delete;
    RestoreRig& operator=(const RestoreRig&) = delete;

    // The player as its entry left the display and the journal (the original state noted first); it
    // then dies with exitCode unless exitCode is 0.
    void PlayerLeft(uint32_t left, uint32_t exitCode = 1) {
        DvLabSetOriginal(machine, left);
        original = State();
        CDvNvApi api;
        ASSERT_TRUE(api.Acquire(player.Display()));
        const DvLabLeftScene scene = DvLeaveAsDiedPlayer(machine, player.System(), api, left);
        ASSERT_TRUE(scene.ok) << scene.error;
        api.Close();
        machine.ExpectWritesTo(machine.targets.at(0).tv.devicePath);
        if (exitCode != 0) {
            player.Kill(exitCode);
        }
    }

    // The player takes the output ownership and starts its exit guard (which then waits for it), as its
    // first entry does; a second player waits for the restored event.
    void StartGuard() {
        ownership = std::make_unique<CDvOutputOwnership>(player.KernelProcess());
        ASSERT_TRUE(ownership->Acquire());
        ASSERT_TRUE(DvLabStartExitGuard(player, *ownership));
        ownership->SetRestored(false); // the output request resets it
        watcher = std::make_unique<CDvLabSystemProcess>(computer, 6000);
        watchedEvent = watcher->KernelProcess()
                           .OpenNamedEvent(DvRestoredEventName(
                               kPlayerId, player.KernelProcess().CurrentProcessCreationTime()))
                           .handle;
        ASSERT_NE(watchedEvent, 0u);
    }
    bool RestoredEventSet() {
        return watcher != nullptr && watcher->KernelProcess().Wait(watchedEvent, 0) == 0;
    }

    // Runs a rundll32 entry of the library as a user or tool would and waits for it to end.
    void RunEntry(const std::wstring& entry, const std::wstring& arguments) {
        ASSERT_TRUE(CDvLabRig::RunEntry(entry, arguments)) << "rundll32 " << DvUtf8FromWide(entry);
    }

    DvRecoveryRecord JournalRecord() {
        DvRecoveryRecord record;
        EXPECT_TRUE(ReadJournal(record));
        return record;
    }
    void SaveJournal(const DvRecoveryRecord& record) { ASSERT_TRUE(CDvLabRig::SaveJournal(record)); }
    void SaveMarker(const DvRecoveryRecord& record) { ASSERT_TRUE(CDvLabRig::SaveMarker(record)); }

    using TestRigFiles::files;
    using TestRigFiles::temp;
    MachineState original;

private:
    std::unique_ptr<CDvOutputOwnership> ownership;
    std::unique_ptr<CDvLabSystemProcess> watcher;
    DvKernelHandle watchedEvent = 0;
};

} // namespace SIGWEAVE::testing
