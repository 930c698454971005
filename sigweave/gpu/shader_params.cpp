/*
 * Turns metadata, sizes and settings into the constant records and lookup tables that the shaders
 * read. Each Make function starts from a zeroed record, so fields and padding it does not set are
 * 0. The functions are independent of each other and keep no state, except that the scaling kernel
 * is built once and then shared.
 */
#include "sigweave/gpu/shader_params.h"

#include "sigweave/metadata/composer_params.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace SIGWEAVE {

void FillComposerLookup(const DvComposerParams& params, DvLookupTable& out) {
    // Clears the entries that the copies below do not reach. Each component has a stride of 1024
    // entries, so component 1 starts 1024 after component 0.
    out.fill(0);
    for (std::size_t c = 0; c < kDvComponents; ++c) {
        std::copy(params.poly_lut[c].begin(), params.poly_lut[c].end(),
                  out.begin() + kDvLookupBlY + c * 1024);
        std::copy(params.nlq_lut[c].begin(), params.nlq_lut[c].end(), out.begin() + kDvLookupElY + c * 1024);
    }
}

void FillReshapeLookup(const DvReshapeTables& tables, DvLookupTable& out) {
    out.fill(0);
    for (std::size_t c = 0; c < kDvComponents; ++c) {
        std::copy(tables.table[c].begin(), tables.table[c].end(), out.begin() + kDvLookupReshapeY + c * 1024);
    }
}

// Expects t as a distance, so not negative. The weight is 1 at 0, 0.5625 at 0.5, and 0 at 1 and
// from 2 on.
double CatmullRom(double t) {
    if (t < 1.0) {
        return (1.5 * t - 2.5) * t * t + 1.0;
    }
    if (t < 2.0) {
        return ((-0.5 * t + 2.5) * t - 4.0) * t + 2.0;
    }
    return 0.0;
}

const DvScaleKernel& ScaleKernel() {
    static const DvScaleKernel kernel = [] {
        DvScaleKernel k{};
        for (uint32_t p = 0; p < kDvKernelPhases; ++p) {
            const double a = static_cast<double>(p) / 128.0;
            for (uint32_t tap = 0; tap < kDvKernelTaps; ++tap) {
                // Tap 3 is the centre at phase 0, with weight 1. At phase 64, a is 0.5 and taps 2
                // and 3 lie equally far away, so each gets 0.5625.
                k[p * kDvKernelTaps + tap] = static_cast<float>(CatmullRom(std::fabs(a + tap - 3.0)));
            }
        }
        return k;
    }();
    return kernel;
}

DvUnpackP010Params MakeUnpackP010Params(uint32_t width, uint32_t height, uint32_t shift) {
    DvUnpackP010Params p{};
    p.gLumaW = width;
    p.gLumaH = height;
    // Rounds up so that an odd last column still has chroma: 1921 gives 961.
    p.gChromaW = (width + 1) / 2;
    p.gChromaH = (height + 1) / 2;
    p.gShift = shift;
    return p;
}

DvReshapeParams MakeReshapeParams(uint32_t canvasW, uint32_t canvasH, uint32_t placeX, uint32_t placeY,
                                  uint32_t picW, uint32_t picH) {
    DvReshapeParams p{};
    p.gCanvasW = canvasW;
    p.gCanvasH = canvasH;
    p.gPlaceX = placeX;
    p.gPlaceY = placeY;
    p.gPicW = picW;
    p.gPicH = picH;
    return p;
}

DvElUpsampleParams MakeElUpsampleParams(uint32_t srcW, uint32_t srcH, bool lumaPlane) {
    DvElUpsampleParams p{};
    p.gUpSrcW = srcW;
    p.gUpSrcH = srcH;
    p.gUpMode = lumaPlane ? 1u : 0u;
    return p;
}

DvComposeLumaParams MakeComposeLumaParams(uint32_t canvasW, uint32_t canvasH, uint32_t useEl, uint32_t elW) {
    DvComposeLumaParams p{};
    p.gW = canvasW;
    p.gH = canvasH;
    p.gUseEl = useEl;
    p.gElW = useEl != 0 ? elW : 0;
    return p;
}

