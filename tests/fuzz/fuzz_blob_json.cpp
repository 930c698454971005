// The lab's JSON blob description, as `sigweave-lab blob --from` reads it: the strict JSON reader, then
// the description parser. Only LabInputError may come out of them (anything else escaping is a fault).
// A parsed description places every region within the 16 MiB blob bound, its plan is computed without
// overflow, and a blob within the bound is written at exactly the planned size and read by the library
// without harm.
#include "lab/cli/blob_json.h"
#include "lab/cli/json_document.h"
#include "lab/cli/lab_error.h"
#include "sigweave/metadata/metadata.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace {

using namespace SIGWEAVE;
using namespace SIGWEAVE::LAB;
using Wide = unsigned __int128;

constexpr std::uint64_t kBound = std::uint64_t{1} << 24;

// The end of the last region, in arithmetic that cannot overflow.
Wide PlannedEnd(const DvBlobDescription& d, const DvBlobPlacement& p) {
    Wide end = std::max<Wide>({kBlobRootSize, Wide{p.header} + kRpuHeaderSize,
                               Wide{p.mapping} + kDataMappingSize, Wide{p.colour} + kColourMetadataSize});
    if (!d.extensions.empty()) {
        const Wide n = d.extensions.size();
        end = std::max(end, Wide{p.ext} + (n - 1) * d.layout.ext_stride + kExtensionRecordSize);
        end = std::max(end, Wide{p.ext} + n * d.layout.ext_stride);
    }
    return end;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DvBlobDescription d;
    try {
        d = ParseBlobDescription(ParseJsonDocument(std::span(data, size)));
    } catch (const LabInputError&) {
        return 0;
    }
    if (d.extensions.size() > kMaxJsonMembers) {
        __builtin_trap();
    }
    const DvBlobLayout& l = d.layout;
    for (const auto& at : {l.header_at, l.mapping_at, l.colour_at, l.ext_at}) {
        if (at && *at > kBound) {
            __builtin_trap();
        }
    }
    if (l.ext_stride > kBound || (l.total_size && *l.total_size > kBound)) {
        __builtin_trap();
    }
    const DvBlobPlacement p = PlanMetadataBlob(d);
    const Wide end = PlannedEnd(d, p);
    if (end != p.size) {
        __builtin_trap(); // the plan wrapped around
    }
    const Wide bytes = std::max<Wide>(end, l.total_size.value_or(0));
    if (bytes > kBound) {
        return 0; // the command refuses to write it
    }
    const std::vector<std::byte> blob = WriteMetadataBlob(d);
    if (blob.size() != l.total_size.value_or(p.size)) {
        __builtin_trap();
    }
    const DvMetadataBlob view(blob);
    (void)ParseComposeMapping(view);
    (void)BuildDmMetadata(view, 0, 0);
    return 0;
}
