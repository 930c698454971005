/*
 * Builds a DvBlobDescription from a JSON description by starting from default header, colour and
 * mapping values and overwriting only what the JSON names. Each JSON object gets its own
 * CDvJsonObject, which converts fields with range checks and remembers the keys looked up, so that
 * its closing Finish() call can refuse the rest. ParseBlobDescription drives the section readers,
 * and these pass a growing path down to nested objects and arrays. A bad value throws
 * LabInputError with that path, so no partly read description is returned. The header has to be
 * read before the mapping, because the default curves depend on its coefficient denominator.
 */
#include "lab/cli/blob_json.h"

#include "lab/cli/lab_error.h"

#include <limits>
#include <set>
#include <string_view>
#include <type_traits>

namespace SIGWEAVE::LAB {

using nlohmann::json;

namespace {

// One JSON object being read: every read names its path, and Finish() refuses keys nobody read.
class CDvJsonObject {
public:
    // Keeps a reference to the JSON value, not a copy, so the document must outlive this reader.
    // An empty path marks the root, which an error message calls "description".
    CDvJsonObject(const json& value, std::string path) : m_value(value), m_path(std::move(path)) {
        if (!value.is_object()) {
            Fail(m_path.empty() ? "description" : m_path, "expected an object");
        }
    }

    // Does not return, and the readers rely on that: code after a failed check may assume the
    // check passed. It is static so that array elements, which have no reader object of their own,
    // can report errors too.
    [[noreturn]] static void Fail(const std::string& path, const std::string& reason) {
        throw LabInputError(path + ": " + reason);
    }

    // Joins with a dot except at the root: "pivots" inside "mapping.curves[1]" becomes
    // "mapping.curves[1].pivots", while a root key stays bare.
    std::string PathOf(std::string_view key) const {
        return m_path.empty() ? std::string(key) : m_path + "." + std::string(key);
    }

    // Returns null for an absent key, which callers take as "keep the default". A key holding a
    // JSON null counts as present, so it reaches the type check and is refused there. The pointer
    // refers into the document.
    const json* Find(std::string_view key) {
        const auto it = m_value.find(key);
        if (it == m_value.end()) {
            return nullptr;
        }
        // Looking a key up is what makes it known to Finish(), whether or not the caller then uses
        // the value.
        m_seen.insert(std::string(key));
        return &*it;
    }

    template <class T>
    void Int(std::string_view key, T& out) {
        if (const json* value = Find(key)) {
            out = ReadInt<T>(*value, PathOf(key));
        }
    }

    // An absent key leaves the optional as it was, so an explicit 0 stays distinguishable from a
    // field that was not given.
    template <class T>
    void OptionalInt(std::string_view key, std::optional<T>& out) {
        if (const json* value = Find(key)) {
            out = ReadInt<T>(*value, PathOf(key));
        }
    }

    // An absent key keeps the whole array, but a present one replaces it whole: ReadIntArray
    // zeroes the elements a shorter list leaves out.
    template <class T, size_t N>
    void IntArray(std::string_view key, std::array<T, N>& out) {
        if (const json* value = Find(key)) {
            ReadIntArray(*value, PathOf(key), out);
        }
    }

    void Rational(std::string_view key, DvRational& out) {
        if (const json* value = Find(key)) {
            out = ReadRational(*value, PathOf(key));
        }
    }

    // Unlike IntArray, this needs exactly N entries: a short list is an error and is not padded,
    // since a zero-filled rational would have a zero denominator.
    template <size_t N>
    void RationalArray(std::string_view key, std::array<DvRational, N>& out) {
        if (const json* value = Find(key)) {
            const std::string path = PathOf(key);
            if (!value->is_array() || value->size() != N) {
                Fail(path, "expected " + std::to_string(N) + " rationals [num, den]");
            }
            for (size_t i = 0; i < N; ++i) {
                out[i] = ReadRational((*value)[i], path + "[" + std::to_string(i) + "]");
            }
        }
    }

