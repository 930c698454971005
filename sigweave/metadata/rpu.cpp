/*
 * Converts the raw header and mapping of a blob reading into a DvRpu that is either complete and
 * valid or carries only a refusal reason. Both parsers first run CheckRpuSource, then let the
 * identity mapping bypass the curves, then settle the residual question, and last copy the curves
 * component by component. Reshape mode checks pivots and coefficients itself, while compose mode
 * checks just what its own copying and the NLQ conversion need. The functions share no state, and
 * `valid` is set as the last step.
 */
#include "sigweave/metadata/rpu.h"

namespace SIGWEAVE {

namespace {

bool CoefficientInRange(std::int64_t value) noexcept {
    return value >= -kDvMaxCoefficient && value <= kDvMaxCoefficient;
}

// An enhancement layer is present but carries no residual: linear dead zone with all slopes and
// thresholds zero.
bool ResidualAbsent(const DvDataMapping& mapping) noexcept {
    // A non-zero method counts as a residual even when all slopes and thresholds are zero. The
    // offset and vdr_in_max play no part in the decision.
    if (mapping.nlq_method_idc != 0) {
        return false;
    }
    for (const DvNlqRecord& nlq : mapping.nlq) {
        if (nlq.linear_deadzone_slope != 0 || nlq.linear_deadzone_threshold != 0) {
            return false;
        }
    }
    return true;
}

// One non-zero slope or threshold in a single component is enough. The NLQ method is not looked
// at, so the caller has to rule out a non-zero one first.
bool AnyResidual(const DvDataMapping& mapping) noexcept {
    for (const DvNlqRecord& nlq : mapping.nlq) {
        if (nlq.linear_deadzone_slope != 0 || nlq.linear_deadzone_threshold != 0) {
            return true;
        }
    }
    return false;
}

bool PivotsValid(const DvReshapingCurve& curve) noexcept {
    // The count is tested before the loop because it bounds the array index there.
    if (curve.num_pivots < 2 || curve.num_pivots > kDvMaxPivots || curve.pivots[0] > 1023) {
        return false;
    }
    for (std::size_t k = 1; k < curve.num_pivots; ++k) {
        // Equal neighbours are refused too, as they would make an empty piece: 0, 512, 512 fails
        // at k = 2.
        if (curve.pivots[k] > 1023 || curve.pivots[k] <= curve.pivots[k - 1]) {
            return false;
        }
    }
    return true;
}

// Needs num_pivots <= kDvMaxPivots, which both parsers establish beforehand; a larger count would
// run past both arrays. Slots after the last pivot stay zero.
void CopyPivots(const DvReshapingCurve& curve, DvRpuComponent& component) noexcept {
    component.num_pivots = curve.num_pivots;
    for (std::size_t k = 0; k < curve.num_pivots; ++k) {
        component.pivots[k] = curve.pivots[k];
    }
}

// Copies without checking. Reshape mode tests the copied values afterwards; compose mode calls
// this for MMR pieces as well, so their polynomial fields hold whatever the blob had.
void CopyPolynomialPiece(const DvReshapingCurve& curve, std::size_t piece,
                         DvRpuComponent& component) noexcept {
    component.poly_order[piece] = curve.poly_order[piece];
    component.poly_coef[piece] = curve.poly_coef[piece];
}

// Starts from a fresh DvRpu, so nothing half-copied by a parser reaches the caller.
DvRpu Refused(DvMappingRefusal why) noexcept {
    DvRpu rpu;
    rpu.refusal = why;
    return rpu;
}

DvRpu IdentityMapping(const DvRpuDataHeader& header, const DvDataMapping& mapping) noexcept {
    if (header.disable_residual_flag != 1 && !ResidualAbsent(mapping)) {
        return Refused(DvMappingRefusal::ResidualRefused);
    }
    DvRpu rpu;
    const std::uint32_t e = header.coef_log2_denom;
    rpu.coef_log2_denom = e;
    rpu.el_residual = false;
    for (DvRpuComponent& component : rpu.components) {
        component.num_pivots = 2;
        component.pivots[0] = 0;
        component.pivots[1] = 1023;
        component.poly_order[0] = 1;
        // The linear coefficient is 1.0 in units of 2^-e: with e = 23 it is 8388608. The shift is
        // done in 64 bits because e may be 32.
        component.poly_coef[0] = {0, std::int64_t{1} << e, 0};
    }
    rpu.valid = true;
    return rpu;
}

} // namespace

DvRpu MakeIdentityMapping(const DvRpuSource& source) noexcept {
    if (!source.valid) {
        // This result has `valid` false but refusal None, so a caller has to test `valid` and not
        // the refusal.
        return {};
    }
    return IdentityMapping(source.header, source.mapping);
}

DvRpu ParseReshapeMapping(const DvBlobReading& reading) noexcept {
    // Has to come first: the header and mapping optionals are dereferenced right after it.
    if (const DvMappingRefusal why = CheckRpuSource(reading); why != DvMappingRefusal::None) {
        return Refused(why);
    }
    const DvRpuDataHeader& header = *reading.header;
    const DvDataMapping& mapping = *reading.mapping;
    // Decided before any curve is read, so the curve contents cannot cause a refusal here.
    if (header.ext_mapping_idc_0_4 == 1) {
        return IdentityMapping(header, mapping);
    }
    if (header.disable_residual_flag != 1 && !ResidualAbsent(mapping)) {
        return Refused(DvMappingRefusal::ResidualRefused);
    }
    DvRpu rpu;
    rpu.coef_log2_denom = header.coef_log2_denom;
    rpu.el_residual = false;
    for (std::size_t c = 0; c < kDvComponents; ++c) {
        const DvReshapingCurve& curve = mapping.curves[c];
        DvRpuComponent& component = rpu.components[c];
        if (!PivotsValid(curve)) {
            return Refused(DvMappingRefusal::CurveRefused);
        }
        CopyPivots(curve, component);
        // Four pivots give pieces 0, 1 and 2.
        for (std::size_t piece = 0; piece + 1 < curve.num_pivots; ++piece) {
            // Any piece that is not polynomial refuses the whole mapping, not just its component.
            if (curve.mapping_idc[piece] != 0) {
                return Refused(DvMappingRefusal::CurveRefused);
            }
            CopyPolynomialPiece(curve, piece, component);
            const std::uint32_t order = component.poly_order[piece];
            // Also keeps the loop below inside the three coefficient slots.
            if (order < 1 || order > 2) {
                return Refused(DvMappingRefusal::CurveRefused);
            }
            // An order 1 piece has entries 0 and 1 checked; its entry 2 is copied as read.
            for (std::size_t k = 0; k <= order; ++k) {
                if (!CoefficientInRange(component.poly_coef[piece][k])) {
                    return Refused(DvMappingRefusal::CurveRefused);
                }
            }
        }
    }
    rpu.valid = true;
    return rpu;
}

DvRpu ParseReshapeMapping(DvMetadataBlob blob) noexcept {
    return ParseReshapeMapping(ReadBlobRegions(blob));
}

DvRpu ParseComposeMapping(const DvBlobReading& reading) noexcept {
    if (const DvMappingRefusal why = CheckRpuSource(reading); why != DvMappingRefusal::None) {
        return Refused(why);
    }
    const DvRpuDataHeader& header = *reading.header;
    const DvDataMapping& mapping = *reading.mapping;
    if (header.ext_mapping_idc_0_4 == 1) {
        return IdentityMapping(header, mapping);
    }
    DvRpu rpu;
    rpu.coef_log2_denom = header.coef_log2_denom;
    // With the residual disabled the NLQ method is not examined, so a non-zero method is no reason
    // to refuse.
    if (header.disable_residual_flag == 1) {
        rpu.el_residual = false;
    } else {
        if (mapping.nlq_method_idc != 0) {
            return Refused(DvMappingRefusal::ResidualRefused);
        }
        rpu.el_residual = AnyResidual(mapping);
    }
    for (std::size_t c = 0; c < kDvComponents; ++c) {
        const DvReshapingCurve& curve = mapping.curves[c];
        DvRpuComponent& component = rpu.components[c];
        if (curve.num_pivots < 2 || curve.num_pivots > kDvMaxPivots) {
            return Refused(DvMappingRefusal::CurveRefused);
        }
        CopyPivots(curve, component);
        const std::size_t pieces = curve.num_pivots - 1u;
        // The first piece fixes the kind for the whole component, 0 for polynomial and 1 for MMR,
        // since DvRpuComponent has a single mmr flag.
        const std::uint32_t kind = curve.mapping_idc[0];
        if (kind > 1) {
            return Refused(DvMappingRefusal::CurveRefused);
        }
        for (std::size_t piece = 0; piece < pieces; ++piece) {
            if (curve.mapping_idc[piece] != kind) {
                return Refused(DvMappingRefusal::CurveRefused);
            }
            CopyPolynomialPiece(curve, piece, component);
            if (kind == 1) {
                const std::uint8_t order = curve.mmr_order[piece];
                if (order < 1 || order > kDvMmrMaxOrder) {
                    return Refused(DvMappingRefusal::CurveRefused);
                }
                component.mmr = true;
                DvMmrPiece& mmr = component.mmr_pieces[piece];
                mmr.order = order;
                mmr.constant = curve.mmr_constant[piece];
                for (std::size_t o = 0; o < kDvMmrMaxOrder; ++o) {
                    for (std::size_t term = 0; term < kDvMmrTerms; ++term) {
                        // Flattens order and term into one index: o = 1, term = 2 lands at 9.
                        // Terms above the piece's own order are copied too.
                        mmr.coef[o * kDvMmrTerms + term] = curve.mmr_coef[piece][o][term];
                    }
                }
            }
        }
        const DvNlqRecord& nlq = mapping.nlq[c];
        component.nlq.offset = nlq.nlq_offset;
        // The source values are unsigned, so one of 2^63 or more turns negative in the cast and is
        // caught by the check below. That check runs even when the residual is disabled.
        component.nlq.slope = static_cast<std::int64_t>(nlq.linear_deadzone_slope);
        component.nlq.vdr_in_max = static_cast<std::int64_t>(nlq.vdr_in_max);
        component.nlq.threshold = static_cast<std::int64_t>(nlq.linear_deadzone_threshold);
        if (component.nlq.slope < 0 || component.nlq.vdr_in_max < 0 || component.nlq.threshold < 0) {
            return Refused(DvMappingRefusal::NlqRefused);
        }
    }
    rpu.valid = true;
    return rpu;
}

DvRpu ParseComposeMapping(DvMetadataBlob blob) noexcept {
    return ParseComposeMapping(ReadBlobRegions(blob));
}

} // namespace SIGWEAVE
