// The driver's EDID and HDR-capability records, declared byte for byte as the x64 driver lays them out
// (NV_EDID_DATA version 1 and NV_HDR_CAPABILITIES version 3 of NVIDIA's public NVAPI headers). The
// driver fills them through a pointer; only the fields the library uses are named, the rest is kept as
// reserved bytes so that the sizes and offsets stay those of the driver.
#pragma once

#include <cstddef>
#include <cstdint>

namespace SIGWEAVE {

// NV_EDID_DATA_V1: the caller's buffer and its size. The driver reports the size when `edid` is null and
// copies the EDID into `edid` otherwise.
struct DvNvEdidData {
    uint32_t version = 0;
    uint8_t* edid = nullptr;
    uint32_t sizeOfEdid = 0;
};

inline constexpr uint32_t kDvNvEdidDataVersion1 = 0x00010018; // sizeof 24 | version 1 << 16

static_assert(sizeof(void*) == 8, "the driver records are declared for the x64 layout");
static_assert(sizeof(DvNvEdidData) == 24);
static_assert(offsetof(DvNvEdidData, version) == 0);
static_assert(offsetof(DvNvEdidData, edid) == 8);
static_assert(offsetof(DvNvEdidData, sizeOfEdid) == 16);
static_assert((kDvNvEdidDataVersion1 & 0xFFFF) == sizeof(DvNvEdidData));
// NV_EDID_DATA_V2 is the same record followed by 32 reserved bytes (56 bytes in all); the driver takes
// either.
inline constexpr uint32_t kDvNvEdidDataVersion2 = 0x00020038;

// Statuses of the EDID entry point besides the common ones: the display has no EDID; the buffer of the
// second call is smaller than the EDID (sizeOfEdid then holds the size needed).
inline constexpr int32_t kDvNvDataNotFound = -121;
inline constexpr int32_t kDvNvInsufficientBuffer = -174;

// The EDID kinds the driver names (NV_EDID_FLAG): 0 the one it uses, 1 raw, 2 cooked, 3 forced, 4 from
// the INF, 5 read from the monitor without change.
inline constexpr uint32_t kDvNvEdidKindDefault = 0;
inline constexpr uint32_t kDvNvEdidKindLast = 5;

// NV_HDR_CAPABILITIES_V3. `flags` holds the capability bits (bit 5: Dolby Vision supported);
// `dolbyVisionWord` is the 32-bit Dolby Vision static-metadata field (see
// sigweave/output/display/capability_word.h for its bits).
struct DvNvHdrCapabilities {
    uint32_t version = 0;
    uint32_t flags = 0;
    uint32_t staticMetadataDescriptorId = 0;
    uint8_t displayData[22] = {};     // the ST 2086 static metadata of the display (11 x u16)
    uint8_t reservedPadding[2] = {};  // alignment of the Dolby Vision struct
    uint32_t dolbyVisionWord = 0;     // VSVDB version, 2160p60, interface, ... as bit fields
    uint8_t dolbyVisionRest[20] = {}; // luminance and chromaticities (10 x u16)
    uint8_t hdr10PlusVsvdb[2] = {};   // HDR10+ bit fields (u16)
    uint8_t reservedTail[2] = {};     // record alignment
};

inline constexpr uint32_t kDvNvHdrCapabilitiesVersion3 = 0x00030040; // sizeof 64 | version 3 << 16
inline constexpr uint32_t kDvNvHdrFlagDolbyVision = 1u << 5;         // isDolbyVisionSupported

static_assert(sizeof(DvNvHdrCapabilities) == 64);
static_assert(offsetof(DvNvHdrCapabilities, version) == 0);
static_assert(offsetof(DvNvHdrCapabilities, flags) == 4);
static_assert(offsetof(DvNvHdrCapabilities, staticMetadataDescriptorId) == 8);
static_assert(offsetof(DvNvHdrCapabilities, displayData) == 12);
static_assert(offsetof(DvNvHdrCapabilities, dolbyVisionWord) == 36);
static_assert(offsetof(DvNvHdrCapabilities, hdr10PlusVsvdb) == 60);
static_assert((kDvNvHdrCapabilitiesVersion3 & 0xFFFF) == sizeof(DvNvHdrCapabilities));

// NvAPI_DISP_GetEdidData (displayId, record, kind in/out); 0 is success. The same alias as the driver
// table's (a redeclaration of the same type).
using DvNvGetEdidDataFn = int32_t (*)(uint32_t displayId, DvNvEdidData*, uint32_t* edidFlag);

} // namespace SIGWEAVE
