// The POSIX clock and environment ports.
#include "sigweave/platform/posix/posix_files.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <unistd.h>

namespace SIGWEAVE {

namespace {

// Ticks come from the steady clock, which setting the system time doesn't move. LocalTime reads
// the wall clock, which can jump either way, so durations must be taken from TickMs.
class CDvPosixClock final : public IDvClock {
public:
    uint64_t TickMs() override {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }

    void SleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t ms,
                 const std::function<bool()>& done) override {
        // done() runs with the lock held, before the first wait and after each wake-up. A
        // condition that already holds returns at once, a spurious wake-up doesn't end the wait,
        // and 0 ms just gives done()'s value.
        return cv.wait_for(lock, std::chrono::milliseconds(ms), done);
    }

    DvLocalTime LocalTime() override {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        std::tm parts{};
        ::localtime_r(&now.tv_sec, &parts);
        DvLocalTime t;
        // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
        t.year = static_cast<uint16_t>(parts.tm_year + 1900);
        t.month = static_cast<uint16_t>(parts.tm_mon + 1);
        t.day = static_cast<uint16_t>(parts.tm_mday);
        t.hour = static_cast<uint16_t>(parts.tm_hour);
        t.minute = static_cast<uint16_t>(parts.tm_min);
        // A leap second (tm_sec 60) is shown as 59, as GetLocalTime never gives 60.
        t.second = static_cast<uint16_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
        t.millisecond = static_cast<uint16_t>(now.tv_nsec / 1'000'000);
        return t;
    }
};

class CDvPosixEnvironment final : public IDvEnvironment {
public:
    std::optional<std::wstring> GetVariable(std::wstring_view name) override {
        // getenv needs a terminated string, which a view doesn't promise; the converted copy is
        // one.
        const std::string key = DvUtf8FromWide(name);
        const char* value = std::getenv(key.c_str());
        // A variable set to nothing is not null and comes back as an empty string.
        if (value == nullptr) {
            return std::nullopt;
        }
        return DvWideFromUtf8(value);
    }

    uint32_t CurrentProcessId() override { return static_cast<uint32_t>(::getpid()); }
};

} // namespace

std::unique_ptr<IDvClock> DvCreatePlatformClock() {
    return std::make_unique<CDvPosixClock>();
}

std::unique_ptr<IDvFiles> DvCreatePlatformFiles() {
    auto files = std::make_unique<CDvPosixFiles>(CDvPosixFiles::DefaultDriveRoot());
    // Windows always has C:\ProgramData; give the mapped drive the same start.
    std::error_code ignored;
    // A failure here doesn't stop the port from being created; later calls below that folder
    // report their own errors.
    std::filesystem::create_directories(files->MapPath(L"C:\\ProgramData"), ignored);
    return files;
}

std::unique_ptr<IDvEnvironment> DvCreatePlatformEnvironment() {
    return std::make_unique<CDvPosixEnvironment>();
}

} // namespace SIGWEAVE
