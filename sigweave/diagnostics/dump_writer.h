// The dump writer: a minidump of a process into the log's folder, named by kind, time and process id,
// keeping at most the two newest older dumps of the same kind.
#pragma once

#include "sigweave/platform/diagnostics_port.h"
#include "sigweave/platform/ports.h"

#include <cstdint>
#include <string>

namespace SIGWEAVE {

enum class DvDumpKind { Crash, Hang };

// What a dump holds: thread information, indirectly referenced memory and the unloaded modules (never the
// full memory: seconds per dump, and every secret the player holds).
inline constexpr uint32_t kDvDumpType =
    kDvMiniDumpWithThreadInfo | kDvMiniDumpWithIndirectlyReferencedMemory | kDvMiniDumpWithUnloadedModules;
// Older dumps of one kind kept before a new one is written.
inline constexpr size_t kDvDumpsKept = 2;

struct DvDumpTarget {
    DvKernelHandle process = 0;
    uint32_t processId = 0;
    const DvExceptionInfo* exception = nullptr; // a crash: the exception, in the dumping process itself
    uint32_t threadId = 0;                      // the crashing thread
};

// "crash" or "hang".
const wchar_t* DvDumpKindName(DvDumpKind kind);

// The file name "<folder>\<kind>-YYYYMMDD-hhmmss-<pid>.dmp".
std::wstring DvDumpFileName(std::wstring_view folder, DvDumpKind kind, const DvLocalTime& time,
                            uint32_t processId);

// Deletes the dumps of kind in folder beyond the two newest (by last-write time, equal times by path).
void DvPruneDumps(IDvFiles& files, std::wstring_view folder, DvDumpKind kind);

// Prunes, then writes the dump (system.diagnostics and system.log must be set). On success the line
// "Diagnostics: dump file <path>" goes to the log file (waiting at most lockWaitMs for the log's lock);
// a failed dump's file is deleted. True when the dump was written.
bool DvWriteDump(DvSystem& system, DvDumpKind kind, const DvDumpTarget& target, uint32_t lockWaitMs);

} // namespace SIGWEAVE
