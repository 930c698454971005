// The process-wide ownership of Dolby Vision output: a named mutex whose mere existence marks it, and a
// manual-reset event that is set while this process's display output is back to normal.
#pragma once

#include "sigweave/base/names.h"
#include "sigweave/platform/processes.h"

#include <mutex>
#include <string>

namespace SIGWEAVE {

// "Local\mpv-Velmor-DV-restored-<process id>-<creation time>", both decimal.
std::wstring DvRestoredEventName(uint32_t processId, uint64_t creationTime);

class CDvOutputOwnership {
public:
    explicit CDvOutputOwnership(IDvProcesses& processes) : m_processes(processes) {}
    ~CDvOutputOwnership(); // closes the handles (the production instance lives until the process ends)
    CDvOutputOwnership(const CDvOutputOwnership&) = delete;
    CDvOutputOwnership& operator=(const CDvOutputOwnership&) = delete;

    // Idempotent: true once both objects are held, and from then on. False while another process holds
    // the mutex, or when the own creation time or the event cannot be had; nothing is kept then, so a
    // later call tries again.
    bool Acquire();

    bool Held() const;
    DvKernelHandle MutexHandle() const;
    DvKernelHandle RestoredEvent() const;
    // Sets or resets the restored event (no effect before Acquire succeeded).
    void SetRestored(bool restored);

    IDvProcesses& Processes() const { return m_processes; }

private:
    IDvProcesses& m_processes;
    mutable std::mutex m_lock;
    DvKernelHandle m_mutex = 0;
    DvKernelHandle m_event = 0;
};

} // namespace SIGWEAVE
