// The driver's numbers as the lab's driver knows them, written from NVIDIA's public header (nvapi.h,
// nvapi_lite_common.h) and not taken from the product's records, so that a wrong number in the product
// shows as a refused call instead of passing on both sides. Version words are MAKE_NVAPI_VERSION:
// the structure's x64 size in the low 16 bits, its version above.
#pragma once

#include <cstdint>

namespace SIGWEAVE {

// The interface ids nvapi_QueryInterface answers (nvapi_interface.h).
inline constexpr uint32_t kDvLabIdInitialize = 0x0150E828; // NvAPI_Initialize
inline constexpr uint32_t kDvLabIdUnload = 0xD22BDD7E;     // NvAPI_Unload
inline constexpr uint32_t kDvLabIdGetDisplayIdByDisplayName =
    0xAE457190;                                                    // NvAPI_DISP_GetDisplayIdByDisplayName
inline constexpr uint32_t kDvLabIdGetHdrCapabilities = 0x84F2A8DF; // NvAPI_Disp_GetHdrCapabilities
inline constexpr uint32_t kDvLabIdHdrColorControl = 0x351DA224;    // NvAPI_Disp_HdrColorControl
inline constexpr uint32_t kDvLabIdColorControl = 0x92F9D80D;       // NvAPI_Disp_ColorControl
inline constexpr uint32_t kDvLabIdGetOutputMode = 0x81FED88D;      // NvAPI_Disp_GetOutputMode
inline constexpr uint32_t kDvLabIdGetTiming = 0x175167E9;          // NvAPI_DISP_GetTiming
inline constexpr uint32_t kDvLabIdTryCustomDisplay = 0x1F7DB630;   // NvAPI_DISP_TryCustomDisplay
inline constexpr uint32_t kDvLabIdRevertCustomDisplayTrial =
    0xCBBD40F0; // NvAPI_DISP_RevertCustomDisplayTrial
inline constexpr uint32_t kDvLabIdGetDriverAndBranchVersion =
    0x2926AAAD;                                                  // NvAPI_SYS_GetDriverAndBranchVersion
inline constexpr uint32_t kDvLabIdGetEdidData = 0x436CED76;      // NvAPI_DISP_GetEdidData
inline constexpr uint32_t kDvLabIdInfoFrameControl = 0x6067AF3F; // NvAPI_Disp_InfoFrameControl

// NvAPI_Status (nvapi_lite_common.h).
inline constexpr int32_t kDvLabNvOk = 0;                         // NVAPI_OK
inline constexpr int32_t kDvLabNvError = -1;                     // NVAPI_ERROR
inline constexpr int32_t kDvLabNvLibraryNotFound = -2;           // NVAPI_LIBRARY_NOT_FOUND
inline constexpr int32_t kDvLabNvApiNotInitialized = -4;         // NVAPI_API_NOT_INITIALIZED
inline constexpr int32_t kDvLabNvInvalidArgument = -5;           // NVAPI_INVALID_ARGUMENT
inline constexpr int32_t kDvLabNvDeviceNotFound = -6;            // NVAPI_NVIDIA_DEVICE_NOT_FOUND
inline constexpr int32_t kDvLabNvIncompatibleStructVersion = -9; // NVAPI_INCOMPATIBLE_STRUCT_VERSION
inline constexpr int32_t kDvLabNvNotSupported = -104;            // NVAPI_NOT_SUPPORTED
inline constexpr int32_t kDvLabNvDataNotFound = -121;            // NVAPI_DATA_NOT_FOUND
inline constexpr int32_t kDvLabNvInsufficientBuffer = -174;      // NVAPI_INSUFFICIENT_BUFFER
inline constexpr int32_t kDvLabNvInvalidDisplayId = -187;        // NVAPI_INVALID_DISPLAY_ID

constexpr uint32_t DvLabNvVersion(uint32_t size, uint32_t version) {
    return size | (version << 16);
}

// Version words of the records the lab's driver accepts.
inline constexpr uint32_t kDvLabNvHdrColorDataV2 = DvLabNvVersion(52, 2);    // NV_HDR_COLOR_DATA_VER2
inline constexpr uint32_t kDvLabNvColorDataV5 = DvLabNvVersion(24, 5);       // NV_COLOR_DATA_VER5
inline constexpr uint16_t kDvLabNvColorDataV5Size = 24;                      // its size field
inline constexpr uint32_t kDvLabNvHdrCapabilitiesV3 = DvLabNvVersion(64, 3); // NV_HDR_CAPABILITIES_VER3
inline constexpr uint32_t kDvLabNvTimingInputV1 = DvLabNvVersion(32, 1);     // NV_TIMING_INPUT_VER
inline constexpr uint32_t kDvLabNvCustomDisplayV1 = DvLabNvVersion(144, 1);  // NV_CUSTOM_DISPLAY_VER
inline constexpr uint32_t kDvLabNvInfoFrameDataV1 = DvLabNvVersion(32, 1);   // NV_INFOFRAME_DATA_VER
inline constexpr uint32_t kDvLabNvEdidDataV1 = DvLabNvVersion(24, 1);        // NV_EDID_DATA_VER1
inline constexpr uint32_t kDvLabNvEdidDataV2 = DvLabNvVersion(56, 2);        // NV_EDID_DATA_VER2

// NV_HDR_CAPABILITIES_V3's flag bits, in declaration order from bit 0.
inline constexpr uint32_t kDvLabHdrCapsSt2084Eotf = 1u << 0;          // isST2084EotfSupported
inline constexpr uint32_t kDvLabHdrCapsTraditionalSdrGamma = 1u << 4; // isTraditionalSdrGammaSupported
inline constexpr uint32_t kDvLabHdrCapsDolbyVision = 1u << 5;         // isDolbyVisionSupported

// NV_EDID_FLAG: DEFAULT 0 to HW 5.
inline constexpr uint32_t kDvLabEdidFlagLast = 5;

// NV_HDR_CMD, NV_HDR_MODE.
inline constexpr uint32_t kDvLabHdrCmdGet = 0;
inline constexpr uint32_t kDvLabHdrCmdSet = 1;
inline constexpr uint32_t kDvLabHdrModeOff = 0;         // NV_HDR_MODE_OFF
inline constexpr uint32_t kDvLabHdrModeUhda = 2;        // NV_HDR_MODE_UHDA (HDR10)
inline constexpr uint32_t kDvLabHdrModeSdr = 4;         // NV_HDR_MODE_SDR (an internal test mode)
inline constexpr uint32_t kDvLabHdrModeDolbyVision = 7; // NV_HDR_MODE_DOLBY_VISION

// NV_COLOR_CMD.
inline constexpr uint8_t kDvLabColorCmdGet = 1;
inline constexpr uint8_t kDvLabColorCmdSet = 2;
inline constexpr uint8_t kDvLabColorCmdIsSupportedColor = 3;
inline constexpr uint8_t kDvLabColorCmdGetDefault = 4;

// NV_COLOR_FORMAT, NV_COLOR_COLORIMETRY, NV_DYNAMIC_RANGE, NV_BPC, NV_COLOR_SELECTION_POLICY,
// NV_DESKTOP_COLOR_DEPTH: the values of the output colour the lab's driver takes and answers.
inline constexpr uint32_t kDvLabColorFormatRgb = 0;
inline constexpr uint32_t kDvLabColorFormatYuv422 = 1;
inline constexpr uint32_t kDvLabColorFormatYuv444 = 2;
inline constexpr uint32_t kDvLabColorFormatYuv420 = 3;
inline constexpr uint32_t kDvLabColorimetryRgb = 0;
inline constexpr uint32_t kDvLabColorimetryYcc709 = 2;
inline constexpr uint32_t kDvLabDynamicRangeVesa = 0; // full range
inline constexpr uint32_t kDvLabDynamicRangeCea = 1;  // limited range
inline constexpr uint32_t kDvLabBpc8 = 2;
inline constexpr uint32_t kDvLabBpc10 = 3;
inline constexpr uint32_t kDvLabBpc12 = 4;
inline constexpr uint32_t kDvLabColorSelectionPolicyUser = 0;
inline constexpr uint32_t kDvLabColorSelectionPolicyBestQuality = 1;
inline constexpr uint32_t kDvLabDesktopColorDepthDefault = 0;

// NV_INFOFRAME_CMD, NV_INFOFRAME_TYPE.
inline constexpr uint8_t kDvLabInfoFrameCmdGetDefault = 0;
inline constexpr uint8_t kDvLabInfoFrameCmdReset = 1;
inline constexpr uint8_t kDvLabInfoFrameCmdGet = 2;
inline constexpr uint8_t kDvLabInfoFrameCmdSet = 3;
inline constexpr uint8_t kDvLabInfoFrameCmdGetOverride = 4;
inline constexpr uint8_t kDvLabInfoFrameCmdSetOverride = 5;
inline constexpr uint8_t kDvLabInfoFrameTypeAvi = 2;

// NV_DISPLAY_OUTPUT_MODE.
inline constexpr uint32_t kDvLabOutputModeSdr = 0;   // NV_DISPLAY_OUTPUT_MODE_SDR
inline constexpr uint32_t kDvLabOutputModeHdr10 = 1; // NV_DISPLAY_OUTPUT_MODE_HDR10

// NV_TIMING_OVERRIDE: the current timing and the EDID's.
inline constexpr uint32_t kDvLabTimingOverrideCurrent = 0;
inline constexpr uint32_t kDvLabTimingOverrideEdid = 2;

} // namespace SIGWEAVE
