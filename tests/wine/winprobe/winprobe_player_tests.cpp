// Runs winprobe.exe as a separate process against stand-in PotPlayer windows of this process and checks
// its one line of output byte for byte, that stderr stays empty, that it exits 0, and which 0x0400
// messages each window received.
//
//   winprobe_player_tests.exe <scenario> <path of winprobe.exe>
//
// Scenarios differ in which player windows exist; each runs a table of command lines.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace SIGWEAVE {
namespace {

// Each case starts the probe as a child process and compares its output, exit code and the window
// messages it caused with a table entry. wmain picks a scenario by name, and RunScenario creates
// the windows through CDvFakePlayers and runs the cases one after another through RunProbe. The
// windows answer and log messages on their own thread, while the main thread drains the logs once
// each child has ended, so a case is judged by its own messages. The windows must exist before the
// first probe starts and stay until the last one has ended.
constexpr UINT kPlayerMessage = 0x0400;

// Sole owner of one Win32 handle; nullptr and INVALID_HANDLE_VALUE both count as empty. Copying is
// deleted because two owners would close the same handle twice.
class CDvHandle {
public:
    CDvHandle() = default;
    explicit CDvHandle(HANDLE handle) : m_handle(handle) {}
    CDvHandle(const CDvHandle&) = delete;
    CDvHandle& operator=(const CDvHandle&) = delete;
    ~CDvHandle() { Reset(); }
    // Clearing the member after closing makes a second call harmless. RunProbe needs this: it
    // closes the pipe write ends early, and the destructor calls Reset again.
    void Reset() {
        if (m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE) {
            CloseHandle(m_handle);
        }
        m_handle = nullptr;
    }
    HANDLE Get() const { return m_handle; }
    // Closes the current handle first, so an API that writes through the returned pointer cannot
    // leak it.
    HANDLE* Out() {
        Reset();
        return &m_handle;
    }

private:
    HANDLE m_handle = nullptr;
};

// One stand-in player window: where it is, what it answers, and what it was asked.
struct DvPlayerSpec {
    // Only the pointer is kept, so the text must outlive the window thread, which uses it again
    // when it unregisters the class.
    const wchar_t* ClassName;
    // Screen edges, not a size; Run subtracts them to get width and height.
    RECT Rect;
    uint64_t PositionReply;
    uint64_t DurationReply;
    uint64_t StateReply;
};

// The defaulted comparison checks both fields, which lets RunScenario compare whole message lists
// by length, order and content.
struct DvReceived {
    WPARAM Cmd;
    LPARAM Param;
    bool operator==(const DvReceived&) const = default;
};

// Used by two threads: Answer runs on the window thread and TakeReceived on the main thread, so
// the log is guarded by the mutex. The spec never changes after construction and is read without a
// lock. The object must stay at one address, because its window keeps a raw pointer to it.
class CDvFakeWindow {
public:
    explicit CDvFakeWindow(const DvPlayerSpec& spec) : m_spec(spec) {}

    LRESULT Answer(WPARAM cmd, LPARAM param) {
        std::lock_guard lock(m_mutex);
        // Logged before the command is examined, so an unknown command, though answered with 0,
        // still shows up as an unexpected message.
        m_received.push_back({cmd, param});
        switch (cmd) {
        case 0x5004:
            return static_cast<LRESULT>(m_spec.PositionReply);
        case 0x5002:
            return static_cast<LRESULT>(m_spec.DurationReply);
        case 0x5006:
            return static_cast<LRESULT>(m_spec.StateReply);
        default:
            return 0;
        }
    }
    std::vector<DvReceived> TakeReceived() {
        std::lock_guard lock(m_mutex);
        // Reading and emptying happen under one lock, so a message lands either in this batch or
        // in the next and is not lost between them.
        return std::exchange(m_received, {});
    }

