// The hang dump, run in a short-lived helper process (the DvDiagDumpW entry started through rundll32):
// the call stacks of every thread of the player into the log, then a "hang" minidump.
//
// Each player thread is suspended only while its context is read and its stack walked; names of modules
// and symbols are looked up after it runs again, so a dumper that dies or stalls in the symbol handler
// never leaves the player frozen.
#pragma once

#include "sigweave/platform/ports.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace SIGWEAVE {

// Frames walked per thread, and the longest symbol name looked up.
inline constexpr size_t kDvStackDumpMaxFrames = 48;
inline constexpr uint32_t kDvStackDumpMaxSymbolChars = 500;
// A symbol shown for a module without full debug symbols only this close to its start (an export far
// away is not the function the address is in).
inline constexpr uint64_t kDvStackDumpNearSymbol = 4096;

// The process id of the entry's command line: decimal digits, blanks around them allowed; anything
// else (empty, a sign, letters, more than 32 bits) is 0.
uint32_t DvParseDumpProcessId(std::wstring_view commandLine);

// The whole entry: opens the process (the cannot-open line on failure), writes "Diagnostics: call stacks
// of <name> [<pid>], <n> threads:", one text per thread, the dump, and "Diagnostics: end of the call
// stacks of <name> [<pid>]." system needs diagnostics, files, clock, environment and log.
void DvDiagDump(DvSystem& system, std::wstring_view commandLine);

} // namespace SIGWEAVE
