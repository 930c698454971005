// DvComposerParams and DvReshapeTables: what the GPU composer and the reshape pass read.
#pragma once

#include "sigweave/metadata/rpu.h"

#include <array>
#include <cstdint>

namespace SIGWEAVE {

inline constexpr std::size_t kDvLutSize = 1024; // one entry per 10-bit code

struct DvComposerParams {
    std::uint32_t coef_log2_denom = 0; // e
    std::uint8_t el_residual = 0;      // 1: the EL residual is added
    std::array<std::uint8_t, kDvComponents> mmr{};
    // Per component, per base-layer code x: the polynomial-mapped value scaled by 65536, clamped to
    // [0, 65535]; all zero for an MMR component.
    std::array<std::array<std::int32_t, kDvLutSize>, kDvComponents> poly_lut{};
    // Per component, per enhancement-layer code: the signed residual in units of 2^-16 (|value| <= 65536);
    // all zero when el_residual is 0.
    std::array<std::array<std::int32_t, kDvLutSize>, kDvComponents> nlq_lut{};
    std::array<std::uint16_t, kDvComponents> first_pivot{};
    std::array<std::uint16_t, kDvComponents> last_pivot{};
    std::array<std::uint32_t, kDvComponents> num_pivots{};
    std::array<std::array<std::uint16_t, kDvMaxPivots>, kDvComponents> pivots{}; // unused entries zero
    // Pieces 0 to num_pivots - 2; of each piece only the first order·7 coefficients, the rest zero.
    std::array<std::array<DvMmrPiece, kDvMaxPieces>, kDvComponents> mmr_pieces{};
};

// Reshape mode: per component (Y, Cb, Cr) the 12-bit output code (0 to 4095) for every base-layer code.
// Component-major and contiguous (6144 bytes), ready to upload as is.
struct DvReshapeTables {
    std::array<std::array<std::uint16_t, kDvLutSize>, kDvComponents> table{};
};
static_assert(sizeof(DvReshapeTables) == kDvComponents * kDvLutSize * sizeof(std::uint16_t));

// Validates `rpu` completely (pivots, coefficient ranges, MMR 52-bit bound, residual <= 1.0) and only
// then fills `out`. On false `out` is unspecified and must not be used.
[[nodiscard]] bool BuildComposerParams(const DvRpu& rpu, DvComposerParams& out) noexcept;

// entry x = min((poly_lut[x] + 8) >> 4, 4095) per component; false when a component is MMR (earlier
// components may already be written).
[[nodiscard]] bool BuildReshapeLut(const DvComposerParams& params, DvReshapeTables& out) noexcept;

} // namespace SIGWEAVE
