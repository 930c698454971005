// The production context of this process: the platform's own ports (Win32 on Windows; natively the POSIX
// ports, one simulated process and no player window), the log over them, the output ownership and the output
// switch.
//
// Built on first use and never destroyed (static destructors and DLL unload may still log). Only the
// exports and the helper-process entry points use it; tests and the lab build their own DvSystem.
#pragma once

#include "sigweave/log/log.h"
#include "sigweave/output/session/exit_guard.h"
#include "sigweave/output/session/output_ownership.h"
#include "sigweave/output/session/output_switch.h"
#include "sigweave/output/session/poll_cache.h"
#include "sigweave/output/target/output_context.h"
#include "sigweave/output/target/output_options.h"
#include "sigweave/platform/ports.h"

namespace SIGWEAVE {

// The context, with the platform's NVIDIA driver module and Windows display API (natively a driver module
// that finds no driver and no display API).
DvSystem& DvProductionSystem();

// The production context's log: the exports' tunnels log into it, and so does the exports' exception wall.
DvLog& DvProcessLog();

// The process's output context: its Windows build class (computed once from the display port) and its
// manual SDR authorisation store.
CDvOutputContext& DvProductionOutputContext();

// The output ownership over the production processes port.
CDvOutputOwnership& DvProductionOwnership();

// The exit guard's start (the output worker's first entry and the first attach of swv_diag use it).
CDvExitGuardStart& DvProductionExitGuard();

// The output switch: the first call pins the library module, so the worker behind it can outlive the
// last tunnel.
CDvOutputSwitch& DvProductionOutputSwitch();
// The switch once some tunnel made it, else null (swv_output_idle asks without making one).
CDvOutputSwitch* DvProductionOutputSwitchIfCreated();

// The poll cache of swv_poll_output (the stored options word is the output context's).
CDvPollCache& DvProductionPollCache();

} // namespace SIGWEAVE
