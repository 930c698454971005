// The production diagnostics objects behind the exports.
#pragma once

#include "sigweave/diagnostics/crash_filter.h"

namespace SIGWEAVE {

// The process's crash filter over the production context (installed by the first attach).
CDvCrashFilter& DvProductionCrashFilter();

} // namespace SIGWEAVE
