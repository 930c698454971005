// FullscreenVS: one triangle that covers the viewport, from the vertex id alone (no vertex input).
float4 FullscreenPosition(uint i)
{
    float x = float(i & 1u) * 2.0f;
    float y = float(i & 2u);
    return float4(x * 2.0f - 1.0f, 1.0f - y * 2.0f, 0.0f, 1.0f);
}
