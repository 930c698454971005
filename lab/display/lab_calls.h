// The calls the display lab answers (driver entry points and Windows display functions), faults that
// change one call's answer, and the record of display writes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace SIGWEAVE {

class CDvLabMachine;

enum class DvLabCall : uint32_t {
    // the driver module and its entry points
    LoadModule,
    Initialize,
    Unload,
    GetDisplayIdByDisplayName,
    GetHdrCapabilities,
    HdrColorControl,
    ColorControl,
    GetOutputMode,
    GetTiming,
    TryCustomDisplay,
    RevertCustomDisplayTrial,
    GetDriverAndBranchVersion,
    GetEdidData,
    InfoFrameControl,
    // Windows
    GetDisplayConfigBufferSizes,
    QueryDisplayConfig,
    GetSourceName,
    GetTargetName,
    GetAdvancedColorInfo,
    GetAdvancedColorInfo2,
    SetAdvancedColorState,
    SetHdrState,
    SetWcgState,
    EnumDisplaySettings,
    ChangeDisplaySettingsEx,
    EnumDisplayDevices,
    GetMonitorDeviceName,
    DxgiOutputs,
    RtlGetVersion,
    ReadUbr,
    Sha256,
    Count
};

const char* DvLabCallName(DvLabCall call);

// A fault on one call kind. It fires on the occurrence-th call of that kind counted from when it was
// added (1 = the next one), or on every call when occurrence is 0, and is then gone (unless every).
// When it fires: `before` runs first (change the machine: a rename, a dropped state); then either the
// call runs normally or, with `status` set, the caller gets that status and nothing else happens; then
// `after` runs with the caller's answer record (change the answer): the record type is the call's own
// (DvNvHdrColorData*, DvNvHdrCapabilities*, DvLabEdidAnswer*, DvDisplayConfigSourceDeviceName*,
// DvLabBufferSizes*, the first DvDisplayConfigPathInfo of the caller's array, DvDevModeW*, ...), null for
// calls without one.
struct DvLabFault {
    DvLabCall call = DvLabCall::Count;
    uint32_t occurrence = 1;
    std::optional<int64_t> status;
    std::function<void(CDvLabMachine&)> before;
    std::function<void(CDvLabMachine&, void* answer)> after;
};

// The answer record of GetDisplayConfigBufferSizes for a fault's `after`.
struct DvLabBufferSizes {
    uint32_t* pathCount;
    uint32_t* modeCount;
};

// The answer of NvAPI_DISP_GetEdidData for a fault's `after`: the caller's record (size, buffer) and its
// kind, either of which a fault may change.
struct DvNvEdidData;
struct DvLabEdidAnswer {
    DvNvEdidData* data;
    uint32_t* kind;
};

// One display write, in the order the machine received them.
struct DvLabWrite {
    uint64_t number = 0; // of the machine's writes, from 1 (all processes)
    uint32_t processId = 0;
    DvLabCall call = DvLabCall::Count;
    uint32_t displayId = 0;  // the written target's driver display id (0: none known)
    std::wstring devicePath; // the written target's monitor device path (empty: no target)
    std::string detail;      // what was asked, for example "hdrMode=7 format=0 range=0 bpc=2"
    int64_t result = 0;      // what the caller got
    bool rebound = false;    // the thread had re-bound this target since its previous write
    bool landed = true;      // false: the process died at this write before the machine took it
};

// Where a kill at a display write of the machine takes the writing process: after the write landed
// (the driver or Windows took it, then the process died) or before (it died inside the call, which
// changed nothing). Which of the two a real crash inside a driver call gives is not documented: tests
// try both.
enum class DvLabKillPoint { AfterWrite, BeforeWrite };

} // namespace SIGWEAVE
