#include "sigweave/log/log.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace SIGWEAVE {

namespace {

constexpr std::string_view kFailureWords[] = {"failed",   "cannot",      "could not",
                                              "rejected", "not applied", "did not"};

struct DvLevelPrefix {
    std::string_view prefix;
    int level;
};
constexpr DvLevelPrefix kLevelPrefixes[] = {
    {"warning: ", kHostLevelWarning},
    {"info: ", kHostLevelInfo},
    {"debug: ", kHostLevelDebug},
};

const char* LevelWord(DvLogLevel level) {
    switch (level) {
    case DvLogLevel::Warning:
        return "warning";
    case DvLogLevel::Info:
        return "info";
    default:
        return "debug";
    }
}

// Appends the lines of text, each with the time stamp and process id, ending in CR LF.
void AppendLines(std::string& out, std::string_view text, const DvLocalTime& time, uint32_t processId) {
    char stamp[64];
    const int stampLength = std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u [%lu] ",
                                          unsigned{time.year}, unsigned{time.month}, unsigned{time.day},
                                          unsigned{time.hour}, unsigned{time.minute}, unsigned{time.second},
                                          unsigned{time.millisecond}, static_cast<unsigned long>(processId));
    const std::string_view prefix(stamp, stampLength > 0 ? static_cast<size_t>(stampLength) : 0);

    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view piece = text.substr(start, end - start);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\r')) {
            piece.remove_suffix(1);
        }
        if (!piece.empty()) {
            out.append(prefix);
            out.append(piece);
            out.append("\r\n");
        }
        start = end + 1;
    }
}

} // namespace

