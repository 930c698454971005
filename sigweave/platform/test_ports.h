// Ports for tests: a virtual clock, a fixed environment and a fault-injecting files wrapper.
//
// Portable and thread-safe, so code under test may call them from its own threads.
#pragma once

#include "sigweave/platform/ports.h"

#include <array>
#include <map>
#include <mutex>
#include <optional>

namespace SIGWEAVE {

// A clock that moves only when told to: SleepMs advances it at once, so every poll loop runs instantly.
//
// Timed waits: by default a wait whose condition is not met advances the clock to its deadline at once
// and times out (a 5 s wait costs nothing). With SetManualWaits(true) a wait blocks until its condition
// holds or AdvanceMs moves the clock past its deadline, so a test steps a worker's loop one wait at a
// time: WaitingThreads says how many threads sit in a wait.
class CDvVirtualClock final : public IDvClock {
public:
    explicit CDvVirtualClock(DvLocalTime start = {2026, 1, 2, 3, 4, 5, 6}, uint64_t startTickMs = 1000);

    uint64_t TickMs() override;
    void SleepMs(uint32_t ms) override;
    DvLocalTime LocalTime() override;
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t ms,
                 const std::function<bool()>& done) override;

    void SetManualWaits(bool manual);
    int WaitingThreads();
    // Milliseconds waited through timed waits that timed out so far.
    uint64_t WaitedMs();

    void AdvanceMs(uint64_t ms);
    // Sets the wall clock (the tick count keeps running from where it is).
    void SetLocalTime(DvLocalTime now);
    // Milliseconds slept through SleepMs so far.
    uint64_t SleptMs();

private:
    std::mutex m_lock;
    uint64_t m_tickMs;
    int64_t m_localEpochMs; // local time at m_localBaseTick, as milliseconds since 1970-01-01
    uint64_t m_localBaseTick;
    uint64_t m_sleptMs = 0;
    uint64_t m_waitedMs = 0;
    bool m_manualWaits = false;
    int m_waiting = 0;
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
