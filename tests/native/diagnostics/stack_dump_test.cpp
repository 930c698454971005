// The hang dump helper over the fake diagnostics port: the thread texts, what runs while a thread is
// suspended, the frame bound, the cannot-open line and the dump.
#include "diagnostics/diagnostics_rig.h"
#include "sigweave/diagnostics/stack_dump.h"

#include <gtest/gtest.h>

namespace SIGWEAVE::TEST {
namespace {

constexpr uint32_t kPlayer = 900;
// The two modules differ in their kind of symbols, and that decides how far from a symbol's start
// its name is still shown.
constexpr uint64_t kPlayerBase = 0x140000000ull; // mpv.exe, full debug symbols
constexpr uint64_t kDllBase = 0x180000000ull;    // sigweave.dll, export names only

// The process is set up so that each branch of the thread text occurs once: named and unnamed
// frames, a frame without a module, a thread without a context, one that cannot be opened and one
// of another process.
class StackDump : public ::testing::Test {
protected:
    void SetUp() override {
        auto& d = rig.diagnostics;
        d.AddProcess(kPlayer, L"C:\\Program Files\\mpv\\mpv.exe");
        d.AddModule({L"C:\\Program Files\\mpv\\mpv.exe", kPlayerBase, 0x100000, kDvSymTypePdb});
        d.AddModule({L"C:\\Program Files\\mpv\\sigweave.dll", kDllBase, 0x100000, kDvSymTypeExport});
        d.AddSymbol({kPlayerBase + 0x1000, 0x100, L"render_loop"});
        // The names depend on distance. 0x2010 is 0x10 past the export and is shown as
        // swv_render+0x10, while 5000 (0x1388) bytes past it only sigweave.dll+0x3388 is left. In
        // the player 9000 (0x2328) bytes past the start still give render_loop+0x2328.
        d.AddSymbol({kDllBase + 0x2000, 0x10, L"swv_render"});
        // The render thread: a near export, a far export (not shown), the player's own function far from
        // its start (shown: full symbols), an address outside every module.
        d.AddThread({101,
                     kPlayer,
                     L"render\nthread \"1\"",
                     true,
                     true,
                     {kDllBase + 0x2010, kDllBase + 0x2000 + 5000, kPlayerBase + 0x1000 + 9000, 0x7000}});
        d.AddThread({102, 555, L"", true, true, {kPlayerBase}}); // another process's thread
        d.AddThread({103, kPlayer, L"", true, false, {}});       // its context cannot be read
        d.AddThread({104, kPlayer, L"", false, true, {}});       // cannot be opened: left out
        // A zero address ends the stack: the third frame is a valid one in render_loop, but the
        // expected text stops after the first.
        d.AddThread({105, kPlayer, L"", true, true, {kPlayerBase + 0x1000, 0, kPlayerBase + 0x1010}});
    }

    DiagnosticsRig rig{3333}; // the helper process
};

TEST_F(StackDump, WritesEveryThreadOfThePlayerAndAHangDump) {
    DvDiagDump(rig.system, L"900");
    const std::string dump = DvUtf8FromWide(rig.WideFolder() + L"\\hang-20260506-070809-900.dmp");
    // The header counts 4 threads, since 104 belongs to the player and is counted although it
    // cannot be opened and gets no text. Thread 102 belongs to process 555 and is not counted. The
    // line break and quotes in the thread's name appear as \x0a and \x22, so a name cannot break
    // up the log. The dump comes after the stacks and before the end line.
    EXPECT_EQ(rig.FileLines(), (std::vector<std::string>{
                                   "Diagnostics: call stacks of mpv.exe [900], 4 threads:",
                                   "  thread 101 \"render\\x0athread \\x221\\x22\":",
                                   "    sigweave.dll+0x2010  swv_render+0x10",
                                   "    sigweave.dll+0x3388",
                                   "    mpv.exe+0x3328  render_loop+0x2328",
                                   "    0x7000",
                                   "  thread 103:",
                                   "    (no context)",
                                   "  thread 105:",
                                   "    mpv.exe+0x1000  render_loop+0x0",
                                   "Diagnostics: dump file " + dump,
                                   "Diagnostics: end of the call stacks of mpv.exe [900].",
                               }));
    EXPECT_EQ(rig.Dumps(), std::vector<std::string>{"hang-20260506-070809-900.dmp"});
    const auto dumps = rig.diagnostics.Dumps();
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].processId, kPlayer);
    EXPECT_FALSE(dumps[0].withException);
    EXPECT_EQ(rig.diagnostics.SuspendedThreads(), 0);
    EXPECT_EQ(rig.diagnostics.OpenHandles(), 0) << "threads and the process are closed again";
}

