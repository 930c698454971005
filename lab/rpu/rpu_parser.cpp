/*
 * Turns the bytes of an RPU into a DvRpuFrame, or into the first reason it could not. ParseNal
 * strips the NAL header, ParsePayload removes the emulation-prevention bytes, and ParseRbsp checks
 * the framing and CRC before any field is read. It then runs one CRpuSyntax over the payload,
 * which reads header, mapping, colour metadata and extension blocks in that order, as the header
 * decides how the rest is coded. The state shared between calls is the parser's table of mappings
 * by id, so RPUs must be fed in stream order. The syntax pass only reads that table; ParseRbsp
 * updates it once the whole RPU has parsed.
 */
#include "lab/rpu/rpu_parser.h"

#include "lab/rpu/bit_reader.h"
#include "sigweave/metadata/packets.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace SIGWEAVE::LAB {
namespace {

// Fills the text from the right, four bits at a time, and always gives eight digits. Callers rely
// on that width when they cut it: substr(5) leaves three digits and substr(6) leaves two.
std::string Hex32(uint32_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(8, '0');
    for (int i = 7; i >= 0; --i) {
        text[static_cast<size_t>(i)] = kDigits[value & 15];
        value >>= 4;
    }
    return text;
}

// One parse: the reader over the payload and the first error.
class CRpuSyntax {
public:
    // The table is held by reference and only read, so it must outlive this object.
    CRpuSyntax(std::span<const uint8_t> payload, const std::array<std::optional<DvDataMapping>, 16>& mappings)
        : m_in(payload), m_mappings(mappings) {}

    bool Parse(DvRpuFrame& rpu);
    const std::string& Error() const { return m_error; }
    // Set once a mapping has been read in full, but the parse can still fail after that. Use it
    // only after Parse has returned true.
    std::optional<uint8_t> DefinedMappingId() const { return m_definedId; }

private:
    // Only the first message is kept, so a caller further up may fail again without hiding the
    // original cause. The result is false so that a check can end with "return Fail(...)".
    bool Fail(std::string message) {
        if (m_error.empty()) {
            m_error = std::move(message);
        }
        return false;
    }
    // After a section: an overrun is a truncated RPU.
    bool Whole(const char* section) {
        // Most reads are not checked one by one; a section reads on and asks here at its end. This
        // relies on the reader's Ok() staying false after an overrun.
        return m_in.Ok() ? true : Fail(std::string("the RPU ends inside its ") + section);
    }
    // Ends a parse after a failed read or check: a truncation, unless a check already said why.
    bool Stop(const char* section) {
        (void)Whole(section);
        // InRange returns false without a message when the reader has run out, and the call above
        // then supplies one. When InRange did record a message, Fail keeps it.
        return false;
    }
    // A value from a failed read means nothing, so it is not judged against the limit. Callers
    // follow a false result with Stop, which reports the truncation.
    bool InRange(uint64_t value, uint64_t max, const char* field) {
        if (!m_in.Ok()) {
            return false;
        }
        return value <= max ? true
                            : Fail(std::string(field) + " " + std::to_string(value) + " is above " +
                                   std::to_string(max));
    }
    bool Header(DvRpuFrame& rpu);
    bool Mapping(DvRpuFrame& rpu);
    bool Curves(const DvRpuDataHeader& header, DvDataMapping& mapping);
    bool Colour(DvRpuColour& colour);
    bool ExtGroup(uint8_t group, std::vector<DvRpuExtBlock>& blocks);
    bool ExtPayload(uint8_t group, DvRpuExtBlock& block);
    bool SignedCoef(const DvRpuDataHeader& header, int64_t& value);
    bool UnsignedCoef(const DvRpuDataHeader& header, uint64_t& value);
    DvPrimaries Primaries();

