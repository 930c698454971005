// DvMetadataBlob: the per-frame Dolby Vision metadata handed over by the player.
//
// The blob is the already decoded RPU in the in-memory layout of FFmpeg's Dolby Vision frame side data
// (AVDOVIMetadata): a 48-byte root of offsets, then the RPU data header, the data mapping, the colour
// (display-management) metadata and an array of extension records, each found through the root. All
// fields are little-endian. The blob is untrusted: every region is admitted by BlobRegionReadable
// before any of its fields is read, and all reads go through DvLeReader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace SIGWEAVE {

// A view of the player's bytes. A null pointer is represented by an empty view.
using DvMetadataBlob = std::span<const std::byte>;

// Makes a view from the player's pointer and size; a null pointer gives an empty view.
[[nodiscard]] DvMetadataBlob MakeMetadataBlob(const void* data, std::size_t size) noexcept;

// ---- Layout ---------------------------------------------------------------------------------------

inline constexpr std::size_t kDvComponents = 3;  // Y, Cb, Cr
inline constexpr std::size_t kDvMaxPivots = 9;   // num_pivots in [2, 9]
inline constexpr std::size_t kDvMaxPieces = 8;   // num_pivots - 1
inline constexpr std::size_t kDvMmrMaxOrder = 3; // mmr_order in [1, 3]
inline constexpr std::size_t kDvMmrTerms = 7;    // Y, Cb, Cr, Y·Cb, Y·Cr, Cb·Cr, Y·Cb·Cr
inline constexpr std::size_t kDvMmrCoefs = kDvMmrMaxOrder * kDvMmrTerms;

// Region sizes.
inline constexpr std::uint64_t kBlobRootSize = 48;
inline constexpr std::uint64_t kRpuHeaderSize = 20;
inline constexpr std::uint64_t kDataMappingSize = 5144;
inline constexpr std::uint64_t kColourMetadataSize = 196;
inline constexpr std::uint64_t kExtensionRecordSize = 76; // the part of each record that is read
inline constexpr std::uint32_t kMaxExtensionBlocks = 32;

// Root field offsets.
inline constexpr std::size_t kRootHeaderOffset = 0;
inline constexpr std::size_t kRootMappingOffset = 8;
inline constexpr std::size_t kRootColourOffset = 16;
inline constexpr std::size_t kRootExtBlockOffset = 24;
inline constexpr std::size_t kRootExtBlockSize = 32;
inline constexpr std::size_t kRootNumExtBlocks = 40;

// RPU data header field offsets.
inline constexpr std::size_t kHdrRpuType = 0;
inline constexpr std::size_t kHdrRpuFormat = 2;
inline constexpr std::size_t kHdrVdrRpuProfile = 4;
inline constexpr std::size_t kHdrVdrRpuLevel = 5;
inline constexpr std::size_t kHdrChromaResamplingExplicitFilterFlag = 6;
inline constexpr std::size_t kHdrCoefDataType = 7;
inline constexpr std::size_t kHdrCoefLog2Denom = 8;
inline constexpr std::size_t kHdrVdrRpuNormalizedIdc = 9;
inline constexpr std::size_t kHdrBlVideoFullRangeFlag = 10;
inline constexpr std::size_t kHdrBlBitDepth = 11;
inline constexpr std::size_t kHdrElBitDepth = 12;
inline constexpr std::size_t kHdrVdrBitDepth = 13;
inline constexpr std::size_t kHdrSpatialResamplingFilterFlag = 14;
inline constexpr std::size_t kHdrElSpatialResamplingFilterFlag = 15;
inline constexpr std::size_t kHdrDisableResidualFlag = 16;
inline constexpr std::size_t kHdrExtMappingIdc04 = 17;
inline constexpr std::size_t kHdrExtMappingIdc57 = 18;

// Data mapping field offsets.
inline constexpr std::size_t kMapVdrRpuId = 0;
inline constexpr std::size_t kMapColorSpace = 1;
inline constexpr std::size_t kMapChromaFormatIdc = 2;
inline constexpr std::size_t kMapCurves = 8;
inline constexpr std::size_t kReshapingCurveSize = 1672;
inline constexpr std::size_t kMapNlqMethodIdc = 5024;
inline constexpr std::size_t kMapNumXPartitions = 5028;
inline constexpr std::size_t kMapNumYPartitions = 5032;
inline constexpr std::size_t kMapNlq = 5040;
inline constexpr std::size_t kNlqRecordSize = 32;
inline constexpr std::size_t kMapNlqPivots = 5136;