    // Call this after the last read of the object, because a key looked up later would be reported
    // as unknown. Nothing calls it automatically: a reader that leaves it out silently accepts
    // misspelled keys.
    void Finish() const {
        for (auto it = m_value.begin(); it != m_value.end(); ++it) {
            if (m_seen.count(it.key()) == 0) {
                Fail(PathOf(it.key()), "unknown field");
            }
        }
    }

    // Converts without wrapping or rounding. For uint8_t, 255 passes, 300 fails with "does not fit
    // (at most 255)" and -1 fails with "is negative". Floating-point numbers such as 1.0, booleans
    // and strings are refused, even when their value would fit.
    template <class T>
    static T ReadInt(const json& value, const std::string& path) {
        static_assert(std::is_integral_v<T>);
        // The parser stores non-negative integers as unsigned, so this branch takes them for
        // signed targets too. It must come first, because is_number_integer() is also true for
        // unsigned values, and reading one above the int64_t range as signed would change it.
        if (value.is_number_unsigned()) {
            const uint64_t v = value.get<uint64_t>();
            if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
                Fail(path, std::to_string(v) + " does not fit (at most " +
                               std::to_string(std::numeric_limits<T>::max()) + ")");
            }
            return static_cast<T>(v);
        }
        // Parsed negative numbers arrive here, but a JSON value built in code from a signed
        // integer may also be non-negative, so the upper limit is checked again.
        if (value.is_number_integer()) {
            const int64_t v = value.get<int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                // The sign test has to precede the cast to uint64_t below, which would turn -1
                // into a huge positive number and give a misleading message.
                if (v < 0) {
                    Fail(path, std::to_string(v) + " is negative");
                }
                if (static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
                    Fail(path, std::to_string(v) + " does not fit (at most " +
                                   std::to_string(std::numeric_limits<T>::max()) + ")");
                }
            } else {
                if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                    v > static_cast<int64_t>(std::numeric_limits<T>::max())) {
                    Fail(path, std::to_string(v) + " does not fit (" +
                                   std::to_string(std::numeric_limits<T>::min()) + " to " +
                                   std::to_string(std::numeric_limits<T>::max()) + ")");
                }
            }
            return static_cast<T>(v);
        }
        Fail(path, "expected an integer");
    }

    // Accepts up to N integers. With N = 7, the list [5, 6] gives 5, 6 and five zeros, and an
    // empty list gives all zeros.
    template <class T, size_t N>
    static void ReadIntArray(const json& value, const std::string& path, std::array<T, N>& out) {
        if (!value.is_array() || value.size() > N) {
            Fail(path, "expected an array of at most " + std::to_string(N) + " integers");
        }
        // Clears old contents first, so defaults cannot survive behind a shorter list.
        out = {};
        for (size_t i = 0; i < value.size(); ++i) {
            out[i] = ReadInt<T>(value[i], path + "[" + std::to_string(i) + "]");
        }
    }

    // Both parts must fit int32_t. The pair is stored as written and not reduced, so [2, 4] stays
    // 2 over 4.
    static DvRational ReadRational(const json& value, const std::string& path) {
        if (!value.is_array() || value.size() != 2) {
            Fail(path, "expected a rational [num, den]");
        }
        return DvRational{ReadInt<int32_t>(value[0], path + "[0]"), ReadInt<int32_t>(value[1], path + "[1]")};
    }

private:
    const json& m_value;
    std::string m_path;
    // Keys looked up so far in this object only; a nested object has its own reader and its own
    // set.
    std::set<std::string> m_seen;
};

