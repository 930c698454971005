// The Win32 clock and environment ports.
#include "sigweave/platform/win32/win32_ports.h"

#include "sigweave/platform/win32/windows_api.h"

#include <chrono>

namespace SIGWEAVE {

// Counts from system start and ignores changes to the wall clock, so differences are fit for
// timeouts; the step is roughly 10 to 16 ms.
uint64_t CDvWin32Clock::TickMs() {
    return ::GetTickCount64();
}

void CDvWin32Clock::SleepMs(uint32_t ms) {
    ::Sleep(ms);
}

bool CDvWin32Clock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t ms,
                            const std::function<bool()>& done) {
    // The caller must hold lock; done runs with it held, and spurious wakeups are absorbed. The
    // result is done's last value, so it can be true even when the time has run out.
    return cv.wait_for(lock, std::chrono::milliseconds(ms), done);
}

DvLocalTime CDvWin32Clock::LocalTime() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

std::optional<std::wstring> CDvWin32Environment::GetVariable(std::wstring_view name) {
    const std::wstring key(name);
    std::wstring value(256, L'\0');
    // A value of 300 characters first returns 301, the buffer grows to 301, and the second call
    // returns 300 and fits. It loops because the variable can grow between calls.
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD got =
            ::GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
        // 0 covers both a missing and an empty variable; the last error, cleared before the call,
        // separates them.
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
