// Crash handling, hang dumps and the GPU monitor under Wine: real dbghelp, real processes, the real DLL.
//
//   swv_diag_check crash        starts "crash-child" and checks its crash line, its crash dump and its
//                               exit code 0xC0000005
//   swv_diag_check crash-child  installs the crash filter (linked in) and writes through a wild pointer
//   swv_diag_check hang         with five hang dumps and a crash dump present, runs rundll32
//                               sigweave.dll,DvDiagDump on a live "idle" child: the call stacks, the new
//                               dump (owner-only), the two newest older hang dumps kept; then the
//                               cannot-open line for an empty and a non-numeric command line
//   swv_diag_check idle EVENT   (started by "hang") a process with a described worker thread; sets the
//                               event READY-EVENT once running, ends when QUIT-EVENT is set
//   swv_diag_check gpu          swv_monitor_gpu of sigweave.dll on the primary monitor (needs a display)
//   swv_diag_check dll-crash    starts "dll-crash-child" and checks the crash line naming sigweave.dll,
//                               the crash dump, the exit code and one system report
//   swv_diag_check dll-crash-child  attaches two windows through swv_diag (the first attach installs
//                               the crash filter), then calls swv_get_frame_status on a wild tunnel
//   swv_diag_check watch        attaches its window through swv_diag, reports playing and a picture,
//                               stops pumping messages: the not-responding line, the stuck line and a
//                               hang dump written by the dump process the watchdog starts
//
// Every mode that writes a log points PROGRAMDATA at a folder of its own, so tests running side by side
// never read each other's lines. Prints "ok: ..." / "FAIL: ..." lines; the exit code is the failure count.
#include "../common/wine_check.h"

#include "sigweave/context/platform_context.h"
#include "sigweave/diagnostics/crash_filter.h"

#include <aclapi.h>
#include <dxgi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using WINECHECK::Check;
using WINECHECK::DllPath;
using WINECHECK::g_failures;
using WINECHECK::LogLines;
using WINECHECK::OwnPath;
using WINECHECK::PrivateProgramData;
using WINECHECK::ReadFile;
using WINECHECK::Rundll32;

namespace {

std::string Narrow(const std::wstring& text) {
    return SIGWEAVE::DvUtf8FromWide(text);
}

int CountMatching(const std::vector<std::string>& lines, const std::string& pattern) {
    const std::regex re(pattern);
    int count = 0;
    for (const std::string& line : lines) {
        count += std::regex_search(line, re) ? 1 : 0;
    }
    return count;
}

std::vector<std::wstring> Files(const std::wstring& folder, const wchar_t* pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    const HANDLE find = ::FindFirstFileW((folder + L"\\" + pattern).c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        names.emplace_back(found.cFileName);
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

// Runs a command line and waits for it: its exit code, or ~0 when it could not start or ran over.
DWORD Run(std::wstring commandLine, const wchar_t* application = nullptr, DWORD timeoutMs = 90000) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(application, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &info)) {
        return ~DWORD{0};
    }
    DWORD code = ~DWORD{0};
    if (::WaitForSingleObject(info.hProcess, timeoutMs) == WAIT_OBJECT_0) {
        ::GetExitCodeProcess(info.hProcess, &code);
    } else {
        ::TerminateProcess(info.hProcess, 99);
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return code;
}

// ---- crash ----

__attribute__((noinline)) void WriteThroughAWildPointer() {
    volatile int* wild = reinterpret_cast<volatile int*>(0x10);
    *wild = 1;
}

int CrashChild() {
    static SIGWEAVE::CDvPlatformContext context({.processes = true, .diagnostics = true});
    static SIGWEAVE::CDvCrashFilter filter(context.System());
    if (!filter.Install()) {
        return 3;
    }
    WriteThroughAWildPointer();
    return 4;
}

int Crash() {
    const std::wstring programData = PrivateProgramData(L"swv-diag-crash-");
    const DWORD code = Run(L"\"" + OwnPath() + L"\" crash-child");
    Check(
        code == 0xC0000005u, "the crashing child ends with 0xC0000005 (got 0x" + [code] {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(code));
            return std::string(hex);
        }() + ")");
    const auto lines = LogLines(programData);
    Check(CountMatching(lines,
                        R"(^Diagnostics: swv_diag_check\.exe crashed: exception 0xc0000005 at )"
                        R"(swv_diag_check\.exe\+0x[0-9a-f]+ \(writing address 0x10\), thread \d+\.$)") == 1,
          "one crash line names the module + offset and the written address");
    const auto dumps = Files(programData + L"\\LumaForge", L"crash-*.dmp");
    Check(dumps.size() == 1, "one crash dump");
    if (!dumps.empty()) {
        Check(ReadFile(programData + L"\\LumaForge\\" + dumps[0]).starts_with("MDMP"),
              "the dump begins with MDMP");
        Check(CountMatching(lines, "^Diagnostics: dump file .*\\\\" + Narrow(dumps[0]) + "$") == 1,
              "the dump file line names it");
    }
    return g_failures;
}

// ---- hang ----

void PlantDump(const std::wstring& path, int daysAgo) {
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    ::WriteFile(file, "MDMP", 4, &written, nullptr);
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t{};
    t.LowPart = now.dwLowDateTime;
    t.HighPart = now.dwHighDateTime;
    t.QuadPart -= static_cast<ULONGLONG>(daysAgo) * 864000000000ull;
    const FILETIME then{t.LowPart, t.HighPart};
    ::SetFileTime(file, nullptr, nullptr, &then);
    ::CloseHandle(file);
}

DWORD WINAPI IdleWorker(void* quit) {
    ::WaitForSingleObject(static_cast<HANDLE>(quit), 120000);
    return 0;
}

int Idle(const wchar_t* ready, const wchar_t* quitName) {
    const HANDLE quit = ::OpenEventW(SYNCHRONIZE, FALSE, quitName);
    const HANDLE worker = ::CreateThread(nullptr, 0, &IdleWorker, quit, 0, nullptr);
    using SetDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    using GetDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const auto set = reinterpret_cast<SetDescriptionFn>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
    const auto get = reinterpret_cast<GetDescriptionFn>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "GetThreadDescription")));
    bool described = false;
    if (set != nullptr && get != nullptr && SUCCEEDED(set(worker, L"swv worker\nsecond line"))) {
        PWSTR text = nullptr;
        described = SUCCEEDED(get(worker, &text)) && text != nullptr &&
                    std::wstring(text) == L"swv worker\nsecond line";
        ::LocalFree(text);
    }
    // The ready event's name with "-described" appended tells the parent the system keeps descriptions.
    if (described) {
        ::SetEvent(::OpenEventW(EVENT_MODIFY_STATE, FALSE, (std::wstring(ready) + L"-described").c_str()));
    }
    const HANDLE readyEvent = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, ready);
    ::SetEvent(readyEvent);
    ::WaitForSingleObject(quit, 120000);
    ::WaitForSingleObject(worker, 10000);
    return 0;
}

