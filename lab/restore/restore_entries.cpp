#include "lab/restore/restore_entries.h"

#include "sigweave/base/names.h"
#include "sigweave/output/session/helper_command_lines.h"
#include "sigweave/output/session/helper_entries.h"

#include <string>

namespace SIGWEAVE {

void DvRegisterLibraryEntries(CDvLabComputer& computer) {
    const auto entry = [](uint32_t (*body)(DvSystem&, std::wstring_view)) {
        return [body](CDvLabSystemProcess& process, std::wstring_view arguments) {
            process.Display().RequireRebind(true);
            return body(process.System(), arguments);
        };
    };
    computer.SetRundll32Entry(std::wstring(kDvGuardEntry), entry(&DvGuardBody));
    computer.SetRundll32Entry(std::wstring(kDvExitHelperEntry), entry(&DvExitHelperBody));
    computer.SetRundll32Entry(std::wstring(kDvRestoreEntry), entry(&DvRestoreBody));
}

bool DvLabStartExitGuard(CDvLabSystemProcess& player, CDvOutputOwnership& ownership) {
    IDvProcesses& processes = player.KernelProcess();
    const DvCreatedObject mutex = processes.DuplicateInheritable(ownership.MutexHandle());
    const DvCreatedObject event = processes.DuplicateInheritable(ownership.RestoredEvent());
    bool started = false;
    if (mutex.handle != 0 && event.handle != 0) {
        const std::wstring rundll32 = player.Computer().Rundll32Path();
        const std::wstring arguments = std::to_wstring(player.ProcessId()) + L" " +
                                       std::to_wstring(mutex.handle) + L" " + std::to_wstring(event.handle);
        const DvKernelHandle inherit[] = {mutex.handle, event.handle};
        started = processes.StartHelperProcess(rundll32,
                                               DvRundllCommandLine(rundll32, player.Computer().LibraryPath(),
                                                                   kDvGuardEntry, arguments),
                                               inherit) == kDvErrorSuccess;
    }
    processes.CloseHandle(mutex.handle);
    processes.CloseHandle(event.handle);
    return started;
}

} // namespace SIGWEAVE
