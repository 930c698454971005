// UnpackP010CS: splits one P010 picture into Y, Cb and Cr planes of codes. The decoder stores a 10-bit
// code in the top bits of each 16-bit sample; gShift 2 turns it into a 12-bit code (base layer), 0 keeps
// the 10-bit code (enhancement layer).
//
// Resources: gLuma (R16_UINT view, one slice), gChroma (R16G16_UINT view, one slice) -> gOutY, gOutCb, gOutCr.
void UnpackP010Thread(uint3 id)
{
    if (id.x >= gLumaW || id.y >= gLumaH)
        return;
    uint luma = gLuma[uint3(id.x, id.y, 0u)];
    gOutY[uint2(id.x, id.y)] = (luma >> 6) << gShift;
    if (id.x < gChromaW && id.y < gChromaH) {
        uint2 pair = gChroma[uint3(id.x, id.y, 0u)];
        gOutCb[uint2(id.x, id.y)] = (pair.x >> 6) << gShift;
        gOutCr[uint2(id.x, id.y)] = (pair.y >> 6) << gShift;
    }
}
