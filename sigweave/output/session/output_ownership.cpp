/*
 * Claims output for one process at a time by creating a named mutex and, beside it, an event that
 * tells whether the display is restored. Acquire must succeed before SetRestored has any effect.
 * One lock guards both handles, which are kept together or not at all.
 */
#include "sigweave/output/session/output_ownership.h"

#include "sigweave/platform/ports.h"

namespace SIGWEAVE {

// Process 1234 created at 5678 gives the prefix followed by "1234-5678". The creation time keeps a
// reused process id from yielding an earlier process's name.
std::wstring DvRestoredEventName(uint32_t processId, uint64_t creationTime) {
    return std::wstring(kDvRestoredEventPrefix) + std::to_wstring(processId) + L"-" +
           std::to_wstring(creationTime);
}

CDvOutputOwnership::~CDvOutputOwnership() {
    m_processes.CloseHandle(m_event);
    m_processes.CloseHandle(m_mutex);
}

bool CDvOutputOwnership::Acquire() {
    std::lock_guard lock(m_lock);
    if (m_mutex != 0 && m_event != 0) {
        return true;
    }
    const DvCreatedObject mutex = m_processes.CreateNamedMutex(kDvOwnershipMutexName);
    if (mutex.handle == 0) {
        return false;
    }
    if (mutex.error == kDvErrorAlreadyExists) {
        // Another process owns the output. Keeping this handle would keep its mutex alive after it ends.
        m_processes.CloseHandle(mutex.handle);
        return false;
    }
    // A zero creation time means it could not be read, and the event name would then not be
    // unique, so the mutex is given back.
    const uint64_t creationTime = m_processes.CurrentProcessCreationTime();
    if (creationTime == 0) {
        m_processes.CloseHandle(mutex.handle);
        return false;
    }
    const std::wstring eventName = DvRestoredEventName(m_processes.CurrentProcessId(), creationTime);
    const DvCreatedObject event = m_processes.CreateNamedEvent(eventName, true, true);
    if (event.handle == 0) {
        m_processes.CloseHandle(mutex.handle);
        return false;
    }
    // Stored only once both objects exist, so Held cannot report a half-finished claim.
    m_mutex = mutex.handle;
    m_event = event.handle;
    return true;
}

bool CDvOutputOwnership::Held() const {
    std::lock_guard lock(m_lock);
    return m_mutex != 0;
}

DvKernelHandle CDvOutputOwnership::MutexHandle() const {
    std::lock_guard lock(m_lock);
    return m_mutex;
}

DvKernelHandle CDvOutputOwnership::RestoredEvent() const {
    std::lock_guard lock(m_lock);
    return m_event;
}

void CDvOutputOwnership::SetRestored(bool restored) {
    std::lock_guard lock(m_lock);
    if (m_event == 0) {
        return;
    }
    // A failure leaves the event as it was; the guard reads the event only as a hint.
    if (restored) {
        (void)m_processes.SetEvent(m_event);
    } else {
        (void)m_processes.ResetEvent(m_event);
    }
}

} // namespace SIGWEAVE