// Reshaping curve field offsets (from the start of the curve).
inline constexpr std::size_t kCurveNumPivots = 0;
inline constexpr std::size_t kCurvePivots = 2;
inline constexpr std::size_t kCurveMappingIdc = 20;
inline constexpr std::size_t kCurvePolyOrder = 52;
inline constexpr std::size_t kCurvePolyCoef = 64;
inline constexpr std::size_t kCurveMmrOrder = 256;
inline constexpr std::size_t kCurveMmrConstant = 264;
inline constexpr std::size_t kCurveMmrCoef = 328;

// NLQ record field offsets.
inline constexpr std::size_t kNlqOffset = 0;
inline constexpr std::size_t kNlqVdrInMax = 8;
inline constexpr std::size_t kNlqLinearDeadzoneSlope = 16;
inline constexpr std::size_t kNlqLinearDeadzoneThreshold = 24;

static_assert(kMapCurves + kDvComponents * kReshapingCurveSize == kMapNlqMethodIdc);
static_assert(kMapNlq + kDvComponents * kNlqRecordSize == kMapNlqPivots);
static_assert(kMapNlqPivots + 2 * 2 + 4 == kDataMappingSize);
static_assert(kCurveMmrCoef + kDvMaxPieces * kDvMmrCoefs * 8 == kReshapingCurveSize);

// ---- Records ----------------------------------------------------------------------------------------

// The 48-byte root.
struct DvBlobRoot {
    std::uint64_t header_offset = 0; // from blob start
    std::uint64_t mapping_offset = 0;
    std::uint64_t color_offset = 0;
    std::uint64_t ext_block_offset = 0;
    std::uint64_t ext_block_size = 0; // stride of one extension record
    std::int32_t num_ext_blocks = 0;  // taken as unsigned by the extension array rule
    friend bool operator==(const DvBlobRoot&, const DvBlobRoot&) = default;
};

// The RPU data header (20 bytes at header_offset).
struct DvRpuDataHeader {
    std::uint8_t rpu_type = 0;
    std::uint16_t rpu_format = 0;
    std::uint8_t vdr_rpu_profile = 0;
    std::uint8_t vdr_rpu_level = 0;
    std::uint8_t chroma_resampling_explicit_filter_flag = 0;
    std::uint8_t coef_data_type = 0;  // accepted: < 2
    std::uint8_t coef_log2_denom = 0; // accepted: <= 32
    std::uint8_t vdr_rpu_normalized_idc = 0;
    std::uint8_t bl_video_full_range_flag = 0;
    std::uint8_t bl_bit_depth = 0;  // accepted: 10
    std::uint8_t el_bit_depth = 0;  // accepted: 10
    std::uint8_t vdr_bit_depth = 0; // accepted: 12
    std::uint8_t spatial_resampling_filter_flag = 0;
    std::uint8_t el_spatial_resampling_filter_flag = 0;
    std::uint8_t disable_residual_flag = 0;
    std::uint8_t ext_mapping_idc_0_4 = 0; // accepted: <= 1 (1 = identity mapping)
    std::uint8_t ext_mapping_idc_5_7 = 0; // accepted: <= 7
    friend bool operator==(const DvRpuDataHeader&, const DvRpuDataHeader&) = default;
};

// One reshaping curve (1672 bytes); curve c starts at mapping offset 8 + 1672·c.
struct DvReshapingCurve {
    std::uint8_t num_pivots = 0;
    std::array<std::uint16_t, kDvMaxPivots> pivots{};
    std::array<std::uint32_t, kDvMaxPieces> mapping_idc{}; // 0 polynomial, 1 MMR
    std::array<std::uint8_t, kDvMaxPieces> poly_order{};
    std::array<std::array<std::int64_t, 3>, kDvMaxPieces> poly_coef{}; // orders 0, 1, 2
    std::array<std::uint8_t, kDvMaxPieces> mmr_order{};
    std::array<std::int64_t, kDvMaxPieces> mmr_constant{};
    std::array<std::array<std::array<std::int64_t, kDvMmrTerms>, kDvMmrMaxOrder>, kDvMaxPieces> mmr_coef{};
    friend bool operator==(const DvReshapingCurve&, const DvReshapingCurve&) = default;
};

// One NLQ record (32 bytes).
struct DvNlqRecord {
    std::uint16_t nlq_offset = 0;
    std::uint64_t vdr_in_max = 0;
    std::uint64_t linear_deadzone_slope = 0;
    std::uint64_t linear_deadzone_threshold = 0;
    friend bool operator==(const DvNlqRecord&, const DvNlqRecord&) = default;
};

// The data mapping (5144 bytes at mapping_offset).
struct DvDataMapping {
    std::uint8_t vdr_rpu_id = 0;
    std::uint8_t mapping_color_space = 0;       // accepted: 0
    std::uint8_t mapping_chroma_format_idc = 0; // accepted: 0
    std::array<DvReshapingCurve, kDvComponents> curves{};
    std::uint32_t nlq_method_idc = 0; // 0 = linear dead zone
    std::uint32_t num_x_partitions = 0;
    std::uint32_t num_y_partitions = 0;
    std::array<DvNlqRecord, kDvComponents> nlq{};
    std::array<std::uint16_t, 2> nlq_pivots{};
    friend bool operator==(const DvDataMapping&, const DvDataMapping&) = default;
};

