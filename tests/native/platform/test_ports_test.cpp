// The test ports other tests lean on: the virtual clock's calendar and the fault-injecting files wrapper.
#include "platform/temp_folder.h"
#include "sigweave/platform/posix/posix_files.h"
#include "sigweave/platform/test_ports.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace SIGWEAVE {
namespace {

// Each row starts a clock at a calendar time and at tick 50, sleeps once and compares both
// readings, so the tick counter and the calendar must move by the same amount.
TEST(VirtualClock, SleepsInstantlyAndCarriesTheCalendar) {
    struct Case {
        DvLocalTime start;
        uint64_t advanceMs;
        DvLocalTime expected;
    };
    // The rows cross a year's end, a leap day and a century. 86'400'000 ms is one day: 2024 has a
    // February 29, while 2100, divisible by 100 but not by 400, goes straight to March 1. In the
    // last row 23:00:00.500 plus one hour and 1500 ms is 00:00:02.000 of the next year.
    const Case cases[] = {
        {{2026, 1, 2, 3, 4, 5, 6}, 0, {2026, 1, 2, 3, 4, 5, 6}},
        {{2026, 12, 31, 23, 59, 59, 999}, 1, {2027, 1, 1, 0, 0, 0, 0}},
        {{2024, 2, 28, 12, 0, 0, 0}, 86'400'000, {2024, 2, 29, 12, 0, 0, 0}},
        {{2100, 2, 28, 12, 0, 0, 0}, 86'400'000, {2100, 3, 1, 12, 0, 0, 0}},
        {{1999, 12, 31, 23, 0, 0, 500}, 3'600'000 + 1500, {2000, 1, 1, 0, 0, 2, 0}},
    };
    for (const Case& c : cases) {
        CDvVirtualClock clock(c.start, 50);
        clock.SleepMs(static_cast<uint32_t>(c.advanceMs));
        EXPECT_EQ(clock.TickMs(), 50 + c.advanceMs);
        EXPECT_EQ(clock.LocalTime(), c.expected)
            << c.start.year << "-" << c.start.month << " +" << c.advanceMs;
    }

    CDvVirtualClock clock;
    clock.AdvanceMs(10);
    clock.SleepMs(5);
    EXPECT_EQ(clock.SleptMs(), 5u) << "only sleeps count as slept";
    // Setting the local time gives the calendar a new base, from which later sleeps carry on: 1000
    // ms make second 1.
    clock.SetLocalTime({2030, 6, 1, 0, 0, 0, 0});
    clock.SleepMs(1000);
    EXPECT_EQ(clock.LocalTime(), (DvLocalTime{2030, 6, 1, 0, 0, 1, 0}));
}

TEST(VirtualClock, TimedWaitsEndAtOnceOrStepWithTheClock) {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    CDvVirtualClock clock;
    {
        // Not met: the clock jumps to the deadline and the wait times out at once.
        std::unique_lock lock(mutex);
        EXPECT_FALSE(clock.WaitFor(lock, cv, 5000, [&] { return done; }));
        // A default clock starts at tick 1000, so the deadline is 1000 + 5000 = 6000.
        EXPECT_EQ(clock.TickMs(), 6000u);
        EXPECT_EQ(clock.WaitedMs(), 5000u);
        done = true;
        EXPECT_TRUE(clock.WaitFor(lock, cv, 5000, [&] { return done; }));
        EXPECT_EQ(clock.TickMs(), 6000u) << "a met condition costs no time";
    }

    // Manual waits: a worker's 500 ms wait ends only when the test moves the clock past it.
    clock.SetManualWaits(true);
    done = false;
    // Starts as true so that the false checked after the join can only come from the wait itself.
    bool result = true;
    std::thread worker([&] {
        std::unique_lock lock(mutex);
        result = clock.WaitFor(lock, cv, 500, [&] { return done; });
    });
    // The clock may move only once the worker is waiting. If it moved earlier, the deadline would
    // be counted from the later tick, the two advances would fall short of it and the join would
    // hang.
    while (clock.WaitingThreads() == 0) {
        std::this_thread::yield();
    }
    clock.AdvanceMs(499);
    // A real pause, which gives a worker woken too early the time to leave its wait and be
    // noticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(clock.WaitingThreads(), 1) << "1 ms short of the deadline";
    // 499 + 1 = 500 reaches the deadline exactly, which is enough to end the wait.
    clock.AdvanceMs(1);
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(clock.WaitingThreads(), 0);

    // A condition met by another thread ends a manual wait without moving the clock.
    std::thread waiter([&] {
        std::unique_lock lock(mutex);
        result = clock.WaitFor(lock, cv, 500, [&] { return done; });
    });
    while (clock.WaitingThreads() == 0) {
        std::this_thread::yield();
    }
    {
        // The flag changes under the mutex because the waiter tests it under the same one.
        // Otherwise the change and the notification could fall between its test and its sleep and
        // be lost.
        std::lock_guard lock(mutex);
        done = true;
    }
    cv.notify_all();
    waiter.join();
    EXPECT_TRUE(result);
    // 1000 + 5000 + 500 from the waits above; this last wait added nothing.
    EXPECT_EQ(clock.TickMs(), 6500u);
}

// Scheduled time: a 5 s wait for another thread lasts as long as that thread's own sleeps take, and
// time never moves while a simulated thread runs (here one that computes between its sleeps).
TEST(VirtualClock, TimeMovesOnlyWhenEverySimulatedThreadWaits) {
    CDvVirtualClock clock;
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::vector<uint64_t> seen;
    const uint64_t start = clock.TickMs();

    // The ticket is taken here, before the helper exists, and adopted inside it, so the clock
    // knows of the helper from the start. Without it the wait below could look like that of a lone
    // thread and jump to its 5000 ms deadline.
    CDvVirtualClock::Ticket ticket = clock.NewThreadTicket();
    std::thread helper([&, ticket = std::move(ticket)]() mutable {
        ticket.Adopt();
        for (int i = 0; i < 4; ++i) {
            clock.SleepMs(100);
            const uint64_t now = clock.TickMs();
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // real work: time stands still
            seen.push_back(clock.TickMs() - now);
        }
        // No notification follows, so the wait can end at tick 400 only if the clock has the
        // condition tested again once the helper stops running.
        std::lock_guard lock(mutex);
        done = true;
    });
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(clock.WaitFor(lock, cv, 5000, [&] { return done; }));
    }
    EXPECT_EQ(clock.TickMs() - start, 400u) << "the wait ended with the helper, not at its deadline";
    {
        CDvVirtualClock::Blocked joining(clock);
        helper.join();
    }
    EXPECT_EQ(seen, (std::vector<uint64_t>{0, 0, 0, 0}));