    CDvBitReader m_in;
    const std::array<std::optional<DvDataMapping>, 16>& m_mappings;
    std::optional<uint8_t> m_definedId;
    std::string m_error;
};

bool CRpuSyntax::Parse(DvRpuFrame& rpu) {
    // The header must come first: it sets the bit depths and coefficient format the mapping is
    // read with, and creates rpu.colour when colour metadata follows.
    if (!Header(rpu) || !Mapping(rpu)) {
        return false;
    }
    if (rpu.colour) {
        if (!Colour(*rpu.colour) || !ExtGroup(1, rpu.extensions)) {
            return false;
        }
        // The second group follows when more than the alignment to the next byte is left.
        if (m_in.Left() > ((8 - (m_in.Position() & 7)) & 7)) {
            // At bit position 13 the alignment takes 3 bits, so a second group is read if at least
            // 4 are left. On a byte boundary the outer mask turns 8 into 0, and a single remaining
            // bit is enough.
            if (!ExtGroup(2, rpu.extensions)) {
                return false;
            }
        }
    }
    (void)m_in.Align();
    return Whole("alignment");
}

// Reads the fields in bitstream order, so no read may be moved. Values of variable length are
// range-checked before they are narrowed to their field, or a large one would wrap into a
// valid-looking number.
bool CRpuSyntax::Header(DvRpuFrame& rpu) {
    DvRpuDataHeader& h = rpu.header;
    h.rpu_type = static_cast<uint8_t>(m_in.U(6));
    // Ok() is tested first so that an empty payload is reported as truncated by Whole below, and
    // not as a wrong type.
    if (m_in.Ok() && h.rpu_type != 2) {
        return Fail("rpu_type " + std::to_string(h.rpu_type) + " is not 2");
    }
    h.rpu_format = static_cast<uint16_t>(m_in.U(11));
    h.vdr_rpu_profile = static_cast<uint8_t>(m_in.U(4));
    h.vdr_rpu_level = static_cast<uint8_t>(m_in.U(4));
    const bool seqInfo = m_in.Flag();
    if (!Whole("header")) {
        return false;
    }
    if (!seqInfo) {
        return Fail("the RPU has no VDR sequence info (not supported)");
    }
    h.chroma_resampling_explicit_filter_flag = static_cast<uint8_t>(m_in.U(1));
    h.coef_data_type = static_cast<uint8_t>(m_in.U(2));
    if (!InRange(h.coef_data_type, 1, "coef_data_type")) {
        return Stop("header");
    }
    // The denominator is in the bitstream only for fixed-point coefficients. The limit of 32 keeps
    // the later 64-bit shifts in SignedCoef and UnsignedCoef valid.
    if (h.coef_data_type == 0) {
        const uint64_t denom = m_in.Ue();
        if (!InRange(denom, 32, "coef_log2_denom")) {
            return Stop("header");
        }
        h.coef_log2_denom = static_cast<uint8_t>(denom);
    } else {
        h.coef_log2_denom = 32; // IEEE floats, held in units of 2^-32
    }
    h.vdr_rpu_normalized_idc = static_cast<uint8_t>(m_in.U(2));
    h.bl_video_full_range_flag = static_cast<uint8_t>(m_in.U(1));
    if (!Whole("header")) {
        return false;
    }
    // The field has 11 bits and the mask covers the top three. The message prints three hex
    // digits, such as 0x700.
    if ((h.rpu_format & 0x700) != 0) {
        return Fail("rpu_format 0x" + Hex32(h.rpu_format).substr(5) + " is not supported");
    }
    const uint64_t bl = m_in.Ue();
    const uint64_t el = m_in.Ue(); // ext_mapping_idc in the bits above the low 8
    const uint64_t vdr = m_in.Ue();
    // The limit of 8 caps each depth at 16 bits, which lets a pivot or NLQ offset read with that
    // width fit a uint16_t.
    if (!InRange(bl, 8, "bl_bit_depth_minus8") || !InRange(el & 0xFF, 8, "el_bit_depth_minus8") ||
        !InRange(el >> 8, 0xFF, "ext_mapping_idc") || !InRange(vdr, 8, "vdr_bit_depth_minus8")) {
        return Stop("header");
    }
    h.bl_bit_depth = static_cast<uint8_t>(8 + bl);
    h.el_bit_depth = static_cast<uint8_t>(8 + (el & 0xFF));
    h.vdr_bit_depth = static_cast<uint8_t>(8 + vdr);
    // A coded value of 0x2102 gives an enhancement-layer depth of 8 + 2 = 10. Its upper part 0x21
    // splits into 1 for the low five bits and 1 for the high three.
    h.ext_mapping_idc_0_4 = static_cast<uint8_t>((el >> 8) & 0x1F);
    h.ext_mapping_idc_5_7 = static_cast<uint8_t>((el >> 13) & 0x7);
    h.spatial_resampling_filter_flag = static_cast<uint8_t>(m_in.U(1));
    rpu.dm_compression = static_cast<uint8_t>(m_in.U(3));
    h.el_spatial_resampling_filter_flag = static_cast<uint8_t>(m_in.U(1));
    h.disable_residual_flag = static_cast<uint8_t>(m_in.U(1));
    const bool dmPresent = m_in.Flag();
    rpu.use_prev_vdr_rpu = m_in.Flag();
    if (!Whole("header")) {
        return false;
    }
    if (rpu.dm_compression != 0) {
        return Fail("dm compression " + std::to_string(rpu.dm_compression) + " is not supported");
    }
    // An engaged but still empty colour tells Parse to read the colour metadata and extension
    // blocks; without it both are skipped.
    if (dmPresent) {
        rpu.colour.emplace();
    }
    return true;
}

// Either copies a mapping defined earlier or reads a new one. In the first case m_definedId stays
// empty, so ParseRbsp leaves the table alone.
bool CRpuSyntax::Mapping(DvRpuFrame& rpu) {
    if (rpu.use_prev_vdr_rpu) {
        const uint64_t id = m_in.Ue();
        // The id indexes a table of 16 entries below, so this check has to come before the lookup.
        if (!InRange(id, kDvMaxDmId, "prev_vdr_rpu_id")) {
            return Stop("header");
        }
        rpu.prev_vdr_rpu_id = static_cast<uint8_t>(id);
        if (!m_mappings[id]) {
            return Fail("the RPU reuses mapping " + std::to_string(id) + ", which no earlier RPU defined");
        }
        rpu.mapping = *m_mappings[id];
        return true;
    }
    DvDataMapping& m = rpu.mapping;
    const uint64_t id = m_in.Ue();
    if (!InRange(id, kDvMaxDmId, "vdr_rpu_id")) {
        return Stop("mapping");
    }
    m.vdr_rpu_id = static_cast<uint8_t>(id);
    const uint64_t colourSpace = m_in.Ue();
    const uint64_t chroma = m_in.Ue();
    if (!InRange(colourSpace, 255, "mapping_color_space") ||
        !InRange(chroma, 255, "mapping_chroma_format_idc")) {
        return Stop("mapping");
    }
    m.mapping_color_space = static_cast<uint8_t>(colourSpace);
    m.mapping_chroma_format_idc = static_cast<uint8_t>(chroma);
    if (!Curves(rpu.header, m)) {
        return false;
    }
    // Recorded only after the curves have been read, so a half-read mapping is never announced.
    m_definedId = m.vdr_rpu_id;
    return true;
}

// The bitstream stores the pivots of all curves first, then the NLQ method and pivots, the
// partition counts, the pieces of all curves and last the NLQ parameters. That is why the curves
// are walked twice and the nlq condition is tested twice; merging the loops would misread the
// data.
bool CRpuSyntax::Curves(const DvRpuDataHeader& header, DvDataMapping& m) {
    const unsigned blBits = header.bl_bit_depth;
    for (DvReshapingCurve& curve : m.curves) {
        const uint64_t pivotsMinus2 = m_in.Ue();
        if (!InRange(pivotsMinus2, kDvMaxPivots - 2, "num_pivots_minus2")) {
            return Stop("mapping");
        }
        curve.num_pivots = static_cast<uint8_t>(pivotsMinus2 + 2);
        // Pivots are coded as differences and summed here: 0, 512, 511 gives 0, 512, 1023.
        // Checking the sum at every step also keeps it far from 32-bit overflow.
        uint32_t pivot = 0;
        for (size_t i = 0; i < curve.num_pivots; ++i) {
            pivot += m_in.U(blBits);
            if (!InRange(pivot, 0xFFFF, "pivot")) {
                return Stop("mapping");
            }
            curve.pivots[i] = static_cast<uint16_t>(pivot);
        }
    }
    const bool nlq = header.disable_residual_flag == 0;
    if (nlq) {
        m.nlq_method_idc = m_in.U(3);
        uint32_t pivot = 0;
        for (uint16_t& p : m.nlq_pivots) {
            pivot += m_in.U(blBits);
            if (!InRange(pivot, 0xFFFF, "nlq_pred_pivot")) {
                return Stop("mapping");
            }
            p = static_cast<uint16_t>(pivot);
        }
        if (m_in.Ok() && m.nlq_method_idc != 0) {
            return Fail("NLQ method " + std::to_string(m.nlq_method_idc) + " is not supported");
        }
    } else {
        m.nlq_method_idc = kDvNlqNone;
    }
    // The limit is one below the 32-bit maximum because 1 is added before the counts are stored.
    const uint64_t xPartitions = m_in.Ue();
    const uint64_t yPartitions = m_in.Ue();
    if (!InRange(xPartitions, 0xFFFFFFFEu, "num_x_partitions_minus1") ||
        !InRange(yPartitions, 0xFFFFFFFEu, "num_y_partitions_minus1")) {
        return Stop("mapping");
    }
    m.num_x_partitions = static_cast<uint32_t>(xPartitions + 1);
    m.num_y_partitions = static_cast<uint32_t>(yPartitions + 1);
    for (DvReshapingCurve& curve : m.curves) {
        // Pivots are the borders of pieces, so n pivots give n - 1 pieces.
        for (size_t piece = 0; piece + 1 < curve.num_pivots; ++piece) {
            const uint64_t kind = m_in.Ue();
            if (!InRange(kind, 1, "mapping_idc")) {
                return Stop("mapping");
            }
            curve.mapping_idc[piece] = static_cast<uint32_t>(kind);
            if (kind == 0) {
                const uint64_t orderMinus1 = m_in.Ue();
                if (!InRange(orderMinus1, 1, "poly_order_minus1")) {
                    return Stop("mapping");
                }
                curve.poly_order[piece] = static_cast<uint8_t>(orderMinus1 + 1);
                // The flag is present only for order 1. The short circuit keeps it from being read
                // for order 2, where it would take a bit of the first coefficient.
                if (orderMinus1 == 0 && m_in.Flag()) {
                    return Whole("mapping") && Fail("linear interpolation of a piece is not supported");
                }
                // A polynomial of order n has n + 1 coefficients, so order 2 reads three.
                for (size_t k = 0; k <= curve.poly_order[piece]; ++k) {
                    if (!SignedCoef(header, curve.poly_coef[piece][k])) {
                        return false;
                    }
                }
            } else {
                // Two bits can hold 3, which would mean order 4, so the range check is needed
                // despite the fixed width.
                const uint32_t orderMinus1 = m_in.U(2);
                if (!InRange(orderMinus1, 2, "mmr_order_minus1")) {
                    return Stop("mapping");
                }
                curve.mmr_order[piece] = static_cast<uint8_t>(orderMinus1 + 1);
                if (!SignedCoef(header, curve.mmr_constant[piece])) {
                    return false;
                }
                for (size_t j = 0; j < curve.mmr_order[piece]; ++j) {
                    for (int64_t& coef : curve.mmr_coef[piece][j]) {
                        if (!SignedCoef(header, coef)) {
                            return false;
                        }
                    }
                }
            }
        }
    }
    if (nlq) {
        for (DvNlqRecord& record : m.nlq) {
            record.nlq_offset = static_cast<uint16_t>(m_in.U(header.el_bit_depth));
            if (!UnsignedCoef(header, record.vdr_in_max) ||
                !UnsignedCoef(header, record.linear_deadzone_slope) ||
                !UnsignedCoef(header, record.linear_deadzone_threshold)) {
                return false;
            }
        }
    }
    return Whole("mapping");
}

// A float coefficient in units of 2^-32; false when it is not finite or does not fit.
bool FloatCoef(uint32_t bits, bool allowNegative, double& out) {
    // The bits are copied, not converted: 0x3F800000 is 1.0 and comes out as 4294967296. Scaling
    // by a power of two in double loses no precision.
    float f = 0;
    std::memcpy(&f, &bits, sizeof f);
    const double v = static_cast<double>(f) * 4294967296.0;
    // The upper limit rounds to 2^63 as a double, so >= rejects 2^63 itself, while -2^63 still
    // fits and is accepted. NaN and infinity are stopped first. Casting a value outside these
    // limits to an integer would be undefined.
    if (!std::isfinite(v) || v >= 9223372036854775807.0 ||
        v < (allowNegative ? -9223372036854775808.0 : 0.0)) {
        return false;
    }
    out = v;
    return true;
}

// Reads one coefficient in the format the header chose. In fixed point the integer part is signed
// and the fraction is always added: with a denominator of 2^23, -1 and 2097152 give -8388608 +
// 2097152 = -6291456, which is -0.75.
bool CRpuSyntax::SignedCoef(const DvRpuDataHeader& header, int64_t& value) {
    if (header.coef_data_type == 1) {
        double v = 0;
        const uint32_t bits = m_in.U(32);
        if (!Whole("mapping")) {
            return false;
        }
        if (!FloatCoef(bits, true, v)) {
            return Fail("a coefficient is not a finite 64-bit value");
        }
        // The cast cuts towards zero, dropping anything finer than 2^-32.
        value = static_cast<int64_t>(v);
        return true;
    }
    const unsigned e = header.coef_log2_denom;
    const int64_t integer = m_in.Se();
    const uint64_t fraction = m_in.Bits(e);
    if (!Whole("mapping")) {
        return false;
    }
    // With the integer part inside these bounds the result cannot overflow, because the fraction
    // is below 2^e and at most fills the low bits.
    if (integer > (std::numeric_limits<int64_t>::max() >> e) ||
        integer < (std::numeric_limits<int64_t>::min() >> e)) {
        return Fail("a coefficient does not fit in 64 bits");
    }
    value = integer * (int64_t{1} << e) + static_cast<int64_t>(fraction);
    return true;
}

// The unsigned counterpart of SignedCoef, used for the NLQ parameters. With a denominator of 2^23,
// 1 and 4194304 give 12582912, which is 1.5.
bool CRpuSyntax::UnsignedCoef(const DvRpuDataHeader& header, uint64_t& value) {
    if (header.coef_data_type == 1) {
        double v = 0;
        const uint32_t bits = m_in.U(32);
        if (!Whole("mapping")) {
            return false;
        }
        if (!FloatCoef(bits, false, v)) {
            return Fail("an NLQ parameter is not a finite non-negative 64-bit value");
        }
        value = static_cast<uint64_t>(v);
        return true;
    }
    const unsigned e = header.coef_log2_denom;
    const uint64_t integer = m_in.Ue();
    const uint64_t fraction = m_in.Bits(e);
    if (!Whole("mapping")) {
        return false;
    }
    if (integer > (std::numeric_limits<uint64_t>::max() >> e)) {
        return Fail("an NLQ parameter does not fit in 64 bits");
    }
    // The shift leaves the low e bits clear, so the OR acts as an addition.
    value = (integer << e) | fraction;
    return true;
}

// Only the three leading values have variable length and need a range check. The others have fixed
// widths that fit their fields, so a single check for truncation at the end covers them.
bool CRpuSyntax::Colour(DvRpuColour& c) {
    const uint64_t affected = m_in.Ue();
    const uint64_t current = m_in.Ue();
    const uint64_t sceneRefresh = m_in.Ue();
    if (!InRange(affected, kDvMaxDmId, "affected_dm_metadata_id") ||
        !InRange(current, kDvMaxDmId, "current_dm_metadata_id") ||
        !InRange(sceneRefresh, 255, "scene_refresh_flag")) {
        return Stop("colour metadata");
    }
    c.affected_dm_metadata_id = static_cast<uint8_t>(affected);
    c.current_dm_metadata_id = static_cast<uint8_t>(current);
    c.scene_refresh_flag = static_cast<uint8_t>(sceneRefresh);
    for (int16_t& v : c.ycc_to_rgb_coef) {
        v = static_cast<int16_t>(m_in.S(16));
    }
    for (uint32_t& v : c.ycc_to_rgb_offset) {
        v = m_in.U(32);
    }
    for (int16_t& v : c.rgb_to_lms_coef) {
        v = static_cast<int16_t>(m_in.S(16));
    }
    c.signal_eotf = static_cast<uint16_t>(m_in.U(16));
    c.signal_eotf_param0 = static_cast<uint16_t>(m_in.U(16));
    c.signal_eotf_param1 = static_cast<uint16_t>(m_in.U(16));
    c.signal_eotf_param2 = m_in.U(32);
    c.signal_bit_depth = static_cast<uint8_t>(m_in.U(5));
    c.signal_color_space = static_cast<uint8_t>(m_in.U(2));
    c.signal_chroma_format = static_cast<uint8_t>(m_in.U(2));
    c.signal_full_range_flag = static_cast<uint8_t>(m_in.U(2));
    c.source_min_pq = static_cast<uint16_t>(m_in.U(12));
    c.source_max_pq = static_cast<uint16_t>(m_in.U(12));
    c.source_diagonal = static_cast<uint16_t>(m_in.U(10));
    return Whole("colour metadata");
}

// Reads a block count, aligns to a byte, then reads that many blocks. Both groups append to the
// same list, which puts group 1 before group 2.
bool CRpuSyntax::ExtGroup(uint8_t group, std::vector<DvRpuExtBlock>& blocks) {
    const uint64_t count = m_in.Ue();
    if (!InRange(count, kDvMaxExtBlocksPerGroup, "num_ext_blocks")) {
        return Stop("extension blocks");
    }
    (void)m_in.Align();
    for (uint64_t i = 0; i < count; ++i) {
        DvRpuExtBlock block;
        block.group = group;
        const uint64_t length = m_in.Ue();
        block.record.level = static_cast<uint8_t>(m_in.U(8));
        if (!Whole("extension blocks")) {
            return false;
        }
        // Tested before the payload is read, so the skip to the declared end below stays inside
        // the RPU.
        if (length * 8 > m_in.Left()) {
            return Fail("the level " + std::to_string(block.record.level) + " extension block of " +
                        std::to_string(length) + " bytes runs past the end of the RPU");
        }
        block.length = static_cast<uint32_t>(length);
        const uint64_t start = m_in.Position();
        if (!ExtPayload(group, block)) {
            return false;
        }
        const uint64_t used = m_in.Position() - start;
        // A level 1 block has three 12-bit fields, 36 bits in all. A length of 4 bytes is refused
        // here, while 5 bytes leaves 4 bits to skip.
        if (!m_in.Ok() || used > length * 8) {
            return Fail("the level " + std::to_string(block.record.level) + " extension block of " +
                        std::to_string(length) + " bytes is shorter than its fields");
        }
        // Moves to the declared end whatever was read. This passes over padding, extra bytes and
        // the whole payload of an unknown level, so the next block starts in the right place.
        m_in.Skip(length * 8 - used);
        blocks.push_back(block);
    }
    return Whole("extension blocks");
}

// Eight signed 16-bit values, 16 bytes in all; the length thresholds of levels 9 and 10 build on
// that size.
DvPrimaries CRpuSyntax::Primaries() {
    auto xy = [this](DvRational& x, DvRational& y) {
        x = {m_in.S(16), kPrimariesDenominator};
        y = {m_in.S(16), kPrimariesDenominator};
    };
    DvPrimaries p{};
    xy(p.red_x, p.red_y);
    xy(p.green_x, p.green_y);
    xy(p.blue_x, p.blue_y);
    xy(p.white_x, p.white_y);
    return p;
}

// Reads the fields of one block without checking for overruns, so the result is true even when
// they ran past the block. ExtGroup compares the bits used with the declared length afterwards.
bool CRpuSyntax::ExtPayload(uint8_t group, DvRpuExtBlock& block) {
    DvExtensionRecord& r = block.record;
    auto u12 = [this] { return static_cast<uint16_t>(m_in.U(12)); };
    auto u8 = [this] { return static_cast<uint8_t>(m_in.U(8)); };
    const uint32_t length = block.length;
    if (group == 1) {
        switch (r.level) {
        case 1:
            // The elements of a braced list are evaluated from left to right, which keeps the
            // reads in bitstream order. Passing the same calls as function arguments would not
            // guarantee that.
            r.level1 = {u12(), u12(), u12()};
            return true;
        case 2:
            r.level2.target_max_pq = u12();
            r.level2.trim_slope = u12();
            r.level2.trim_offset = u12();
            r.level2.trim_power = u12();
            r.level2.trim_chroma_weight = u12();
            r.level2.trim_saturation_gain = u12();
            r.level2.ms_weight = static_cast<int16_t>(m_in.S(13));
            return true;
        case 4:
            r.level4 = {u12(), u12()};
            return true;
        case 5:
            for (uint16_t* v : {&r.level5.left_offset, &r.level5.right_offset, &r.level5.top_offset,
                                &r.level5.bottom_offset}) {
                *v = static_cast<uint16_t>(m_in.U(13));
            }
            return true;
        case 6:
            for (uint16_t* v : {&block.level6.max_luminance, &block.level6.min_luminance,
                                &block.level6.max_cll, &block.level6.max_fall}) {
                *v = static_cast<uint16_t>(m_in.U(16));
            }
            return true;
        case 255:
            r.level255.dm_run_mode = u8();
            r.level255.dm_run_version = u8();
            for (uint8_t& v : r.level255.dm_debug) {
                v = u8();
            }
            return true;
        default:
            // A level that belongs to the other group, such as 3 here, also counts as unknown. Its
            // payload is left unread for ExtGroup to skip.
            block.known = false;
            return true;
        }
    }
    // Reached only for group 2, as each case of the switch above returns.
    switch (r.level) {
    case 3:
        r.level3 = {u12(), u12(), u12()};
        return true;
    case 8: {
        DvExtLevel8& l8 = r.level8;
        l8.target_display_index = u8();
        for (uint16_t* v : {&l8.trim_slope, &l8.trim_offset, &l8.trim_power, &l8.trim_chroma_weight,
                            &l8.trim_saturation_gain, &l8.ms_weight}) {
            *v = u12();
        }
        // The index and six 12-bit fields take 80 bits, or 10 bytes. One more 12-bit field makes
        // 92 bits, rounded up to 12 bytes, and the next makes 104 bits, exactly 13. The two
        // vectors add six bytes each, giving 19 and 25. A shorter block leaves the remaining
        // fields at their initial values.
        if (length >= 12) {
            l8.target_mid_contrast = u12();
        }
        if (length >= 13) {
            l8.clip_trim = u12();
        }
        if (length >= 19) {
            for (uint8_t& v : l8.saturation_vector_field) {
                v = u8();
            }
        }
        if (length >= 25) {
            for (uint8_t& v : l8.hue_vector_field) {
                v = u8();
            }
        }
        return true;
    }
    case 9:
        r.level9.source_primary_index = u8();
        // One byte of index plus 16 bytes of primaries makes 17. A shorter block carries the index
        // alone.
        if (length >= 17) {
            r.level9.primaries = Primaries();
        }
        return true;
    case 10:
        r.level10.target_display_index = u8();
        r.level10.target_max_pq = u12();
        r.level10.target_min_pq = u12();
        r.level10.target_primary_index = u8();
        // The four fields above take 40 bits, or 5 bytes, and the primaries 16 more.
        if (length >= 21) {
            r.level10.primaries = Primaries();
        }
        return true;
    case 11: {
        r.level11.content_type = u8();
        r.level11.whitepoint = static_cast<uint8_t>(m_in.U(4));
        r.level11.reference_mode_flag = static_cast<uint8_t>(m_in.U(1));
        // These bits complete the second byte; without the skip, the 2-bit fields below would be
        // read from the wrong place.
        m_in.Skip(3); // reserved
        DvRpuLevel11Extra& x = block.level11;
        for (uint8_t* v : {&x.sharpness, &x.noise_reduction, &x.mpeg_noise_reduction,
                           &x.frame_rate_conversion, &x.brightness, &x.color}) {
            *v = static_cast<uint8_t>(m_in.U(2));
        }
        return true;
    }
    case 254:
        r.level254 = {u8(), u8()};
        return true;
    default:
        block.known = false;
        return true;
    }
}

} // namespace

