// ElUpsampleCS: vertical 2× upsampling of one enhancement-layer plane. Y planes (gUpMode 1) use a 4-tap
// filter whose weights sum to 128, chroma planes (gUpMode 0) a linear one; source rows clamp to 0..h-1.
//
// Resources: gSrc (plane of gUpSrcW × gUpSrcH) -> gDst (gUpSrcW × 2·gUpSrcH).
#define SWV_UP_S(r) int(gSrc[uint2(x, uint(clamp((r), 0, last)))])

void ElUpsampleThread(uint3 id)
{
    uint x = id.x;
    uint y = id.y;
    if (x >= gUpSrcW || y >= 2u * gUpSrcH)
        return;
    int s = int(y >> 1);
    int last = int(gUpSrcH) - 1;
    bool odd = (y & 1u) != 0u;
    int v;
    if (gUpMode == 1u) {
        if (odd)
            v = (-9 * SWV_UP_S(s - 1) + 111 * SWV_UP_S(s) + 29 * SWV_UP_S(s + 1) - 3 * SWV_UP_S(s + 2) + 64) >>
                7;
        else
            v = (-3 * SWV_UP_S(s - 2) + 29 * SWV_UP_S(s - 1) + 111 * SWV_UP_S(s) - 9 * SWV_UP_S(s + 1) + 64) >>
                7;
    } else {
        int n = odd ? s + 1 : s - 1;
        v = (192 * SWV_UP_S(s) + 64 * SWV_UP_S(n) + 128) >> 8;
    }
    gDst[uint2(x, y)] = uint(clamp(v, 0, 65535));
}
