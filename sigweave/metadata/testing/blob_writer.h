// The metadata blob writer: builds a DvMetadataBlob in the player's exact byte layout from a readable
// C++ description, for tests, the lab commands and the synthetic stream generator.
//
//   DvBlobDescription desc = TypicalBlobDescription();   // 3 polynomial curves, 6 extension records
//   desc.header.coef_log2_denom = 33;                     // change any field
//   desc.extensions.push_back(ExtLevel5(0, 0, 140, 140));
//   desc.layout.root_ext_block_size = 75;                 // corrupt what the root says
//   std::vector<std::byte> blob = WriteMetadataBlob(desc);
//
// The writer mirrors the readers of sigweave/metadata field for field. Regions are laid out one after
// the other (root, header, mapping, colour, extension records), each at an 8-byte aligned offset,
// unless DvBlobLayout places them elsewhere; the root normally tells the truth about the placement, and
// every root field can be overridden independently to describe corrupt blobs.
#pragma once

#include "sigweave/metadata/blob.h"
#include "sigweave/metadata/colour_metadata.h"
#include "sigweave/metadata/extension_blocks.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace SIGWEAVE::LAB {

struct DvBlobLayout {
    // Where each region is written (from blob start); unset = natural placement.
    std::optional<std::uint64_t> header_at, mapping_at, colour_at, ext_at;
    // Bytes between the starts of consecutive extension records (records are 76 bytes; the player's
    // stride is larger). A stride below 76 makes consecutive records overlap.
    std::uint64_t ext_stride = 80;
    // Values written into the root instead of the true ones (corruption).
    std::optional<std::uint64_t> root_header_offset, root_mapping_offset, root_color_offset,
        root_ext_block_offset, root_ext_block_size;
    std::optional<std::int32_t> root_num_ext_blocks;
    // Final blob size: truncates or zero-pads; unset = the end of the last region.
    std::optional<std::size_t> total_size;
};

struct DvBlobDescription {
    DvRpuDataHeader header{};
    DvDataMapping mapping{};
    DvColourMetadata colour{};
    std::vector<DvExtensionRecord> extensions;
    DvBlobLayout layout{};
};

// Where the regions of a description end up.
struct DvBlobPlacement {
    std::uint64_t header = 0, mapping = 0, colour = 0, ext = 0;
    std::size_t size = 0; // before layout.total_size is applied
};

[[nodiscard]] DvBlobPlacement PlanMetadataBlob(const DvBlobDescription& description);
[[nodiscard]] std::vector<std::byte> WriteMetadataBlob(const DvBlobDescription& description);

// ---- Building blocks ------------------------------------------------------------------------------------

// An accepted header: bit depths 10/10/12, coef_data_type 0, the given e, disable_residual_flag 1
// (base layer only), profile 8.
[[nodiscard]] DvRpuDataHeader DefaultRpuHeader(std::uint8_t coefLog2Denom = 23);

struct DvPolyPiece {
    std::uint8_t order = 1;
    std::int64_t c0 = 0, c1 = 0, c2 = 0; // units of 2^-e
};

// A polynomial curve (mapping_idc 0): pivots.size() - 1 pieces.
[[nodiscard]] DvReshapingCurve PolynomialCurve(std::initializer_list<std::uint16_t> pivots,
                                               std::initializer_list<DvPolyPiece> pieces);
// Identity curve with e: pivots 0, 1023; 0 + 1·t.
[[nodiscard]] DvReshapingCurve LinearCurve(std::uint8_t coefLog2Denom);
// An MMR curve (mapping_idc 1) with one piece between the two pivots; coef index (order - 1)·7 + term.
[[nodiscard]] DvReshapingCurve MmrCurve(std::uint8_t order, std::int64_t constant,
                                        const std::array<std::int64_t, kDvMmrCoefs>& coef,
                                        std::uint16_t first = 0, std::uint16_t last = 1023);
// Three curves: Y, Cb, Cr.
[[nodiscard]] DvDataMapping MakeMapping(const DvReshapingCurve& y, const DvReshapingCurve& cb,
                                        const DvReshapingCurve& cr);
// A linear dead-zone NLQ record.
[[nodiscard]] DvNlqRecord NlqRecord(std::uint16_t offset, std::uint64_t vdrInMax, std::uint64_t slope,
                                    std::uint64_t threshold);

// Accepted colour metadata: exact BT.2020 matrices (ycc_to_rgb in 1/8192, rgb_to_lms in 1/16384), PQ
// 12-bit full range, source 7..3079.
[[nodiscard]] DvColourMetadata DefaultColourMetadata();

// Extension records.
[[nodiscard]] DvExtensionRecord ExtRecord(std::uint8_t level); // any level, empty payload
[[nodiscard]] DvExtensionRecord ExtLevel1(std::uint16_t minPq, std::uint16_t maxPq, std::uint16_t avgPq);
[[nodiscard]] DvExtensionRecord ExtLevel2(std::uint16_t targetMaxPq, std::int16_t msWeight = 0);
[[nodiscard]] DvExtensionRecord ExtLevel3(std::uint16_t minOffset, std::uint16_t maxOffset,
                                          std::uint16_t avgOffset);
[[nodiscard]] DvExtensionRecord ExtLevel4(std::uint16_t anchorPq, std::uint16_t anchorPower);
[[nodiscard]] DvExtensionRecord ExtLevel5(std::uint16_t left, std::uint16_t right, std::uint16_t top,
                                          std::uint16_t bottom);
[[nodiscard]] DvExtensionRecord ExtLevel8(const DvExtLevel8& payload);
[[nodiscard]] DvExtensionRecord ExtLevel9(std::uint8_t sourcePrimaryIndex,
                                          const std::optional<DvPrimaries>& primaries = std::nullopt);
[[nodiscard]] DvExtensionRecord ExtLevel10(const DvExtLevel10& payload);
[[nodiscard]] DvExtensionRecord ExtLevel11(std::uint8_t contentType, std::uint8_t whitepoint,
                                           std::uint8_t referenceModeFlag);
[[nodiscard]] DvExtensionRecord ExtLevel254(std::uint8_t dmMode, std::uint8_t dmVersionIndex);
[[nodiscard]] DvExtensionRecord ExtLevel255(std::uint8_t runMode, std::uint8_t runVersion,
                                            std::array<std::uint8_t, 4> debug = {});
// BT.2020 primaries with D65 white in units of 1/32767.
[[nodiscard]] DvPrimaries Bt2020Primaries(std::int32_t denominator = kPrimariesDenominator);

// A typical base-layer-only blob: three polynomial curves (Y with three pieces of order 2, Cb and Cr
// linear), e = 23, and six extension records (levels 1, 2, 5, 6, 9, 11).
[[nodiscard]] DvBlobDescription TypicalBlobDescription();

// A typical dual-layer blob: polynomial Y, MMR Cb and Cr (order 3), an NLQ residual, e = 23.
[[nodiscard]] DvBlobDescription DualLayerMmrBlobDescription();

} // namespace SIGWEAVE::LAB