// The SIDs the file's access list lets in (allow entries), as strings.
std::vector<std::string> AllowedSids(const std::wstring& path) {
    std::vector<std::string> sids;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return {"unreadable"};
    }
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        LPWSTR sid = nullptr;
        if (::GetAce(dacl, i, &entry) &&
            static_cast<ACE_HEADER*>(entry)->AceType == ACCESS_ALLOWED_ACE_TYPE &&
            ::ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart, &sid)) {
            sids.push_back(Narrow(sid));
            ::LocalFree(sid);
        }
    }
    ::LocalFree(descriptor);
    return sids;
}

std::string CurrentUserSid() {
    HANDLE token = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
    unsigned char user[256];
    DWORD bytes = 0;
    ::GetTokenInformation(token, TokenUser, user, sizeof user, &bytes);
    ::CloseHandle(token);
    LPWSTR sid = nullptr;
    ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid);
    std::string text = sid != nullptr ? Narrow(sid) : "";
    ::LocalFree(sid);
    return text;
}

bool LetsOthersIn(const std::vector<std::string>& sids) {
    // Everyone, Authenticated Users, Users.
    return std::any_of(sids.begin(), sids.end(), [](const std::string& sid) {
        return sid == "S-1-1-0" || sid == "S-1-5-11" || sid == "S-1-5-32-545";
    });
}

// The dump's access list lets the user in and no group of other users (Wine adds SYSTEM to every file's
// list, and lists Everyone for a file made without one: the planted file shows the check would see it).
void CheckOwnerOnly(const std::wstring& dump, const std::wstring& planted) {
    const auto sids = AllowedSids(dump);
    std::string shown;
    for (const std::string& sid : sids) {
        shown += " " + sid;
    }
    Check(std::find(sids.begin(), sids.end(), CurrentUserSid()) != sids.end() && !LetsOthersIn(sids),
          "the dump lets its owner in and no other users (" + shown + " )");
    Check(LetsOthersIn(AllowedSids(planted)), "a file made without an access list lets other users in here");
}

