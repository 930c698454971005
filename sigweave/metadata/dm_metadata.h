// Display-management (DM) metadata: the bytes that travel to the television with every frame.
//
// Layout (big-endian): a 71-byte header converted from the colour metadata, byte 70 = the number of
// extension blocks, then the blocks (u32 payload length, u8 level, payload). At most 512 bytes.
#pragma once

#include "sigweave/metadata/blob.h"
#include "sigweave/metadata/colour_metadata.h"
#include "sigweave/metadata/extension_blocks.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace SIGWEAVE {

inline constexpr std::size_t kDmHeaderSize = 71;
inline constexpr std::size_t kDmBlockCountOffset = 70;
inline constexpr std::size_t kDmSceneRefreshOffset = 1;

// The converted colour matrices, exactly as written into the DM header.
struct DvSignalColour {
    std::array<std::int32_t, 9> ycc_to_rgb{};         // units of 2^-13, row-major
    std::array<std::uint32_t, 3> ycc_to_rgb_offset{}; // units of 2^-28
    std::array<std::int32_t, 9> rgb_to_lms{};         // units of 2^-14, row-major
    std::uint8_t signal_color_space = 0;              // 0 or 2
    friend bool operator==(const DvSignalColour&, const DvSignalColour&) = default;
};

struct DvDmMetadata {
    DvDmBytes bytes; // at most 512 bytes
    DvSignalColour signal_colour{};
    bool source_had_level254 = false; // the blob carried a level 254 record
    bool added_v4_blocks = false;     // the default content-mapping 4.0 blocks were added
    std::uint32_t source_max_pq = 0;
    bool valid = false;
};

// Where the picture lies in the output: it occupies columns x0 to x1 - 1 and rows y0 to y1 - 1.
struct DvActiveAreaGeometry {
    std::uint32_t source_width = 0;
    std::uint32_t source_height = 0;
    std::uint32_t output_width = 0;
    std::uint32_t output_height = 0;
    std::uint32_t x0 = 0;
    std::uint32_t y0 = 0;
    std::uint32_t x1 = 0;
    std::uint32_t y1 = 0;
};

// The level 5 offsets.
struct DvActiveArea {
    std::uint16_t left = 0;
    std::uint16_t right = 0;
    std::uint16_t top = 0;
    std::uint16_t bottom = 0;
    friend bool operator==(const DvActiveArea&, const DvActiveArea&) = default;
};

// Upgrade modes: when to add the default content-mapping 4.0 blocks (levels 3, 9, 11, 254).
inline constexpr std::uint32_t kUpgradeNever = 0;
inline constexpr std::uint32_t kUpgradeUnlessTrimmed = 1; // no record, or neither level 2 nor 254
inline constexpr std::uint32_t kUpgradeUnlessLevel254 = 2;
inline constexpr std::uint32_t kUpgradeByReferencePeak = 3; // mode 1, plus when referencePeak >= source max

// Builds the DM bytes from the colour metadata and the extension records of `blob`. referencePeak is a
// 12-bit PQ code (0 when none is given). On any rejection `valid` is false. The overload on a reading
// takes the root and header from it and reads only the colour metadata and extension records.
[[nodiscard]] DvDmMetadata BuildDmMetadata(DvMetadataBlob blob, std::uint32_t upgradeMode,
                                           std::uint32_t referencePeak) noexcept;
[[nodiscard]] DvDmMetadata BuildDmMetadata(const DvBlobReading& reading, std::uint32_t upgradeMode,
                                           std::uint32_t referencePeak) noexcept;

// Appends DM bytes 0 to 70 (byte 70, the block count, as 0) and returns the converted matrices in
// `signalColour`. False when a rational is not exact in its fixed-point unit or out of range.
[[nodiscard]] bool WriteDmHeader(const DvColourMetadata& colour, DvDmBytes& out,
                                 DvSignalColour& signalColour) noexcept;

// Rewrites (or inserts) the level 5 block so that it describes where the picture lies in the output.
// Without geometry an existing level 5 block is zeroed. False (bytes unchanged) when the bytes are
// malformed, carry more than one level 5 block, the geometry is impossible or an inserted block would
// not fit (500 bytes or more, or 32 blocks already).
[[nodiscard]] bool ApplyActiveArea(DvDmBytes& bytes,
                                   const std::optional<DvActiveAreaGeometry>& geometry) noexcept;

// The level 5 offsets of well-formed DM bytes that carry exactly one level 5 block, else none.
[[nodiscard]] std::optional<DvActiveArea> FindActiveArea(std::span<const std::uint8_t> bytes) noexcept;

// Sets the scene-refresh byte (byte 1) when the bytes are at least 2 long.
void ForceSceneRefresh(DvDmBytes& bytes) noexcept;

} // namespace SIGWEAVE
