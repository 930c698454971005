// CDvWatchdog: the thread that watches the attached player window for the rest of the process. Every
// 500 ms: whether the window still answers a message (at most once a second, 2000 ms to answer),
// whether pictures keep coming while playing, whether a seek is stuck flushing; after 8 s stuck (from
// the earliest of those three), one stack dump per episode through rundll32 DvDiagDump, two per process.
//
// Its lines go to the log file only, with a bounded wait for the log's lock: a hung player may hold its
// own locks (a host log callback waiting on one, the log's lock mid-write), and the watchdog must never
// block on anything but its one message send.
#pragma once

#include "sigweave/diagnostics/diagnostic_state.h"
#include "sigweave/log/log.h"
#include "sigweave/platform/ports.h"

#include <cstdint>

namespace SIGWEAVE {

inline constexpr uint32_t kDvWatchdogPeriodMs = 500;
inline constexpr uint64_t kDvWatchdogCheckEveryMs = 1000;
inline constexpr uint32_t kDvWatchdogSendTimeoutMs = 2000;
inline constexpr uint64_t kDvWatchdogNoPictureMs = 4000;
inline constexpr uint64_t kDvWatchdogLongFlushMs = 4000;
inline constexpr uint64_t kDvWatchdogStuckMs = 8000;
inline constexpr uint32_t kDvWatchdogMaxDumps = 2;
inline constexpr uint32_t kDvWatchdogLockWaitMs = 200;

class CDvWatchdog {
public:
    // system needs clock, log, processes and playerWindow; they and the state outlive the watchdog.
    CDvWatchdog(DvSystem& system, DvDiagnosticState& state) : m_system(system), m_state(state) {}
    CDvWatchdog(const CDvWatchdog&) = delete;
    CDvWatchdog& operator=(const CDvWatchdog&) = delete;

    // One pass: sleeps 500 ms, then checks (nothing while no window is attached).
    void Pass();
    // Passes for ever (the thread's body).
    [[noreturn]] void Run();

    uint32_t DumpsStarted() const { return m_dumps; }

private:
    void CheckResponsive(uintptr_t window);
    void CheckPictures();
    void CheckStuck();
    void StartDump();
    void Line(const char* format, ...) SWV_PRINTF_FORMAT(2, 3);
    uint64_t Now() { return m_system.clock->TickMs(); }

    DvSystem& m_system;
    DvDiagnosticState& m_state;
    bool m_sawWindow = false;
    uint64_t m_lastCheck = 0;
    uint64_t m_notRespondingSince = 0;
    uint64_t m_noPictureSince = 0;
    uint64_t m_flushReported = 0;
    bool m_lockedOut = false;
    uint32_t m_dumps = 0;
};

} // namespace SIGWEAVE