    const DvPlayerSpec& Spec() const { return m_spec; }
    // Written by the window thread before it reports ready and read by the main thread after
    // waiting for that report, which is why it needs no lock.
    HWND m_hwnd = nullptr;

private:
    DvPlayerSpec m_spec;
    std::mutex m_mutex;
    std::vector<DvReceived> m_received;
};

LRESULT CALLBACK FakeWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_NCCREATE carries the pointer given to CreateWindowExW, so it is stored here for later
    // messages. The message must still go on to DefWindowProcW, whose result lets creation
    // continue.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    if (message == kPlayerMessage) {
        // The user data is zero until WM_NCCREATE has stored the pointer; a player message before
        // that gets default handling.
        if (auto* window = reinterpret_cast<CDvFakeWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
            return window->Answer(wParam, lParam);
        }
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The player windows live on their own thread, which pumps messages while the main thread runs winprobe.
class CDvFakePlayers {
public:
    // The list of windows is complete before the thread starts, because Run walks it without a
    // lock.
    explicit CDvFakePlayers(const std::vector<DvPlayerSpec>& specs) {
        for (const auto& spec : specs) {
            m_windows.push_back(std::make_unique<CDvFakeWindow>(spec));
        }
        std::promise<bool> ready;
        auto readyFuture = ready.get_future();
        m_thread = std::thread([this, &ready] { Run(ready); });
        // Blocks until Run has tried to create each window, so the thread id and window handles
        // are set when the constructor returns.
        m_ok = readyFuture.get();
    }
    CDvFakePlayers(const CDvFakePlayers&) = delete;
    CDvFakePlayers& operator=(const CDvFakePlayers&) = delete;
    // WM_QUIT ends the message loop, after which Run destroys the windows on the thread that
    // created them. The join must finish before the members go away, since the windows point into
    // m_windows. Posting works only if the thread already has a message queue, hence the
    // PeekMessageW call in Run.
    ~CDvFakePlayers() {
        PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
        m_thread.join();
    }

    bool Ok() const { return m_ok; }
    CDvFakeWindow& Window(size_t index) { return *m_windows[index]; }
    size_t Count() const { return m_windows.size(); }

private:
    void Run(std::promise<bool>& ready) {
        m_threadId = GetCurrentThreadId();
        HINSTANCE instance = GetModuleHandleW(nullptr);
        std::vector<const wchar_t*> registered;
        bool ok = true;
        for (auto& window : m_windows) {
            const wchar_t* className = window->Spec().ClassName;
            bool known = false;
            for (const wchar_t* name : registered) {
                // Compares the text, not the pointers. Two specs may share a class name, and
                // registering it a second time would fail.
                known = known || std::wstring_view(name) == className;
            }
            if (!known) {
                WNDCLASSW wc{};
                wc.lpfnWndProc = FakeWindowProc;
                wc.hInstance = instance;
                wc.lpszClassName = className;
                ok = ok && RegisterClassW(&wc) != 0;
                registered.push_back(className);
            }
            const RECT& r = window->Spec().Rect;
            // The rectangle {-120, 35, 520, 395} gives a window of 640 by 360 at (-120, 35).
            // Without WS_VISIBLE it stays hidden. The last argument is the pointer that
            // FakeWindowProc picks up in WM_NCCREATE.
            window->m_hwnd =
                CreateWindowExW(0, className, L"stand-in player", WS_POPUP, r.left, r.top, r.right - r.left,
                                r.bottom - r.top, nullptr, nullptr, instance, window.get());
            ok = ok && window->m_hwnd != nullptr;
        }
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE); // the thread's queue exists before "ready"
        // Reported even on failure, and the loop below still runs, so the destructor can stop the
        // thread in the same way in both cases.
        ready.set_value(ok);
        // GetMessageW returns 0 for WM_QUIT and -1 on an error; both end the loop. Messages sent
        // by another process are delivered to the window procedure inside this call.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Windows go before classes, because a class cannot be unregistered while a window of it
        // exists.
        for (auto& window : m_windows) {
            if (window->m_hwnd != nullptr) {
                DestroyWindow(window->m_hwnd);
            }
        }
        for (const wchar_t* name : registered) {
            UnregisterClassW(name, instance);
        }
    }

    std::vector<std::unique_ptr<CDvFakeWindow>> m_windows;
    std::thread m_thread;
    DWORD m_threadId = 0;
    bool m_ok = false;
};

