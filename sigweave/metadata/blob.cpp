/*
 * Decodes a metadata blob held in memory into typed records and decides whether they can be used
 * as a source. The root comes first and supplies the offsets of the header and mapping regions,
 * each of which is bounds-checked before a reader is placed on it. ReadBlobRegions collects what
 * could be read, CheckRpuSource names the first reason to refuse it, and ReadMetadataBlob copies
 * the records out only when there is none. Failures travel as empty optionals, empty spans or
 * refusal values.
 */
#include "sigweave/metadata/blob.h"

#include "sigweave/base/byte_io.h"

namespace SIGWEAVE {

// A null pointer gives an empty view whatever size says. The view does not own the bytes, so the
// caller must keep them alive while it is in use.
DvMetadataBlob MakeMetadataBlob(const void* data, std::size_t size) noexcept {
    if (data == nullptr) {
        return {};
    }
    return {static_cast<const std::byte*>(data), size};
}

// Offsets count from the start of the blob, and a region may not overlap the root. With a blob of
// 1000 bytes and a region at 900 (the root ending before it), a size of 100 is accepted and 101
// refused.
bool BlobRegionReadable(std::uint64_t blobSize, std::uint64_t regionOffset,
                        std::uint64_t regionSize) noexcept {
    // Subtraction after the ordering checks: nothing here can wrap.
    return blobSize >= kBlobRootSize && regionOffset >= kBlobRootSize && regionOffset <= blobSize &&
           blobSize - regionOffset >= regionSize;
}

std::optional<DvBlobRoot> ReadBlobRoot(DvMetadataBlob blob) noexcept {
    if (blob.size() < kBlobRootSize) {
        return std::nullopt;
    }
    DvLeReader reader(blob.first(kBlobRootSize));
    DvBlobRoot root;
    root.header_offset = reader.U64(kRootHeaderOffset);
    root.mapping_offset = reader.U64(kRootMappingOffset);
    root.color_offset = reader.U64(kRootColourOffset);
    root.ext_block_offset = reader.U64(kRootExtBlockOffset);
    root.ext_block_size = reader.U64(kRootExtBlockSize);
    root.num_ext_blocks = reader.I32(kRootNumExtBlocks);
    // Success is asked once after all the reads, so one failed read discards the whole root and no
    // partly filled one gets out.
    if (!reader.Ok()) {
        return std::nullopt;
    }
    return root;
}

// Tests the extension array's place and size from the root alone, without reading the array.
// CheckRpuSource does not consult this result, so the two answers are independent.
bool ExtensionArrayValid(std::uint64_t blobSize, const DvBlobRoot& root) noexcept {
    // Going through uint32_t turns a negative count into a large one: -1 becomes 4294967295 and
    // meets the same upper limit as any oversized count.
    const std::uint64_t count = static_cast<std::uint32_t>(root.num_ext_blocks);
    if (count > kMaxExtensionBlocks) {
        return false;
    }
    // With no blocks, the stride and offset are ignored; this return also keeps the division below
    // from dividing by zero.
    if (count == 0) {
        return true;
    }
    const std::uint64_t stride = root.ext_block_size;
    const std::uint64_t offset = root.ext_block_offset;
    // stride <= blobSize / count bounds stride · count by blobSize, so the product cannot wrap.
    return stride >= kExtensionRecordSize && stride <= blobSize / count && offset >= kBlobRootSize &&
           offset <= blobSize && stride * count <= blobSize - offset;
}

namespace {

// The region's bytes, or an empty span when the bounds rule refuses it.
std::span<const std::byte> Region(DvMetadataBlob blob, std::uint64_t offset, std::uint64_t size) noexcept {
    if (!BlobRegionReadable(blob.size(), offset, size)) {
        return {};
    }
    return blob.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
}

// Every pivot and piece slot is read whatever num_pivots says, so the loops and offsets do not
// depend on blob contents. Errors are left to the caller's Ok() test on the shared reader.
DvReshapingCurve ReadCurve(DvLeReader& reader, std::size_t base) noexcept {
    DvReshapingCurve curve;
    curve.num_pivots = reader.U8(base + kCurveNumPivots);
    for (std::size_t i = 0; i < kDvMaxPivots; ++i) {
        curve.pivots[i] = reader.U16(base + kCurvePivots + 2 * i);
    }
    for (std::size_t piece = 0; piece < kDvMaxPieces; ++piece) {
        curve.mapping_idc[piece] = reader.U32(base + kCurveMappingIdc + 4 * piece);
        curve.poly_order[piece] = reader.U8(base + kCurvePolyOrder + piece);
        for (std::size_t k = 0; k < 3; ++k) {
            // Three 8-byte coefficients per piece lie in a row: piece 2, k 1 is element 7, at byte
            // 56 of the table.
            curve.poly_coef[piece][k] = reader.I64(base + kCurvePolyCoef + 8 * (3 * piece + k));
        }
        curve.mmr_order[piece] = reader.U8(base + kCurveMmrOrder + piece);
        curve.mmr_constant[piece] = reader.I64(base + kCurveMmrConstant + 8 * piece);
        for (std::size_t order = 0; order < kDvMmrMaxOrder; ++order) {
            for (std::size_t term = 0; term < kDvMmrTerms; ++term) {
                // The stored table is flat, with term varying fastest, then order, then piece.
                // Piece 1, order 0, term 2 is therefore element kDvMmrMaxOrder * kDvMmrTerms + 2.
                const std::size_t index = (piece * kDvMmrMaxOrder + order) * kDvMmrTerms + term;
                curve.mmr_coef[piece][order][term] = reader.I64(base + kCurveMmrCoef + 8 * index);
            }
        }
    }
    return curve;
}

} // namespace

std::optional<DvRpuDataHeader> ReadRpuDataHeader(DvMetadataBlob blob, std::uint64_t offset) noexcept {
    const std::span<const std::byte> region = Region(blob, offset, kRpuHeaderSize);
    if (region.empty()) {
        return std::nullopt;
    }
    // The reader starts at the region, so the field offsets below are relative to the header and
    // not to the blob.
    DvLeReader reader(region);
    DvRpuDataHeader header;
    header.rpu_type = reader.U8(kHdrRpuType);
    header.rpu_format = reader.U16(kHdrRpuFormat);
    header.vdr_rpu_profile = reader.U8(kHdrVdrRpuProfile);
    header.vdr_rpu_level = reader.U8(kHdrVdrRpuLevel);
    header.chroma_resampling_explicit_filter_flag = reader.U8(kHdrChromaResamplingExplicitFilterFlag);
    header.coef_data_type = reader.U8(kHdrCoefDataType);
    header.coef_log2_denom = reader.U8(kHdrCoefLog2Denom);
    header.vdr_rpu_normalized_idc = reader.U8(kHdrVdrRpuNormalizedIdc);
    header.bl_video_full_range_flag = reader.U8(kHdrBlVideoFullRangeFlag);
    header.bl_bit_depth = reader.U8(kHdrBlBitDepth);
    header.el_bit_depth = reader.U8(kHdrElBitDepth);
    header.vdr_bit_depth = reader.U8(kHdrVdrBitDepth);
    header.spatial_resampling_filter_flag = reader.U8(kHdrSpatialResamplingFilterFlag);
    header.el_spatial_resampling_filter_flag = reader.U8(kHdrElSpatialResamplingFilterFlag);
    header.disable_residual_flag = reader.U8(kHdrDisableResidualFlag);
    header.ext_mapping_idc_0_4 = reader.U8(kHdrExtMappingIdc04);
    header.ext_mapping_idc_5_7 = reader.U8(kHdrExtMappingIdc57);
    if (!reader.Ok()) {
        return std::nullopt;
    }
    return header;
}

// Copies the mapping record without judging its values; an empty result means only that the region
// or a read in it failed.
std::optional<DvDataMapping> ReadDataMapping(DvMetadataBlob blob, std::uint64_t offset) noexcept {
    const std::span<const std::byte> region = Region(blob, offset, kDataMappingSize);
    if (region.empty()) {
        return std::nullopt;
    }
    DvLeReader reader(region);
    DvDataMapping mapping;
    mapping.vdr_rpu_id = reader.U8(kMapVdrRpuId);
    mapping.mapping_color_space = reader.U8(kMapColorSpace);
    mapping.mapping_chroma_format_idc = reader.U8(kMapChromaFormatIdc);
    for (std::size_t c = 0; c < kDvComponents; ++c) {
        mapping.curves[c] = ReadCurve(reader, kMapCurves + kReshapingCurveSize * c);
    }
    mapping.nlq_method_idc = reader.U32(kMapNlqMethodIdc);
    mapping.num_x_partitions = reader.U32(kMapNumXPartitions);
    mapping.num_y_partitions = reader.U32(kMapNumYPartitions);
    for (std::size_t c = 0; c < kDvComponents; ++c) {
        // One record per component, kNlqRecordSize bytes apart; the field offsets are relative to
        // the record.
        const std::size_t base = kMapNlq + kNlqRecordSize * c;
        mapping.nlq[c].nlq_offset = reader.U16(base + kNlqOffset);
        mapping.nlq[c].vdr_in_max = reader.U64(base + kNlqVdrInMax);
        mapping.nlq[c].linear_deadzone_slope = reader.U64(base + kNlqLinearDeadzoneSlope);
        mapping.nlq[c].linear_deadzone_threshold = reader.U64(base + kNlqLinearDeadzoneThreshold);
    }
    mapping.nlq_pivots[0] = reader.U16(kMapNlqPivots);
    mapping.nlq_pivots[1] = reader.U16(kMapNlqPivots + 2);
    if (!reader.Ok()) {
        return std::nullopt;
    }
    return mapping;
}

// Header and mapping are tried independently, so one may be present without the other. The reading
// also keeps the view of the blob, whose bytes must outlive any use of it, while the decoded
// records are copies.
DvBlobReading ReadBlobRegions(DvMetadataBlob blob) noexcept {
    DvBlobReading reading;
    reading.blob = blob;
    reading.root = ReadBlobRoot(blob);
    if (reading.root) {
        reading.header = ReadRpuDataHeader(blob, reading.root->header_offset);
        reading.mapping = ReadDataMapping(blob, reading.root->mapping_offset);
    }
    return reading;
}

// The order matters: without a root the other two are empty as well, so testing the root first
// reports the real cause. The presence tests must also precede the dereferences below.
DvMappingRefusal CheckRpuSource(const DvBlobReading& reading) noexcept {
    if (!reading.root) {
        return DvMappingRefusal::NoRoot;
    }
    if (!reading.header) {
        return DvMappingRefusal::HeaderUnreadable;
    }
    if (!reading.mapping) {
        return DvMappingRefusal::MappingUnreadable;
    }
    const DvRpuDataHeader& header = *reading.header;
    // Accepts coefficient types 0 and 1, a denominator exponent of 0 to 32, and only the depths
    // 10, 10 and 12 for base, enhancement and output.
    if (header.coef_data_type >= 2 || header.coef_log2_denom > 32 || header.bl_bit_depth != 10 ||
        header.el_bit_depth != 10 || header.vdr_bit_depth != 12) {
        return DvMappingRefusal::HeaderRefused;
    }
    if (header.ext_mapping_idc_0_4 > 1 || header.ext_mapping_idc_5_7 > 7) {
        return DvMappingRefusal::HeaderRefused;
    }
    if (reading.mapping->mapping_color_space != 0 || reading.mapping->mapping_chroma_format_idc != 0) {
        return DvMappingRefusal::MappingFormatRefused;
    }
    return DvMappingRefusal::None;
}

DvRpuSource ReadMetadataBlob(const DvBlobReading& reading) noexcept {
    DvRpuSource result;
    if (CheckRpuSource(reading) != DvMappingRefusal::None) {
        return result;
    }
    // Dereferencing is valid here because a result of None implies that both optionals hold a
    // value.
    result.header = *reading.header;
    result.mapping = *reading.mapping;
    result.valid = true;
    return result;
}

DvRpuSource ReadMetadataBlob(DvMetadataBlob blob) noexcept {
    return ReadMetadataBlob(ReadBlobRegions(blob));
}

// Chains through the other overloads: pointer and size become a view, the view a reading, and the
// reading a checked source.
DvRpuSource ReadMetadataBlob(const void* blob, std::size_t blobSize) noexcept {
    return ReadMetadataBlob(MakeMetadataBlob(blob, blobSize));
}

} // namespace SIGWEAVE