    // Two sleepers on their own: each sleep ends at its own deadline, in deadline order.
    std::vector<int> order;
    std::mutex orderLock;
    auto sleeper = [&](int id, uint32_t ms) {
        clock.SleepMs(ms);
        std::lock_guard lock(orderLock);
        order.push_back(id);
    };
    const uint64_t before = clock.TickMs();
    // Both tickets are taken before either thread starts, so time cannot move for one sleeper
    // while the other is still on its way to its sleep.
    CDvVirtualClock::Ticket first = clock.NewThreadTicket();
    CDvVirtualClock::Ticket second = clock.NewThreadTicket();
    std::thread a([&, t = std::move(first)]() mutable {
        t.Adopt();
        sleeper(1, 700);
    });
    std::thread b([&, t = std::move(second)]() mutable {
        t.Adopt();
        sleeper(2, 200);
    });
    {
        // Tells the clock that this thread is waiting too while join holds it. Otherwise it would
        // count as running, time would stand still and neither sleep would end.
        CDvVirtualClock::Blocked joining(clock);
        a.join();
        b.join();
    }
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
    // The sleeps overlap, so the total is the longer one, 700 ms, and not 200 + 700.
    EXPECT_EQ(clock.TickMs() - before, 700u);
    EXPECT_EQ(clock.StalledAdvances(), 0u);
}

TEST(FaultyFiles, FailsExactlyTheChosenCallsAndPassesTheRest) {
    testing::CTempFolder temp;
    CDvPosixFiles real(temp.Path());
    CDvFaultyFiles files(real);
    const std::wstring log = DvWideFromUtf8((temp.Path() / "a.log").string());

    // Calls are numbered from 1 for each operation separately. FailCall hits just the second
    // append, while FailFrom hits the first folder call and those after it.
    files.FailCall(DvFileOp::AppendText, 2, kDvErrorDiskFull);
    files.FailFrom(DvFileOp::CreateFolder, 1, kDvErrorAccessDenied);
    EXPECT_EQ(files.AppendText(log, "1"), 0u);
    EXPECT_EQ(files.AppendText(log, "2"), kDvErrorDiskFull);
    EXPECT_EQ(files.AppendText(log, "3"), 0u);
    EXPECT_EQ(testing::ReadAll(temp.Path() / "a.log"), "13") << "the failed call never reached the disk";

    const std::wstring folder = DvWideFromUtf8((temp.Path() / "f").string());
    EXPECT_EQ(files.CreateFolder(folder), kDvErrorAccessDenied);
    EXPECT_EQ(files.CreateFolder(folder), kDvErrorAccessDenied);
    EXPECT_FALSE(std::filesystem::exists(temp.Path() / "f"));

    files.ClearFaults();
    EXPECT_EQ(files.CreateFolder(folder), 0u);
    // Clearing the faults keeps the counters, and refused calls count as well: two refused folder
    // calls and one that passed make 3.
    EXPECT_EQ(files.CallCount(DvFileOp::AppendText), 3u);
    EXPECT_EQ(files.CallCount(DvFileOp::CreateFolder), 3u);

    const std::vector<CDvFaultyFiles::Call> calls = files.Calls();
    // An assertion, because the next lines index the list. It holds refused and passed calls in
    // call order, so calls[1] is the second append.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[1].op, DvFileOp::AppendText);
    EXPECT_EQ(calls[1].result, kDvErrorDiskFull);
    EXPECT_EQ(calls[1].path, log);
}

TEST(WideText, RoundTripsAndReplacesInvalidUtf8) {
    const std::string utf8 = "C:\\Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac";
    const std::wstring wide = DvWideFromUtf8(utf8);
    // The literal lets the compiler choose the form of the last character, so the check holds for
    // 16-bit wide characters, which need two units, and for 32-bit ones.
    EXPECT_EQ(wide, L"C:\\Caf\u00e9 \u20ac \U0001F3AC");
    EXPECT_EQ(DvUtf8FromWide(wide), utf8);

    // A lone continuation byte, a truncated sequence, an overlong '/', an encoded surrogate.
    EXPECT_EQ(DvWideFromUtf8("a\x80"
                             "b"),
              L"a\uFFFDb");
    // Replacement goes byte by byte and not once per broken sequence: two bytes give two marks
    // here, and the three bytes of the surrogate below give three.
    EXPECT_EQ(DvWideFromUtf8("a\xe2\x82"), L"a\uFFFD\uFFFD");
    EXPECT_EQ(DvWideFromUtf8("\xc0\xaf"), L"\uFFFD\uFFFD");
    EXPECT_EQ(DvWideFromUtf8("\xed\xa0\x80"), L"\uFFFD\uFFFD\uFFFD");
}

} // namespace
} // namespace SIGWEAVE
