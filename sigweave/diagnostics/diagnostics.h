// Diagnostics: what the library records when the player crashes or hangs, and what it says about the
// machine.
//   crash_filter.h   the unhandled-exception filter: the crash line and a crash dump
//   stack_dump.h     the hang dump helper (DvDiagDumpW): every player thread's stack, then a hang dump
//   dump_writer.h    minidump files, their names and their retention
//   system_report.h  Windows, graphics adapters and displays, once per process
//   monitor_gpu.h    swv_monitor_gpu: the adapter behind a monitor
//   diagnostic_text.h  escaping of system names, process display names, UTF-8 cuts
#pragma once

#include "sigweave/diagnostics/crash_filter.h"
#include "sigweave/diagnostics/diagnostic_text.h"
#include "sigweave/diagnostics/dump_writer.h"
#include "sigweave/diagnostics/monitor_gpu.h"
#include "sigweave/diagnostics/stack_dump.h"
#include "sigweave/diagnostics/system_report.h"
