// DvRpu: the parsed data mapping, in the two composing modes.
//
// Fixed point: with e = coef_log2_denom, every polynomial coefficient, MMR coefficient, MMR constant and
// NLQ parameter is a signed integer in units of 2^-e. Base- and enhancement-layer codes are 10-bit and
// normalised by 1024.
//
//   reshape mode ("reshape"): polynomial pieces only, no enhancement-layer residual. ParseReshapeMapping.
//   compose mode ("compose-standard"): MMR chroma and an NLQ residual allowed. ParseComposeMapping.
//
// Both parsers take a DvBlobReading so that the frame pipeline reads a blob once for both of them; the
// overloads on a blob read it themselves.
#pragma once

#include "sigweave/metadata/blob.h"

#include <array>
#include <cstdint>

namespace SIGWEAVE {

// One MMR piece: order 0 for a polynomial piece, 1 to 3 for an MMR piece. coef index is
// (order - 1)·7 + term, terms Y, Cb, Cr, Y·Cb, Y·Cr, Cb·Cr, Y·Cb·Cr.
struct DvMmrPiece {
    std::uint32_t order = 0;
    std::int64_t constant = 0;
    std::array<std::int64_t, kDvMmrCoefs> coef{};
    friend bool operator==(const DvMmrPiece&, const DvMmrPiece&) = default;
};

// One component's enhancement-layer dequantisation (linear dead zone).
struct DvNlqSet {
    std::uint64_t offset = 0; // from the 16-bit nlq_offset
    std::int64_t slope = 0;   // linear_deadzone_slope
    std::int64_t vdr_in_max = 0;
    std::int64_t threshold = 0; // linear_deadzone_threshold
    friend bool operator==(const DvNlqSet&, const DvNlqSet&) = default;
};

struct DvRpuComponent {
    bool mmr = false;             // predicted by MMR
    std::uint32_t num_pivots = 0; // [2, 9]; num_pivots - 1 pieces
    std::array<std::uint16_t, kDvMaxPivots> pivots{};
    std::array<std::uint32_t, kDvMaxPieces> poly_order{};              // per piece, 1 or 2
    std::array<std::array<std::int64_t, 3>, kDvMaxPieces> poly_coef{}; // orders 0, 1, 2
    std::array<DvMmrPiece, kDvMaxPieces> mmr_pieces{};
    DvNlqSet nlq{};
    friend bool operator==(const DvRpuComponent&, const DvRpuComponent&) = default;
};

// Unset parts are zero. When `valid` is false only `refusal` is meaningful: why the parser refused.
struct DvRpu {
    std::uint32_t coef_log2_denom = 0; // e, [0, 32]
    bool el_residual = false;          // the enhancement layer carries a residual to add
    std::array<DvRpuComponent, kDvComponents> components{};
    bool valid = false;
    DvMappingRefusal refusal = DvMappingRefusal::None;
    friend bool operator==(const DvRpu&, const DvRpu&) = default;
};

// Coefficient magnitude limit: [-(2^40 - 1), 2^40 - 1].
inline constexpr std::int64_t kDvMaxCoefficient = (std::int64_t{1} << 40) - 1;

// Reshape mode: accepts only polynomial pieces of order 1 or 2 with in-range coefficients, strictly
// increasing pivots <= 1023, and either disable_residual_flag = 1 or an enhancement layer without a
// residual (nlq_method_idc 0, all slopes and thresholds 0). el_residual is always false.
[[nodiscard]] DvRpu ParseReshapeMapping(const DvBlobReading& reading) noexcept;
[[nodiscard]] DvRpu ParseReshapeMapping(DvMetadataBlob blob) noexcept;

// Compose mode: polynomial or MMR per component (all pieces of a component alike), NLQ parameters
// non-negative; pivot order and coefficient ranges are left to BuildComposerParams.
[[nodiscard]] DvRpu ParseComposeMapping(const DvBlobReading& reading) noexcept;
[[nodiscard]] DvRpu ParseComposeMapping(DvMetadataBlob blob) noexcept;

// ext_mapping_idc_0_4 = 1: the identity mapping (two pivots 0 and 1023, one linear piece 0 + 2^e·t);
// rejected (ResidualRefused) when an enhancement layer with a residual or a non-linear NLQ method is
// signalled.
[[nodiscard]] DvRpu MakeIdentityMapping(const DvRpuSource& source) noexcept;

} // namespace SIGWEAVE
