// The horizontal enhancement-layer filter shared by both composer shaders: an EL plane of half the
// composed width is read at column x with an 8-tap half-sample interpolator on odd columns (weights sum to
// 4096); the value is limited to a 10-bit code.
int ElHalfSample(int em3, int em2, int em1, int e0, int e1, int e2, int e3, int e4)
{
    return (22 * (em3 + e4) + 94 * (em2 + e3) - 524 * (em1 + e2) + 2456 * (e0 + e1) + 2048) >> 12;
}

// EL value of column x, row y from the plane `tex` of width elW; useEl 2 reads the sample directly.
#define SWV_EL_AT(tex, k) int(tex[uint2(uint(clamp((k), 0, elLast)), y)])
#define SWV_EL_VALUE(result, tex, useEl, elW, x, y)                                                         \
    {                                                                                                      \
        if ((useEl) == 2u) {                                                                               \
            result = min(tex[uint2((x), (y))], 1023u);                                                     \
        } else {                                                                                           \
            int elLast = int(elW) - 1;                                                                     \
            int e = int((x) >> 1);                                                                         \
            int ev;                                                                                        \
            if (((x) & 1u) == 0u)                                                                          \
                ev = SWV_EL_AT(tex, e);                                                                    \
            else                                                                                           \
                ev = ElHalfSample(SWV_EL_AT(tex, e - 3), SWV_EL_AT(tex, e - 2), SWV_EL_AT(tex, e - 1),     \
                                  SWV_EL_AT(tex, e), SWV_EL_AT(tex, e + 1), SWV_EL_AT(tex, e + 2),         \
                                  SWV_EL_AT(tex, e + 3), SWV_EL_AT(tex, e + 4));                           \
            result = uint(clamp(ev, 0, 1023));                                                             \
        }                                                                                                  \
    }
