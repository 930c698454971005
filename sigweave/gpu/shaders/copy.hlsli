// CopyPS: the packed word at the pixel, as (bits 16-23, 8-15, 0-7, 24-31) / 255 = red, green, blue, alpha.
// On an 8-bit UNORM target of either channel order this writes the link pixel's bytes exactly.
//
// Resources: gPacked (R32_UINT link words).
// k · (1/255) is within half a unit of k/255 for every byte k, so the UNORM target stores k either way;
// the multiply is the cheaper form on the GPU and in the CPU model.
float4 CopyPixel(uint x, uint y)
{
    const float scale = 1.0f / 255.0f;
    uint w = gPacked[uint2(x, y)];
    return float4(float((w >> 16) & 255u) * scale, float((w >> 8) & 255u) * scale, float(w & 255u) * scale,
                  float((w >> 24) & 255u) * scale);
}
