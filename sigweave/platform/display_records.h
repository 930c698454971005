// The Windows display-configuration records the display half exchanges with Windows, declared by the
// project with the x64 layouts Microsoft documents (wingdi.h, winuser.h), so that portable code and the
// display lab use them natively and the Win32 port hands them to Windows unchanged. mingw's wingdi.h
// lacks the device-info requests 12 to 17 and their records; they are declared here from the same
// documentation. Text is UTF-16 (char16_t), as Windows writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace SIGWEAVE {

// ---- result codes and flags ----

// Besides the Win32 error numbers of sigweave/platform/ports.h (0, 5, 31, 87, ...):
inline constexpr uint32_t kDvErrorNotSupported = 50;        // ERROR_NOT_SUPPORTED
inline constexpr uint32_t kDvErrorInsufficientBuffer = 122; // ERROR_INSUFFICIENT_BUFFER

inline constexpr uint32_t kDvQdcAllPaths = 0x00000001;        // QDC_ALL_PATHS
inline constexpr uint32_t kDvQdcOnlyActivePaths = 0x00000002; // QDC_ONLY_ACTIVE_PATHS

// DISPLAYCONFIG_VIDEO_OUTPUT_TECHNOLOGY values the system tells apart.
inline constexpr uint32_t kDvOutputTechnologyHdmi = 5;
inline constexpr uint32_t kDvOutputTechnologyDisplayPortExternal = 10;
inline constexpr uint32_t kDvOutputTechnologyInternal = 0x80000000u;

// DISPLAYCONFIG_DEVICE_INFO_TYPE
inline constexpr uint32_t kDvDeviceInfoGetSourceName = 1;
inline constexpr uint32_t kDvDeviceInfoGetTargetName = 2;
inline constexpr uint32_t kDvDeviceInfoGetAdvancedColorInfo = 9;
inline constexpr uint32_t kDvDeviceInfoSetAdvancedColorState = 10;
inline constexpr uint32_t kDvDeviceInfoGetSdrWhiteLevel = 11;
inline constexpr uint32_t kDvDeviceInfoGetMonitorSpecialization = 12;
inline constexpr uint32_t kDvDeviceInfoSetMonitorSpecialization = 13;
inline constexpr uint32_t kDvDeviceInfoSetReserved1 = 14;
inline constexpr uint32_t kDvDeviceInfoGetAdvancedColorInfo2 = 15;
inline constexpr uint32_t kDvDeviceInfoSetHdrState = 16;
inline constexpr uint32_t kDvDeviceInfoSetWcgState = 17;

// DISPLAYCONFIG_ADVANCED_COLOR_MODE (the info-2 record's activeColorMode)
inline constexpr uint32_t kDvAdvancedColorModeSdr = 0;
inline constexpr uint32_t kDvAdvancedColorModeWcg = 1;
inline constexpr uint32_t kDvAdvancedColorModeHdr = 2;

// ---- paths and modes (QueryDisplayConfig) ----

struct DvLuid {
    uint32_t lowPart = 0;
    int32_t highPart = 0;

    friend bool operator==(const DvLuid&, const DvLuid&) = default;
};
static_assert(sizeof(DvLuid) == 8);

// DISPLAYCONFIG_PATH_SOURCE_INFO
struct DvDisplayConfigPathSourceInfo {
    DvLuid adapterId;
    uint32_t id = 0;
    uint32_t modeInfoIdx = 0;
    uint32_t statusFlags = 0;
};
static_assert(sizeof(DvDisplayConfigPathSourceInfo) == 20);

// DISPLAYCONFIG_PATH_TARGET_INFO
struct DvDisplayConfigPathTargetInfo {
    DvLuid adapterId;
    uint32_t id = 0;
    uint32_t modeInfoIdx = 0;
    uint32_t outputTechnology = 0; // kDvOutputTechnology*
    uint32_t rotation = 0;
    uint32_t scaling = 0;
    uint32_t refreshRateNumerator = 0;
    uint32_t refreshRateDenominator = 0;
    uint32_t scanLineOrdering = 0;
    int32_t targetAvailable = 0; // BOOL
    uint32_t statusFlags = 0;
};
static_assert(sizeof(DvDisplayConfigPathTargetInfo) == 48);
static_assert(offsetof(DvDisplayConfigPathTargetInfo, outputTechnology) == 16);

