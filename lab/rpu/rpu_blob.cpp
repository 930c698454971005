/*
 * Converts a parsed RPU into the description the blob writer takes, then into bytes. The fields
 * are copied one by one, with the fixed-point integers turned into rationals.
 */
#include "lab/rpu/rpu_blob.h"

#include <limits>

namespace SIGWEAVE::LAB {

DvColourMetadata RpuBlobColour(const DvRpuColour& c) {
    DvColourMetadata m{};
    m.dm_metadata_id = c.affected_dm_metadata_id;
    m.scene_refresh_flag = c.scene_refresh_flag;
    for (size_t i = 0; i < 9; ++i) {
        // A coefficient of 8192 stands for 1.0 in the first matrix, 16384 in the second.
        m.ycc_to_rgb_matrix[i] = {c.ycc_to_rgb_coef[i], 1 << 13};
        m.rgb_to_lms_matrix[i] = {c.rgb_to_lms_coef[i], 1 << 14};
    }
    for (size_t i = 0; i < 3; ++i) {
        uint32_t offset = c.ycc_to_rgb_offset[i];
        int32_t denominator = 1 << 28;
        // One halving is enough, since the largest 32-bit value shifted once is 2^31 - 1. An
        // offset of 0x80000000 becomes 0x40000000 over 2^27, which is still 8.0.
        if (offset > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
            offset >>= 1;
            denominator >>= 1;
        }
        m.ycc_to_rgb_offset[i] = {static_cast<int32_t>(offset), denominator};
    }
    m.signal_eotf = c.signal_eotf;
    m.signal_eotf_param0 = c.signal_eotf_param0;
    m.signal_eotf_param1 = c.signal_eotf_param1;
    m.signal_eotf_param2 = c.signal_eotf_param2;
    m.signal_bit_depth = c.signal_bit_depth;
    m.signal_color_space = c.signal_color_space;
    m.signal_chroma_format = c.signal_chroma_format;
    m.signal_full_range_flag = c.signal_full_range_flag;
    m.source_min_pq = c.source_min_pq;
    m.source_max_pq = c.source_max_pq;
    m.source_diagonal = c.source_diagonal;
    return m;
}

DvBlobDescription RpuBlobDescription(const DvRpuFrame& rpu) {
    DvBlobDescription d;
    d.header = rpu.header;
    d.mapping = rpu.mapping;
    if (rpu.colour) {
        d.colour = RpuBlobColour(*rpu.colour);
    }
    d.extensions.reserve(rpu.extensions.size());
    // Blocks of both groups go out in one list. A block with an unknown level is passed on too,
    // with just its level filled in.
    for (const DvRpuExtBlock& block : rpu.extensions) {
        d.extensions.push_back(block.record);
    }
    return d;
}

std::vector<std::byte> RpuMetadataBlob(const DvRpuFrame& rpu) {
    return WriteMetadataBlob(RpuBlobDescription(rpu));
}

} // namespace SIGWEAVE::LAB
