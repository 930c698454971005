/*
 * Logs the call stacks of another process and then writes its hang minidump. DvDiagDump gets the
 * process id from the command line, opens the process, sets up the symbol handler and picks the
 * process's threads out of a snapshot. For each one, WalkThread gathers bare addresses into a
 * DvWalkedThread while the thread is stopped, and ThreadText turns them into names once it runs
 * again. The process handle serves the walk, the symbol lookups and the dump, so it is closed only
 * after all of them.
 */
#include "sigweave/diagnostics/stack_dump.h"

#include "sigweave/diagnostics/diagnostic_text.h"
#include "sigweave/diagnostics/dump_writer.h"
#include "sigweave/log/log.h"
#include "sigweave/platform/diagnostics_port.h"
#include "sigweave/platform/display_records.h"

#include <cstdio>

namespace SIGWEAVE {

namespace {

// The helper process has no host callback and nobody else writing its log: the lock is free.
constexpr uint32_t kLockWaitMs = 1000;

// Carries one thread's result from WalkThread to ThreadText. The frames are plain addresses,
// innermost first, so filling them needs no symbol lookup.
struct DvWalkedThread {
    uint32_t threadId = 0;
    std::string description; // UTF-8, escaped; empty: none
    bool contextRead = false;
    std::vector<uint64_t> frames;
};

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

// Opens, suspends, reads and walks one thread, and lets it run again. Nothing but the walk itself runs
// while it is suspended.
bool WalkThread(IDvDiagnostics& diagnostics, DvKernelHandle process, uint32_t threadId, DvWalkedThread& out) {
    // A thread that cannot be opened leaves out untouched, and there is no handle to close.
    const DvCreatedObject thread = diagnostics.OpenThread(threadId);
    if (thread.handle == 0) {
        return false;
    }
    out.threadId = threadId;
    std::wstring description;
    if (diagnostics.ThreadDescription(thread.handle, description) == kDvErrorSuccess &&
        !description.empty()) {
        out.description = DvEscapeForLog(DvUtf8FromWide(description), true);
    }
    // Reserved before the suspension, so that push_back does not allocate while the thread is
    // stopped.
    out.frames.reserve(kDvStackDumpMaxFrames);

    const uint32_t suspended = diagnostics.SuspendThread(thread.handle);
    DvThreadContext context;
    out.contextRead = diagnostics.ReadThreadContext(thread.handle, context) == kDvErrorSuccess;
    if (out.contextRead) {
        DvStackCursor cursor;
        // The walk ends at the frame limit, when a step fails, or at a program counter of zero.
        // The limit also bounds how long the thread stays suspended if its stack is damaged or
        // very deep.
        while (out.frames.size() < kDvStackDumpMaxFrames &&
               diagnostics.StackWalkStep(process, thread.handle, context, cursor) &&
               cursor.programCounter != 0) {
            out.frames.push_back(cursor.programCounter);
        }
    }
    // SuspendThread returns the previous suspend count, or 0xFFFFFFFF on failure. Resuming after a
    // failed suspend could undo a suspension made by someone else, so only a successful one is
    // paired with a resume.
    if (suspended != 0xFFFFFFFFu) {
        (void)diagnostics.ResumeThread(thread.handle);
    }
    diagnostics.CloseHandle(thread.handle);
    return true;
}

void AppendFormat(std::string& out, const char* format, ...) SWV_PRINTF_FORMAT(2, 3);
void AppendFormat(std::string& out, const char* format, ...) {
    char piece[96];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    if (written > 0) {
        // vsnprintf returns the length the whole text would have had, not what it stored. For a
        // result of 120, only the 95 characters that fit in piece are appended.
        out.append(piece, std::min(static_cast<size_t>(written), sizeof piece - 1));
    }
}

// The thread's text, names resolved now that it runs again.
std::string ThreadText(IDvDiagnostics& diagnostics, DvKernelHandle process, const DvWalkedThread& thread) {
    std::string text = "  thread " + std::to_string(thread.threadId);
    if (!thread.description.empty()) {
        text += " \"" + thread.description + "\"";
    }
    text += ":\n";
    // Tells a thread whose registers could not be read from one whose walk gave no frames; the
    // latter gets only its heading.
    if (!thread.contextRead) {
        text += "    (no context)\n";
        return text;
    }
    for (const uint64_t address : thread.frames) {
        std::wstring symbol;
        uint64_t displacement = 0;
        const bool hasSymbol =
            diagnostics.SymbolFromAddress(process, address, kDvStackDumpMaxSymbolChars, symbol, displacement);
        DvSymbolModule module;
        // An address outside the known modules has no base to subtract, so it is shown as it is,
        // even if a symbol was found.
        if (!diagnostics.SymbolModule(process, address, module)) {
            AppendFormat(text, "    0x%llx\n", static_cast<unsigned long long>(address));
            continue;
        }
        // The image's file name ("sigweave.dll"), as the crash line names modules; the handler's short
        // name when it has no path.
        const size_t slash = module.path.find_last_of(L"\\/");
        const std::wstring shown = module.path.empty()           ? module.name
                                   : slash == std::wstring::npos ? module.path
                                                                 : module.path.substr(slash + 1);
        text += "    " + DvEscapeForLog(DvUtf8FromWide(shown));
        // The offset from the module's base stays the same wherever the module is loaded. With
        // base 0x180000000, address 0x180001234 is shown as +0x1234.
        AppendFormat(text, "+0x%llx", static_cast<unsigned long long>(address - module.base));
        const bool fullSymbols = module.symbolType == kDvSymTypeCoff || module.symbolType == kDvSymTypeCv ||
                                 module.symbolType == kDvSymTypePdb || module.symbolType == kDvSymTypeDia;
        // With full symbols the name is shown at any distance. Otherwise a displacement of 0x10 is
        // shown, while 0x2000 (8192) is over the limit and leaves only module and offset.
        if (hasSymbol && (fullSymbols || displacement < kDvStackDumpNearSymbol)) {
            text += "  " + DvEscapeForLog(DvUtf8FromWide(symbol));
            AppendFormat(text, "+0x%llx", static_cast<unsigned long long>(displacement));
        }
        text += "\n";
    }
    return text;
}

} // namespace

// Trims blanks at both ends, then accepts digits only: " 1234\r\n" gives 1234, while "12 34" and
// "-5" give 0. A typed "0" gives the same result as a refusal, and DvDiagDump opens no process for
// it.
uint32_t DvParseDumpProcessId(std::wstring_view commandLine) {
    size_t start = 0;
    while (start < commandLine.size() && IsBlank(commandLine[start])) {
        ++start;
    }
    size_t end = commandLine.size();
    while (end > start && IsBlank(commandLine[end - 1])) {
        --end;
    }
    if (start == end) {
        return 0;
    }
    uint64_t value = 0;
    for (size_t i = start; i < end; ++i) {
        const wchar_t c = commandLine[i];
        if (c < L'0' || c > L'9') {
            return 0;
        }
        value = value * 10 + static_cast<uint64_t>(c - L'0');
        // Checked after every digit, so value is at most 0xFFFFFFFF before the next multiplication
        // and cannot overflow 64 bits. 4294967295 is accepted; 4294967296 is refused.
        if (value > 0xFFFFFFFFull) {
            return 0;
        }
    }
    return static_cast<uint32_t>(value);
}

void DvDiagDump(DvSystem& system, std::wstring_view commandLine) {
    DvLog& log = *system.log;
    const uint32_t processId = DvParseDumpProcessId(commandLine);
    IDvDiagnostics* diagnostics = system.diagnostics;
    // Preset to the error logged for a refused command line. A missing diagnostics port also
    // leaves the handle at 0, so the code after the check below can use diagnostics without
    // testing it.
    DvCreatedObject process{0, kDvErrorInvalidParameter};
    if (processId != 0) {
        process = diagnostics != nullptr ? diagnostics->OpenProcessForDump(processId)
                                         : DvCreatedObject{0, kDvErrorNotSupported};
    }
    if (process.handle == 0) {
        log.Format("Diagnostics: cannot open the player [%lu] for the stack dump (%lu).",
                   static_cast<unsigned long>(processId), static_cast<unsigned long>(process.error));
        return;
    }

    std::wstring imagePath;
    if (diagnostics->ProcessImagePath(process.handle, imagePath) != kDvErrorSuccess) {
        imagePath.clear();
    }
    const std::string name = DvProcessDisplayName(imagePath);

    // Symbols are optional: if loading or initializing fails, the stacks and the dump are still
    // written. symbolsInitialized remembers whether there is something to clean up.
    const bool symbols = diagnostics->LoadDebugHelp() == kDvErrorSuccess;
    bool symbolsInitialized = false;
    if (symbols) {
        diagnostics->SetSymbolOptions(kDvSymOptUndecoratedNames | kDvSymOptDeferredLoads |
                                      kDvSymOptFailCriticalErrors | kDvSymOptNoPrompts);
        symbolsInitialized = diagnostics->SymbolInitialize(process.handle) == kDvErrorSuccess;
    }

    std::vector<DvThreadEntry> all;
    std::vector<uint32_t> threads;
    // The snapshot also lists threads of other processes, hence the owner check. If it fails, the
    // heading says 0 threads and the run goes on to the dump.
    if (diagnostics->ThreadSnapshot(all) == kDvErrorSuccess) {
        for (const DvThreadEntry& entry : all) {
            if (entry.ownerProcessId == processId) {
                threads.push_back(entry.threadId);
            }
        }
    }
    log.FormatFileBounded(kLockWaitMs, "Diagnostics: call stacks of %s [%lu], %zu threads:", name.c_str(),
                          static_cast<unsigned long>(processId), threads.size());

    for (const uint32_t threadId : threads) {
        DvWalkedThread walked;
        if (!WalkThread(*diagnostics, process.handle, threadId, walked)) {
            continue; // a thread that cannot be opened (or ended meanwhile) is left out
        }
        // One text, written whole: the log splits it into lines and does not cut it.
        log.WriteFileBounded(ThreadText(*diagnostics, process.handle, walked), kLockWaitMs);
    }

    (void)DvWriteDump(system, DvDumpKind::Hang, {process.handle, processId, nullptr, 0}, kLockWaitMs);

    // The symbol handler is keyed by the process handle, so it is cleaned up before that handle is
    // closed.
    if (symbolsInitialized) {
        diagnostics->SymbolCleanup(process.handle);
    }
    diagnostics->CloseHandle(process.handle);
    log.FormatFileBounded(kLockWaitMs, "Diagnostics: end of the call stacks of %s [%lu].", name.c_str(),
                          static_cast<unsigned long>(processId));
}

} // namespace SIGWEAVE
