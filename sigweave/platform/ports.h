// The platform ports: the only way portable code reaches the operating system.
//
// Each port is thin: one call per operation, the platform's own result codes (Win32 error numbers, also
// on POSIX), no retry loops or decisions. A DvSystem holds one instance of each port and the log, and
// portable code receives it by reference. Only the exports and the helper-process entry points build the
// production context (sigweave/api/production_system.h); tests and the lab build their own from the
// real POSIX ports on a temp folder or from the test doubles in "sigweave/platform/test_ports.h" and
// "sigweave/platform/processes_fake.h" (library sigweave_testing).
//
// Paths are wide Windows paths ("C:\ProgramData\LumaForge\mpv-dv.log"). The POSIX files port maps them
// onto its drive root (see "sigweave/platform/posix/posix_files.h").
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace SIGWEAVE {

// ---- Win32 error numbers the ports report (0 is success). ----
inline constexpr uint32_t kDvErrorSuccess = 0;
inline constexpr uint32_t kDvErrorFileNotFound = 2; // ERROR_FILE_NOT_FOUND: the folder exists, the file not
inline constexpr uint32_t kDvErrorPathNotFound = 3; // ERROR_PATH_NOT_FOUND: a folder on the way is missing
inline constexpr uint32_t kDvErrorAccessDenied = 5; // ERROR_ACCESS_DENIED
inline constexpr uint32_t kDvErrorGenFailure = 31;  // ERROR_GEN_FAILURE: anything without a closer code
inline constexpr uint32_t kDvErrorSharingViolation = 32;
inline constexpr uint32_t kDvErrorFileExists = 80; // ERROR_FILE_EXISTS
inline constexpr uint32_t kDvErrorInvalidParameter = 87;
inline constexpr uint32_t kDvErrorDiskFull = 112;        // ERROR_DISK_FULL
inline constexpr uint32_t kDvErrorInvalidName = 123;     // ERROR_INVALID_NAME
inline constexpr uint32_t kDvErrorDirNotEmpty = 145;     // ERROR_DIR_NOT_EMPTY
inline constexpr uint32_t kDvErrorAlreadyExists = 183;   // ERROR_ALREADY_EXISTS: folder or named object
inline constexpr uint32_t kDvErrorFilenameTooLong = 206; // ERROR_FILENAME_EXCED_RANGE

// ---- clock ----

// Local wall-clock time as GetLocalTime gives it.
struct DvLocalTime {
    uint16_t year = 1601;     // [1601, 30827]
    uint16_t month = 1;       // [1, 12]
    uint16_t day = 1;         // [1, 31]
    uint16_t hour = 0;        // [0, 23]
    uint16_t minute = 0;      // [0, 59]
    uint16_t second = 0;      // [0, 59]
    uint16_t millisecond = 0; // [0, 999]

    friend bool operator==(const DvLocalTime&, const DvLocalTime&) = default;
};

class IDvClock {
public:
    virtual ~IDvClock() = default;
    // Milliseconds since an arbitrary start, never going back (GetTickCount64).
    virtual uint64_t TickMs() = 0;
    // Blocks the calling thread for about ms milliseconds (Sleep).
    virtual void SleepMs(uint32_t ms) = 0;
    // The local time with milliseconds (GetLocalTime).
    virtual DvLocalTime LocalTime() = 0;
    // A timed wait on a condition variable, as std::condition_variable::wait_for with a predicate: the
    // caller holds lock; returns when done() is true (true) or when ms milliseconds of this clock have
    // passed (done()'s value then). Every wait with a time-out in portable code goes through here, so a
    // virtual clock decides when it times out.
    virtual bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t ms,
                         const std::function<bool()>& done) = 0;
    // A wait without time-out on a condition variable (wait with a predicate): returns once done() is
    // true. A virtual clock lets time move for the other threads meanwhile.
    virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           const std::function<bool()>& done) {
        cv.wait(lock, done);
    }
    // Starts a thread running body, as std::thread does (a failure throws std::system_error). Every thread
    // portable code starts goes through here, so a virtual clock schedules it from its first instruction.
    virtual std::thread StartThread(std::function<void()> body) { return std::thread(std::move(body)); }
    // Joins a thread started through StartThread (a virtual clock counts the joiner as blocked).
    virtual void Join(std::thread& thread) { thread.join(); }
};

// ---- files ----

inline constexpr uint32_t kDvFileAttributeDirectory = 0x10; // FILE_ATTRIBUTE_DIRECTORY

struct DvFileAttributes {
    uint32_t attributes = 0; // FILE_ATTRIBUTE_* bits
    uint64_t size = 0;       // bytes; 0 for folders

    bool IsDirectory() const { return (attributes & kDvFileAttributeDirectory) != 0; }
};

// One file of a folder listing.
struct DvListedFile {
    std::wstring path;          // the folder, a backslash and the file's name
    uint64_t lastWriteTime = 0; // FILETIME: 100-ns units since 1601-01-01 (UTC)
};

