// ScaleCS: Catmull-Rom resize of the composed planes onto the destination rectangle of the output.
// Upscaling (ratio <= 1) uses the 129-phase table of 6 taps; downscaling stretches the kernel by the ratio
// and evaluates it per tap. Outside the destination: Y = 0 and chroma 2048.
//
// Resources: gSrcY, gSrcCb, gSrcCr (canvas planes), gKernel (774 weights) -> gScaledY, gScaledCb, gScaledCr.

float ScaleCatmullRom(float t)
{
    precise float r = 0.0f;
    if (t < 1.0f)
        r = (1.5f * t - 2.5f) * t * t + 1.0f;
    else if (t < 2.0f)
        r = ((-0.5f * t + 2.5f) * t - 4.0f) * t + 2.0f;
    return r;
}

// First source index and tap count for position u at ratio s; the table phase when s <= 1.
void ScaleTaps(float u, float s, SWV_OUT(int) first, SWV_OUT(int) count, SWV_OUT(uint) phase)
{
    precise float fu = floor(u);
    if (s <= 1.0f) {
        first = int(fu) - 2;
        count = 6;
        precise float p = round((1.0f - (u - fu)) * 128.0f);
        phase = uint(p);
    } else {
        precise float lo = floor(u - 2.0f * s);
        precise float hi = floor(u + 2.0f * s);
        first = int(lo) + 1;
        count = int(hi) - int(lo);
        phase = 0u;
    }
}

float ScaleWeight(float u, float s, int first, int k, uint phase)
{
    if (s <= 1.0f)
        return gKernel[phase * 6u + uint(k)];
    precise float t = abs(float(first + k) - u) / s;
    return ScaleCatmullRom(t);
}

uint ScaleSource(uint plane, int x, int y)
{
    if (plane == 0u)
        return gSrcY[uint2(uint(x), uint(y))];
    if (plane == 1u)
        return gSrcCb[uint2(uint(x), uint(y))];
    return gSrcCr[uint2(uint(x), uint(y))];
}

uint ScaleRound(float v)
{
    precise float r = round(v);
    return uint(clamp(r, 0.0f, 4095.0f));
}

// Weighted sum over the taps of (u, v) of plane a, and of plane b when twoPlanes, normalised by the sum of
// the weights. Columns clamp to 0..w-1 and rows to 0..h-1.
void ScaleFilter(uint a, bool twoPlanes, float u, float v, float sx, float sy, int w, int h,
                 SWV_OUT(uint) outA, SWV_OUT(uint) outB)
{
    int fx;
    int nx;
    uint px;
    int fy;
    int ny;
    uint py;
    ScaleTaps(u, sx, fx, nx, px);
    ScaleTaps(v, sy, fy, ny, py);
    precise float sumA = 0.0f;
    precise float sumB = 0.0f;
    precise float sumW = 0.0f;
    for (int j = 0; j < ny; ++j) {
        precise float wy = ScaleWeight(v, sy, fy, j, py);
        int row = clamp(fy + j, 0, h - 1);
        for (int i = 0; i < nx; ++i) {
            precise float wgt = wy * ScaleWeight(u, sx, fx, i, px);
            int col = clamp(fx + i, 0, w - 1);
            sumW = sumW + wgt;
            sumA = sumA + wgt * float(ScaleSource(a, col, row));
            if (twoPlanes)
                sumB = sumB + wgt * float(ScaleSource(a + 1u, col, row));
        }
    }
    precise float ra = sumA / sumW;
    precise float rb = sumB / sumW;
    outA = ScaleRound(ra);
    outB = ScaleRound(rb);
}

void ScaleThread(uint3 id)
{
    uint x = id.x;
    uint y = id.y;
    if (x >= gOutW || y >= gOutH)
        return;
    int dx = int(x) - int(gDstX);
    int dy = int(y) - int(gDstY);
    // Outside the destination: Y = 0, chroma 2048. Each plane has one store, of a value in a variable:
    // Wine 8 cannot translate a typed UAV store of a literal (vkd3d-shader writes it as a scalar immediate).
    uint luma = 0u;
    uint cb = 2048u;
    uint cr = 2048u;
    bool chroma = ((x | y) & 1u) == 0u;
    if (dx >= 0 && dy >= 0 && dx < int(gDstW) && dy < int(gDstH)) {
        precise float sx = float(gSrcW) / float(gDstW);
        precise float sy = float(gSrcH) / float(gDstH);
        precise float u = (float(dx) + 0.5f) * sx - 0.5f;
        precise float v = (float(dy) + 0.5f) * sy - 0.5f;
        uint unused;
        ScaleFilter(0u, false, u, v, sx, sy, int(gSrcW), int(gSrcH), luma, unused);
        chroma = ((dx | dy) & 1) == 0;
        if (chroma) {
            precise float cu = ((float(dx) + 0.5f) * sx - 0.5f) * 0.5f;
            precise float cv = ((float(dy) + 1.0f) * sy - 1.0f) * 0.5f;
            ScaleFilter(1u, true, cu, cv, sx, sy, int(gSrcW >> 1), int(gSrcH >> 1), cb, cr);
        }
    }
    gScaledY[uint2(x, y)] = luma;
    if (chroma) {
        gScaledCb[uint2(x >> 1, y >> 1)] = cb;
        gScaledCr[uint2(x >> 1, y >> 1)] = cr;
    }
}
