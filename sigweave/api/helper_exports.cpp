// The rundll32 entry points of the library's helper processes: the exit guard (DvGuardW), the exit helper
// (DvExitHelperW) and the explicit restore (DvRestoreW), one-liners into their portable bodies on the
// production context. rundll32 calls the wide forms with its command-line tail.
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

template <class Body>
void RunHelper(Body body, const wchar_t* commandLine) noexcept {
    try {
        (void)body(SIGWEAVE::DvProductionSystem(), Tail(commandLine));
    } catch (...) {
        // A helper process ends quietly; what it could write is in the log.
    }
}

} // namespace

extern "C" {

// rundll32 "<sigweave.dll>",DvGuard <player id> <mutex handle> <event handle>
SWV_API void SWV_CALL DvGuardW(void* window, void* instance, const wchar_t* commandLine, int32_t show);
SWV_API void SWV_CALL DvGuardW(void* /*window*/, void* /*instance*/, const wchar_t* commandLine,
                               int32_t /*show*/) {
    RunHelper(&SIGWEAVE::DvGuardBody, commandLine);
}

// rundll32 "<sigweave.dll>",DvExitHelper <display id>[ partner]
SWV_API void SWV_CALL DvExitHelperW(void* window, void* instance, const wchar_t* commandLine, int32_t show);
SWV_API void SWV_CALL DvExitHelperW(void* /*window*/, void* /*instance*/, const wchar_t* commandLine,
                                    int32_t /*show*/) {
    RunHelper(&SIGWEAVE::DvExitHelperBody, commandLine);
}

// rundll32 "<sigweave.dll>",DvRestore [status | keep-sdr]
SWV_API void SWV_CALL DvRestoreW(void* window, void* instance, const wchar_t* commandLine, int32_t show);
SWV_API void SWV_CALL DvRestoreW(void* /*window*/, void* /*instance*/, const wchar_t* commandLine,
                                 int32_t /*show*/) {
    RunHelper(&SIGWEAVE::DvRestoreBody, commandLine);
}

} // extern "C"
