#include "sigweave/platform/test_ports.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace SIGWEAVE {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so a leap day is the last day of its year. 1970-01-01 becomes
    // year 1969, day 306: era 4, yoe 369, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2 ? 1 : 0;
    // Rounds down for negative years too (-1 gives era -1), which keeps yoe within 0..399.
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
    // The fields are simply summed, so an hour of 24 lands on midnight of the next day.
    return days * kMsPerDay + ((t.hour * 60 + t.minute) * 60 + t.second) * int64_t{1000} + t.millisecond;
}

DvLocalTime DvLocalTimeFromEpochMs(int64_t epochMs) {
    int64_t days = epochMs / kMsPerDay;
    int64_t msOfDay = epochMs % kMsPerDay;
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder. For -1
    // this gives day -1 and 86399999 ms, that is 1969-12-31 23:59:59.999.
    if (msOfDay < 0) {
        msOfDay += kMsPerDay;
        --days;
    }
    // civil_from_days
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing. On the last day of an era, doe 146096, this is
    // (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would be 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March = 0. Day 306 gives mp 10, which the next lines turn into day 1
    // of month 1.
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

struct CDvVirtualClock::Core {
    struct Waiter {
        std::optional<uint64_t> deadline; // none: an untimed wait
        bool manual = false;              // ends only when AdvanceMs passes its deadline
        uint64_t checked = 0;             // the epoch at which the waiter last found its condition unmet
        std::condition_variable* cv = nullptr;
    };

    std::mutex lock;
    std::atomic<uint64_t> tickMs{0}; // changed under lock; read without it, as a tick count is
    int64_t localEpochMs = 0;        // local time at localBaseTick, as milliseconds since 1970-01-01
    uint64_t localBaseTick = 0;
    uint64_t sleptMs = 0;
    uint64_t waitedMs = 0;
    uint64_t stalledAdvances = 0;
    bool manualWaits = false;
    bool scheduled = true;
    int threads = 0; // simulated threads (registered or ticketed)
    int blocked = 0; // of them, in a wait, a sleep or a Blocked scope
    int waiting = 0; // threads inside a timed or untimed wait (not sleeps)
    // Moves on every change a waiter must have seen before time may move: a thread blocking, waking,
    // starting or ending, and time itself moving.
    std::atomic<uint64_t> epoch{1}; // changed under lock; read without it by a waiter about to look
    std::chrono::steady_clock::time_point lastProgress = std::chrono::steady_clock::now();
    std::vector<Waiter*> waiters;

    // Every waiter looks at its condition again soon after (a notify it misses costs it 1 ms).
    void Progress() {
        ++epoch;
        lastProgress = std::chrono::steady_clock::now();
        for (Waiter* w : waiters) {
            w->cv->notify_all();
        }
    }

    // Moves the clock to the nearest deadline when every simulated thread is blocked and every waiter
    // has looked at its condition since the last change (or when all look stuck for kStallMs).
    void TryAdvance() {
        const bool settled =
            threads - blocked <= 0 &&
            std::all_of(waiters.begin(), waiters.end(), [&](const Waiter* w) { return w->checked == epoch; });
        const bool stalled = !settled && std::chrono::steady_clock::now() - lastProgress >=
                                             std::chrono::milliseconds(CDvVirtualClock::kStallMs);
        if (!settled && !stalled) {
            return;
        }
        std::optional<uint64_t> nearest;
        for (const Waiter* w : waiters) {
            if (w->deadline && !w->manual && *w->deadline > tickMs && (!nearest || *w->deadline < *nearest)) {
                nearest = w->deadline;
            }
        }
        if (!nearest) {
            return;
        }
        tickMs = *nearest;
        if (stalled) {
            ++stalledAdvances;
        }
        Progress();
    }
};

namespace {

// The clocks the calling thread is a simulated thread of; it leaves each (still alive) when it ends.
struct DvThreadClocks {
    std::vector<std::weak_ptr<CDvVirtualClock::Core>> clocks;

    ~DvThreadClocks() {
        for (const auto& weak : clocks) {
            if (const auto core = weak.lock()) {
                std::lock_guard guard(core->lock);
                --core->threads;
                core->Progress();
            }
        }
    }
    bool Has(const std::shared_ptr<CDvVirtualClock::Core>& core) {
        std::erase_if(clocks, [](const auto& weak) { return weak.expired(); });
        return std::any_of(clocks.begin(), clocks.end(),
                           [&](const auto& weak) { return weak.lock() == core; });
    }
};

thread_local DvThreadClocks t_threadClocks;

// Makes the calling thread a simulated thread of core (its lock held).
void Register(const std::shared_ptr<CDvVirtualClock::Core>& core) {
    if (!t_threadClocks.Has(core)) {
        t_threadClocks.clocks.push_back(core);
        ++core->threads;
        core->Progress();
    }
}

} // namespace

CDvVirtualClock::Ticket::Ticket(std::shared_ptr<Core> core) : m_core(std::move(core)) {}

CDvVirtualClock::Ticket::Ticket(Ticket&& other) noexcept : m_core(std::move(other.m_core)) {}

CDvVirtualClock::Ticket& CDvVirtualClock::Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        Ticket dropped(std::move(*this));
        m_core = std::move(other.m_core);
    }
    return *this;
}

