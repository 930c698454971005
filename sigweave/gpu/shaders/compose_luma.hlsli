// ComposeLumaCS: Y = BL prediction table[Y >> 2] (+ EL residual table[3072 + EL value]), in units of 1/16
// of a 12-bit code, rounded and clamped to 0..4095.
//
// Resources: gBlY (12-bit), gElY (10-bit EL or upsampled EL plane), gTable -> gOutY.
#include "el_filter.hlsli"

void ComposeLumaThread(uint3 id)
{
    uint x = id.x;
    uint y = id.y;
    if (x >= gW || y >= gH)
        return;
    int v = gTable[gBlY[uint2(x, y)] >> 2];
    if (gUseEl == 1u || gUseEl == 2u) {
        uint el;
        SWV_EL_VALUE(el, gElY, gUseEl, gElW, x, y)
        v = v + gTable[3072u + el];
    }
    gOutY[uint2(x, y)] = uint(clamp((v + 8) >> 4, 0, 4095));
}
