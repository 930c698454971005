#include "sigweave/output/colour/acm_guard.h"

#include "sigweave/output/colour/advanced_colour.h"

#include <string>

namespace SIGWEAVE {

bool AcmGuard(const DvDisplayContext& context, std::string_view label, const DvAcmGuardTarget& target,
              const DvTargetCheckFn& targetCheck, bool& switchedOff) {
    switchedOff = false;
    if ((target.wcgFlags & kDvWcgCaptured) == 0) {
        return true; // nothing captured, nothing to guard
    }
    const std::string phase(label);
    const auto check = [&targetCheck] { return targetCheck && targetCheck(); };

    bool enabled = false;
    int mode = kDvColourModeUnread;
    if (!check() || ReadWcg(context, target.gdiName, enabled, mode) != 1 || mode == kDvColourModeHdr ||
        mode < 0) {
        return false;
    }
    context.log.Format("DV ACM guard: %s before enabled=%d mode=%d original=%d.", phase.c_str(),
                       enabled ? 1 : 0, mode, (target.wcgFlags & kDvWcgWasEnabled) != 0 ? 1 : 0);
    if (enabled || mode == kDvColourModeWcg) {
        // The target is confirmed again right before the setter's write (its own read walks the paths).
        if ((target.wcgFlags & kDvWcgMaySet) == 0 || !check() ||
            !SetWcg(context, target.gdiName, false, check)) {
            context.log.Format("DV ACM guard: %s could not disable WCG; stopping entry.", phase.c_str());
            return false;
        }
        switchedOff = true;
    }
    enabled = false;
    mode = kDvColourModeUnread;
    const bool verified = check() && ReadWcg(context, target.gdiName, enabled, mode) == 1 && !enabled &&
                          mode == kDvColourModeSdr;
    context.log.Format("DV ACM guard: %s verified=%d enabled=%d mode=%d.", phase.c_str(), verified ? 1 : 0,
                       enabled ? 1 : 0, mode);
    return verified;
}

bool AcmGuard(const DvDisplayContext& context, std::string_view label, const DvRecoveryRecord& current,
              const DvTargetCheckFn& targetCheck, bool& switchedOff) {
    const std::wstring gdiName = current.GdiName();
    return AcmGuard(context, label, DvAcmGuardTarget{gdiName, current.WcgFlags()}, targetCheck, switchedOff);
}

} // namespace SIGWEAVE
