// Where the video picture goes in the output picture.
#pragma once

#include "sigweave.h"

#include <cstdint>
#include <optional>

namespace SIGWEAVE {

struct DvPlacement {
    DvVideoRect rect{};
    bool scaled = false; // the rectangle's size differs from the picture's
};

// The host's rectangle when one is given, otherwise the picture (bw x bh) fitted into the target (W x H)
// keeping its aspect ratio, centred on even coordinates. Empty when the rectangle is empty, reaches
// past the target, or has an odd coordinate.
std::optional<DvPlacement> DvPlacePicture(uint32_t bw, uint32_t bh, uint32_t W, uint32_t H,
                                          const DvVideoRect* hostRect);

} // namespace SIGWEAVE