// Replays the fake's event log and keeps a running count of suspended threads. A thread of the
// player thus stands still for the walk alone and not for the slower work of finding names.
TEST_F(StackDump, LooksUpNamesOnlyWhileNoThreadIsSuspended) {
    DvDiagDump(rig.system, L"900");
    int suspended = 0;
    int walks = 0;
    bool optionsSet = false;
    for (const std::string& event : rig.diagnostics.Events()) {
        if (event.starts_with("options ")) {
            // Each options event overwrites the result, so the last one set has to be the right
            // one. 0x80206 is 0x2, 0x4, 0x200 and 0x80000 together, in the order the message below
            // names them.
            optionsSet = event == "options 0x80206";
        }
        if (event.starts_with("suspend ")) {
            ++suspended;
        } else if (event.starts_with("resume ")) {
            --suspended;
        } else if (event.starts_with("walk ")) {
            ++walks;
            // The count must be exactly 1: a walk needs its thread stopped, and the threads are
            // taken one at a time.
            EXPECT_EQ(suspended, 1) << "walked while suspended";
        } else if (event.starts_with("module ") || event.starts_with("symbol ")) {
            EXPECT_EQ(suspended, 0) << event << " while a thread is suspended";
        }
    }
    // Only threads 101 and 105 are walked; 103 has no context to start from and 104 was never
    // opened.
    EXPECT_EQ(walks, 2);
    EXPECT_EQ(suspended, 0);
    EXPECT_TRUE(optionsSet) << "undecorated names, deferred loads, fail critical errors, no prompts";
}

TEST_F(StackDump, TakesAtMost48FramesAndWritesTheTextWhole) {
    // The thread belongs to a process of its own, 901, so the threads from SetUp do not appear in
    // this dump.
    CDvFakeDiagnostics::Thread deep{201, 901, L"", true, true, {}};
    for (uint64_t i = 0; i < 60; ++i) {
        deep.frames.push_back(kPlayerBase + 0x5000 + i);
    }
    rig.diagnostics.AddProcess(901, L"C:\\mpv\\mpv.exe");
    rig.diagnostics.AddThread(deep);
    // The long name makes each line more than 80 characters, so 48 lines come to about 4000 and
    // would be cut if they were formatted as one entry.
    rig.diagnostics.AddSymbol({kPlayerBase + 0x5000, 0x100, std::wstring(60, L'f')});
    DvDiagDump(rig.system, L"901");
    const auto frames = rig.FileLinesWith(std::string(60, 'f'));
    ASSERT_EQ(frames.size(), 48u) << "48 frames, beyond the 1023 characters of a formatted entry";
    // Frame i lies i bytes into the symbol, so the 48th and last one kept, i = 47, ends in +0x2f.
    // The frames dropped are those at the far end.
    EXPECT_NE(frames.back().find("+0x2f"), std::string::npos) << frames.back();
}

TEST_F(StackDump, WithoutAProcessItWritesTheCannotOpenLine) {
    struct Case {
        const wchar_t* commandLine;
        const char* expected;
    };
    // Text that is not a whole decimal number gives process 0, and so does one past the 32-bit
    // range. 777 parses, but no such process exists, so its own number stands in the line.
    const Case cases[] = {
        {L"", "Diagnostics: cannot open the player [0] for the stack dump (87)."},
        {L"  ", "Diagnostics: cannot open the player [0] for the stack dump (87)."},
        {L"abc", "Diagnostics: cannot open the player [0] for the stack dump (87)."},
        {L"-900", "Diagnostics: cannot open the player [0] for the stack dump (87)."},
        {L"900x", "Diagnostics: cannot open the player [0] for the stack dump (87)."},
        {L"4294967296", "Diagnostics: cannot open the player [0] for the stack dump (87)."},
        {L"777", "Diagnostics: cannot open the player [777] for the stack dump (87)."},
    };
    for (const Case& c : cases) {
        // A fresh rig for each case starts with an empty log, so the comparison with a single line
        // holds.
        DiagnosticsRig local;
        local.diagnostics.AddProcess(kPlayer, L"C:\\mpv\\mpv.exe");
        DvDiagDump(local.system, c.commandLine);
        EXPECT_EQ(local.FileLines(), std::vector<std::string>{c.expected});
        EXPECT_TRUE(local.Dumps().empty());
    }
    EXPECT_EQ(DvParseDumpProcessId(L"900 "), 900u) << "rundll32 keeps trailing blanks";
    // The largest 32-bit value is still accepted; the case with one more, 4294967296, is refused
    // above.
    EXPECT_EQ(DvParseDumpProcessId(L"4294967295"), 4294967295u);

    DiagnosticsRig denied;
    // The process exists but cannot be opened, so the line ends in 5 (access denied) and not in
    // 87.
    denied.diagnostics.AddProcess(kPlayer, L"C:\\mpv\\mpv.exe", false);
    DvDiagDump(denied.system, L"900");
    EXPECT_EQ(denied.FileLines(),
              std::vector<std::string>{"Diagnostics: cannot open the player [900] for the stack dump (5)."});
}

// The header and the end line are still written when the debug help library is missing, so a
// reader of the log can tell that the helper ran to its end. Only the dump is left out.
TEST_F(StackDump, WithoutDebugHelpItListsThreadsAndStopsAtTheDump) {
    rig.diagnostics.SetDebugHelpError(kDvErrorModNotFound);
    DvDiagDump(rig.system, L"900");
    EXPECT_EQ(rig.FileLinesWith("call stacks of mpv.exe [900], 4 threads").size(), 1u);
    EXPECT_EQ(rig.FileLinesWith("end of the call stacks").size(), 1u);
    EXPECT_TRUE(rig.Dumps().empty());
    EXPECT_EQ(rig.diagnostics.SuspendedThreads(), 0);
}

} // namespace
} // namespace SIGWEAVE::TEST
