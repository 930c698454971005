#include "sigweave/output/session/guard_running.h"

#include "sigweave/base/names.h"

#include <algorithm>

namespace SIGWEAVE {

namespace {

// The wait for the guard looks at its process this often, so a rundll32 that ends without running the
// guard is seen at once rather than after the whole bound.
constexpr uint32_t kPollMs = 50;

} // namespace

std::wstring DvGuardRunningEventName(uint32_t playerProcessId) {
    return std::wstring(kDvGuardRunningEventPrefix) + std::to_wstring(playerProcessId);
}

CDvGuardRunningWait::CDvGuardRunningWait(IDvProcesses& processes) : m_processes(processes) {
    const DvCreatedObject event = processes.CreateNamedEvent(
        DvGuardRunningEventName(processes.CurrentProcessId()), /*manualReset=*/true, /*initiallySet=*/false);
    if (event.handle != 0 && processes.ResetEvent(event.handle) != kDvErrorSuccess) {
        processes.CloseHandle(event.handle);
        return;
    }
    m_event = event.handle;
}

CDvGuardRunningWait::~CDvGuardRunningWait() {
    m_processes.CloseHandle(m_event);
}

bool CDvGuardRunningWait::AwaitRunning(DvKernelHandle guardProcess, uint32_t timeoutMs) {
    if (m_event == 0) {
        return false;
    }
    if (guardProcess == 0) {
        return m_processes.Wait(m_event, timeoutMs) == kDvWaitObject0;
    }
    for (uint32_t waited = 0;;) {
        const uint32_t slice = std::min(kPollMs, timeoutMs - waited);
        if (m_processes.Wait(m_event, slice) == kDvWaitObject0) {
            return true;
        }
        waited += slice;
        // A guard process that has ended says nothing more.
        if (m_processes.Wait(guardProcess, 0) != kDvWaitTimeout || waited >= timeoutMs) {
            return m_processes.Wait(m_event, 0) == kDvWaitObject0;
        }
    }
}

void DvSignalGuardRunning(IDvProcesses& processes, uint32_t playerProcessId) {
    if (playerProcessId == 0) {
        return;
    }
    const DvCreatedObject event = processes.OpenNamedEvent(DvGuardRunningEventName(playerProcessId));
    if (event.handle != 0) {
        (void)processes.SetEvent(event.handle);
        processes.CloseHandle(event.handle);
    }
}

} // namespace SIGWEAVE
