// CopyPS: the packed link words into an 8-bit RGBA render target.
#include "prelude.hlsli"

Texture2D<uint> gPacked : register(t0);

#include "copy.hlsli"

float4 main(float4 pos : SV_Position) : SV_Target
{
    return CopyPixel(uint(pos.x), uint(pos.y));
}
