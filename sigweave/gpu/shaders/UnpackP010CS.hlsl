// UnpackP010CS: a P010 picture (two views of one array slice) into Y, Cb, Cr code planes. 16×16 groups.
#define SWV_SHADER_UNPACK_P010 1
#include "params.hlsli"

Texture2DArray<uint> gLuma : register(t0);
Texture2DArray<uint2> gChroma : register(t1);
RWTexture2D<uint> gOutY : register(u0);
RWTexture2D<uint> gOutCb : register(u1);
RWTexture2D<uint> gOutCr : register(u2);

#include "unpack_p010.hlsli"

[numthreads(16, 16, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    UnpackP010Thread(id);
}
