/*
 * Converts extension records between two layouts: little-endian at fixed offsets in the blob, and
 * compact big-endian blocks in the DM bytes. ReadExtensionRecord fills the one member that matches
 * the level, and AppendExtensionBlock later switches on the same level to write it out. Reading
 * accepts unknown levels with an empty payload, while appending refuses them, so the caller must
 * drop a record it wants ignored before appending. Levels 8, 9 and 10 vary in length, which is
 * settled before the prefix is written.
 */
#include "sigweave/metadata/extension_blocks.h"

#include "sigweave/base/byte_io.h"

#include <algorithm>

namespace SIGWEAVE {

namespace {

// Each rational takes eight bytes, numerator then denominator, so the set spans 64 bytes from
// `offset`.
DvPrimaries ReadPrimaries(DvLeReader& reader, std::size_t offset) noexcept {
    DvRational values[8];
    for (std::size_t i = 0; i < 8; ++i) {
        values[i] = {reader.I32(offset + 8 * i), reader.I32(offset + 8 * i + 4)};
    }
    return {values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7]};
}

// Zero numerators for both white coordinates mean that no primaries were given; the other six
// values are not consulted. This chooses between the short and long forms of levels 9 and 10.
bool PrimariesPresent(const DvPrimaries& p) noexcept {
    return p.white_x.num != 0 || p.white_y.num != 0;
}

// Needed because WritePrimaries emits numerators only, so a different denominator would be lost
// without notice.
bool PrimariesDenominatorsValid(const DvPrimaries& p) noexcept {
    const DvRational all[8] = {p.white_x, p.white_y, p.red_x,  p.red_y,
                               p.green_x, p.green_y, p.blue_x, p.blue_y};
    return std::all_of(std::begin(all), std::end(all),
                       [](const DvRational& r) { return r.den == kPrimariesDenominator; });
}

// Emits 16 bytes, the difference between the short and long payloads of levels 9 and 10. White is
// first in the blob but last here.
template <std::size_t N>
void WritePrimaries(DvBigEndianWriter<N>& writer, const DvPrimaries& p) noexcept {
    // Red, green, blue, then white: the low 16 bits of each numerator.
    const DvRational order[8] = {p.red_x,  p.red_y,  p.green_x, p.green_y,
                                 p.blue_x, p.blue_y, p.white_x, p.white_y};
    for (const DvRational& r : order) {
        writer.U16(static_cast<std::uint16_t>(r.num));
    }
}

template <typename Array>
bool AnyNonZero(const Array& values) noexcept {
    return std::any_of(values.begin(), values.end(), [](std::uint8_t v) { return v != 0; });
}

// Payload length of a level 8 block: the optional groups are cumulative.
std::uint32_t Level8Length(const DvExtLevel8& l8) noexcept {
    // Each flag includes the ones before it, because a reader can tell which groups are present
    // only from the length. The base is 1 + 6 · 2 = 13 bytes, and the groups add 2, 2, 6 and 6. If
    // only clip_trim is set, the length is 17 and a zero target_mid_contrast is still written
    // ahead of it.
    const bool hue = AnyNonZero(l8.hue_vector_field);
    const bool saturation = hue || AnyNonZero(l8.saturation_vector_field);
    const bool clip = saturation || l8.clip_trim != 0;
    const bool midContrast = clip || l8.target_mid_contrast != 0;
    return hue ? 29 : saturation ? 23 : clip ? 17 : midContrast ? 15 : 13;
}

} // namespace

