/*
 * Turns the first unhandled exception into a log line and a crash dump, then passes it on. Install
 * registers Trampoline with this object as the user pointer; Trampoline calls Handle, which lets a
 * single exception into Report. Report logs before it dumps, so the line does not depend on the
 * dump succeeding.
 */
#include "sigweave/diagnostics/crash_filter.h"

#include "sigweave/diagnostics/diagnostic_text.h"
#include "sigweave/diagnostics/dump_writer.h"
#include "sigweave/log/log.h"

#include <cstdio>

namespace SIGWEAVE {

std::string DvCrashLine(std::string_view processName, const DvExceptionInfo& info,
                        std::string_view moduleName, uint64_t moduleBase, uint32_t threadId) {
    char suffix[64] = "";
    // The count is checked before the two parameters are read. A kind other than 0 or 1 is worded
    // as "running", for example 8, which Windows gives for an execute fault.
    if (info.code == kDvExceptionAccessViolation && info.parameterCount >= 2) {
        const uint64_t kind = info.parameters[0];
        std::snprintf(suffix, sizeof suffix, " (%s address 0x%llx)",
                      kind == 0   ? "reading"
                      : kind == 1 ? "writing"
                                  : "running",
                      static_cast<unsigned long long>(info.parameters[1]));
    }
    char line[kDvLogEntryChars + 1];
    std::snprintf(
        line, sizeof line, "Diagnostics: %.*s crashed: exception 0x%08lx at %.*s+0x%llx%s, thread %lu.",
        static_cast<int>(std::min<size_t>(processName.size(), 400)), processName.data(),
        static_cast<unsigned long>(info.code), static_cast<int>(std::min<size_t>(moduleName.size(), 400)),
        moduleName.data(), static_cast<unsigned long long>(info.address - moduleBase), suffix,
        static_cast<unsigned long>(threadId));
    return line;
}

bool CDvCrashFilter::Install() {
    if (m_system.diagnostics == nullptr) {
        return false;
    }
    // The exchange lets one caller through even when several arrive together, so the filter is not
    // registered twice.
    if (!m_installed.exchange(true)) {
        (void)m_system.diagnostics->InstallUnhandledFilter(&CDvCrashFilter::Trampoline, this);
    }
    return true;
}

int32_t CDvCrashFilter::Trampoline(void* user, const DvExceptionInfo& info) {
    return static_cast<CDvCrashFilter*>(user)->Handle(info);
}

void CDvCrashFilter::Report(const DvExceptionInfo& info) {
    IDvDiagnostics& diagnostics = *m_system.diagnostics;
    std::wstring imagePath;
    if (diagnostics.OwnImagePath(imagePath) != kDvErrorSuccess) {
        // An empty path makes DvProcessDisplayName answer "the player", so the line is still
        // written.
        imagePath.clear();
    }
    std::wstring modulePath;
    uint64_t moduleBase = 0;
    std::string moduleName = "?";
    if (diagnostics.ModuleOfAddress(info.address, modulePath, moduleBase) == kDvErrorSuccess) {
        const size_t slash = modulePath.find_last_of(L"\\/");
        moduleName = DvEscapeForLog(
            DvUtf8FromWide(slash == std::wstring::npos ? modulePath : modulePath.substr(slash + 1)));
    } else {
        moduleBase = 0;
    }
    const uint32_t threadId = diagnostics.CurrentThreadId();
    m_system.log->WriteFileBounded(
        DvCrashLine(DvProcessDisplayName(imagePath), info, moduleName, moduleBase, threadId), kLockWaitMs);

    // The dump's own log line waits for the lock again, so a crash can spend up to 2000 ms on the
    // two waits.
    const DvDumpTarget target{diagnostics.CurrentProcess(), m_system.environment->CurrentProcessId(), &info,
                              threadId};
    (void)DvWriteDump(m_system, DvDumpKind::Crash, target, kLockWaitMs);
}

int32_t CDvCrashFilter::Handle(const DvExceptionInfo& info) noexcept {
    // hasRecord is tested first, so an exception without a record does not use up the one report.
    // A fault inside Report finds m_handled set and goes straight to the previous filter.
    if (info.hasRecord && !m_handled.exchange(true)) {
        try {
            Report(info);
        } catch (...) {
            // A dying process: whatever failed, the previous filter still gets the exception.
        }
    }
    // A try of its own, since an exception leaving this noexcept function would end in
    // std::terminate.
    try {
        return m_system.diagnostics->CallPreviousFilter(info);
    } catch (...) {
        return 0;
    }
}

} // namespace SIGWEAVE
