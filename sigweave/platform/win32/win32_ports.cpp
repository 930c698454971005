// The Win32 clock and environment ports and the process-wide production context.
#include "sigweave/platform/win32/win32_ports.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace SIGWEAVE {

uint64_t CDvWin32Clock::TickMs() {
    return ::GetTickCount64();
}

void CDvWin32Clock::SleepMs(uint32_t ms) {
    ::Sleep(ms);
}

DvLocalTime CDvWin32Clock::LocalTime() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

std::optional<std::wstring> CDvWin32Environment::GetVariable(std::wstring_view name) {
    const std::wstring key(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD got =
            ::GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (got == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::wstring(); // set but empty
        }
        if (got < value.size()) {
            value.resize(got);
            return value;
        }
        value.resize(got); // got is the size needed, terminator included
    }
}

uint32_t CDvWin32Environment::CurrentProcessId() {
    return ::GetCurrentProcessId();
}

namespace {

struct CDvProductionPorts {
    CDvWin32Clock clock;
    CDvWin32Files files;
    CDvWin32Environment environment;
    DvSystem system{&clock, &files, &environment};
};

} // namespace

DvSystem& DvProcessSystem() {
    // Never destroyed: code running while the DLL unloads may still log.
    static CDvProductionPorts* ports = new CDvProductionPorts;
    return ports->system;
}

std::unique_ptr<IDvClock> DvCreatePlatformClock() {
    return std::make_unique<CDvWin32Clock>();
}
std::unique_ptr<IDvFiles> DvCreatePlatformFiles() {
    return std::make_unique<CDvWin32Files>();
}
std::unique_ptr<IDvEnvironment> DvCreatePlatformEnvironment() {
    return std::make_unique<CDvWin32Environment>();
}

} // namespace SIGWEAVE