std::optional<DvExtensionRecord> ReadExtensionRecord(DvMetadataBlob blob, std::uint64_t offset) noexcept {
    // Must come before the subspan below, which has undefined behaviour when the range lies
    // outside the blob.
    if (!BlobRegionReadable(blob.size(), offset, kExtensionRecordSize)) {
        return std::nullopt;
    }
    // The reader sees just this record, so the offsets below are relative to its start.
    DvLeReader r(blob.subspan(static_cast<std::size_t>(offset), kExtensionRecordSize));
    DvExtensionRecord rec;
    rec.level = r.U8(0);
    switch (rec.level) {
    case 1:
        rec.level1 = {r.U16(4), r.U16(6), r.U16(8)};
        break;
    case 2:
        rec.level2 = {r.U16(4), r.U16(6), r.U16(8), r.U16(10), r.U16(12), r.U16(14), r.I16(16)};
        break;
    case 3:
        rec.level3 = {r.U16(4), r.U16(6), r.U16(8)};
        break;
    case 4:
        rec.level4 = {r.U16(4), r.U16(6)};
        break;
    case 5:
        rec.level5 = {r.U16(4), r.U16(6), r.U16(8), r.U16(10)};
        break;
    case 8: {
        DvExtLevel8& l8 = rec.level8;
        l8.target_display_index = r.U8(4);
        // Byte 5 is skipped: 16-bit fields sit at even offsets after the single-byte index.
        l8.trim_slope = r.U16(6);
        l8.trim_offset = r.U16(8);
        l8.trim_power = r.U16(10);
        l8.trim_chroma_weight = r.U16(12);
        l8.trim_saturation_gain = r.U16(14);
        l8.ms_weight = r.U16(16);
        l8.target_mid_contrast = r.U16(18);
        l8.clip_trim = r.U16(20);
        // The two vectors are adjacent: saturation in bytes 22 to 27, hue in bytes 28 to 33.
        for (std::size_t i = 0; i < 6; ++i) {
            l8.saturation_vector_field[i] = r.U8(22 + i);
            l8.hue_vector_field[i] = r.U8(28 + i);
        }
        break;
    }
    case 9:
        rec.level9.source_primary_index = r.U8(4);
        // Bytes 5 to 7 are not read; the primaries fill bytes 8 to 71.
        rec.level9.primaries = ReadPrimaries(r, 8);
        break;
    case 10:
        rec.level10.target_display_index = r.U8(4);
        rec.level10.target_max_pq = r.U16(6);
        rec.level10.target_min_pq = r.U16(8);
        rec.level10.target_primary_index = r.U8(10);
        // The primaries fill bytes 12 to 75, so this level reaches the very end of the 76-byte
        // record and sets the size that must be readable.
        rec.level10.primaries = ReadPrimaries(r, 12);
        break;
    case 11:
        rec.level11 = {r.U8(4), r.U8(5), r.U8(6)};
        break;
    case 254:
        rec.level254 = {r.U8(4), r.U8(5)};
        break;
    case 255:
        rec.level255.dm_run_mode = r.U8(4);
        rec.level255.dm_run_version = r.U8(5);
        for (std::size_t i = 0; i < 4; ++i) {
            rec.level255.dm_debug[i] = r.U8(6 + i);
        }
        break;
    default:
        break; // level 6 and unknown levels carry nothing that is read
    }
    // One check after the switch covers the reads of every level.
    if (!r.Ok()) {
        return std::nullopt;
    }
    return rec;
}

