// Synthetic pictures for the lab streams: gradients, flat fields, a low-level residual texture for
// enhancement layers, letterbox bars, and scene changes every N frames.
#pragma once

#include "lab/streams/yuv_frame.h"

#include <cstdint>

namespace SIGWEAVE::LAB {

enum class DvPicturePattern : uint8_t {
    Gradient,  // luma ramps in x and y, chroma ramps per axis; drifts a little every frame
    FlatField, // one colour per scene
    Residual,  // small values around code 512: what an enhancement layer carries
};

// Limited-range black of a 10-bit picture: the letterbox bars.
inline constexpr uint16_t kDvBlackY10 = 64;
inline constexpr uint16_t kDvNeutralC10 = 512;

struct DvPictureSpec {
    uint32_t width = 0; // frame size, even
    uint32_t height = 0;
    DvPicturePattern pattern = DvPicturePattern::Gradient;
    uint32_t barTop = 0;      // letterbox rows of black above the picture, even
    uint32_t barBottom = 0;   // and below it, even
    uint32_t sceneLength = 0; // frames per scene; 0 = the whole stream is one scene
};

// Scene index of a frame (0 without scene changes).
uint64_t SceneOf(const DvPictureSpec& spec, uint64_t frameIndex);
// True for the first frame of every scene (frame 0 included).
bool IsSceneStart(const DvPictureSpec& spec, uint64_t frameIndex);

// The picture of one frame. Throws std::invalid_argument for an odd or zero size, odd bars, or bars that
// leave no picture rows.
DvYuvFrame GeneratePicture(const DvPictureSpec& spec, uint64_t frameIndex);

} // namespace SIGWEAVE::LAB