CDvVirtualClock::Ticket::~Ticket() {
    if (m_core) {
        std::lock_guard guard(m_core->lock);
        --m_core->threads;
        m_core->Progress();
    }
}

void CDvVirtualClock::Ticket::Adopt() {
    if (!m_core) {
        return;
    }
    std::lock_guard guard(m_core->lock);
    if (t_threadClocks.Has(m_core)) {
        --m_core->threads; // already one: the ticket's place is not needed
    } else {
        t_threadClocks.clocks.push_back(m_core);
    }
    m_core->Progress();
    m_core.reset();
}

CDvVirtualClock::Ticket CDvVirtualClock::NewThreadTicket() {
    std::lock_guard guard(m_core->lock);
    ++m_core->threads;
    m_core->Progress();
    return Ticket(m_core);
}

CDvVirtualClock::Blocked::Blocked(CDvVirtualClock& clock) : m_core(clock.m_core) {
    std::lock_guard guard(m_core->lock);
    Register(m_core);
    ++m_core->blocked;
    m_core->Progress();
}

CDvVirtualClock::Blocked::~Blocked() {
    std::lock_guard guard(m_core->lock);
    --m_core->blocked;
    m_core->Progress();
}

CDvVirtualClock::CDvVirtualClock(DvLocalTime start, uint64_t startTickMs) : m_core(std::make_shared<Core>()) {
    m_core->tickMs = startTickMs;
    m_core->localEpochMs = DvLocalTimeToEpochMs(start);
    m_core->localBaseTick = startTickMs;
}

CDvVirtualClock::~CDvVirtualClock() = default;

uint64_t CDvVirtualClock::TickMs() {
    return m_core->tickMs.load();
}

void CDvVirtualClock::SleepMs(uint32_t ms) {
    if (ms == 0) {
        return;
    }
    // A sleep waits on the clock's own lock, so no change of the schedule can slip by it unseen.
    Core& core = *m_core;
    std::condition_variable cv;
    Core::Waiter waiter;
    waiter.cv = &cv;
    std::unique_lock lock(core.lock);
    Register(m_core);
    waiter.deadline = core.tickMs + ms;
    core.waiters.push_back(&waiter);
    ++core.blocked;
    core.Progress();
    while (true) {
        waiter.checked = core.epoch;
        if (core.tickMs < *waiter.deadline) {
            if (core.scheduled) {
                core.TryAdvance();
            } else {
                core.tickMs = *waiter.deadline;
                core.Progress();
            }
        }
        if (core.tickMs >= *waiter.deadline) {
            break;
        }
        cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    std::erase(core.waiters, &waiter);
    --core.blocked;
    core.sleptMs += ms;
    core.Progress();
}

DvLocalTime CDvVirtualClock::LocalTime() {
    std::lock_guard guard(m_core->lock);
    return DvLocalTimeFromEpochMs(m_core->localEpochMs +
                                  static_cast<int64_t>(m_core->tickMs - m_core->localBaseTick));
}

bool CDvVirtualClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t ms,
                              const std::function<bool()>& done) {
    return Block(lock, cv, ms, done);
}

void CDvVirtualClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                const std::function<bool()>& done) {
    (void)Block(lock, cv, std::nullopt, done);
}

std::thread CDvVirtualClock::StartThread(std::function<void()> body) {
    Ticket ticket = NewThreadTicket();
    return std::thread([ticket = std::move(ticket), body = std::move(body)]() mutable {
        ticket.Adopt();
        body();
    });
}

void CDvVirtualClock::Join(std::thread& thread) {
    Blocked blocked(*this);
    thread.join();
}

