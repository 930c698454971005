/*
 * Turns a blob's colour metadata and extension records into the DM bytes. Both BuildDmMetadata
 * overloads end in Build, which checks its inputs, has WriteDmHeader append the fixed header,
 * collects the records, possibly adds default blocks, sorts them and appends each one. The order
 * matters: the header must come first so that the block count lands at its fixed offset, and that
 * count is patched in once the final number is known. A rejection at any step yields a result
 * whose `valid` is false.
 */
#include "sigweave/metadata/dm_metadata.h"

#include "sigweave/base/byte_io.h"

#include <array>

namespace SIGWEAVE {

namespace {

// Extension records after level 6 is dropped (at most 32) plus the four default blocks.
constexpr std::size_t kMaxCollected = kMaxExtensionBlocks + 4;

// n/d in units of 2^-k, accepted only when d > 0 and the division is exact. |n| < 2^31 and k <= 28,
// so n · 2^k stays far inside 64 bits.
bool ToFixed(const DvRational& value, unsigned k, std::int64_t& out) noexcept {
    // A zero denominator would make the remainder and division below undefined; negative ones are
    // refused as well.
    if (value.den <= 0) {
        return false;
    }
    // Multiplies rather than shifts because the numerator may be negative. With k = 13, 1/2 gives
    // 8192 / 2 = 4096, while 1/3 is refused because 8192 % 3 is 2.
    const std::int64_t scaled = static_cast<std::int64_t>(value.num) * (std::int64_t{1} << k);
    if (scaled % value.den != 0) {
        return false;
    }
    out = scaled / value.den;
    return true;
}

// The bounds are those of a signed 16-bit value, since WriteDmHeader narrows each entry to I16.
// With k = 13 that admits -4 up to just below 4, with k = 14 -2 up to just below 2. On false,
// `out` may be partly filled.
bool ConvertMatrix(const std::array<DvRational, 9>& matrix, unsigned k,
                   std::array<std::int32_t, 9>& out) noexcept {
    for (std::size_t i = 0; i < 9; ++i) {
        std::int64_t q = 0;
        if (!ToFixed(matrix[i], k, q) || q < -32768 || q > 32767) {
            return false;
        }
        out[i] = static_cast<std::int32_t>(q);
    }
    return true;
}

// Gate for the whole conversion: one unexpected field rejects the metadata. The PQ limits must be
// ordered and fit 12 bits.
bool ColourAcceptable(const DvColourMetadata& colour) noexcept {
    return colour.signal_eotf == 65535 && colour.signal_eotf_param0 == 0 && colour.signal_eotf_param1 == 0 &&
           colour.signal_eotf_param2 == 0 && colour.signal_bit_depth == 12 &&
           (colour.signal_color_space == 0 || colour.signal_color_space == 2) &&
           colour.signal_chroma_format == 0 && colour.signal_full_range_flag == 1 &&
           colour.source_min_pq <= colour.source_max_pq && colour.source_max_pq < 4096;
}

// Looks only at the first `count` entries; the rest of the array is still default-constructed.
bool HasLevel(const std::array<DvExtensionRecord, kMaxCollected>& records, std::size_t count,
              std::uint8_t level) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        if (records[i].level == level) {
            return true;
        }
    }
    return false;
}

// `count` excludes dropped level 6 records, so a blob holding only those counts as empty. In mode
// 3, with level 2 but no level 254, a reference peak of 3000 against a source maximum of 2900 adds
// the defaults; a peak of 0 does not. An unknown mode behaves like kUpgradeNever.
bool AddDefaults(std::uint32_t mode, std::uint32_t referencePeak, std::uint32_t sourceMaxPq,
                 std::size_t count, bool hasLevel2, bool hasLevel254) noexcept {
    switch (mode) {
    case kUpgradeUnlessTrimmed:
        return count == 0 || (!hasLevel2 && !hasLevel254);
    case kUpgradeUnlessLevel254:
        return !hasLevel254;
    case kUpgradeByReferencePeak:
        return count == 0 ||
               (!hasLevel254 && (!hasLevel2 || (referencePeak != 0 && referencePeak >= sourceMaxPq)));
    default:
        return false;
    }
}

