// The production diagnostics objects behind the exports: the crash filter, the diagnostic state and
// events of swv_diag (whose first attach starts the exit guard, DvProductionExitGuard).
#pragma once

#include "sigweave/diagnostics/crash_filter.h"
#include "sigweave/diagnostics/diagnostic_events.h"
#include "sigweave/diagnostics/diagnostic_state.h"

namespace SIGWEAVE {

// The process's crash filter over the production context (installed by the first attach).
CDvCrashFilter& DvProductionCrashFilter();

// The process's diagnostic state and the events of swv_diag over it.
DvDiagnosticState& DvProductionDiagnosticState();
CDvDiagnosticEvents& DvProductionDiagnosticEvents();

} // namespace SIGWEAVE
