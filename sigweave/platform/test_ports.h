// Ports for tests: a virtual clock, a fixed environment and a fault-injecting files wrapper.
//
// Portable and thread-safe, so code under test may call them from its own threads.
#pragma once

#include "sigweave/platform/ports.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace SIGWEAVE {

// A clock that moves only when told to.
//
// Scheduled time (the default): the clock stands still while any simulated thread runs, and moves to the
// nearest deadline of a timed wait or sleep only when every simulated thread is blocked in one of its
// waits. A single thread's sleep or unmet wait therefore ends at once (a 5 s wait costs nothing), while a
// 5 s wait for another thread ends only after that thread has done what it can do in those 5 s: a helper
// process that sets an event after 100 ms of its own polls ends the wait at 100 ms, not at its deadline.
// A thread becomes simulated at its first call of the clock (and stops being one when it ends); a thread
// that another one starts is one from its start when the starter hands it a Ticket. A simulated thread
// that blocks outside the clock (joining a thread) says so with a Blocked scope, or time cannot move
// meanwhile. Should every simulated thread look stuck for kStallMs of real time without blocking in the
// clock, the clock moves anyway and counts it (StalledAdvances), so a test misusing it fails slowly
// instead of hanging.
//
// Manual waits: with SetManualWaits(true) a wait blocks until its condition holds or AdvanceMs moves
// the clock past its deadline, so a test steps a worker's loop one wait at a time: WaitingThreads says
// how many threads sit in a wait. Sleeps still end at once.
class CDvVirtualClock final : public IDvClock {
public:
    static constexpr uint32_t kStallMs = 3000;

    explicit CDvVirtualClock(DvLocalTime start = {2026, 1, 2, 3, 4, 5, 6}, uint64_t startTickMs = 1000);
    ~CDvVirtualClock() override;
    CDvVirtualClock(const CDvVirtualClock&) = delete;
    CDvVirtualClock& operator=(const CDvVirtualClock&) = delete;

    uint64_t TickMs() override;
    void SleepMs(uint32_t ms) override;
    DvLocalTime LocalTime() override;
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t ms,
                 const std::function<bool()>& done) override;
    // A wait without time-out: blocks until done() is true; time moves for the other threads meanwhile.
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   const std::function<bool()>& done) override;
    // The new thread is a simulated thread from its start; the joiner is blocked while it joins.
    std::thread StartThread(std::function<void()> body) override;
    void Join(std::thread& thread) override;

    struct Core;
    // A place in the schedule for a thread about to be started: the starter takes it before it starts
    // the thread (so time cannot move before the thread ran), the thread adopts it first thing. A ticket
    // never adopted gives its place back when it is destroyed.
    class Ticket {
    public:
        Ticket() = default;
        explicit Ticket(std::shared_ptr<Core> core);
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&& other) noexcept;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket();
        // Called on the new thread: it is a simulated thread from now until it ends.
        void Adopt();

    private:
        std::shared_ptr<Core> m_core;
    };
    Ticket NewThreadTicket();

    // The calling thread is blocked outside the clock for the scope's life (a join, a real wait).
    class Blocked {
    public:
        explicit Blocked(CDvVirtualClock& clock);
        ~Blocked();
        Blocked(const Blocked&) = delete;
        Blocked& operator=(const Blocked&) = delete;

    private:
        std::shared_ptr<Core> m_core;
    };

    void SetManualWaits(bool manual);
    // Scheduled time on (the default) or off: off, every unmet timed wait jumps to its deadline at once,
    // whatever other threads do.
    void SetScheduledTime(bool on);
    int WaitingThreads();
    // Milliseconds waited through timed waits that timed out so far.
    uint64_t WaitedMs();
    // Times the clock moved because every simulated thread looked stuck outside it (see above).
    uint64_t StalledAdvances();

    void AdvanceMs(uint64_t ms);
    // Sets the wall clock (the tick count keeps running from where it is).
    void SetLocalTime(DvLocalTime now);
    // Milliseconds slept through SleepMs so far.
    uint64_t SleptMs();

private:
    // One timed (deadline set) or untimed wait of a thread; done() is evaluated under lock.
    bool Block(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::optional<uint64_t> ms,
               const std::function<bool()>& done);

    std::shared_ptr<Core> m_core;
};

// Converts between a DvLocalTime and milliseconds since 1970-01-01 (proleptic Gregorian calendar).
int64_t DvLocalTimeToEpochMs(const DvLocalTime& time);
DvLocalTime DvLocalTimeFromEpochMs(int64_t epochMs);

// An environment with the variables and process id the test gives.
class CDvFixedEnvironment final : public IDvEnvironment {
public:
    explicit CDvFixedEnvironment(uint32_t processId = 4242) : m_processId(processId) {}

