// A guard counts as started only once it said it runs: rundll32 may end at once (the library or the entry
// is missing) or hang on a message box, and a started process proves neither.
#include "sigweave/output/session/exit_guard.h"
#include "sigweave/output/session/guard_running.h"
#include "sigweave/output/session/output_ownership.h"
#include "sigweave/platform/processes_fake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace SIGWEAVE {
namespace {

constexpr wchar_t kRundll[] = L"C:\\Windows\\system32\\rundll32.exe";
constexpr uint32_t kPlayer = 4242;

enum class Guard { Signals, EndsSilently, HangsSilently };

struct GuardRunningRig {
    std::shared_ptr<CDvFakeKernel> kernel = std::make_shared<CDvFakeKernel>();
    CDvFakeProcess player{kernel, kPlayer, 555};
    std::atomic<bool> release{false};

    // Starts a "rundll32" that behaves as asked; its id.
    uint32_t Start(Guard behaviour) {
        kernel->SetProgram(kRundll, [this, behaviour](CDvFakeProcess& self, const std::wstring&) -> uint32_t {
            if (behaviour == Guard::Signals) {
                DvSignalGuardRunning(self, kPlayer);
            }
            while (behaviour != Guard::EndsSilently && !release) {
                (void)self.Wait(0, 10);
            }
            return 0;
        });
        uint32_t id = 0;
        EXPECT_EQ(player.StartHelperProcess(kRundll, L"rundll32 x.dll,DvGuard", {}, &id), 0u);
        return id;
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
        const uint32_t id = rig.Start(behaviour);
        const auto begin = std::chrono::steady_clock::now();
        const bool running = wait.AwaitRunning(id, behaviour == Guard::HangsSilently ? 300 : 60000);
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
    EXPECT_FALSE(wait.AwaitRunning(rig.Start(Guard::EndsSilently)));
    rig.player.CloseHandle(stale.handle);
}

TEST(GuardRunning, AGuardOfAnotherPlayerSignalsNothingHere) {
    GuardRunningRig rig;
    CDvGuardRunningWait wait(rig.player);
    DvSignalGuardRunning(rig.player, kPlayer + 1);
    DvSignalGuardRunning(rig.player, 0);
    EXPECT_FALSE(wait.AwaitRunning(0, 50));
}

// The library's own start: a rundll32 that ends without running the guard is a failed start, which leaves
// the next call free to try again.
TEST(GuardRunning, TheGuardStartIsDoneOnlyOnceTheGuardRuns) {
    GuardRunningRig rig;
    rig.kernel->SetSystemFolder(L"C:\\Windows\\system32");
    rig.kernel->SetLibraryModulePath(L"C:\\mpv\\sigweave.dll");
    CDvOutputOwnership ownership(rig.player);
    ASSERT_TRUE(ownership.Acquire());
    DvSystem system;
    system.processes = &rig.player;
    CDvExitGuardStart start(system, ownership);
    for (const Guard behaviour : {Guard::EndsSilently, Guard::Signals}) {
        rig.kernel->SetProgram(kRundll,
                               [&rig, behaviour](CDvFakeProcess& self, const std::wstring&) -> uint32_t {
                                   if (behaviour == Guard::Signals) {
                                       DvSignalGuardRunning(self, kPlayer);
                                       while (!rig.release) {
                                           (void)self.Wait(0, 10);
                                       }
                                   }
                                   return 0;
                               });
        EXPECT_EQ(start.Start(), behaviour == Guard::Signals) << static_cast<int>(behaviour);
        EXPECT_EQ(start.Started(), behaviour == Guard::Signals) << static_cast<int>(behaviour);
    }
    EXPECT_EQ(rig.kernel->Started().size(), 2u) << "a failed start is tried again, a good one never";
    EXPECT_TRUE(start.Start());
    EXPECT_EQ(rig.kernel->Started().size(), 2u);
}

} // namespace
} // namespace SIGWEAVE
