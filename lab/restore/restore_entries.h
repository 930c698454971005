// The library's rundll32 entries on a lab computer: DvGuard, DvExitHelper and DvRestore run their
// portable bodies in the new simulated process, with the lab's re-bind rule on for every write, as the
// exports run them on Windows. And the player's start of its exit guard.
#pragma once

#include "lab/display/lab_computer.h"
#include "sigweave/output/session/output_ownership.h"

namespace SIGWEAVE {

void DvRegisterLibraryEntries(CDvLabComputer& computer);

// As the player's first entry does (the library's own exit guard start, CDvExitGuardStart): starts
// "<rundll32>" "<library>",DvGuard <pid> <mutex> <event> inheriting exactly the ownership mutex and the
// restored event; the guard then waits for the player. False when the start failed.
bool DvLabStartExitGuard(CDvLabSystemProcess& player, CDvOutputOwnership& ownership);

} // namespace SIGWEAVE