// Sort key: the content-mapping 4.0 levels after all others, each group in ascending level.
unsigned SortKey(std::uint8_t level) noexcept {
    // The offset of 256 exceeds the largest uint8_t level, so the groups cannot mix: level 255
    // keeps key 255 and still sorts before level 3 with key 259.
    const bool v4 = level == 3 || level == 8 || level == 9 || level == 10 || level == 11 || level == 254;
    return (v4 ? 256u : 0u) + level;
}

} // namespace

// Everything is converted and serialised into locals first, so a value that does not convert
// leaves both `out` and `signalColour` untouched.
bool WriteDmHeader(const DvColourMetadata& colour, DvDmBytes& out, DvSignalColour& signalColour) noexcept {
    DvSignalColour converted;
    if (!ConvertMatrix(colour.ycc_to_rgb_matrix, 13, converted.ycc_to_rgb) ||
        !ConvertMatrix(colour.rgb_to_lms_matrix, 14, converted.rgb_to_lms)) {
        return false;
    }
    // Offsets are stored as unsigned 32-bit values in units of 2^-28, so they run from 0 to just
    // below 16; 1/2 becomes 134217728.
    for (std::size_t i = 0; i < 3; ++i) {
        std::int64_t q = 0;
        if (!ToFixed(colour.ycc_to_rgb_offset[i], 28, q) || q < 0 || q > 0xFFFFFFFFll) {
            return false;
        }
        converted.ycc_to_rgb_offset[i] = static_cast<std::uint32_t>(q);
    }
    converted.signal_color_space = colour.signal_color_space;

    DvByteBuffer<kDmHeaderSize> header;
    DvBigEndianWriter writer(header);
    // The write order is the layout: bytes 2 to 19 hold the first matrix, 20 to 31 the offsets, 32
    // to 49 the second matrix, and 50 to 70 the scalar fields. Moving a field shifts all that
    // follow it.
    writer.U8(0);
    writer.U8(colour.scene_refresh_flag);
    for (std::int32_t v : converted.ycc_to_rgb) {
        writer.I16(static_cast<std::int16_t>(v));
    }
    for (std::uint32_t v : converted.ycc_to_rgb_offset) {
        writer.U32(v);
    }
    for (std::int32_t v : converted.rgb_to_lms) {
        writer.I16(static_cast<std::int16_t>(v));
    }
    writer.U16(colour.signal_eotf);
    writer.U16(colour.signal_eotf_param0);
    writer.U16(colour.signal_eotf_param1);
    writer.U32(colour.signal_eotf_param2);
    writer.U8(colour.signal_bit_depth);
    writer.U8(colour.signal_color_space);
    writer.U8(1); // the tunnelled signal's chroma format; the source value is not copied
    writer.U8(colour.signal_full_range_flag);
    writer.U16(colour.source_min_pq);
    writer.U16(colour.source_max_pq);
    writer.U16(colour.source_diagonal);
    writer.U8(0); // block count, set by the caller
    // The exact size check ties the writes above to kDmHeaderSize, which keeps the count byte at
    // offset 70.
    if (!writer.Ok() || header.size() != kDmHeaderSize || !out.Append(header.Span())) {
        return false;
    }
    signalColour = converted;
    return true;
}

