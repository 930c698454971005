// Extension records of the blob (levels 1 to 255) and their serialised form in the DM bytes.
//
// In the blob each record is ext_block_size bytes; the first 76 are read: byte 0 is the level, the
// level's payload starts at record offset 4. In the DM bytes a block is a u32 payload length, the level
// byte and the big-endian payload.
#pragma once

#include "sigweave/metadata/blob.h"
#include "sigweave/base/byte_buffer.h"
#include "sigweave/metadata/colour_metadata.h"

#include <array>
#include <cstdint>
#include <optional>

namespace SIGWEAVE {

inline constexpr std::size_t kDmMaxBytes = 512;
using DvDmBytes = DvByteBuffer<kDmMaxBytes>;

// Eight rationals in blob order: white x, white y, red x, red y, green x, green y, blue x, blue y.
struct DvPrimaries {
    DvRational white_x, white_y, red_x, red_y, green_x, green_y, blue_x, blue_y;
    friend bool operator==(const DvPrimaries&, const DvPrimaries&) = default;
};
// Every primaries denominator must be this for the block to serialise.
inline constexpr std::int32_t kPrimariesDenominator = 32767;

struct DvExtLevel1 {
    std::uint16_t min_pq = 0, max_pq = 0, avg_pq = 0;
    friend bool operator==(const DvExtLevel1&, const DvExtLevel1&) = default;
};
struct DvExtLevel2 {
    std::uint16_t target_max_pq = 0, trim_slope = 0, trim_offset = 0, trim_power = 0, trim_chroma_weight = 0,
                  trim_saturation_gain = 0;
    std::int16_t ms_weight = 0;
    friend bool operator==(const DvExtLevel2&, const DvExtLevel2&) = default;
};
struct DvExtLevel3 {
    std::uint16_t min_pq_offset = 0, max_pq_offset = 0, avg_pq_offset = 0;
    friend bool operator==(const DvExtLevel3&, const DvExtLevel3&) = default;
};
struct DvExtLevel4 {
    std::uint16_t anchor_pq = 0, anchor_power = 0;
    friend bool operator==(const DvExtLevel4&, const DvExtLevel4&) = default;
};
struct DvExtLevel5 {
    std::uint16_t left_offset = 0, right_offset = 0, top_offset = 0, bottom_offset = 0;
    friend bool operator==(const DvExtLevel5&, const DvExtLevel5&) = default;
};
struct DvExtLevel8 {
    std::uint8_t target_display_index = 0;
    std::uint16_t trim_slope = 0, trim_offset = 0, trim_power = 0, trim_chroma_weight = 0,
                  trim_saturation_gain = 0, ms_weight = 0, target_mid_contrast = 0, clip_trim = 0;
    std::array<std::uint8_t, 6> saturation_vector_field{};
    std::array<std::uint8_t, 6> hue_vector_field{};
    friend bool operator==(const DvExtLevel8&, const DvExtLevel8&) = default;
};
struct DvExtLevel9 {
    std::uint8_t source_primary_index = 0;
    DvPrimaries primaries{};
    friend bool operator==(const DvExtLevel9&, const DvExtLevel9&) = default;
};
struct DvExtLevel10 {
    std::uint8_t target_display_index = 0;
    std::uint16_t target_max_pq = 0, target_min_pq = 0;
    std::uint8_t target_primary_index = 0;
    DvPrimaries primaries{};
    friend bool operator==(const DvExtLevel10&, const DvExtLevel10&) = default;
};
struct DvExtLevel11 {
    std::uint8_t content_type = 0, whitepoint = 0, reference_mode_flag = 0;
    friend bool operator==(const DvExtLevel11&, const DvExtLevel11&) = default;
};
struct DvExtLevel254 {
    std::uint8_t dm_mode = 0, dm_version_index = 0;
    friend bool operator==(const DvExtLevel254&, const DvExtLevel254&) = default;
};
struct DvExtLevel255 {
    std::uint8_t dm_run_mode = 0, dm_run_version = 0;
    std::array<std::uint8_t, 4> dm_debug{};
    friend bool operator==(const DvExtLevel255&, const DvExtLevel255&) = default;
};

// One extension record as read from the blob. Only the member of `level` is meaningful; levels 6, 7 and
// levels not listed carry nothing (level 6 is dropped, the others reject the DM metadata).
struct DvExtensionRecord {
    std::uint8_t level = 0;
    DvExtLevel1 level1{};
    DvExtLevel2 level2{};
    DvExtLevel3 level3{};
    DvExtLevel4 level4{};
    DvExtLevel5 level5{};
    DvExtLevel8 level8{};
    DvExtLevel9 level9{};
    DvExtLevel10 level10{};
    DvExtLevel11 level11{};
    DvExtLevel254 level254{};
    DvExtLevel255 level255{};
    friend bool operator==(const DvExtensionRecord&, const DvExtensionRecord&) = default;
};

// The record at `offset`, or none unless BlobRegionReadable admits 76 bytes there.
[[nodiscard]] std::optional<DvExtensionRecord> ReadExtensionRecord(DvMetadataBlob blob,
                                                                   std::uint64_t offset) noexcept;

// Appends the record as a DM extension block (length, level, payload). False for level 7 and levels
// without a payload definition, for primaries whose denominators are not all 32767, and when the
// block does not fit in the 512-byte buffer.
[[nodiscard]] bool AppendExtensionBlock(const DvExtensionRecord& record, DvDmBytes& out) noexcept;

} // namespace SIGWEAVE