int Hang() {
    const std::wstring programData = PrivateProgramData(L"swv-diag-hang-");
    const std::wstring folder = programData + L"\\LumaForge";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    for (int i = 1; i <= 5; ++i) {
        PlantDump(folder + L"\\hang-2026010" + std::to_wstring(i) + L"-000000-1.dmp", 6 - i); // day 5 newest
    }
    PlantDump(folder + L"\\crash-20250101-000000-1.dmp", 400);

    const std::wstring tag = std::to_wstring(::GetCurrentProcessId());
    const std::wstring readyName = L"Local\\swv-diag-ready-" + tag;
    const std::wstring quitName = L"Local\\swv-diag-quit-" + tag;
    const HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
    const HANDLE quit = ::CreateEventW(nullptr, TRUE, FALSE, quitName.c_str());
    const HANDLE described = ::CreateEventW(nullptr, TRUE, FALSE, (readyName + L"-described").c_str());
    std::wstring idleLine = L"\"" + OwnPath() + L"\" idle " + readyName + L" " + quitName;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION idle{};
    if (!::CreateProcessW(nullptr, idleLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &idle)) {
        Check(false, "the idle child starts");
        return g_failures;
    }
    Check(::WaitForSingleObject(ready, 30000) == WAIT_OBJECT_0, "the idle child runs");

    const std::wstring rundll = Rundll32();
    const std::wstring entry = L"\"" + rundll + L"\" \"" + DllPath() + L"\",DvDiagDump";
    const DWORD pid = idle.dwProcessId;
    Check(Run(entry + L" " + std::to_wstring(pid), rundll.c_str()) == 0, "rundll32 DvDiagDump ends");

    const auto lines = LogLines(programData);
    const std::string p = std::to_string(pid);
    Check(CountMatching(lines, R"(^Diagnostics: call stacks of swv_diag_check\.exe \[)" + p +
                                   R"(\], \d+ threads:$)") == 1,
          "the call stacks line names the player and its id");
    Check(CountMatching(lines, R"(^  thread \d+:$)") >= 1, "a thread block without a description");
    if (::WaitForSingleObject(described, 0) == WAIT_OBJECT_0) {
        Check(CountMatching(lines, R"(^  thread \d+ "swv worker\\x0asecond line":$)") == 1,
              "the worker's description is written escaped on its thread line");
    } else {
        std::printf("ok: (no thread descriptions on this system: their escaping is checked natively)\n");
    }
    Check(CountMatching(lines, R"(^    [A-Za-z0-9_.]+\.(dll|exe)\+0x[0-9a-f]+)") >= 2,
          "frames give module + offset");
    Check(CountMatching(lines, R"(^    swv_diag_check\.exe\+0x[0-9a-f]+)") >= 1,
          "a frame lies in the player itself");
    Check(CountMatching(lines, R"(^Diagnostics: dump file .*\\hang-\d{8}-\d{6}-)" + p + R"(\.dmp$)") == 1,
          "the dump file line");
    Check(CountMatching(lines, R"(^Diagnostics: end of the call stacks of swv_diag_check\.exe \[)" + p +
                                   R"(\]\.$)") == 1,
          "the end line");

    const auto hangs = Files(folder, L"hang-*.dmp");
    const std::wstring fresh = L"-" + std::to_wstring(pid) + L".dmp";
    Check(hangs.size() == 3 && hangs[0] == L"hang-20260104-000000-1.dmp" &&
              hangs[1] == L"hang-20260105-000000-1.dmp" && hangs[2].ends_with(fresh),
          "the two newest older hang dumps and the new one remain (" + std::to_string(hangs.size()) +
              " files)");
    Check(Files(folder, L"crash-*.dmp").size() == 1, "the crash dump is not touched");
    if (!hangs.empty() && hangs.back().ends_with(fresh)) {
        Check(ReadFile(folder + L"\\" + hangs.back()).starts_with("MDMP"), "the hang dump begins with MDMP");
        CheckOwnerOnly(folder + L"\\" + hangs.back(), folder + L"\\crash-20250101-000000-1.dmp");
    }

    // The player runs on: every thread was resumed, so it ends when asked.
    ::SetEvent(quit);
    Check(::WaitForSingleObject(idle.hProcess, 15000) == WAIT_OBJECT_0,
          "the dumped process was left running");
    ::CloseHandle(idle.hThread);
    ::CloseHandle(idle.hProcess);

    Check(Run(entry, rundll.c_str()) == 0 && Run(entry + L" abc", rundll.c_str()) == 0,
          "rundll32 DvDiagDump without a process id ends");
    Check(CountMatching(LogLines(programData),
                        R"(^Diagnostics: cannot open the player \[0\] for the stack dump \(\d+\)\.$)") == 2,
          "an empty and a non-numeric command line give the cannot-open line with id 0");
    return g_failures;
}

