// DvLog: the single way the library reports anything.
//
// Every text goes to the shared log file under the program-data folder; texts written in the player
// process are also forwarded to the host's log callback with a level derived from the text.
#pragma once

#include <functional>
#include <string_view>

#if defined(__GNUC__)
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

// Formatted entry: printf-style, cut to 1023 characters, written to the file and routed to the host.
void DvLogFormat(const char* format, ...) SWV_PRINTF_FORMAT(1, 2);

// Typed entry through the default sink ("warning: ", "info: " or "debug: " before the text).
void DvLogTyped(DvLogLevel level, std::string_view text);

// The default typed sink of the process-wide log.
DvLogSink DvDefaultLogSink();

// The file writer alone (what swv_log uses): the whole text, never forwarded to the host.
void DvLogWriteFile(std::string_view text);

// Install / clear the process's host callback pair (under the log lock).
void DvLogSetHostCallback(DvHostLogCallback callback, void* user);
void DvLogClearHostCallback();

} // namespace SIGWEAVE