void ReadHeader(const json& value, DvRpuDataHeader& h) {
    CDvJsonObject o(value, "header");
    o.Int("rpu_type", h.rpu_type);
    o.Int("rpu_format", h.rpu_format);
    o.Int("vdr_rpu_profile", h.vdr_rpu_profile);
    o.Int("vdr_rpu_level", h.vdr_rpu_level);
    o.Int("chroma_resampling_explicit_filter_flag", h.chroma_resampling_explicit_filter_flag);
    o.Int("coef_data_type", h.coef_data_type);
    o.Int("coef_log2_denom", h.coef_log2_denom);
    o.Int("vdr_rpu_normalized_idc", h.vdr_rpu_normalized_idc);
    o.Int("bl_video_full_range_flag", h.bl_video_full_range_flag);
    o.Int("bl_bit_depth", h.bl_bit_depth);
    o.Int("el_bit_depth", h.el_bit_depth);
    o.Int("vdr_bit_depth", h.vdr_bit_depth);
    o.Int("spatial_resampling_filter_flag", h.spatial_resampling_filter_flag);
    o.Int("el_spatial_resampling_filter_flag", h.el_spatial_resampling_filter_flag);
    o.Int("disable_residual_flag", h.disable_residual_flag);
    o.Int("ext_mapping_idc_0_4", h.ext_mapping_idc_0_4);
    o.Int("ext_mapping_idc_5_7", h.ext_mapping_idc_5_7);
    o.Finish();
}

// A piece is spread over parallel arrays in the curve, and this fills index piece of each. The
// caller must keep piece below kDvMaxPieces, as ReadCurve does by checking the list's size first.
void ReadPiece(const json& value, const std::string& path, DvReshapingCurve& curve, size_t piece) {
    CDvJsonObject o(value, path);
    o.Int("mapping_idc", curve.mapping_idc[piece]);
    o.Int("poly_order", curve.poly_order[piece]);
    o.IntArray("poly_coef", curve.poly_coef[piece]);
    o.Int("mmr_order", curve.mmr_order[piece]);
    o.Int("mmr_constant", curve.mmr_constant[piece]);
    if (const json* coef = o.Find("mmr_coef")) {
        const std::string coefPath = o.PathOf("mmr_coef");
        if (!coef->is_array() || coef->size() > kDvMmrMaxOrder) {
            CDvJsonObject::Fail(coefPath, "expected up to 3 arrays (orders 1 to 3) of 7 integers");
        }
        // Rows not listed become zero. Row 0 holds order 1, and the number of rows does not set
        // mmr_order, which is a separate field.
        curve.mmr_coef[piece] = {};
        for (size_t order = 0; order < coef->size(); ++order) {
            CDvJsonObject::ReadIntArray((*coef)[order], coefPath + "[" + std::to_string(order) + "]",
                                        curve.mmr_coef[piece][order]);
        }
    }
    o.Finish();
}

void ReadCurve(const json& value, const std::string& path, DvReshapingCurve& curve) {
    CDvJsonObject o(value, path);
    if (const json* pivots = o.Find("pivots")) {
        CDvJsonObject::ReadIntArray(*pivots, o.PathOf("pivots"), curve.pivots);
        // The count follows the list, so a description normally needs no num_pivots. The cast
        // comes after ReadIntArray has refused a list longer than the pivot array.
        curve.num_pivots = static_cast<uint8_t>(pivots->size());
    }
    // Read after the pivots so that an explicit count wins: three pivots with "num_pivots": 5
    // store the count 5, which lets a description state a count that disagrees with its list.
    o.Int("num_pivots", curve.num_pivots);
    if (const json* pieces = o.Find("pieces")) {
        const std::string piecesPath = o.PathOf("pieces");
        if (!pieces->is_array() || pieces->size() > kDvMaxPieces) {
            CDvJsonObject::Fail(piecesPath, "expected an array of at most 8 pieces");
        }
        // A given list replaces all pieces, so nothing of the default identity curve stays in the
        // entries it omits. Without "pieces" the defaults stay, even if the pivots were changed.
        curve.mapping_idc = {};
        curve.poly_order = {};
        curve.poly_coef = {};
        curve.mmr_order = {};
        curve.mmr_constant = {};
        curve.mmr_coef = {};
        for (size_t i = 0; i < pieces->size(); ++i) {
            ReadPiece((*pieces)[i], piecesPath + "[" + std::to_string(i) + "]", curve, i);
        }
    }
    o.Finish();
}