bool DvLogIsBlank(std::string_view text) {
    return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

DvHostRouting DvClassifyForHost(std::string_view text) {
    for (const DvLevelPrefix& entry : kLevelPrefixes) {
        if (text.starts_with(entry.prefix)) {
            return {entry.level, text.substr(entry.prefix.size())};
        }
    }
    const bool failure = std::any_of(std::begin(kFailureWords), std::end(kFailureWords),
                                     [text](std::string_view word) { return text.find(word) != text.npos; });
    return {failure ? kHostLevelWarning : kHostLevelInfo, text};
}

// ---- DvLog ----

std::wstring DvProgramDataFolder(IDvEnvironment& environment) {
    // An empty value would make a relative path: it counts as missing, as on Windows (a 260-character
    // buffer reads an empty variable as "not there").
    if (auto value = environment.GetVariable(kDvProgramDataVariable);
        value && !value->empty() && value->size() < kDvLogProgramDataChars) {
        return std::move(*value);
    }
    return std::wstring(kDvLogFallbackProgramData);
}

std::wstring DvLog::FolderPathUnlocked() {
    std::wstring folder = DvProgramDataFolder(*m_system.environment);
    folder += kDvLogFolderName;
    return folder;
}

std::wstring DvLog::FolderPath() {
    return FolderPathUnlocked();
}

std::wstring DvLog::FilePath() {
    return FolderPathUnlocked() + std::wstring(kDvLogFileName);
}

std::wstring DvLog::RotatedPath() {
    return FolderPathUnlocked() + std::wstring(kDvLogRotatedFileName);
}

void DvLog::CDvLogLock::lock() {
    std::unique_lock state(m_state);
    m_released.wait(state, [this] { return !m_held; });
    m_held = true;
    m_owner = std::this_thread::get_id();
}

void DvLog::CDvLogLock::unlock() {
    {
        std::lock_guard state(m_state);
        m_held = false;
        m_owner = {};
    }
    m_released.notify_all();
}

bool DvLog::CDvLogLock::TryLockFor(IDvClock& clock, uint32_t ms) {
    std::unique_lock state(m_state);
    if (m_held && m_owner == std::this_thread::get_id()) {
        return false; // the caller holds it: waiting would wait for itself
    }
    if (!clock.WaitFor(state, m_released, ms, [this] { return !m_held; })) {
        return false;
    }
    m_held = true;
    m_owner = std::this_thread::get_id();
    return true;
}

void DvLog::AppendUnlocked(std::string_view text, bool rotate) {
    IDvFiles& files = *m_system.files;
    const std::wstring folder = FolderPathUnlocked();
    (void)files.CreateFolder(folder); // an existing folder or a failure: the append decides
    const std::wstring file = folder + std::wstring(kDvLogFileName);

    DvFileAttributes attributes;
    if (rotate && files.GetAttributes(file, attributes) == kDvErrorSuccess &&
        attributes.size > kDvLogRotateBytes) {
        const std::wstring rotated = folder + std::wstring(kDvLogRotatedFileName);
        (void)files.ReplaceRename(file, rotated); // on failure the append goes to the large file
    }

    // One time stamp for all lines of the text.
    const DvLocalTime now = m_system.clock->LocalTime();
    const uint32_t processId = m_system.environment->CurrentProcessId();
    std::string lines;
    lines.reserve(text.size() + 64);
    AppendLines(lines, text, now, processId);
    // One append per text: lines of other processes fall between texts, never inside one.
    (void)files.AppendText(file, lines);
}

void DvLog::WriteFile(std::string_view text) {
    if (DvLogIsBlank(text)) {
        return;
    }
    try {
        std::lock_guard guard(m_lock);
        AppendUnlocked(text, true);
    } catch (...) {
        // Nothing in the log raises an error to its caller.
    }
}

void DvLog::WriteFileBounded(std::string_view text, uint32_t lockWaitMs) {
    if (DvLogIsBlank(text)) {
        return;
    }
    try {
        if (m_lock.TryLockFor(*m_system.clock, lockWaitMs)) {
            std::lock_guard guard(m_lock, std::adopt_lock);
            AppendUnlocked(text, true);
            return;
        }
        // The holder is stuck (or is this very thread): the text still goes out, as one append of its own
        // like a line of another process. Rotation waits for a writer that holds the lock.
        AppendUnlocked(text, false);
    } catch (...) {
        // Nothing in the log raises an error to its caller.
    }
}

void DvLog::FormatFileBounded(uint32_t lockWaitMs, const char* format, ...) {
    if (format == nullptr) {
        return;
    }
    char buffer[kDvLogEntryChars + 1];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (written < 0) {
        std::snprintf(buffer, sizeof buffer, "%s", format);
    }
    WriteFileBounded(std::string_view(buffer, std::strlen(buffer)), lockWaitMs);
}

void DvLog::Route(const char* text, size_t length) {
    const std::string_view view(text, length);
    WriteFile(view);

    DvHostLogCallback callback = nullptr;
    void* user = nullptr;
    {
        std::lock_guard guard(m_lock);
        callback = m_callback;
        user = m_user;
    }
    if (callback == nullptr || DvLogIsBlank(view)) {
        return;
    }
    // The routed part is a suffix of the null-terminated text, so it is null-terminated too.
    const DvHostRouting routing = DvClassifyForHost(view);
    callback(user, routing.level, routing.text.data());
}

void DvLog::FormatV(const char* format, va_list args) {
    if (format == nullptr) {
        return;
    }
    char buffer[kDvLogEntryChars + 1];
    const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (written < 0) {
        // An encoding error (a wide argument the C locale cannot show) leaves the buffer undefined; the
        // format itself still says what happened, so it goes out in place of the lost line.
        std::snprintf(buffer, sizeof buffer, "%s", format);
    }
    Route(buffer, std::strlen(buffer));
}

void DvLog::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void DvLog::Typed(DvLogLevel level, std::string_view text) {
    // Only the first 1023 characters can survive the cut; the length fits an int then.
    const int length = static_cast<int>(std::min(text.size(), kDvLogEntryChars));
    Format("%s: %.*s", LevelWord(level), length, text.empty() ? "" : text.data());
}

DvLogSink DvLog::Sink() {
    return [this](DvLogLevel level, std::string_view text) { Typed(level, text); };
}

void DvLog::SetHostCallback(DvHostLogCallback callback, void* user) {
    std::lock_guard guard(m_lock);
    m_callback = callback;
    m_user = user;
}

void DvLog::ClearHostCallback() {
    std::lock_guard guard(m_lock);
    m_callback = nullptr;
    m_user = nullptr;
}

} // namespace SIGWEAVE
