// The crash filter over the fake diagnostics port: the crash line, the dump, once per process, the chain
// to the previous filter, and the log's lock held by the crashing thread or by a stuck one.
#include "diagnostics/diagnostics_rig.h"
#include "sigweave/diagnostics/crash_filter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace SIGWEAVE::TEST {
namespace {

// The crash line gives addresses inside the module as an offset from this base.
constexpr uint64_t kDllBase = 0x180000000ull;

// Builds the two parameters of an access violation: the kind of access (0 reading, 1 writing, 8
// running) and the address it was aimed at, which is separate from the address of the faulting
// code.
DvExceptionInfo AccessViolation(uint64_t address, uint64_t kind, uint64_t target) {
    DvExceptionInfo info;
    info.hasRecord = true;
    info.code = kDvExceptionAccessViolation;
    info.address = address;
    info.parameterCount = 2;
    info.parameters[0] = kind;
    info.parameters[1] = target;
    return info;
}

class CrashFilter : public ::testing::Test {
protected:
    void SetUp() override {
        // The last part of this path is the program name that the crash line begins with.
        rig.diagnostics.SetOwnImagePath(L"C:\\Program Files\\mpv\\mpv.exe");
        rig.diagnostics.SetOwnThreadId(77);
        rig.diagnostics.AddModule({L"C:\\Program Files\\mpv\\sigweave.dll", kDllBase, 0x100000});
        ASSERT_TRUE(filter.Install());
    }

    DiagnosticsRig rig;
    // Declared after the rig because it is built from the rig's system; members are destroyed in
    // reverse, so the filter goes first.
    CDvCrashFilter filter{rig.system};
};

TEST_F(CrashFilter, WritesTheLineAndOneCrashDumpThenChains) {
    int previousCalls = 0;
    rig.diagnostics.SetPreviousFilter([&](const DvExceptionInfo&) {
        ++previousCalls;
        return 1; // EXCEPTION_EXECUTE_HANDLER
    });
    std::atomic<int> hostCalls{0};
    // A lambda without captures can serve as a plain function pointer, so the counter travels
    // through the user pointer.
    rig.log.SetHostCallback([](void* user, int, const char*) { ++*static_cast<std::atomic<int>*>(user); },
                            &hostCalls);

    // The address 0x180001234 less the module's base gives +0x1234, kind 1 gives "writing" and the
    // target gives 0x10. The returned 1 is the previous filter's answer, passed on.
    EXPECT_EQ(rig.diagnostics.RaiseUnhandled(AccessViolation(kDllBase + 0x1234, 1, 0x10)), 1);
    EXPECT_EQ(rig.FileLinesWith("crashed"),
              std::vector<std::string>{"Diagnostics: mpv.exe crashed: exception 0xc0000005 at "
                                       "sigweave.dll+0x1234 (writing address 0x10), thread 77."});
    // The name is made of the rig clock's time down to the second, followed by the process id
    // 4242; the clock's milliseconds do not appear.
    EXPECT_EQ(rig.Dumps(), std::vector<std::string>{"crash-20260506-070809-4242.dmp"});
    const auto dumps = rig.diagnostics.Dumps();
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].processId, 4242u);
    EXPECT_TRUE(dumps[0].withException);
    EXPECT_EQ(dumps[0].threadId, 77u);
    // The dump type must not include the full-memory flag.
    EXPECT_EQ(dumps[0].dumpType & kDvMiniDumpWithFullMemory, 0u);
    EXPECT_EQ(rig.FileLinesWith("dump file").size(), 1u);
    EXPECT_EQ(hostCalls.load(), 0) << "a crashing thread never calls into the host";

    // A second exception, on any thread, only reaches the previous filter.
    EXPECT_EQ(rig.diagnostics.RaiseUnhandled(AccessViolation(kDllBase + 0x99, 0, 0)), 1);
    // Both exceptions reached the previous filter, while the line and the dump below still count
    // 1.
    EXPECT_EQ(previousCalls, 2);
    EXPECT_EQ(rig.FileLinesWith("crashed").size(), 1u);
    EXPECT_EQ(rig.diagnostics.Dumps().size(), 1u);
}

