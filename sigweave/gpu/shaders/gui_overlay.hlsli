// GuiOverlayPS: blends the player's GUI into a packed picture in the code domain. Each GUI colour goes
// sRGB -> linear BT.709 -> linear signal RGB (gToSource, scaled by gPeak) -> PQ -> signal codes
// (gToCodes, gOffset); luma blends with the pixel's own coverage, the pixel's chroma component (Cb on
// even, Cr on odd columns) with a [1 2 1]/4 coverage across the chroma pair. Metadata pixels keep the
// parity they carried.
//
// Resources: gFrame (packed picture, 8-bit UNORM), gGui (GUI over black, premultiplied), gGuiWhite (the
// same GUI over white; read only when gAlphaMode is 0).

float GuiSrgbToLinear(float c)
{
    precise float r;
    if (c <= 0.04045f)
        r = c / 12.92f;
    else
        r = pow((c + 0.055f) / 1.055f, 2.4f);
    return r;
}

float GuiPq(float l)
{
    precise float lm = pow(l, 0.1593017578125f);
    precise float r = pow((0.8359375f + 18.8515625f * lm) / (1.0f + 18.6875f * lm), 78.84375f);
    return r;
}

// One component of the signal's PQ-coded RGB: `row` of gToSource applied to the linear GUI colour c.
float GuiSignalPq(float4 row, float3 c)
{
    precise float l = (row.x * c.x + row.y * c.y + row.z * c.z) * gPeak;
    return GuiPq(max(l, 0.0f));
}

// One code, kept fractional: `row` of gToCodes applied to the PQ signal e, plus its offset, on 12 bits.
// (Written out per component: a store to a vector element indexed by a loop counter crashes vkd3d-shader.)
float GuiCode(float4 row, float3 e, float offset)
{
    precise float v = (row.x * e.x + row.y * e.y + row.z * e.z + offset) * 4096.0f;
    return clamp(v, 0.0f, 4095.0f);
}

// Coverage a and the (Y, Cb, Cr) codes, kept fractional, of the GUI sample at column col of row y.
void GuiSample(int col, uint y, SWV_OUT(float) a, SWV_OUT(float3) codes)
{
    uint cx = uint(clamp(col, 0, int(gGuiW) - 1));
    uint cy = min(y, gGuiH - 1u);
    float4 g = gGui[uint2(cx, cy)];
    precise float cov = g.w;
    if (gAlphaMode == 0u) {
        float4 w = gGuiWhite[uint2(cx, cy)];
        precise float d = ((w.x - g.x) + (w.y - g.y) + (w.z - g.z)) / 3.0f;
        cov = saturate(1.0f - d);
    }
    a = 0.0f;
    codes = float3(0.0f, 0.0f, 0.0f);
    if (cov > 0.002f) {
        a = cov;
        float3 c = float3(GuiSrgbToLinear(saturate(g.x / cov)), GuiSrgbToLinear(saturate(g.y / cov)),
                          GuiSrgbToLinear(saturate(g.z / cov)));
        float3 e =
            float3(GuiSignalPq(gToSource[0], c), GuiSignalPq(gToSource[1], c), GuiSignalPq(gToSource[2], c));
        codes = float3(GuiCode(gToCodes[0], e, gOffset.x), GuiCode(gToCodes[1], e, gOffset.y),
                       GuiCode(gToCodes[2], e, gOffset.z));
    }
}

float4 GuiOverlayPixel(uint x, uint y)
{
    float4 f = gFrame[uint2(x, y)];
    int xe = int(x & 0xFFFFFFFEu);
    bool odd = (x & 1u) != 0u;
    float am;
    float a0;
    float ap;
    float3 gm;
    float3 g0;
    float3 gp;
    GuiSample(xe - 1, y, am, gm);
    GuiSample(xe, y, a0, g0);
    GuiSample(xe + 1, y, ap, gp);
    float a = odd ? ap : a0;
    float yGui = odd ? gp.x : g0.x;
    precise float ca = 0.25f * am + 0.5f * a0 + 0.25f * ap;
    if (a == 0.0f && ca == 0.0f)
        return f;

    precise float fr = round(f.x * 255.0f);
    precise float fg = round(f.y * 255.0f);
    precise float fb = round(f.z * 255.0f);
    uint R = uint(fr);
    uint G = uint(fg);
    uint B = uint(fb);
    uint Y = G * 16u + (B & 15u);
    uint C = R * 16u + (B >> 4);
    uint q = Parity(Y ^ C);

    uint comp = odd ? 2u : 1u;
    precise float yBlend = floor(float(Y) + a * (yGui - float(Y)) + 0.5f);
    precise float cBlend = floor(float(C) * (1.0f - ca) + 0.25f * am * gm[comp] + 0.5f * a0 * g0[comp] +
                                 0.25f * ap * gp[comp] + 0.5f);
    uint Yn = uint(clamp(yBlend, 0.0f, 4095.0f));
    uint Cn = uint(clamp(cBlend, 0.0f, 4095.0f));
    if (y * gW + x < gBits) {
        uint cleared = Cn & 4094u;
        Cn = cleared | (q ^ Parity(Yn ^ cleared));
    }
    return float4(float(Cn >> 4) / 255.0f, float(Yn >> 4) / 255.0f,
                  float((Cn & 15u) * 16u + (Yn & 15u)) / 255.0f, 1.0f);
}
