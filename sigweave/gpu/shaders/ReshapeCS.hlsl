// ReshapeCS: the base layer through the reshape tables, placed on the canvas. 16×16 groups.
#define SWV_SHADER_RESHAPE 1
#include "params.hlsli"

Texture2D<uint> gBlY : register(t0);
Texture2D<uint> gBlCb : register(t1);
Texture2D<uint> gBlCr : register(t2);
Buffer<int> gTable : register(t3);
RWTexture2D<uint> gOutY : register(u0);
RWTexture2D<uint> gOutCb : register(u1);
RWTexture2D<uint> gOutCr : register(u2);

#include "reshape.hlsli"

[numthreads(16, 16, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    ReshapeThread(id);
}