TEST_F(CrashFilter, NamesTheAccessAndTheModule) {
    struct Case {
        uint32_t code;
        uint32_t parameters;
        uint64_t kind;
        uint64_t address;
        const char* expected;
    };
    const Case cases[] = {
        {kDvExceptionAccessViolation, 2, 0, kDllBase + 0x10,
         "exception 0xc0000005 at sigweave.dll+0x10 (reading address 0xdeadbeef)"},
        {kDvExceptionAccessViolation, 2, 8, kDllBase + 0x20,
         "exception 0xc0000005 at sigweave.dll+0x20 (running address 0xdeadbeef)"},
        {kDvExceptionAccessViolation, 1, 0, kDllBase, "exception 0xc0000005 at sigweave.dll+0x0, thread"},
        {0xC0000094u, 0, 0, kDllBase + 0x30, "exception 0xc0000094 at sigweave.dll+0x30, thread"},
        // Outside every module: "?" and the absolute address.
        {0x80000003u, 0, 0, 0x7654321, "exception 0x80000003 at ?+0x7654321, thread"},
    };
    for (const Case& c : cases) {
        // A filter reports once, so each case needs its own rig and filter; with a shared one only
        // the first case would write a line.
        DiagnosticsRig local;
        local.diagnostics.AddModule({L"C:\\mpv\\sigweave.dll", kDllBase, 0x100000});
        CDvCrashFilter one(local.system);
        ASSERT_TRUE(one.Install());
        DvExceptionInfo info = AccessViolation(c.address, c.kind, 0xdeadbeef);
        info.code = c.code;
        // Replaces the count of 2 set by the helper. With 1 parameter, or with another exception
        // code, the target is still in the structure but must not be printed, which is why those
        // expected texts run straight on to ", thread".
        info.parameterCount = c.parameters;
        EXPECT_EQ(local.diagnostics.RaiseUnhandled(info), 0) << "no previous filter: continue the search";
        const auto lines = local.FileLinesWith("crashed");
        ASSERT_EQ(lines.size(), 1u) << c.expected;
        EXPECT_NE(lines[0].find(c.expected), std::string::npos) << lines[0];
    }
}

TEST_F(CrashFilter, WithoutAnExceptionRecordOnlyChains) {
    int previousCalls = 0;
    // Returns its own call count, so the results 1 and 2 below show both that the chain was
    // followed and how often.
    rig.diagnostics.SetPreviousFilter([&](const DvExceptionInfo&) { return ++previousCalls; });
    EXPECT_EQ(rig.diagnostics.RaiseUnhandled(DvExceptionInfo{}), 1);
    EXPECT_TRUE(rig.FileLines().empty());
    // The record-less call did not use up the once-only report.
    EXPECT_EQ(rig.diagnostics.RaiseUnhandled(AccessViolation(kDllBase, 0, 0)), 2);
    EXPECT_EQ(rig.FileLinesWith("crashed").size(), 1u);
}

TEST_F(CrashFilter, AFailedDumpLeavesNoFileAndNoDumpLine) {
    rig.diagnostics.SetDumpError(8); // ERROR_NOT_ENOUGH_MEMORY
    // The crash line must not depend on the dump: it is written even though the dump fails.
    rig.diagnostics.RaiseUnhandled(AccessViolation(kDllBase, 0, 0));
    EXPECT_EQ(rig.FileLinesWith("crashed").size(), 1u);
    EXPECT_TRUE(rig.Dumps().empty());
    EXPECT_TRUE(rig.FileLinesWith("dump file").empty());
}

// A files port that runs a hook inside an append, while the log's writer holds its lock, or blocks there.
class CHookedFiles final : public IDvFiles {
public:
    // Keeps a reference to the inner port, which therefore has to outlive this object.
    explicit CHookedFiles(IDvFiles& inner) : m_inner(inner) {}
    // Runs for one append only and is then empty; a test sets it again if it needs another.
    std::function<void(std::string_view)> onAppend;

