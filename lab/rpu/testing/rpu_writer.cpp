/*
 * Serialises a DvRpuFrame bit by bit and wraps the result as a NAL unit. WriteRpuRbsp writes the
 * header, then the mapping or the id of an earlier RPU, then colour and extension groups, and
 * closes the aligned bytes with a CRC; WriteRpuNal escapes that and puts the NAL header in front.
 * The helpers append to one shared CBitWriter, so the order of calls is the syntax, and most of
 * them need the data header because it sets field widths and the coefficient form. Values are not
 * range-checked: a fixed-width field keeps just its low bits. The last part builds sample frames
 * and blocks that a caller can alter before writing.
 */
#include "lab/rpu/testing/rpu_writer.h"

#include "sigweave/metadata/packets.h"

#include <cstring>

namespace SIGWEAVE::LAB {
namespace {

// Collects bits, highest first, into bytes. A partly filled byte stays in m_current and is missing
// from m_bytes, so Align has to run before the bytes are taken.
class CBitWriter {
public:
    // Writes the low n bits of value from bit n-1 down to bit 0, so Bits(3, 5) gives 1, 0, 1.
    // Higher bits are dropped silently, n = 0 writes nothing, and n may be at most 64 because of
    // the shift.
    void Bits(unsigned n, uint64_t value) {
        for (unsigned i = n; i-- > 0;) {
            Bit(((value >> i) & 1u) != 0);
        }
    }
    // Two's complement in n bits: the mask cuts the sign extension, so S(13, -1) writes thirteen
    // ones. n must stay below 64, as the mask shifts by n.
    void S(unsigned n, int64_t value) { Bits(n, static_cast<uint64_t>(value) & ((uint64_t{1} << n) - 1)); }
    // Unsigned Exp-Golomb: value + 1 in binary, preceded by as many zeros as there are bits after
    // its leading one. For value 4 the code is 101, bits is 2, and 00101 is written; value 0 gives
    // the single bit 1.
    void Ue(uint64_t value) {
        const uint64_t code = value + 1;
        unsigned bits = 0;
        while ((code >> bits) > 1) {
            ++bits;
        }
        Bits(bits, 0);
        Bits(bits + 1, code);
    }
    // Signed Exp-Golomb: positives take the odd codes and zero and negatives the even ones, so 0,
    // 1, -1, 2, -2 become Ue 0, 1, 2, 3, 4.
    void Se(int64_t value) {
        Ue(value > 0 ? static_cast<uint64_t>(value) * 2 - 1 : static_cast<uint64_t>(-value) * 2);
    }
    // Pads with zero bits up to the next byte boundary; on a boundary it adds nothing.
    void Align() {
        while (m_bits != 0) {
            Bit(false);
        }
    }
    // Counts the pending bits as well as the whole bytes, so the difference of two positions is an
    // exact bit count; ExtGroup relies on that.
    uint64_t Position() const { return uint64_t{m_bytes.size()} * 8 + m_bits; }
    std::vector<uint8_t>& Bytes() { return m_bytes; }

private:
    void Bit(bool one) {
        m_current = static_cast<uint8_t>((m_current << 1) | (one ? 1 : 0));
        // The eighth bit completes the byte, which leaves m_bits in 0..7 between calls.
        if (++m_bits == 8) {
            m_bytes.push_back(m_current);
            m_current = 0;
            m_bits = 0;
        }
    }
    std::vector<uint8_t> m_bytes;
    uint8_t m_current = 0;
    unsigned m_bits = 0;
};

// Takes a coefficient in units of 2^-32 and writes the bit pattern of its single-precision value:
// 4294967296 units are 1.0, written as 0x3F800000.
void FloatCoef(CBitWriter& out, double units) {
    const float f = static_cast<float>(units / 4294967296.0);
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    out.Bits(32, bits);
}

// The unit of value depends on the header: 2^-32 for coef_data_type 1, otherwise 2^-e, split into
// a signed integer part and e fraction bits. With e = 23, -300000 becomes integer -1 and fraction
// 8388608 - 300000 = 8088608, which add up to the value again.
void SignedCoef(CBitWriter& out, const DvRpuDataHeader& h, int64_t value) {
    if (h.coef_data_type == 1) {
        FloatCoef(out, static_cast<double>(value));
        return;
    }
    const unsigned e = h.coef_log2_denom;
    out.Se(value >> e); // floor, so that the fraction is the non-negative rest
    out.Bits(e, static_cast<uint64_t>(value) & ((uint64_t{1} << e) - 1));
}

// Same split as SignedCoef, but the integer part goes through Ue. With e = 23, 1 << 22 gives
// integer 0 and fraction 4194304, that is 0.5.
void UnsignedCoef(CBitWriter& out, const DvRpuDataHeader& h, uint64_t value) {
    if (h.coef_data_type == 1) {
        FloatCoef(out, static_cast<double>(value));
        return;
    }
    const unsigned e = h.coef_log2_denom;
    out.Ue(value >> e);
    out.Bits(e, value & ((uint64_t{1} << e) - 1));
}

void Mapping(CBitWriter& out, const DvRpuDataHeader& h, const DvDataMapping& m) {
    out.Ue(m.vdr_rpu_id);
    out.Ue(m.mapping_color_space);
    out.Ue(m.mapping_chroma_format_idc);
    for (const DvReshapingCurve& curve : m.curves) {
        // Stored minus 2, so a curve needs at least two pivots; fewer would wrap around in the
        // unsigned subtraction.
        out.Ue(curve.num_pivots - 2u);
        uint32_t previous = 0;
        for (size_t i = 0; i < curve.num_pivots; ++i) {
            // Pivots are stored as steps from the one before, so they must not decrease. 63, 512,
            // 940 is written as 63, 449, 428; the first is absolute because previous starts at 0.
            out.Bits(h.bl_bit_depth, curve.pivots[i] - previous);
            previous = curve.pivots[i];
        }
    }
    // One flag governs two separate places, the method and pivots here and the records at the end.
    // Both must follow it, or every field after the first mismatch is read at the wrong bit.
    const bool nlq = h.disable_residual_flag == 0;
    if (nlq) {
        out.Bits(3, m.nlq_method_idc);
        out.Bits(h.bl_bit_depth, m.nlq_pivots[0]);
        out.Bits(h.bl_bit_depth, m.nlq_pivots[1] - m.nlq_pivots[0]);
    }
    // Partition counts are stored minus 1 and so must be at least 1.
    out.Ue(m.num_x_partitions - 1u);
    out.Ue(m.num_y_partitions - 1u);
    for (const DvReshapingCurve& curve : m.curves) {
        // A curve has one piece fewer than pivots. Adding to piece, instead of subtracting from
        // num_pivots, keeps the loop empty when there are no pivots.
        for (size_t piece = 0; piece + 1 < curve.num_pivots; ++piece) {
            out.Ue(curve.mapping_idc[piece]);
            if (curve.mapping_idc[piece] == 0) {
                out.Ue(curve.poly_order[piece] - 1u);
                // Order 1 alone carries this extra bit. It is fixed at 0, and both coefficients
                // are written out below.
                if (curve.poly_order[piece] == 1) {
                    out.Bits(1, 0); // linear_interp_flag
                }
                // A polynomial of order n has n + 1 coefficients, hence the inclusive bound.
                for (size_t k = 0; k <= curve.poly_order[piece]; ++k) {
                    SignedCoef(out, h, curve.poly_coef[piece][k]);
                }
            } else {
                // Two bits hold order - 1, so orders 1 to 4 fit. The constant comes before the
                // rows of coefficients, one row per order.
                out.Bits(2, curve.mmr_order[piece] - 1u);
                SignedCoef(out, h, curve.mmr_constant[piece]);
                for (size_t j = 0; j < curve.mmr_order[piece]; ++j) {
                    for (int64_t coef : curve.mmr_coef[piece][j]) {
                        SignedCoef(out, h, coef);
                    }
                }
            }
        }
    }
    if (nlq) {
        for (const DvNlqRecord& record : m.nlq) {
            out.Bits(h.el_bit_depth, record.nlq_offset);
            UnsignedCoef(out, h, record.vdr_in_max);
            UnsignedCoef(out, h, record.linear_deadzone_slope);
            UnsignedCoef(out, h, record.linear_deadzone_threshold);
        }
    }
}

// After three Exp-Golomb fields the layout has fixed widths. The matrix coefficients are signed
// and go through S; the offsets are plain 32-bit values.
void Colour(CBitWriter& out, const DvRpuColour& c) {
    out.Ue(c.affected_dm_metadata_id);
    out.Ue(c.current_dm_metadata_id);
    out.Ue(c.scene_refresh_flag);
    for (int16_t v : c.ycc_to_rgb_coef) {
        out.S(16, v);
    }
    for (uint32_t v : c.ycc_to_rgb_offset) {
        out.Bits(32, v);
    }
    for (int16_t v : c.rgb_to_lms_coef) {
        out.S(16, v);
    }
    out.Bits(16, c.signal_eotf);
    out.Bits(16, c.signal_eotf_param0);
    out.Bits(16, c.signal_eotf_param1);
    out.Bits(32, c.signal_eotf_param2);
    out.Bits(5, c.signal_bit_depth);
    out.Bits(2, c.signal_color_space);
    out.Bits(2, c.signal_chroma_format);
    out.Bits(2, c.signal_full_range_flag);
    out.Bits(12, c.source_min_pq);
    out.Bits(12, c.source_max_pq);
    out.Bits(10, c.source_diagonal);
}

// Looks at the numerators alone: if they are all zero the primaries count as absent, and
// NaturalExtLength picks the short form.
bool AnyPrimaries(const DvPrimaries& p) {
    for (const DvRational* r :
         {&p.red_x, &p.red_y, &p.green_x, &p.green_y, &p.blue_x, &p.blue_y, &p.white_x, &p.white_y}) {
        if (r->num != 0) {
            return true;
        }
    }
    return false;
}

// Writes eight signed 16-bit numerators, x before y, in the order red, green, blue, white. These
// 16 bytes are the step from length 1 to 17 in level 9 and from 5 to 21 in level 10; denominators
// are not written.
void Primaries(CBitWriter& out, const DvPrimaries& p) {
    for (const DvRational* r :
         {&p.red_x, &p.red_y, &p.green_x, &p.green_y, &p.blue_x, &p.blue_y, &p.white_x, &p.white_y}) {
        out.S(16, r->num);
    }
}

bool Any6(const std::array<uint8_t, 6>& values) {
    for (uint8_t v : values) {
        if (v != 0) {
            return true;
        }
    }
    return false;
}

// Writes the fields alone; ExtGroup has already written length and level and pads afterwards. An
// unknown block, or a level not listed for its group, writes no bits and so becomes pure padding.
void ExtPayload(CBitWriter& out, const DvRpuExtBlock& block) {
    const DvExtensionRecord& r = block.record;
    if (!block.known) {
        return;
    }
    if (block.group == 1) {
        switch (r.level) {
        case 1:
            out.Bits(12, r.level1.min_pq);
            out.Bits(12, r.level1.max_pq);
            out.Bits(12, r.level1.avg_pq);
            break;
        case 2:
            for (uint16_t v :
                 {r.level2.target_max_pq, r.level2.trim_slope, r.level2.trim_offset, r.level2.trim_power,
                  r.level2.trim_chroma_weight, r.level2.trim_saturation_gain}) {
                out.Bits(12, v);
            }
            // The one signed field of level 2. With six 12-bit fields it makes 85 bits, which take
            // 11 bytes.
            out.S(13, r.level2.ms_weight);
            break;
        case 4:
            out.Bits(12, r.level4.anchor_pq);
            out.Bits(12, r.level4.anchor_power);
            break;
        case 5:
            for (uint16_t v :
                 {r.level5.left_offset, r.level5.right_offset, r.level5.top_offset, r.level5.bottom_offset}) {
                out.Bits(13, v);
            }
            break;
        case 6:
            // Level 6 is read from the block itself, not from its record, so filling the record
            // has no effect here.
            for (uint16_t v : {block.level6.max_luminance, block.level6.min_luminance, block.level6.max_cll,
                               block.level6.max_fall}) {
                out.Bits(16, v);
            }
            break;
        case 255:
            out.Bits(8, r.level255.dm_run_mode);
            out.Bits(8, r.level255.dm_run_version);
            for (uint8_t v : r.level255.dm_debug) {
                out.Bits(8, v);
            }
            break;
        default:
            break;
        }
        return;
    }
    // Must resolve length 0 as ExtGroup does, because the length decides which optional fields are
    // written below.
    const uint32_t length = block.length == 0 ? NaturalExtLength(block) : block.length;
    switch (r.level) {
    case 3:
        out.Bits(12, r.level3.min_pq_offset);
        out.Bits(12, r.level3.max_pq_offset);
        out.Bits(12, r.level3.avg_pq_offset);
        break;
    case 8: {
        const DvExtLevel8& l8 = r.level8;
        out.Bits(8, l8.target_display_index);
        for (uint16_t v : {l8.trim_slope, l8.trim_offset, l8.trim_power, l8.trim_chroma_weight,
                           l8.trim_saturation_gain, l8.ms_weight}) {
            out.Bits(12, v);
        }
        // The fixed part is 8 + 6 × 12 = 80 bits, or 10 bytes. Optional fields are cumulative:
        // length 19 also writes target_mid_contrast and clip_trim, even when they are zero, so
        // that the vector field starts at its proper place.
        if (length >= 12) {
            out.Bits(12, l8.target_mid_contrast);
        }
        if (length >= 13) {
            out.Bits(12, l8.clip_trim);
        }
        if (length >= 19) {
            for (uint8_t v : l8.saturation_vector_field) {
                out.Bits(8, v);
            }
        }
        if (length >= 25) {
            for (uint8_t v : l8.hue_vector_field) {
                out.Bits(8, v);
            }
        }
        break;
    }
    case 9:
        out.Bits(8, r.level9.source_primary_index);
        if (length >= 17) {
            Primaries(out, r.level9.primaries);
        }
        break;
    case 10:
        out.Bits(8, r.level10.target_display_index);
        out.Bits(12, r.level10.target_max_pq);
        out.Bits(12, r.level10.target_min_pq);
        out.Bits(8, r.level10.target_primary_index);
        if (length >= 21) {
            Primaries(out, r.level10.primaries);
        }
        break;
    case 11: {
        const DvRpuLevel11Extra& x = block.level11;
        out.Bits(8, r.level11.content_type);
        out.Bits(4, r.level11.whitepoint);
        out.Bits(1, r.level11.reference_mode_flag);
        // Fills up the byte after the 4-bit and 1-bit fields. The six 2-bit values that follow
        // bring the payload to 28 bits, hence length 4.
        out.Bits(3, 0);
        for (uint8_t v : {x.sharpness, x.noise_reduction, x.mpeg_noise_reduction, x.frame_rate_conversion,
                          x.brightness, x.color}) {
            out.Bits(2, v);
        }
        break;
    }
    case 254:
        out.Bits(8, r.level254.dm_mode);
        out.Bits(8, r.level254.dm_version_index);
        break;
    default:
        break;
    }
}

void ExtGroup(CBitWriter& out, const std::vector<DvRpuExtBlock>& blocks, uint8_t group) {
    uint64_t count = 0;
    for (const DvRpuExtBlock& block : blocks) {
        count += block.group == group ? 1 : 0;
    }
    // The count comes first and is followed by alignment. The blocks themselves are not aligned to
    // each other, and they keep their order in the vector.
    out.Ue(count);
    out.Align();
    for (const DvRpuExtBlock& block : blocks) {
        if (block.group != group) {
            continue;
        }
        const uint32_t length = block.length == 0 ? NaturalExtLength(block) : block.length;
        out.Ue(length);
        out.Bits(8, block.record.level);
        // Measured after the level byte, so the length covers the payload without it.
        const uint64_t start = out.Position();
        ExtPayload(out, block);
        const uint64_t used = out.Position() - start;
        // Zero-fills up to the announced length: level 1 uses 36 bits of 5 bytes and gets 4 zeros.
        // A length shorter than the fields cuts nothing; the loop just does not run.
        for (uint64_t i = used; i < uint64_t{length} * 8; ++i) {
            out.Bits(1, 0);
        }
    }
}

} // namespace

// Gives the field bits of ExtPayload rounded up to bytes, so a changed layout there needs a new
// number here. Unknown blocks and unlisted levels give 0.
uint32_t NaturalExtLength(const DvRpuExtBlock& block) {
    const DvExtensionRecord& r = block.record;
    if (!block.known) {
        return 0;
    }
    if (block.group == 1) {
        switch (r.level) {
        case 1:
            return 5;
        case 2:
            return 11;
        case 4:
            return 3;
        case 5:
            return 7;
        case 6:
            return 8;
        case 255:
            return 6;
        default:
            return 0;
        }
    }
    switch (r.level) {
    case 3:
        return 5;
    case 8:
        // The shortest form that holds the last non-zero field, tested from the longest down. A
        // non-zero clip_trim with empty vector fields gives 13; any non-zero hue value gives 25,
        // whatever the other fields hold.
        return Any6(r.level8.hue_vector_field)          ? 25
               : Any6(r.level8.saturation_vector_field) ? 19
               : r.level8.clip_trim != 0                ? 13
               : r.level8.target_mid_contrast != 0      ? 12
                                                        : 10;
    case 9:
        return AnyPrimaries(r.level9.primaries) ? 17 : 1;
    case 10:
        return AnyPrimaries(r.level10.primaries) ? 21 : 5;
    case 11:
        return 4;
    case 254:
        return 2;
    default:
        return 0;
    }
}

std::vector<uint8_t> WriteRpuRbsp(const DvRpuFrame& rpu, const DvRpuWriteOptions& options) {
    const DvRpuDataHeader& h = rpu.header;
    CBitWriter out;
    out.Bits(6, h.rpu_type);
    out.Bits(11, h.rpu_format);
    out.Bits(4, h.vdr_rpu_profile);
    out.Bits(4, h.vdr_rpu_level);
    // Fixed at 1, and the fields that follow, from the filter flag to disable_residual_flag, are
    // written unconditionally.
    out.Bits(1, 1); // vdr_seq_info_present_flag
    out.Bits(1, h.chroma_resampling_explicit_filter_flag);
    out.Bits(2, h.coef_data_type);
    // The denominator exists for fixed-point coefficients alone; SignedCoef and UnsignedCoef skip
    // it in the float form.
    if (h.coef_data_type == 0) {
        out.Ue(h.coef_log2_denom);
    }
    out.Bits(2, h.vdr_rpu_normalized_idc);
    out.Bits(1, h.bl_video_full_range_flag);
    const uint32_t extMapping = (uint32_t{h.ext_mapping_idc_5_7} << 5) | h.ext_mapping_idc_0_4;
    out.Ue(h.bl_bit_depth - 8u);
    // Two values share one code: the mapping id above, el_bit_depth - 8 in the low 8 bits. Parts 1
    // and 2 give 1 << 5 | 2 = 34, and with depth 10 the code is 34 << 8 | 2 = 8706. A depth below
    // 8 would wrap and overwrite the id.
    out.Ue((extMapping << 8) | (h.el_bit_depth - 8u));
    out.Ue(h.vdr_bit_depth - 8u);
    out.Bits(1, h.spatial_resampling_filter_flag);
    out.Bits(3, rpu.dm_compression);
    out.Bits(1, h.el_spatial_resampling_filter_flag);
    out.Bits(1, h.disable_residual_flag);
    out.Bits(1, rpu.colour ? 1 : 0);
    out.Bits(1, rpu.use_prev_vdr_rpu ? 1 : 0);
    // A reference to an earlier RPU replaces the whole mapping; rpu.mapping is then ignored.
    if (rpu.use_prev_vdr_rpu) {
        out.Ue(rpu.prev_vdr_rpu_id);
    } else {
        Mapping(out, h, rpu.mapping);
    }
    // Extension blocks travel with the colour data: without rpu.colour they are dropped. Group 1
    // is written even when empty, as a count of 0, while group 2 appears only if it has a block.
    if (rpu.colour) {
        Colour(out, *rpu.colour);
        ExtGroup(out, rpu.extensions, 1);
        bool second = false;
        for (const DvRpuExtBlock& block : rpu.extensions) {
            second = second || block.group == 2;
        }
        if (second) {
            ExtGroup(out, rpu.extensions, 2);
        }
    }
    // Without this the last partial byte would stay in the writer and be missing from both payload
    // and CRC.
    out.Align();
    std::vector<uint8_t> payload = std::move(out.Bytes());
    // The CRC covers the payload without prefix and terminator, and before escaping. A crcXor of 0
    // leaves it intact.
    const uint32_t crc = Crc32Mpeg2(payload) ^ options.crcXor;
    std::vector<uint8_t> rbsp;
    rbsp.reserve(payload.size() + 6);
    rbsp.push_back(kDvRpuPrefix);
    rbsp.insert(rbsp.end(), payload.begin(), payload.end());
    // Most significant CRC byte first. With prefix and terminator these make up the 6 extra bytes
    // reserved above.
    for (int shift = 24; shift >= 0; shift -= 8) {
        rbsp.push_back(static_cast<uint8_t>(crc >> shift));
    }
    rbsp.push_back(kDvRpuTerminator);
    return rbsp;
}

std::vector<uint8_t> AddEmulationPrevention(const std::vector<uint8_t>& rbsp) {
    std::vector<uint8_t> out;
    // At worst one byte is inserted for every two, as in a run of zeros, so this reserve is
    // enough.
    out.reserve(rbsp.size() + rbsp.size() / 2);
    unsigned zeros = 0;
    for (uint8_t byte : rbsp) {
        if (zeros >= 2 && byte <= 3) {
            out.push_back(3);
            // The inserted 3 ends the run, and the current byte then starts a new count: 00 00 00
            // 01 becomes 00 00 03 00 01, with one insertion.
            zeros = 0;
        }
        out.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return out;
}

std::vector<uint8_t> WriteRpuNal(const DvRpuFrame& rpu, const DvRpuWriteOptions& options) {
    // The type sits one bit up in the first byte: 62 << 1 is 0x7C. These two bytes stay outside
    // the escaping.
    std::vector<uint8_t> nal = {static_cast<uint8_t>(kDvRpuNalType << 1), 0x01};
    const std::vector<uint8_t> escaped = AddEmulationPrevention(WriteRpuRbsp(rpu, options));
    nal.insert(nal.end(), escaped.begin(), escaped.end());
    return nal;
}

// ---- Building blocks ------------------------------------------------------------------------------------

namespace {

// What the sample profiles share. Fields not set are zero, so coef_data_type selects the
// fixed-point form with e = 23.
DvRpuDataHeader RpuHeader(uint8_t profile) {
    DvRpuDataHeader h{};
    h.rpu_type = 2;
    h.rpu_format = 18;
    h.vdr_rpu_profile = profile;
    h.coef_log2_denom = 23;
    h.bl_bit_depth = 10;
    h.el_bit_depth = 10;
    h.vdr_bit_depth = 12;
    h.disable_residual_flag = 1;
    return h;
}

// One piece over the whole 10-bit range that maps x to 0 + 1.0 · x. 1 << e is 1.0 only if e equals
// the header's coef_log2_denom, so both must change together.
DvReshapingCurve Linear(uint8_t e) {
    DvReshapingCurve c{};
    c.num_pivots = 2;
    c.pivots[0] = 0;
    c.pivots[1] = 1023;
    c.poly_order[0] = 1;
    c.poly_coef[0] = {0, int64_t{1} << e, 0};
    return c;
}

DvRpuColour Bt2020PqColour() {
    DvRpuColour c{};
    // BT.2020 non-constant luminance YCbCr to RGB (full-range 12-bit), exact in 1/8192.
    c.ycc_to_rgb_coef = {8192, 0, 12081, 8192, -1348, -4681, 8192, 15414, 0};
    c.ycc_to_rgb_offset = {0, 134217728, 134217728};
    // The rows sum to 16383, 16384 and 16384, so equal R, G and B give practically equal results
    // in all three.
    c.rgb_to_lms_coef = {7222, 8771, 390, 2654, 12430, 1300, 0, 422, 15962};
    c.signal_eotf = 65535;
    c.signal_bit_depth = 12;
    c.signal_color_space = 0;
    c.signal_chroma_format = 0;
    c.signal_full_range_flag = 1;
    c.source_min_pq = 7;
    c.source_max_pq = 3079;
    c.source_diagonal = 42;
    return c;
}

} // namespace

DvRpuFrame Profile81Rpu() {
    DvRpuFrame rpu;
    rpu.header = RpuHeader(1);
    rpu.mapping.num_x_partitions = 1;
    rpu.mapping.num_y_partitions = 1;
    rpu.mapping.nlq_method_idc = kDvNlqNone;
    DvReshapingCurve& y = rpu.mapping.curves[0];
    y.num_pivots = 3;
    // Three pivots make two pieces, 63 to 512 and 512 to 940. Coefficients are in units of 2^-23,
    // so 8400000 is a slope of about 1.0014.
    y.pivots = {63, 512, 940};
    y.poly_order[0] = 2;
    y.poly_coef[0] = {-300000, 8400000, -120000};
    y.poly_order[1] = 2;
    y.poly_coef[1] = {-150000, 8700000, 40000};
    rpu.mapping.curves[1] = Linear(23);
    rpu.mapping.curves[2] = Linear(23);
    rpu.colour = Bt2020PqColour();
    return rpu;
}

// Needs Profile81Rpu to set colour, since it is dereferenced here; curves and matrices stay as
// they are there.
DvRpuFrame Profile5Rpu() {
    DvRpuFrame rpu = Profile81Rpu();
    rpu.header.vdr_rpu_profile = 0;
    rpu.header.bl_video_full_range_flag = 1;
    rpu.colour->signal_color_space = 2;
    return rpu;
}

DvRpuFrame Profile7Rpu() {
    DvRpuFrame rpu = Profile81Rpu();
    // With this flag at 0, Mapping writes the NLQ method, pivots and records, so all of them are
    // filled in below.
    rpu.header.disable_residual_flag = 0;
    rpu.header.el_spatial_resampling_filter_flag = 1;
    rpu.mapping.nlq_method_idc = 0;
    rpu.mapping.nlq_pivots = {0, 1023};
    for (size_t c = 1; c < 3; ++c) {
        DvReshapingCurve& curve = rpu.mapping.curves[c];
        // Clears the linear polynomial left by Profile81Rpu before the MMR fields are set.
        curve = DvReshapingCurve{};
        curve.num_pivots = 2;
        curve.pivots[0] = 0;
        curve.pivots[1] = 1023;
        curve.mapping_idc[0] = 1;
        curve.mmr_order[0] = 3;
        // At e = 23 this is -0.25, which SignedCoef writes as integer -1 and fraction 0.75. The
        // large coefficient below, about 0.95, sits at index 1 for curve 1 and index 2 for curve
        // 2.
        curve.mmr_constant[0] = -(int64_t{1} << 21);
        curve.mmr_coef[0][0] = {
            300000, c == 1 ? 8000000 : 200000, c == 2 ? 8000000 : 200000, -50000, 30000, -20000, 10000};
        curve.mmr_coef[0][1] = {-10000, 5000, 4000, 0, -3000, 2000, 0};
        curve.mmr_coef[0][2] = {1000, -500, 400, 0, 0, 0, -100};
    }
    for (DvNlqRecord& nlq : rpu.mapping.nlq) {
        // 512 is the middle of the 10-bit range. In units of 2^-23 the next three values are 0.5,
        // 0.125 and 1/128.
        nlq.nlq_offset = 512;
        nlq.vdr_in_max = 1u << 22;
        nlq.linear_deadzone_slope = 1u << 20;
        nlq.linear_deadzone_threshold = 1u << 16;
    }
    return rpu;
}

DvRpuExtBlock RpuExtBlock(uint8_t group, uint8_t level) {
    DvRpuExtBlock block;
    block.group = group;
    block.record.level = level;
    return block;
}

DvRpuExtBlock RpuLevel1(uint16_t minPq, uint16_t maxPq, uint16_t avgPq) {
    DvRpuExtBlock block = RpuExtBlock(1, 1);
    block.record.level1 = {minPq, maxPq, avgPq};
    // The same number as NaturalExtLength gives for this level; the other builders set theirs
    // alike, so a layout change must reach both places.
    block.length = 5;
    return block;
}

DvRpuExtBlock RpuLevel2(uint16_t targetMaxPq, int16_t msWeight) {
    DvRpuExtBlock block = RpuExtBlock(1, 2);
    block.record.level2 = {targetMaxPq, 2048, 2048, 2048, 2048, 2048, msWeight};
    block.length = 11;
    return block;
}

DvRpuExtBlock RpuLevel5(uint16_t left, uint16_t right, uint16_t top, uint16_t bottom) {
    DvRpuExtBlock block = RpuExtBlock(1, 5);
    block.record.level5 = {left, right, top, bottom};
    block.length = 7;
    return block;
}

DvRpuExtBlock RpuLevel6(uint16_t maxLuminance, uint16_t minLuminance, uint16_t maxCll, uint16_t maxFall) {
    DvRpuExtBlock block = RpuExtBlock(1, 6);
    block.level6 = {maxLuminance, minLuminance, maxCll, maxFall};
    block.length = 8;
    return block;
}

DvRpuExtBlock RpuLevel254(uint8_t dmMode, uint8_t dmVersionIndex) {
    // Being in group 2, this block makes WriteRpuRbsp write the second extension group.
    DvRpuExtBlock block = RpuExtBlock(2, 254);
    block.record.level254 = {dmMode, dmVersionIndex};
    block.length = 2;
    return block;
}

} // namespace SIGWEAVE::LAB