namespace {

// The DM bytes from the root and header already read from `blob`; the colour metadata and the extension
// records are read here.
DvDmMetadata Build(DvMetadataBlob blob, const std::optional<DvBlobRoot>& root,
                   const std::optional<DvRpuDataHeader>& header, std::uint32_t upgradeMode,
                   std::uint32_t referencePeak) noexcept {
    // Returned by every rejection below and never filled in, so partial work in `built` cannot
    // leak out.
    DvDmMetadata result;
    if (!root) {
        return result;
    }
    const std::optional<DvColourMetadata> colour = ReadColourMetadata(blob, root->color_offset);
    // Must precede the record loop, which indexes `records` without a check of its own and relies
    // on the declared count being capped here.
    if (!colour || !header || header->vdr_bit_depth != 12 || !ExtensionArrayValid(blob.size(), *root)) {
        return result;
    }
    if (!ColourAcceptable(*colour)) {
        return result;
    }
    DvDmMetadata built;
    if (!WriteDmHeader(*colour, built.bytes, built.signal_colour)) {
        return result;
    }

    std::array<DvExtensionRecord, kMaxCollected> records{};
    std::size_t count = 0;
    const std::uint32_t declared = static_cast<std::uint32_t>(root->num_ext_blocks);
    for (std::uint32_t i = 0; i < declared; ++i) {
        // The extension array rule bounds offset + i · stride by the blob size: no wrap.
        const std::uint64_t offset = root->ext_block_offset + std::uint64_t{i} * root->ext_block_size;
        const std::optional<DvExtensionRecord> record = ReadExtensionRecord(blob, offset);
        if (!record) {
            return result;
        }
        // Level 6 has to be dropped here: AppendExtensionBlock refuses it, which would reject the
        // whole metadata.
        if (record->level != 6) {
            records[count++] = *record;
        }
    }
    const std::size_t collected = count;
    // Taken before the defaults are added, so the flag describes the blob and not the output.
    built.source_had_level254 = HasLevel(records, collected, 254);
    built.source_max_pq = colour->source_max_pq;

    // The four defaults serialise to 11 + 6 + 9 + 7 = 33 bytes, prefixes included. Level 9 has no
    // primaries and so takes its one-byte payload.
    if (AddDefaults(upgradeMode, referencePeak, colour->source_max_pq, collected,
                    HasLevel(records, collected, 2), built.source_had_level254)) {
        DvExtensionRecord level3;
        level3.level = 3;
        level3.level3 = {2048, 2048, 2048};
        DvExtensionRecord level9;
        level9.level = 9;
        DvExtensionRecord level11;
        level11.level = 11;
        level11.level11 = {1, 0, 0};
        DvExtensionRecord level254;
        level254.level = 254;
        level254.level254 = {0, 2};
        records[count++] = level3;
        records[count++] = level9;
        records[count++] = level11;
        records[count++] = level254;
        built.added_v4_blocks = true;
    }

    // Stable insertion sort over at most 36 indices: equal levels keep their blob order, nothing allocates.
    std::array<std::uint8_t, kMaxCollected> order{};
    // Sorts indices instead of moving the much larger records. Levels 8, 1, 255, 5 have keys 264,
    // 1, 255, 5 and come out as 1, 5, 255, 8.
    for (std::size_t i = 0; i < count; ++i) {
        order[i] = static_cast<std::uint8_t>(i);
        for (std::size_t j = i;
             j > 0 && SortKey(records[order[j - 1]].level) > SortKey(records[order[j]].level); --j) {
            std::swap(order[j - 1], order[j]);
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        // One record that cannot be serialised, or no longer fits the 512 bytes, rejects
        // everything; blocks are not skipped.
        if (!AppendExtensionBlock(records[order[i]], built.bytes)) {
            return result;
        }
    }
    // Replaces the 0 written by WriteDmHeader. The count includes added defaults and excludes
    // level 6; at most 36, it fits the byte.
    built.bytes[kDmBlockCountOffset] = static_cast<std::uint8_t>(count);
    built.valid = true;
    return built;
}

} // namespace

DvDmMetadata BuildDmMetadata(const DvBlobReading& reading, std::uint32_t upgradeMode,
                             std::uint32_t referencePeak) noexcept {
    return Build(reading.blob, reading.root, reading.header, upgradeMode, referencePeak);
}

DvDmMetadata BuildDmMetadata(DvMetadataBlob blob, std::uint32_t upgradeMode,
                             std::uint32_t referencePeak) noexcept {
    // Only the root and the header: the mapping is not needed here.
    const std::optional<DvBlobRoot> root = ReadBlobRoot(blob);
    // Without a root there is no header offset to follow; Build turns either absence into an
    // invalid result.
    const std::optional<DvRpuDataHeader> header =
        root ? ReadRpuDataHeader(blob, root->header_offset) : std::nullopt;
    return Build(blob, root, header, upgradeMode, referencePeak);
}

} // namespace SIGWEAVE
