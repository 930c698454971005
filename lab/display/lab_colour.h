// What Windows does around its HDR switch besides the switch itself: the desktop mode it re-picks.
#pragma once

#include "lab/display/lab_machine.h"

#include <cstddef>

namespace SIGWEAVE {

// Called under the machine's lock after Windows HDR of target t changed: every source showing t whose
// desktop runs at 59 Hz (59.94) and that has hdrSwitchDropsFractionalRate comes back at the listed
// 60 Hz mode of the same size.
void DvLabAfterHdrSwitch(CDvLabMachine& machine, std::size_t t);

} // namespace SIGWEAVE
