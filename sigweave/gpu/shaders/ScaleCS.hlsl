// ScaleCS: Catmull-Rom resize of the composed planes onto the output's destination rectangle. 16×16 groups.
#define SWV_SHADER_SCALE 1
#include "params.hlsli"

Texture2D<uint> gSrcY : register(t0);
Texture2D<uint> gSrcCb : register(t1);
Texture2D<uint> gSrcCr : register(t2);
Buffer<float> gKernel : register(t3);
RWTexture2D<uint> gScaledY : register(u0);
RWTexture2D<uint> gScaledCb : register(u1);
RWTexture2D<uint> gScaledCr : register(u2);

#include "scale.hlsli"

[numthreads(16, 16, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    ScaleThread(id);
}