// Expects m to hold complete defaults already, since absent fields are left alone.
void ReadMapping(const json& value, DvDataMapping& m) {
    CDvJsonObject o(value, "mapping");
    o.Int("vdr_rpu_id", m.vdr_rpu_id);
    o.Int("mapping_color_space", m.mapping_color_space);
    o.Int("mapping_chroma_format_idc", m.mapping_chroma_format_idc);
    if (const json* curves = o.Find("curves")) {
        const std::string path = o.PathOf("curves");
        if (!curves->is_array() || curves->size() > kDvComponents) {
            CDvJsonObject::Fail(path, "expected up to 3 curves (Y, Cb, Cr)");
        }
        // Curves are matched by position and merged: a list of one changes only Y, and Cb and Cr
        // keep their identity curves. An empty object as a placeholder leaves its component
        // unchanged.
        for (size_t c = 0; c < curves->size(); ++c) {
            ReadCurve((*curves)[c], path + "[" + std::to_string(c) + "]", m.curves[c]);
        }
    }
    o.Int("nlq_method_idc", m.nlq_method_idc);
    o.Int("num_x_partitions", m.num_x_partitions);
    o.Int("num_y_partitions", m.num_y_partitions);
    if (const json* nlq = o.Find("nlq")) {
        const std::string path = o.PathOf("nlq");
        if (!nlq->is_array() || nlq->size() > kDvComponents) {
            CDvJsonObject::Fail(path, "expected up to 3 NLQ records (Y, Cb, Cr)");
        }
        for (size_t c = 0; c < nlq->size(); ++c) {
            // Each record has its own reader, so an unknown key is reported with its component,
            // for example "mapping.nlq[2].name".
            CDvJsonObject r((*nlq)[c], path + "[" + std::to_string(c) + "]");
            r.Int("nlq_offset", m.nlq[c].nlq_offset);
            r.Int("vdr_in_max", m.nlq[c].vdr_in_max);
            r.Int("linear_deadzone_slope", m.nlq[c].linear_deadzone_slope);
            r.Int("linear_deadzone_threshold", m.nlq[c].linear_deadzone_threshold);
            r.Finish();
        }
    }
    o.IntArray("nlq_pivots", m.nlq_pivots);
    o.Finish();
}

// Fields not given keep the default colour metadata. The matrices and the offset are replaced
// whole or not at all, because RationalArray demands the full count.
void ReadColour(const json& value, DvColourMetadata& c) {
    CDvJsonObject o(value, "colour");
    o.Int("dm_metadata_id", c.dm_metadata_id);
    o.Int("scene_refresh_flag", c.scene_refresh_flag);
    o.RationalArray("ycc_to_rgb_matrix", c.ycc_to_rgb_matrix);
    o.RationalArray("ycc_to_rgb_offset", c.ycc_to_rgb_offset);
    o.RationalArray("rgb_to_lms_matrix", c.rgb_to_lms_matrix);
    o.Int("signal_eotf", c.signal_eotf);
    o.Int("signal_eotf_param0", c.signal_eotf_param0);
    o.Int("signal_eotf_param1", c.signal_eotf_param1);
    o.Int("signal_eotf_param2", c.signal_eotf_param2);
    o.Int("signal_bit_depth", c.signal_bit_depth);
    o.Int("signal_color_space", c.signal_color_space);
    o.Int("signal_chroma_format", c.signal_chroma_format);
    o.Int("signal_full_range_flag", c.signal_full_range_flag);
    o.Int("source_min_pq", c.source_min_pq);
    o.Int("source_max_pq", c.source_max_pq);
    o.Int("source_diagonal", c.source_diagonal);
    o.Finish();
}

// Takes the parent's reader, not the JSON value, because "primaries" must be marked as seen there;
// otherwise the parent's Finish() would refuse it.
void ReadPrimaries(CDvJsonObject& o, DvPrimaries& p) {
    if (const json* value = o.Find("primaries")) {
        CDvJsonObject q(*value, o.PathOf("primaries"));
        q.Rational("white_x", p.white_x);
        q.Rational("white_y", p.white_y);
        q.Rational("red_x", p.red_x);
        q.Rational("red_y", p.red_y);
        q.Rational("green_x", p.green_x);
        q.Rational("green_y", p.green_y);
        q.Rational("blue_x", p.blue_x);
        q.Rational("blue_y", p.blue_y);
        q.Finish();
    }
}

