/*
 * Lists the active display paths Windows reports, pairs them with the driver's display ids and
 * decides whether one of them is an unambiguous HDMI target. EnumerateDisplayPaths sizes and runs
 * the query, and ReadPaths turns the result into records. FindPhysicalTarget enumerates afresh on
 * each call, looks up the caller's name and id, and copies the monitor data only if
 * IsUniqueHdmiTarget accepts the match. Paths with unreadable monitor data stay in the list so
 * that they still count against uniqueness.
 */
#include "sigweave/output/display/topology.h"

#include "sigweave/platform/display_api.h"

#include <algorithm>
#include <array>
#include <span>

namespace SIGWEAVE {

namespace {

// Folds A to Z only and ignores the locale; every other character has to match exactly.
wchar_t FoldAscii(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// The path's monitor data from a successful target-name answer.
void TakeTarget(const DvDisplayConfigTargetDeviceName& target, DvDisplayIdentity& record) {
    record.physicalPath = DvWideFromUnits(target.monitorDevicePath);
    record.edidManufactureId = target.edidManufactureId;
    record.edidProductCodeId = target.edidProductCodeId;
    record.connectorInstance = target.connectorInstance;
}

// One pass over the paths of one successful query.
void ReadPaths(const CDvNvApi& api, IDvDisplayApi& display, DvLog& log,
               std::span<const DvDisplayConfigPathInfo> paths, DvDisplayPathList& out) {
    for (uint32_t i = 0; i < paths.size(); ++i) {
        const DvDisplayConfigPathInfo& path = paths[i];

        DvDisplayConfigSourceDeviceName source;
        source.header.adapterId = path.sourceInfo.adapterId;
        source.header.id = path.sourceInfo.id;
        const uint32_t sourceRc = display.GetSourceName(source);
        // The terminator is checked before the name is converted to a string. A path without a
        // usable name is dropped, since the later name comparisons could do nothing with it.
        if (sourceRc != kDvErrorSuccess || !DvUnitsTerminated(source.viewGdiDeviceName)) {
            log.Format("DV topology: skipping unreadable source path %u (rc=%ld).", i,
                       static_cast<long>(sourceRc));
            continue;
        }

        DvDisplayIdentity record;
        record.gdiName = DvWideFromUnits(source.viewGdiDeviceName);
        record.outputTechnology = path.targetInfo.outputTechnology;
        record.targetAdapterId = path.targetInfo.adapterId;
        record.targetId = path.targetInfo.id;

        DvDisplayConfigTargetDeviceName target;
        target.header.adapterId = path.targetInfo.adapterId;
        target.header.id = path.targetInfo.id;
        const uint32_t targetRc = display.GetTargetName(target);
        // An empty device path counts as unreadable even when the call succeeds. Such a record
        // gets no driver id lookup, but its name is still compared, so a clone sharing that source
        // name is noticed.
        if (targetRc == kDvErrorSuccess && target.monitorDevicePath[0] != 0) {
            TakeTarget(target, record);
            record.displayId = DvDisplayIdOfGdiName(api, record.gdiName);
        } else {
            log.Format(
                "DV topology: path %u (%ls) target info unreadable (rc=%ld); kept for clone detection only.",
                i, record.gdiName.c_str(), static_cast<long>(targetRc));
        }
        out.push_back(std::move(record));
    }
}

} // namespace

bool DvSameDisplayText(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return FoldAscii(x) == FoldAscii(y);
           });
}

// Returns 0 for every failure, and IsUniqueHdmiTarget rejects an entry with that id.
uint32_t DvDisplayIdOfGdiName(const CDvNvApi& api, std::wstring_view gdiName) {
    // The name must be shorter than the zero-filled buffer, so that at least one zero remains to
    // terminate it for the driver.
    if (api.GetDisplayIdByDisplayName == nullptr || gdiName.size() >= kDvGdiNameUnits) {
        return 0;
    }
    std::array<char, kDvGdiNameUnits> narrow{};
    for (std::size_t i = 0; i < gdiName.size(); ++i) {
        narrow[i] = static_cast<char>(static_cast<unsigned char>(gdiName[i] & 0xFF));
    }
    uint32_t displayId = 0;
    if (api.GetDisplayIdByDisplayName(narrow.data(), &displayId) != 0) {
        return 0;
    }
    return displayId;
}