// Quotes one argument so that the C runtime's command-line parser gives it back unchanged.
std::wstring QuoteArgument(std::wstring_view arg) {
    std::wstring quoted = L"\"";
    // Backslashes are counted, not written at once, because how many are needed depends on the
    // character that follows them.
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // Before a quote, n backslashes become 2n+1: the argument a\"b has one, so three are
            // written and the result is "a\\\"b".
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            // Before any other character backslashes are literal and keep their number.
            quoted.append(backslashes, L'\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

struct DvRun {
    std::string Out;
    std::string Err;
    // Starts as a nonzero value, so a process that was never created also fails the exit code
    // check.
    DWORD ExitCode = 0xFFFFFFFF;
    std::string Failure; // set when the process could not be run or had to be killed
};

std::string ReadAll(HANDLE pipe) {
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    // The loop ends when ReadFile fails, which happens once the pipe is empty and all its write
    // ends are closed. While this process still holds a write end, the call would block.
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        text.append(buffer, got);
    }
    return text;
}

DvRun RunProbe(const std::wstring& exe, const std::vector<std::wstring>& args) {
    DvRun run;
    std::wstring commandLine = QuoteArgument(exe);
    for (const auto& arg : args) {
        commandLine += L' ';
        commandLine += QuoteArgument(arg);
    }

    // TRUE makes the pipe handles inheritable, which the child needs in order to use the write
    // ends as its stdout and stderr.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    CDvHandle outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(outRead.Out(), outWrite.Out(), &inherit, 0) ||
        !CreatePipe(errRead.Out(), errWrite.Out(), &inherit, 0)) {
        run.Failure = "CreatePipe failed";
        return run;
    }
    // The read ends stay with this process; the child has no use for them.
    SetHandleInformation(outRead.Get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead.Get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = outWrite.Get();
    startup.hStdError = errWrite.Get();
    PROCESS_INFORMATION process{};
    // The command line is passed as a writable buffer because CreateProcessW may modify it.
    // Passing the executable separately avoids a search for it.
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process)) {
        run.Failure = "CreateProcessW failed with error " + std::to_string(GetLastError());
        return run;
    }
    CDvHandle processHandle(process.hProcess);
    CDvHandle threadHandle(process.hThread);
    // The child now has its own copies of the write ends. If these stayed open, ReadAll would
    // never see the end of the output.
    outWrite.Reset();
    errWrite.Reset();

    // The output is one short line: it fits the pipes, so waiting first cannot deadlock.
    if (WaitForSingleObject(processHandle.Get(), 20000) != WAIT_OBJECT_0) {
        // Termination is asynchronous, hence the second wait. Code 99 then normally appears as an
        // exit status problem beside the timeout, and output already written is still collected.
        TerminateProcess(processHandle.Get(), 99);
        WaitForSingleObject(processHandle.Get(), 5000);
        run.Failure = "winprobe did not end within 20 s";
    }
    GetExitCodeProcess(processHandle.Get(), &run.ExitCode);
    run.Out = ReadAll(outRead.Get());
    run.Err = ReadAll(errRead.Get());
    return run;
}

// A command line, the exact line expected on stdout (without its '\n'; "{hwnd}" stands for the
// decimal handle of the window the scenario expects to be found) and the messages that window must get.
struct DvProbeCase {
    const char* Name;
    std::vector<std::wstring> Args;
    std::string Expected;
    // Must match exactly and in order. An empty list means that the target window must get no
    // player message at all, as in the find cases.
    std::vector<DvReceived> Messages;
};

struct DvScenario {
    const char* Name;
    std::vector<DvPlayerSpec> Players;
    size_t Target; // index of the window winprobe must pick (ignored without players)
    std::vector<DvProbeCase> Cases;
};

// Position, duration and state are asked for once each, in this order, with a zero parameter.
const std::vector<DvReceived> kInfoMessages = {{0x5004, 0}, {0x5002, 0}, {0x5006, 0}};
constexpr const char* kNotFound = R"({"found":false})";
constexpr const char* kUsage = R"({"found":false,"error":"usage: winprobe <find|info>"})";

