// ApplyActiveArea on arbitrary DM bytes: the first 32 input bytes are the geometry (eight u32, little
// endian), the rest (at most 512) the DM bytes.
#include "sigweave/metadata/metadata.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace SIGWEAVE;
    if (size < 32 || size - 32 > kDmMaxBytes) {
        return 0;
    }
    std::uint32_t g[8];
    for (std::size_t i = 0; i < 8; ++i) {
        g[i] = static_cast<std::uint32_t>(data[4 * i]) | static_cast<std::uint32_t>(data[4 * i + 1]) << 8 |
               static_cast<std::uint32_t>(data[4 * i + 2]) << 16 |
               static_cast<std::uint32_t>(data[4 * i + 3]) << 24;
    }
    const DvActiveAreaGeometry geometry{g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]};
    DvDmBytes bytes;
    if (!bytes.Assign({data + 32, size - 32})) {
        return 0;
    }
    DvDmBytes withGeometry = bytes;
    if (ApplyActiveArea(withGeometry, geometry) && !FindActiveArea(withGeometry.Span())) {
        __builtin_trap(); // a successful rewrite leaves exactly one readable level 5 block
    }
    DvDmBytes without = bytes;
    if (ApplyActiveArea(without, std::nullopt) && without.size() != bytes.size()) {
        __builtin_trap(); // without geometry nothing is inserted
    }
    return 0;
}
