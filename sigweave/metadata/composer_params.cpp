/*
 * Turns a parsed RPU into integer tables and coefficients for the composer, refusing input whose
 * arithmetic could leave its range. BuildComposerParams runs Validate first; the fill routines
 * then shift, index and narrow without checks of their own, relying on the limits set there.
 * Polynomial curves become tables of values from 0 to 65535, MMR pieces are copied as
 * coefficients, and residual tables are filled when the RPU has an enhancement-layer residual.
 * BuildReshapeLut is a later step that reduces finished polynomial tables to 12 bits.
 */
#include "sigweave/metadata/composer_params.h"

#include <algorithm>

namespace SIGWEAVE {

namespace {

constexpr std::uint64_t kLimit40 = std::uint64_t{1} << 40;
constexpr std::uint64_t kLimit52 = std::uint64_t{1} << 52;

bool CoefficientInRange(std::int64_t value) noexcept {
    return value >= -kDvMaxCoefficient && value <= kDvMaxCoefficient;
}

// |value| for values already known to lie in ±(2^40 - 1).
std::uint64_t Magnitude(std::int64_t value) noexcept {
    // Negating is defined because the range check came first; the lowest 64-bit value would
    // overflow here.
    return value < 0 ? static_cast<std::uint64_t>(-value) : static_cast<std::uint64_t>(value);
}

bool ComponentPivotsAndNlqValid(const DvRpuComponent& component) noexcept {
    if (component.num_pivots < 2 || component.num_pivots > kDvMaxPivots || component.pivots[0] > 1023) {
        return false;
    }
    for (std::size_t k = 1; k < component.num_pivots; ++k) {
        if (component.pivots[k] > 1023 || component.pivots[k] <= component.pivots[k - 1]) {
            return false;
        }
    }
    const DvNlqSet& nlq = component.nlq;
    if (nlq.offset > 1023 || nlq.slope < 0 || nlq.threshold < 0) {
        return false;
    }
    // A negative vdr_in_max sets the top bit and fails here too.
    const std::uint64_t bits = static_cast<std::uint64_t>(nlq.slope) |
                               static_cast<std::uint64_t>(nlq.vdr_in_max) |
                               static_cast<std::uint64_t>(nlq.threshold);
    return bits < kLimit40;
}

// The largest value of each of the 21 MMR terms, in units of 2^-20, from the last pivots a, b, c.
std::array<std::uint64_t, kDvMmrCoefs> MmrTermBounds(std::uint64_t a, std::uint64_t b,
                                                     std::uint64_t c) noexcept {
    // A pivot a stands for a / 1024, which is a · 1024 in units of 2^-20. A product of two pivots
    // is already in that unit, while a product of two terms needs the shift by 20. With a = 512, A
    // is 524288 (0.5) and A3 is 131072 (0.125).
    const std::uint64_t A = a * 1024, B = b * 1024, C = c * 1024;
    const std::uint64_t AB = a * b, AC = a * c, BC = b * c;
    const std::uint64_t ABC = (C * AB) >> 20;
    const std::uint64_t A2 = a * a, B2 = b * b, C2 = c * c;
    const std::uint64_t AB2 = (AB * AB) >> 20, AC2 = (AC * AC) >> 20, BC2 = (BC * BC) >> 20;
    const std::uint64_t ABC2 = (ABC * ABC) >> 20;
    const std::uint64_t A3 = (A2 * A) >> 20, B3 = (B * B2) >> 20, C3 = (C2 * C) >> 20;
    const std::uint64_t AB3 = (AB2 * AB) >> 20, AC3 = (AC2 * AC) >> 20, BC3 = (BC2 * BC) >> 20;
    const std::uint64_t ABC3 = (ABC2 * ABC) >> 20;
    return {A, B, C, AB, AC, BC, ABC, A2, B2, C2, AB2, AC2, BC2, ABC2, A3, B3, C3, AB3, AC3, BC3, ABC3};
}

bool MmrPieceValid(const DvRpuComponent& component, const DvMmrPiece& piece, std::uint32_t e,
                   const std::array<std::uint64_t, kDvMmrCoefs>& bounds) noexcept {
    if (component.num_pivots != 2 || piece.order > kDvMmrMaxOrder || !CoefficientInRange(piece.constant)) {
        return false;
    }
    const std::uint64_t nlqLimit = std::uint64_t{1} << (e + 1);
    const DvNlqSet& nlq = component.nlq;
    // The casts are harmless because ComponentPivotsAndNlqValid has already refused negatives.
    // With e = 23 each value must be below 2^24.
    if (static_cast<std::uint64_t>(nlq.slope) >= nlqLimit ||
        static_cast<std::uint64_t>(nlq.vdr_in_max) >= nlqLimit ||
        static_cast<std::uint64_t>(nlq.threshold) >= nlqLimit) {
        return false;
    }
    // Adds magnitudes, so that opposite signs cannot hide a large sum. The constant alone may
    // start above 2^52, but Validate passes only orders of 1 or more, so the first term's check
    // catches it.
    std::uint64_t sum = Magnitude(piece.constant) << 20;
    for (std::size_t k = 0; k < piece.order * kDvMmrTerms; ++k) {
        if (!CoefficientInRange(piece.coef[k])) {
            return false;
        }
        const std::uint64_t p = Magnitude(piece.coef[k]) * bounds[k]; // < 2^40 · 2^20
        if (p >= kLimit52 || sum >= kLimit52 - p) {
            return false;
        }
        sum += p;
    }
    return true;
}

// Limits the largest residual entry, 2 · vdrInMax scaled by 2^(15 - e), to 65536, which means
// vdrInMax <= 2^e. For e = 23 the divisor is 256: 2^23 gives exactly 65536, and one more rounds up
// to 65537 and is refused.
bool ResidualWithinOne(std::int64_t vdrInMax, std::uint32_t e) noexcept {
    const std::uint64_t twoM = 2 * static_cast<std::uint64_t>(vdrInMax); // vdrInMax < 2^40
    if (e <= 14) {
        return (twoM << (15 - e)) <= 65536;
    }
    const std::uint64_t divisor = std::uint64_t{1} << (e - 15);
    return (twoM + divisor - 1) / divisor <= 65536;
}

bool Validate(const DvRpu& rpu) noexcept {
    const std::uint32_t e = rpu.coef_log2_denom;
    if (e > 32 || rpu.components[0].mmr) {
        return false;
    }
    // With e <= 12 only polynomial mapping without a residual is accepted, which also keeps the
    // left shift by 15 - e in the residual code at 2 or less.
    if (e <= 12 && (rpu.el_residual || rpu.components[1].mmr || rpu.components[2].mmr)) {
        return false;
    }
    // Must finish for all three components before lastPivot runs, which uses num_pivots as an
    // index.
    for (const DvRpuComponent& component : rpu.components) {
        if (!ComponentPivotsAndNlqValid(component)) {
            return false;
        }
    }
    const auto lastPivot = [&](std::size_t c) -> std::uint64_t {
        return rpu.components[c].pivots[rpu.components[c].num_pivots - 1];
    };
    const std::array<std::uint64_t, kDvMmrCoefs> bounds =
        MmrTermBounds(lastPivot(0), lastPivot(1), lastPivot(2));
    for (const DvRpuComponent& component : rpu.components) {
        for (std::size_t p = 0; p + 1 < component.num_pivots; ++p) {
            const DvMmrPiece& mmr = component.mmr_pieces[p];
            // A component that is not MMR is evaluated through its polynomial table, so its pieces'
            // polynomial coefficients are checked whatever their MMR order says.
            if (mmr.order == 0 || !component.mmr) {
                const std::uint32_t order = component.poly_order[p];
                if (order < 1 || order > 2) {
                    return false;
                }
                for (std::size_t k = 0; k <= order; ++k) {
                    if (!CoefficientInRange(component.poly_coef[p][k])) {
                        return false;
                    }
                }
            }
            if (mmr.order != 0 && !MmrPieceValid(component, mmr, e, bounds)) {
                return false;
            }
        }
    }
    if (rpu.el_residual) {
        for (const DvRpuComponent& component : rpu.components) {
            if (!ResidualWithinOne(component.nlq.vdr_in_max, e)) {
                return false;
            }
        }
    }
    return true;
}

// Evaluates c0 + c1·x + c2·x² with x = xc / 1024 and coefficients over 2^e, in units of 1/65536.
// With e = 23, order 1, c0 = 0, c1 = 2^23 and xc = 512, v is 2^42, the divisor is 2^27 and the
// entry is 32768.
void FillPolyLut(const DvRpuComponent& component, std::uint32_t e,
                 std::array<std::int32_t, kDvLutSize>& lut) noexcept {
    const std::uint32_t n = component.num_pivots;
    const std::int64_t first = component.pivots[0];
    const std::int64_t last = component.pivots[n - 1];
    const std::int64_t divisor = std::int64_t{1} << (e + 4);
    for (std::size_t x = 0; x < kDvLutSize; ++x) {
        std::size_t piece = 0;
        // Counts the pivots reached after the first. With pivots 0, 512, 1023, x = 512 gives piece
        // 1, while x = 1023 counts 2 and the limit of n - 2 brings it back to piece 1.
        for (std::size_t k = 1; k < n; ++k) {
            if (x >= component.pivots[k]) {
                ++piece;
            }
        }
        piece = std::min<std::size_t>(piece, n - 2);
        const std::int64_t xi = static_cast<std::int64_t>(x);
        const std::int64_t xc = xi < first ? first : std::min(xi, last);
        const std::array<std::int64_t, 3>& c = component.poly_coef[piece];
        // Each term is below 2^60 in magnitude (coefficients < 2^40, xc < 2^10): the sum fits 64 bits.
        std::int64_t v = c[0] * (std::int64_t{1} << 20) + (xc * c[1]) * 1024;
        if (component.poly_order[piece] == 2) {
            v += xc * xc * c[2];
        }
        v /= divisor; // truncates toward zero
        lut[x] = static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, 65535));
    }
}

