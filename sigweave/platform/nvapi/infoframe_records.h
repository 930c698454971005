// The NVIDIA driver's InfoFrame record (NV_INFOFRAME_DATA, x64 layout), as NvAPI_Disp_InfoFrameControl
// reads and writes it. Only the AVI (video) InfoFrame is used; its bit fields are kept as the driver's
// 32-bit words and read and written through the masks below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace SIGWEAVE {

// The version word names a 32-byte record: the 8-byte head and the largest member of the InfoFrame
// union, the video InfoFrame of six 32-bit words. The driver writes that many bytes on a get.
inline constexpr uint32_t kDvNvInfoFrameDataVersion = 0x00010020; // size 32, version 1
inline constexpr uint16_t kDvNvInfoFrameDataSize = 32;

inline constexpr uint8_t kDvNvInfoFrameCmdGetDefault = 0;
inline constexpr uint8_t kDvNvInfoFrameCmdReset = 1;
inline constexpr uint8_t kDvNvInfoFrameCmdGet = 2;
inline constexpr uint8_t kDvNvInfoFrameCmdSet = 3;
inline constexpr uint8_t kDvNvInfoFrameCmdGetOverride = 4;
inline constexpr uint8_t kDvNvInfoFrameCmdSetOverride = 5;

inline constexpr uint8_t kDvNvInfoFrameTypeAvi = 2; // the video InfoFrame

// Fields of the first video word (w0) and the second (w1).
inline constexpr uint32_t kDvNvAviVicMask = 0x000000FFu;         // w0 bits 0-7
inline constexpr uint32_t kDvNvAviColorSpaceShift = 13;          // w0 bits 13-15
inline constexpr uint32_t kDvNvAviColorimetryShift = 16;         // w0 bits 16-18
inline constexpr uint32_t kDvNvAviExtendedColorimetryShift = 19; // w0 bits 19-22
inline constexpr uint32_t kDvNvAviRgbQuantizationShift = 23;     // w0 bits 23-25
inline constexpr uint32_t kDvNvAviItContentShift = 29;           // w0 bits 29-30
inline constexpr uint32_t kDvNvAviItContentMask = 0x60000000u;   // w0 bits 29-30
inline constexpr uint32_t kDvNvAviContentTypeMask = 0x00000007u; // w1 bits 0-2
inline constexpr std::size_t kDvNvAviVideoWords = 6;

struct DvNvInfoFrameData {
    uint32_t version = kDvNvInfoFrameDataVersion;
    uint16_t size = kDvNvInfoFrameDataSize;
    uint8_t cmd = kDvNvInfoFrameCmdGet; // kDvNvInfoFrameCmd*
    uint8_t type = kDvNvInfoFrameTypeAvi;
    uint32_t video[kDvNvAviVideoWords] = {}; // the video InfoFrame's bit-field words
};
static_assert(sizeof(DvNvInfoFrameData) == 32);
static_assert((kDvNvInfoFrameDataVersion & 0xFFFF) == sizeof(DvNvInfoFrameData));
static_assert(offsetof(DvNvInfoFrameData, size) == 4);
static_assert(offsetof(DvNvInfoFrameData, cmd) == 6);
static_assert(offsetof(DvNvInfoFrameData, type) == 7);
static_assert(offsetof(DvNvInfoFrameData, video) == 8);

} // namespace SIGWEAVE
