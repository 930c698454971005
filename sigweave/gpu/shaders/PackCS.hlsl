// PackCS: 12-bit Y and 4:2:2 chroma plus the metadata parity bits into 32-bit link words. 16×16 groups.
#define SWV_SHADER_PACK 1
#include "params.hlsli"

Texture2D<uint> gY : register(t0);
Texture2D<uint> gCb : register(t1);
Texture2D<uint> gCr : register(t2);
RWTexture2D<uint> gOut : register(u0);

#include "pack.hlsli"

[numthreads(16, 16, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    PackStoreThread(id);
}
