#include "sigweave/platform/test_ports.h"

#include <algorithm>
#include <chrono>

namespace SIGWEAVE {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

constexpr int64_t kMsPerDay = 86'400'000;

} // namespace

int64_t DvLocalTimeToEpochMs(const DvLocalTime& t) {
    const int64_t days = DaysFromCivil(t.year, t.month, t.day);
    return days * kMsPerDay + ((t.hour * 60 + t.minute) * 60 + t.second) * int64_t{1000} + t.millisecond;
}

DvLocalTime DvLocalTimeFromEpochMs(int64_t epochMs) {
    int64_t days = epochMs / kMsPerDay;
    int64_t msOfDay = epochMs % kMsPerDay;
    if (msOfDay < 0) {
        msOfDay += kMsPerDay;
        --days;
    }
    // civil_from_days
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);

    DvLocalTime t;
    t.year = static_cast<uint16_t>(y);
    t.month = static_cast<uint16_t>(m);
    t.day = static_cast<uint16_t>(d);
    t.hour = static_cast<uint16_t>(msOfDay / 3'600'000);
    t.minute = static_cast<uint16_t>(msOfDay / 60'000 % 60);
    t.second = static_cast<uint16_t>(msOfDay / 1000 % 60);
    t.millisecond = static_cast<uint16_t>(msOfDay % 1000);
    return t;
}

// ---- CDvVirtualClock ----

CDvVirtualClock::CDvVirtualClock(DvLocalTime start, uint64_t startTickMs)
    : m_tickMs(startTickMs), m_localEpochMs(DvLocalTimeToEpochMs(start)), m_localBaseTick(startTickMs) {}

uint64_t CDvVirtualClock::TickMs() {
    std::lock_guard guard(m_lock);
    return m_tickMs;
}

void CDvVirtualClock::SleepMs(uint32_t ms) {
    std::lock_guard guard(m_lock);
    m_tickMs += ms;
    m_sleptMs += ms;
}

DvLocalTime CDvVirtualClock::LocalTime() {
    std::lock_guard guard(m_lock);
    return DvLocalTimeFromEpochMs(m_localEpochMs + static_cast<int64_t>(m_tickMs - m_localBaseTick));
}

bool CDvVirtualClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t ms,
                              const std::function<bool()>& done) {
    uint64_t deadline = 0;
    bool manual = false;
    {
        std::lock_guard guard(m_lock);
        deadline = m_tickMs + ms;
        manual = m_manualWaits;
        ++m_waiting;
    }
    bool result = done();
    while (!result) {
        {
            std::lock_guard guard(m_lock);
            if (!manual && m_tickMs < deadline) {
                m_waitedMs += deadline - m_tickMs;
                m_tickMs = deadline;
            }
            if (m_tickMs >= deadline) {
                break;
            }
        }
        // Real time only bounds how soon an AdvanceMs from another thread is seen (it cannot notify cv).
        cv.wait_for(lock, std::chrono::milliseconds(1));
        result = done();
    }
    std::lock_guard guard(m_lock);
    --m_waiting;
    return result;
}

void CDvVirtualClock::SetManualWaits(bool manual) {
    std::lock_guard guard(m_lock);
    m_manualWaits = manual;
}

int CDvVirtualClock::WaitingThreads() {
    std::lock_guard guard(m_lock);
    return m_waiting;
}

uint64_t CDvVirtualClock::WaitedMs() {
    std::lock_guard guard(m_lock);
    return m_waitedMs;
}

void CDvVirtualClock::AdvanceMs(uint64_t ms) {
    std::lock_guard guard(m_lock);
    m_tickMs += ms;
}

void CDvVirtualClock::SetLocalTime(DvLocalTime now) {
    std::lock_guard guard(m_lock);
    m_localEpochMs = DvLocalTimeToEpochMs(now);
    m_localBaseTick = m_tickMs;
}

uint64_t CDvVirtualClock::SleptMs() {
    std::lock_guard guard(m_lock);
    return m_sleptMs;
}

// ---- CDvFixedEnvironment ----

std::optional<std::wstring> CDvFixedEnvironment::GetVariable(std::wstring_view name) {
    std::lock_guard guard(m_lock);
    const auto it = m_variables.find(name);
    if (it == m_variables.end()) {
        return std::nullopt;
    }
    return it->second;
}

void CDvFixedEnvironment::Set(std::wstring_view name, std::wstring_view value) {
    std::lock_guard guard(m_lock);
    m_variables.insert_or_assign(std::wstring(name), std::wstring(value));
}

void CDvFixedEnvironment::Unset(std::wstring_view name) {
    std::lock_guard guard(m_lock);
    const auto it = m_variables.find(name);
    if (it != m_variables.end()) {
        m_variables.erase(it);
    }
}

// ---- CDvFaultyFiles ----

void CDvFaultyFiles::FailCall(DvFileOp op, uint32_t n, uint32_t error) {
    std::lock_guard guard(m_lock);
    m_faults.push_back({op, n, error, false});
}

