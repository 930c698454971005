#include "sigweave/output/session/exit_guard.h"

#include "sigweave/base/names.h"
#include "sigweave/log/log.h"
#include "sigweave/output/session/helper_command_lines.h"
#include "sigweave/platform/processes.h"

#include <string>

namespace SIGWEAVE {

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
        error = processes.StartHelperProcess(
            rundll32, DvRundllCommandLine(rundll32, library, kDvGuardEntry, arguments), inherit);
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
