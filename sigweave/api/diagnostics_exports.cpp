// The diagnostics exports: swv_diag, swv_monitor_gpu and the hang-dump helper entry DvDiagDumpW,
// one-liners into sigweave/diagnostics/ on the production context behind the exception wall.
#include "sigweave.h"

#include "sigweave/api/diagnostics_exports.h"
#include "sigweave/api/exception_wall.h"
#include "sigweave/api/production_system.h"
#include "sigweave/diagnostics/monitor_gpu.h"
#include "sigweave/diagnostics/stack_dump.h"
#include "sigweave/diagnostics/system_report.h"
#include "sigweave/diagnostics/watchdog.h"
#include "sigweave/platform/processes.h"

#include <cwchar>
#include <mutex>
#include <thread>

namespace SIGWEAVE {

namespace {

void StartWatchdog() {
    // Never destroyed: the thread runs until the process ends.
    static auto* watchdog = new CDvWatchdog(DvProductionSystem(), DvProductionDiagnosticState());
    std::thread([] { watchdog->Run(); }).detach();
}

} // namespace

CDvCrashFilter& DvProductionCrashFilter() {
    static auto* filter = new CDvCrashFilter(DvProductionSystem()); // never destroyed: it may run at exit
    return *filter;
}

DvDiagnosticState& DvProductionDiagnosticState() {
    static auto* state = new DvDiagnosticState;
    return *state;
}

CDvDiagnosticEvents& DvProductionDiagnosticEvents() {
    static auto* events = new CDvDiagnosticEvents(
        DvProductionSystem(), DvProductionDiagnosticState(),
        DvFirstAttachHooks{
            .systemReport =
                [] {
                    CDvDisplaySession session(DvProductionSystem(), DvProductionOutputContext());
                    DvWriteSystemReport(session);
                },
            .pinLibrary = [] { (void)DvProductionSystem().processes->PinLibraryModule(); },
            .startWatchdog = &StartWatchdog,
            .startExitGuard = [] { (void)DvProductionExitGuard().Start(); },
            .installCrashFilter = [] { (void)DvProductionCrashFilter().Install(); },
        });
    return *events;
}

} // namespace SIGWEAVE

extern "C" {

SWV_API void SWV_CALL swv_diag(uint32_t kind, uint64_t value) {
    SIGWEAVE::DvExceptionWallVoid("swv_diag",
                                  [&] { SIGWEAVE::DvProductionDiagnosticEvents().OnEvent(kind, value); });
}

SWV_API int32_t SWV_CALL swv_monitor_gpu(void* monitor, char* buffer, int32_t size) {
    return SIGWEAVE::DvExceptionWall<int32_t>("swv_monitor_gpu", 0, [&] {
        SIGWEAVE::CDvDisplaySession session(SIGWEAVE::DvProductionSystem(),
                                            SIGWEAVE::DvProductionOutputContext());
        return SIGWEAVE::DvMonitorGpu(session, reinterpret_cast<uintptr_t>(monitor), buffer, size);
    });
}

// rundll32 "<sigweave.dll>",DvDiagDump <player process id>: the call stacks and a hang dump of the player.
SWV_API void SWV_CALL DvDiagDumpW(void* window, void* instance, const wchar_t* commandLine, int32_t show);
SWV_API void SWV_CALL DvDiagDumpW(void* /*window*/, void* /*instance*/, const wchar_t* commandLine,
                                  int32_t /*show*/) {
    try {
        const std::wstring_view text = commandLine == nullptr
                                           ? std::wstring_view{}
                                           : std::wstring_view(commandLine, std::wcslen(commandLine));
        SIGWEAVE::DvDiagDump(SIGWEAVE::DvProductionSystem(), text);
    } catch (...) {
        // A helper process ends quietly; what it could write is in the log.
    }
}

} // extern "C"
