// Constant-buffer layouts of the ten shaders, one source for HLSL (cbuffer at register b0) and C++ (a
// struct of the same bytes, checked in sigweave/gpu/shader_params.h). Every block is a whole number of
// 16-byte registers and every vector or array element starts a register, so HLSL packing and the C++
// layout agree. An entry file defines its SWV_SHADER_* name before including this, so that it declares
// only its own block; C++ sees all of them.
#ifndef SIGWEAVE_GPU_SHADERS_PARAMS_HLSLI
#define SIGWEAVE_GPU_SHADERS_PARAMS_HLSLI

#include "prelude.hlsli"

#ifdef __cplusplus
#define SWV_CBUFFER(name) struct name {
#define SWV_CBUFFER_END };
#define SWV_ALL_SHADERS 1
#else
#define SWV_CBUFFER(name) cbuffer name : register(b0) {
#define SWV_CBUFFER_END };
#define SWV_ALL_SHADERS 0
#endif

#ifdef __cplusplus
namespace SIGWEAVE::HLSL {
#endif

#if SWV_ALL_SHADERS || defined(SWV_SHADER_UNPACK_P010)
// 32 bytes: luma and chroma plane sizes of the picture, the shift applied to every 10-bit code.
SWV_CBUFFER(DvUnpackP010Params)
    uint gLumaW;
    uint gLumaH;
    uint gChromaW;
    uint gChromaH;
    uint gShift;
    uint gUnpackPad0;
    uint gUnpackPad1;
    uint gUnpackPad2;
SWV_CBUFFER_END
#endif

#if SWV_ALL_SHADERS || defined(SWV_SHADER_SCALE)
// 32 bytes: output size, source (canvas) size, destination rectangle origin and size.
SWV_CBUFFER(DvScaleParams)
    uint gOutW;
    uint gOutH;
    uint gSrcW;
    uint gSrcH;
    uint gDstX;
    uint gDstY;
    uint gDstW;
    uint gDstH;
SWV_CBUFFER_END
#endif

#if SWV_ALL_SHADERS || defined(SWV_SHADER_RESHAPE)
// 32 bytes: canvas size, placement of the picture on it, picture size.
SWV_CBUFFER(DvReshapeParams)
    uint gCanvasW;
    uint gCanvasH;
    uint gPlaceX;
    uint gPlaceY;
    uint gPicW;
    uint gPicH;
    uint gReshapePad0;
    uint gReshapePad1;
SWV_CBUFFER_END
#endif

#if SWV_ALL_SHADERS || defined(SWV_SHADER_PACK)
// 688 bytes: output size, metadata pixels, chroma siting, mask, origin, the packet bytes (byte b is byte
// b & 3 of word b >> 2, least significant first).
SWV_CBUFFER(DvPackParams)
    uint gW;
    uint gH;
    uint gBits;
    uint gTopLeft;
    uint4 gMask;   // left, top, right, bottom
    uint4 gOrigin; // x, y, 0, 0
    uint4 gPackets[40];
SWV_CBUFFER_END
#endif

#if SWV_ALL_SHADERS || defined(SWV_SHADER_GUI_OVERLAY)
// 144 bytes.
SWV_CBUFFER(DvGuiOverlayParams)
    float4 gToSource[3]; // rows of toSource, fourth element 0
    float4 gToCodes[3];  // rows of toCodes, fourth element 0
    float4 gOffset;      // offset, 0
    uint gW;             // packed picture width
    uint gBits;          // metadata pixels
    uint gGuiW;
    uint gGuiH;
    uint gAlphaMode; // 1: GUI alpha is the coverage; 0: coverage from the GUI-on-white texture
    float gPeak;     // GUI white in units of 10000 cd/m²
    uint gPad0;
    uint gPad1;
SWV_CBUFFER_END
#endif

#if SWV_ALL_SHADERS || defined(SWV_SHADER_EL_UPSAMPLE)
// 16 bytes: source plane size, filter mode (1 luma, 0 chroma).
SWV_CBUFFER(DvElUpsampleParams)
    uint gUpSrcW;
    uint gUpSrcH;
    uint gUpMode;
    uint gUpPad0;
SWV_CBUFFER_END
#endif

#if SWV_ALL_SHADERS || defined(SWV_SHADER_COMPOSE_LUMA)
// 16 bytes: canvas size, EL use (0 none, 1 half size, 2 full size), width of the EL Y plane read.
SWV_CBUFFER(DvComposeLumaParams)
    uint gW;
    uint gH;
    uint gUseEl;
    uint gElW;
SWV_CBUFFER_END
#endif

#if SWV_ALL_SHADERS || defined(SWV_SHADER_COMPOSE_CHROMA)
// 432 bytes.
SWV_CBUFFER(DvComposeChromaParams)
    uint gChromaW; // canvas width / 2
    uint gChromaH; // canvas height / 2
    uint gLumaW;   // canvas width
    uint gUseEl;
    uint gElW; // width of the EL Cb plane read; 0 without EL
    uint gMmrMask;   // 2 × Cb MMR flag + 4 × Cr MMR flag
    uint gOrderCb;
    uint gOrderCr;
    uint4 gPivotLow;  // first pivot of Y, Cb, Cr, 0
    uint4 gPivotHigh; // last pivot of Y, Cb, Cr, 0
    double2 gScale;   // 2^(-4-d), 0
    double2 gMmr[22]; // 22 doubles for Cb then 22 for Cr: constant × 2^20, then the coefficients
SWV_CBUFFER_END
#endif

#ifdef __cplusplus
} // namespace SIGWEAVE::HLSL
#endif

#endif // SIGWEAVE_GPU_SHADERS_PARAMS_HLSLI
