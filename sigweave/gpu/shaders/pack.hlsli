// PackCS: one link pixel per output pixel. Y and the 4:2:2 chroma sample C (12-bit each) become
// R = C[11:4], G = Y[11:4], B = C[3:0]·16 + Y[3:0]; outside the mask Y = 0, C = 2048. The first gBits
// pixels in raster order carry one metadata bit each as the parity of their 24 bits, set through C bit 0.
//
// Resources: gY, gCb, gCr (12-bit planes, read at the picture position) -> gOut (R32_UINT link words).

// Chroma sample r of column cx of `plane`, r clamped to the chroma rows of the masked picture.
#define SWV_PACK_P(plane, r) int(plane[uint2(cx, uint(clamp((r), rmin, rmax)))])

// The 4:2:0 -> 4:2:2 chroma of picture row py from `plane` (all sums signed 32-bit, arithmetic shifts):
// topLeft 1 copies even rows and interpolates odd ones halfway; topLeft 0 uses the two mirrored 6-tap
// filters of chroma sited between rows.
#define SWV_PACK_CHROMA(v, plane)                                                                          \
    if (gTopLeft == 1u) {                                                                                  \
        if ((py & 1u) == 0u)                                                                               \
            v = SWV_PACK_P(plane, c);                                                                      \
        else                                                                                               \
            v = (22 * (SWV_PACK_P(plane, c - 3) + SWV_PACK_P(plane, c + 4)) +                              \
                 94 * (SWV_PACK_P(plane, c - 2) + SWV_PACK_P(plane, c + 3)) -                              \
                 524 * (SWV_PACK_P(plane, c - 1) + SWV_PACK_P(plane, c + 2)) +                             \
                 2456 * (SWV_PACK_P(plane, c) + SWV_PACK_P(plane, c + 1)) + 2048) >> 12;                   \
    } else if ((py & 1u) == 0u) {                                                                          \
        v = (2 * SWV_PACK_P(plane, c - 3) - 12 * SWV_PACK_P(plane, c - 2) +                                \
             65 * SWV_PACK_P(plane, c - 1) + 222 * SWV_PACK_P(plane, c) - 25 * SWV_PACK_P(plane, c + 1) +      \
             4 * SWV_PACK_P(plane, c + 2) + 128) >> 8;                                                     \
    } else {                                                                                               \
        v = (4 * SWV_PACK_P(plane, c - 2) - 25 * SWV_PACK_P(plane, c - 1) + 222 * SWV_PACK_P(plane, c) +   \
             65 * SWV_PACK_P(plane, c + 1) - 12 * SWV_PACK_P(plane, c + 2) + 2 * SWV_PACK_P(plane, c + 3) +    \
             128) >> 8;                                                                                    \
    }

// Bit i of the packet run: packet i / 3072, byte (i >> 3) & 127 of it, most significant bit first.
uint PackMetadataBit(uint i)
{
    uint b = (i / 3072u) * 128u + ((i >> 3) & 127u);
    uint word = gPackets[b >> 4][(b >> 2) & 3u];
    uint byteValue = (word >> ((b & 3u) * 8u)) & 255u;
    return (byteValue >> (7u - (i & 7u))) & 1u;
}

uint PackThread(uint3 id)
{
    uint x = id.x;
    uint y = id.y;
    uint Y = 0u;
    uint C = 2048u;
    if (x >= gMask.x && x < gMask.z && y >= gMask.y && y < gMask.w) {
        uint px = x - gOrigin.x;
        uint py = y - gOrigin.y;
        Y = gY[uint2(px, py)];
        uint cx = px >> 1;
        bool oddColumn = (px & 1u) != 0u;
        int rmin = int(gMask.y - gOrigin.y) >> 1;
        int rmax = (int(gMask.w - gOrigin.y) >> 1) - 1;
        int c = int(py) >> 1; // signed: rows above the origin (a mask reaching past the picture) are negative
        int v;
        if (oddColumn) {
            SWV_PACK_CHROMA(v, gCr)
        } else {
            SWV_PACK_CHROMA(v, gCb)
        }
        C = uint(clamp(v, 0, 4095));
    }
    uint i = y * gW + x;
    if (i < gBits) {
        uint bit = PackMetadataBit(i);
        uint cleared = C & 4094u;
        uint p = Parity(Y ^ cleared);
        C = cleared | (bit ^ p);
    }
    return 0xFF000000u | ((C >> 4) << 16) | ((Y >> 4) << 8) | ((C & 15u) << 4) | (Y & 15u);
}

void PackStoreThread(uint3 id)
{
    if (id.x >= gW || id.y >= gH)
        return;
    gOut[uint2(id.x, id.y)] = PackThread(id);
}