// The level decides which keys are legal. A level 1 record with "trim_slope" matches no read in
// its case, so Finish() reports that key as an unknown field.
DvExtensionRecord ReadRecord(const json& value, const std::string& path) {
    CDvJsonObject o(value, path);
    DvExtensionRecord r;
    const json* level = o.Find("level");
    if (level == nullptr) {
        CDvJsonObject::Fail(path, "an extension record needs a \"level\"");
    }
    // The uint8_t target limits the level to 0 through 255, and it is stored before the switch, so
    // levels without a case keep their number too.
    r.level = CDvJsonObject::ReadInt<uint8_t>(*level, o.PathOf("level"));
    switch (r.level) {
    case 1:
        o.Int("min_pq", r.level1.min_pq);
        o.Int("max_pq", r.level1.max_pq);
        o.Int("avg_pq", r.level1.avg_pq);
        break;
    case 2:
        o.Int("target_max_pq", r.level2.target_max_pq);
        o.Int("trim_slope", r.level2.trim_slope);
        o.Int("trim_offset", r.level2.trim_offset);
        o.Int("trim_power", r.level2.trim_power);
        o.Int("trim_chroma_weight", r.level2.trim_chroma_weight);
        o.Int("trim_saturation_gain", r.level2.trim_saturation_gain);
        o.Int("ms_weight", r.level2.ms_weight);
        break;
    case 3:
        o.Int("min_pq_offset", r.level3.min_pq_offset);
        o.Int("max_pq_offset", r.level3.max_pq_offset);
        o.Int("avg_pq_offset", r.level3.avg_pq_offset);
        break;
    case 4:
        o.Int("anchor_pq", r.level4.anchor_pq);
        o.Int("anchor_power", r.level4.anchor_power);
        break;
    case 5:
        o.Int("left_offset", r.level5.left_offset);
        o.Int("right_offset", r.level5.right_offset);
        o.Int("top_offset", r.level5.top_offset);
        o.Int("bottom_offset", r.level5.bottom_offset);
        break;
    case 8:
        o.Int("target_display_index", r.level8.target_display_index);
        o.Int("trim_slope", r.level8.trim_slope);
        o.Int("trim_offset", r.level8.trim_offset);
        o.Int("trim_power", r.level8.trim_power);
        o.Int("trim_chroma_weight", r.level8.trim_chroma_weight);
        o.Int("trim_saturation_gain", r.level8.trim_saturation_gain);
        o.Int("ms_weight", r.level8.ms_weight);
        o.Int("target_mid_contrast", r.level8.target_mid_contrast);
        o.Int("clip_trim", r.level8.clip_trim);
        o.IntArray("saturation_vector_field", r.level8.saturation_vector_field);
        o.IntArray("hue_vector_field", r.level8.hue_vector_field);
        break;
    case 9:
        o.Int("source_primary_index", r.level9.source_primary_index);
        // Custom primaries are read whatever the index says, so a description may combine them
        // freely.
        ReadPrimaries(o, r.level9.primaries);
        break;
    case 10:
        o.Int("target_display_index", r.level10.target_display_index);
        o.Int("target_max_pq", r.level10.target_max_pq);
        o.Int("target_min_pq", r.level10.target_min_pq);
        o.Int("target_primary_index", r.level10.target_primary_index);
        ReadPrimaries(o, r.level10.primaries);
        break;
    case 11:
        o.Int("content_type", r.level11.content_type);
        o.Int("whitepoint", r.level11.whitepoint);
        o.Int("reference_mode_flag", r.level11.reference_mode_flag);
        break;
    case 254:
        o.Int("dm_mode", r.level254.dm_mode);
        o.Int("dm_version_index", r.level254.dm_version_index);
        break;
    case 255:
        o.Int("dm_run_mode", r.level255.dm_run_mode);
        o.Int("dm_run_version", r.level255.dm_run_version);
        o.IntArray("dm_debug", r.level255.dm_debug);
        break;
    default:
        // Other levels (6, 7, unknown ones) carry no fields the library reads: the record is the level
        // byte alone, which lets a description test how they are handled.
        break;
    }
    o.Finish();
    return r;
}

