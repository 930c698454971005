#include "sigweave/output/session/exit_guard.h"

#include "sigweave/base/names.h"
#include "sigweave/log/log.h"
#include "sigweave/output/session/guard_running.h"
#include "sigweave/output/session/helper_command_lines.h"
#include "sigweave/platform/processes.h"

#include <string>

namespace SIGWEAVE {

namespace {

// A guard process that started but never said it runs (WAIT_TIMEOUT as an error number).
constexpr uint32_t kDvErrorGuardSilent = 1460;
// How long a failed start waits for the rundll32 it ended to be gone.
constexpr uint32_t kGuardEndWaitMs = 1000;

} // namespace

bool CDvExitGuardStart::Start() {
    std::lock_guard lock(m_lock);
    if (m_started) {
        return true;
    }
    IDvProcesses& processes = *m_system.processes;
    const DvCreatedObject mutex = processes.DuplicateInheritable(m_ownership.MutexHandle());
    const DvCreatedObject event =
        mutex.handle != 0 ? processes.DuplicateInheritable(m_ownership.RestoredEvent()) : DvCreatedObject{};
    if (mutex.handle == 0 || event.handle == 0) {
        processes.CloseHandle(mutex.handle);
        processes.CloseHandle(event.handle);
        return false;
    }
    std::wstring systemFolder;
    std::wstring library;
    uint32_t error = processes.SystemFolder(systemFolder);
    if (error == kDvErrorSuccess) {
        error = processes.LibraryModulePath(library);
    }
    if (error == kDvErrorSuccess) {
        const std::wstring rundll32 = systemFolder + std::wstring(kDvRundllFileName);
        const std::wstring arguments = std::to_wstring(processes.CurrentProcessId()) + L" " +
                                       std::to_wstring(mutex.handle) + L" " + std::to_wstring(event.handle);
        const DvKernelHandle inherit[] = {mutex.handle, event.handle};
        // rundll32 also starts, and ends silently, when the library or its entry is missing (or stays on
        // a message box saying so): the guard counts as started only once it said it runs. Its process
        // handle is kept from the start, so the wait and the end below reach that process and no other.
        CDvGuardRunningWait running(processes);
        DvKernelHandle guard = 0;
        error = running.Ready()
                    ? processes.StartWaitableHelperInheriting(
                          rundll32, DvRundllCommandLine(rundll32, library, kDvGuardEntry, arguments), inherit,
                          guard)
                    : kDvErrorGuardSilent;
        if (error == kDvErrorSuccess && !running.AwaitRunning(guard)) {
            // A rundll32 that did not become the guard still holds the inherited mutex and event: it is
            // ended, so no other player is kept from output and no later start meets a second guard.
            (void)processes.Terminate(guard, kDvErrorGuardSilent);
            (void)processes.Wait(guard, kGuardEndWaitMs);
            error = kDvErrorGuardSilent;
        }
        processes.CloseHandle(guard);
    }
    processes.CloseHandle(mutex.handle);
    processes.CloseHandle(event.handle);
    if (error != kDvErrorSuccess) {
        if (m_system.log != nullptr) {
            m_system.log->Format(
                "Dolby Vision output: exit guard could not start; output will not be changed.");
        }
        return false;
    }
    m_started = true;
    return true;
}

bool CDvExitGuardStart::Started() const {
    std::lock_guard lock(m_lock);
    return m_started;
}

} // namespace SIGWEAVE