bool CDvVirtualClock::Block(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            std::optional<uint64_t> ms, const std::function<bool()>& done) {
    Core& core = *m_core;
    Core::Waiter waiter;
    waiter.cv = &cv;
    bool manual = false;
    {
        std::lock_guard guard(core.lock);
        Register(m_core);
        manual = core.manualWaits;
        waiter.manual = manual;
        if (ms) {
            waiter.deadline = core.tickMs + *ms;
        }
        ++core.waiting;
        core.waiters.push_back(&waiter);
        ++core.blocked;
        core.Progress();
    }
    // The caller's lock is held only to look at its condition, as a real condition variable wait holds
    // it: the clock's own bookkeeping runs without it, so a thread that waits on the clock never keeps
    // others out of the caller's lock. The epoch is read before each look: a change of the schedule
    // since then keeps time from moving on this look.
    uint64_t seen = core.epoch.load();
    bool result = done();
    while (!result) {
        bool expired = false;
        lock.unlock();
        {
            std::lock_guard guard(core.lock);
            waiter.checked = seen;
            if (!manual && waiter.deadline && core.tickMs < *waiter.deadline) {
                if (core.scheduled) {
                    core.TryAdvance();
                } else {
                    core.tickMs = *waiter.deadline;
                    core.Progress();
                }
            }
            expired = waiter.deadline && core.tickMs >= *waiter.deadline;
        }
        lock.lock();
        seen = core.epoch.load();
        result = done();
        if (result || expired) {
            break;
        }
        if (core.epoch.load() != seen) {
            continue; // the schedule changed while the condition was looked at: look again
        }
        // The clock notifies cv on every change of the schedule, but a notify that comes between the
        // look above and this wait is lost (the notifier cannot take the caller's lock): a short
        // real-time bound covers that rare case.
        cv.wait_for(lock, std::chrono::milliseconds(1));
        seen = core.epoch.load();
        result = done();
    }
    std::lock_guard guard(core.lock);
    std::erase(core.waiters, &waiter); // before cv may go: Progress notifies the waiters' cvs
    --core.blocked;
    --core.waiting;
    if (!result && ms) {
        core.waitedMs += *ms;
    }
    core.Progress();
    return result;
}

void CDvVirtualClock::SetManualWaits(bool manual) {
    std::lock_guard guard(m_core->lock);
    m_core->manualWaits = manual;
}

void CDvVirtualClock::SetScheduledTime(bool on) {
    std::lock_guard guard(m_core->lock);
    m_core->scheduled = on;
}

int CDvVirtualClock::WaitingThreads() {
    std::lock_guard guard(m_core->lock);
    return m_core->waiting;
}

uint64_t CDvVirtualClock::WaitedMs() {
    std::lock_guard guard(m_core->lock);
    return m_core->waitedMs;
}

uint64_t CDvVirtualClock::StalledAdvances() {
    std::lock_guard guard(m_core->lock);
    return m_core->stalledAdvances;
}

void CDvVirtualClock::AdvanceMs(uint64_t ms) {
    std::lock_guard guard(m_core->lock);
    m_core->tickMs += ms;
    m_core->Progress();
}

void CDvVirtualClock::SetLocalTime(DvLocalTime now) {
    std::lock_guard guard(m_core->lock);
    m_core->localEpochMs = DvLocalTimeToEpochMs(now);
    m_core->localBaseTick = m_core->tickMs;
}

uint64_t CDvVirtualClock::SleptMs() {
    std::lock_guard guard(m_core->lock);
    return m_core->sleptMs;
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
    // Replaces an existing value. A variable set to an empty value is still found, unlike one
    // removed by Unset.
    m_variables.insert_or_assign(std::wstring(name), std::wstring(value));
}

std::map<std::wstring, std::wstring, std::less<>> CDvFixedEnvironment::Variables() {
    std::lock_guard guard(m_lock);
    return m_variables;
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
    // The call counts stay. After three Read calls, the next one to fail is still number 4, or
    // CallCount + 1.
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
    // Failed calls are counted too, so a retry gets the next number.
    const uint32_t n = ++m_counts[static_cast<size_t>(op)];
    // The first matching fault in the order of registration wins. With FailFrom(Read, 2, 5)
    // followed by FailCall(Read, 3, 32), call 3 returns 5.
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

// Runs after the wrapped call has returned, so with several threads the log is in order of
// completion, which can differ from the order of counting.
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
    // Clamped to the data size: keeping 10 bytes of a 4-byte write passes on all 4. The wrapped
    // port's own result is dropped, since the caller gets the injected error.
    if (injected != 0 && partial) {
        // The part that made it reaches the disk; the call still fails.
        (void)m_inner.WriteThrough(path, data.first(std::min(*partial, data.size())));
    }
    return Record(DvFileOp::WriteThrough, path, injected != 0 ? injected : m_inner.WriteThrough(path, data));
}

uint32_t CDvFaultyFiles::ReplaceRename(std::wstring_view from, std::wstring_view to) {
    const uint32_t injected = Enter(DvFileOp::ReplaceRename);
    // Only the source path is logged.
    return Record(DvFileOp::ReplaceRename, from, injected != 0 ? injected : m_inner.ReplaceRename(from, to));
}

uint32_t CDvFaultyFiles::Read(std::wstring_view path, std::vector<std::byte>& out) {
    const uint32_t injected = Enter(DvFileOp::Read);
    // Empties the buffer so that bytes from an earlier read cannot pass for the result of the
    // failed one.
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
