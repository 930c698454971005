#include "platform/temp_folder.h"
#include "sigweave/log/log.h"
#include "sigweave/output/session/output_ownership.h"
#include "sigweave/output/session/output_switch.h"
#include "sigweave/platform/posix/posix_files.h"
#include "sigweave/platform/processes_fake.h"
#include "sigweave/platform/test_ports.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace SIGWEAVE {
namespace {

TEST(OutputOwnership, OneProcessHoldsItUntilItEnds) {
    auto kernel = std::make_shared<CDvFakeKernel>();
    auto first = std::make_unique<CDvFakeProcess>(kernel, 100, 555);
    CDvFakeProcess second(kernel, 200, 777);
    auto firstOwnership = std::make_unique<CDvOutputOwnership>(*first);
    CDvOutputOwnership secondOwnership(second);

    ASSERT_TRUE(firstOwnership->Acquire());
    EXPECT_TRUE(firstOwnership->Acquire()) << "idempotent within the process";
    EXPECT_TRUE(kernel->ObjectExists(kDvOwnershipMutexName));
    EXPECT_TRUE(kernel->EventSet(L"Local\\mpv-Velmor-DV-restored-100-555")) << "created signalled";

    EXPECT_FALSE(secondOwnership.Acquire());
    EXPECT_EQ(second.OpenHandles(), 0u) << "a refused attempt keeps nothing that would prolong the mutex";

    firstOwnership->SetRestored(false);
    EXPECT_FALSE(kernel->EventSet(L"Local\\mpv-Velmor-DV-restored-100-555"));

    // The first process ends: its handles close and the output is free again.
    firstOwnership.reset();
    first.reset();
    EXPECT_FALSE(kernel->ObjectExists(kDvOwnershipMutexName));
    EXPECT_TRUE(secondOwnership.Acquire());
}

TEST(OutputOwnership, FailuresKeepNothingAndAllowALaterAttempt) {
    auto kernel = std::make_shared<CDvFakeKernel>();
    CDvFakeProcess process(kernel, 100, 555);
    CDvOutputOwnership ownership(process);
    kernel->FailNextCreate(L"Local\\mpv-Velmor-DV-restored-100-555");
    EXPECT_FALSE(ownership.Acquire());
    EXPECT_EQ(process.OpenHandles(), 0u);
    EXPECT_TRUE(ownership.Acquire());
    EXPECT_EQ(process.OpenHandles(), 2u);

    // A process whose creation time cannot be read does not keep the mutex either.
    auto fresh = std::make_shared<CDvFakeKernel>();
    CDvFakeProcess timeless(fresh, 300, 0);
    CDvOutputOwnership timelessOwnership(timeless);
    EXPECT_FALSE(timelessOwnership.Acquire());
    EXPECT_FALSE(fresh->ObjectExists(kDvOwnershipMutexName));
}

// A context with the platform's real clock: the switch's waits take real time.
struct RealClockSystem {
    std::unique_ptr<IDvClock> clock = DvCreatePlatformClock();
    DvSystem system{clock.get()};
};

TEST(OutputSwitch, StateWordPiecesFollowTheWorkersState) {
    RealClockSystem context;
    CDvOutputSwitch sw(context.system);
    EXPECT_FALSE(sw.ChangePending());
    EXPECT_FALSE(sw.EnteredSize());

    sw.SetRequested(true, false);
    EXPECT_TRUE(sw.ChangePending()) << "requested but not entered";
    sw.PublishState(DvOutputState::Entering);
    EXPECT_TRUE(sw.ChangePending());
    sw.SetEnteredSize({3840, 2160});
    sw.PublishState(DvOutputState::Entered);
    EXPECT_FALSE(sw.ChangePending());
    auto size = sw.EnteredSize();
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 3840u);
    EXPECT_EQ(size->height, 2160u);

    sw.SetRequested(true, true); // switch again
    EXPECT_TRUE(sw.ChangePending());
    EXPECT_FALSE(sw.EnteredSize());
    sw.SetRequested(false, false);
    EXPECT_TRUE(sw.ChangePending()) << "entered but no longer requested";
    EXPECT_FALSE(sw.EnteredSize());
}

TEST(OutputSwitch, TheLastReleaseWithdrawsTheRequestAndWaitsForTheWorker) {
    RealClockSystem context;
    CDvOutputSwitch sw(context.system);
    sw.AddRef();
    sw.AddRef();
    sw.SetRequested(true, false);
    sw.Release();
    EXPECT_TRUE(sw.Requested()) << "another tunnel still uses the switch";
    EXPECT_EQ(sw.RefCount(), 1);

    sw.MarkWorkerStarted();
    sw.PublishState(DvOutputState::Leaving);
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sw.PublishState(DvOutputState::Idle);
    });
    const auto start = std::chrono::steady_clock::now();
    sw.Release();
    const auto waited = std::chrono::steady_clock::now() - start;
    worker.join();
    EXPECT_FALSE(sw.Requested());
    EXPECT_EQ(sw.RefCount(), 0);
    EXPECT_GE(waited, std::chrono::milliseconds(40)) << "waited for the worker to settle";
    EXPECT_LT(waited, std::chrono::milliseconds(4000));
    sw.Release(); // an extra release is harmless
    EXPECT_EQ(sw.RefCount(), 0);
}

TEST(OutputSwitch, AReleaseWaitThatRunsOutLogsThroughTheContextOnItsClock) {
    testing::CTempFolder temp;
    CDvVirtualClock clock;
    CDvPosixFiles files(temp.Path());
    CDvFixedEnvironment environment;
    DvSystem system{&clock, &files, &environment};
    DvLog log(system);
    system.log = &log;
    std::vector<std::string> lines;
    log.SetHostCallback(
        [](void* user, int, const char* text) {
            static_cast<std::vector<std::string>*>(user)->push_back(text);
        },
        &lines);

    CDvOutputSwitch sw(system);
    sw.AddRef();
    sw.MarkWorkerStarted();
    sw.PublishState(DvOutputState::Leaving); // a worker that never settles
    const auto start = std::chrono::steady_clock::now();
    const uint64_t before = clock.TickMs();
    sw.Release();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2))
        << "5 s of the virtual clock";
    EXPECT_EQ(clock.TickMs() - before, 5000u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "Dolby Vision output: restoration is still pending; the pinned worker and exit guard retain "
              "ownership.");
}

} // namespace
} // namespace SIGWEAVE
