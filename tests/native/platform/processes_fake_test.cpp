// The processes fake the display half's tests stand on: simulated processes that run a program with the
// handles they inherited, that can be killed with an exit code, whose ids come back with another start
// time; and the owner check built on it.
#include "platform/temp_folder.h"
#include "sigweave/log/log.h"
#include "sigweave/output/journal/owner_alive.h"
#include "sigweave/platform/posix/posix_files.h"
#include "sigweave/platform/processes_fake.h"
#include "sigweave/platform/test_ports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <memory>
#include <string>

namespace SIGWEAVE {
namespace {

// Programs are keyed by application path: SetProgram binds a lambda to this one, and a helper
// started with the same path runs that lambda as a simulated process of its own. The tests put
// several such processes on one shared CDvFakeKernel, which holds the processes, named objects and
// jobs they see in common; what one does through its handles is checked from another.
constexpr wchar_t kRundll[] = L"C:\\Windows\\system32\\rundll32.exe";

// One simulated process's context: its own environment (process id) and log over a shared files port.
struct ProcessContext {
    // Wires a DvSystem to the ports passed in, which it borrows by plain pointer; only the
    // environment and the log belong to the context. The system points at members and the log
    // callback holds this, so a context has to stay where it was built and must not be copied or
    // moved.
    ProcessContext(IDvClock& clock, IDvFiles& files, IDvProcesses& processes, uint32_t processId)
        : environment(processId), log(system) {
        // The log file goes below this folder. The files port maps it under its root, so
        // C:\ProgramData is read back as C/ProgramData in the temp folder.
        environment.Set(L"PROGRAMDATA", L"C:\\ProgramData");
        system.clock = &clock;
        system.files = &files;
        system.environment = &environment;
        system.processes = &processes;
        system.log = &log;
        // The lambda captures nothing so that it can be a plain function pointer; the context
        // comes back through the user argument. The text arrives without the process id prefix
        // that the file's lines carry.
        log.SetHostCallback(
            [](void* user, int, const char* text) {
                static_cast<ProcessContext*>(user)->lines.push_back(text);
            },
            this);
    }
    CDvFixedEnvironment environment;
    // Has to be declared before log, which is constructed from it; members are initialised in
    // declaration order, whatever the initialiser list says.
    DvSystem system;
    DvLog log;
    std::vector<std::string> lines;
};

// The kill drives the whole sequence: the guard blocks on the player's process handle, the kill
// releases it, and it then logs, sets the event and returns 5. A third process watches the guard's
// exit code and the event, because the player can do nothing once it is killed.
TEST(ProcessesFake, AHelperRunsItsProgramWithTheInheritedHandlesAndOutlivesAKilledParent) {
    testing::CTempFolder temp;
    CDvVirtualClock clock;
    CDvPosixFiles files(temp.Path());
    // Only ProgramData is made here; the LumaForge folder below it appears through the logging
    // itself.
    std::filesystem::create_directories(temp.Path() / "C" / "ProgramData");
    auto kernel = std::make_shared<CDvFakeKernel>(&clock);
    auto player = std::make_unique<CDvFakeProcess>(kernel, 4242, 555);
    ProcessContext playerContext(clock, files, *player, 4242);

    // The guard's program: wait for the player, log how it ended, set the inherited event.
    std::string guardLines;
    // The lambda uses this test's locals by reference, so the program must have ended before they
    // are read or go out of scope.
    kernel->SetProgram(kRundll, [&](CDvFakeProcess& self, const std::wstring& commandLine) -> uint32_t {
        ProcessContext guard(clock, files, self, self.CurrentProcessId());
        // The handle is the decimal number after the last space of the command line. An inherited
        // handle keeps its value in the child, so the number the player wrote is usable here as it
        // stands.
        const size_t space = commandLine.rfind(L' ');
        const auto event =
            static_cast<DvKernelHandle>(std::wcstoull(commandLine.c_str() + space + 1, nullptr, 10));
        const DvCreatedObject watched = self.OpenProcess(4242);
        // Each failing step has its own exit code, 10, 11 or 12, so a wrong code in the test's
        // check tells where the guard stopped; 5 is success.
        if (watched.handle == 0 || self.Wait(watched.handle, kDvWaitInfinite) != kDvWaitObject0) {
            return 10;
        }
        uint32_t code = 0;
        std::wstring image;
        // The handle opened before the wait still answers for the ended process, giving exit code
        // 1 and the image path.
        if (self.ExitCode(watched.handle, code) != 0 || self.ImageFileName(watched.handle, image) != 0) {
            return 11;
        }
        guard.log.Format("guard: %ls ended with 0x%08x.", image.c_str(), code);
        self.CloseHandle(watched.handle);
        // Copied out because the guard's context, and its lines with it, is gone when the program
        // returns.
        guardLines = guard.lines.empty() ? "" : guard.lines[0];
        return self.SetEvent(event) == 0 ? 5 : 12;
    });

    // Manual-reset and not signalled at first: it stays set once the guard has set it, so the
    // later check does not depend on who waited before.
    const DvCreatedObject restored = player->CreateNamedEvent(L"Local\\restored", true, false);
    // The helper is given an inheritable duplicate; the player keeps its original handle for
    // itself.
    const DvCreatedObject inheritable = player->DuplicateInheritable(restored.handle);
    ASSERT_NE(inheritable.handle, 0u);
    const DvKernelHandle inherit[] = {inheritable.handle};
    uint32_t guardId = 0;
    ASSERT_EQ(player->StartHelperProcess(
                  kRundll, L"rundll32 sigweave.dll,DvGuard 4242 " + std::to_wstring(inheritable.handle),
                  inherit, &guardId),
              0u);
    ASSERT_NE(guardId, 0u);
    // The guard has its own inherited handle by now, so closing the player's duplicate does not
    // take the event from it.
    player->CloseHandle(inheritable.handle);
    playerContext.log.Format("player: about to be killed.");

    CDvFakeProcess observer(kernel, 900, 1);
    const DvCreatedObject guard = observer.OpenProcess(guardId);
    ASSERT_NE(guard.handle, 0u) << "the guard waits for the player, so it still runs";
    // Opened before the kill on purpose: a named object lives only while some handle to it is
    // open, and this one keeps the event after both the player and the guard have ended.
    const DvCreatedObject seen = observer.OpenNamedEvent(L"Local\\restored");
    ASSERT_NE(seen.handle, 0u);

    ASSERT_TRUE(kernel->Kill(4242, 1));
    EXPECT_FALSE(player->Running());
    EXPECT_EQ(player->CreateNamedMutex(L"Local\\late").handle, 0u) << "nothing of a killed process runs";
    ASSERT_EQ(observer.Wait(guard.handle, kDvWaitInfinite), kDvWaitObject0);
    uint32_t guardCode = 0;
    ASSERT_EQ(observer.ExitCode(guard.handle, guardCode), 0u);
    EXPECT_EQ(guardCode, 5u);
    // The program writes guardLines, so it is joined before the test reads them.
    kernel->JoinPrograms();
    EXPECT_EQ(observer.Wait(seen.handle, 0), kDvWaitObject0)
        << "the guard set the event through its inherited handle after the player was gone";
    player.reset();

    // Each process's lines reach its own log; both land in the one file, under their own ids.
    EXPECT_EQ(guardLines, "guard: C:\\Program Files\\mpv\\mpv.exe ended with 0x00000001.");
    ASSERT_EQ(playerContext.lines.size(), 1u);
    const std::string file = testing::ReadAll(temp.Path() / "C" / "ProgramData" / "LumaForge" / "mpv-dv.log");
    EXPECT_NE(file.find("[4242] player: about to be killed."), std::string::npos) << file;
    EXPECT_NE(file.find("[" + std::to_string(guardId) + "] guard: C:"), std::string::npos) << file;
}

TEST(ProcessesFake, AnOwnersEndAbandonsItsMutexAndWaitsTimeOutOnTheKernelsClock) {
    CDvVirtualClock clock;
    auto kernel = std::make_shared<CDvFakeKernel>(&clock);
    CDvFakeProcess owner(kernel, 100, 1);
    CDvFakeProcess other(kernel, 200, 2);
    const DvCreatedObject mutex = owner.CreateNamedMutex(L"Global\\m");
    ASSERT_EQ(owner.Wait(mutex.handle, 0), kDvWaitObject0);
    const DvCreatedObject opened = other.OpenNamedMutex(L"Global\\m");
    ASSERT_NE(opened.handle, 0u);
    EXPECT_EQ(other.ReleaseMutex(opened.handle), 288u) << "not the owner";

    const uint64_t before = clock.TickMs();
    // The owner does not release, so the full 5000 ms must pass; nobody else runs, and the wait
    // itself moves the clock.
    EXPECT_EQ(other.Wait(opened.handle, 5000), kDvWaitTimeout);
    EXPECT_EQ(clock.TickMs() - before, 5000u) << "the time-out ran on the virtual clock";

    ASSERT_TRUE(kernel->Kill(100, 0xC0000005u));
    // Abandoned is reported once, and that wait already gives ownership; the next wait is the new
    // owner taking it a second time.
    EXPECT_EQ(other.Wait(opened.handle, 0), kDvWaitAbandoned);
    EXPECT_EQ(other.Wait(opened.handle, 0), kDvWaitObject0) << "owned now, taken again";

    EXPECT_EQ(other.OpenNamedEvent(L"Local\\none").error, kDvErrorFileNotFound);
    // Auto-reset and signalled from the start, so exactly one wait succeeds.
    const DvCreatedObject event = other.CreateNamedEvent(L"Local\\auto", false, true);
    EXPECT_EQ(other.Wait(event.handle, 0), kDvWaitObject0);
    EXPECT_EQ(other.Wait(event.handle, 0), kDvWaitTimeout) << "an auto-reset event is consumed";
}

// The exit helper's shape: the starter waits at most 5 s for a helper it started waitable. Time runs
// only while every simulated thread waits, so a helper that needs 300 ms of its own polls ends the wait
// at 300 ms; one that never ends times the wait out at 5 s; an ended helper's handle still answers its
// exit code, and a waitable start inherits nothing.
TEST(ProcessesFake, AWaitableHelperIsWaitedForOnTheVirtualClockAndInheritsNothing) {
    CDvVirtualClock clock;
    auto kernel = std::make_shared<CDvFakeKernel>(&clock);
    CDvFakeProcess player(kernel, 4242, 555);
    const DvCreatedObject event = player.CreateNamedEvent(L"Local\\mine", true, true);
    // An inheritable handle exists on purpose: only then does its absence in the helper show that
    // a waitable start passes nothing on.
    const DvCreatedObject inheritable = player.DuplicateInheritable(event.handle);
    kernel->SetProgram(kRundll, [&](CDvFakeProcess& self, const std::wstring& commandLine) -> uint32_t {
        // The event is signalled, so an inherited handle would answer at once with kDvWaitObject0;
        // a failed wait means the value is unknown in the helper.
        if (self.Wait(inheritable.handle, 0) != kDvWaitFailed) {
            return 99; // a handle of the starter reached the helper
        }
        // The whole command line is the number of 50 ms polls: "6" takes 300 ms, and "110" takes
        // 5500 ms, which is 500 ms past the starter's limit.
        const uint32_t polls = static_cast<uint32_t>(std::wcstoul(commandLine.c_str(), nullptr, 10));
        for (uint32_t i = 0; i < polls; ++i) {
            clock.SleepMs(50);
        }
        return 7;
    });

    struct Case {
        const wchar_t* polls;
        uint32_t wait;
        uint64_t elapsed;
        uint32_t exitCode;
    };
    const Case cases[] = {
        {L"6", kDvWaitObject0, 300, 7},
        {L"110", kDvWaitTimeout, 5000, kDvStillActive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.polls, c.polls + std::wcslen(c.polls)));
        DvKernelHandle helper = 0;
        uint32_t helperId = 0;
        const uint64_t before = clock.TickMs();
        ASSERT_EQ(player.StartWaitableHelper(kRundll, c.polls, helper, &helperId), 0u);
        ASSERT_NE(helper, 0u);
        EXPECT_NE(helperId, 0u);
        EXPECT_EQ(player.Wait(helper, 5000), c.wait);
        EXPECT_EQ(clock.TickMs() - before, c.elapsed);
        uint32_t code = 0;
        ASSERT_EQ(player.ExitCode(helper, code), 0u);
        EXPECT_EQ(code, c.exitCode);
        player.CloseHandle(helper);
        // After the time-out the "110" helper still has 500 ms to sleep; joining lets it finish
        // before the next step, and closing the handle above did not end it.
        kernel->JoinPrograms();
    }
    EXPECT_EQ(clock.StalledAdvances(), 0u);
    EXPECT_TRUE(kernel->Started().back().inherited.empty());