    uint32_t GetAttributes(std::wstring_view p, DvFileAttributes& o) override {
        return m_inner.GetAttributes(p, o);
    }
    uint32_t WriteThrough(std::wstring_view p, std::span<const std::byte> d) override {
        return m_inner.WriteThrough(p, d);
    }
    uint32_t ReplaceRename(std::wstring_view f, std::wstring_view t) override {
        return m_inner.ReplaceRename(f, t);
    }
    uint32_t Read(std::wstring_view p, std::vector<std::byte>& o) override { return m_inner.Read(p, o); }
    uint32_t ReadAtMost(std::wstring_view p, size_t m, std::vector<std::byte>& o) override {
        return m_inner.ReadAtMost(p, m, o);
    }
    uint32_t Delete(std::wstring_view p) override { return m_inner.Delete(p); }
    uint32_t AppendText(std::wstring_view p, std::string_view t) override {
        if (onAppend) {
            // Empties the member before the hook runs, so an append made during the hook goes
            // straight to the inner port. Left in place, the hook would start itself again from
            // the crash line's own append.
            auto hook = std::exchange(onAppend, nullptr);
            hook(t);
        }
        // The interrupted append still goes ahead once the hook returns, so the original line is
        // not lost.
        return m_inner.AppendText(p, t);
    }
    uint32_t CreateFolder(std::wstring_view p) override { return m_inner.CreateFolder(p); }
    uint32_t ListFiles(std::wstring_view f, std::wstring_view p, std::vector<DvListedFile>& o) override {
        return m_inner.ListFiles(f, p, o);
    }

private:
    IDvFiles& m_inner;
};

TEST(CrashFilterLogLock, ACrashWhileTheThreadHoldsTheLogLockStillWritesTheLine) {
    DiagnosticsRig rig;
    CHookedFiles hooked(rig.files);
    // Put in place before the log writes anything, so that the line below passes through the hook.
    rig.system.files = &hooked;
    rig.diagnostics.AddModule({L"C:\\mpv\\sigweave.dll", kDllBase, 0x100000});
    CDvCrashFilter filter(rig.system);
    ASSERT_TRUE(filter.Install());

    // The thread crashes inside the log's own append, with the log's lock held.
    int32_t result = -1;
    // The crash is raised on the same thread that is writing, so waiting for the log's lock
    // without a limit would never end.
    hooked.onAppend = [&](std::string_view) {
        result = rig.diagnostics.RaiseUnhandled(AccessViolation(kDllBase + 8, 0, 0));
    };
    rig.log.WriteFile("Dolby Vision tunnel: a line being written.");
    // The result starts at -1, so 0 proves both that the hook ran and that the filter came back
    // from it.
    EXPECT_EQ(result, 0) << "the filter returned";
    // Both lines must reach the file: the crash line from inside the append, and the interrupted
    // one after it.
    EXPECT_EQ(rig.FileLinesWith("crashed").size(), 1u);
    EXPECT_EQ(rig.FileLinesWith("a line being written").size(), 1u);
    EXPECT_EQ(rig.Dumps().size(), 1u);
}

TEST(CrashFilterLogLock, ALogLockHeldByAStuckThreadDelaysTheLineOnlyBriefly) {
    DiagnosticsRig rig;
    CHookedFiles hooked(rig.files);
    rig.system.files = &hooked;
    CDvCrashFilter filter(rig.system);
    ASSERT_TRUE(filter.Install());

    // Another thread is stuck inside an append (suspended by a debugger, blocked on a dead disk).
    std::mutex gate;
    // One condition variable serves both directions, stuck and release, so each wait checks its
    // own flag and the wake-ups go to all.
    std::condition_variable released;
    bool stuck = false;
    bool release = false;
    hooked.onAppend = [&](std::string_view) {
        std::unique_lock lock(gate);
        stuck = true;
        released.notify_all();
        // Waiting gives up the gate but not the log's lock, which this thread goes on holding
        // until the test releases it.
        released.wait(lock, [&] { return release; });
    };
    std::thread writer([&] { rig.log.WriteFile("Dolby Vision tunnel: the stuck line."); });
    {
        std::unique_lock lock(gate);
        // The exception is raised only after the writer is known to be inside the append;
        // otherwise the lock might still be free and the test would prove nothing.
        released.wait(lock, [&] { return stuck; });
    }
    // Returns while the writer is still blocked, so the filter cannot have waited for it to
    // finish. No module was added, so the address belongs to none.
    EXPECT_EQ(rig.diagnostics.RaiseUnhandled(AccessViolation(0x1000, 0, 0)), 0);
    EXPECT_EQ(rig.FileLinesWith("crashed").size(), 1u);
    {
        std::lock_guard lock(gate);
        // Set under the gate, so the writer cannot miss it between testing the flag and going to
        // sleep.
        release = true;
    }
    released.notify_all();
    // The stuck line is in the file only after the writer ends, and the writer uses this
    // function's locals by reference, so the join comes before the check and the return.
    writer.join();
    EXPECT_EQ(rig.FileLinesWith("the stuck line").size(), 1u);
}

} // namespace
} // namespace SIGWEAVE::TEST
