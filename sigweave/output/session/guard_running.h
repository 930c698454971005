// That the exit guard runs, not only that its process started: rundll32 ends at once and without a word
// (exit code 0) when the library or the entry point is missing, and shows a message box instead of the
// guard on some systems, so a started rundll32 proves nothing. The guard says it runs by setting the
// guard-running event of its player ("<prefix><player id>", named in sigweave/base/names.h) as its first
// act; the player creates that event reset before the start and waits for it.
#pragma once

#include "sigweave/platform/ports.h"
#include "sigweave/platform/processes.h"

#include <cstdint>
#include <string>

namespace SIGWEAVE {

// How long a player waits for its guard to say it runs. A cold start under a loaded system takes a few
// seconds; a guard that has not said so by then is treated as not started.
inline constexpr uint32_t kDvGuardRunningTimeoutMs = 10000;

// The guard-running event's name for a player process id.
std::wstring DvGuardRunningEventName(uint32_t playerProcessId);

// The player's side, before and after the start of its guard.
class CDvGuardRunningWait {
public:
    // Creates (or opens) the event of this process's guard and resets it, so no signal of an earlier
    // guard of a process with the same id counts.
    explicit CDvGuardRunningWait(IDvProcesses& processes);
    ~CDvGuardRunningWait();
    CDvGuardRunningWait(const CDvGuardRunningWait&) = delete;
    CDvGuardRunningWait& operator=(const CDvGuardRunningWait&) = delete;

    // False when the event could not be made: a start must then count as failed.
    bool Ready() const { return m_event != 0; }

    // After the start, with the handle the start kept of the guard's process (never one opened again by
    // its id, which a process started since may carry): true once the guard said it runs, within
    // timeoutMs. False when the guard process ended first without saying so, or the bound passed; the
    // process may then still run (a message box of rundll32) and is the caller's to end.
    bool AwaitRunning(DvKernelHandle guardProcess, uint32_t timeoutMs = kDvGuardRunningTimeoutMs);

private:
    IDvProcesses& m_processes;
    DvKernelHandle m_event = 0;
};

// The guard's side: sets its player's guard-running event (nothing when the id is 0 or no player waits).
void DvSignalGuardRunning(IDvProcesses& processes, uint32_t playerProcessId);

} // namespace SIGWEAVE
