// GuiOverlayPS: the player's GUI blended into a packed picture, metadata parity kept.
#define SWV_SHADER_GUI_OVERLAY 1
#include "params.hlsli"

Texture2D<float4> gFrame : register(t0);
Texture2D<float4> gGui : register(t1);
Texture2D<float4> gGuiWhite : register(t2);

#include "gui_overlay.hlsli"

float4 main(float4 pos : SV_Position) : SV_Target
{
    return GuiOverlayPixel(uint(pos.x), uint(pos.y));
}