// Command words that are not commands, with the escaped echo each must produce. They run while a
// player exists, so a lax comparison would show up as an answer from that player.
std::vector<DvProbeCase> UnknownCommandCases() {
    const std::string prefix = R"({"found":false,"error":"unknown command )";
    // The argument is the already escaped text; the helper only adds the closing quote and brace.
    // For FIND it yields {"found":false,"error":"unknown command FIND"}.
    const auto expect = [&](std::string_view escaped) { return prefix + std::string(escaped) + "\"}"; };
    return {
        {"capitals", {L"FIND"}, expect("FIND"), {}},
        {"capital-info", {L"Info"}, expect("Info"), {}},
        {"extra-letters", {L"finder"}, expect("finder"), {}},
        {"prefix-only", {L"inf"}, expect("inf"), {}},
        {"command-second", {L"list", L"find"}, expect("list"), {}},
        {"empty", {L""}, expect(""), {}},
        {"quote", {L"say\"hi\""}, expect(R"(say\"hi\")"), {}},
        {"backslash", {L"C:\\dir\\"}, expect(R"(C:\\dir\\)"), {}},
        {"backslash-quote", {L"a\\\"b"}, expect(R"(a\\\"b)"), {}},
        {"control", {L"a\tb\nc\rd\x01\x1f\x7f"}, expect(R"(a\tb\nc\rd\u0001\u001f\u007f)"), {}},
        {"spaces", {L"find info"}, expect("find info"), {}},
        {"wildcard", {L"*"}, expect("*"), {}},
        {"latin", {L"caf\u00e9"}, expect(R"(caf\u00e9)"), {}},
        {"cjk", {L"\u65e5\u672c"}, expect(R"(\u65e5\u672c)"), {}},
        {"outside-bmp", {L"\U0001F600"}, expect(R"(\ud83d\ude00)"), {}},
        {"lone-surrogate", {std::wstring(L"x") + wchar_t(0xD800) + L"y"}, expect(R"(x\ufffdy)"), {}},
    };
}

// The cases with extra arguments expect the same answer as those without, so only the first
// argument may decide the command.
std::vector<DvScenario> Scenarios() {
    std::vector<DvScenario> scenarios;

    scenarios.push_back({"no-player",
                         {},
                         0,
                         {
                             {"find", {L"find"}, kNotFound, {}},
                             {"info", {L"info"}, kNotFound, {}},
                             {"info-extra", {L"info", L"--verbose"}, kNotFound, {}},
                             {"no-arguments", {}, kUsage, {}},
                         }});

    // PotPlayer is created first, so a lookup that ignored the class order would meet it first.
    DvScenario both{"both-classes",
                    {
                        {L"PotPlayer", {10, 20, 330, 260}, 111, 222, 3},
                        {L"PotPlayer64",
                         {-120, 35, 520, 395},
                         0x00000123456789ABull,  // beyond 32 bits
                         0x00000002540BE3FFull,  // 9999999999
                         0x00000001FFFFFFFFull}, // low 32 bits all set: -1
                    },
                    1,
                    {
                        {"find", {L"find"}, R"({"found":true,"hwnd":{hwnd}})", {}},
                        {"find-extra", {L"find", L"info", L"x"}, R"({"found":true,"hwnd":{hwnd}})", {}},
                        {"info",
                         {L"info"},
                         R"({"found":true,"position":1250999896491,"duration":9999999999,"state":-1,)"
                         R"("rect":{"Left":-120,"Top":35,"Right":520,"Bottom":395}})",
                         kInfoMessages},
                        {"info-extra",
                         {L"info", L"find", L"--json"},
                         R"({"found":true,"position":1250999896491,"duration":9999999999,"state":-1,)"
                         R"("rect":{"Left":-120,"Top":35,"Right":520,"Bottom":395}})",
                         kInfoMessages},
                        {"no-arguments", {}, kUsage, {}},
                    }};
    for (auto& unknown : UnknownCommandCases()) {
        both.Cases.push_back(std::move(unknown));
    }
    scenarios.push_back(std::move(both));

    // Without a PotPlayer64 window the lookup must fall back to PotPlayer. The replies separate
    // the number widths: a duration cut to 32 bits would print 0 instead of 4294967296, while the
    // state must be cut to its low 32 bits to give 2.
    scenarios.push_back({"potplayer-only",
                         {{L"PotPlayer",
                           {40, 50, 840, 500},
                           0xFFFFFFFFFFFFFC18ull,   // -1000 as a signed 64-bit reply
                           0x0000000100000000ull,   // 2^32
                           0xFFFFFFFF00000002ull}}, // high bits do not count: 2
                         0,
                         {
                             {"find", {L"find"}, R"({"found":true,"hwnd":{hwnd}})", {}},
                             {"info",
                              {L"info"},
                              R"({"found":true,"position":-1000,"duration":4294967296,"state":2,)"
                              R"("rect":{"Left":40,"Top":50,"Right":840,"Bottom":500}})",
                              kInfoMessages},
                         }});
    return scenarios;
}

std::string Printable(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Plain char may be signed, so a byte above 0x7F could turn negative and print as a longer
        // hex number. The newline appears as <0a>, which makes a missing or extra one visible.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02x>", u);
            out += hex;
        }
    }
    return out;
}

