// The shaders' constant-buffer records as C++ (one source with the HLSL: shaders/params.hlsli), the lookup
// buffer layout, the scaling kernel, and the functions that fill the records from a frame's request. Both
// backends use these, so the bytes a D3D11 constant buffer receives are the bytes the CPU model runs on.
#pragma once

#include "sigweave/gpu/gpu.h"
#include "sigweave/gpu/shaders/params.hlsli"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace SIGWEAVE {

using HLSL::DvComposeChromaParams;
using HLSL::DvComposeLumaParams;
using HLSL::DvElUpsampleParams;
using HLSL::DvGuiOverlayParams;
using HLSL::DvPackParams;
using HLSL::DvReshapeParams;
using HLSL::DvScaleParams;
using HLSL::DvUnpackP010Params;

static_assert(sizeof(DvUnpackP010Params) == 32);
static_assert(sizeof(DvScaleParams) == 32);
static_assert(sizeof(DvReshapeParams) == 32);
static_assert(sizeof(DvPackParams) == 688);
static_assert(offsetof(DvPackParams, gMask) == 16 && offsetof(DvPackParams, gOrigin) == 32);
static_assert(offsetof(DvPackParams, gPackets) == 48);
static_assert(sizeof(DvGuiOverlayParams) == 144);
static_assert(offsetof(DvGuiOverlayParams, gOffset) == 96 && offsetof(DvGuiOverlayParams, gW) == 112);
static_assert(offsetof(DvGuiOverlayParams, gPeak) == 132);
static_assert(sizeof(DvElUpsampleParams) == 16);
static_assert(sizeof(DvComposeLumaParams) == 16);
static_assert(sizeof(DvComposeChromaParams) == 432);
static_assert(offsetof(DvComposeChromaParams, gPivotLow) == 32);
static_assert(offsetof(DvComposeChromaParams, gScale) == 64 && offsetof(DvComposeChromaParams, gMmr) == 80);

// ---- Lookup buffer: 9216 signed 32-bit entries (36864 bytes).
inline constexpr uint32_t kDvLookupEntries = 9216;
inline constexpr uint32_t kDvLookupBlY = 0;
inline constexpr uint32_t kDvLookupBlCb = 1024;
inline constexpr uint32_t kDvLookupBlCr = 2048;
inline constexpr uint32_t kDvLookupElY = 3072;
inline constexpr uint32_t kDvLookupElCb = 4096;
inline constexpr uint32_t kDvLookupElCr = 5120;
inline constexpr uint32_t kDvLookupReshapeY = 6144;
inline constexpr uint32_t kDvLookupReshapeCb = 7168;
inline constexpr uint32_t kDvLookupReshapeCr = 8192;
using DvLookupTable = std::array<int32_t, kDvLookupEntries>;

// The whole buffer for the compose path: BL prediction and EL residual tables in 0..6143, the rest zero.
void FillComposerLookup(const DvComposerParams& params, DvLookupTable& out);
// The whole buffer for the reshape path: the three code tables in 6144..9215, the rest zero.
void FillReshapeLookup(const DvReshapeTables& tables, DvLookupTable& out);

// ---- Scaling kernel: 129 phases × 6 Catmull-Rom taps (3096 bytes).
inline constexpr uint32_t kDvKernelPhases = 129;
inline constexpr uint32_t kDvKernelTaps = 6;
inline constexpr uint32_t kDvKernelWeights = kDvKernelPhases * kDvKernelTaps; // 774
using DvScaleKernel = std::array<float, kDvKernelWeights>;

// CR(t) = (1.5t - 2.5)t² + 1 for t < 1, ((-0.5t + 2.5)t - 4)t + 2 for t < 2, else 0 (in double).
double CatmullRom(double t);
// Phase p, tap k: CR(|p/128 + k - 3|) computed in double and stored as float.
const DvScaleKernel& ScaleKernel();

// ---- Constant records of one frame.
DvUnpackP010Params MakeUnpackP010Params(uint32_t width, uint32_t height, uint32_t shift);
DvReshapeParams MakeReshapeParams(uint32_t canvasW, uint32_t canvasH, uint32_t placeX, uint32_t placeY,
                                  uint32_t picW, uint32_t picH);
DvElUpsampleParams MakeElUpsampleParams(uint32_t srcW, uint32_t srcH, bool lumaPlane);
DvComposeLumaParams MakeComposeLumaParams(uint32_t canvasW, uint32_t canvasH, uint32_t useEl, uint32_t elW);
DvComposeChromaParams MakeComposeChromaParams(const DvComposerParams& params, uint32_t canvasW,
                                              uint32_t canvasH, uint32_t useEl, uint32_t elW);
DvScaleParams MakeScaleParams(uint32_t outW, uint32_t outH, uint32_t srcW, uint32_t srcH, const DvRect& dst);
// packets must hold at most 640 bytes; gBits counts whole packets only.
DvPackParams MakePackParams(uint32_t outW, uint32_t outH, std::span<const uint8_t> packets, uint8_t topLeft,
                            const DvRect& mask, uint32_t originX, uint32_t originY);
// gPeak: 0.001 below 10 cd/m², else min(peak, 1000) / 10000; a non-finite peak counts as the default 200.
float GuiPeakValue(float guiPeakNits);
DvGuiOverlayParams MakeGuiOverlayParams(const DvGuiConversion& conversion, uint32_t frameW,
                                        uint32_t packetCount, uint32_t guiW, uint32_t guiH, bool alphaMode,
                                        float guiPeakNits);

} // namespace SIGWEAVE