// ---- GPU monitor ----

int Gpu() {
    PrivateProgramData(L"swv-diag-gpu-");
    const HMODULE dll = ::LoadLibraryW(DllPath().c_str());
    using MonitorGpuFn = int32_t(__cdecl*)(void*, char*, int32_t);
    const auto monitorGpu =
        reinterpret_cast<MonitorGpuFn>(reinterpret_cast<void*>(::GetProcAddress(dll, "swv_monitor_gpu")));
    Check(monitorGpu != nullptr, "sigweave.dll exports swv_monitor_gpu");
    if (monitorGpu == nullptr) {
        return g_failures;
    }
    // What DXGI itself says of the adapter behind the primary monitor.
    const HMONITOR primary = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    IDXGIFactory1* factory = nullptr;
    std::string description;
    UINT vendor = 0;
    if (SUCCEEDED(::CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory)))) {
        IDXGIAdapter1* adapter = nullptr;
        for (UINT a = 0; description.empty() && factory->EnumAdapters1(a, &adapter) == S_OK; ++a) {
            IDXGIOutput* output = nullptr;
            for (UINT o = 0; output = nullptr, adapter->EnumOutputs(o, &output) == S_OK; ++o) {
                DXGI_OUTPUT_DESC desc{};
                output->GetDesc(&desc);
                if (desc.Monitor == primary) {
                    DXGI_ADAPTER_DESC1 adapterDesc{};
                    adapter->GetDesc1(&adapterDesc);
                    description = Narrow(adapterDesc.Description);
                    vendor = adapterDesc.VendorId;
                }
                output->Release();
            }
            adapter->Release();
        }
        factory->Release();
    }
    Check(!description.empty(), "DXGI shows an adapter output on the primary monitor");

    char buffer[256];
    std::memset(buffer, 'x', sizeof buffer);
    const int32_t code = monitorGpu(primary, buffer, sizeof buffer);
    // Wine's adapter reports NVIDIA's vendor id, and no NVIDIA driver module is there to know the display.
    const int32_t expected = vendor == 0x10DE ? 4 : vendor == 0x1002 ? 2 : vendor == 0x8086 ? 3 : 4;
    Check(code == expected, "the primary monitor's code is " + std::to_string(expected) + " (got " +
                                std::to_string(code) + ", adapter \"" + description + "\")");
    const std::string text = vendor == 0x10DE ? description + " (virtual or remote display)" : description;
    Check(buffer == text, "the buffer names Wine's adapter: \"" + std::string(buffer) + "\"");

    std::memset(buffer, 'x', sizeof buffer);
    monitorGpu(primary, buffer, 8);
    Check(std::string(buffer, 8) == text.substr(0, 7) + '\0',
          "a buffer of 8 gets the first 7 bytes and a zero");
    std::memset(buffer, 'x', sizeof buffer);
    Check(monitorGpu(nullptr, buffer, sizeof buffer) == 0 && buffer[0] == '\0',
          "a null monitor: 0 and an empty text");
    std::memcpy(buffer, "keep", 5);
    Check(monitorGpu(primary, buffer, -1) == 0 && std::string(buffer) == "keep",
          "a negative size is refused untouched");
    return g_failures;
}

// ---- through the DLL: swv_diag ----

using DiagFn = void(__cdecl*)(uint32_t, uint64_t);

struct CDiagDll {
    HMODULE module = ::LoadLibraryW(DllPath().c_str());
    DiagFn diag =
        module == nullptr
            ? nullptr
            : reinterpret_cast<DiagFn>(reinterpret_cast<void*>(::GetProcAddress(module, "swv_diag")));
};

HWND CreatePlayerWindow() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &::DefWindowProcW;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"swv_diag_check_player";
    ::RegisterClassW(&windowClass);
    return ::CreateWindowExW(0, windowClass.lpszClassName, L"player", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240,
                             nullptr, nullptr, windowClass.hInstance, nullptr);
}

void Pump(DWORD ms) {
    const DWORD end = ::GetTickCount() + ms;
    while (::GetTickCount() < end) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::DispatchMessageW(&message);
        }
        ::Sleep(10);
    }
}

int DllCrashChild() {
    CDiagDll dll;
    using GetStatusFn = int32_t(__cdecl*)(void*, void*);
    const auto getStatus = reinterpret_cast<GetStatusFn>(
        reinterpret_cast<void*>(::GetProcAddress(dll.module, "swv_get_frame_status")));
    if (dll.diag == nullptr || getStatus == nullptr) {
        return 3;
    }
    const HWND first = CreatePlayerWindow();
    const HWND second = CreatePlayerWindow();
    dll.diag(0, reinterpret_cast<uint64_t>(first));
    dll.diag(0, reinterpret_cast<uint64_t>(second));
    unsigned char status[48] = {48, 0, 0, 0, 2, 0, 0, 0};
    return getStatus(reinterpret_cast<void*>(0x10), status) + 4; // never returns: the tunnel is wild
}