    // Nothing registered for the application: the process ended at once with exit code 0.
    DvKernelHandle plain = 0;
    ASSERT_EQ(player.StartWaitableHelper(L"C:\\other.exe", L"", plain), 0u);
    EXPECT_EQ(player.Wait(plain, 0), kDvWaitObject0);
    // Starts at 1 so that the expected 0 can only come from the call.
    uint32_t code = 1;
    EXPECT_EQ(player.ExitCode(plain, code), 0u);
    EXPECT_EQ(code, 0u);
    player.CloseHandle(plain);

    kernel->SetStartError(kDvErrorFileNotFound);
    // A non-zero start value shows that a failed start clears the handle.
    DvKernelHandle failed = 123;
    EXPECT_EQ(player.StartWaitableHelper(kRundll, L"1", failed), kDvErrorFileNotFound);
    EXPECT_EQ(failed, 0u);
}

// Jobs as Windows keeps them: the process a helper in a job starts (its partner) is in that job too; the
// partner's own job nests inside it only where nested jobs exist (else error 5, and that start never
// ran); ending the job, closing its last handle, and the end of the process holding it each end both.
TEST(ProcessesFake, AJobEndsItsHelperAndEveryProcessTheHelperStarted) {
    enum class End { Terminate, CloseLastHandle, HolderEnds };
    struct Case {
        const char* name;
        bool nested;
        End end;
    };
    const Case cases[] = {
        {"TerminateJob", true, End::Terminate},
        {"TerminateJob, no nested jobs", false, End::Terminate},
        {"its last handle closed", true, End::CloseLastHandle},
        {"the process holding it ends", true, End::HolderEnds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDvVirtualClock clock;
        auto kernel = std::make_shared<CDvFakeKernel>(&clock);
        kernel->SetNestedJobs(c.nested);
        CDvFakeProcess holder(kernel, 4242, 555);
        std::atomic<uint32_t> partnerId{0};
        // Neither 0 nor the access error, so the check below cannot pass before the helper has
        // tried its nested start.
        std::atomic<uint32_t> nestedError{~0u};
        // One program plays both roles, told apart by the command line: "partner" sleeps, anything
        // else is the helper that starts it.
        kernel->SetProgram(kRundll, [&](CDvFakeProcess& self, const std::wstring& commandLine) -> uint32_t {
            if (commandLine == L"partner") {
                // Far longer than the 100 ms the test lets pass, so a partner that is gone was
                // ended by the job and not by its own return.
                clock.SleepMs(60000);
                return 0;
            }
            const DvCreatedObject own = self.CreateKillOnCloseJob();
            DvKernelHandle partner = 0;
            uint32_t id = 0;
            nestedError = self.StartWaitableHelperInJob(kRundll, L"partner", own.handle, partner, &id);
            // Without nested jobs the partner is started plainly instead. It still lands in the
            // holder's job, because the helper that starts it is in that job.
            if (nestedError != 0) {
                EXPECT_EQ(partner, 0u);
                EXPECT_EQ(self.StartWaitableHelper(kRundll, L"partner", partner, &id), 0u);
            }
            // Stored before the wait, which lasts as long as the partner does.
            partnerId = id;
            (void)self.Wait(partner, kDvWaitInfinite);
            return 0;
        });
        const DvCreatedObject job = holder.CreateKillOnCloseJob();
        ASSERT_NE(job.handle, 0u);
        DvKernelHandle helper = 0;
        uint32_t helperId = 0;
        ASSERT_EQ(holder.StartWaitableHelperInJob(kRundll, L"helper", job.handle, helper, &helperId), 0u);
        clock.SleepMs(100); // the helper starts its partner
        EXPECT_EQ(nestedError.load(), c.nested ? 0u : kDvErrorAccessDenied);
        ASSERT_NE(partnerId.load(), 0u);
        uint32_t running = 0;
        EXPECT_EQ(holder.JobActiveProcesses(job.handle, running), 0u);
        // The count is 2 with nested jobs as well: a process in the inner job also counts in the
        // outer one.
        EXPECT_EQ(running, 2u) << "the helper and its partner";
        switch (c.end) {
        case End::Terminate:
            EXPECT_EQ(holder.TerminateJob(job.handle, 9), 0u);
            EXPECT_EQ(holder.JobActiveProcesses(job.handle, running), 0u);
            EXPECT_EQ(running, 0u);
            break;
        case End::CloseLastHandle:
            holder.CloseHandle(job.handle);
            break;
        case End::HolderEnds:
            EXPECT_TRUE(kernel->Kill(4242, 1));
            break;
        }
        EXPECT_FALSE(kernel->Running(helperId));
        EXPECT_FALSE(kernel->Running(partnerId.load()));
        // Only TerminateJob is given an exit code to check, and in the last case the holder is
        // killed and can no longer ask.
        if (c.end == End::Terminate) {
            uint32_t code = 0;
            EXPECT_EQ(holder.ExitCode(helper, code), 0u);
            EXPECT_EQ(code, 9u);
        }
        // The programs use this round's clock and atomics by reference, so they must be over
        // before the round ends.
        kernel->JoinPrograms();
        EXPECT_EQ(clock.StalledAdvances(), 0u);
    }
}

TEST(ProcessesFake, AMutexOwnedTwiceIsFreeOnlyAfterTheSecondRelease) {
    // No clock is passed; the waits in this test all have a zero time-out.
    auto kernel = std::make_shared<CDvFakeKernel>();
    CDvFakeProcess owner(kernel, 100, 1);
    CDvFakeProcess other(kernel, 200, 2);
    const DvCreatedObject mutex = owner.CreateNamedMutex(L"Global\\m");
    const DvCreatedObject opened = other.OpenNamedMutex(L"Global\\m");
    ASSERT_NE(opened.handle, 0u);
    ASSERT_EQ(owner.Wait(mutex.handle, 0), kDvWaitObject0);
    ASSERT_EQ(owner.Wait(mutex.handle, 0), kDvWaitObject0) << "the owner takes it again";

    EXPECT_EQ(owner.ReleaseMutex(mutex.handle), 0u);
    EXPECT_EQ(other.Wait(opened.handle, 0), kDvWaitTimeout) << "still owned once";
    EXPECT_EQ(owner.ReleaseMutex(mutex.handle), 0u);
    EXPECT_EQ(owner.ReleaseMutex(mutex.handle), 288u) << "released as often as acquired";
    EXPECT_EQ(other.Wait(opened.handle, 0), kDvWaitObject0) << "free after the second release";
}

TEST(ProcessesFake, OwnerAliveFollowsOpenResultsRunningStateAndReusedIds) {
    auto kernel = std::make_shared<CDvFakeKernel>();
    CDvFakeProcess checker(kernel, 1, 1);
    // Held by pointer so that the test can drop the process object later and free its id.
    auto first = std::make_unique<CDvFakeProcess>(kernel, 100, 555);
    CDvFakeProcess foreign(kernel, 300, 777);
    kernel->DenyOpen(300);

    struct Case {
        uint32_t id;
        uint64_t start;
        bool alive;
        const char* what;
    };
    // A recorded start time of 0 matches whatever runs under the id. Process 300 really started at
    // 777, yet 1 counts as alive, since a process that cannot be opened cannot be compared.
    const Case running[] = {
        {0, 555, false, "no owner"},
        {100, 555, true, "the owner runs"},
        {100, 0, true, "no start time recorded"},
        {100, 556, false, "another start time"},
        {300, 1, true, "cannot be opened (5): may be the owner"},
        {404, 1, false, "no such process (87)"},
    };
    for (const Case& c : running) {
        EXPECT_EQ(DvOwnerAlive(checker, c.id, c.start), c.alive) << c.what;
    }

    // The held handle keeps the ended process openable, so the check that follows must look at
    // whether it still runs and not just at whether it opens.
    const DvCreatedObject oldHandle = checker.OpenProcess(100);
    ASSERT_TRUE(kernel->Kill(100, 1));
    EXPECT_FALSE(DvOwnerAlive(checker, 100, 555)) << "ended, still openable through the held handle";
    first.reset();
    // The id is free only once both the process object and the last handle to it are gone.
    checker.CloseHandle(oldHandle.handle);
    EXPECT_EQ(checker.OpenProcess(100).error, kDvErrorInvalidParameter) << "the id is free";

    CDvFakeProcess reused(kernel, 100, 999, L"C:\\other.exe");
    EXPECT_FALSE(DvOwnerAlive(checker, 100, 555)) << "the id came back with another start time";
    EXPECT_TRUE(DvOwnerAlive(checker, 100, 999));
}

TEST(ProcessesFake, StartsAndPlacesReportThePlatformsErrors) {
    auto kernel = std::make_shared<CDvFakeKernel>();
    CDvFakeProcess process(kernel, 100, 1);
    CDvFakeProcess other(kernel, 200, 1);
    // This handle belongs to the other process, so the first start is refused for what it is asked
    // to pass on, before any start error is set.
    const DvCreatedObject foreign = other.CreateNamedEvent(L"Local\\e", true, false);
    const DvKernelHandle notOurs[] = {foreign.handle};
    EXPECT_EQ(process.StartHelperProcess(kRundll, L"x", notOurs), kDvErrorInvalidParameter);
    kernel->SetStartError(kDvErrorFileNotFound);
    EXPECT_EQ(process.StartHelperProcess(kRundll, L"x", {}), kDvErrorFileNotFound);
    // Neither refused start is recorded.
    EXPECT_TRUE(kernel->Started().empty());

    std::wstring path;
    EXPECT_EQ(process.SystemFolder(path), 0u);
    EXPECT_EQ(path, L"C:\\Windows\\system32");
    // 3 + 256 + 4 = 263 characters. The path variable still holds the system folder from the call
    // before, so finding it empty shows that the failing call clears it.
    kernel->SetLibraryModulePath(L"C:\\" + std::wstring(256, L'a') + L".dll"); // 263 characters
    EXPECT_EQ(process.LibraryModulePath(path), 122u);
    EXPECT_TRUE(path.empty()) << "a truncated module path is never given out";
    // 3 + 252 + 4 = 259 characters; the start error set above does not affect these path calls.
    kernel->SetLibraryModulePath(L"C:\\" + std::wstring(252, L'a') + L".dll"); // 259: fits
    EXPECT_EQ(process.LibraryModulePath(path), 0u);
    EXPECT_EQ(path.size(), 259u);
}

} // namespace
} // namespace SIGWEAVE
