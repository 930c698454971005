// One Dolby Vision RPU (the type 62 NAL unit of a Dolby Vision HEVC stream) as its syntax carries it:
// the RPU data header, the data mapping (reshaping curves, MMR and NLQ), the colour (display-management)
// metadata with its matrices as the integers the bitstream holds, and the extension blocks of both
// groups in their order. The parser (rpu_parser.h) fills it and the lab's RPU writer (testing/) writes
// it back bit for bit; rpu_blob.h turns it into the metadata blob the library reads.
#pragma once

#include "sigweave/metadata/blob.h"
#include "sigweave/metadata/extension_blocks.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace SIGWEAVE::LAB {

inline constexpr uint8_t kDvRpuNalType = 62;          // the RPU
inline constexpr uint8_t kDvEnhancementNalType = 63;  // a wrapped enhancement-layer NAL unit
inline constexpr uint8_t kDvRpuPrefix = 0x19;         // first payload byte of an RPU NAL unit
inline constexpr uint8_t kDvRpuTerminator = 0x80;     // last payload byte
inline constexpr uint8_t kDvMaxDmId = 15;             // vdr_rpu_id, dm ids: [0, 15]
inline constexpr uint32_t kDvNlqNone = 0xFFFFFFFFu;   // nlq_method_idc of an RPU without NLQ (as the
                                                      // decoder's side data stores it)
inline constexpr size_t kDvMaxExtBlocksPerGroup = 64; // more is refused as malformed

// Level 6 (static, the mastering display and content light levels); dropped before the television.
struct DvRpuLevel6 {
    uint16_t max_luminance = 0, min_luminance = 0, max_cll = 0, max_fall = 0;
    friend bool operator==(const DvRpuLevel6&, const DvRpuLevel6&) = default;
};

// The picture-mode bits of level 11 beyond what the blob carries.
struct DvRpuLevel11Extra {
    uint8_t sharpness = 0, noise_reduction = 0, mpeg_noise_reduction = 0, frame_rate_conversion = 0,
            brightness = 0, color = 0; // 2 bits each
    friend bool operator==(const DvRpuLevel11Extra&, const DvRpuLevel11Extra&) = default;
};

struct DvRpuExtBlock {
    uint8_t group = 1;          // 1: levels 1, 2, 4, 5, 6, 255; 2: levels 3, 8, 9, 10, 11, 254
    uint32_t length = 0;        // ext_block_length: payload bytes after the level byte
    DvExtensionRecord record{}; // the level and the fields the blob carries (level 9/10 primaries as
                                // numerators over 32767, zero when the block has none)
    DvRpuLevel6 level6{};
    DvRpuLevel11Extra level11{};
    bool known = true; // a level the group defines; an unknown one keeps only level and length
    friend bool operator==(const DvRpuExtBlock&, const DvRpuExtBlock&) = default;
};

// Colour metadata as coded: matrices in units of 2^-13 (ycc_to_rgb) and 2^-14 (rgb_to_lms), offsets in
// units of 2^-28.
struct DvRpuColour {
    uint8_t affected_dm_metadata_id = 0; // [0, 15]
    uint8_t current_dm_metadata_id = 0;  // [0, 15]
    uint8_t scene_refresh_flag = 0;
    std::array<int16_t, 9> ycc_to_rgb_coef{};
    std::array<uint32_t, 3> ycc_to_rgb_offset{};
    std::array<int16_t, 9> rgb_to_lms_coef{};
    uint16_t signal_eotf = 0, signal_eotf_param0 = 0, signal_eotf_param1 = 0;
    uint32_t signal_eotf_param2 = 0;
    uint8_t signal_bit_depth = 0;                  // 5 bits
    uint8_t signal_color_space = 0;                // 2 bits
    uint8_t signal_chroma_format = 0;              // 2 bits
    uint8_t signal_full_range_flag = 0;            // 2 bits
    uint16_t source_min_pq = 0, source_max_pq = 0; // 12 bits
    uint16_t source_diagonal = 0;                  // 10 bits
    friend bool operator==(const DvRpuColour&, const DvRpuColour&) = default;
};

struct DvRpuFrame {
    // rpu_type 2, bit depths as depths (8 + the coded value), ext_mapping_idc split as the blob has it.
    // With coef_data_type 1 (IEEE floats) coefficients are converted to units of 2^-32 and
    // coef_log2_denom is 32.
    DvRpuDataHeader header{};
    uint8_t dm_compression = 0; // only 0 is read
    bool use_prev_vdr_rpu = false;
    uint8_t prev_vdr_rpu_id = 0;
    // The mapping in effect: this RPU's own, or with use_prev_vdr_rpu the one it refers to. Pivots are
    // absolute code values; nlq_method_idc is kDvNlqNone when the RPU carries no NLQ.
    DvDataMapping mapping{};
    std::optional<DvRpuColour> colour; // none: vdr_dm_metadata_present is 0
    std::vector<DvRpuExtBlock> extensions;
    uint32_t crc = 0; // as stored (CRC-32/MPEG-2 of the payload after the prefix byte)
    friend bool operator==(const DvRpuFrame&, const DvRpuFrame&) = default;
};

// The Dolby Vision profile the header describes: 5, 7, 8 (or 4), 0 when it cannot tell.
[[nodiscard]] int GuessRpuProfile(const DvRpuDataHeader& header);

} // namespace SIGWEAVE::LAB
