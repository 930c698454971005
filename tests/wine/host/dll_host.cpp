// A Windows console program that loads sigweave.dll the way the player does and checks what it does.
//
//   swv_dll_host exports            the exports by name, swv_api_version() == 8
//   swv_dll_host log TAG            three texts around a second process's text, read back in order
//   swv_dll_host fallback TAG       PROGRAMDATA unset, too long, or another folder
//   swv_dll_host rotate TAG         rotation past 2,097,152 bytes in a private PROGRAMDATA
//   swv_dll_host child TAG          (started by "log") one text from another process
//
// Prints "ok: ..." / "FAIL: ..." lines; the exit code is the number of failures (0: all passed).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "../common/wine_check.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using WINECHECK::Check;
using WINECHECK::DllPath;
using WINECHECK::g_failures;
using WINECHECK::OwnPath;

namespace {

using ApiVersionFn = int32_t(__cdecl*)(void);
using LogFn = void(__cdecl*)(const char*);

// Keeps the DLL loaded for the length of one test mode. The function pointers point into the
// module, so they must not be used after the destructor has run.
struct CDll {
    HMODULE module = nullptr;
    ApiVersionFn version = nullptr;
    LogFn log = nullptr;

    CDll() {
        module = ::LoadLibraryW(DllPath().c_str());
        if (module != nullptr) {
            // Stays null when the export is missing, so callers can report that instead of calling
            // through it. The step through void* avoids GCC's warning about casts between unlike
            // function types.
            version = reinterpret_cast<ApiVersionFn>(
                reinterpret_cast<void*>(::GetProcAddress(module, "swv_api_version")));
            log = reinterpret_cast<LogFn>(reinterpret_cast<void*>(::GetProcAddress(module, "swv_log")));
        }
    }
    ~CDll() {
        if (module != nullptr) {
            ::FreeLibrary(module);
        }
    }
    // False if the load or either lookup failed; the modes that write log texts stop early in that
    // case.
    bool Ready() const { return module != nullptr && version != nullptr && log != nullptr; }
};

// Widens char by char without decoding, so the text must be ASCII.
std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

bool ReadFileBytes(const std::wstring& path, std::string& out) {
    // Emptied before the file is opened, so callers that ignore the result look at an empty text
    // after a failure and not at the previous file's contents.
    out.clear();
    // Sharing read, write and delete lets the open succeed even if another handle still has the
    // log open for writing.
    HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    char chunk[65536];
    DWORD got = 0;
    // At the end of a file ReadFile succeeds with 0 bytes, which is what ends the loop.
    while (::ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        out.append(chunk, got);
    }
    ::CloseHandle(file);
    return true;
}

// Replaces any existing file and shares it with nobody while writing. The folder must already
// exist.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    // A short write counts as failure too, since the rotation test depends on the exact file size.
    const bool ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    ::CloseHandle(file);
    return ok;
}

uint64_t FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        // Stands for "no such file", since 0 would be a valid size.
        return UINT64_MAX;
    }
    // The size comes in two 32-bit halves: high 1 and low 5 make 4,294,967,301.
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

struct LogLine {
    std::string stamp; // "YYYY-MM-DD HH:MM:SS.mmm"
    // 0 marks a line that didn't parse; its text is then the whole line.
    unsigned long processId = 0;
    std::string text;
    bool crlf = false;
};

// The lines of a log file that contain tag, parsed; a line not in the log's format is returned with
// processId 0.
std::vector<LogLine> TaggedLines(const std::string& content, const std::string& tag) {
    std::vector<LogLine> lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        // A last line without a line feed still counts and runs to the end of the content.
        if (end == std::string::npos) {
            end = content.size();
        }
        std::string line = content.substr(start, end - start);
        start = end + 1;
        if (line.find(tag) == std::string::npos) {
            continue;
        }
        LogLine parsed;
        // The CR is noted and then removed, so that text can be compared without it.
        parsed.crlf = !line.empty() && line.back() == '\r';
        if (parsed.crlf) {
            line.pop_back();
        }
        unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
        unsigned long pid = 0;
        char expected[64] = "";
        // All 8 fields must be read. sscanf is lenient about digits and blanks, so the prefix is
        // printed again from the numbers and compared with the line: "2024-1-5" would scan, but
        // comes back as "2024-01-05" and doesn't match.
        if (std::sscanf(line.c_str(), "%4u-%2u-%2u %2u:%2u:%2u.%3u [%lu] ", &y, &mo, &d, &h, &mi, &s, &ms,
                        &pid) == 8) {
            std::snprintf(expected, sizeof expected, "%04u-%02u-%02u %02u:%02u:%02u.%03u [%lu] ", y, mo, d, h,
                          mi, s, ms, pid);
        }
        const size_t prefix = std::strlen(expected);
        // expected stays empty when the scan failed, which gives a prefix of 0 and the unparsed
        // branch.
        if (prefix > 0 && line.compare(0, prefix, expected) == 0) {
            // The stamp takes 23 characters: 10 for the date, a space and 12 for the time with
            // milliseconds.
            parsed.stamp = line.substr(0, 23);
            parsed.processId = pid;
            parsed.text = line.substr(prefix);
        } else {
            parsed.text = line;
        }
        lines.push_back(parsed);
    }
    return lines;
}