int DllCrash() {
    const std::wstring programData = PrivateProgramData(L"swv-diag-dll-crash-");
    const DWORD code = Run(L"\"" + OwnPath() + L"\" dll-crash-child");
    Check(code == 0xC0000005u, "the child ends with 0xC0000005 (got " + std::to_string(code) + ")");
    const auto lines = LogLines(programData);
    Check(CountMatching(lines,
                        R"(^Diagnostics: swv_diag_check\.exe crashed: exception 0xc0000005 at )"
                        R"(sigweave\.dll\+0x[0-9a-f]+ \(reading address 0x[0-9a-f]+\), thread \d+\.$)") == 1,
          "one crash line names sigweave.dll + offset and the read address");
    const auto dumps = Files(programData + L"\\LumaForge", L"crash-*.dmp");
    Check(dumps.size() == 1 && ReadFile(programData + L"\\LumaForge\\" + dumps[0]).starts_with("MDMP"),
          "one crash dump beginning with MDMP");
    Check(CountMatching(lines, R"(^System: Windows \d+\.\d+ build \d+\.$)") == 1,
          "two attaches write the system report once");
    // Under Xvfb DXGI shows Wine's adapter and its display.
    Check(CountMatching(
              lines,
              R"(^System: graphics .+, driver \d+\.\d+\.\d+\.\d+( \(NVIDIA \d+\.\d\d\))?, \d+ MB\.$)") == 1,
          "the report names the adapter with its driver");
    Check(CountMatching(lines, R"(^System: display \\\\\.\\DISPLAY1 \d+x\d+ \d+ Hz, Windows HDR )") == 1,
          "the report names the display with its mode");
    return g_failures;
}

int Watch() {
    const std::wstring programData = PrivateProgramData(L"swv-diag-watch-");
    CDiagDll dll;
    Check(dll.diag != nullptr, "sigweave.dll exports swv_diag");
    if (dll.diag == nullptr) {
        return g_failures;
    }
    const HWND window = CreatePlayerWindow();
    Pump(300);
    dll.diag(0, reinterpret_cast<uint64_t>(window));
    dll.diag(2, 0);
    dll.diag(5, 10'000'000);
    Pump(1500);
    // The player hangs: its window thread pumps no more messages.
    const DWORD start = ::GetTickCount();
    std::vector<std::string> lines;
    bool dumped = false;
    while (!dumped && ::GetTickCount() - start < 60000) {
        ::Sleep(500);
        lines = LogLines(programData);
        dumped = CountMatching(lines, R"(^Diagnostics: end of the call stacks of swv_diag_check\.exe)") == 1;
    }
    const DWORD took = ::GetTickCount() - start;
    Check(
        CountMatching(
            lines,
            R"(^Diagnostics: the player window is not responding \(playing, last picture shown \d+ ms ago\)\.$)") ==
            1,
        "the not-responding line");
    Check(CountMatching(
              lines, R"(^Diagnostics: stuck for \d+ ms; recording the call stacks of all threads\.$)") == 1,
          "the stuck line");
    Check(CountMatching(lines, R"(^Diagnostics: call stacks of swv_diag_check\.exe \[)" +
                                   std::to_string(::GetCurrentProcessId()) + R"(\], \d+ threads:$)") == 1,
          "the dump process walked this process's threads");
    Check(Files(programData + L"\\LumaForge", L"hang-*.dmp").size() == 1, "one hang dump");
    // About 12 s on an idle machine (8 s stuck, then the dump process); the bound only catches a watchdog
    // that never fires, not a slow machine.
    Check(dumped, "the dump process ended " + std::to_string(took) + " ms after the hang");
    Pump(200);
    return g_failures;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"crash") {
        return Crash();
    }
    if (mode == L"crash-child") {
        return CrashChild();
    }
    if (mode == L"hang") {
        return Hang();
    }
    if (mode == L"idle" && argc > 3) {
        return Idle(argv[2], argv[3]);
    }
    if (mode == L"gpu") {
        return Gpu();
    }
    if (mode == L"dll-crash") {
        return DllCrash();
    }
    if (mode == L"dll-crash-child") {
        return DllCrashChild();
    }
    if (mode == L"watch") {
        return Watch();
    }
    std::printf("usage: swv_diag_check crash|hang|gpu\n");
    return 2;
}