// DISPLAYCONFIG_PATH_INFO
struct DvDisplayConfigPathInfo {
    DvDisplayConfigPathSourceInfo sourceInfo;
    DvDisplayConfigPathTargetInfo targetInfo;
    uint32_t flags = 0;
};
static_assert(sizeof(DvDisplayConfigPathInfo) == 72);
static_assert(offsetof(DvDisplayConfigPathInfo, targetInfo) == 20);
static_assert(offsetof(DvDisplayConfigPathInfo, flags) == 68);

// DISPLAYCONFIG_MODE_INFO: the union (source, target or desktop-image mode) is kept as bytes; the
// system only sizes the array.
struct DvDisplayConfigModeInfo {
    uint32_t infoType = 0;
    uint32_t id = 0;
    DvLuid adapterId;
    uint8_t mode[48] = {};
};
static_assert(sizeof(DvDisplayConfigModeInfo) == 64);

// ---- device-info requests (DisplayConfigGetDeviceInfo / DisplayConfigSetDeviceInfo) ----

// DISPLAYCONFIG_DEVICE_INFO_HEADER: the request type, the whole record's size, and the source or target
// it is about.
struct DvDisplayConfigDeviceInfoHeader {
    uint32_t type = 0;
    uint32_t size = 0;
    DvLuid adapterId;
    uint32_t id = 0;
};
static_assert(sizeof(DvDisplayConfigDeviceInfoHeader) == 20);

// Every request record starts with a header preset to its own type and size; the caller fills the
// adapter and the source or target id.
template <class Record, uint32_t Type>
constexpr DvDisplayConfigDeviceInfoHeader DvDeviceInfoHeaderFor() {
    return DvDisplayConfigDeviceInfoHeader{Type, static_cast<uint32_t>(sizeof(Record)), {}, 0};
}

inline constexpr std::size_t kDvGdiNameUnits = 32;      // CCHDEVICENAME
inline constexpr std::size_t kDvFriendlyNameUnits = 64; // monitorFriendlyDeviceName
inline constexpr std::size_t kDvDevicePathUnits = 128;  // monitorDevicePath

// DISPLAYCONFIG_SOURCE_DEVICE_NAME (type 1)
struct DvDisplayConfigSourceDeviceName {
    DvDisplayConfigDeviceInfoHeader header =
        DvDeviceInfoHeaderFor<DvDisplayConfigSourceDeviceName, kDvDeviceInfoGetSourceName>();
    char16_t viewGdiDeviceName[kDvGdiNameUnits] = {};
};
static_assert(sizeof(DvDisplayConfigSourceDeviceName) == 84);
static_assert(offsetof(DvDisplayConfigSourceDeviceName, viewGdiDeviceName) == 20);

// DISPLAYCONFIG_TARGET_DEVICE_NAME (type 2)
struct DvDisplayConfigTargetDeviceName {
    DvDisplayConfigDeviceInfoHeader header =
        DvDeviceInfoHeaderFor<DvDisplayConfigTargetDeviceName, kDvDeviceInfoGetTargetName>();
    uint32_t flags = 0; // DISPLAYCONFIG_TARGET_DEVICE_NAME_FLAGS
    uint32_t outputTechnology = 0;
    uint16_t edidManufactureId = 0;
    uint16_t edidProductCodeId = 0;
    uint32_t connectorInstance = 0;
    char16_t monitorFriendlyDeviceName[kDvFriendlyNameUnits] = {};
    char16_t monitorDevicePath[kDvDevicePathUnits] = {};
};
static_assert(sizeof(DvDisplayConfigTargetDeviceName) == 420);
static_assert(offsetof(DvDisplayConfigTargetDeviceName, outputTechnology) == 24);
static_assert(offsetof(DvDisplayConfigTargetDeviceName, edidManufactureId) == 28);
static_assert(offsetof(DvDisplayConfigTargetDeviceName, edidProductCodeId) == 30);
static_assert(offsetof(DvDisplayConfigTargetDeviceName, connectorInstance) == 32);
static_assert(offsetof(DvDisplayConfigTargetDeviceName, monitorFriendlyDeviceName) == 36);
static_assert(offsetof(DvDisplayConfigTargetDeviceName, monitorDevicePath) == 164);

// DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO (type 9, the legacy interface)
inline constexpr uint32_t kDvAdvancedColorSupported = 0x1;     // advancedColorSupported
inline constexpr uint32_t kDvAdvancedColorEnabled = 0x2;       // advancedColorEnabled
inline constexpr uint32_t kDvWideColorEnforced = 0x4;          // wideColorEnforced
inline constexpr uint32_t kDvAdvancedColorForceDisabled = 0x8; // advancedColorForceDisabled

struct DvDisplayConfigGetAdvancedColorInfo {
    DvDisplayConfigDeviceInfoHeader header =
        DvDeviceInfoHeaderFor<DvDisplayConfigGetAdvancedColorInfo, kDvDeviceInfoGetAdvancedColorInfo>();
    uint32_t value = 0; // kDvAdvancedColor* / kDvWideColorEnforced bits
    uint32_t colorEncoding = 0;
    uint32_t bitsPerColorChannel = 0;
};
static_assert(sizeof(DvDisplayConfigGetAdvancedColorInfo) == 32);
static_assert(offsetof(DvDisplayConfigGetAdvancedColorInfo, value) == 20);

// DISPLAYCONFIG_SET_ADVANCED_COLOR_STATE (type 10): bit 0 enableAdvancedColor
struct DvDisplayConfigSetAdvancedColorState {
    DvDisplayConfigDeviceInfoHeader header =
        DvDeviceInfoHeaderFor<DvDisplayConfigSetAdvancedColorState, kDvDeviceInfoSetAdvancedColorState>();
    uint32_t value = 0;
};
static_assert(sizeof(DvDisplayConfigSetAdvancedColorState) == 24);

// DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO_2 (type 15, the interface of builds 26100 and later)
inline constexpr uint32_t kDvInfo2AdvancedColorSupported = 0x01;
inline constexpr uint32_t kDvInfo2AdvancedColorActive = 0x02;
inline constexpr uint32_t kDvInfo2AdvancedColorLimitedByPolicy = 0x08;
inline constexpr uint32_t kDvInfo2HighDynamicRangeSupported = 0x10;
inline constexpr uint32_t kDvInfo2HighDynamicRangeUserEnabled = 0x20;
inline constexpr uint32_t kDvInfo2WideColorSupported = 0x40;
inline constexpr uint32_t kDvInfo2WideColorUserEnabled = 0x80;

struct DvDisplayConfigGetAdvancedColorInfo2 {
    DvDisplayConfigDeviceInfoHeader header =
        DvDeviceInfoHeaderFor<DvDisplayConfigGetAdvancedColorInfo2, kDvDeviceInfoGetAdvancedColorInfo2>();
    uint32_t value = 0; // kDvInfo2* bits
    uint32_t colorEncoding = 0;
    uint32_t bitsPerColorChannel = 0;
    uint32_t activeColorMode = 0; // kDvAdvancedColorMode*
};
static_assert(sizeof(DvDisplayConfigGetAdvancedColorInfo2) == 36);
static_assert(offsetof(DvDisplayConfigGetAdvancedColorInfo2, value) == 20);
static_assert(offsetof(DvDisplayConfigGetAdvancedColorInfo2, activeColorMode) == 32);

// DISPLAYCONFIG_SET_HDR_STATE (type 16): bit 0 enableHdr
struct DvDisplayConfigSetHdrState {
    DvDisplayConfigDeviceInfoHeader header =
        DvDeviceInfoHeaderFor<DvDisplayConfigSetHdrState, kDvDeviceInfoSetHdrState>();
    uint32_t value = 0;
};
static_assert(sizeof(DvDisplayConfigSetHdrState) == 24);

// DISPLAYCONFIG_SET_WCG_STATE (type 17): bit 0 enableWcg
struct DvDisplayConfigSetWcgState {
    DvDisplayConfigDeviceInfoHeader header =
        DvDeviceInfoHeaderFor<DvDisplayConfigSetWcgState, kDvDeviceInfoSetWcgState>();
    uint32_t value = 0;
};
static_assert(sizeof(DvDisplayConfigSetWcgState) == 24);

// ---- display devices (EnumDisplayDevicesW) ----

inline constexpr uint32_t kDvDisplayDeviceAttachedToDesktop = 0x00000001;
inline constexpr uint32_t kDvDisplayDevicePrimaryDevice = 0x00000004;