    std::optional<std::wstring> GetVariable(std::wstring_view name) override;
    uint32_t CurrentProcessId() override { return m_processId; }

    void Set(std::wstring_view name, std::wstring_view value);
    void Unset(std::wstring_view name);
    // Every variable set, as a new process started without an environment block of its own inherits
    // them.
    std::map<std::wstring, std::wstring, std::less<>> Variables();
    void SetProcessId(uint32_t processId) { m_processId = processId; }

private:
    std::mutex m_lock;
    std::map<std::wstring, std::wstring, std::less<>> m_variables;
    uint32_t m_processId;
};

enum class DvFileOp : int {
    GetAttributes = 0,
    WriteThrough,
    ReplaceRename,
    Read,
    Delete,
    AppendText,
    CreateFolder,
    ReadAtMost,
    ListFiles,
};
inline constexpr int kDvFileOpCount = 9;

// Wraps a files port and makes chosen calls fail with a chosen Win32 error without reaching it.
// Calls are counted per kind from 1; every call is recorded.
class CDvFaultyFiles final : public IDvFiles {
public:
    struct Call {
        DvFileOp op;
        std::wstring path; // the (first) path of the call
        uint32_t result;
    };

    explicit CDvFaultyFiles(IDvFiles& inner) : m_inner(inner) {}

    // Call number n (1 = the next first call of that kind ever made) of kind op fails with error.
    void FailCall(DvFileOp op, uint32_t n, uint32_t error);
    // Every call of kind op from call number n on fails with error.
    void FailFrom(DvFileOp op, uint32_t n, uint32_t error);
    // WriteThrough call number n writes only the first keptBytes bytes (through the wrapped port) and
    // then reports error: a write that stopped part-way, leaving a torn file behind.
    void ShortWriteCall(uint32_t n, size_t keptBytes, uint32_t error);
    void ClearFaults();

    uint32_t CallCount(DvFileOp op);
    std::vector<Call> Calls();

    uint32_t GetAttributes(std::wstring_view path, DvFileAttributes& out) override;
    uint32_t WriteThrough(std::wstring_view path, std::span<const std::byte> data) override;
    uint32_t ReplaceRename(std::wstring_view from, std::wstring_view to) override;
    uint32_t Read(std::wstring_view path, std::vector<std::byte>& out) override;
    uint32_t ReadAtMost(std::wstring_view path, size_t maxBytes, std::vector<std::byte>& out) override;
    uint32_t Delete(std::wstring_view path) override;
    uint32_t AppendText(std::wstring_view path, std::string_view text) override;
    uint32_t CreateFolder(std::wstring_view path) override;
    uint32_t ListFiles(std::wstring_view folder, std::wstring_view pattern,
                       std::vector<DvListedFile>& out) override;

private:
    struct Fault {
        DvFileOp op;
        uint32_t n;
        uint32_t error;
        bool onwards;
        bool partial = false; // WriteThrough only: keptBytes bytes still reach the wrapped port
        size_t keptBytes = 0;
    };

    // Counts the call; returns the injected error or kDvErrorSuccess when the call should go through.
    // For a partial write, *partial is set with the bytes that still go through.
    uint32_t Enter(DvFileOp op, std::optional<size_t>* partial = nullptr);
    uint32_t Record(DvFileOp op, std::wstring_view path, uint32_t result);

    IDvFiles& m_inner;
    std::mutex m_lock;
    std::array<uint32_t, kDvFileOpCount> m_counts{};
    std::vector<Fault> m_faults;
    std::vector<Call> m_calls;
};

// A files port on which every call fails with one error and nothing is touched: for a log whose file
// does not matter (the lines a test reads reach it through the host callback).
class CDvRefusingFiles final : public IDvFiles {
public:
    explicit CDvRefusingFiles(uint32_t error = kDvErrorAccessDenied) : m_error(error) {}

    uint32_t GetAttributes(std::wstring_view, DvFileAttributes&) override { return m_error; }
    uint32_t WriteThrough(std::wstring_view, std::span<const std::byte>) override { return m_error; }
    uint32_t ReplaceRename(std::wstring_view, std::wstring_view) override { return m_error; }
    uint32_t Read(std::wstring_view, std::vector<std::byte>&) override { return m_error; }
    uint32_t ReadAtMost(std::wstring_view, size_t, std::vector<std::byte>&) override { return m_error; }
    uint32_t Delete(std::wstring_view) override { return m_error; }
    uint32_t AppendText(std::wstring_view, std::string_view) override { return m_error; }
    uint32_t CreateFolder(std::wstring_view) override { return m_error; }
    uint32_t ListFiles(std::wstring_view, std::wstring_view, std::vector<DvListedFile>& out) override {
        out.clear();
        return m_error;
    }

private:
    uint32_t m_error;
};

} // namespace SIGWEAVE
