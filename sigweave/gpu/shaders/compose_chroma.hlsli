// ComposeChromaCS: Cb and Cr per chroma sample, from the BL polynomial tables or, where the MMR mask asks
// for it, from the MMR polynomial of the first mapping piece evaluated in double precision over exact
// integer terms; then the EL residual. Output codes 0..4095.
//
// Resources: gBlY, gBlCb, gBlCr (12-bit), gElCb, gElCr (EL planes), gTable -> gOutCb, gOutCr.
#include "el_filter.hlsli"

// floor(a · b / 2^20) for a, b < 2^20, exact in 32-bit arithmetic: a is split into its high and low ten
// bits and the low partial product's quotient carries into the high one.
uint MmrMulShift20(uint a, uint b)
{
    uint hi = (a >> 10) * b;
    uint lo = (a & 1023u) * b;
    return (hi + (lo >> 10)) >> 10;
}

uint MmrSq(uint v) { return MmrMulShift20(v, v); }
uint MmrCu(uint v) { return MmrMulShift20(v, MmrSq(v)); }

double MmrCoef(uint group, uint i)
{
    uint k = group * 22u + i;
    return gMmr[k >> 1][k & 1u];
}

// The MMR prediction of component group (0 Cb, 1 Cr) with effective order o >= 1, in 1/16 code units.
int MmrPredict(uint group, uint o, uint y, uint cb, uint cr)
{
    uint t1 = y * 1024u;
    uint t2 = cb * 1024u;
    uint t3 = cr * 1024u;
    uint yb = y * cb;
    uint yr = y * cr;
    uint br = cb * cr;
    uint ybr = (yb * cr) >> 10;
    precise double s = MmrCoef(group, 0u);
    s = s + MmrCoef(group, 1u) * double(t1);
    s = s + MmrCoef(group, 2u) * double(t2);
    s = s + MmrCoef(group, 3u) * double(t3);
    s = s + MmrCoef(group, 4u) * double(yb);
    s = s + MmrCoef(group, 5u) * double(yr);
    s = s + MmrCoef(group, 6u) * double(br);
    s = s + MmrCoef(group, 7u) * double(ybr);
    if (o >= 2u) {
        s = s + MmrCoef(group, 8u) * double(y * y);
        s = s + MmrCoef(group, 9u) * double(cb * cb);
        s = s + MmrCoef(group, 10u) * double(cr * cr);
        s = s + MmrCoef(group, 11u) * double(MmrSq(yb));
        s = s + MmrCoef(group, 12u) * double(MmrSq(yr));
        s = s + MmrCoef(group, 13u) * double(MmrSq(br));
        s = s + MmrCoef(group, 14u) * double(MmrSq(ybr));
    }
    if (o >= 3u) {
        s = s + MmrCoef(group, 15u) * double((y * y * y) >> 10);
        s = s + MmrCoef(group, 16u) * double((cb * cb * cb) >> 10);
        s = s + MmrCoef(group, 17u) * double((cr * cr * cr) >> 10);
        s = s + MmrCoef(group, 18u) * double(MmrCu(yb));
        s = s + MmrCoef(group, 19u) * double(MmrCu(yr));
        s = s + MmrCoef(group, 20u) * double(MmrCu(br));
        s = s + MmrCoef(group, 21u) * double(MmrCu(ybr));
    }
    if (s <= 0.0)
        return 0;
    precise double t = s * gScale.x;
    if (t >= 65535.0)
        return 65535;
    // t is positive here, so the conversion's truncation is the floor.
    return int(uint(t));
}

// Luma at the chroma position in 10-bit codes: [1 2 1]/4 across columns 2x-1..2x+1 (clamped), averaged
// over rows 2y and 2y+1.
uint ComposeLumaRow(uint x, uint r)
{
    int last = int(gLumaW) - 1;
    uint a = gBlY[uint2(uint(clamp(int(2u * x) - 1, 0, last)), r)] >> 2;
    uint b = gBlY[uint2(uint(clamp(int(2u * x), 0, last)), r)] >> 2;
    uint c = gBlY[uint2(uint(clamp(int(2u * x) + 1, 0, last)), r)] >> 2;
    return (a + 2u * b + c + 2u) >> 2;
}

void ComposeChromaThread(uint3 id)
{
    uint x = id.x;
    uint y = id.y;
    if (x >= gChromaW || y >= gChromaH)
        return;
    uint cb = gBlCb[uint2(x, y)] >> 2;
    uint cr = gBlCr[uint2(x, y)] >> 2;
    int vCb = gTable[1024u + cb];
    int vCr = gTable[2048u + cr];
    if (gMmrMask != 0u) {
        uint oCb = (gMmrMask & 2u) != 0u ? gOrderCb : 0u;
        uint oCr = (gMmrMask & 4u) != 0u ? gOrderCr : 0u;
        uint m = max(oCb, oCr);
        if (m >= 1u) {
            uint ly = (ComposeLumaRow(x, 2u * y) + ComposeLumaRow(x, 2u * y + 1u) + 1u) >> 1;
            ly = clamp(ly, gPivotLow.x, gPivotHigh.x);
            uint mcb = clamp(cb, gPivotLow.y, gPivotHigh.y);
            uint mcr = clamp(cr, gPivotLow.z, gPivotHigh.z);
            if (oCb >= 1u)
                vCb = MmrPredict(0u, oCb, ly, mcb, mcr);
            if (oCr >= 1u)
                vCr = MmrPredict(1u, oCr, ly, mcb, mcr);
        }
    }
    if (gUseEl == 1u || gUseEl == 2u) {
        uint elCb;
        uint elCr;
        SWV_EL_VALUE(elCb, gElCb, gUseEl, gElW, x, y)
        SWV_EL_VALUE(elCr, gElCr, gUseEl, gElW, x, y)
        vCb = vCb + gTable[4096u + elCb];
        vCr = vCr + gTable[5120u + elCr];
    }
    gOutCb[uint2(x, y)] = uint(clamp((vCb + 8) >> 4, 0, 4095));
    gOutCr[uint2(x, y)] = uint(clamp((vCr + 8) >> 4, 0, 4095));
}
