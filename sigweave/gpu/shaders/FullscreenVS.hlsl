// FullscreenVS: a full-screen triangle from SV_VertexID (draw 3 vertices, no input layout).
#include "prelude.hlsli"
#include "fullscreen.hlsli"

float4 main(uint id : SV_VertexID) : SV_Position
{
    return FullscreenPosition(id);
}
