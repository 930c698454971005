/*
 * Copies the 196-byte display-management region into a plain record, with one bounds check up
 * front and one reader status check at the end. Values are taken as they stand: the accepted
 * ranges noted beside the fields are not applied here, so a returned record has been read but not
 * judged.
 */
#include "sigweave/metadata/colour_metadata.h"

#include "sigweave/base/byte_io.h"

namespace SIGWEAVE {

namespace {

DvRational ReadRational(DvLeReader& reader, std::size_t offset) noexcept {
    return {reader.I32(offset), reader.I32(offset + 4)};
}

} // namespace

std::optional<DvColourMetadata> ReadColourMetadata(DvMetadataBlob blob, std::uint64_t offset) noexcept {
    if (!BlobRegionReadable(blob.size(), offset, kColourMetadataSize)) {
        return std::nullopt;
    }
    // The cast and the subspan rely on the bounds rule above; the reader's offsets count from the
    // start of this region, not of the blob.
    DvLeReader reader(blob.subspan(static_cast<std::size_t>(offset), kColourMetadataSize));
    DvColourMetadata colour;
    colour.dm_metadata_id = reader.U8(kColDmMetadataId);
    colour.scene_refresh_flag = reader.U8(kColSceneRefreshFlag);
    for (std::size_t i = 0; i < 9; ++i) {
        colour.ycc_to_rgb_matrix[i] = ReadRational(reader, kColYccToRgbMatrix + 8 * i);
        // A rational takes 8 bytes, so element 4, the middle of this matrix, is at 100 + 32 = 132.
        colour.rgb_to_lms_matrix[i] = ReadRational(reader, kColRgbToLmsMatrix + 8 * i);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        colour.ycc_to_rgb_offset[i] = ReadRational(reader, kColYccToRgbOffset + 8 * i);
    }
    colour.signal_eotf = reader.U16(kColSignalEotf);
    colour.signal_eotf_param0 = reader.U16(kColSignalEotfParam0);
    colour.signal_eotf_param1 = reader.U16(kColSignalEotfParam1);
    colour.signal_eotf_param2 = reader.U32(kColSignalEotfParam2);
    colour.signal_bit_depth = reader.U8(kColSignalBitDepth);
    colour.signal_color_space = reader.U8(kColSignalColorSpace);
    colour.signal_chroma_format = reader.U8(kColSignalChromaFormat);
    colour.signal_full_range_flag = reader.U8(kColSignalFullRangeFlag);
    colour.source_min_pq = reader.U16(kColSourceMinPq);
    colour.source_max_pq = reader.U16(kColSourceMaxPq);
    colour.source_diagonal = reader.U16(kColSourceDiagonal);
    if (!reader.Ok()) {
        return std::nullopt;
    }
    return colour;
}

} // namespace SIGWEAVE