// Counts the zero bytes in a row and drops a 3 that follows two or more: 00 00 03 01 becomes 00 00
// 01.
std::vector<uint8_t> RemoveEmulationPrevention(std::span<const uint8_t> payload) {
    std::vector<uint8_t> out;
    out.reserve(payload.size());
    unsigned zeros = 0;
    for (uint8_t byte : payload) {
        if (zeros >= 2 && byte == 3) {
            // The count restarts after a removed byte, so in 00 00 03 03 the second 03 is data and
            // stays.
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out.push_back(byte);
    }
    return out;
}

DvRpuParseResult CDvRpuParser::ParseNal(std::span<const uint8_t> nal) {
    if (nal.size() < 2) {
        return {std::nullopt, "the NAL unit is shorter than its header"};
    }
    // The type sits in bits 1 to 6 of the first byte: 0x7C gives 62. The top bit must be zero in
    // an HEVC NAL header.
    const unsigned type = (nal[0] >> 1) & 0x3F;
    if ((nal[0] & 0x80) != 0 || type != kDvRpuNalType) {
        return {std::nullopt, "NAL unit type " + std::to_string(type) + " is not an RPU (62)"};
    }
    return ParsePayload(nal.subspan(2));
}

DvRpuParseResult CDvRpuParser::ParsePayload(std::span<const uint8_t> payload) {
    const std::vector<uint8_t> rbsp = RemoveEmulationPrevention(payload);
    return ParseRbsp(rbsp);
}

// Works from the outside in: prefix, terminator, CRC, then syntax. The mapping table is written
// last, after everything else has succeeded.
DvRpuParseResult CDvRpuParser::ParseRbsp(std::span<const uint8_t> rbsp) {
    if (rbsp.empty() || rbsp[0] != kDvRpuPrefix) {
        return {std::nullopt, rbsp.empty()
                                  ? std::string("the RPU is empty")
                                  : "the RPU does not start with 0x19 (0x" + Hex32(rbsp[0]).substr(6) + ")"};
    }
    size_t end = rbsp.size();
    // Stops at 1 so that the prefix byte is never taken for padding, even if nothing but zeros
    // follows it.
    while (end > 1 && rbsp[end - 1] == 0) {
        --end; // trailing zero bytes after the terminator
    }
    if (end < 2 || rbsp[end - 1] != kDvRpuTerminator) {
        return {std::nullopt, "the RPU does not end with its terminator byte 0x80"};
    }
    // prefix | payload | CRC (4) | terminator
    if (end < 1 + 4 + 1) {
        return {std::nullopt, "the RPU is too short for its CRC"};
    }
    // The length check above keeps this subtraction from wrapping. With end at 20, the payload is
    // bytes 1 to 14, the CRC 15 to 18 and the terminator 19. With end at 6 the payload is empty,
    // and the syntax pass then reports a truncated header.
    const std::span<const uint8_t> payload = rbsp.subspan(1, end - 1 - 4 - 1);
    const std::span<const uint8_t> crcBytes = rbsp.subspan(end - 5, 4);
    // The CRC is stored with its most significant byte first.
    const uint32_t stored = (uint32_t{crcBytes[0]} << 24) | (uint32_t{crcBytes[1]} << 16) |
                            (uint32_t{crcBytes[2]} << 8) | crcBytes[3];
    const uint32_t computed = Crc32Mpeg2(payload);
    if (stored != computed) {
        return {std::nullopt,
                "CRC mismatch (stored " + Hex32(stored) + ", computed " + Hex32(computed) + ")"};
    }
    DvRpuFrame frame;
    frame.crc = stored;
    CRpuSyntax syntax(payload, m_mappings);
    if (!syntax.Parse(frame)) {
        return {std::nullopt, syntax.Error()};
    }
    if (const std::optional<uint8_t> id = syntax.DefinedMappingId()) {
        // Replaces any earlier mapping with the same id. The copy must be made before the frame is
        // moved into the result below.
        m_mappings[*id] = frame.mapping;
    }
    return {std::move(frame), {}};
}

// Header profile 0 gives 5 for full-range video and otherwise no answer. Header profile 1 gives 7
// or 4, depending on a 12-bit VDR depth, when the residual is enabled and the enhancement-layer
// resampling flag is set; in all other cases it gives 8.
int GuessRpuProfile(const DvRpuDataHeader& header) {
    if (header.vdr_rpu_profile == 0) {
        return header.bl_video_full_range_flag != 0 ? 5 : 0;
    }
    if (header.vdr_rpu_profile == 1) {
        if (header.el_spatial_resampling_filter_flag != 0 && header.disable_residual_flag == 0) {
            return header.vdr_bit_depth == 12 ? 7 : 4;
        }
        return 8;
    }
    return 0;
}

} // namespace SIGWEAVE::LAB
