// ComposeChromaCS: chroma of the composed signal, MMR in double precision. 8×8 groups.
#define SWV_SHADER_COMPOSE_CHROMA 1
#include "params.hlsli"

Texture2D<uint> gBlY : register(t0);
Texture2D<uint> gBlCb : register(t1);
Texture2D<uint> gBlCr : register(t2);
Texture2D<uint> gElCb : register(t3);
Texture2D<uint> gElCr : register(t4);
Buffer<int> gTable : register(t5);
RWTexture2D<uint> gOutCb : register(u0);
RWTexture2D<uint> gOutCr : register(u1);

#include "compose_chroma.hlsli"

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    ComposeChromaThread(id);
}
