// A lab computer with the display and journal a player left when it died in Dolby Vision, and the
// processes that restore it: each a simulated process of its own (kernel process, lab driver and
// display ports with the re-bind rule on, environment, log) on one shared machine, drive and clock.
// rundll32.exe runs the library's entry bodies as new processes.
#pragma once

#include "lab/display/display_lab.h"
#include "lab/display/lab_computer.h"
#include "lab/display/lab_life.h"
#include "lab/restore/restore_entries.h"
#include "lab/restore/restore_scene.h"
#include "platform/temp_folder.h"
#include "sigweave/output/journal/recovery_journal.h"
#include "sigweave/output/session/helper_command_lines.h"
#include "sigweave/output/session/output_ownership.h"
#include "sigweave/platform/posix/posix_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace SIGWEAVE::testing {

class RestoreRig {
public:
    static constexpr uint32_t kPlayerId = 4242;

    // The machine's display state as reads answer it (the first television).
    using MachineState = DvLabMachineState;

    explicit RestoreRig(const char* scenario = "default") {
        std::filesystem::create_directories(temp.Path() / "drives" / "C" / "ProgramData");
        EXPECT_TRUE(DvBuildLabScenario(scenario, machine)) << scenario;
        machine.SetClock(&computer.Clock()); // late effects land on the computer's time
        machine.SetViolationHandler(
            [](const std::string& text) { ADD_FAILURE() << "safety rule: " << text; });
        DvRegisterLibraryEntries(computer);
        player = std::make_unique<CDvLabSystemProcess>(computer, kPlayerId);
    }
    ~RestoreRig() { computer.JoinPrograms(); }
    RestoreRig(const RestoreRig&) = delete;
    RestoreRig& operator=(const RestoreRig&) = delete;

    MachineState State() { return DvLabReadState(machine, 0); }

    // The player as its entry left the display and the journal (the original state noted first); it
    // then dies with exitCode unless exitCode is 0.
    void PlayerLeft(uint32_t left, uint32_t exitCode = 1) {
        DvLabSetOriginal(machine, left);
        original = State();
        CDvNvApi api;
        ASSERT_TRUE(api.Acquire(player->Display()));
        const DvLabLeftScene scene = DvLeaveAsDiedPlayer(machine, player->System(), api, left);
        ASSERT_TRUE(scene.ok) << scene.error;
        api.Close();
        machine.ExpectWritesTo(machine.targets.at(0).tv.devicePath);
        if (exitCode != 0) {
            player->Kill(exitCode);
        }
    }

    // The player takes the output ownership and starts its exit guard (which then waits for it), as its
    // first entry does; a second player waits for the restored event.
    void StartGuard() {
        ownership = std::make_unique<CDvOutputOwnership>(player->KernelProcess());
        ASSERT_TRUE(ownership->Acquire());
        ASSERT_TRUE(DvLabStartExitGuard(*player, *ownership));
        ownership->SetRestored(false); // the output request resets it
        watcher = std::make_unique<CDvLabSystemProcess>(computer, 6000);
        watchedEvent = watcher->KernelProcess()
                           .OpenNamedEvent(DvRestoredEventName(
                               kPlayerId, player->KernelProcess().CurrentProcessCreationTime()))
                           .handle;
        ASSERT_NE(watchedEvent, 0u);
    }
    bool RestoredEventSet() {
        return watcher != nullptr && watcher->KernelProcess().Wait(watchedEvent, 0) == 0;
    }

    // Runs a rundll32 entry of the library as a user or tool would and waits for it to end.
    void RunEntry(const std::wstring& entry, const std::wstring& arguments) {
        CDvLabSystemProcess launcher(computer, nextId += 4);
        DvKernelHandle process = 0;
        const std::wstring rundll32 = computer.Rundll32Path();
        ASSERT_EQ(
            launcher.KernelProcess().StartWaitableHelper(
                rundll32, DvRundllCommandLine(rundll32, computer.LibraryPath(), entry, arguments), process),
            0u);
        EXPECT_EQ(launcher.KernelProcess().Wait(process, kDvWaitInfinite), kDvWaitObject0);
        launcher.KernelProcess().CloseHandle(process);
        computer.JoinPrograms();
    }

    // A process for running restore code directly, with the re-bind rule on.
    std::unique_ptr<CDvLabSystemProcess> NewProcess() {
        auto process = std::make_unique<CDvLabSystemProcess>(computer, nextId += 4);
        process->Display().RequireRebind(true);
        return process;
    }

    std::optional<std::vector<std::byte>> JournalBytes() { return FileBytes(Journal().JournalPath()); }
    std::optional<std::vector<std::byte>> MarkerBytes() { return FileBytes(Journal().MarkerPath()); }
    DvRecoveryRecord JournalRecord() {
        DvRecoveryRecord record;
        EXPECT_TRUE(Journal().ReadFile(Journal().JournalPath(), record));
        return record;
    }
    void SaveJournal(const DvRecoveryRecord& record) { ASSERT_TRUE(Journal().Save(record)); }
    void SaveMarker(const DvRecoveryRecord& record) { ASSERT_TRUE(Journal().SaveAttempt(record)); }

    // Every line logged so far by the player, the rundll32 processes and extra, in that order.
    std::vector<std::string> Lines(CDvLabSystemProcess* extra = nullptr) {
        std::vector<std::string> lines = player->Lines();
        for (const DvLabRun& run : computer.Runs()) {
            lines.insert(lines.end(), run.lines.begin(), run.lines.end());
        }
        if (extra != nullptr) {
            const std::vector<std::string> more = extra->Lines();
            lines.insert(lines.end(), more.begin(), more.end());
        }
        return lines;
    }
    std::vector<std::string> LinesWith(std::string_view needle, CDvLabSystemProcess* extra = nullptr) {
        std::vector<std::string> found;
        for (const std::string& line : Lines(extra)) {
            if (line.find(needle) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }
    bool Logged(std::string_view needle, CDvLabSystemProcess* extra = nullptr) {
        return !LinesWith(needle, extra).empty();
    }

    CTempFolder temp;
    CDvPosixFiles files{temp.Path() / "drives"};
    CDvLabComputer computer{files};
    CDvLabMachine& machine = computer.Machine();
    std::unique_ptr<CDvLabSystemProcess> player;
    MachineState original;

private:
    CDvRecoveryJournal Journal() {
        if (!tools) {
            tools = std::make_unique<CDvLabSystemProcess>(computer, 7);
        }
        return CDvRecoveryJournal(tools->System());
    }
    std::optional<std::vector<std::byte>> FileBytes(const std::wstring& path) {
        std::vector<std::byte> bytes;
        if (files.Read(path, bytes) != kDvErrorSuccess) {
            return std::nullopt;
        }
        return bytes;
    }

    std::unique_ptr<CDvOutputOwnership> ownership;
    std::unique_ptr<CDvLabSystemProcess> watcher;
    std::unique_ptr<CDvLabSystemProcess> tools;
    DvKernelHandle watchedEvent = 0;
    uint32_t nextId = 9000;
};

} // namespace SIGWEAVE::testing
