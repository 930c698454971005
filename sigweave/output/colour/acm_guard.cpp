#include "sigweave/output/colour/acm_guard.h"

#include "sigweave/output/colour/advanced_colour.h"

#include <string>

namespace SIGWEAVE {

bool AcmGuard(CDvDisplaySession& session, std::string_view label, bool& switchedOff) {
    switchedOff = false;
    const uint32_t wcgFlags = session.Record().WcgFlags();
    if ((wcgFlags & kDvWcgCaptured) == 0) {
        return true; // nothing captured, nothing to guard
    }
    const std::string phase(label);
    const auto check = [&session] { return session.ConfirmTarget(); };
    // The name as of the last confirmation (an entry's confirmation may follow a rename).
    const auto gdiName = [&session] { return session.Record().GdiName(); };

    bool enabled = false;
    int mode = kDvColourModeUnread;
    if (!check() || ReadWcg(session, gdiName(), enabled, mode) != 1 || mode == kDvColourModeHdr || mode < 0) {
        return false;
    }
    session.Log().Format("DV ACM guard: %s before enabled=%d mode=%d original=%d.", phase.c_str(),
                         enabled ? 1 : 0, mode, (wcgFlags & kDvWcgWasEnabled) != 0 ? 1 : 0);
    if (enabled || mode == kDvColourModeWcg) {
        // The target is confirmed again right before the setter's write (its own read walks the paths).
        if ((wcgFlags & kDvWcgMaySet) == 0 || !check() || !SetWcg(session, gdiName(), false, check)) {
            session.Log().Format("DV ACM guard: %s could not disable WCG; stopping entry.", phase.c_str());
            return false;
        }
        switchedOff = true;
    }
    enabled = false;
    mode = kDvColourModeUnread;
    const bool verified =
        check() && ReadWcg(session, gdiName(), enabled, mode) == 1 && !enabled && mode == kDvColourModeSdr;
    session.Log().Format("DV ACM guard: %s verified=%d enabled=%d mode=%d.", phase.c_str(), verified ? 1 : 0,
                         enabled ? 1 : 0, mode);
    return verified;
}

} // namespace SIGWEAVE