// DISPLAY_DEVICEW
struct DvDisplayDevice {
    uint32_t cb = 840;
    char16_t deviceName[32] = {};
    char16_t deviceString[128] = {};
    uint32_t stateFlags = 0;
    char16_t deviceId[128] = {};
    char16_t deviceKey[128] = {};
};
static_assert(sizeof(DvDisplayDevice) == 840);
static_assert(offsetof(DvDisplayDevice, stateFlags) == 324);
static_assert(offsetof(DvDisplayDevice, deviceId) == 328);
static_assert(offsetof(DvDisplayDevice, deviceKey) == 584);

// ---- desktop modes (EnumDisplaySettingsW / ChangeDisplaySettingsExW): DvDevModeW, base/devmode.h ----

inline constexpr uint32_t kDvEnumCurrentSettings = 0xFFFFFFFFu;  // ENUM_CURRENT_SETTINGS
inline constexpr uint32_t kDvEnumRegistrySettings = 0xFFFFFFFEu; // ENUM_REGISTRY_SETTINGS

inline constexpr uint32_t kDvCdsUpdateRegistry = 0x00000001; // CDS_UPDATEREGISTRY
inline constexpr uint32_t kDvCdsTest = 0x00000002;           // CDS_TEST
inline constexpr uint32_t kDvCdsFullscreen = 0x00000004;     // CDS_FULLSCREEN
inline constexpr uint32_t kDvCdsGlobal = 0x00000008;         // CDS_GLOBAL
inline constexpr uint32_t kDvCdsNoReset = 0x10000000;        // CDS_NORESET
inline constexpr uint32_t kDvCdsReset = 0x40000000;          // CDS_RESET

// ChangeDisplaySettingsExW results (DISP_CHANGE_*).
inline constexpr int32_t kDvDispChangeSuccessful = 0;
inline constexpr int32_t kDvDispChangeRestart = 1;
inline constexpr int32_t kDvDispChangeFailed = -1;
inline constexpr int32_t kDvDispChangeBadMode = -2;
inline constexpr int32_t kDvDispChangeNotUpdated = -3;
inline constexpr int32_t kDvDispChangeBadFlags = -4;
inline constexpr int32_t kDvDispChangeBadParam = -5;

// ---- DXGI outputs ----

inline constexpr int32_t kDvDxgiErrorNotFound = static_cast<int32_t>(0x887A0002u); // DXGI_ERROR_NOT_FOUND
inline constexpr uint32_t kDvDxgiColorSpaceRgbFullG22P709 = 0;                     // sRGB
inline constexpr uint32_t kDvDxgiColorSpaceRgbFullG2084P2020 = 12;                 // HDR10

// One DXGI output as IDXGIOutput6::GetDesc1 describes it.
struct DvDxgiOutputDesc {
    uint32_t adapterIndex = 0;
    uint32_t outputIndex = 0;
    char16_t deviceName[32] = {};
    bool attachedToDesktop = false;
    int32_t desc1Result = 0; // the HRESULT of the output-6 query and GetDesc1
    uint32_t colorSpace = 0; // DXGI_COLOR_SPACE_TYPE, valid when desc1Result is 0
};

// ---- Windows version (RtlGetVersion) ----

inline constexpr int32_t kDvStatusProcedureNotFound = static_cast<int32_t>(0xC000007Au);

struct DvOsVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
};

// ---- UTF-16 units and wide text ----

// The system holds display names as wide text with one wchar_t per UTF-16 unit (on Windows that is
// the text itself). The units up to the first zero, or all of them when there is none.
inline std::wstring DvWideFromUnits(std::span<const char16_t> units) {
    std::wstring text;
    for (const char16_t unit : units) {
        if (unit == 0) {
            break;
        }
        text.push_back(static_cast<wchar_t>(unit));
    }
    return text;
}

// True when the units hold a zero (the text ends inside the field).
inline bool DvUnitsTerminated(std::span<const char16_t> units) {
    for (const char16_t unit : units) {
        if (unit == 0) {
            return true;
        }
    }
    return false;
}

// Copies text into a zero-filled unit field; false (and the field empty) when the text and its
// terminating zero do not fit.
inline bool DvUnitsFromWide(std::wstring_view text, std::span<char16_t> units) {
    for (char16_t& unit : units) {
        unit = 0;
    }
    if (text.size() >= units.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        units[i] = static_cast<char16_t>(text[i]);
    }
    return true;
}

} // namespace SIGWEAVE
