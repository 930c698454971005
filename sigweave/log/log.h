// DvLog: the single way the library reports anything.
//
// Every text goes to the shared log file "<PROGRAMDATA>\LumaForge\mpv-dv.log" (rotated to
// "mpv-dv.old.log" past 2 MiB); texts written in the player process are also forwarded to the host's
// log callback with a level derived from the text. Every DvSystem carries its DvLog, and everything that
// logs is handed the log of its context; portable code never reaches a process-wide one.
#pragma once

#include "sigweave/base/names.h" // folder and file names of the log
#include "sigweave/platform/ports.h"

#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// The log formats with the C99 conventions (%zu, %llu, %ls) on every platform: mingw-w64's vsnprintf is
// its own C99 one (__USE_MINGW_ANSI_STDIO), so the compiler checks formats as gnu_printf there.
#if defined(__MINGW32__) && defined(__GNUC__) && !defined(__clang__)
#define SWV_PRINTF_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#elif defined(__GNUC__)
#define SWV_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define SWV_PRINTF_FORMAT(fmt, args)
#endif

namespace SIGWEAVE {

enum class DvLogLevel : int { Debug = 0, Info = 1, Warning = 2 };

// Host levels (what the host callback receives).
inline constexpr int kHostLevelWarning = 1;
inline constexpr int kHostLevelInfo = 2;
inline constexpr int kHostLevelDebug = 3;

// The host's log callback: (user value, host level, text valid only during the call).
using DvHostLogCallback = void (*)(void* user, int level, const char* text);

// Typed sink: components that log by level hold one.
using DvLogSink = std::function<void(DvLogLevel, std::string_view)>;

// Limits of the log.
inline constexpr size_t kDvLogEntryChars = 1023;         // a formatted entry is cut to this
inline constexpr uint64_t kDvLogRotateBytes = 2'097'152; // a larger file is rotated before the next append

// The program-data folder the log and the recovery journal live under: PROGRAMDATA, unless it is unset,
// empty or kDvLogProgramDataChars characters or longer; then "C:\ProgramData" (sigweave/base/names.h).
std::wstring DvProgramDataFolder(IDvEnvironment& environment);

// The host level a formatted text is forwarded with, and the part of it forwarded (a recognised
// "warning: ", "info: " or "debug: " prefix is removed). Exposed for tests.
struct DvHostRouting {
    int level;
    std::string_view text;
};
DvHostRouting DvClassifyForHost(std::string_view text);

// True when text is empty or only spaces, tabs, line feeds and carriage returns.
bool DvLogIsBlank(std::string_view text);

// The log of one DvSystem (clock, files and environment must be set; they outlive the log).
class DvLog {
public:
    explicit DvLog(DvSystem& system) : m_system(system) {}
    DvLog(const DvLog&) = delete;
    DvLog& operator=(const DvLog&) = delete;

    // Formatted entry: formats, cuts to 1023 characters, writes to the file, forwards to the host.
    void Format(const char* format, ...) SWV_PRINTF_FORMAT(2, 3);
    void FormatV(const char* format, va_list args);

    // Typed entry through the default sink: "%s: %s" with "warning", "info" or "debug".
    void Typed(DvLogLevel level, std::string_view text);
    DvLogSink Sink();

    // The file writer alone: the whole text, never forwarded.
    void WriteFile(std::string_view text);
    // The file writer for threads that must not block on the log: a crash filter (whose thread may hold
    // the log's lock itself) and the watchdog (whose host may be hung). Waits at most lockWaitMs of the
    // context's clock for the lock; without it (or when the calling thread holds it) the text is
    // appended all the same, unlocked and without the rotation check.
    void WriteFileBounded(std::string_view text, uint32_t lockWaitMs);
    // Formats as Format does (1023 characters) into the bounded file writer only.
    void FormatFileBounded(uint32_t lockWaitMs, const char* format, ...) SWV_PRINTF_FORMAT(3, 4);

    void SetHostCallback(DvHostLogCallback callback, void* user);
    void ClearHostCallback();

    // The log folder ("<program data>\LumaForge"), the file and the rotated file, as of now.
    std::wstring FolderPath();
    std::wstring FilePath();
    std::wstring RotatedPath();

private:
    // The log's lock: exclusive, with a bounded try that also knows when the calling thread is the holder.
    class CDvLogLock {
    public:
        void lock();
        void unlock();
        bool TryLockFor(IDvClock& clock, uint32_t ms);

    private:
        std::mutex m_state;
        std::condition_variable m_released;
        bool m_held = false;
        std::thread::id m_owner;
    };

    // Routes an already formatted (and cut) null-terminated text.
    void Route(const char* text, size_t length);
    std::wstring FolderPathUnlocked();
    // The append itself (the caller holds the lock, or writes unlocked without rotation).
    void AppendUnlocked(std::string_view text, bool rotate);

    DvSystem& m_system;
    CDvLogLock m_lock; // held for the file write and for reading the callback pair only
    DvHostLogCallback m_callback = nullptr;
    void* m_user = nullptr;
};

} // namespace SIGWEAVE