// The list is cleared first and filled only after a successful query, so false always leaves it
// empty.
bool EnumerateDisplayPaths(const CDvNvApi& api, DvSystem& system, DvDisplayPathList& out) {
    DvLog& log = *system.log;
    out.clear();
    if (system.display == nullptr) {
        return false;
    }
    IDvDisplayApi& display = *system.display;
    // The display set can grow between the size call and the query, which then reports an
    // insufficient buffer. Only that result asks for the sizes again; any other error ends the
    // call at once, and running out of attempts returns false.
    for (uint32_t attempt = 0; attempt < kDvTopologyAttempts; ++attempt) {
        uint32_t pathCount = 0;
        uint32_t modeCount = 0;
        if (display.GetDisplayConfigBufferSizes(kDvQdcOnlyActivePaths, pathCount, modeCount) !=
            kDvErrorSuccess) {
            return false;
        }
        // Bounds the counts before they decide how much memory is allocated.
        if (pathCount > kDvTopologyMaxPaths || modeCount > kDvTopologyMaxModes) {
            return false;
        }
        std::vector<DvDisplayConfigPathInfo> paths(pathCount);
        std::vector<DvDisplayConfigModeInfo> modes(modeCount);
        // The query takes the capacities in these variables and overwrites them with the written
        // counts, so pathCount stays untouched as the upper limit for the resize below.
        uint32_t pathsWritten = pathCount;
        uint32_t modesWritten = modeCount;
        const uint32_t rc = display.QueryDisplayConfig(kDvQdcOnlyActivePaths, pathsWritten, paths.data(),
                                                       modesWritten, modes.data());
        if (rc == kDvErrorInsufficientBuffer) {
            continue;
        }
        if (rc != kDvErrorSuccess) {
            return false;
        }
        // Windows reports how many entries it wrote; never more than the arrays hold.
        paths.resize(std::min(pathsWritten, pathCount));
        ReadPaths(api, display, log, paths, out);
        return true;
    }
    return false;
}

// The entry must itself be in the list: each count includes it, so 1 means that nothing else
// shares the value. Two paths cloned from one source have the same name, giving sameName 2 and a
// refusal. Records with an empty device path cannot raise samePath, because the entry's own path
// is known not to be empty here.
bool IsUniqueHdmiTarget(const DvDisplayPathList& list, const DvDisplayIdentity& entry) {
    if (entry.displayId == 0 || entry.physicalPath.empty() ||
        entry.outputTechnology != kDvOutputTechnologyHdmi) {
        return false;
    }
    std::size_t sameName = 0;
    std::size_t sameId = 0;
    std::size_t samePath = 0;
    for (const DvDisplayIdentity& other : list) {
        sameName += DvSameDisplayText(other.gdiName, entry.gdiName) ? 1 : 0;
        sameId += other.displayId == entry.displayId ? 1 : 0;
        samePath += DvSameDisplayText(other.physicalPath, entry.physicalPath) ? 1 : 0;
    }
    return sameName == 1 && sameId == 1 && samePath == 1;
}

// The caller supplies gdiName and displayId; the other fields are written only on success, so a
// false result leaves the identity as it was.
bool FindPhysicalTarget(const CDvNvApi& api, DvSystem& system, DvDisplayIdentity& identity) {
    DvDisplayPathList list;
    if (!EnumerateDisplayPaths(api, system, list)) {
        return false;
    }
    const auto found = std::find_if(list.begin(), list.end(), [&](const DvDisplayIdentity& path) {
        return DvSameDisplayText(path.gdiName, identity.gdiName) && path.displayId == identity.displayId;
    });
    // Taking the first match is enough, because a second path with the same name and id would make
    // the uniqueness check fail.
    if (found == list.end() || !IsUniqueHdmiTarget(list, *found)) {
        return false;
    }
    // Keeps at most kDvDevicePathUnits characters; uniqueness was judged on the full path before
    // this cut.
    identity.physicalPath = found->physicalPath.substr(0, kDvDevicePathUnits);
    identity.edidManufactureId = found->edidManufactureId;
    identity.edidProductCodeId = found->edidProductCodeId;
    identity.connectorInstance = found->connectorInstance;
    return true;
}

} // namespace SIGWEAVE
