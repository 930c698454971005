// Whether the process that wrote a record (its id and creation time) still runs.
#pragma once

#include "sigweave/platform/processes.h"

#include <cstdint>

namespace SIGWEAVE {

// False for id 0. Otherwise the process is opened with synchronize and limited-query rights: running
// (a zero-time-out wait times out) → alive when startTime is 0, when its creation time cannot be read or
// when it equals startTime (another time: the id was reused, not alive); ended → not alive. An open failing
// with 87 (no such process) → not alive; any other failure (access denied) → alive, since a process that
// exists may be the owner.
[[nodiscard]] bool DvOwnerAlive(IDvProcesses& processes, uint32_t processId, uint64_t startTime);

} // namespace SIGWEAVE
