// A guard counts as started only once it said it runs: rundll32 may end at once (the library or the entry
// is missing) or hang on a message box, and a started process proves neither.
#include "output/restore/restore_rig.h"
#include "output/test_rig.h"
#include "sigweave/log/testing/captured_log.h"
#include "sigweave/output/session/exit_guard.h"
#include "sigweave/output/session/guard_running.h"
#include "sigweave/output/session/output_ownership.h"
#include "sigweave/platform/processes_fake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace SIGWEAVE {
namespace {

constexpr wchar_t kRundll[] = L"C:\\Windows\\system32\\rundll32.exe";
constexpr uint32_t kPlayer = 4242;

enum class Guard { Signals, EndsSilently, HangsSilently };

struct GuardRunningRig {
    std::shared_ptr<CDvFakeKernel> kernel = std::make_shared<CDvFakeKernel>();
    CDvFakeProcess player{kernel, kPlayer, 555};
    std::atomic<bool> release{false};

    // Starts a "rundll32" that behaves as asked; the handle kept of its process.
    DvKernelHandle Start(Guard behaviour) {
        kernel->SetProgram(kRundll, [this, behaviour](CDvFakeProcess& self, const std::wstring&) -> uint32_t {
            if (behaviour == Guard::Signals) {
                DvSignalGuardRunning(self, kPlayer);
            }
            while (behaviour != Guard::EndsSilently && !release) {
                (void)self.Wait(0, 10);
            }
            return 0;
        });
        DvKernelHandle process = 0;
        EXPECT_EQ(player.StartWaitableHelper(kRundll, L"rundll32 x.dll,DvGuard", process), 0u);
        return process;
    }
    ~GuardRunningRig() {
        release = true;
        kernel->JoinPrograms();
    }
};

TEST(GuardRunning, OnlyAGuardThatSaysItRunsCounts) {
    for (const Guard behaviour : {Guard::Signals, Guard::EndsSilently, Guard::HangsSilently}) {
        GuardRunningRig rig;
        CDvGuardRunningWait wait(rig.player);
        ASSERT_TRUE(wait.Ready());
        const DvKernelHandle guard = rig.Start(behaviour);
        const auto begin = std::chrono::steady_clock::now();
        const bool running = wait.AwaitRunning(guard, behaviour == Guard::HangsSilently ? 300 : 60000);
        rig.player.CloseHandle(guard);
        const auto took = std::chrono::steady_clock::now() - begin;
        EXPECT_EQ(running, behaviour == Guard::Signals) << static_cast<int>(behaviour);
        // A rundll32 that ended is a failed start at once, not after the whole bound.
        EXPECT_LT(took, std::chrono::seconds(20)) << static_cast<int>(behaviour);
    }
}

TEST(GuardRunning, AnEarlierGuardsSignalDoesNotCount) {
    GuardRunningRig rig;
    const DvCreatedObject stale = rig.player.CreateNamedEvent(DvGuardRunningEventName(kPlayer),
                                                              /*manualReset=*/true, /*initiallySet=*/true);
    ASSERT_NE(stale.handle, 0u);
    CDvGuardRunningWait wait(rig.player);
    const DvKernelHandle guard = rig.Start(Guard::EndsSilently);
    EXPECT_FALSE(wait.AwaitRunning(guard));
    rig.player.CloseHandle(guard);
    rig.player.CloseHandle(stale.handle);
}

TEST(GuardRunning, AGuardOfAnotherPlayerSignalsNothingHere) {
    GuardRunningRig rig;
    CDvGuardRunningWait wait(rig.player);
    DvSignalGuardRunning(rig.player, kPlayer + 1);
    DvSignalGuardRunning(rig.player, 0);
    EXPECT_FALSE(wait.AwaitRunning(0, 50));
}

// The library's own start: a rundll32 that does not become the guard is a failed start with its line,
// which leaves the next call free to try again.
TEST(GuardRunning, TheGuardStartIsDoneOnlyOnceTheGuardRuns) {
    GuardRunningRig rig;
    rig.kernel->SetSystemFolder(L"C:\\Windows\\system32");
    rig.kernel->SetLibraryModulePath(L"C:\\mpv\\sigweave.dll");
    CDvOutputOwnership ownership(rig.player);
    ASSERT_TRUE(ownership.Acquire());
    CDvCapturedLog log;
    DvSystem system;
    system.processes = &rig.player;
    system.log = &log.Log();
    CDvExitGuardStart start(system, ownership);
    const Guard behaviours[] = {Guard::EndsSilently, Guard::Signals};
    for (const Guard behaviour : behaviours) {
        SCOPED_TRACE(static_cast<int>(behaviour));
        log.Clear();
        rig.kernel->SetProgram(kRundll,
                               [&rig, behaviour](CDvFakeProcess& self, const std::wstring&) -> uint32_t {
                                   if (behaviour == Guard::Signals) {
                                       DvSignalGuardRunning(self, kPlayer);
                                   }
                                   while (behaviour != Guard::EndsSilently && !rig.release) {
                                       (void)self.Wait(0, 10);
                                   }
                                   return 0;
                               });
        const bool good = behaviour == Guard::Signals;
        EXPECT_EQ(start.Start(), good);
        EXPECT_EQ(start.Started(), good);
        const uint32_t id = rig.kernel->Started().back().processId;
        EXPECT_EQ(rig.kernel->Running(id), good) << "a rundll32 that is not the guard is not left running";
        const std::vector<CDvCapturedLog::Line> lines = log.Lines();
        if (good) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].text,
                      "Dolby Vision output: exit guard could not start; output will not be changed.");
        }
    }
    EXPECT_EQ(rig.kernel->Started().size(), 2u) << "a failed start is tried again, a good one never";
    EXPECT_TRUE(start.Start());
    EXPECT_EQ(rig.kernel->Started().size(), 2u);
}

