// The exit guard's start inside sigweave.dll, as a player meets it: a player loads a copy of the library,
// creates a tunnel (which takes the output ownership the guard inherits) on Wine's Direct3D 11 device and
// attaches its window through swv_diag, whose first attach starts the guard through the library's own
// start. Where the copy lies decides what the start finds:
//   - its folder as loaded: the guard runs and logs the player's end;
//   - a path of 260 characters or more: the module path does not fit, no rundll32 is started;
//   - renamed after loading (the library updated while the player runs): rundll32 finds no library;
//   - replaced after loading by a library without the guard's entry: rundll32 finds no entry;
//   - replaced after loading by a library whose guard entry stays silent and never ends (as rundll32 on
//     Windows' message box does): the start gives up after its bound and ends that rundll32.
// In the last four the start logs its failure line and no process is left running.
//
//   swv_guard_start_check                 runs the cases (each player in a job that counts its processes)
//   swv_guard_start_check player HOW PATH the player of one case (HOW: keep, rename, replace, silent)
//
// Needs the real HLSL compiler (see with-hlsl-compiler.sh) so that the tunnel can be created. Prints
// "ok: ..." / "FAIL: ..." lines; the exit code is the failure count.
#include "../common/wine_check.h"

#include <d3d11.h>

#include "sigweave.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using WINECHECK::Check;
using WINECHECK::DllPath;
using WINECHECK::g_failures;
using WINECHECK::LogLines;
using WINECHECK::OwnPath;
using WINECHECK::PrivateProgramData;

namespace {

constexpr char kFailedLine[] = "Dolby Vision output: exit guard could not start; output will not be changed.";

template <typename F>
F Export(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

void PrintLine(void*, int32_t, const char* text) {
    std::printf("  player log: %s\n", text);
    std::fflush(stdout);
}

// The player of one case. Exit codes: 0 attached, 3 no library or export, 5 no device, 6 no tunnel,
// 4 the library could not be moved or replaced.
int Player(const std::wstring& how, const std::wstring& path) {
    const HMODULE dll = ::LoadLibraryW(path.c_str());
    if (dll == nullptr) {
        return 3;
    }
    const auto create = Export<decltype(&swv_create)>(dll, "swv_create");
    const auto destroy = Export<decltype(&swv_destroy)>(dll, "swv_destroy");
    const auto diag = Export<decltype(&swv_diag)>(dll, "swv_diag");
    if (create == nullptr || destroy == nullptr || diag == nullptr) {
        return 3;
    }
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    ID3D11Device* device = nullptr;
    if (FAILED(::D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                                   D3D11_SDK_VERSION, &device, nullptr, nullptr))) {
        return 5;
    }
    swv_tunnel* tunnel = create(device, &PrintLine, nullptr, nullptr);
    if (tunnel == nullptr) {
        device->Release();
        return 6;
    }
    const std::wstring moved = path + L".old";
    if (how != L"keep" && !::MoveFileW(path.c_str(), moved.c_str())) {
        return 4;
    }
    if (how == L"replace") {
        // A library that loads but has no guard entry in place of the one loaded.
        wchar_t system[MAX_PATH];
        ::GetSystemDirectoryW(system, MAX_PATH);
        if (!::CopyFileW((std::wstring(system) + L"\\version.dll").c_str(), path.c_str(), TRUE)) {
            return 4;
        }
    }
    if (how == L"silent") {
        const std::wstring own = OwnPath();
        const std::wstring silent = own.substr(0, own.find_last_of(L'\\') + 1) + L"swv_silent_guard.dll";
        if (!::CopyFileW(silent.c_str(), path.c_str(), TRUE)) {
            return 4;
        }
    }
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &::DefWindowProcW;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"swv_guard_start_player";
    ::RegisterClassW(&windowClass);
    const HWND window = ::CreateWindowExW(0, windowClass.lpszClassName, L"player", WS_OVERLAPPEDWINDOW, 0, 0,
                                          320, 240, nullptr, nullptr, windowClass.hInstance, nullptr);
    // Attached twice: only the first attach of the process starts the guard.
    for (int i = 0; i < 2; ++i) {
        diag(SWV_DIAG_ATTACH, reinterpret_cast<uint64_t>(window));
        diag(SWV_DIAG_DETACH, 0);
    }
    destroy(tunnel);
    device->Release();
    ::DestroyWindow(window);
    return 0;
}

// A copy of sigweave.dll at path, its folders made as needed (through the long-path prefix).
bool CopyDll(const std::wstring& path) {
    for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
        ::CreateDirectoryW((L"\\\\?\\" + path.substr(0, at)).c_str(), nullptr);
    }
    return ::CopyFileW(DllPath().c_str(), (L"\\\\?\\" + path).c_str(), FALSE) != 0;
}

