// CopyPS: the packed word at the pixel, as (bits 16-23, 8-15, 0-7, 24-31) / 255 = red, green, blue, alpha.
// On an 8-bit UNORM target of either channel order this writes the link pixel's bytes exactly.
//
// Resources: gPacked (R32_UINT link words).
float4 CopyPixel(uint x, uint y)
{
    uint w = gPacked[uint2(x, y)];
    return float4(float((w >> 16) & 255u) / 255.0f, float((w >> 8) & 255u) / 255.0f, float(w & 255u) / 255.0f,
                  float((w >> 24) & 255u) / 255.0f);
}
