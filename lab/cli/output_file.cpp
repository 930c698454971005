#include "lab/cli/output_file.h"

#include "lab/cli/lab_error.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>

namespace SIGWEAVE::LAB {

namespace {

std::string Reason(int error) {
    return std::strerror(error);
}

// The temporary files being written, removed by the handler of SIGINT, SIGTERM and SIGHUP before the
// signal ends the process as it would have. A slot's path is written before its flag is set (release)
// and the handler reads it only after seeing the flag (acquire), so a signal on any thread sees a whole
// path or none; the handler only calls unlink, which is async-signal-safe.
constexpr size_t kMaxPartialFiles = 16;
constexpr size_t kMaxPartialPath = 4096;
char g_partialPaths[kMaxPartialFiles][kMaxPartialPath];
std::atomic<int> g_partialUsed[kMaxPartialFiles];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free flags");
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

void RemovePartialFilesAndDie(int signal) {
    for (size_t i = 0; i < kMaxPartialFiles; ++i) {
        if (g_partialUsed[i].load(std::memory_order_acquire) != 0) {
            ::unlink(g_partialPaths[i]);
        }
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

class CDvCleanupSignalsBlocked {
public:
    CDvCleanupSignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal : kCleanupSignals) {
            sigaddset(&set, signal);
        }
        ::pthread_sigmask(SIG_BLOCK, &set, &m_previous);
    }
    ~CDvCleanupSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
    CDvCleanupSignalsBlocked(const CDvCleanupSignalsBlocked&) = delete;
    CDvCleanupSignalsBlocked& operator=(const CDvCleanupSignalsBlocked&) = delete;

private:
    sigset_t m_previous;
};

void InstallCleanupHandlers() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    for (const int signal : kCleanupSignals) {
        struct sigaction current {};
        // An ignored signal (nohup) stays ignored.
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = &RemovePartialFilesAndDie;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

// Returns the slot, or -1 when the table is full or the path too long (the file is then only removed on
// a normal exit).
int RegisterPartialFile(const std::string& path) {
    if (path.size() >= kMaxPartialPath) {
        return -1;
    }
    CDvCleanupSignalsBlocked blocked;
    InstallCleanupHandlers();
    for (size_t i = 0; i < kMaxPartialFiles; ++i) {
        if (g_partialUsed[i].load(std::memory_order_relaxed) == 0) {
            std::memcpy(g_partialPaths[i], path.c_str(), path.size() + 1);
            g_partialUsed[i].store(1, std::memory_order_release);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void UnregisterPartialFile(int slot) {
    if (slot >= 0) {
        CDvCleanupSignalsBlocked blocked;
        g_partialUsed[slot].store(0, std::memory_order_release);
    }
}

// "<name>.<n>.partial" beside the target, the name shortened so that the whole stays a legal file name
// (a target name that is itself near the limit must still be writable).
std::string TemporaryName(const std::string& finalPath, unsigned number) {
    namespace fs = std::filesystem;
    const fs::path target(finalPath);
    const std::string suffix = "." + std::to_string(number) + ".partial";
    std::string name = target.filename().string();
    const size_t limit = NAME_MAX > suffix.size() ? NAME_MAX - suffix.size() : 1;
    if (name.size() > limit) {
        name.resize(limit);
    }
    return (target.parent_path() / (name + suffix)).string();
}

} // namespace

CDvOutputFile::CDvOutputFile(std::string path) : m_path(std::move(path)) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(m_path, error);
    if (fs::is_directory(status)) {
        throw LabInputError(m_path + ": cannot create (" + Reason(EISDIR) + ")");
    }
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        m_writePath = m_path;
        m_file = std::fopen(m_path.c_str(), "wb");
    } else {
        // A symbolic link keeps pointing where it did: the file it names is the one replaced.
        m_finalPath = m_path;
        if (fs::is_symlink(fs::symlink_status(m_path, error))) {
            const fs::path resolved = fs::weakly_canonical(m_path, error);
            if (!error) {
                m_finalPath = resolved.string();
            }
        }
        // "x": never open a file that already exists (another writer's temporary file).
        std::random_device random;
        for (int attempt = 0; attempt < 8 && m_file == nullptr; ++attempt) {
            m_writePath = TemporaryName(m_finalPath, random());
            m_file = std::fopen(m_writePath.c_str(), "wbx");
            if (m_file == nullptr && errno != EEXIST) {
                break;
            }
        }
    }
    if (m_file == nullptr) {
        throw LabInputError(m_path + ": cannot create (" + Reason(errno) + ")");
    }
    if (m_writePath != m_path) {
        m_signalSlot = RegisterPartialFile(m_writePath);
    }
}

CDvOutputFile::~CDvOutputFile() {
    if (!m_committed) {
        Discard();
    }
}

void CDvOutputFile::Discard() noexcept {
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (m_writePath != m_path) {
        std::error_code ignored;
        std::filesystem::remove(m_writePath, ignored);
    }
    UnregisterPartialFile(m_signalSlot);
    m_signalSlot = -1;
}

void CDvOutputFile::Commit() {
    const bool failed = std::ferror(m_file) != 0;
    const int closeResult = std::fclose(m_file);
    const int closeError = errno;
    m_file = nullptr;
    if (failed || closeResult != 0) {
        Discard();
        throw LabInputError(m_path + ": write error (" +
                            (failed ? std::string("a write failed") : Reason(closeError)) + ")");
    }
    if (m_writePath != m_path) {
        std::error_code error;
        std::filesystem::rename(m_writePath, m_finalPath, error);
        if (error) {
            Discard();
            throw LabInputError(m_path + ": cannot create (" + error.message() + ")");
        }
    }
    UnregisterPartialFile(m_signalSlot);
    m_signalSlot = -1;
    m_committed = true;
}

} // namespace SIGWEAVE::LAB
