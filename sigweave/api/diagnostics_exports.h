// The production diagnostics objects behind the exports: the crash filter, the diagnostic state and
// events of swv_diag, and the exit guard's start that the first attach calls.
#pragma once

#include "sigweave/diagnostics/crash_filter.h"
#include "sigweave/diagnostics/diagnostic_events.h"
#include "sigweave/diagnostics/diagnostic_state.h"

#include <functional>

namespace SIGWEAVE {

// The process's crash filter over the production context (installed by the first attach).
CDvCrashFilter& DvProductionCrashFilter();

// The process's diagnostic state and the events of swv_diag over it.
DvDiagnosticState& DvProductionDiagnosticState();
CDvDiagnosticEvents& DvProductionDiagnosticEvents();

// How the first attach starts the exit guard: the output worker sets it (StartExitGuard) before any
// attach can run; while it is empty the first attach starts no guard.
void DvSetProductionExitGuardStart(std::function<void()> start);

} // namespace SIGWEAVE
