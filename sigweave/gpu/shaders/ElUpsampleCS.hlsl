// ElUpsampleCS: vertical 2× upsampling of one enhancement-layer plane. 8×8 groups.
#define SWV_SHADER_EL_UPSAMPLE 1
#include "params.hlsli"

Texture2D<uint> gSrc : register(t0);
RWTexture2D<uint> gDst : register(u0);

#include "el_upsample.hlsli"

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    ElUpsampleThread(id);
}
