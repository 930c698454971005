// ParseComposeMapping, then BuildComposerParams on whatever it accepts.
#include "sigweave/metadata/metadata.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace SIGWEAVE;
    DvRpu rpu = ParseComposeMapping(MakeMetadataBlob(data, size));
    if (!rpu.valid) {
        return 0;
    }
    // Static, so one allocation serves every input; each build then runs over values left by
    // earlier ones.
    static auto params = std::make_unique<DvComposerParams>();
    // True must come first: the and below can only clear el_residual, so the second pass builds
    // the same mapping without the residual.
    for (bool enhancementLayer : {true, false}) {
        rpu.el_residual = rpu.el_residual && enhancementLayer; // the pipeline clears it without an EL picture
        if (!BuildComposerParams(rpu, *params)) {
            continue;
        }
        for (std::size_t c = 0; c < kDvComponents; ++c) {
            for (std::size_t i = 0; i < kDvLutSize; ++i) {
                // Both limits are allowed values: 65535 passes in poly_lut, and 65536 of either
                // sign in nlq_lut.
                if (params->poly_lut[c][i] < 0 || params->poly_lut[c][i] > 65535 ||
                    std::abs(params->nlq_lut[c][i]) > 65536) {
                    __builtin_trap();
                }
            }
        }
    }
    return 0;
}