DvComposeChromaParams MakeComposeChromaParams(const DvComposerParams& params, uint32_t canvasW,
                                              uint32_t canvasH, uint32_t useEl, uint32_t elW) {
    DvComposeChromaParams p{};
    p.gChromaW = canvasW / 2;
    p.gChromaH = canvasH / 2;
    p.gLumaW = canvasW;
    p.gUseEl = useEl;
    p.gElW = useEl != 0 ? elW : 0;
    // Bit c stands for component c, so Cb and Cr together give 6.
    p.gMmrMask = (params.mmr[1] != 0 ? 2u : 0u) | (params.mmr[2] != 0 ? 4u : 0u);
    p.gOrderCb = params.mmr_pieces[1][0].order;
    p.gOrderCr = params.mmr_pieces[2][0].order;
    p.gPivotLow = {params.first_pivot[0], params.first_pivot[1], params.first_pivot[2], 0};
    p.gPivotHigh = {params.last_pivot[0], params.last_pivot[1], params.last_pivot[2], 0};
    // A power of two, so the double is exact: a denominator of 23 gives 2^-27.
    p.gScale = {std::ldexp(1.0, -4 - static_cast<int>(params.coef_log2_denom)), 0.0};
    double mmr[44] = {};
    for (uint32_t group = 0; group < 2; ++group) {
        const DvMmrPiece& piece = params.mmr_pieces[group + 1][0];
        double* out = mmr + group * 22;
        // The constant is raised by 2^20 relative to the coefficients: 3 becomes 3145728.
        out[0] = std::ldexp(static_cast<double>(piece.constant), 20);
        // Seven coefficients per order. The limit of 3 keeps constant plus coefficients within the
        // 22 slots of a group; order 2 fills 14 and leaves the rest 0.
        const uint32_t used = std::min<uint32_t>(piece.order, 3) * 7;
        for (uint32_t i = 0; i < used; ++i) {
            out[1 + i] = static_cast<double>(piece.coef[i]);
        }
    }
    // Two doubles per element, so the Cb group fills elements 0 to 10 and the Cr group 11 to 21.
    for (uint32_t k = 0; k < 22; ++k) {
        p.gMmr[k] = {mmr[2 * k], mmr[2 * k + 1]};
    }
    return p;
}

DvScaleParams MakeScaleParams(uint32_t outW, uint32_t outH, uint32_t srcW, uint32_t srcH, const DvRect& dst) {
    DvScaleParams p{};
    p.gOutW = outW;
    p.gOutH = outH;
    p.gSrcW = srcW;
    p.gSrcH = srcH;
    p.gDstX = dst.left;
    p.gDstY = dst.top;
    // Right and bottom are exclusive, so the difference is the size.
    p.gDstW = dst.right - dst.left;
    p.gDstH = dst.bottom - dst.top;
    return p;
}

DvPackParams MakePackParams(uint32_t outW, uint32_t outH, std::span<const uint8_t> packets, uint8_t topLeft,
                            const DvRect& mask, uint32_t originX, uint32_t originY) {
    DvPackParams p{};
    p.gW = outW;
    p.gH = outH;
    const std::size_t bytes = std::min<std::size_t>(packets.size(), kDvMaxPacketBytes);
    // Counts whole packets only; an empty span gives 0.
    p.gBits = static_cast<uint32_t>(bytes / kDvPacketBytes) * kDvPixelsPerPacket;
    p.gTopLeft = topLeft;
    p.gMask = {mask.left, mask.top, mask.right, mask.bottom};
    p.gOrigin = {originX, originY, 0, 0};
    for (std::size_t b = 0; b < bytes; ++b) {
        // Four bytes per word, lowest first, and four words per element: byte 6 goes to element 0,
        // word 1, bits 16 to 23. OR works because the record starts zeroed.
        p.gPackets[b >> 4][static_cast<uint32_t>((b >> 2) & 3)] |= static_cast<uint32_t>(packets[b])
                                                                   << ((b & 3) * 8);
    }
    return p;
}

float GuiPeakValue(float guiPeakNits) {
    // Must come first: NaN fails the test below, and std::min would return it.
    if (!std::isfinite(guiPeakNits)) {
        guiPeakNits = 200.0f;
    }
    // The result is a fraction of 10000 nits, held between 0.001 and 0.1; the default of 200 gives
    // 0.02.
    if (guiPeakNits < 10.0f) {
        return 0.001f;
    }
    return std::min(guiPeakNits, 1000.0f) / 10000.0f;
}

DvGuiOverlayParams MakeGuiOverlayParams(const DvGuiConversion& conversion, uint32_t frameW,
                                        uint32_t packetCount, uint32_t guiW, uint32_t guiH, bool alphaMode,
                                        float guiPeakNits) {
    DvGuiOverlayParams p{};
    for (uint32_t r = 0; r < 3; ++r) {
        // Each row of the 3 x 3 matrix is widened to four floats, with the last one 0.
        p.gToSource[r] = {conversion.toSource[r * 3], conversion.toSource[r * 3 + 1],
                          conversion.toSource[r * 3 + 2], 0.0f};
        p.gToCodes[r] = {conversion.toCodes[r * 3], conversion.toCodes[r * 3 + 1],
                         conversion.toCodes[r * 3 + 2], 0.0f};
    }
    p.gOffset = {conversion.offset[0], conversion.offset[1], conversion.offset[2], 0.0f};
    p.gW = frameW;
    // Counted in pixels, like gBits in MakePackParams.
    p.gBits = packetCount * kDvPixelsPerPacket;
    p.gGuiW = guiW;
    p.gGuiH = guiH;
    p.gAlphaMode = alphaMode ? 1u : 0u;
    p.gPeak = GuiPeakValue(guiPeakNits);
    return p;
}

} // namespace SIGWEAVE