// Regions placed beyond this are refused: the writer would have to allocate up to there.
constexpr uint64_t kMaxBlobBytes = uint64_t{1} << 24;

// Optional positions left out stay empty. The root_* values are absent from the limit table below,
// so only their integer types bound them.
void ReadLayout(const json& value, DvBlobLayout& layout) {
    CDvJsonObject o(value, "layout");
    o.OptionalInt("header_at", layout.header_at);
    o.OptionalInt("mapping_at", layout.mapping_at);
    o.OptionalInt("colour_at", layout.colour_at);
    o.OptionalInt("ext_at", layout.ext_at);
    o.Int("ext_stride", layout.ext_stride);
    o.OptionalInt("root_header_offset", layout.root_header_offset);
    o.OptionalInt("root_mapping_offset", layout.root_mapping_offset);
    o.OptionalInt("root_color_offset", layout.root_color_offset);
    o.OptionalInt("root_ext_block_offset", layout.root_ext_block_offset);
    o.OptionalInt("root_ext_block_size", layout.root_ext_block_size);
    o.OptionalInt("root_num_ext_blocks", layout.root_num_ext_blocks);
    o.OptionalInt("total_size", layout.total_size);
    // Built after the reads, since it copies the values. ext_stride is not optional and becomes a
    // filled entry, so it is checked even when the JSON does not give it.
    const std::pair<const char*, std::optional<uint64_t>> limits[] = {
        {"header_at", layout.header_at}, {"mapping_at", layout.mapping_at}, {"colour_at", layout.colour_at},
        {"ext_at", layout.ext_at},       {"ext_stride", layout.ext_stride}, {"total_size", layout.total_size},
    };
    for (const auto& [name, limit] : limits) {
        // The limit is inclusive: 16777216 passes and 16777217 fails. Each value is checked alone,
        // not as a sum with a region's size.
        if (limit && *limit > kMaxBlobBytes) {
            CDvJsonObject::Fail(o.PathOf(name), "at most " + std::to_string(kMaxBlobBytes) + " (16 MiB)");
        }
    }
    o.Finish();
}

} // namespace

// An empty object is valid and gives the defaults with no extension records. Any error leaves by
// exception.
DvBlobDescription ParseBlobDescription(const json& description) {
    DvBlobDescription d;
    d.header = DefaultRpuHeader();
    d.colour = DefaultColourMetadata();
    CDvJsonObject root(description, "");
    if (const json* header = root.Find("header")) {
        ReadHeader(*header, d.header);
    }
    // Identity curves in the header's denominator (an out-of-range one is for the reader to refuse).
    const auto identity = LinearCurve(d.header.coef_log2_denom <= 32 ? d.header.coef_log2_denom : 23);
    // Has to follow ReadHeader, or the curves would be scaled for the default denominator. With
    // coef_log2_denom 40 the header keeps 40 while the curves are built with 23.
    d.mapping = MakeMapping(identity, identity, identity);
    if (const json* mapping = root.Find("mapping")) {
        ReadMapping(*mapping, d.mapping);
    }
    if (const json* colour = root.Find("colour")) {
        ReadColour(*colour, d.colour);
    }
    if (const json* blocks = root.Find("ext_blocks")) {
        if (!blocks->is_array() || blocks->size() > 64) {
            CDvJsonObject::Fail("ext_blocks", "expected an array of at most 64 records");
        }
        for (size_t i = 0; i < blocks->size(); ++i) {
            // Records keep their JSON order, and several of the same level are all kept.
            d.extensions.push_back(ReadRecord((*blocks)[i], "ext_blocks[" + std::to_string(i) + "]"));
        }
    }
    if (const json* layout = root.Find("layout")) {
        ReadLayout(*layout, d.layout);
    }
    // Catches misspelled section names, but only after the known sections were read, so an error
    // inside one of those is reported first.
    root.Finish();
    return d;
}

} // namespace SIGWEAVE::LAB
