/*
 * Computes synthetic 10-bit 4:2:0 pictures from a spec and a frame index alone, so the same inputs
 * give the same samples. GeneratePicture validates the spec, allocates a frame, then fills luma
 * and chroma in two passes, leaving bar rows at black and neutral chroma. The frame index acts
 * mainly through the scene number, which shifts the patterns at a scene change.
 */
#include "lab/streams/picture_generator.h"

#include <stdexcept>

namespace SIGWEAVE::LAB {

namespace {

void CheckSpec(const DvPictureSpec& spec) {
    if (spec.width == 0 || spec.height == 0 || (spec.width & 1) != 0 || (spec.height & 1) != 0) {
        throw std::invalid_argument("a picture needs an even, non-zero width and height");
    }
    if ((spec.barTop & 1) != 0 || (spec.barBottom & 1) != 0) {
        throw std::invalid_argument("letterbox bars must be an even number of rows");
    }
    // The sum is taken in 64 bits so that two huge bars cannot wrap past the check. Passing it
    // guarantees bottom > top, which the gradient's division by bottom - top relies on.
    if (uint64_t{spec.barTop} + spec.barBottom >= spec.height) {
        throw std::invalid_argument("letterbox bars leave no picture rows");
    }
}

// Wraps modulo 1024 to stay within 10 bits. The residual pattern peaks at 496 + 31 + 3 = 530, so
// it does not reach the wrap.
uint16_t Code(uint64_t value) {
    return static_cast<uint16_t>(value % (kDvMaxCode10 + 1u));
}

} // namespace

uint64_t SceneOf(const DvPictureSpec& spec, uint64_t frameIndex) {
    return spec.sceneLength == 0 ? 0 : frameIndex / spec.sceneLength;
}

bool IsSceneStart(const DvPictureSpec& spec, uint64_t frameIndex) {
    // A scene length of 0 must be handled apart, since the modulo would divide by zero; then only
    // frame 0 starts a scene.
    return spec.sceneLength == 0 ? frameIndex == 0 : frameIndex % spec.sceneLength == 0;
}

DvYuvFrame GeneratePicture(const DvPictureSpec& spec, uint64_t frameIndex) {
    CheckSpec(spec);
    DvYuvFrame frame = MakeYuvFrame(spec.width, spec.height);
    const uint64_t scene = SceneOf(spec, frameIndex);
    const uint32_t w = spec.width;
    const uint32_t h = spec.height;
    const uint32_t cw = frame.ChromaWidth();
    const uint32_t ch = frame.ChromaHeight();
    const uint32_t top = spec.barTop;
    const uint32_t bottom = h - spec.barBottom;

    for (uint32_t row = 0; row < h; ++row) {
        for (uint32_t x = 0; x < w; ++x) {
            uint16_t value = kDvBlackY10;
            if (row >= top && row < bottom) {
                switch (spec.pattern) {
                // The two ramps add up to at most 699 + 175 = 874, so frame 0 of scene 0 stays
                // below the modulus. Later shifts wrap from 940 back to 64.
                case DvPicturePattern::Gradient:
                    // 64..940 (limited range), shifted per scene and drifting per frame.
                    value = static_cast<uint16_t>(64 + (uint64_t{x} * 700 / w +
                                                        uint64_t{row - top} * 176 / (bottom - top) +
                                                        scene * 131 + frameIndex * 3) %
                                                           877);
                    break;
                case DvPicturePattern::FlatField:
                    // Scene 0 gives 296 and scene 1 gives 469; the modulo keeps the level in
                    // 96..895.
                    value = static_cast<uint16_t>(96 + (scene * 173 + 200) % 800);
                    break;
                case DvPicturePattern::Residual:
                    value = Code(496 + ((x ^ row) & 31) + frameIndex % 4);
                    break;
                }
            }
            frame.y[size_t{row} * w + x] = value;
        }
    }
    for (uint32_t crow = 0; crow < ch; ++crow) {
        for (uint32_t cx = 0; cx < cw; ++cx) {
            uint16_t cbValue = kDvNeutralC10;
            uint16_t crValue = kDvNeutralC10;
            // The bars are even, so halving them makes the chroma bars cover exactly the same
            // picture rows as the luma bars.
            if (crow >= top / 2 && crow < bottom / 2) {
                switch (spec.pattern) {
                case DvPicturePattern::Gradient:
                    // Codes stay in 288..736. There is no frameIndex term, so chroma holds still
                    // within a scene while luma drifts.
                    cbValue = static_cast<uint16_t>(288 + (uint64_t{cx} * 448 / cw + scene * 61) % 449);
                    crValue = static_cast<uint16_t>(288 + (uint64_t{crow} * 448 / ch + scene * 89) % 449);
                    break;
                case DvPicturePattern::FlatField:
                    cbValue = static_cast<uint16_t>(352 + (scene * 97) % 321);
                    crValue = static_cast<uint16_t>(352 + (scene * 151 + 160) % 321);
                    break;
                case DvPicturePattern::Residual:
                    cbValue = Code(504 + ((cx + crow) & 15));
                    crValue = Code(504 + ((cx * 3 + crow) & 15));
                    break;
                }
            }
            frame.cb[size_t{crow} * cw + cx] = cbValue;
            frame.cr[size_t{crow} * cw + cx] = crValue;
        }
    }
    return frame;
}

} // namespace SIGWEAVE::LAB