void CDvFaultyFiles::FailFrom(DvFileOp op, uint32_t n, uint32_t error) {
    std::lock_guard guard(m_lock);
    m_faults.push_back({op, n, error, true});
}

void CDvFaultyFiles::ShortWriteCall(uint32_t n, size_t keptBytes, uint32_t error) {
    std::lock_guard guard(m_lock);
    m_faults.push_back({DvFileOp::WriteThrough, n, error, false, true, keptBytes});
}

void CDvFaultyFiles::ClearFaults() {
    std::lock_guard guard(m_lock);
    m_faults.clear();
}

uint32_t CDvFaultyFiles::CallCount(DvFileOp op) {
    std::lock_guard guard(m_lock);
    return m_counts[static_cast<size_t>(op)];
}

std::vector<CDvFaultyFiles::Call> CDvFaultyFiles::Calls() {
    std::lock_guard guard(m_lock);
    return m_calls;
}

uint32_t CDvFaultyFiles::Enter(DvFileOp op, std::optional<size_t>* partial) {
    std::lock_guard guard(m_lock);
    const uint32_t n = ++m_counts[static_cast<size_t>(op)];
    for (const Fault& fault : m_faults) {
        if (fault.op == op && (fault.n == n || (fault.onwards && n >= fault.n))) {
            if (fault.partial && partial != nullptr) {
                *partial = fault.keptBytes;
            }
            return fault.error;
        }
    }
    return kDvErrorSuccess;
}

uint32_t CDvFaultyFiles::Record(DvFileOp op, std::wstring_view path, uint32_t result) {
    std::lock_guard guard(m_lock);
    m_calls.push_back({op, std::wstring(path), result});
    return result;
}

uint32_t CDvFaultyFiles::GetAttributes(std::wstring_view path, DvFileAttributes& out) {
    const uint32_t injected = Enter(DvFileOp::GetAttributes);
    return Record(DvFileOp::GetAttributes, path, injected != 0 ? injected : m_inner.GetAttributes(path, out));
}

uint32_t CDvFaultyFiles::WriteThrough(std::wstring_view path, std::span<const std::byte> data) {
    std::optional<size_t> partial;
    const uint32_t injected = Enter(DvFileOp::WriteThrough, &partial);
    if (injected != 0 && partial) {
        // The part that made it reaches the disk; the call still fails.
        (void)m_inner.WriteThrough(path, data.first(std::min(*partial, data.size())));
    }
    return Record(DvFileOp::WriteThrough, path, injected != 0 ? injected : m_inner.WriteThrough(path, data));
}

uint32_t CDvFaultyFiles::ReplaceRename(std::wstring_view from, std::wstring_view to) {
    const uint32_t injected = Enter(DvFileOp::ReplaceRename);
    return Record(DvFileOp::ReplaceRename, from, injected != 0 ? injected : m_inner.ReplaceRename(from, to));
}

uint32_t CDvFaultyFiles::Read(std::wstring_view path, std::vector<std::byte>& out) {
    const uint32_t injected = Enter(DvFileOp::Read);
    if (injected != 0) {
        out.clear();
    }
    return Record(DvFileOp::Read, path, injected != 0 ? injected : m_inner.Read(path, out));
}

uint32_t CDvFaultyFiles::ReadAtMost(std::wstring_view path, size_t maxBytes, std::vector<std::byte>& out) {
    const uint32_t injected = Enter(DvFileOp::ReadAtMost);
    if (injected != 0) {
        out.clear();
    }
    return Record(DvFileOp::ReadAtMost, path,
                  injected != 0 ? injected : m_inner.ReadAtMost(path, maxBytes, out));
}

uint32_t CDvFaultyFiles::Delete(std::wstring_view path) {
    const uint32_t injected = Enter(DvFileOp::Delete);
    return Record(DvFileOp::Delete, path, injected != 0 ? injected : m_inner.Delete(path));
}

uint32_t CDvFaultyFiles::AppendText(std::wstring_view path, std::string_view text) {
    const uint32_t injected = Enter(DvFileOp::AppendText);
    return Record(DvFileOp::AppendText, path, injected != 0 ? injected : m_inner.AppendText(path, text));
}

uint32_t CDvFaultyFiles::CreateFolder(std::wstring_view path) {
    const uint32_t injected = Enter(DvFileOp::CreateFolder);
    return Record(DvFileOp::CreateFolder, path, injected != 0 ? injected : m_inner.CreateFolder(path));
}

uint32_t CDvFaultyFiles::ListFiles(std::wstring_view folder, std::wstring_view pattern,
                                   std::vector<DvListedFile>& out) {
    const uint32_t injected = Enter(DvFileOp::ListFiles);
    if (injected != 0) {
        out.clear();
    }
    return Record(DvFileOp::ListFiles, folder,
                  injected != 0 ? injected : m_inner.ListFiles(folder, pattern, out));
}

} // namespace SIGWEAVE
