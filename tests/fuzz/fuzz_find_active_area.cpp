// FindActiveArea on arbitrary bytes.
#include "sigweave/metadata/metadata.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace SIGWEAVE;
    const std::optional<DvActiveArea> area = FindActiveArea({data, size});
    // An area has to come from a block, so a hit needs the count byte inside the input and above
    // zero.
    if (area && (size <= kDmBlockCountOffset || data[kDmBlockCountOffset] == 0)) {
        __builtin_trap();
    }
    return 0;
}
