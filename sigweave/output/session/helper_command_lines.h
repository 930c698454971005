// The command lines of the helper processes the library starts through rundll32.exe: the exit guard
// ("<player id> <mutex handle> <event handle>"), the exit helper ("<display id>[ partner]") and the
// explicit restore ("", "status" or "keep-sdr"). They come from outside the process (anyone may run
// rundll32 with any text), so they are parsed with bounds: decimal digits only, no overflow, any length,
// any field missing.
#pragma once

#include "sigweave/platform/processes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace SIGWEAVE {

// A field of decimal digits only, at most max; nullopt for an empty field, any other character or a
// value above max.
std::optional<uint64_t> DvParseDecimalField(std::wstring_view field, uint64_t max);

// What the exit guard was given. A field that is missing or not a decimal number that fits is none (0):
// the guard then does not wait for a player, or leaves that handle alone.
struct DvGuardCommand {
    uint32_t processId = 0;
    DvKernelHandle mutex = 0;
    DvKernelHandle event = 0;
};
// The player id up to the first space, then the mutex and event handle values, each after the next
// single space.
DvGuardCommand DvParseGuardCommand(std::wstring_view tail);

// What the exit helper was given: the leading decimal display id (0 when there is none or it does not
// fit in 32 bits) and whether the rest of the line contains "partner".
struct DvExitHelperCommand {
    uint32_t displayId = 0;
    bool partner = false;
};
DvExitHelperCommand DvParseExitHelperCommand(std::wstring_view tail);

// What the explicit restore was asked: no argument restores, "status" inspects, "keep-sdr" confirms
// the current desktop (both without case); spaces and tabs around the word are ignored.
enum class DvRestoreRequest { Restore, Status, KeepSdr, Unknown };
DvRestoreRequest DvParseRestoreCommand(std::wstring_view tail);

// The command line rundll32 is started with: "<rundll32 path>" "<module path>",<entry> <arguments>
// (the arguments and the space before them only when arguments is not empty).
std::wstring DvRundllCommandLine(std::wstring_view rundllPath, std::wstring_view modulePath,
                                 std::wstring_view entry, std::wstring_view arguments);
// The exit helper's arguments: the display id in decimal, then " partner" for the partner.
std::wstring DvExitHelperArguments(uint32_t displayId, bool partner);

} // namespace SIGWEAVE
