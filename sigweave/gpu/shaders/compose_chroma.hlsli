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

// The only double operations used are conversions from and to float, add, multiply and compares: what
// every device with double-precision shader support has (the direct integer conversions and division
// are an optional extension there). A uint becomes a double exactly through its two 16-bit halves.
double MmrToDouble(uint v)
{
    precise double r = double(float(v >> 16)) * 65536.0 + double(float(v & 65535u));
    return r;
}

// floor(t) for 0 < t < 65535: the float nearest t floors to floor(t) or floor(t) + 1, and an exact
// compare in double tells which.
uint MmrFloor(double t)
{
    precise float f = float(t);
    uint k = uint(floor(f));
    if (double(float(k)) > t)
        k = k - 1u;
    return k;
}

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
    s = s + MmrCoef(group, 1u) * MmrToDouble(t1);
    s = s + MmrCoef(group, 2u) * MmrToDouble(t2);
    s = s + MmrCoef(group, 3u) * MmrToDouble(t3);
    s = s + MmrCoef(group, 4u) * MmrToDouble(yb);
    s = s + MmrCoef(group, 5u) * MmrToDouble(yr);
    s = s + MmrCoef(group, 6u) * MmrToDouble(br);
    s = s + MmrCoef(group, 7u) * MmrToDouble(ybr);
    if (o >= 2u) {
        s = s + MmrCoef(group, 8u) * MmrToDouble(y * y);
        s = s + MmrCoef(group, 9u) * MmrToDouble(cb * cb);
        s = s + MmrCoef(group, 10u) * MmrToDouble(cr * cr);
        s = s + MmrCoef(group, 11u) * MmrToDouble(MmrSq(yb));
        s = s + MmrCoef(group, 12u) * MmrToDouble(MmrSq(yr));
        s = s + MmrCoef(group, 13u) * MmrToDouble(MmrSq(br));
        s = s + MmrCoef(group, 14u) * MmrToDouble(MmrSq(ybr));
    }
    if (o >= 3u) {
        s = s + MmrCoef(group, 15u) * MmrToDouble((y * y * y) >> 10);
        s = s + MmrCoef(group, 16u) * MmrToDouble((cb * cb * cb) >> 10);
        s = s + MmrCoef(group, 17u) * MmrToDouble((cr * cr * cr) >> 10);
        s = s + MmrCoef(group, 18u) * MmrToDouble(MmrCu(yb));
        s = s + MmrCoef(group, 19u) * MmrToDouble(MmrCu(yr));
        s = s + MmrCoef(group, 20u) * MmrToDouble(MmrCu(br));
        s = s + MmrCoef(group, 21u) * MmrToDouble(MmrCu(ybr));
    }
    if (s <= 0.0)
        return 0;
    precise double t = s * gScale.x;
    if (t >= 65535.0)
        return 65535;
    return int(MmrFloor(t));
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
