// Display topology and identity: the active display paths of Windows with the NVIDIA display id of
// each, and the physical target a display change must hit (one HDMI television, not a GDI name that
// Windows may rename, clone or share).
#pragma once

#include "sigweave/log/log.h"
#include "sigweave/platform/display_records.h"
#include "sigweave/platform/nvapi/nvapi_table.h"
#include "sigweave/platform/ports.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace SIGWEAVE {

// One active display path, and the identity the recovery journal keeps. Text is wide with one wchar_t
// per UTF-16 unit, as Windows reports it.
struct DvDisplayIdentity {
    std::wstring gdiName;      // the source's GDI device name, at most 32 units
    std::wstring physicalPath; // the target's monitor device path, at most 128 units; empty when unread
    uint16_t edidManufactureId = 0;
    uint16_t edidProductCodeId = 0;
    uint32_t connectorInstance = 0;
    uint32_t outputTechnology = 0; // the path's target output technology (kDvOutputTechnologyHdmi = 5)
    uint32_t displayId = 0;        // the NVIDIA display id of gdiName; 0 when the driver does not know it
    // Where Windows has the path now (for the device-info requests about its target).
    DvLuid targetAdapterId;
    uint32_t targetId = 0;
};

// A display path list: the records in Windows' path order.
using DvDisplayPathList = std::vector<DvDisplayIdentity>;

inline constexpr uint32_t kDvTopologyAttempts = 4;
inline constexpr uint32_t kDvTopologyMaxPaths = 256;
inline constexpr uint32_t kDvTopologyMaxModes = 4096;

// Case-insensitive equality of display names and device paths (ASCII letters fold; Windows' names
// and paths are ASCII).
bool DvSameDisplayText(std::wstring_view a, std::wstring_view b);

// The display id the driver gives a GDI name (narrowed to 8 bits per unit); 0 when the table has no
// such entry, the name does not fit or the driver does not know it.
uint32_t DvDisplayIdOfGdiName(const CDvNvApi& api, std::wstring_view gdiName);

// Enumerates the active paths afresh into out (cleared first), logging to system.log (which must be set)
// and reading system.display. False when Windows cannot report them
// (a failed size or query call, more than 256 paths or 4096 modes, four insufficient-buffer answers
// in a row). Unreadable sources are skipped and unreadable targets kept with empty physical data,
// each with its log line.
[[nodiscard]] bool EnumerateDisplayPaths(const CDvNvApi& api, DvSystem& system, DvDisplayPathList& out);

// True when entry is a physical HDMI target (display id set, monitor path known, HDMI) whose GDI name,
// display id and monitor path each occur exactly once in the list.
[[nodiscard]] bool IsUniqueHdmiTarget(const DvDisplayPathList& list, const DvDisplayIdentity& entry);

// Finds the current path of identity (gdiName and displayId set) and, when it is a unique HDMI target,
// fills identity's physicalPath, EDID ids and connectorInstance. False leaves identity unchanged.
[[nodiscard]] bool FindPhysicalTarget(const CDvNvApi& api, DvSystem& system, DvDisplayIdentity& identity);

} // namespace SIGWEAVE