// rundll32 given a library without the guard's entry: Wine's ends at once, Windows' shows a message box and
// stays, holding the inherited ownership mutex and restored event. Either way the failed start leaves no
// process behind, and once the player lets go of output no leftover holds the ownership mutex.
TEST(GuardRunning, AFailedStartLeavesNoRundll32HoldingTheOwnership) {
    for (const DvLabMissingEntry missing :
         {DvLabMissingEntry::ExitsSilently, DvLabMissingEntry::StaysRunning}) {
        SCOPED_TRACE(static_cast<int>(missing));
        TEST::TestRigFiles files;
        CDvLabComputer computer(files.files, TEST::TestRigFiles::DriveProgramData(files.temp));
        computer.SetMissingEntry(missing); // and no entry registered: the library lacks DvGuard
        auto player = std::make_unique<CDvLabSystemProcess>(computer, kPlayer);
        auto ownership = std::make_unique<CDvOutputOwnership>(player->KernelProcess());
        ASSERT_TRUE(ownership->Acquire());
        EXPECT_FALSE(CDvExitGuardStart(player->System(), *ownership).Start());
        const std::vector<std::string> lines = player->Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "Dolby Vision output: exit guard could not start; output will not be changed."),
                  1);
        const std::vector<CDvFakeKernel::StartedProcess> started = computer.Kernel().Started();
        ASSERT_EQ(started.size(), 1u);
        const bool leftover = computer.Kernel().Running(started[0].processId);
        EXPECT_FALSE(leftover);
        ownership.reset();
        EXPECT_FALSE(computer.Kernel().ObjectExists(L"Global\\mpv-Velmor-TV-led-DV"))
            << "the ownership mutex is held by no one";
        if (leftover) {
            (void)computer.Kernel().Kill(started[0].processId, 1);
        }
        computer.JoinPrograms();
        player.reset();
    }
}

// Two threads of the player start the guard at once (the worker's output request and the first window
// attach): with a guard that runs, one is started and both are told it runs; with a library that lacks
// the entry (its rundll32 on a message box), both are told it does not, and nothing is left running.
TEST(GuardRunning, TwoStartsAtOnceGetOneAnswer) {
    for (const bool entry : {true, false}) {
        SCOPED_TRACE(entry);
        testing::RestoreRig rig;
        if (!entry) {
            rig.computer.SetMissingEntry(DvLabMissingEntry::StaysRunning);
            rig.computer.SetRundll32Entry(L"DvGuard", {});
        }
        CDvOutputOwnership ownership(rig.player.KernelProcess());
        ASSERT_TRUE(ownership.Acquire());
        CDvExitGuardStart start(rig.player.System(), ownership);
        std::atomic<int> ready{0};
        bool answers[2] = {!entry, !entry};
        std::vector<std::thread> starters;
        for (bool& answer : answers) {
            starters.emplace_back([&] {
                ++ready;
                while (ready < 2) {
                    std::this_thread::yield();
                }
                answer = start.Start();
            });
        }
        for (std::thread& starter : starters) {
            starter.join();
        }
        EXPECT_EQ(answers[0], entry);
        EXPECT_EQ(answers[1], entry);
        EXPECT_EQ(start.Started(), entry);
        const std::vector<CDvFakeKernel::StartedProcess> started = rig.computer.Kernel().Started();
        if (entry) {
            EXPECT_EQ(started.size(), 1u);
        }
        for (const CDvFakeKernel::StartedProcess& process : started) {
            EXPECT_EQ(rig.computer.Kernel().Running(process.processId), entry);
            (void)rig.computer.Kernel().Kill(process.processId, 1);
        }
        rig.player.Kill(1); // a guard then ends too
    }
}

} // namespace
} // namespace SIGWEAVE