// This log outlives the test run, so the tests find their own lines by tag; a tag used before
// would also match the old lines.
const std::wstring kLogFile = L"C:\\ProgramData\\LumaForge\\mpv-dv.log";

int Exports() {
    CDll dll;
    Check(dll.module != nullptr, "LoadLibraryW(sigweave.dll)");
    if (dll.module == nullptr) {
        return g_failures;
    }
    Check(dll.version != nullptr, "GetProcAddress(swv_api_version)");
    Check(dll.log != nullptr, "GetProcAddress(swv_log)");
    if (dll.version != nullptr) {
        const int32_t version = dll.version();
        Check(version == 8, "swv_api_version() == 8 (got " + std::to_string(version) + ")");
    }
    if (dll.log != nullptr) {
        dll.log(nullptr);
        // Reached only if the call came back; a crash would end the program before this line.
        Check(true, "swv_log(NULL) returns");
    }
    return g_failures;
}

int Child(const std::string& tag) {
    CDll dll;
    if (!dll.Ready()) {
        // Reports through the exit code alone, which the parent process checks.
        return 1;
    }
    dll.log((tag + " from the second process").c_str());
    return 0;
}

int LogTwoProcesses(const std::string& tag) {
    CDll dll;
    Check(dll.Ready(), "sigweave.dll loaded with both exports");
    if (!dll.Ready()) {
        return g_failures;
    }
    dll.log((tag + " first").c_str());

    // The path is quoted because it may contain spaces. The tag is not, so it must not contain any
    // or the child would see only its first word.
    std::wstring command = L"\"" + OwnPath() + L"\" child " + Wide(tag);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    // CreateProcessW may modify the command line, so it needs the writable buffer of the string.
    const bool started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                          nullptr, &startup, &child) != 0;
    Check(started, "CreateProcessW of the second process");
    if (!started) {
        return g_failures;
    }
    // Waiting for the child fixes the order of the lines checked below. After 30 seconds the test
    // goes on and the check reports the failure.
    const DWORD waited = ::WaitForSingleObject(child.hProcess, 30000);
    DWORD exitCode = 1;
    ::GetExitCodeProcess(child.hProcess, &exitCode);
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
    Check(waited == WAIT_OBJECT_0 && exitCode == 0, "the second process wrote its text and ended");

    // One call with two lines of text, a blank line between them, and trailing spaces and a CR
    // that must not reach the log. The blank line has no tag, so TaggedLines passes over it.
    dll.log((tag + " second, line one\n\n" + tag + " second, line two  \r").c_str());

    std::string content;
    Check(ReadFileBytes(kLogFile, content), "C:\\ProgramData\\LumaForge\\mpv-dv.log exists");
    const std::vector<LogLine> lines = TaggedLines(content, tag);
    Check(lines.size() == 4, "four tagged lines (got " + std::to_string(lines.size()) + ")");
    if (lines.size() != 4) {
        return g_failures;
    }
    const unsigned long own = ::GetCurrentProcessId();
    const char* expected[] = {" first", " from the second process", " second, line one", " second, line two"};
    for (size_t i = 0; i < 4; ++i) {
        Check(lines[i].text == tag + expected[i],
              "line " + std::to_string(i + 1) + " reads \"" + lines[i].text + "\"");
        Check(lines[i].crlf, "line " + std::to_string(i + 1) + " ends in CR LF");
    }
    Check(lines[0].processId == own && lines[2].processId == own && lines[3].processId == own,
          "own lines carry this process's id " + std::to_string(own));
    // Non-zero means that the line parsed; different from ours means that the DLL logs the id of
    // the process it runs in.
    Check(lines[1].processId != 0 && lines[1].processId != own,
          "the second process's line carries its own id " + std::to_string(lines[1].processId));
    Check(lines[2].stamp == lines[3].stamp, "both lines of one text share one time stamp");
    return g_failures;
}