// Each entry is a signed residual: zero at the offset, otherwise growing with the distance from it
// by the slope, plus the threshold, up to a cap of 2 · vdr_in_max. The narrowing at the end relies
// on ResidualWithinOne, which holds the magnitude to 65536.
void FillNlqLut(const DvNlqSet& nlq, std::uint32_t e, std::array<std::int32_t, kDvLutSize>& lut) noexcept {
    const std::int64_t offset = static_cast<std::int64_t>(nlq.offset);
    for (std::size_t i = 0; i < kDvLutSize; ++i) {
        const std::int64_t d = static_cast<std::int64_t>(i) - offset;
        if (d == 0) {
            lut[i] = 0;
            continue;
        }
        const std::int64_t magnitude = d < 0 ? -d : d;
        const std::int64_t m =
            std::min((2 * magnitude - 1) * nlq.slope + 2 * nlq.threshold, 2 * nlq.vdr_in_max);
        std::int64_t entry = 0;
        if (e <= 14) {
            entry = m * (std::int64_t{1} << (15 - e));
            entry = d > 0 ? entry : -entry;
        } else {
            const std::int64_t divisor = std::int64_t{1} << (e - 15);
            // Both signs round towards negative infinity. With e = 23 and m = 3200, 12.5 becomes
            // 12 for d > 0 and -13 for d < 0.
            entry = d > 0 ? m / divisor : -((m + divisor - 1) / divisor);
        }
        lut[i] = static_cast<std::int32_t>(entry);
    }
}

} // namespace

