// ParseReshapeMapping, then the composer parameters and the reshape LUT it feeds.
#include "sigweave/metadata/metadata.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace SIGWEAVE;
    const DvRpu rpu = ParseReshapeMapping(MakeMetadataBlob(data, size));
    if (!rpu.valid) {
        return 0;
    }
    // Everything the reshape parser accepts must build: its limits are at least as strict.
    static auto params = std::make_unique<DvComposerParams>();
    static auto tables = std::make_unique<DvReshapeTables>();
    if (rpu.el_residual || !BuildComposerParams(rpu, *params) || !BuildReshapeLut(*params, *tables)) {
        __builtin_trap();
    }
    for (const auto& table : tables->table) {
        for (std::uint16_t code : table) {
            if (code > 4095) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
