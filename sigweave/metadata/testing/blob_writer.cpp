/*
 * Builds synthetic metadata blobs from plain descriptions. The helpers at the end fill in headers,
 * curves, colour metadata and extension records; PlanMetadataBlob then fixes where each region
 * goes, and WriteMetadataBlob serialises the regions there, followed by the root that points to
 * them. Layout overrides can move regions, store root values that disagree with the real
 * placement, or change the final size, so malformed blobs can be produced as well as well-formed
 * ones. The writer does not validate field values.
 */
#include "sigweave/metadata/testing/blob_writer.h"

#include <algorithm>

namespace SIGWEAVE::LAB {

namespace {

// Rounds up to a multiple of 8: 48 stays 48 and 49 becomes 56.
constexpr std::uint64_t Align8(std::uint64_t value) {
    return (value + 7) & ~std::uint64_t{7};
}

// Little-endian field writes at absolute offsets; the buffer grows as needed.
class LeWriter {
public:
    explicit LeWriter(std::vector<std::byte>& out) : m_out(out) {}

    // Stores the low `width` bytes, lowest first: 0x1234 with width 2 becomes 34 12. Higher bits
    // are dropped. A write past the end grows the buffer with zero bytes, so gaps between fields
    // read as zero, and writes may come in any order.
    void Put(std::uint64_t offset, std::uint64_t value, std::size_t width) {
        const std::size_t at = static_cast<std::size_t>(offset);
        if (m_out.size() < at + width) {
            m_out.resize(at + width);
        }
        for (std::size_t i = 0; i < width; ++i) {
            m_out[at + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
        }
    }
    void U8(std::uint64_t at, std::uint64_t v) { Put(at, v, 1); }
    void U16(std::uint64_t at, std::uint64_t v) { Put(at, v, 2); }
    void U32(std::uint64_t at, std::uint64_t v) { Put(at, v, 4); }
    void U64(std::uint64_t at, std::uint64_t v) { Put(at, v, 8); }
    // The signed writers go through the unsigned type of the same width, which keeps the two's
    // complement pattern: -1 as I16 is stored as FF FF.
    void I16(std::uint64_t at, std::int16_t v) { Put(at, static_cast<std::uint16_t>(v), 2); }
    void I32(std::uint64_t at, std::int32_t v) { Put(at, static_cast<std::uint32_t>(v), 4); }
    void I64(std::uint64_t at, std::int64_t v) { Put(at, static_cast<std::uint64_t>(v), 8); }
    // Takes eight bytes, the numerator first and the denominator four bytes later.
    void Rational(std::uint64_t at, const DvRational& r) {
        I32(at, r.num);
        I32(at + 4, r.den);
    }
    // Writes 64 bytes, white point first and then red, green and blue, x before y. The array sets
    // the order in the blob independently of the member order in DvPrimaries.
    void Primaries(std::uint64_t at, const DvPrimaries& p) {
        const DvRational order[8] = {p.white_x, p.white_y, p.red_x,  p.red_y,
                                     p.green_x, p.green_y, p.blue_x, p.blue_y};
        for (std::size_t i = 0; i < 8; ++i) {
            Rational(at + 8 * i, order[i]);
        }
    }

private:
    // Held by reference, so the vector must outlive the writer. Put indexes it afresh each time,
    // so growth leaves no stale pointer behind.
    std::vector<std::byte>& m_out;
};

void WriteHeader(LeWriter& w, std::uint64_t at, const DvRpuDataHeader& h) {
    w.U8(at + kHdrRpuType, h.rpu_type);
    w.U16(at + kHdrRpuFormat, h.rpu_format);
    w.U8(at + kHdrVdrRpuProfile, h.vdr_rpu_profile);
    w.U8(at + kHdrVdrRpuLevel, h.vdr_rpu_level);
    w.U8(at + kHdrChromaResamplingExplicitFilterFlag, h.chroma_resampling_explicit_filter_flag);
    w.U8(at + kHdrCoefDataType, h.coef_data_type);
    w.U8(at + kHdrCoefLog2Denom, h.coef_log2_denom);
    w.U8(at + kHdrVdrRpuNormalizedIdc, h.vdr_rpu_normalized_idc);
    w.U8(at + kHdrBlVideoFullRangeFlag, h.bl_video_full_range_flag);
    w.U8(at + kHdrBlBitDepth, h.bl_bit_depth);
    w.U8(at + kHdrElBitDepth, h.el_bit_depth);
    w.U8(at + kHdrVdrBitDepth, h.vdr_bit_depth);
    w.U8(at + kHdrSpatialResamplingFilterFlag, h.spatial_resampling_filter_flag);
    w.U8(at + kHdrElSpatialResamplingFilterFlag, h.el_spatial_resampling_filter_flag);
    w.U8(at + kHdrDisableResidualFlag, h.disable_residual_flag);
    w.U8(at + kHdrExtMappingIdc04, h.ext_mapping_idc_0_4);
    w.U8(at + kHdrExtMappingIdc57, h.ext_mapping_idc_5_7);
    // Writes an explicit zero at byte 19, which none of the fields above uses.
    w.U8(at + 19, 0);
}

// Writes every pivot and piece slot whatever num_pivots says. A curve with an out-of-range count
// or with values in unused slots therefore reaches the blob unchanged.
void WriteCurve(LeWriter& w, std::uint64_t at, const DvReshapingCurve& c) {
    w.U8(at + kCurveNumPivots, c.num_pivots);
    for (std::size_t i = 0; i < kDvMaxPivots; ++i) {
        w.U16(at + kCurvePivots + 2 * i, c.pivots[i]);
    }
    for (std::size_t p = 0; p < kDvMaxPieces; ++p) {
        w.U32(at + kCurveMappingIdc + 4 * p, c.mapping_idc[p]);
        w.U8(at + kCurvePolyOrder + p, c.poly_order[p]);
        for (std::size_t k = 0; k < 3; ++k) {
            // Three 8-byte coefficients per piece, lowest order first: piece 2, k = 1 is at 8 · 7
            // = 56 bytes into the table.
            w.I64(at + kCurvePolyCoef + 8 * (3 * p + k), c.poly_coef[p][k]);
        }
        w.U8(at + kCurveMmrOrder + p, c.mmr_order[p]);
        w.I64(at + kCurveMmrConstant + 8 * p, c.mmr_constant[p]);
        for (std::size_t o = 0; o < kDvMmrMaxOrder; ++o) {
            for (std::size_t t = 0; t < kDvMmrTerms; ++t) {
                // Flattens piece, order and term with the term running fastest. For piece 1, o =
                // 2, t = 3 the index is (1 · 3 + 2) · 7 + 3 = 38, so the value goes 304 bytes into
                // the table.
                w.I64(at + kCurveMmrCoef + 8 * ((p * kDvMmrMaxOrder + o) * kDvMmrTerms + t),
                      c.mmr_coef[p][o][t]);
            }
        }
    }
}

void WriteMapping(LeWriter& w, std::uint64_t at, const DvDataMapping& m) {
    w.U8(at + kMapVdrRpuId, m.vdr_rpu_id);
    w.U8(at + kMapColorSpace, m.mapping_color_space);
    w.U8(at + kMapChromaFormatIdc, m.mapping_chroma_format_idc);
    for (std::size_t c = 0; c < kDvComponents; ++c) {
        // The curves are laid end to end at a stride of kReshapingCurveSize, in component order;
        // the NLQ records below follow the same pattern with their own size.
        WriteCurve(w, at + kMapCurves + kReshapingCurveSize * c, m.curves[c]);
    }
    w.U32(at + kMapNlqMethodIdc, m.nlq_method_idc);
    w.U32(at + kMapNumXPartitions, m.num_x_partitions);
    w.U32(at + kMapNumYPartitions, m.num_y_partitions);
    for (std::size_t c = 0; c < kDvComponents; ++c) {
        const std::uint64_t base = at + kMapNlq + kNlqRecordSize * c;
        w.U16(base + kNlqOffset, m.nlq[c].nlq_offset);
        w.U64(base + kNlqVdrInMax, m.nlq[c].vdr_in_max);
        w.U64(base + kNlqLinearDeadzoneSlope, m.nlq[c].linear_deadzone_slope);
        w.U64(base + kNlqLinearDeadzoneThreshold, m.nlq[c].linear_deadzone_threshold);
    }
    w.U16(at + kMapNlqPivots, m.nlq_pivots[0]);
    w.U16(at + kMapNlqPivots + 2, m.nlq_pivots[1]);
    // Zeroes the four bytes that follow the two 16-bit pivots.
    w.U32(at + kMapNlqPivots + 4, 0);
}

void WriteColour(LeWriter& w, std::uint64_t at, const DvColourMetadata& c) {
    w.U8(at + kColDmMetadataId, c.dm_metadata_id);
    w.U8(at + kColSceneRefreshFlag, c.scene_refresh_flag);
    // Both matrices have nine rationals of 8 bytes, so one loop can fill them; each lands at its
    // own base offset.
    for (std::size_t i = 0; i < 9; ++i) {
        w.Rational(at + kColYccToRgbMatrix + 8 * i, c.ycc_to_rgb_matrix[i]);
        w.Rational(at + kColRgbToLmsMatrix + 8 * i, c.rgb_to_lms_matrix[i]);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        w.Rational(at + kColYccToRgbOffset + 8 * i, c.ycc_to_rgb_offset[i]);
    }
    w.U16(at + kColSignalEotf, c.signal_eotf);
    w.U16(at + kColSignalEotfParam0, c.signal_eotf_param0);
    w.U16(at + kColSignalEotfParam1, c.signal_eotf_param1);
    w.U32(at + kColSignalEotfParam2, c.signal_eotf_param2);
    w.U8(at + kColSignalBitDepth, c.signal_bit_depth);
    w.U8(at + kColSignalColorSpace, c.signal_color_space);
    w.U8(at + kColSignalChromaFormat, c.signal_chroma_format);
    w.U8(at + kColSignalFullRangeFlag, c.signal_full_range_flag);
    w.U16(at + kColSourceMinPq, c.source_min_pq);
    w.U16(at + kColSourceMaxPq, c.source_max_pq);
    w.U16(at + kColSourceDiagonal, c.source_diagonal);
    // Zeroes the two bytes after the last 16-bit field.
    w.U16(at + kColSourceDiagonal + 2, 0);
}

// The level is at byte 0 and the payload starts at byte 4; bytes 1 to 3 are not written. The
// offsets inside each case are relative to the record, so they hold for any stride.
void WriteExtension(LeWriter& w, std::uint64_t at, const DvExtensionRecord& r) {
    w.U8(at, r.level);
    w.U8(at + kExtensionRecordSize - 1, 0); // every record spans its 76 read bytes
    switch (r.level) {
    case 1:
        w.U16(at + 4, r.level1.min_pq);
        w.U16(at + 6, r.level1.max_pq);
        w.U16(at + 8, r.level1.avg_pq);
        break;
    case 2:
        w.U16(at + 4, r.level2.target_max_pq);
        w.U16(at + 6, r.level2.trim_slope);
        w.U16(at + 8, r.level2.trim_offset);
        w.U16(at + 10, r.level2.trim_power);
        w.U16(at + 12, r.level2.trim_chroma_weight);
        w.U16(at + 14, r.level2.trim_saturation_gain);
        // Signed here, whereas the level 8 field of the same name is written unsigned.
        w.I16(at + 16, r.level2.ms_weight);
        break;
    case 3:
        w.U16(at + 4, r.level3.min_pq_offset);
        w.U16(at + 6, r.level3.max_pq_offset);
        w.U16(at + 8, r.level3.avg_pq_offset);
        break;
    case 4:
        w.U16(at + 4, r.level4.anchor_pq);
        w.U16(at + 6, r.level4.anchor_power);
        break;
    case 5:
        w.U16(at + 4, r.level5.left_offset);
        w.U16(at + 6, r.level5.right_offset);
        w.U16(at + 8, r.level5.top_offset);
        w.U16(at + 10, r.level5.bottom_offset);
        break;
    case 8: {
        const DvExtLevel8& l8 = r.level8;
        w.U8(at + 4, l8.target_display_index);
        w.U16(at + 6, l8.trim_slope);
        w.U16(at + 8, l8.trim_offset);
        w.U16(at + 10, l8.trim_power);
        w.U16(at + 12, l8.trim_chroma_weight);
        w.U16(at + 14, l8.trim_saturation_gain);
        w.U16(at + 16, l8.ms_weight);
        w.U16(at + 18, l8.target_mid_contrast);
        w.U16(at + 20, l8.clip_trim);
        // Two six-byte runs, bytes 22 to 27 and 28 to 33.
        for (std::size_t i = 0; i < 6; ++i) {
            w.U8(at + 22 + i, l8.saturation_vector_field[i]);
            w.U8(at + 28 + i, l8.hue_vector_field[i]);
        }
        break;
    }
    case 9:
        w.U8(at + 4, r.level9.source_primary_index);
        w.Primaries(at + 8, r.level9.primaries);
        break;
    case 10:
        w.U8(at + 4, r.level10.target_display_index);
        w.U16(at + 6, r.level10.target_max_pq);
        w.U16(at + 8, r.level10.target_min_pq);
        w.U8(at + 10, r.level10.target_primary_index);
        // The longest payload: 12 bytes plus 64 bytes of primaries end exactly at the record's 76
        // bytes.
        w.Primaries(at + 12, r.level10.primaries);
        break;
    case 11:
        w.U8(at + 4, r.level11.content_type);
        w.U8(at + 5, r.level11.whitepoint);
        w.U8(at + 6, r.level11.reference_mode_flag);
        break;
    case 254:
        w.U8(at + 4, r.level254.dm_mode);
        w.U8(at + 5, r.level254.dm_version_index);
        break;
    case 255:
        w.U8(at + 4, r.level255.dm_run_mode);
        w.U8(at + 5, r.level255.dm_run_version);
        for (std::size_t i = 0; i < 4; ++i) {
            w.U8(at + 6 + i, r.level255.dm_debug[i]);
        }
        break;
    // Other levels, such as the bare level 6 record in TypicalBlobDescription, get their level
    // byte and the zero last byte but no payload.
    default:
        break;
    }
}

} // namespace

// Computes positions and size without writing anything. Each region defaults to the 8-byte aligned
// end of the one before it, so overriding one position also moves the later regions that have no
// override of their own.
DvBlobPlacement PlanMetadataBlob(const DvBlobDescription& d) {
    const DvBlobLayout& l = d.layout;
    DvBlobPlacement p;
    p.header = l.header_at.value_or(kBlobRootSize);
    p.mapping = l.mapping_at.value_or(Align8(p.header + kRpuHeaderSize));
    p.colour = l.colour_at.value_or(Align8(p.mapping + kDataMappingSize));
    p.ext = l.ext_at.value_or(Align8(p.colour + kColourMetadataSize));
    // Takes the maximum over all regions, because overrides can place them in any order and the
    // last one in the file need not be the colour metadata.
    std::uint64_t end = std::max({kBlobRootSize, p.header + kRpuHeaderSize, p.mapping + kDataMappingSize,
                                  p.colour + kColourMetadataSize});
    if (!d.extensions.empty()) {
        // The last record needs its full 76 bytes even when the stride is shorter, and the next
        // line reserves whole strides when they are longer. Two records at stride 64 need 64 + 76
        // = 140 bytes, not 128; at stride 80 they need 160, not 156.
        end = std::max(end, p.ext + (d.extensions.size() - 1) * l.ext_stride + kExtensionRecordSize);
        end = std::max(end, p.ext + d.extensions.size() * l.ext_stride);
    }
    p.size = static_cast<std::size_t>(end);
    return p;
}

// The order of the writes matters where regions overlap: a later write wins, so the root, written
// last, stays intact even if a region was placed on top of it.
std::vector<std::byte> WriteMetadataBlob(const DvBlobDescription& d) {
    const DvBlobLayout& l = d.layout;
    const DvBlobPlacement p = PlanMetadataBlob(d);
    std::vector<std::byte> blob(p.size);
    LeWriter w(blob);
    WriteHeader(w, p.header, d.header);
    WriteMapping(w, p.mapping, d.mapping);
    WriteColour(w, p.colour, d.colour);
    // Ascending order means that with a stride below 76 each record overwrites the tail of the one
    // before it, so its level byte survives.
    for (std::size_t i = 0; i < d.extensions.size(); ++i) {
        WriteExtension(w, p.ext + i * l.ext_stride, d.extensions[i]);
    }
    // The root overrides change just the stored number. The region stays where the plan put it,
    // which allows a blob whose root points elsewhere.
    w.U64(kRootHeaderOffset, l.root_header_offset.value_or(p.header));
    w.U64(kRootMappingOffset, l.root_mapping_offset.value_or(p.mapping));
    w.U64(kRootColourOffset, l.root_color_offset.value_or(p.colour));
    // Without extensions the offset and the stride are both stored as zero unless overridden.
    w.U64(kRootExtBlockOffset, l.root_ext_block_offset.value_or(d.extensions.empty() ? 0 : p.ext));
    w.U64(kRootExtBlockSize, l.root_ext_block_size.value_or(d.extensions.empty() ? 0 : l.ext_stride));
    w.I32(kRootNumExtBlocks, l.root_num_ext_blocks.value_or(static_cast<std::int32_t>(d.extensions.size())));
    w.U32(kRootNumExtBlocks + 4, 0);
    // Applied after all writes, as Put would grow a shortened buffer again. A smaller size cuts
    // the blob off, possibly inside a region; a larger one adds zero bytes.
    if (l.total_size) {
        blob.resize(*l.total_size);
    }
    return blob;
}

// Residuals are disabled, so neither parser needs NLQ data from the mapping. Fields not set here,
// such as the ext_mapping values, keep the defaults of DvRpuDataHeader.
DvRpuDataHeader DefaultRpuHeader(std::uint8_t coefLog2Denom) {
    DvRpuDataHeader h;
    h.rpu_type = 2;
    h.rpu_format = 18;
    h.vdr_rpu_profile = 1;
    h.vdr_rpu_level = 0;
    h.chroma_resampling_explicit_filter_flag = 0;
    h.coef_data_type = 0;
    h.coef_log2_denom = coefLog2Denom;
    h.vdr_rpu_normalized_idc = 1;
    h.bl_video_full_range_flag = 0;
    h.bl_bit_depth = 10;
    h.el_bit_depth = 10;
    h.vdr_bit_depth = 12;
    h.disable_residual_flag = 1;
    return h;
}

// The lengths of the two lists are not compared; the caller has to pass one piece fewer than
// pivots for a consistent curve.
DvReshapingCurve PolynomialCurve(std::initializer_list<std::uint16_t> pivots,
                                 std::initializer_list<DvPolyPiece> pieces) {
    DvReshapingCurve c;
    // Keeps the length of the list even when the surplus pivots are dropped below. Ten pivots give
    // num_pivots 10 with nine stored, a count both parsers refuse.
    c.num_pivots = static_cast<std::uint8_t>(pivots.size());
    std::size_t i = 0;
    for (std::uint16_t pivot : pivots) {
        if (i < kDvMaxPivots) {
            c.pivots[i] = pivot;
        }
        ++i;
    }
    i = 0;
    for (const DvPolyPiece& piece : pieces) {
        if (i < kDvMaxPieces) {
            c.mapping_idc[i] = 0;
            c.poly_order[i] = piece.order;
            c.poly_coef[i] = {piece.c0, piece.c1, piece.c2};
        }
        ++i;
    }
    return c;
}

// One piece with slope 1.0 and no constant, the same curve that the identity mapping uses: for 23
// the slope is 8388608.
DvReshapingCurve LinearCurve(std::uint8_t coefLog2Denom) {
    return PolynomialCurve({0, 1023}, {{1, 0, std::int64_t{1} << coefLog2Denom, 0}});
}

// Makes a single MMR piece between two pivots. The order is stored unchecked, so an order outside
// the accepted range can be produced on purpose.
DvReshapingCurve MmrCurve(std::uint8_t order, std::int64_t constant,
                          const std::array<std::int64_t, kDvMmrCoefs>& coef, std::uint16_t first,
                          std::uint16_t last) {
    DvReshapingCurve c;
    c.num_pivots = 2;
    c.pivots[0] = first;
    c.pivots[1] = last;
    c.mapping_idc[0] = 1;
    c.mmr_order[0] = order;
    c.mmr_constant[0] = constant;
    for (std::size_t o = 0; o < kDvMmrMaxOrder; ++o) {
        for (std::size_t t = 0; t < kDvMmrTerms; ++t) {
            // Undoes the flat indexing of DvMmrPiece: entry 14 becomes order index 2, term 0.
            // Entries above `order` are stored too.
            c.mmr_coef[0][o][t] = coef[o * kDvMmrTerms + t];
        }
    }
    return c;
}

// The argument order fixes the component index: Y is 0, Cb is 1 and Cr is 2. All NLQ fields keep
// their defaults, so a caller that wants a residual sets them on the result.
DvDataMapping MakeMapping(const DvReshapingCurve& y, const DvReshapingCurve& cb, const DvReshapingCurve& cr) {
    DvDataMapping m;
    m.curves = {y, cb, cr};
    return m;
}

DvNlqRecord NlqRecord(std::uint16_t offset, std::uint64_t vdrInMax, std::uint64_t slope,
                      std::uint64_t threshold) {
    return {offset, vdrInMax, slope, threshold};
}

DvColourMetadata DefaultColourMetadata() {
    DvColourMetadata c;
    c.dm_metadata_id = 0;
    c.scene_refresh_flag = 0;
    const std::int32_t ycc[9] = {9575, 0, 13806, 9575, -1541, -5349, 9575, 17614, 0};
    // In groups of three these add up to 16384, 16385 and 16384, so over the denominator 16384
    // each group sums to 1 within rounding.
    const std::int32_t lms[9] = {5845, 9702, 837, 2568, 12256, 1561, 0, 679, 15705};
    for (std::size_t i = 0; i < 9; ++i) {
        c.ycc_to_rgb_matrix[i] = {ycc[i], 8192};
        c.rgb_to_lms_matrix[i] = {lms[i], 16384};
    }
    c.ycc_to_rgb_offset = {DvRational{1, 16}, DvRational{1, 2}, DvRational{1, 2}};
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

// Sets only the level; the payloads keep their defaults. WriteExtension picks the payload by this
// level, so it must match the member that a caller fills in.
DvExtensionRecord ExtRecord(std::uint8_t level) {
    DvExtensionRecord r;
    r.level = level;
    return r;
}

DvExtensionRecord ExtLevel1(std::uint16_t minPq, std::uint16_t maxPq, std::uint16_t avgPq) {
    DvExtensionRecord r = ExtRecord(1);
    r.level1 = {minPq, maxPq, avgPq};
    return r;
}

DvExtensionRecord ExtLevel2(std::uint16_t targetMaxPq, std::int16_t msWeight) {
    DvExtensionRecord r = ExtRecord(2);
    // The five trim fields are all 2048; a test that needs other trims has to change the returned
    // record.
    r.level2 = {targetMaxPq, 2048, 2048, 2048, 2048, 2048, msWeight};
    return r;
}

DvExtensionRecord ExtLevel3(std::uint16_t minOffset, std::uint16_t maxOffset, std::uint16_t avgOffset) {
    DvExtensionRecord r = ExtRecord(3);
    r.level3 = {minOffset, maxOffset, avgOffset};
    return r;
}

DvExtensionRecord ExtLevel4(std::uint16_t anchorPq, std::uint16_t anchorPower) {
    DvExtensionRecord r = ExtRecord(4);
    r.level4 = {anchorPq, anchorPower};
    return r;
}

DvExtensionRecord ExtLevel5(std::uint16_t left, std::uint16_t right, std::uint16_t top,
                            std::uint16_t bottom) {
    DvExtensionRecord r = ExtRecord(5);
    r.level5 = {left, right, top, bottom};
    return r;
}

DvExtensionRecord ExtLevel8(const DvExtLevel8& payload) {
    DvExtensionRecord r = ExtRecord(8);
    r.level8 = payload;
    return r;
}

DvExtensionRecord ExtLevel9(std::uint8_t sourcePrimaryIndex, const std::optional<DvPrimaries>& primaries) {
    DvExtensionRecord r = ExtRecord(9);
    r.level9.source_primary_index = sourcePrimaryIndex;
    // Without primaries the record keeps its default ones, and WriteExtension still writes all 64
    // bytes of them.
    if (primaries) {
        r.level9.primaries = *primaries;
    }
    return r;
}

DvExtensionRecord ExtLevel10(const DvExtLevel10& payload) {
    DvExtensionRecord r = ExtRecord(10);
    r.level10 = payload;
    return r;
}

DvExtensionRecord ExtLevel11(std::uint8_t contentType, std::uint8_t whitepoint,
                             std::uint8_t referenceModeFlag) {
    DvExtensionRecord r = ExtRecord(11);
    r.level11 = {contentType, whitepoint, referenceModeFlag};
    return r;
}

DvExtensionRecord ExtLevel254(std::uint8_t dmMode, std::uint8_t dmVersionIndex) {
    DvExtensionRecord r = ExtRecord(254);
    r.level254 = {dmMode, dmVersionIndex};
    return r;
}

DvExtensionRecord ExtLevel255(std::uint8_t runMode, std::uint8_t runVersion,
                              std::array<std::uint8_t, 4> debug) {
    DvExtensionRecord r = ExtRecord(255);
    r.level255 = {runMode, runVersion, debug};
    return r;
}

// The numerators are fixed and `d` is the denominator of each, so 32767 gives the true
// chromaticities and any other value scales all eight together. A zero is passed through
// unchecked.
DvPrimaries Bt2020Primaries(std::int32_t d) {
    // Chromaticities × 32767, rounded: white D65 (0.3127, 0.3290), red (0.708, 0.292), green (0.170,
    // 0.797), blue (0.131, 0.046).
    return {{10246, d}, {10780, d}, {23199, d}, {9568, d}, {5570, d}, {26115, d}, {4292, d}, {1507, d}};
}

// A single-layer example: three quadratic luma pieces and one linear piece per chroma component.
// Its pivots rise strictly and its orders are 1 or 2, so the curves meet the checks of both
// parsers.
DvBlobDescription TypicalBlobDescription() {
    constexpr std::uint8_t e = 23;
    // All coefficients are fractions of this 1.0, which is 8388608 at e = 23. The divisors are
    // powers of two no larger than 256, so every division is exact; one / 128 is 65536.
    constexpr std::int64_t one = std::int64_t{1} << e;
    DvBlobDescription d;
    d.header = DefaultRpuHeader(e);
    d.header.vdr_rpu_profile = 1;
    const DvReshapingCurve y = PolynomialCurve(
        {0, 256, 640, 1023},
        {{2, 0, one, one / 8}, {2, one / 64, one * 7 / 8, one / 16}, {2, one / 32, one * 3 / 4, one / 8}});
    d.mapping = MakeMapping(y, PolynomialCurve({0, 1023}, {{1, one / 128, one * 63 / 64, 0}}),
                            PolynomialCurve({0, 1023}, {{1, one / 256, one * 127 / 128, 0}}));
    d.colour = DefaultColourMetadata();
    d.extensions = {
        ExtLevel1(0, 2081, 1000), ExtLevel2(2851), ExtLevel5(0, 0, 0, 0), ExtRecord(6), ExtLevel9(0),
        ExtLevel11(1, 0, 0)};
    return d;
}

// Differs from the typical blob in its mapping and residual settings. Compose mode can take it,
// with el_residual true; reshape mode stops at the residual check with ResidualRefused, before it
// reaches the MMR curves.
DvBlobDescription DualLayerMmrBlobDescription() {
    constexpr std::uint8_t e = 23;
    constexpr std::int64_t one = std::int64_t{1} << e;
    DvBlobDescription d = TypicalBlobDescription();
    d.header.vdr_rpu_profile = 0;
    d.header.disable_residual_flag = 0;
    std::array<std::int64_t, kDvMmrCoefs> coef{};
    coef[0] = one / 16;    // Y
    coef[1] = one / 2;     // Cb (own component for the Cb curve)
    coef[3] = -one / 32;   // Y·Cb
    coef[7] = one / 64;    // Y²
    coef[14] = -one / 128; // Y³
    std::array<std::int64_t, kDvMmrCoefs> coefCr = coef;
    // The Cr curve moves the weight of one half from the Cb term to the Cr term; the other terms,
    // including Y·Cb, stay as copied.
    coefCr[1] = 0;
    coefCr[2] = one / 2; // Cr
    // Replaces the whole mapping, NLQ records included, so the NLQ values have to be filled in
    // after this line.
    d.mapping = MakeMapping(PolynomialCurve({0, 512, 1023}, {{1, 0, one, 0}, {2, 0, one, one / 16}}),
                            MmrCurve(3, one / 4, coef), MmrCurve(3, one / 4, coefCr));
    d.mapping.nlq_method_idc = 0;
    for (DvNlqRecord& nlq : d.mapping.nlq) {
        // Slope 16384 and threshold 8192 in units of 2^-23. Either one being non-zero makes
        // AnyResidual report a residual.
        nlq = NlqRecord(512, one / 2, one / 512, one / 1024);
    }
    return d;
}

} // namespace SIGWEAVE::LAB
