// ReadMetadataBlob and the rejection report on arbitrary bytes.
#include "sigweave/metadata/metadata.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace SIGWEAVE;
    const DvMetadataBlob blob = MakeMetadataBlob(data, size);
    const DvRpuSource source = ReadMetadataBlob(blob);
    // Checks one direction only: an accepted blob must carry these values, while a refusal is not
    // questioned.
    if (source.valid &&
        (source.header.bl_bit_depth != 10 || source.header.el_bit_depth != 10 ||
         source.header.vdr_bit_depth != 12 || source.header.coef_log2_denom > 32 ||
         source.mapping.mapping_color_space != 0 || source.mapping.mapping_chroma_format_idc != 0)) {
        __builtin_trap(); // accepted something the rules refuse
    }
    const std::vector<std::string> lines = FormatRejectionReport(blob);
    // The report is also requested for blobs that were accepted, and even then it must have one to
    // three lines.
    if (lines.empty() || lines.size() > 3) {
        __builtin_trap();
    }
    return 0;
}
