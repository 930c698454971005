// The colour (display-management) metadata region of the blob: 196 bytes at color_offset.
#pragma once

#include "sigweave/metadata/blob.h"

#include <array>
#include <cstdint>
#include <optional>

namespace SIGWEAVE {

// Numerator then denominator, both signed 32-bit (8 bytes in the blob).
struct DvRational {
    std::int32_t num = 0;
    std::int32_t den = 0;
    friend bool operator==(const DvRational&, const DvRational&) = default;
};

// Field offsets inside the colour metadata region.
inline constexpr std::size_t kColDmMetadataId = 0;
inline constexpr std::size_t kColSceneRefreshFlag = 1;
inline constexpr std::size_t kColYccToRgbMatrix = 4;
inline constexpr std::size_t kColYccToRgbOffset = 76;
inline constexpr std::size_t kColRgbToLmsMatrix = 100;
inline constexpr std::size_t kColSignalEotf = 172;
inline constexpr std::size_t kColSignalEotfParam0 = 174;
inline constexpr std::size_t kColSignalEotfParam1 = 176;
inline constexpr std::size_t kColSignalEotfParam2 = 180;
inline constexpr std::size_t kColSignalBitDepth = 184;
inline constexpr std::size_t kColSignalColorSpace = 185;
inline constexpr std::size_t kColSignalChromaFormat = 186;
inline constexpr std::size_t kColSignalFullRangeFlag = 187;
inline constexpr std::size_t kColSourceMinPq = 188;
inline constexpr std::size_t kColSourceMaxPq = 190;
inline constexpr std::size_t kColSourceDiagonal = 192;
static_assert(kColSourceDiagonal + 2 + 2 == kColourMetadataSize);

struct DvColourMetadata {
    std::uint8_t dm_metadata_id = 0;
    std::uint8_t scene_refresh_flag = 0;
    std::array<DvRational, 9> ycc_to_rgb_matrix{}; // row-major 3×3
    std::array<DvRational, 3> ycc_to_rgb_offset{};
    std::array<DvRational, 9> rgb_to_lms_matrix{}; // row-major 3×3
    std::uint16_t signal_eotf = 0;                 // accepted: 65535
    std::uint16_t signal_eotf_param0 = 0;          // accepted: 0
    std::uint16_t signal_eotf_param1 = 0;          // accepted: 0
    std::uint32_t signal_eotf_param2 = 0;          // accepted: 0
    std::uint8_t signal_bit_depth = 0;             // accepted: 12
    std::uint8_t signal_color_space = 0;           // accepted: 0 or 2
    std::uint8_t signal_chroma_format = 0;         // accepted: 0
    std::uint8_t signal_full_range_flag = 0;       // accepted: 1
    std::uint16_t source_min_pq = 0;               // accepted: <= source_max_pq
    std::uint16_t source_max_pq = 0;               // accepted: < 4096
    std::uint16_t source_diagonal = 0;
    friend bool operator==(const DvColourMetadata&, const DvColourMetadata&) = default;
};

// The colour metadata at `offset`, or none unless BlobRegionReadable admits 196 bytes there.
[[nodiscard]] std::optional<DvColourMetadata> ReadColourMetadata(DvMetadataBlob blob,
                                                                 std::uint64_t offset) noexcept;

} // namespace SIGWEAVE