// The log lines after the first `from`.
std::vector<std::string> LinesSince(const std::wstring& programData, size_t from) {
    std::vector<std::string> lines = LogLines(programData);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())));
    return lines;
}

int Run() {
    const std::wstring programData = PrivateProgramData(L"swv-guard-start-");
    struct Case {
        const char* name;
        std::wstring path;
        const wchar_t* how;
        bool runs;     // the guard runs
        DWORD helpers; // processes the player started (the guard's rundll32)
    };
    const std::wstring base = programData + L"\\lib";
    std::wstring deep = base + L"\\deep";
    while (deep.size() < 262) {
        deep += L"\\a-folder-name-of-forty-characters-long-x";
    }
    const Case cases[] = {
        {"the library where it was loaded", base + L"\\plain\\sigweave.dll", L"keep", true, 1},
        {"a library path of 260+ characters", deep + L"\\sigweave.dll", L"keep", false, 0},
        {"the library renamed after it was loaded", base + L"\\renamed\\sigweave.dll", L"rename", false, 1},
        {"a library without the guard entry in its place", base + L"\\replaced\\sigweave.dll", L"replace",
         false, 1},
        {"a library whose guard entry stays silent in its place", base + L"\\silent\\sigweave.dll", L"silent",
         false, 1},
    };
    for (const Case& c : cases) {
        const std::string name = c.name;
        std::printf("-- %s (%zu characters)\n", c.name, c.path.size());
        if (!CopyDll(c.path)) {
            Check(false, name + ": the copy of sigweave.dll exists");
            continue;
        }
        const size_t before = LogLines(programData).size();
        // The player runs in a job, so every process it starts is counted.
        const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
        std::wstring line = L"\"" + OwnPath() + L"\" player " + c.how + L" \"" + c.path + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        const DWORD t0 = ::GetTickCount();
        if (job == nullptr || !::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                                                CREATE_SUSPENDED, nullptr, nullptr, &startup, &info)) {
            Check(false, name + ": the player starts in a job");
            continue;
        }
        Check(::AssignProcessToJobObject(job, info.hProcess) != 0, name + ": the player is in the job");
        ::ResumeThread(info.hThread);
        DWORD code = ~DWORD{0};
        if (::WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0) {
            ::GetExitCodeProcess(info.hProcess, &code);
        } else {
            ::TerminateProcess(info.hProcess, 99);
        }
        const DWORD elapsed = ::GetTickCount() - t0;
        Check(code == 0, name + ": the player attached its window (exit code " + std::to_string(code) + ")");

        // A guard that runs logs the player's end once it saw it.
        const std::string exitedPrefix =
            "Diagnostics: swv_guard_start_check.exe [" + std::to_string(info.dwProcessId) + "] has exited";
        std::vector<std::string> lines;
        bool exited = false;
        const DWORD settle = ::GetTickCount();
        do {
            ::Sleep(100);
            lines = LinesSince(programData, before);
            exited = std::any_of(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.rfind(exitedPrefix, 0) == 0; });
        } while (!exited && ::GetTickCount() - settle < (c.runs ? 10000u : 1500u));
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        const bool counted = ::QueryInformationJobObject(job, JobObjectBasicAccountingInformation,
                                                         &accounting, sizeof accounting, nullptr) != 0;
        // A rundll32 that lives on for seconds may have Wine start a process of its own beside it (seen here:
        // one more); what matters for it is that none is left running.
        const bool silent = std::wstring(c.how) == L"silent";
        Check(counted && (silent ? accounting.TotalProcesses >= 1 + c.helpers
                                 : accounting.TotalProcesses == 1 + c.helpers),
              name + ": the player started " + std::to_string(c.helpers) + " helper process(es) (got " +
                  std::to_string(counted ? accounting.TotalProcesses - 1 : 0) + ")");
        Check(counted && accounting.ActiveProcesses == 0,
              name + ": no process of the player is left running (" +
                  std::to_string(counted ? accounting.ActiveProcesses : 0) + ")");
        const auto failures = std::count(lines.begin(), lines.end(), std::string(kFailedLine));
        Check(failures == (c.runs ? 0 : 1),
              name + ": " + (c.runs ? "no" : "one") + " \"could not start\" line");
        Check(exited == c.runs, name + (c.runs ? ": the guard logs the player's end" : ": no guard ran"));
        if (!c.runs && !silent) {
            Check(elapsed < 8000, name + ": the failed start is seen at once, not after the running bound (" +
                                      std::to_string(elapsed) + " ms)");
        }
        ::CloseHandle(info.hThread);
        ::CloseHandle(info.hProcess);
        ::CloseHandle(job);
    }
    return g_failures;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode.empty()) {
        return Run();
    }
    if (mode == L"player" && argc > 3) {
        return Player(argv[2], argv[3]);
    }
    std::printf("usage: swv_guard_start_check [player keep|rename|replace PATH]\n");
    return 100;
}
