// The rundll32 entry points of the helper processes: DvGuardW (the exit guard), DvExitHelperW (the exit
// helper) and DvRestoreW (the explicit restore), each a one-liner into its body in
// sigweave/output/session/helper_entries.h on the production context. rundll32 gives the command-line
// tail after the entry name (leading blanks stripped, trailing blanks kept); whoever runs rundll32 chooses
// it, so the bodies parse it with bounds. Nothing is thrown past the entry.
#include "sigweave.h"

#include "sigweave/api/production_system.h"
#include "sigweave/output/session/helper_entries.h"

#include <cwchar>
#include <string_view>

namespace {

std::wstring_view Tail(const wchar_t* commandLine) {
    return commandLine == nullptr ? std::wstring_view{}
                                  : std::wstring_view(commandLine, std::wcslen(commandLine));
}

// Runs a helper body; a helper process ends quietly, what it could say is in the log.
template <typename Body>
void RunHelper(Body&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

} // namespace

extern "C" {

// rundll32 "<sigweave.dll>",DvGuard <player id> <mutex handle> <event handle>: started by the player with
// exactly those two handles; waits for the player to end and restores what it left on the display.
SWV_API void SWV_CALL DvGuardW(void* window, void* instance, const wchar_t* commandLine, int32_t show);
SWV_API void SWV_CALL DvGuardW(void* /*window*/, void* /*instance*/, const wchar_t* commandLine,
                               int32_t /*show*/) {
    RunHelper([&] { (void)SIGWEAVE::DvGuardBody(SIGWEAVE::DvProductionSystem(), Tail(commandLine)); });
}

// rundll32 "<sigweave.dll>",DvExitHelper <display id>[ partner]: ends the driver's Dolby Vision state.
SWV_API void SWV_CALL DvExitHelperW(void* window, void* instance, const wchar_t* commandLine, int32_t show);
SWV_API void SWV_CALL DvExitHelperW(void* /*window*/, void* /*instance*/, const wchar_t* commandLine,
                                    int32_t /*show*/) {
    RunHelper([&] { (void)SIGWEAVE::DvExitHelperBody(SIGWEAVE::DvProductionSystem(), Tail(commandLine)); });
}

// rundll32 "<sigweave.dll>",DvRestore [status|keep-sdr]: the restore a user runs.
SWV_API void SWV_CALL DvRestoreW(void* window, void* instance, const wchar_t* commandLine, int32_t show);
SWV_API void SWV_CALL DvRestoreW(void* /*window*/, void* /*instance*/, const wchar_t* commandLine,
                                 int32_t /*show*/) {
    RunHelper([&] { (void)SIGWEAVE::DvRestoreBody(SIGWEAVE::DvProductionSystem(), Tail(commandLine)); });
}

} // extern "C"
