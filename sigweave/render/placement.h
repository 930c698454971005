// Where the video picture goes in the output picture.
#pragma once

#include "sigweave.h"

#include <array>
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

// The BT.709-to-BT.2020 primaries conversion of ITU-R BT.2087 to four decimals, row-major.
inline constexpr std::array<double, 9> kBt709ToBt2020 = {
    0.6274, 0.3293, 0.0433, //
    0.0691, 0.9195, 0.0114, //
    0.0164, 0.0880, 0.8956,
};

} // namespace SIGWEAVE
