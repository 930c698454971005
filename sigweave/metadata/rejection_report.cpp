/*
 * Turns a blob reading into one to three log lines. The public overloads differ only in where the
 * reading and the printed byte count come from; they all end in Report, which prints sizes,
 * offsets and readability first and then adds header and mapping details as far as the reading
 * holds them. No validity check is made on the values, so a refused field appears as it was read.
 * Nothing is kept between calls.
 */
#include "sigweave/metadata/rejection_report.h"

#include <cstdio>

namespace SIGWEAVE {

namespace {

// The arguments pass through C varargs, so each one must match its conversion exactly. Output past
// 511 characters is cut off but stays terminated, and an encoding error from snprintf gives an
// empty string.
template <typename... Args>
std::string Format(const char* format, Args... args) {
    char line[512];
    const int written = std::snprintf(line, sizeof line, format, args...);
    return written < 0 ? std::string{} : std::string(line);
}

// The width of std::uint64_t's underlying type differs between platforms, while %llu needs exactly
// unsigned long long.
unsigned long long Ull(std::uint64_t v) {
    return static_cast<unsigned long long>(v);
}

// The lines from a reading; `bytes` is printed as given (the player's size, even with a null pointer).
std::vector<std::string> Report(const DvBlobReading& reading, std::uint64_t bytes) {
    // Fourteen conversions, filled by two calls below. A change here needs the same change in both
    // argument lists, in type as well as in order.
    static constexpr char kRootLine[] =
        "Dolby Vision metadata rejection: bytes=%llu root/header/map/colour sizes=%llu/%llu/%llu/%llu "
        "offsets=%llu/%llu/%llu readable=%d/%d/%d ext=%d stride=%llu offset=%llu.";
    std::vector<std::string> lines;
    if (!reading.root) {
        // The zeros are typed to fit: 0ull for the %llu offsets, stride and extension offset,
        // plain 0 for the four %d values.
        lines.push_back(Format(kRootLine, Ull(bytes), Ull(kBlobRootSize), Ull(kRpuHeaderSize),
                               Ull(kDataMappingSize), Ull(kColourMetadataSize), 0ull, 0ull, 0ull, 0, 0, 0, 0,
                               0ull, 0ull));
        return lines;
    }
    const DvBlobRoot& root = *reading.root;
    // The reading holds the header and the mapping exactly when the bounds rule admits them.
    const bool colourReadable =
        BlobRegionReadable(reading.blob.size(), root.color_offset, kColourMetadataSize);
    // The extension count is printed signed, so a negative count in the blob stays visible as
    // such.
    lines.push_back(Format(kRootLine, Ull(bytes), Ull(kBlobRootSize), Ull(kRpuHeaderSize),
                           Ull(kDataMappingSize), Ull(kColourMetadataSize), Ull(root.header_offset),
                           Ull(root.mapping_offset), Ull(root.color_offset), reading.header ? 1 : 0,
                           reading.mapping ? 1 : 0, colourReadable ? 1 : 0, root.num_ext_blocks,
                           Ull(root.ext_block_size), Ull(root.ext_block_offset)));
    if (const std::optional<DvRpuDataHeader>& h = reading.header) {
        // Brace initialisation widens the small fields to the unsigned int that %u expects and
        // refuses to compile if a field ever becomes wider.
        lines.push_back(Format("Dolby Vision rejected header: rpuProfile=%u coefType=%u denom=%u "
                               "bitsBL/EL/VDR=%u/%u/%u residualDisabled=%u ext=%u/%u.",
                               unsigned{h->vdr_rpu_profile}, unsigned{h->coef_data_type},
                               unsigned{h->coef_log2_denom}, unsigned{h->bl_bit_depth},
                               unsigned{h->el_bit_depth}, unsigned{h->vdr_bit_depth},
                               unsigned{h->disable_residual_flag}, unsigned{h->ext_mapping_idc_0_4},
                               unsigned{h->ext_mapping_idc_5_7}));
    }
    if (const std::optional<DvDataMapping>& m = reading.mapping) {
        lines.push_back(Format("Dolby Vision rejected mapping: colourSpace=%u chroma=%u pivots=%u/%u/%u.",
                               unsigned{m->mapping_color_space}, unsigned{m->mapping_chroma_format_idc},
                               unsigned{m->curves[0].num_pivots}, unsigned{m->curves[1].num_pivots},
                               unsigned{m->curves[2].num_pivots}));
    }
    return lines;
}

} // namespace

std::vector<std::string> FormatRejectionReport(const void* blob, std::size_t blobSize) {
    return Report(ReadBlobRegions(MakeMetadataBlob(blob, blobSize)), blobSize);
}

std::vector<std::string> FormatRejectionReport(DvMetadataBlob blob) {
    return Report(ReadBlobRegions(blob), blob.size());
}

std::vector<std::string> FormatRejectionReport(const DvBlobReading& reading) {
    return Report(reading, reading.blob.size());
}

} // namespace SIGWEAVE
