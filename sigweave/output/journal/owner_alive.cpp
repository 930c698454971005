#include "sigweave/output/journal/owner_alive.h"

#include "sigweave/platform/ports.h"

namespace SIGWEAVE {

bool DvOwnerAlive(IDvProcesses& processes, uint32_t processId, uint64_t startTime) {
    if (processId == 0) {
        return false;
    }
    const DvCreatedObject process = processes.OpenProcess(processId);
    if (process.handle == 0) {
        return process.error != kDvErrorInvalidParameter;
    }
    bool alive = processes.Wait(process.handle, 0) == kDvWaitTimeout;
    if (alive && startTime != 0) {
        // A creation time that cannot be read (0) proves no reuse: the running process may be the owner.
        const uint64_t created = processes.ProcessCreationTime(process.handle);
        alive = created == 0 || created == startTime;
    }
    processes.CloseHandle(process.handle);
    return alive;
}

} // namespace SIGWEAVE