bool AppendExtensionBlock(const DvExtensionRecord& record, DvDmBytes& out) noexcept {
    // Built in a scratch buffer and appended whole, so a failure leaves `out` as it was.
    DvByteBuffer<64> block;
    DvBigEndianWriter writer(block);
    // The length counts the payload alone, without these five bytes. It is written before the
    // payload and not compared with it afterwards, so each case must pass exactly the number of
    // bytes it goes on to write.
    auto prefix = [&](std::uint32_t length) {
        writer.U32(length);
        writer.U8(record.level);
    };
    switch (record.level) {
    case 1:
        prefix(6);
        writer.U16(record.level1.min_pq);
        writer.U16(record.level1.max_pq);
        writer.U16(record.level1.avg_pq);
        break;
    case 2: {
        const DvExtLevel2& l2 = record.level2;
        // Six unsigned fields and the signed ms_weight, two bytes each.
        prefix(14);
        writer.U16(l2.target_max_pq);
        writer.U16(l2.trim_slope);
        writer.U16(l2.trim_offset);
        writer.U16(l2.trim_power);
        writer.U16(l2.trim_chroma_weight);
        writer.U16(l2.trim_saturation_gain);
        writer.I16(l2.ms_weight);
        break;
    }
    case 3:
        prefix(6);
        writer.U16(record.level3.min_pq_offset);
        writer.U16(record.level3.max_pq_offset);
        writer.U16(record.level3.avg_pq_offset);
        break;
    case 4:
        prefix(4);
        writer.U16(record.level4.anchor_pq);
        writer.U16(record.level4.anchor_power);
        break;
    case 5:
        prefix(8);
        writer.U16(record.level5.left_offset);
        writer.U16(record.level5.right_offset);
        writer.U16(record.level5.top_offset);
        writer.U16(record.level5.bottom_offset);
        break;
    case 8: {
        const DvExtLevel8& l8 = record.level8;
        // The same value drives the prefix and the tests below, which keeps the announced and
        // written sizes equal.
        const std::uint32_t length = Level8Length(l8);
        prefix(length);
        writer.U8(l8.target_display_index);
        writer.U16(l8.trim_slope);
        writer.U16(l8.trim_offset);
        writer.U16(l8.trim_power);
        writer.U16(l8.trim_chroma_weight);
        writer.U16(l8.trim_saturation_gain);
        writer.U16(l8.ms_weight);
        // The thresholds are the lengths from Level8Length. A length of 23 writes the first three
        // optional groups and leaves out hue.
        if (length >= 15) {
            writer.U16(l8.target_mid_contrast);
        }
        if (length >= 17) {
            writer.U16(l8.clip_trim);
        }
        if (length >= 23) {
            for (std::uint8_t v : l8.saturation_vector_field) {
                writer.U8(v);
            }
        }
        if (length >= 29) {
            for (std::uint8_t v : l8.hue_vector_field) {
                writer.U8(v);
            }
        }
        break;
    }
    case 9: {
        const DvExtLevel9& l9 = record.level9;
        const bool primaries = PrimariesPresent(l9.primaries);
        // Denominators matter only when primaries are written; a record without them passes
        // whatever its denominators are.
        if (primaries && !PrimariesDenominatorsValid(l9.primaries)) {
            return false;
        }
        // One index byte, plus 16 bytes of primaries when present.
        prefix(primaries ? 17 : 1);
        writer.U8(l9.source_primary_index);
        if (primaries) {
            WritePrimaries(writer, l9.primaries);
        }
        break;
    }
    case 10: {
        const DvExtLevel10& l10 = record.level10;
        const bool primaries = PrimariesPresent(l10.primaries);
        if (primaries && !PrimariesDenominatorsValid(l10.primaries)) {
            return false;
        }
        // The fixed part is 1 + 2 + 2 + 1 = 6 bytes; primaries bring it to 22.
        prefix(primaries ? 22 : 6);
        writer.U8(l10.target_display_index);
        writer.U16(l10.target_max_pq);
        writer.U16(l10.target_min_pq);
        writer.U8(l10.target_primary_index);
        if (primaries) {
            WritePrimaries(writer, l10.primaries);
        }
        break;
    }
    case 11: {
        const DvExtLevel11& l11 = record.level11;
        prefix(4);
        writer.U8(l11.content_type);
        // The white point takes the upper four bits and the flag becomes bit 3: white point 2 with
        // the flag set gives 0x28. The cast keeps only the low four bits of the white point.
        writer.U8(static_cast<std::uint8_t>((l11.whitepoint << 4) | (l11.reference_mode_flag != 0 ? 8 : 0)));
        // Two zero bytes complete the announced payload of 4.
        writer.U8(0);
        writer.U8(0);
        break;
    }
    case 254:
        prefix(2);
        writer.U8(record.level254.dm_mode);
        writer.U8(record.level254.dm_version_index);
        break;
    case 255:
        // Two single bytes and the four debug bytes.
        prefix(6);
        writer.U8(record.level255.dm_run_mode);
        writer.U8(record.level255.dm_run_version);
        for (std::uint8_t v : record.level255.dm_debug) {
            writer.U8(v);
        }
        break;
    default:
        return false; // level 7 and levels without a payload definition
    }
    // The first test covers the scratch buffer, the second the space left in `out`.
    return writer.Ok() && out.Append(block.Span());
}

} // namespace SIGWEAVE
