#include "sigweave/metadata/rejection_report.h"

#include <cstdio>

namespace SIGWEAVE {

namespace {

template <typename... Args>
std::string Format(const char* format, Args... args) {
    char line[512];
    const int written = std::snprintf(line, sizeof line, format, args...);
    return written < 0 ? std::string{} : std::string(line);
}

unsigned long long Ull(std::uint64_t v) {
    return static_cast<unsigned long long>(v);
}

} // namespace

std::vector<std::string> FormatRejectionReport(const void* blob, std::size_t blobSize) {
    static constexpr char kRootLine[] =
        "Dolby Vision metadata rejection: bytes=%llu root/header/map/colour sizes=%llu/%llu/%llu/%llu "
        "offsets=%llu/%llu/%llu readable=%d/%d/%d ext=%d stride=%llu offset=%llu.";
    std::vector<std::string> lines;
    const DvMetadataBlob view = MakeMetadataBlob(blob, blobSize);
    const std::optional<DvBlobRoot> root = ReadBlobRoot(view);
    if (!root) {
        lines.push_back(Format(kRootLine, Ull(blobSize), Ull(kBlobRootSize), Ull(kRpuHeaderSize),
                               Ull(kDataMappingSize), Ull(kColourMetadataSize), 0ull, 0ull, 0ull, 0, 0, 0, 0,
                               0ull, 0ull));
        return lines;
    }
    const bool headerReadable = BlobRegionReadable(view.size(), root->header_offset, kRpuHeaderSize);
    const bool mappingReadable = BlobRegionReadable(view.size(), root->mapping_offset, kDataMappingSize);
    const bool colourReadable = BlobRegionReadable(view.size(), root->color_offset, kColourMetadataSize);
    lines.push_back(Format(kRootLine, Ull(blobSize), Ull(kBlobRootSize), Ull(kRpuHeaderSize),
                           Ull(kDataMappingSize), Ull(kColourMetadataSize), Ull(root->header_offset),
                           Ull(root->mapping_offset), Ull(root->color_offset), headerReadable ? 1 : 0,
                           mappingReadable ? 1 : 0, colourReadable ? 1 : 0, root->num_ext_blocks,
                           Ull(root->ext_block_size), Ull(root->ext_block_offset)));
    if (const std::optional<DvRpuDataHeader> h = ReadRpuDataHeader(view, root->header_offset)) {
        lines.push_back(Format("Dolby Vision rejected header: rpuProfile=%u coefType=%u denom=%u "
                               "bitsBL/EL/VDR=%u/%u/%u residualDisabled=%u ext=%u/%u.",
                               unsigned{h->vdr_rpu_profile}, unsigned{h->coef_data_type},
                               unsigned{h->coef_log2_denom}, unsigned{h->bl_bit_depth},
                               unsigned{h->el_bit_depth}, unsigned{h->vdr_bit_depth},
                               unsigned{h->disable_residual_flag}, unsigned{h->ext_mapping_idc_0_4},
                               unsigned{h->ext_mapping_idc_5_7}));
    }
    if (const std::optional<DvDataMapping> m = ReadDataMapping(view, root->mapping_offset)) {
        lines.push_back(Format("Dolby Vision rejected mapping: colourSpace=%u chroma=%u pivots=%u/%u/%u.",
                               unsigned{m->mapping_color_space}, unsigned{m->mapping_chroma_format_idc},
                               unsigned{m->curves[0].num_pivots}, unsigned{m->curves[1].num_pivots},
                               unsigned{m->curves[2].num_pivots}));
    }
    return lines;
}

std::vector<std::string> FormatRejectionReport(DvMetadataBlob blob) {
    return FormatRejectionReport(blob.data(), blob.size());
}

} // namespace SIGWEAVE