class IDvFiles {
public:
    virtual ~IDvFiles() = default;
    // Attributes and size of a file or folder (GetFileAttributesExW): 2 for a missing file in an
    // existing folder, 3 when a folder on the way is missing.
    [[nodiscard]] virtual uint32_t GetAttributes(std::wstring_view path, DvFileAttributes& out) = 0;
    // Creates or truncates the file, writes all bytes and flushes them to the disk before returning
    // (CreateFileW with FILE_FLAG_WRITE_THROUGH, WriteFile, FlushFileBuffers).
    [[nodiscard]] virtual uint32_t WriteThrough(std::wstring_view path, std::span<const std::byte> data) = 0;
    // Renames from onto to, replacing an existing file atomically, flushed before returning
    // (MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
    [[nodiscard]] virtual uint32_t ReplaceRename(std::wstring_view from, std::wstring_view to) = 0;
    // Reads the whole file into out (out is cleared first).
    [[nodiscard]] virtual uint32_t Read(std::wstring_view path, std::vector<std::byte>& out) = 0;
    // Reads the first maxBytes bytes of the file into out (out is cleared first), or the whole file when
    // it is shorter; never reads further (CreateFileW, ReadFile until maxBytes or the end). Files that
    // must have a fixed size are read with one byte more than that size to tell a longer file.
    [[nodiscard]] virtual uint32_t ReadAtMost(std::wstring_view path, size_t maxBytes,
                                              std::vector<std::byte>& out) = 0;
    // Deletes a file (DeleteFileW).
    [[nodiscard]] virtual uint32_t Delete(std::wstring_view path) = 0;
    // Appends text at the end of the file in one write, creating the file when missing. The bytes go
    // to the disk as given: callers that want CR LF line ends write "\r\n". Appends by several
    // processes to the same file never overwrite each other.
    [[nodiscard]] virtual uint32_t AppendText(std::wstring_view path, std::string_view text) = 0;
    // Creates one folder (CreateDirectoryW): 183 when it exists, 3 when its parent is missing.
    [[nodiscard]] virtual uint32_t CreateFolder(std::wstring_view path) = 0;
    // The files (never folders) of folder whose names match pattern ('*' any run, '?' one character,
    // letters of any case), in the platform's order, with their last-write times (FindFirstFileW /
    // FindNextFileW). out is cleared first. 2 when nothing matches, 3 for a missing folder. A port that
    // holds no folders of its own (a stand-in that only reads or only drops) lists nothing: 50.
    [[nodiscard]] virtual uint32_t ListFiles(std::wstring_view folder, std::wstring_view pattern,
                                             std::vector<DvListedFile>& out) {
        (void)folder;
        (void)pattern;
        out.clear();
        return 50; // ERROR_NOT_SUPPORTED
    }
};

// ---- environment: what the process knows about itself ----

class IDvEnvironment {
public:
    virtual ~IDvEnvironment() = default;
    // The value of an environment variable, nullopt when it is not set.
    virtual std::optional<std::wstring> GetVariable(std::wstring_view name) = 0;
    // The id of the current process (GetCurrentProcessId).
    virtual uint32_t CurrentProcessId() = 0;
};

// ---- the context ----

class IDvProcesses;    // sigweave/platform/processes.h
class IDvNvApiModule;  // the NVIDIA driver port: fills a CDvNvApi table (sigweave/platform/nvapi/)
class IDvDisplayApi;   // the Windows display API port (sigweave/platform/display_api.h)
class IDvPlayerWindow; // the player window port (sigweave/platform/player_window.h)
class IDvDiagnostics;  // threads, stack walks, dumps, the crash filter (sigweave/platform/diagnostics_port.h)
class IDvGraphicsAdapters; // the DXGI adapter walk (sigweave/platform/graphics_adapters.h)
class DvLog;               // the log (sigweave/log/log.h)

// One instance of each port and the log. Non-owning: whoever builds a DvSystem keeps the ports alive
// longer. Slots a program does not use stay null.
struct DvSystem {
    IDvClock* clock = nullptr;
    IDvFiles* files = nullptr;
    IDvEnvironment* environment = nullptr;
    IDvProcesses* processes = nullptr;
    IDvNvApiModule* nvapi = nullptr;
    IDvDisplayApi* display = nullptr;
    IDvPlayerWindow* playerWindow = nullptr;
    DvLog* log = nullptr;
    IDvDiagnostics* diagnostics = nullptr;
    IDvGraphicsAdapters* adapters = nullptr; // a log over this context's clock, files and environment
};

// Fresh instances of the platform's own ports, for contexts that tests or tools build themselves (a
// CDvPlatformContext, sigweave/context/platform_context.h, owns a set of them and a log over them).
// Natively the files port maps drive paths onto the default drive root (see posix_files.h).
std::unique_ptr<IDvClock> DvCreatePlatformClock();
std::unique_ptr<IDvFiles> DvCreatePlatformFiles();
std::unique_ptr<IDvEnvironment> DvCreatePlatformEnvironment();

// ---- wide text ----

// UTF-8 <-> wide text (UTF-16 on Windows, UTF-32 elsewhere). Invalid input becomes U+FFFD.
std::wstring DvWideFromUtf8(std::string_view text);
std::string DvUtf8FromWide(std::wstring_view text);

} // namespace SIGWEAVE