// The accepted RPU data header and data mapping. Owns its copy: nothing points into the blob.
// When `valid` is false no other field is meaningful.
struct DvRpuSource {
    DvRpuDataHeader header{};
    DvDataMapping mapping{};
    bool valid = false;
};

// Why a blob's mapping was refused, by the acceptance rules below or by a mapping parser (rpu.h).
enum class DvMappingRefusal : std::uint8_t {
    None = 0,             // accepted
    NoRoot,               // null, or shorter than the 48-byte root
    HeaderUnreadable,     // the bounds rule refuses the header region
    MappingUnreadable,    // the bounds rule refuses the mapping region
    HeaderRefused,        // bit depths, coef_data_type, coef_log2_denom or ext_mapping_idc
    MappingFormatRefused, // mapping colour space or chroma format other than 0
    ResidualRefused,      // an enhancement-layer residual or NLQ method the parser does not take
    CurveRefused,         // pivots, piece kinds, orders or coefficients of a curve
    NlqRefused,           // a negative NLQ parameter
};

// One reading of a blob: its root and, where the bounds rule admits them, its header and mapping. Made
// once per distinct blob, so that the acceptance rules, both mapping parsers, the DM builder and the
// rejection report work from the same fields without reading the blob again. `blob` is the view it was
// read from: the colour metadata and the extension records are still read through it, so it must stay
// alive as long as the reading is used.
struct DvBlobReading {
    DvMetadataBlob blob;
    std::optional<DvBlobRoot> root;        // none: null or shorter than 48 bytes
    std::optional<DvRpuDataHeader> header; // none: no root, or the header region is not readable
    std::optional<DvDataMapping> mapping;  // none: no root, or the mapping region is not readable
};

// ---- Operations ---------------------------------------------------------------------------------------

// The single bounds rule for every region: the blob is at least 48 bytes, regionOffset >= 48 (no
// overlap with the root), regionOffset <= blobSize and blobSize - regionOffset >= regionSize.
// Written so that no sum can wrap.
[[nodiscard]] bool BlobRegionReadable(std::uint64_t blobSize, std::uint64_t regionOffset,
                                      std::uint64_t regionSize) noexcept;

// The root, or none when the blob is shorter than 48 bytes.
[[nodiscard]] std::optional<DvBlobRoot> ReadBlobRoot(DvMetadataBlob blob) noexcept;

// The extension array rule: num_ext_blocks (as u32) <= 32; when it is not zero, ext_block_size >= 76,
// ext_block_size <= blobSize / count, ext_block_offset in [48, blobSize] and
// ext_block_size · count <= blobSize - ext_block_offset. A count of zero ignores the other two fields.
[[nodiscard]] bool ExtensionArrayValid(std::uint64_t blobSize, const DvBlobRoot& root) noexcept;

// Region readers: none unless BlobRegionReadable admits the region.
[[nodiscard]] std::optional<DvRpuDataHeader> ReadRpuDataHeader(DvMetadataBlob blob,
                                                               std::uint64_t offset) noexcept;
[[nodiscard]] std::optional<DvDataMapping> ReadDataMapping(DvMetadataBlob blob,
                                                           std::uint64_t offset) noexcept;

// Reads the root, and the header and the mapping wherever the bounds rule admits them. Nothing is
// accepted or refused here.
[[nodiscard]] DvBlobReading ReadBlobRegions(DvMetadataBlob blob) noexcept;

// The acceptance rules of ReadMetadataBlob applied to a reading, in their order: None when the header
// and mapping are accepted, else the first rule that refuses them.
[[nodiscard]] DvMappingRefusal CheckRpuSource(const DvBlobReading& reading) noexcept;

// Reads and accepts the RPU data header and data mapping (bounds, bit depths 10/10/12, coef_data_type
// < 2, coef_log2_denom <= 32, ext_mapping_idc_0_4 <= 1, ext_mapping_idc_5_7 <= 7, mapping colour space
// and chroma format 0). Neither reads nor checks the colour metadata or the extension records.
[[nodiscard]] DvRpuSource ReadMetadataBlob(DvMetadataBlob blob) noexcept;
[[nodiscard]] DvRpuSource ReadMetadataBlob(const void* blob, std::size_t blobSize) noexcept;
[[nodiscard]] DvRpuSource ReadMetadataBlob(const DvBlobReading& reading) noexcept;

} // namespace SIGWEAVE
