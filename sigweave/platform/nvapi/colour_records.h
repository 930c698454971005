// The NVIDIA driver's HDR colour and output colour records (x64 layout), as NvAPI_Disp_HdrColorControl
// and NvAPI_Disp_ColorControl read and write them, and the output-mode words of the output-mode query.
// These records live in this process's memory and are handed to the driver by pointer: the sizes and
// the offsets the code uses are pinned below, because a wrong layout only shows on a real machine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace SIGWEAVE {

// Driver status words (0 is success; callers only log the others).
inline constexpr int32_t kDvNvOk = 0;
inline constexpr int32_t kDvNvError = -1;
inline constexpr int32_t kDvNvLibraryNotFound = -2;
inline constexpr int32_t kDvNvNoImplementation = -3;
inline constexpr int32_t kDvNvApiNotInitialized = -4;
inline constexpr int32_t kDvNvInvalidArgument = -5;
inline constexpr int32_t kDvNvDeviceNotFound = -6;
inline constexpr int32_t kDvNvIncompatibleStructVersion = -9;
inline constexpr int32_t kDvNvNotSupported = -104;
inline constexpr int32_t kDvNvInvalidDisplayId = -187;

// ---- HDR colour data, version 2 (NV_HDR_COLOR_DATA_V2) ----

inline constexpr uint32_t kDvNvHdrColorDataVersion = 0x00020034; // size 52, version 2

inline constexpr uint32_t kDvNvHdrCmdGet = 0;
inline constexpr uint32_t kDvNvHdrCmdSet = 1;

inline constexpr uint32_t kDvNvHdrModeOff = 0;
inline constexpr uint32_t kDvNvHdrModeUhda = 2; // HDR10
inline constexpr uint32_t kDvNvHdrModeSdr = 4;  // the driver's explicit SDR signalling
inline constexpr uint32_t kDvNvHdrModeDolbyVision = 7;

struct DvNvHdrColorData {
    uint32_t version = kDvNvHdrColorDataVersion;
    uint32_t cmd = kDvNvHdrCmdGet;      // kDvNvHdrCmd*
    uint32_t hdrMode = kDvNvHdrModeOff; // kDvNvHdrMode*
    uint32_t staticMetadataDescriptorId = 0;
    uint16_t masteringDisplayData[12] = {}; // static metadata type 1 (primaries, white, luminances)
    uint32_t hdrColorFormat = 0;            // kDvNvColorFormat* (Dolby Vision mode: the link format)
    uint32_t hdrDynamicRange = 0;           // kDvNvDynamicRange*
    uint32_t hdrBpc = 0;                    // kDvNvBpc*
};
static_assert(sizeof(DvNvHdrColorData) == 52);
static_assert((kDvNvHdrColorDataVersion & 0xFFFF) == sizeof(DvNvHdrColorData));
static_assert(offsetof(DvNvHdrColorData, cmd) == 4);
static_assert(offsetof(DvNvHdrColorData, hdrMode) == 8);
static_assert(offsetof(DvNvHdrColorData, masteringDisplayData) == 16);
static_assert(offsetof(DvNvHdrColorData, hdrColorFormat) == 40);
static_assert(offsetof(DvNvHdrColorData, hdrDynamicRange) == 44);
static_assert(offsetof(DvNvHdrColorData, hdrBpc) == 48);

// ---- output colour data, version 5 (NV_COLOR_DATA_V5) ----

inline constexpr uint32_t kDvNvColorDataVersion = 0x00050018; // size 24, version 5
inline constexpr uint16_t kDvNvColorDataSize = 24;

inline constexpr uint8_t kDvNvColorCmdGet = 1;
inline constexpr uint8_t kDvNvColorCmdSet = 2;
inline constexpr uint8_t kDvNvColorCmdIsSupportedColor = 3;
inline constexpr uint8_t kDvNvColorCmdGetDefault = 4;

inline constexpr uint32_t kDvNvColorFormatRgb = 0;
inline constexpr uint32_t kDvNvColorFormatYuv422 = 1;
inline constexpr uint32_t kDvNvColorFormatYuv444 = 2;
inline constexpr uint32_t kDvNvColorFormatYuv420 = 3;
inline constexpr uint32_t kDvNvColorFormatDefault = 0xFE;
inline constexpr uint32_t kDvNvColorFormatAuto = 0xFF;

inline constexpr uint32_t kDvNvColorimetryRgb = 0;
inline constexpr uint32_t kDvNvColorimetryYcc709 = 2;
inline constexpr uint32_t kDvNvColorimetryBt2020Ycc = 9;
inline constexpr uint32_t kDvNvColorimetryAuto = 0xFF;

inline constexpr uint32_t kDvNvDynamicRangeVesa = 0; // full range
inline constexpr uint32_t kDvNvDynamicRangeCea = 1;  // limited range
inline constexpr uint32_t kDvNvDynamicRangeAuto = 0xFF;

inline constexpr uint32_t kDvNvBpcDefault = 0;
inline constexpr uint32_t kDvNvBpc6 = 1;
inline constexpr uint32_t kDvNvBpc8 = 2;
inline constexpr uint32_t kDvNvBpc10 = 3;
inline constexpr uint32_t kDvNvBpc12 = 4;
inline constexpr uint32_t kDvNvBpc16 = 5;

inline constexpr uint32_t kDvNvColorSelectionPolicyUser = 0;
inline constexpr uint32_t kDvNvColorSelectionPolicyBestQuality = 1;

inline constexpr uint32_t kDvNvDesktopColorDepthDefault = 0;
inline constexpr uint32_t kDvNvDesktopColorDepth8Bpc = 1;

// The colour fields sit in an inner record that holds 32-bit enumerations, so it is 4-byte aligned:
// one pad byte after cmd, one after dynamicRange.
struct DvNvColorData {
    uint32_t version = kDvNvColorDataVersion;
    uint16_t size = kDvNvColorDataSize;
    uint8_t cmd = kDvNvColorCmdGet; // kDvNvColorCmd*
    uint8_t reserved0 = 0;
    uint8_t colorFormat = 0;  // kDvNvColorFormat*
    uint8_t colorimetry = 0;  // kDvNvColorimetry*
    uint8_t dynamicRange = 0; // kDvNvDynamicRange*
    uint8_t reserved1 = 0;
    uint32_t bpc = 0;                  // kDvNvBpc*
    uint32_t colorSelectionPolicy = 0; // kDvNvColorSelectionPolicy*
    uint32_t depth = 0;                // kDvNvDesktopColorDepth*
};
static_assert(sizeof(DvNvColorData) == 24);
static_assert((kDvNvColorDataVersion & 0xFFFF) == sizeof(DvNvColorData));
static_assert(offsetof(DvNvColorData, size) == 4);
static_assert(offsetof(DvNvColorData, cmd) == 6);
static_assert(offsetof(DvNvColorData, colorFormat) == 8);
static_assert(offsetof(DvNvColorData, colorimetry) == 9);
static_assert(offsetof(DvNvColorData, dynamicRange) == 10);
static_assert(offsetof(DvNvColorData, bpc) == 12);
static_assert(offsetof(DvNvColorData, colorSelectionPolicy) == 16);
static_assert(offsetof(DvNvColorData, depth) == 20);

// ---- output mode (NV_DISPLAY_OUTPUT_MODE, a 32-bit word) ----

inline constexpr uint32_t kDvNvOutputModeSdr = 0;
inline constexpr uint32_t kDvNvOutputModeHdr10 = 1;
inline constexpr uint32_t kDvNvOutputModeHdr10PlusGaming = 2;

} // namespace SIGWEAVE
