// What the Windows test programs of the Wine tier share: "ok: ..." / "FAIL: ..." lines with a failure
// count (the program's exit code), the paths of the program itself and of the files beside it, and the
// library's log as lines.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace WINECHECK {

inline int g_failures = 0;

inline void Check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok) {
        ++g_failures;
    }
}

// The full path of the running program (any length).
inline std::wstring OwnPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD got = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (got < path.size()) {
            path.resize(got);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// A file in the program's own folder (the test programs sit next to sigweave.dll in bin/).
inline std::wstring SiblingPath(const wchar_t* name) {
    std::wstring path = OwnPath();
    path.resize(path.find_last_of(L"\\/") + 1);
    return path + name;
}

inline std::wstring DllPath() {
    return SiblingPath(L"sigweave.dll");
}

// A whole file's bytes ("" when it cannot be read).
inline std::string ReadFile(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary); // mingw's libstdc++ takes wide paths
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The library's log under the program-data folder, as lines without their stamps.
inline std::vector<std::string> LogLines(const std::wstring& programData) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(programData + L"\\LumaForge\\mpv-dv.log"));
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d+\] (.*)\r$)");
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_match(line, match, stamp)) {
            lines.push_back(match[1].str());
        }
    }
    return lines;
}

// A fresh folder "<prefix><pid>" under the temp folder, made the process's PROGRAMDATA (inherited by the
// processes it starts).
inline std::wstring PrivateProgramData(const std::wstring& prefix) {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + prefix + std::to_wstring(::GetCurrentProcessId());
    ::CreateDirectoryW(folder.c_str(), nullptr);
    ::SetEnvironmentVariableW(L"PROGRAMDATA", folder.c_str());
    return folder;
}

// The system folder's rundll32.exe.
inline std::wstring Rundll32() {
    wchar_t system[MAX_PATH];
    ::GetSystemDirectoryW(system, MAX_PATH);
    return std::wstring(system) + L"\\rundll32.exe";
}

} // namespace WINECHECK