bool BuildComposerParams(const DvRpu& rpu, DvComposerParams& out) noexcept {
    // Reset before validation, so a refused RPU leaves default values and not those of an earlier
    // call.
    out = DvComposerParams{};
    if (!Validate(rpu)) {
        return false;
    }
    const std::uint32_t e = rpu.coef_log2_denom;
    out.coef_log2_denom = e;
    out.el_residual = rpu.el_residual ? 1 : 0;
    for (std::size_t c = 0; c < kDvComponents; ++c) {
        const DvRpuComponent& component = rpu.components[c];
        const std::uint32_t n = component.num_pivots;
        out.mmr[c] = component.mmr ? 1 : 0;
        out.first_pivot[c] = component.pivots[0];
        out.last_pivot[c] = component.pivots[n - 1];
        out.num_pivots[c] = n;
        for (std::size_t k = 0; k < n; ++k) {
            out.pivots[c][k] = component.pivots[k];
        }
        for (std::size_t p = 0; p + 1 < n; ++p) {
            const DvMmrPiece& source = component.mmr_pieces[p];
            DvMmrPiece& target = out.mmr_pieces[c][p];
            target.order = source.order;
            target.constant = source.constant;
            // Coefficients beyond the order were not range-checked, so they keep their defaults
            // instead of being copied.
            for (std::size_t k = 0; k < source.order * kDvMmrTerms; ++k) {
                target.coef[k] = source.coef[k];
            }
        }
        if (!component.mmr) {
            FillPolyLut(component, e, out.poly_lut[c]);
        }
        if (rpu.el_residual) {
            FillNlqLut(component.nlq, e, out.nlq_lut[c]);
        }
    }
    return true;
}

bool BuildReshapeLut(const DvComposerParams& params, DvReshapeTables& out) noexcept {
    for (std::size_t c = 0; c < kDvComponents; ++c) {
        // Tables of earlier components may already be written when a later one is refused, so the
        // output is meaningful only on true.
        if (params.mmr[c] != 0) {
            return false;
        }
        for (std::size_t x = 0; x < kDvLutSize; ++x) {
            // Rounds 16 bits to 12: 32768 gives 2048, while 65535 rounds up to 4096 and is held at
            // 4095.
            out.table[c][x] = static_cast<std::uint16_t>(std::min((params.poly_lut[c][x] + 8) >> 4, 4095));
        }
    }
    return true;
}

} // namespace SIGWEAVE
