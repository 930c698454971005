// The Win32 ports under Wine: the same file-system expectations the POSIX port is held to natively.
//
//   swv_ports_check                      all checks (the ports, then the log over them)
//   swv_ports_check append-child PATH    (started by the checks) appends lines to PATH
//
// Prints "ok: ..." / "FAIL: ..." lines; the exit code is the number of failures.
#include "sigweave/log/log.h"
#include "sigweave/platform/win32/win32_ports.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "../common/wine_check.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace SIGWEAVE;

using WINECHECK::Check;
using WINECHECK::DllPath;
using WINECHECK::g_failures;
using WINECHECK::OwnPath;

namespace {

// Both numbers go into the text, so a failing line shows which Win32 error came back instead of
// the expected one.
void CheckCode(uint32_t got, uint32_t expected, const std::string& what) {
    Check(got == expected,
          what + ": " + std::to_string(got) + " (expected " + std::to_string(expected) + ")");
}

// The span views the caller's characters without copying them, so the text must outlive its use.
// The length comes from the view, so null bytes inside count.
std::span<const std::byte> Bytes(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

// Copies by length and not up to a terminator, so a null byte in a file survives into the
// comparison.
std::string Text(const std::vector<std::byte>& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

constexpr int kRaceTexts = 300;
// Lowercase filler, so neither writer's mark ('P' or 'C') can appear inside a line.
const std::string kRaceLine(100, 'c');

// Returns the number of appends that failed.
int AppendLines(IDvFiles& files, const std::wstring& path, char mark) {
    // 1 mark + 100 filler + 2 for the line end = 103 bytes, the length the torn-line test in Files
    // expects.
    const std::string text = mark + kRaceLine + "\r\n";
    int failed = 0;
    for (int i = 0; i < kRaceTexts; ++i) {
        // A failed append is counted and the loop goes on; the child process hands this count back
        // as its exit code.
        failed += files.AppendText(path, text) != kDvErrorSuccess ? 1 : 0;
    }
    return failed;
}

// Runs in order over one folder: first the errors while it is still empty, then the life of
// state.bin, then appends from one and from two processes. Later checks rely on files and buffers
// left by earlier ones.
void Files() {
    CDvWin32Files files;
    // The process id gives the run its own folder; the first create must return 0, and a folder
    // already there would give 183.
    const std::wstring root = L"C:\\swv-ports-" + std::to_wstring(::GetCurrentProcessId());
    CheckCode(files.CreateFolder(root), 0, "create folder");
    CheckCode(files.CreateFolder(root), 183, "create an existing folder");
    CheckCode(files.CreateFolder(root + L"\\no\\sub"), 3, "create a folder under a missing one");

    DvFileAttributes attributes;
    std::vector<std::byte> bytes;
    // 2 means only the last name is missing, 3 that a folder on the way is missing; the checks
    // below hold each operation to that difference.
    CheckCode(files.GetAttributes(root + L"\\none.bin", attributes), 2, "attributes of a missing file");
    CheckCode(files.GetAttributes(root + L"\\no\\none.bin", attributes), 3, "attributes in a missing folder");
    CheckCode(files.Read(root + L"\\none.bin", bytes), 2, "read a missing file");
    CheckCode(files.Read(root + L"\\no\\none.bin", bytes), 3, "read in a missing folder");
    CheckCode(files.Read(root, bytes), 5, "read a folder");
    CheckCode(files.Delete(root + L"\\none.bin"), 2, "delete a missing file");
    CheckCode(files.Delete(root), 5, "delete a folder");
    CheckCode(files.WriteThrough(root + L"\\no\\x.bin", Bytes("x")), 3, "write in a missing folder");
    CheckCode(files.AppendText(root + L"\\no\\x.log", "x"), 3, "append in a missing folder");
    CheckCode(files.ReplaceRename(root + L"\\none.bin", root + L"\\t.bin"), 2, "rename a missing file");

    const std::wstring state = root + L"\\state.bin";
    // The explicit length 9 (3 + null + 3 + CR LF) keeps the part after the null; without it the
    // string would end at "abc".
    const std::string content("abc\0def\r\n", 9);
    // The old text has 11 bytes and the new one 9, so a rename that left any old tail would show
    // in the comparison below.
    CheckCode(files.WriteThrough(state, Bytes("old old old")), 0, "write through");
    CheckCode(files.WriteThrough(root + L"\\state.tmp", Bytes(content)), 0, "write through a second file");
    CheckCode(files.ReplaceRename(root + L"\\state.tmp", state), 0, "replacing rename");
    CheckCode(files.Read(state, bytes), 0, "read");
    Check(Text(bytes) == content, "the renamed file replaced the old one whole");
    CheckCode(files.GetAttributes(root + L"\\state.tmp", attributes), 2, "the renamed file is gone");
    CheckCode(files.GetAttributes(state, attributes), 0, "attributes");
    Check(attributes.size == content.size() && !attributes.IsDirectory(), "size and kind of a file");
    CheckCode(files.GetAttributes(root, attributes), 0, "attributes of a folder");
    Check(attributes.IsDirectory(), "a folder is a folder");
    // The refused rename must leave state.bin in place, since the checks below use it as the file
    // on the way.
    CheckCode(files.ReplaceRename(state, root), 5, "rename onto a folder");

    // A path whose folder part is an existing file: 3, as for a missing folder.
    const std::wstring through = state + L"\\x.bin";
    CheckCode(files.GetAttributes(through, attributes), 3, "attributes through a file");
    CheckCode(files.GetAttributes(state + L"\\sub\\x.bin", attributes), 3,
              "attributes two folders down a file");
    CheckCode(files.Read(through, bytes), 3, "read through a file");
    CheckCode(files.WriteThrough(through, Bytes("x")), 3, "write through a file");
    CheckCode(files.AppendText(through, "x"), 3, "append through a file");
    CheckCode(files.Delete(through), 3, "delete through a file");
    CheckCode(files.CreateFolder(through), 3, "create a folder through a file");
    CheckCode(files.ReplaceRename(through, root + L"\\t.bin"), 3, "rename from through a file");
    // Here the source exists and only the target path is bad, so the 3 comes from the target side.
    CheckCode(files.ReplaceRename(state, through), 3, "rename to through a file");
    CheckCode(files.Read(state, bytes), 0, "the file on the way is untouched");
    Check(Text(bytes) == content, "the file on the way keeps its bytes");

    const std::wstring log = root + L"\\a.log";
    CheckCode(files.AppendText(log, "one\r\n"), 0, "append creates");
    // This text ends in a bare LF, so any translation of line ends would show when the file is
    // read back.
    CheckCode(files.AppendText(log, "two\n"), 0, "append appends");
    CheckCode(files.Read(log, bytes), 0, "read the appended file");
    Check(Text(bytes) == "one\r\ntwo\n", "appended bytes are written as given");

    CheckCode(files.Delete(state), 0, "delete");
    CheckCode(files.Read(state, bytes), 2, "read after delete");
    // The buffer still held the text of a.log from the last good read, so being empty shows that
    // the failing read cleared it.
    Check(bytes.empty(), "a failed read leaves nothing behind");
    // Six characters with the null as the fifth. The whole path must be refused with 123; cut at
    // the null, it would name C:\x instead.
    CheckCode(files.Delete(std::wstring(L"C:\\x\0y", 6)), 123, "a path with a null in it");

    // Two processes appending at once lose and tear nothing.
    const std::wstring shared = root + L"\\shared.log";
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The program path is quoted because it may hold spaces. The log path can go without quotes,
    // as the folder name built above has none, and the child sees exactly three arguments.
    std::wstring command = L"\"" + std::wstring(self) + L"\" append-child " + shared;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    // CreateProcessW may write into its command line, so it gets the buffer of a non-const string.
    const bool started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                          nullptr, &startup, &child);
    Check(started, "start the appending child");
    // The parent appends before it waits, so that both processes write to the file during the same
    // time.
    const int failedHere = AppendLines(files, shared, 'P');
    DWORD failedThere = 0;
    // The exit code is the child's count of failed appends. If the wait runs out after 30 seconds,
    // the code read is 259 (still active), which fails the check below too.
    if (started) {
        ::WaitForSingleObject(child.hProcess, 30000);
        ::GetExitCodeProcess(child.hProcess, &failedThere);
        ::CloseHandle(child.hThread);
        ::CloseHandle(child.hProcess);
    }
    CheckCode(files.Read(shared, bytes), 0, "read the shared file");
    const std::string all = Text(bytes);
    int parent = 0;
    int other = 0;
    bool torn = false;
    // Each piece keeps its LF: with whole lines the first runs from 0 to 102, has 103 bytes, and
    // the next starts at 103. A last piece without LF is taken to the end of the text. No piece is
    // empty, so reading its first character is valid.
    for (size_t start = 0; start < all.size();) {
        const size_t end = all.find('\n', start);
        const std::string line =
            all.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
        // Once set, the flag stays set, so one line of the wrong length anywhere is enough.
        torn = torn || line.size() != kRaceLine.size() + 3;
        (line[0] == 'P' ? parent : other) += 1;
        start = end == std::string::npos ? all.size() : end + 1;
    }
    Check(failedHere == 0 && failedThere == 0,
          "every append reported success (failed: " + std::to_string(failedHere) + " + " +
              std::to_string(failedThere) + ")");
    Check(!torn, "no line is torn");
    Check(parent == kRaceTexts && other == kRaceTexts, "both processes' appends are all there, untorn (" +
                                                           std::to_string(parent) + " + " +
                                                           std::to_string(other) + ")");
}

void Environment() {
    CDvWin32Environment environment;
    Check(environment.CurrentProcessId() == ::GetCurrentProcessId(), "current process id");
    ::SetEnvironmentVariableW(L"SWV_PORTS_CHECK", nullptr);
    // Setting a null value removed the variable, and the port must report that as no value, not as
    // an empty string.
    Check(!environment.GetVariable(L"SWV_PORTS_CHECK").has_value(), "a missing variable");
    // Longer than MAX_PATH (260), so a read through a buffer of that size would not return it
    // whole.
    const std::wstring big(300, L'v');
    ::SetEnvironmentVariableW(L"SWV_PORTS_CHECK", big.c_str());
    Check(environment.GetVariable(L"SWV_PORTS_CHECK") == big, "a 300-character value is read whole");
    ::SetEnvironmentVariableW(L"SWV_PORTS_CHECK", L"short");
    // Read after the long value, so leftovers of the 300 characters would show.
    Check(environment.GetVariable(L"SWV_PORTS_CHECK") == L"short", "a short value");
}

void Clock() {
    CDvWin32Clock clock;
    const uint64_t before = clock.TickMs();
    clock.SleepMs(50);
    const uint64_t slept = clock.TickMs() - before;
    // The range is wide because ticks can be coarse and a busy machine can wake late: 47 or 120 ms
    // both pass.
    Check(slept >= 30 && slept < 5000, "tick count moves with a sleep (" + std::to_string(slept) + " ms)");
    const DvLocalTime now = clock.LocalTime();
    SYSTEMTIME local{};
    ::GetLocalTime(&local);
    // Only the date is compared, since the two clocks are read one after the other and the time of
    // day moves on between them.
    Check(now.year == local.wYear && now.month == local.wMonth && now.day == local.wDay, "local date");
}

// The log over the Win32 ports, formatted by the C runtime the DLL is built with: mingw-w64's printf
// must give the C99 conversions the library's lines use, and its truncation must leave the first 1023
// characters (a runtime that reports truncation as an error would lose the whole line).
void Log() {
    CDvWin32Clock clock;
    CDvWin32Files files;
    CDvWin32Environment environment;
    DvSystem system{&clock, &files, &environment};
    // Only this root folder is created here; reading the log file further down succeeds only if
    // the LumaForge folder was made in the course of logging.
    const std::wstring root = L"C:\\swv-log-" + std::to_wstring(::GetCurrentProcessId());
    ::CreateDirectoryW(root.c_str(), nullptr);
    ::SetEnvironmentVariableW(L"PROGRAMDATA", root.c_str());
    DvLog log(system);
    Check(log.FilePath() == root + L"\\LumaForge\\mpv-dv.log", "the log file lies under PROGRAMDATA");

    // Owns a copy of the text, so the entries can be compared after the callback has returned.
    struct HostLine {
        int level;
        std::string text;
    };
    std::vector<HostLine> host;
    log.SetHostCallback(
        [](void* user, int level, const char* text) {
            static_cast<std::vector<HostLine>*>(user)->push_back({level, text});
        },
        &host);

    // The values sit at the edges of their types: SIZE_MAX needs all 64 bits, 1ull << 40 does not
    // fit in 32, and 4294967295 is the largest 32-bit unsigned long. 0x1f must be padded to
    // 0000001f.
    log.Format("DV stats: %zu %llu %lu %d %u %x %08x %.3f %ls %s", SIZE_MAX, 1ull << 40, 4294967295ul, -7, 7u,
               0xabcu, 0x1fu, 2.5, L"\\\\.\\DISPLAY1", "end");
    const std::string formatted =
        "DV stats: 18446744073709551615 1099511627776 4294967295 -7 7 abc 0000001f 2.500 \\\\.\\DISPLAY1 end";
    std::string longText;
    // Repeating digits make the position visible: the 1023 characters kept end at index 1022, a
    // '2'.
    for (int i = 0; longText.size() < 2000; ++i) {
        longText += static_cast<char>('0' + i % 10);
    }
    log.Format("%s", longText.c_str());
    log.Typed(DvLogLevel::Warning, "Dolby Vision tunnel: frame not packed (no metadata).");

    Check(host.size() == 3, "three texts reach the host (got " + std::to_string(host.size()) + ")");
    // Guards the indexing below when fewer texts arrived.
    if (host.size() == 3) {
        Check(host[0].level == 2 && host[0].text == formatted, "C99 conversions: \"" + host[0].text + "\"");
        Check(host[1].level == 2 && host[1].text == longText.substr(0, 1023),
              "a 2000-character entry is cut to 1023 (got " + std::to_string(host[1].text.size()) + ")");
        Check(host[2].level == 1 && host[2].text == "Dolby Vision tunnel: frame not packed (no metadata).",
              "a typed warning reaches the host as level 1 without its prefix");
    }
    std::vector<std::byte> bytes;
    CheckCode(files.Read(log.FilePath(), bytes), 0, "read the log file");
    const std::string content = Text(bytes);
    // The "] " and the line end pin the text at both sides, whatever stands before the bracket.
    // For the long line this also proves that nothing follows the 1023rd character.
    Check(content.find("] " + formatted + "\r\n") != std::string::npos, "the file holds the formatted line");
    Check(content.find("] " + longText.substr(0, 1023) + "\r\n") != std::string::npos,
          "the file holds the cut line");
    Check(content.find("] warning: Dolby Vision tunnel: frame not packed (no metadata).\r\n") !=
              std::string::npos,
          "the file keeps the typed prefix");
    // The list was declared after the log and is destroyed before it, so the log must let go of
    // its address first.
    log.ClearHostCallback();
}

} // namespace

int main(int argc, char** argv) {
    // The child only appends: it prints nothing, and its exit code is its number of failed
    // appends, which Files reads.
    if (argc == 3 && std::string(argv[1]) == "append-child") {
        CDvWin32Files files;
        const std::string path = argv[2];
        // Widening character by character is right only for ASCII, which the path built in Files
        // is.
        return AppendLines(files, std::wstring(path.begin(), path.end()), 'C');
    }
    Files();
    Environment();
    Clock();
    Log();
    return g_failures;
}
