/*
 * Finds the display again by enumerating the current paths afresh on each call, so the answer
 * reflects the moment it is asked. One pass over the paths binds the single one with the
 * identity's physical target; display id and GDI name are compared only after that.
 */
#include "lab/display/lab_target_check.h"

#include "sigweave/platform/nvapi/nvapi.h"

namespace SIGWEAVE {

std::function<bool(const DvDisplayIdentity&)> DvLabTargetUnchangedCheck(DvSystem& system, DvLog& log) {
    return [&system, &log](const DvDisplayIdentity& identity) {
        CDvNvApi api;
        if (system.nvapi == nullptr || !api.Acquire(*system.nvapi)) {
            return false;
        }
        DvDisplayPathList paths;
        if (!EnumerateDisplayPaths(api, system, log, paths)) {
            return false;
        }
        const DvDisplayIdentity* bound = nullptr;
        for (const DvDisplayIdentity& path : paths) {
            if (path.physicalPath.empty() || !DvSameDisplayText(path.physicalPath, identity.physicalPath) ||
                path.edidManufactureId != identity.edidManufactureId ||
                path.edidProductCodeId != identity.edidProductCodeId ||
                path.connectorInstance != identity.connectorInstance) {
                continue;
            }
            // The loop does not stop at its first hit, because a second path with the same
            // physical target makes the answer false.
            if (!IsUniqueHdmiTarget(paths, path) || bound != nullptr) {
                return false;
            }
            bound = &path;
        }
        return bound != nullptr && bound->displayId == identity.displayId &&
               DvSameDisplayText(bound->gdiName, identity.gdiName);
    };
}

} // namespace SIGWEAVE
