// Stream pictures as textures of the CPU model (the lab's GPU), and packed pictures back as 8-bit RGB.
#pragma once

#include "lab/streams/yuv_frame.h"
#include "sigweave/gpu/model/model.h"

#include <cstdint>
#include <vector>

namespace SIGWEAVE::LAB {

// A one-slice P010 texture holding the frame (codes << 6, as a decoder writes them).
DvModelTexture ToModelP010(const DvYuvFrame& frame);
// Overwrites a P010 texture of the frame's size with the frame.
void FillModelP010(DvModelTexture& texture, const DvYuvFrame& frame);

// The RGB bytes (3 per pixel, row-major) of an 8-bit RGBA model texture of either channel order.
std::vector<uint8_t> ModelTextureRgb(const DvModelTexture& texture);

} // namespace SIGWEAVE::LAB