int Fallback(const std::string& tag) {
    CDll dll;
    Check(dll.Ready(), "sigweave.dll loaded with both exports");
    if (!dll.Ready()) {
        return g_failures;
    }
    std::string content;

    ::SetEnvironmentVariableW(L"PROGRAMDATA", nullptr);
    // The DLL is already loaded here, so these checks pass only if it looks at PROGRAMDATA when it
    // logs and not just once at load time.
    dll.log((tag + " unset").c_str());
    // 3 characters for the drive and 257 more make 260, which is MAX_PATH.
    const std::wstring tooLong = L"C:\\" + std::wstring(257, L'p'); // 260 characters
    ::SetEnvironmentVariableW(L"PROGRAMDATA", tooLong.c_str());
    dll.log((tag + " too long").c_str());
    ReadFileBytes(kLogFile, content);
    Check(TaggedLines(content, tag + " unset").size() == 1,
          "PROGRAMDATA unset: the text is in C:\\ProgramData");
    Check(TaggedLines(content, tag + " too long").size() == 1,
          "PROGRAMDATA of 260 characters: the text is in C:\\ProgramData");

    // The process id keeps runs apart. Only the outer folder is created here, so the DLL has to
    // make the subfolder itself.
    const std::wstring other = L"C:\\swv-programdata-" + std::to_wstring(::GetCurrentProcessId());
    ::CreateDirectoryW(other.c_str(), nullptr);
    ::SetEnvironmentVariableW(L"PROGRAMDATA", other.c_str());
    dll.log((tag + " elsewhere").c_str());
    ReadFileBytes(other + L"\\LumaForge\\mpv-dv.log", content);
    Check(TaggedLines(content, tag + " elsewhere").size() == 1,
          "PROGRAMDATA elsewhere: the folder is made there");
    // The same buffer now holds the default log again, to show that the text went to one place
    // only.
    ReadFileBytes(kLogFile, content);
    Check(TaggedLines(content, tag + " elsewhere").empty(), "... and the text is not in C:\\ProgramData");
    return g_failures;
}

int Rotate(const std::string& tag) {
    CDll dll;
    Check(dll.Ready(), "sigweave.dll loaded with both exports");
    if (!dll.Ready()) {
        return g_failures;
    }
    const std::wstring root = L"C:\\swv-rotate-" + std::to_wstring(::GetCurrentProcessId());
    const std::wstring file = root + L"\\LumaForge\\mpv-dv.log";
    const std::wstring old = root + L"\\LumaForge\\mpv-dv.old.log";
    ::CreateDirectoryW(root.c_str(), nullptr);
    ::CreateDirectoryW((root + L"\\LumaForge").c_str(), nullptr);
    ::SetEnvironmentVariableW(L"PROGRAMDATA", root.c_str());

    // Exactly 2 * 1024 * 1024 bytes, the largest size that must not yet rotate. The old copy gets
    // known contents, so that any replacement shows.
    Check(WriteFileBytes(file, std::string(2'097'152, 'x')) && WriteFileBytes(old, "older"),
          "2 MiB log written");
    dll.log((tag + " at the limit").c_str());
    std::string content;
    ReadFileBytes(old, content);
    Check(content == "older", "a file of exactly 2,097,152 bytes is not rotated");
    // Size after the first text, now past the limit; the rotated copy is compared with it below.
    const uint64_t grown = FileSize(file);
    Check(grown > 2'097'152, "the text is appended to it (" + std::to_string(grown) + " bytes)");

    dll.log((tag + " past the limit").c_str());
    // Equal sizes show that the file was moved before the second text was written, so that text
    // isn't in the old copy.
    Check(FileSize(old) == grown, "the larger file became mpv-dv.old.log, replacing the older copy");
    ReadFileBytes(file, content);
    const std::vector<LogLine> lines = TaggedLines(content, tag);
    // The size limit shows that none of the 2 MiB of filler was carried over.
    Check(lines.size() == 1 && lines[0].text == tag + " past the limit" && content.size() < 200,
          "the new mpv-dv.log starts with the next text only");
    return g_failures;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // Without a tag the process id makes one, so that lines of earlier runs are unlikely to match.
    const std::string tag = argc > 2 ? argv[2] : "swv-host-" + std::to_string(::GetCurrentProcessId());
    if (mode == "exports") {
        return Exports();
    }
    if (mode == "log") {
        return LogTwoProcesses(tag);
    }
    if (mode == "child") {
        return Child(tag);
    }
    if (mode == "fallback") {
        return Fallback(tag);
    }
    if (mode == "rotate") {
        return Rotate(tag);
    }
    // A missing or unknown mode ends here without having loaded the DLL.
    std::fprintf(stderr, "usage: swv_dll_host exports|log|fallback|rotate [TAG]\n");
    return 2;
}