std::string Describe(const std::vector<DvReceived>& messages) {
    std::string text = "[";
    for (const auto& m : messages) {
        char item[64];
        // The separator depends on whether anything follows the opening bracket. The info messages
        // print as [0x5004/0 0x5002/0 0x5006/0].
        std::snprintf(item, sizeof item, "%s0x%llx/%lld", text.size() > 1 ? " " : "",
                      static_cast<unsigned long long>(m.Cmd), static_cast<long long>(m.Param));
        text += item;
    }
    return text + "]";
}

// Wine hands a Unix path through unchanged; Windows APIs reach it through the Z: drive.
std::wstring WindowsPath(std::wstring path) {
    // Only a path with a leading slash is converted: /tmp/winprobe.exe becomes
    // Z:\tmp\winprobe.exe. Anything else, including an empty path, is returned as it is.
    if (!path.empty() && path[0] == L'/') {
        for (auto& c : path) {
            c = c == L'/' ? L'\\' : c;
        }
        path = L"Z:" + path;
    }
    return path;
}

int RunScenario(const DvScenario& scenario, const std::wstring& probe) {
    CDvFakePlayers players(scenario.Players);
    if (!players.Ok()) {
        std::printf("FAIL %s: could not create the player windows\n", scenario.Name);
        return 1;
    }
    int passed = 0;
    int failed = 0;
    for (const auto& testCase : scenario.Cases) {
        std::string expected = testCase.Expected;
        // The handle is known only at run time, so it is filled in here; 6 is the length of the
        // placeholder. Target must be a valid index wherever the placeholder is used, which is why
        // the cases without players do not contain it.
        if (const auto at = expected.find("{hwnd}"); at != std::string::npos) {
            const auto hwnd = reinterpret_cast<intptr_t>(players.Window(scenario.Target).m_hwnd);
            expected.replace(at, 6, std::to_string(static_cast<long long>(hwnd)));
        }
        expected += '\n';

        const DvRun run = RunProbe(probe, testCase.Args);
        // Problems are collected instead of stopping at the first, so one failing case reports
        // each mismatch.
        std::vector<std::string> problems;
        if (!run.Failure.empty()) {
            problems.push_back(run.Failure);
        }
        if (run.Out != expected) {
            problems.push_back("stdout " + Printable(run.Out) + " expected " + Printable(expected));
        }
        if (!run.Err.empty()) {
            problems.push_back("stderr " + Printable(run.Err));
        }
        if (run.ExitCode != 0) {
            problems.push_back("exit status " + std::to_string(run.ExitCode));
        }
        // Each window's log is emptied after each case, even a failed one, so leftovers cannot
        // spill into the next. Windows other than the target must have received nothing.
        for (size_t i = 0; i < players.Count(); ++i) {
            const auto received = players.Window(i).TakeReceived();
            const std::vector<DvReceived> none;
            const auto& want = i == scenario.Target ? testCase.Messages : none;
            if (received != want) {
                problems.push_back("window " + std::to_string(i) + " received " + Describe(received) +
                                   " expected " + Describe(want));
            }
        }

        if (problems.empty()) {
            ++passed;
            std::printf("ok   %s/%s\n", scenario.Name, testCase.Name);
        } else {
            ++failed;
            std::printf("FAIL %s/%s\n", scenario.Name, testCase.Name);
            for (const auto& problem : problems) {
                std::printf("       %s\n", problem.c_str());
            }
        }
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

} // namespace
} // namespace SIGWEAVE

// Returns 0 when all cases pass, 1 when a case fails or the windows cannot be created, and 2 for a
// wrong argument count or an unknown scenario.
int wmain(int argc, wchar_t** argv) {
    using namespace SIGWEAVE;
    if (argc != 3) {
        std::printf("usage: winprobe_player_tests <scenario> <winprobe.exe>\n");
        return 2;
    }
    const std::wstring_view wanted = argv[1];
    for (const auto& scenario : Scenarios()) {
        const std::string name = scenario.Name;
        // Widens the name character by character, which is correct only for ASCII scenario names.
        if (std::wstring(name.begin(), name.end()) == wanted) {
            const int rc = RunScenario(scenario, WindowsPath(argv[2]));
            std::fflush(stdout);
            return rc;
        }
    }
    std::printf("unknown scenario\n");
    return 2;
}
