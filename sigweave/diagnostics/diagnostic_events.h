// CDvDiagnosticEvents: the body of swv_diag. The host reports attach, detach, playing, paused, seek and
// picture events; each may write a short "Diagnostics:" line (399 in a process, then one line saying no
// more follow; none while no window is attached). The first attach in a process writes the system report
// and starts what watches the player: the watchdog thread, the exit guard and the crash filter, with the
// library pinned so none of them can outlive its code.
#pragma once

#include "sigweave/diagnostics/diagnostic_state.h"
#include "sigweave/log/log.h"
#include "sigweave/platform/ports.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace SIGWEAVE {

// swv_diag kinds.
inline constexpr uint32_t kDvDiagAttach = 0;
inline constexpr uint32_t kDvDiagDetach = 1;
inline constexpr uint32_t kDvDiagPlaying = 2;
inline constexpr uint32_t kDvDiagPaused = 3;
inline constexpr uint32_t kDvDiagSeek = 4;
inline constexpr uint32_t kDvDiagPicture = 5;

// Event lines written per process before the budget line.
inline constexpr uint32_t kDvDiagEventLines = 399;
// A seek's flush reported as slow when it took longer than this.
inline constexpr uint64_t kDvDiagSlowFlushMs = 500;

// What the first attach starts, in this order (any may be empty). The production context fills them; the
// exit guard's start is the output worker's and stays empty until that is there.
struct DvFirstAttachHooks {
    std::function<void()> systemReport;       // once per process, before the others
    std::function<void()> pinLibrary;         // keeps the code of the thread and the filter loaded
    std::function<void()> startWatchdog;      // starts the watchdog thread, unjoined
    std::function<void()> startExitGuard;     // StartExitGuard, when this process has not started it
    std::function<void()> installCrashFilter; // the crash filter as the unhandled-exception filter
};

class CDvDiagnosticEvents {
public:
    // system needs clock and log. The state and the hooks' targets outlive the events.
    CDvDiagnosticEvents(DvSystem& system, DvDiagnosticState& state, DvFirstAttachHooks hooks)
        : m_system(system), m_state(state), m_hooks(std::move(hooks)) {}
    CDvDiagnosticEvents(const CDvDiagnosticEvents&) = delete;
    CDvDiagnosticEvents& operator=(const CDvDiagnosticEvents&) = delete;

    // One event; kinds above 5 do nothing.
    void OnEvent(uint32_t kind, uint64_t value);

private:
    void Attach(uintptr_t window);
    void Detach();
    void PlaybackState(uint32_t state);
    void Seek();
    void Picture(int64_t presentationTime);
    // Counts an event line and writes it within the budget (only while attached).
    void EventLine(const char* format, ...) SWV_PRINTF_FORMAT(2, 3);
    bool Attached() const { return m_state.attachedToken.load() != 0; }
    uint64_t Now() { return m_system.clock->TickMs(); }

    DvSystem& m_system;
    DvDiagnosticState& m_state;
    DvFirstAttachHooks m_hooks;
    std::mutex m_mutex; // the first attach's pin and watchdog start, and the token comparison
    std::atomic<bool> m_reported{false};
};

} // namespace SIGWEAVE
