// swv_poll_output's cache and its one poll thread on the lab's virtual clock: a result answers for
// exactly 2 s, force and another monitor query again, every query runs on the same thread, and the
// thread ends with the cache (after the query it runs) and never needs the system that asked.
#include "output/worker/output_rig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace SIGWEAVE::testing {
namespace {

// A cache of its own on the rig's player, its threads counted; the system it is given is a copy of
// the player's with the counting clock, which a test may drop.
struct PollFixture {
    explicit PollFixture(OutputRig& outputRig)
        : rig(outputRig), clock(outputRig.computer.Clock()),
          system(std::make_unique<DvSystem>(outputRig.player.System())) {
        system->clock = &clock;
    }
    int32_t Poll(int32_t force, std::size_t monitor = 0) {
        return DvPollOutputWalled(Context(), OutputRig::Monitor(monitor), force, &state);
    }
    DvOutputExportContext Context() {
        return DvOutputExportContext{*system, rig.outputContext, rig.outputSwitch.get(), *cache};
    }
    void SetWindowsHdr(bool on) {
        std::lock_guard lock(rig.machine.Lock());
        rig.machine.targets.at(0).hdrOn = on;
    }

    OutputRig& rig;
    CThreadCountingClock clock;
    std::unique_ptr<DvSystem> system;
    std::unique_ptr<CDvPollCache> cache = std::make_unique<CDvPollCache>();
    DvDisplayState state{};
};

TEST(PollThread, OneThreadRefreshesAResultOnceItIsOlderThanTwoSecondsOrForcedOrForAnotherMonitor) {
    OutputRig rig("default", [](CDvLabMachine& m) {
        DvLabSource other = m.sources.at(0);
        other.gdiName = L"\\\\.\\DISPLAY2";
        m.sources.push_back(other); // a monitor without a television path
    });
    PollFixture f(rig);
    CDvVirtualClock& time = rig.computer.Clock();

    EXPECT_EQ(f.Poll(0), kDvPollChecking);
    f.cache->Wait();
    const uint64_t answered = time.TickMs();
    EXPECT_EQ(f.Poll(0), kDvEligibleSdr);

    // Exactly 2 s old still answers; 1 ms more queries again.
    f.SetWindowsHdr(true);
    time.SleepMs(static_cast<uint32_t>(CDvPollCache::kFreshMs));
    ASSERT_EQ(time.TickMs() - answered, CDvPollCache::kFreshMs);
    EXPECT_EQ(f.Poll(0), kDvEligibleSdr) << "2000 ms old";
    time.SleepMs(1);
    EXPECT_EQ(f.Poll(0), kDvPollChecking) << "2001 ms old";
    EXPECT_STREQ(f.state.reason, "checking");
    f.cache->Wait();
    EXPECT_EQ(f.Poll(0), kDvIneligibleWindowsHdr);

    // Force queries a fresh result again; a poll while it runs waits for nothing and answers checking.
    f.SetWindowsHdr(false);
    {
        CQueryHold hold(rig.machine);
        EXPECT_EQ(f.Poll(1), kDvPollChecking);
        hold.WaitUntilInside();
        EXPECT_EQ(f.Poll(0), kDvPollChecking) << "the forced query runs";
    }
    f.cache->Wait();
    EXPECT_EQ(f.Poll(0), kDvEligibleSdr);

    // A fresh result of one monitor does not answer for another.
    EXPECT_EQ(f.Poll(0, 1), kDvPollChecking);
    f.cache->Wait();
    EXPECT_NE(f.Poll(0, 1), kDvPollChecking);
    EXPECT_EQ(f.Poll(0, 0), kDvPollChecking) << "the cache holds the other monitor's result now";
    f.cache->Wait();

    EXPECT_EQ(f.clock.started.load(), 1) << "every query ran on the one poll thread";
    EXPECT_EQ(f.clock.ended.load(), 0);
    f.cache.reset();
    EXPECT_EQ(f.clock.ended.load(), 1) << "the cache joins its thread";
}

TEST(PollThread, TheCacheEndsItsThreadAfterTheQueryItRunsAndWithoutTheSystemThatAsked) {
    OutputRig rig;
    PollFixture f(rig);
    // The snapshot's first topology read takes a second of the clock.
    std::atomic<bool> inside{false};
    std::atomic<bool> slept{false};
    DvLabFault slow;
    slow.call = DvLabCall::QueryDisplayConfig;
    slow.before = [&rig, &inside, &slept](CDvLabMachine&) {
        inside.store(true);
        rig.computer.Clock().SleepMs(1000);
        slept.store(true);
    };
    rig.machine.AddFault(slow);

    ASSERT_EQ(f.Poll(0), kDvPollChecking);
    while (!inside.load()) {
        std::this_thread::yield(); // time stands still meanwhile: this thread runs
    }
    f.cache.reset(); // while the query sleeps in Windows
    EXPECT_TRUE(slept.load()) << "the query went on to its end before the cache was gone";
    EXPECT_EQ(f.clock.ended.load(), 1);

    // A cache whose system has gone ends as well: its idle thread needs nothing of it.
    f.cache = std::make_unique<CDvPollCache>();
    ASSERT_EQ(f.Poll(0), kDvPollChecking);
    f.cache->Wait();
    rig.End();
    f.system.reset();
    f.cache.reset();
    EXPECT_EQ(f.clock.started.load(), 2);
    EXPECT_EQ(f.clock.ended.load(), 2);
}

TEST(PollThread, AThreadThatCannotStartAnswersMinusOneAndALaterPollStartsIt) {
    OutputRig rig;
    PollFixture f(rig);
    f.cache->Wait(); // nothing ever ran: at once
    f.clock.refuse = true;
    EXPECT_EQ(f.Poll(0), -1);
    EXPECT_STREQ(f.state.reason, "query-exception");
    f.clock.refuse = false;
    EXPECT_EQ(f.Poll(0), kDvPollChecking);
    f.cache->Wait();
    EXPECT_EQ(f.Poll(0), kDvEligibleSdr);
    EXPECT_EQ(f.clock.started.load(), 1);
}

} // namespace
} // namespace SIGWEAVE::testing
