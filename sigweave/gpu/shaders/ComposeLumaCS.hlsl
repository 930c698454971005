// ComposeLumaCS: luma of the composed signal from the BL and EL tables. 16×16 groups.
#define SWV_SHADER_COMPOSE_LUMA 1
#include "params.hlsli"

Texture2D<uint> gBlY : register(t0);
Texture2D<uint> gElY : register(t1);
Buffer<int> gTable : register(t2);
RWTexture2D<uint> gOutY : register(u0);

#include "compose_luma.hlsli"

[numthreads(16, 16, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    ComposeLumaThread(id);
}
