/*
 * Binds three rundll32 entry names to the library's bodies on a lab computer, and starts the exit
 * guard from a simulated player's system.
 */
#include "lab/restore/restore_entries.h"

#include "sigweave/base/names.h"
#include "sigweave/output/session/exit_guard.h"
#include "sigweave/output/session/helper_command_lines.h"
#include "sigweave/output/session/helper_entries.h"

#include <string>

namespace SIGWEAVE {

void DvRegisterLibraryEntries(CDvLabComputer& computer) {
    const auto entry = [](uint32_t (*body)(DvSystem&, std::wstring_view)) {
        // body is captured by value because the returned callable outlives the call of entry that
        // made it.
        return [body](CDvLabSystemProcess& process, std::wstring_view arguments) {
            // Set before the body runs, so that its first write already falls under the rule.
            process.Display().RequireRebind(true);
            return body(process.System(), arguments);
        };
    };
    computer.SetRundll32Entry(std::wstring(kDvGuardEntry), entry(&DvGuardBody));
    computer.SetRundll32Entry(std::wstring(kDvExitHelperEntry), entry(&DvExitHelperBody));
    computer.SetRundll32Entry(std::wstring(kDvRestoreEntry), entry(&DvRestoreBody));
}

bool DvLabStartExitGuard(CDvLabSystemProcess& player, CDvOutputOwnership& ownership) {
    return CDvExitGuardStart(player.System(), ownership).Start();
}

} // namespace SIGWEAVE
