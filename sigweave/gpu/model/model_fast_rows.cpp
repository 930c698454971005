#include "sigweave/gpu/model/model_fast_rows.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32)
#include <immintrin.h>
#endif

namespace SIGWEAVE::HLSL {
namespace {

// Sizes and positions up to the largest texture side keep every int conversion and product of the
// shaders' index arithmetic in range, so the kernels may use it without the wrap-around cases.
constexpr uint kMaxSide = kDvMaxTextureDimension;

bool Small(uint v) {
    return v <= kMaxSide;
}

const uint16_t* RowOf(const SrvU16& v, uint y) {
    return v.data + static_cast<std::size_t>(y) * v.w;
}

template <typename T>
T* RowOf(const Uav<T>& v, uint y) {
    return v.data + static_cast<std::size_t>(y) * v.w;
}

// A lookup view as the shader reads it from a base entry on: entries past the buffer (or of an unbound
// one) read 0.
struct TableFrom {
    const int32_t* data = nullptr;
    uint limit = 0; // entries readable from the base
    TableFrom(const BufferView<int32_t>& t, uint base)
        : data(t.data == nullptr || t.n <= base ? nullptr : t.data + base),
          limit(t.data == nullptr || t.n <= base ? 0u : t.n - base) {}
    int32_t operator[](uint i) const { return i < limit ? data[i] : 0; }
};

uint ClampInt(int v, int lo, int hi) {
    return static_cast<uint>(std::min(std::max(v, lo), hi));
}

} // namespace

// Each kernel is compiled twice from one body: for the x86-64 baseline and for AVX2 (where the compiler
// vectorises the row loops eight or sixteen lanes wide), the dispatcher choosing at run time. Integer
// arithmetic and IEEE double operations without contraction give the same bits in either form. Windows
// builds keep the baseline alone: there the compiler cannot align the stack for spilled AVX registers.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32)
#define SWV_TARGET_AVX2 [[gnu::target("avx2"), gnu::flatten]]
#else
#define SWV_TARGET_AVX2 [[gnu::flatten]]
#endif

#define SWV_ROWS_BY_ISA(Class, Shader)                                                                       \
    namespace {                                                                                              \
    [[gnu::flatten]] uint Class##Baseline(const Class& k, Shader& s, uint y) {                               \
        return k.RowImpl(s, y);                                                                              \
    }                                                                                                        \
    SWV_TARGET_AVX2 uint Class##Avx2(const Class& k, Shader& s, uint y) {                                    \
        return k.RowImpl(s, y);                                                                              \
    }                                                                                                        \
    }                                                                                                        \
    uint Class::Row(Shader& s, uint y) const {                                                               \
        return m_avx2 ? Class##Avx2(*this, s, y) : Class##Baseline(*this, s, y);                             \
    }

// ---- UnpackP010CS

CDvUnpackRows::CDvUnpackRows(const UnpackP010Shader& s, DvModelIsa isa) : m_avx2(isa == DvModelIsa::Avx2) {
    m_usable = s.gShift < 16 && Small(s.gLumaW) && Small(s.gChromaW) && s.gLuma.data != nullptr;
}

SWV_ROWS_BY_ISA(CDvUnpackRows, UnpackP010Shader)

inline uint CDvUnpackRows::RowImpl(UnpackP010Shader& s, uint y) const {
    if (y >= s.gLumaH || y >= s.gLuma.h || y >= s.gOutY.h) {
        return 0;
    }
    uint n = std::min({s.gLumaW, s.gLuma.w, s.gOutY.w});
    const bool chromaRow = y < s.gChromaH;
    if (chromaRow) {
        if (s.gChroma.data == nullptr || y >= s.gChroma.h || y >= s.gOutCb.h || y >= s.gOutCr.h) {
            return 0;
        }
        const uint writable = std::min({s.gChroma.w, s.gOutCb.w, s.gOutCr.w});
        if (s.gChromaW > writable) {
            n = std::min(n, writable);
        }
    }
    const uint shift = s.gShift;
    const uint16_t* in = s.gLuma.data + static_cast<std::size_t>(y) * s.gLuma.w;
    uint16_t* outY = RowOf(s.gOutY, y);
    for (uint x = 0; x < n; ++x) {
        outY[x] = static_cast<uint16_t>((static_cast<uint>(in[x]) >> 6) << shift);
    }
    if (chromaRow) {
        const uint nc = std::min(n, s.gChromaW);
        const uint16_t* pairs = s.gChroma.data + static_cast<std::size_t>(y) * s.gChroma.w * 2;
        uint16_t* outCb = RowOf(s.gOutCb, y);
        uint16_t* outCr = RowOf(s.gOutCr, y);
        for (uint x = 0; x < nc; ++x) {
            outCb[x] = static_cast<uint16_t>((static_cast<uint>(pairs[2 * x]) >> 6) << shift);
            outCr[x] = static_cast<uint16_t>((static_cast<uint>(pairs[2 * x + 1]) >> 6) << shift);
        }
    }
    return n;
}

// ---- ReshapeCS

CDvReshapeRows::CDvReshapeRows(const ReshapeShader& s, DvModelIsa isa) : m_avx2(isa == DvModelIsa::Avx2) {
    m_usable = Small(s.gCanvasW) && Small(s.gCanvasH) && Small(s.gPlaceX) && Small(s.gPlaceY) &&
               Small(s.gPicW) && Small(s.gPicH);
}

namespace {

// out[x] = table[code(x)] for x < n, where code is `in[x - first] >> 2` on [first, last) and 0 elsewhere.
void ReshapeSpan(uint16_t* out, uint n, const uint16_t* in, uint first, uint last, const TableFrom& table) {
    const uint16_t outside = static_cast<uint16_t>(static_cast<uint>(table[0]));
    first = std::min(first, n);
    last = std::clamp(last, first, n);
    std::fill(out, out + first, outside);
    for (uint x = first; x < last; ++x) {
        out[x] = static_cast<uint16_t>(static_cast<uint>(table[static_cast<uint>(in[x - first]) >> 2]));
    }
    std::fill(out + last, out + n, outside);
}

} // namespace

SWV_ROWS_BY_ISA(CDvReshapeRows, ReshapeShader)

inline uint CDvReshapeRows::RowImpl(ReshapeShader& s, uint y) const {
    if (y >= s.gCanvasH || y >= s.gOutY.h) {
        return 0;
    }
    uint n = std::min(s.gCanvasW, s.gOutY.w);
    const bool chromaRow = y < (s.gCanvasH >> 1);
    const uint chromaW = s.gCanvasW >> 1;
    if (chromaRow) {
        if (y >= s.gOutCb.h || y >= s.gOutCr.h) {
            return 0;
        }
        const uint writable = std::min(s.gOutCb.w, s.gOutCr.w);
        if (chromaW > writable) {
            n = std::min(n, writable);
        }
    }
    // Luma: picture row qy = y - placeY, columns [placeX, placeX + min(picW, plane width)).
    const int qy = static_cast<int>(y) - static_cast<int>(s.gPlaceY);
    const bool lumaInside = qy >= 0 && qy < static_cast<int>(s.gPicH) && static_cast<uint>(qy) < s.gBlY.h;
    const uint lumaLast = lumaInside ? s.gPlaceX + std::min(s.gPicW, s.gBlY.w) : 0;
    ReshapeSpan(RowOf(s.gOutY, y), n, lumaInside ? RowOf(s.gBlY, static_cast<uint>(qy)) : nullptr,
                lumaInside ? s.gPlaceX : n, lumaLast, TableFrom(s.gTable, 6144u));
    if (chromaRow) {
        const uint nc = std::min(n, chromaW);
        const int cy = static_cast<int>(y) - static_cast<int>(s.gPlaceY >> 1);
        const bool inside = cy >= 0 && cy < static_cast<int>(s.gPicH >> 1);
        const uint cx0 = s.gPlaceX >> 1;
        const bool cbInside = inside && static_cast<uint>(cy) < s.gBlCb.h;
        const bool crInside = inside && static_cast<uint>(cy) < s.gBlCr.h;
        ReshapeSpan(RowOf(s.gOutCb, y), nc, cbInside ? RowOf(s.gBlCb, static_cast<uint>(cy)) : nullptr,
                    cbInside ? cx0 : nc, cbInside ? cx0 + std::min(s.gPicW >> 1, s.gBlCb.w) : 0,
                    TableFrom(s.gTable, 7168u));
        ReshapeSpan(RowOf(s.gOutCr, y), nc, crInside ? RowOf(s.gBlCr, static_cast<uint>(cy)) : nullptr,
                    crInside ? cx0 : nc, crInside ? cx0 + std::min(s.gPicW >> 1, s.gBlCr.w) : 0,
                    TableFrom(s.gTable, 8192u));
    }
    return n;
}

// ---- ElUpsampleCS

CDvElUpsampleRows::CDvElUpsampleRows(const ElUpsampleShader& s, DvModelIsa isa)
    : m_avx2(isa == DvModelIsa::Avx2) {
    m_usable = Small(s.gUpSrcW) && Small(s.gUpSrcH) && s.gUpSrcH >= 1;
}

SWV_ROWS_BY_ISA(CDvElUpsampleRows, ElUpsampleShader)

inline uint CDvElUpsampleRows::RowImpl(ElUpsampleShader& s, uint y) const {
    if (y >= 2u * s.gUpSrcH || y >= s.gDst.h) {
        return 0;
    }
    const int c = static_cast<int>(y >> 1);
    const int last = static_cast<int>(s.gUpSrcH) - 1;
    const bool odd = (y & 1u) != 0u;
    // Taps k = -2 .. 2 around source row c, with their weights, bias and shift.
    int weight[5] = {};
    int bias = 0;
    int shift = 0;
    if (s.gUpMode == 1u) {
        const int oddWeights[5] = {0, -9, 111, 29, -3};
        const int evenWeights[5] = {-3, 29, 111, -9, 0};
        std::memcpy(weight, odd ? oddWeights : evenWeights, sizeof weight);
        bias = 64;
        shift = 7;
    } else {
        weight[2] = 192;
        weight[odd ? 3 : 1] = 64;
        bias = 128;
        shift = 8;
    }
    const uint16_t* rows[5] = {};
    for (int k = 0; k < 5; ++k) {
        const uint r = ClampInt(c + k - 2, 0, last);
        if (weight[k] != 0 && r >= s.gSrc.h) {
            return 0;
        }
        rows[k] = weight[k] != 0 ? RowOf(s.gSrc, r) : nullptr;
    }
    const uint n = std::min({s.gUpSrcW, s.gSrc.w, s.gDst.w});
    uint16_t* out = RowOf(s.gDst, y);
    if (s.gUpMode == 1u) {
        const uint16_t* a = rows[odd ? 1 : 0];
        const uint16_t* b = rows[odd ? 2 : 1];
        const uint16_t* d = rows[odd ? 3 : 2];
        const uint16_t* e = rows[odd ? 4 : 3];
        const int wa = weight[odd ? 1 : 0];
        const int wb = weight[odd ? 2 : 1];
        const int wd = weight[odd ? 3 : 2];
        const int we = weight[odd ? 4 : 3];
        for (uint x = 0; x < n; ++x) {
            const int v = (wa * a[x] + wb * b[x] + wd * d[x] + we * e[x] + bias) >> shift;
            out[x] = static_cast<uint16_t>(std::clamp(v, 0, 65535));
        }
    } else {
        const uint16_t* a = rows[2];
        const uint16_t* b = rows[odd ? 3 : 1];
        for (uint x = 0; x < n; ++x) {
            const int v = (192 * a[x] + 64 * b[x] + bias) >> shift;
            out[x] = static_cast<uint16_t>(std::clamp(v, 0, 65535));
        }
    }
    return n;
}

// ---- The enhancement-layer value of el_filter.hlsli for one row: useEl 2 reads the sample limited to
// 1023, useEl 1 interpolates the half-width row on odd columns (columns clamped to 0 .. elW - 1).

namespace {

template <typename Shader>
uint ElValue(Shader& s, uint useEl, const uint16_t* el, uint elW, uint x) {
    if (useEl == 2u) {
        return std::min(static_cast<uint>(el[x]), 1023u);
    }
    const int last = static_cast<int>(elW) - 1;
    const int e = static_cast<int>(x >> 1);
    int ev;
    if ((x & 1u) == 0u) {
        ev = el[ClampInt(e, 0, last)];
    } else if (e >= 3 && e + 4 <= last) {
        const uint16_t* p = el + e;
        ev = s.ElHalfSample(p[-3], p[-2], p[-1], p[0], p[1], p[2], p[3], p[4]);
    } else {
        ev = s.ElHalfSample(el[ClampInt(e - 3, 0, last)], el[ClampInt(e - 2, 0, last)],
                            el[ClampInt(e - 1, 0, last)], el[ClampInt(e, 0, last)],
                            el[ClampInt(e + 1, 0, last)], el[ClampInt(e + 2, 0, last)],
                            el[ClampInt(e + 3, 0, last)], el[ClampInt(e + 4, 0, last)]);
    }
    return static_cast<uint>(std::clamp(ev, 0, 1023));
}

// ElValue for the columns [x0, x0 + m) into out[0 ..], x0 even; columns whose taps are all inside the
// row go without clamps.
template <typename Shader>
void ElValues(Shader& s, uint useEl, const uint16_t* el, uint elW, uint x0, uint m, uint* out) {
    if (useEl == 2u) {
        for (uint j = 0; j < m; ++j) {
            out[j] = std::min(static_cast<uint>(el[x0 + j]), 1023u);
        }
        return;
    }
    // Pairs (2e, 2e + 1) with 3 <= e and e + 4 <= elW - 1 read no clamped column.
    const uint e0 = x0 >> 1;
    const uint eEnd = (x0 + m) >> 1; // pairs that are whole inside the chunk
    const uint lo = std::clamp(3u, e0, eEnd);
    const uint hi = elW >= 5 ? std::clamp(elW - 4u, lo, eEnd) : lo;
    for (uint j = 0; j < 2 * (lo - e0) && j < m; ++j) {
        out[j] = ElValue(s, useEl, el, elW, x0 + j);
    }
    // Even and odd columns in separate unit-stride passes (vectorisable), then interleaved.
    constexpr uint kMaxPairs = 64;
    uint even[kMaxPairs];
    uint odd[kMaxPairs];
    for (uint a = lo; a < hi; a += kMaxPairs) {
        const uint pairs = std::min(kMaxPairs, hi - a);
        const uint16_t* p = el + a;
        for (uint i = 0; i < pairs; ++i) {
            even[i] = std::min(static_cast<uint>(p[i]), 1023u);
            const uint16_t* q = p + i;
            const int ev = s.ElHalfSample(q[-3], q[-2], q[-1], q[0], q[1], q[2], q[3], q[4]);
            odd[i] = static_cast<uint>(std::clamp(ev, 0, 1023));
        }
        uint* o = out + 2 * (a - e0);
        for (uint i = 0; i < pairs; ++i) {
            o[2 * i] = even[i];
            o[2 * i + 1] = odd[i];
        }
    }
    for (uint j = 2 * (hi - e0); j < m; ++j) {
        out[j] = ElValue(s, useEl, el, elW, x0 + j);
    }
}

// The prefix of a row whose EL reads stay inside `plane` (0: the row goes to the shader).
uint ElReadable(const SrvU16& plane, uint useEl, uint elW, uint y, uint n) {
    if (y >= plane.h) {
        return 0;
    }
    if (useEl == 2u) {
        return std::min(n, plane.w);
    }
    return (elW >= 1 && elW <= plane.w) ? n : 0;
}

// The largest of in[0, n) (0 for none).
uint RowMax(const uint16_t* in, uint n) {
    uint16_t m = 0;
    for (uint x = 0; x < n; ++x) {
        m = std::max(m, in[x]);
    }
    return m;
}

int32_t ComposeClampCode(int v) {
    return std::clamp((v + 8) >> 4, 0, 4095);
}

} // namespace

// ---- ComposeLumaCS

CDvComposeLumaRows::CDvComposeLumaRows(const ComposeLumaShader& s, DvModelIsa isa)
    : m_avx2(isa == DvModelIsa::Avx2) {
    m_usable = Small(s.gW) && Small(s.gH) && Small(s.gElW);
}

SWV_ROWS_BY_ISA(CDvComposeLumaRows, ComposeLumaShader)

inline uint CDvComposeLumaRows::RowImpl(ComposeLumaShader& s, uint y) const {
    if (y >= s.gH || y >= s.gOutY.h || y >= s.gBlY.h) {
        return 0;
    }
    uint n = std::min({s.gW, s.gOutY.w, s.gBlY.w});
    const bool useEl = s.gUseEl == 1u || s.gUseEl == 2u;
    const uint16_t* el = nullptr;
    if (useEl) {
        n = ElReadable(s.gElY, s.gUseEl, s.gElW, y, n);
        if (n == 0) {
            return 0;
        }
        el = RowOf(s.gElY, y);
    }
    const TableFrom bl(s.gTable, 0u);
    const TableFrom elTable(s.gTable, 3072u);
    const uint16_t* in = RowOf(s.gBlY, y);
    uint16_t* out = RowOf(s.gOutY, y);
    // Codes (sample >> 2) and EL values (at most 1023) that all lie inside the table are read without the
    // bound test: the usual case, checked once per row.
    const bool unbounded = RowMax(in, n) >> 2 < bl.limit && (!useEl || elTable.limit >= 1024u);
    constexpr uint kChunk = 64;
    uint elValue[kChunk];
    for (uint x0 = 0; x0 < n; x0 += kChunk) {
        const uint m = std::min(kChunk, n - x0);
        if (useEl) {
            ElValues(s, s.gUseEl, el, s.gElW, x0, m, elValue);
        }
        if (unbounded) {
            const int32_t* tb = bl.data;
            const int32_t* te = elTable.data;
            for (uint j = 0; j < m; ++j) {
                int v = tb[static_cast<uint>(in[x0 + j]) >> 2];
                if (useEl) {
                    v = v + te[elValue[j]];
                }
                out[x0 + j] = static_cast<uint16_t>(ComposeClampCode(v));
            }
            continue;
        }
        for (uint j = 0; j < m; ++j) {
            int v = bl[static_cast<uint>(in[x0 + j]) >> 2];
            if (useEl) {
                v = v + elTable[elValue[j]];
            }
            out[x0 + j] = static_cast<uint16_t>(ComposeClampCode(v));
        }
    }
    return n;
}

// ---- ComposeChromaCS
//
// The MMR sum is the shader's: the same terms, the same double products and sums in the same order. Two
// steps are cheaper forms of the same values: MmrToDouble(v) is double(v) (both halves and the sum are
// exact in double), and MmrFloor(t) for 0 <= t < 65535 is the truncation of t. The dispatch qualifies only
// when every sum stays finite and t >= 0, where those equalities hold.

CDvComposeChromaRows::CDvComposeChromaRows(const ComposeChromaShader& s, DvModelIsa isa)
    : m_avx2(isa == DvModelIsa::Avx2) {
    if (!(Small(s.gChromaW) && Small(s.gChromaH) && Small(s.gLumaW) && Small(s.gElW))) {
        return;
    }
    if (s.gMmrMask != 0u) {
        m_orderCb = (s.gMmrMask & 2u) != 0u ? s.gOrderCb : 0u;
        m_orderCr = (s.gMmrMask & 4u) != 0u ? s.gOrderCr : 0u;
    }
    m_maxOrder = std::max(m_orderCb, m_orderCr);
    if (m_maxOrder != 0u) {
        const double scale = s.gScale.x;
        if (!(scale > 0.0 && scale <= 0x1p60)) {
            return;
        }
        for (uint g = 0; g < 2; ++g) {
            for (uint i = 0; i < 22; ++i) {
                const uint k = g * 22u + i;
                const double c = s.gMmr[k >> 1][k & 1u];
                if (!(std::fabs(c) <= 0x1p900)) {
                    return;
                }
                const uint order = g == 0 ? m_orderCb : m_orderCr;
                const uint level = i == 0 ? 0u : (i + 6u) / 7u; // terms 1-7: order 1, 8-14: 2, 15-21: 3
                m_coef[g][i] = std::min(order, 3u) >= level ? c : 0.0;
            }
        }
    }
    m_usable = true;
}

namespace {

// The MMR sums of one chunk of chroma samples for both groups at once (their terms are the same; only
// the coefficients differ), each sample's products added in the shader's order. M is the higher of the two
// orders; a group of a lower order has zero coefficients above its order, and adding an exact zero leaves
// a sum unchanged (at most the sign of a zero sum flips, which predicts 0 either way).
constexpr uint kChromaChunk = 64;

struct MmrChunk {
    uint y[kChromaChunk];
    uint cb[kChromaChunk];
    uint cr[kChromaChunk];
    double sum[2][kChromaChunk];
};

// double(v) for any 32-bit v through the signed conversion that SSE2 has: v - 2^31 as int is exact, and so
// is adding 2^31 back (the sum is an integer below 2^32).
inline double TermToDouble(uint v) {
    return static_cast<double>(static_cast<int32_t>(v ^ 0x80000000u)) + 2147483648.0;
}

template <uint M>
void MmrSums(ComposeChromaShader& s, MmrChunk& c, uint j0, uint m, const double (*coef)[22]) {
    const double* k0 = coef[0];
    const double* k1 = coef[1];
    for (uint j = j0; j < m; ++j) {
        const uint y = c.y[j];
        const uint cb = c.cb[j];
        const uint cr = c.cr[j];
        const uint yb = y * cb;
        const uint yr = y * cr;
        const uint br = cb * cr;
        const uint ybr = (yb * cr) >> 10;
        double s0 = k0[0];
        double s1 = k1[0];
        const auto add = [&](uint i, uint term) {
            const double t = TermToDouble(term);
            s0 = s0 + k0[i] * t;
            s1 = s1 + k1[i] * t;
        };
        add(1, y * 1024u);
        add(2, cb * 1024u);
        add(3, cr * 1024u);
        add(4, yb);
        add(5, yr);
        add(6, br);
        add(7, ybr);
        if constexpr (M >= 2) {
            add(8, y * y);
            add(9, cb * cb);
            add(10, cr * cr);
            add(11, s.MmrSq(yb));
            add(12, s.MmrSq(yr));
            add(13, s.MmrSq(br));
            add(14, s.MmrSq(ybr));
        }
        if constexpr (M >= 3) {
            add(15, (y * y * y) >> 10);
            add(16, (cb * cb * cb) >> 10);
            add(17, (cr * cr * cr) >> 10);
            add(18, s.MmrCu(yb));
            add(19, s.MmrCu(yr));
            add(20, s.MmrCu(br));
            add(21, s.MmrCu(ybr));
        }
        c.sum[0][j] = s0;
        c.sum[1][j] = s1;
    }
}

#if (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32)
// MmrSums four samples at a time in AVX2: the terms in 32-bit lanes (the shader's wrapping uint
// arithmetic), their conversions, products and sums in double lanes in the order of the scalar loop, so
// each lane's sum is the scalar sum bit for bit (no fused multiply-add: AVX2 alone has none). The samples
// past the last multiple of four go through the scalar loop. Returns nothing; fills c.sum[.][0, m).
[[gnu::target("avx2")]] __m128i MulShift20x4(__m128i a, __m128i b) {
    const __m128i hi = _mm_mullo_epi32(_mm_srli_epi32(a, 10), b);
    const __m128i lo = _mm_mullo_epi32(_mm_and_si128(a, _mm_set1_epi32(1023)), b);
    return _mm_srli_epi32(_mm_add_epi32(hi, _mm_srli_epi32(lo, 10)), 10);
}

// s0 += k0[i] · double(term), s1 += k1[i] · double(term), four lanes.
[[gnu::target("avx2")]] inline void MmrAdd4(__m256d& s0, __m256d& s1, double c0, double c1, __m128i term) {
    const __m256d t = _mm256_add_pd(_mm256_cvtepi32_pd(_mm_xor_si128(term, _mm_set1_epi32(INT32_MIN))),
                                    _mm256_set1_pd(2147483648.0));
    s0 = _mm256_add_pd(s0, _mm256_mul_pd(_mm256_set1_pd(c0), t));
    s1 = _mm256_add_pd(s1, _mm256_mul_pd(_mm256_set1_pd(c1), t));
}

template <uint M>
[[gnu::target("avx2")]] void MmrSumsAvx2(ComposeChromaShader& s, MmrChunk& c, uint m,
                                         const double (*coef)[22]) {
    const double* k0 = coef[0];
    const double* k1 = coef[1];
#define MmrAdd(i, term) MmrAdd4(s0, s1, k0[i], k1[i], (term))
    const uint whole = m & ~3u;
    for (uint j = 0; j < whole; j += 4) {
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.y + j));
        const __m128i cb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.cb + j));
        const __m128i cr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.cr + j));
        const __m128i yb = _mm_mullo_epi32(y, cb);
        const __m128i yr = _mm_mullo_epi32(y, cr);
        const __m128i br = _mm_mullo_epi32(cb, cr);
        const __m128i ybr = _mm_srli_epi32(_mm_mullo_epi32(yb, cr), 10);
        __m256d s0 = _mm256_set1_pd(k0[0]);
        __m256d s1 = _mm256_set1_pd(k1[0]);
        MmrAdd(1, _mm_slli_epi32(y, 10));
        MmrAdd(2, _mm_slli_epi32(cb, 10));
        MmrAdd(3, _mm_slli_epi32(cr, 10));
        MmrAdd(4, yb);
        MmrAdd(5, yr);
        MmrAdd(6, br);
        MmrAdd(7, ybr);
        if constexpr (M >= 2) {
            MmrAdd(8, _mm_mullo_epi32(y, y));
            MmrAdd(9, _mm_mullo_epi32(cb, cb));
            MmrAdd(10, _mm_mullo_epi32(cr, cr));
            MmrAdd(11, MulShift20x4(yb, yb));
            MmrAdd(12, MulShift20x4(yr, yr));
            MmrAdd(13, MulShift20x4(br, br));
            MmrAdd(14, MulShift20x4(ybr, ybr));
        }
        if constexpr (M >= 3) {
            MmrAdd(15, _mm_srli_epi32(_mm_mullo_epi32(_mm_mullo_epi32(y, y), y), 10));
            MmrAdd(16, _mm_srli_epi32(_mm_mullo_epi32(_mm_mullo_epi32(cb, cb), cb), 10));
            MmrAdd(17, _mm_srli_epi32(_mm_mullo_epi32(_mm_mullo_epi32(cr, cr), cr), 10));
            MmrAdd(18, MulShift20x4(yb, MulShift20x4(yb, yb)));
            MmrAdd(19, MulShift20x4(yr, MulShift20x4(yr, yr)));
            MmrAdd(20, MulShift20x4(br, MulShift20x4(br, br)));
            MmrAdd(21, MulShift20x4(ybr, MulShift20x4(ybr, ybr)));
        }
        _mm256_storeu_pd(c.sum[0] + j, s0);
        _mm256_storeu_pd(c.sum[1] + j, s1);
    }
#undef MmrAdd
    MmrSums<M>(s, c, whole, m, coef);
}
#define SWV_MMR_AVX2 1
#endif

// The sums of the chunk in the dispatcher's instruction set.
template <uint M>
void MmrSumsIn(bool avx2, ComposeChromaShader& s, MmrChunk& c, uint m, const double (*coef)[22]) {
#if SWV_MMR_AVX2
    if (avx2) {
        MmrSumsAvx2<M>(s, c, m, coef);
        return;
    }
#else
    (void)avx2;
#endif
    MmrSums<M>(s, c, 0, m, coef);
}

// The prediction from a sum, in 1/16 code units: 0 for a sum <= 0, 65535 from t >= 65535 on, else the
// truncation of t. With a positive scale and finite sums, t <= 0 exactly when the sum is, so clamping t to
// [0, 65535] before truncating gives the same three cases without a branch.
int MmrValue(double sum, double scale) {
    const double t = sum * scale;
    return static_cast<int>(std::min(std::max(t, 0.0), 65535.0));
}

// One component before the EL: the MMR prediction from the sums, or the BL table at the code.
void ChromaBase(bool mmr, const double* sum, double scale, const TableFrom& table, const uint16_t* in, uint m,
                int* out) {
    if (mmr) {
        for (uint j = 0; j < m; ++j) {
            out[j] = MmrValue(sum[j], scale);
        }
    } else {
        for (uint j = 0; j < m; ++j) {
            out[j] = table[static_cast<uint>(in[j]) >> 2];
        }
    }
}

// ComposeLumaRow of the shader for columns 2x - 1 .. 2x + 1 of one row, clamped to 0 .. last.
uint LumaAt(const uint16_t* row, int last, uint x) {
    const int c = static_cast<int>(2u * x);
    const uint a = static_cast<uint>(row[ClampInt(c - 1, 0, last)]) >> 2;
    const uint b = static_cast<uint>(row[ClampInt(c, 0, last)]) >> 2;
    const uint d = static_cast<uint>(row[ClampInt(c + 1, 0, last)]) >> 2;
    return (a + 2u * b + d + 2u) >> 2;
}

// The luma of the chroma columns [x0, x0 + m) from rows r0 and r1 (the shader's rounding average of the
// two rows' LumaAt), without clamps where columns 2x - 1 .. 2x + 1 lie inside the row.
void LumaValues(const uint16_t* r0, const uint16_t* r1, int last, uint x0, uint m, uint* out) {
    const uint end = x0 + m;
    const uint lo = std::clamp(1u, x0, end);
    const uint hi = last >= 1 ? std::clamp(static_cast<uint>(last + 1) / 2u, lo, end) : lo; // 2x + 1 <= last
    for (uint x = x0; x < lo; ++x) {
        out[x - x0] = (LumaAt(r0, last, x) + LumaAt(r1, last, x) + 1u) >> 1;
    }
    for (uint x = lo; x < hi; ++x) {
        const uint16_t* p = r0 + 2 * x;
        const uint16_t* q = r1 + 2 * x;
        const uint a = ((p[-1] >> 2) + 2u * (p[0] >> 2) + (p[1] >> 2) + 2u) >> 2;
        const uint b = ((q[-1] >> 2) + 2u * (q[0] >> 2) + (q[1] >> 2) + 2u) >> 2;
        out[x - x0] = (a + b + 1u) >> 1;
    }
    for (uint x = hi; x < end; ++x) {
        out[x - x0] = (LumaAt(r0, last, x) + LumaAt(r1, last, x) + 1u) >> 1;
    }
}

} // namespace

SWV_ROWS_BY_ISA(CDvComposeChromaRows, ComposeChromaShader)

inline uint CDvComposeChromaRows::RowImpl(ComposeChromaShader& s, uint y) const {
    if (y >= s.gChromaH || y >= s.gOutCb.h || y >= s.gOutCr.h || y >= s.gBlCb.h || y >= s.gBlCr.h) {
        return 0;
    }
    uint n = std::min({s.gChromaW, s.gOutCb.w, s.gOutCr.w, s.gBlCb.w, s.gBlCr.w});
    const bool mmr = m_orderCb != 0u || m_orderCr != 0u;
    const uint16_t* luma0 = nullptr;
    const uint16_t* luma1 = nullptr;
    if (mmr) {
        if (s.gLumaW < 1 || s.gLumaW > s.gBlY.w || 2u * y + 1u >= s.gBlY.h) {
            return 0;
        }
        luma0 = RowOf(s.gBlY, 2u * y);
        luma1 = RowOf(s.gBlY, 2u * y + 1u);
    }
    const bool useEl = s.gUseEl == 1u || s.gUseEl == 2u;
    const uint16_t* elCb = nullptr;
    const uint16_t* elCr = nullptr;
    if (useEl) {
        n = std::min(ElReadable(s.gElCb, s.gUseEl, s.gElW, y, n),
                     ElReadable(s.gElCr, s.gUseEl, s.gElW, y, n));
        if (n == 0) {
            return 0;
        }
        elCb = RowOf(s.gElCb, y);
        elCr = RowOf(s.gElCr, y);
    }
    const TableFrom tCb(s.gTable, 1024u);
    const TableFrom tCr(s.gTable, 2048u);
    const TableFrom tElCb(s.gTable, 4096u);
    const TableFrom tElCr(s.gTable, 5120u);
    const uint16_t* inCb = RowOf(s.gBlCb, y);
    const uint16_t* inCr = RowOf(s.gBlCr, y);
    uint16_t* outCb = RowOf(s.gOutCb, y);
    uint16_t* outCr = RowOf(s.gOutCr, y);
    const int lumaLast = static_cast<int>(s.gLumaW) - 1;
    MmrChunk chunk;
    uint elCbValue[kChromaChunk];
    uint elCrValue[kChromaChunk];
    for (uint x0 = 0; x0 < n; x0 += kChromaChunk) {
        const uint m = std::min(kChromaChunk, n - x0);
        if (mmr) {
            LumaValues(luma0, luma1, lumaLast, x0, m, chunk.y);
            for (uint j = 0; j < m; ++j) {
                chunk.y[j] = clamp(chunk.y[j], s.gPivotLow.x, s.gPivotHigh.x);
                chunk.cb[j] = clamp(static_cast<uint>(inCb[x0 + j]) >> 2, s.gPivotLow.y, s.gPivotHigh.y);
                chunk.cr[j] = clamp(static_cast<uint>(inCr[x0 + j]) >> 2, s.gPivotLow.z, s.gPivotHigh.z);
            }
            if (m_maxOrder >= 3u) {
                MmrSumsIn<3>(m_avx2, s, chunk, m, m_coef);
            } else if (m_maxOrder == 2u) {
                MmrSumsIn<2>(m_avx2, s, chunk, m, m_coef);
            } else {
                MmrSumsIn<1>(m_avx2, s, chunk, m, m_coef);
            }
        }
        if (useEl) {
            ElValues(s, s.gUseEl, elCb, s.gElW, x0, m, elCbValue);
            ElValues(s, s.gUseEl, elCr, s.gElW, x0, m, elCrValue);
        }
        // Cb and Cr of the chunk: the MMR prediction or the BL table, then the EL residual.
        int vCb[kChromaChunk];
        int vCr[kChromaChunk];
        ChromaBase(m_orderCb != 0u, chunk.sum[0], s.gScale.x, tCb, inCb + x0, m, vCb);
        ChromaBase(m_orderCr != 0u, chunk.sum[1], s.gScale.x, tCr, inCr + x0, m, vCr);
        if (useEl && tElCb.limit >= 1024u && tElCr.limit >= 1024u) {
            // EL values are at most 1023: inside both tables.
            for (uint j = 0; j < m; ++j) {
                vCb[j] = vCb[j] + tElCb.data[elCbValue[j]];
                vCr[j] = vCr[j] + tElCr.data[elCrValue[j]];
            }
        } else if (useEl) {
            for (uint j = 0; j < m; ++j) {
                vCb[j] = vCb[j] + tElCb[elCbValue[j]];
                vCr[j] = vCr[j] + tElCr[elCrValue[j]];
            }
        }
        for (uint j = 0; j < m; ++j) {
            outCb[x0 + j] = static_cast<uint16_t>(ComposeClampCode(vCb[j]));
            outCr[x0 + j] = static_cast<uint16_t>(ComposeClampCode(vCr[j]));
        }
    }
    return n;
}

// ---- PackCS

CDvPackRows::CDvPackRows(const PackShader& s, DvModelIsa isa) : m_avx2(isa == DvModelIsa::Avx2) {
    m_usable = Small(s.gW) && Small(s.gH) && Small(s.gMask.x) && Small(s.gMask.y) && Small(s.gMask.z) &&
               Small(s.gMask.w) && Small(s.gOrigin.x) && Small(s.gOrigin.y);
}

namespace {

uint LinkWord(uint Y, uint C) {
    return 0xFF000000u | ((C >> 4) << 16) | ((Y >> 4) << 8) | ((C & 15u) << 4) | (Y & 15u);
}

// The vertical chroma filter of one picture row, in the shader's four forms: taps k = -3 .. 4 around
// chroma row c (tap k at index k + 3), and which of them the form reads.
enum class PackForm : uint8_t { Copy, HalfSample, EvenBetween, OddBetween };

struct PackTaps {
    PackForm form = PackForm::Copy;
    bool used[8] = {};
};

PackTaps PackTapsFor(uint topLeft, uint py) {
    PackTaps t;
    const bool even = (py & 1u) == 0u;
    if (topLeft == 1u) {
        t.form = even ? PackForm::Copy : PackForm::HalfSample;
    } else {
        t.form = even ? PackForm::EvenBetween : PackForm::OddBetween;
    }
    for (int k = 0; k < 8; ++k) {
        switch (t.form) {
        case PackForm::Copy:
            t.used[k] = k == 3;
            break;
        case PackForm::HalfSample:
            t.used[k] = true;
            break;
        case PackForm::EvenBetween:
            t.used[k] = k <= 5;
            break;
        case PackForm::OddBetween:
            t.used[k] = k >= 1 && k <= 6;
            break;
        }
    }
    return t;
}

// Filtered chroma of columns [c0, c1) of one plane into out[0 ..] (the SWV_PACK_CHROMA sums of pack.hlsli,
// then the clamp to 12 bits).
void PackFilter(const PackTaps& t, const uint16_t* const* rows, uint c0, uint c1, int* out) {
    const uint n = c1 - c0;
    const uint16_t* r0 = t.used[0] ? rows[0] + c0 : nullptr;
    const uint16_t* r1 = t.used[1] ? rows[1] + c0 : nullptr;
    const uint16_t* r2 = t.used[2] ? rows[2] + c0 : nullptr;
    const uint16_t* r3 = rows[3] + c0;
    const uint16_t* r4 = t.used[4] ? rows[4] + c0 : nullptr;
    const uint16_t* r5 = t.used[5] ? rows[5] + c0 : nullptr;
    const uint16_t* r6 = t.used[6] ? rows[6] + c0 : nullptr;
    const uint16_t* r7 = t.used[7] ? rows[7] + c0 : nullptr;
    switch (t.form) {
    case PackForm::Copy:
        for (uint i = 0; i < n; ++i) {
            out[i] = std::min(static_cast<int>(r3[i]), 4095);
        }
        break;
    case PackForm::HalfSample:
        for (uint i = 0; i < n; ++i) {
            const int v = (22 * (r0[i] + r7[i]) + 94 * (r1[i] + r6[i]) - 524 * (r2[i] + r5[i]) +
                           2456 * (r3[i] + r4[i]) + 2048) >>
                          12;
            out[i] = std::clamp(v, 0, 4095);
        }
        break;
    case PackForm::EvenBetween:
        for (uint i = 0; i < n; ++i) {
            const int v =
                (2 * r0[i] - 12 * r1[i] + 65 * r2[i] + 222 * r3[i] - 25 * r4[i] + 4 * r5[i] + 128) >> 8;
            out[i] = std::clamp(v, 0, 4095);
        }
        break;
    case PackForm::OddBetween:
        for (uint i = 0; i < n; ++i) {
            const int v =
                (4 * r1[i] - 25 * r2[i] + 222 * r3[i] + 65 * r4[i] - 12 * r5[i] + 2 * r6[i] + 128) >> 8;
            out[i] = std::clamp(v, 0, 4095);
        }
        break;
    }
}

} // namespace

SWV_ROWS_BY_ISA(CDvPackRows, PackShader)

inline uint CDvPackRows::RowImpl(PackShader& s, uint y) const {
    if (y >= s.gH || y >= s.gOut.h) {
        return 0;
    }
    // Rows with metadata pixels (i = y·W + x < gBits) go through the shader.
    if (static_cast<uint64_t>(y) * s.gW < s.gBits) {
        return 0;
    }
    const uint n = std::min(s.gW, s.gOut.w);
    uint* out = RowOf(s.gOut, y);
    const uint outside = LinkWord(0u, 2048u);
    const bool maskRow = y >= s.gMask.y && y < s.gMask.w;
    const uint first = maskRow ? std::min(s.gMask.x, n) : n;
    const uint last = maskRow ? std::clamp(s.gMask.z, first, n) : n;
    if (first < last) {
        if (s.gMask.x < s.gOrigin.x || y < s.gOrigin.y) {
            return 0;
        }
        const uint py = y - s.gOrigin.y;
        const uint px0 = first - s.gOrigin.x;
        const uint px1 = last - s.gOrigin.x; // exclusive
        const uint cx0 = px0 >> 1;
        const uint cx1 = ((px1 - 1u) >> 1) + 1u;
        if (py >= s.gY.h || px1 > s.gY.w || cx1 > s.gCb.w || cx1 > s.gCr.w) {
            return 0;
        }
        const int rmin = static_cast<int>(s.gMask.y - s.gOrigin.y) >> 1;
        const int rmax = (static_cast<int>(s.gMask.w - s.gOrigin.y) >> 1) - 1;
        const int c = static_cast<int>(py) >> 1;
        const PackTaps taps = PackTapsFor(s.gTopLeft, py);
        const uint16_t* cbRows[8] = {};
        const uint16_t* crRows[8] = {};
        for (int k = 0; k < 8; ++k) {
            if (!taps.used[k]) {
                continue;
            }
            const uint r = ClampInt(c + k - 3, rmin, rmax);
            if (r >= s.gCb.h || r >= s.gCr.h) {
                return 0;
            }
            cbRows[k] = RowOf(s.gCb, r);
            crRows[k] = RowOf(s.gCr, r);
        }
        const uint16_t* lumaRow = RowOf(s.gY, py);
        constexpr uint kChunk = 256; // chroma columns per step
        int cbF[kChunk];
        int crF[kChunk];
        uint chromaOf[2 * kChunk]; // the chroma sample of picture columns 2a .. 2b - 1: Cb on even, Cr on odd
        for (uint a = cx0; a < cx1; a += kChunk) {
            const uint b = std::min(cx1, a + kChunk);
            PackFilter(taps, cbRows, a, b, cbF);
            PackFilter(taps, crRows, a, b, crF);
            for (uint i = 0; i < b - a; ++i) {
                chromaOf[2 * i] = static_cast<uint>(cbF[i]);
                chromaOf[2 * i + 1] = static_cast<uint>(crF[i]);
            }
            const uint pb = std::min(px1, 2u * b);
            const uint px = std::max(px0, 2u * a);
            const uint16_t* yp = lumaRow + px;
            const uint* cp = chromaOf + (px - 2u * a);
            uint* op = out + s.gOrigin.x + px;
            for (uint i = 0; i < pb - px; ++i) {
                op[i] = LinkWord(yp[i], cp[i]);
            }
        }
    }
    std::fill(out, out + first, outside);
    std::fill(out + last, out + n, outside);
    return n;
}

// ---- CopyPS

CDvCopyRows::CDvCopyRows(const CopyShader& s, bool bgra, DvModelIsa isa)
    : m_avx2(isa == DvModelIsa::Avx2), m_bgra(bgra) {
    CopyShader probe = s;
    uint32_t word = 0;
    probe.gPacked.data = &word;
    probe.gPacked.w = 1;
    probe.gPacked.h = 1;
    m_identity = true;
    for (uint k = 0; k < 256; ++k) {
        word = k * 0x01010101u;
        const float4 v = probe.CopyPixel(0, 0);
        // Channel order of the result: red from bits 16-23, green 8-15, blue 0-7, alpha 24-31.
        m_table[0][k] = ToUnorm8(v.x);
        m_table[1][k] = ToUnorm8(v.y);
        m_table[2][k] = ToUnorm8(v.z);
        m_table[3][k] = ToUnorm8(v.w);
        for (const auto& channel : m_table) {
            m_identity = m_identity && channel[k] == k;
        }
    }
}

namespace {
[[gnu::flatten]] uint CopyRowsBaseline(const CDvCopyRows& k, const CopyShader& s, uint y, uint width,
                                       uint8_t* out) {
    return k.RowImpl(s, y, width, out);
}
SWV_TARGET_AVX2 uint CopyRowsAvx2(const CDvCopyRows& k, const CopyShader& s, uint y, uint width,
                                  uint8_t* out) {
    return k.RowImpl(s, y, width, out);
}
} // namespace

uint CDvCopyRows::Row(const CopyShader& s, uint y, uint width, uint8_t* out) const {
    return m_avx2 ? CopyRowsAvx2(*this, s, y, width, out) : CopyRowsBaseline(*this, s, y, width, out);
}

inline uint CDvCopyRows::RowImpl(const CopyShader& s, uint y, uint width, uint8_t* out) const {
    if (y >= s.gPacked.h) {
        return 0;
    }
    const uint n = std::min(width, s.gPacked.w);
    const uint32_t* in = s.gPacked.data + static_cast<std::size_t>(y) * s.gPacked.w;
    if (m_identity && m_bgra) {
        // B, G, R, A in memory: the packed word's own little-endian bytes.
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out, in, 4 * static_cast<std::size_t>(n));
            return n;
        }
        for (uint x = 0; x < n; ++x) {
            const uint32_t w = in[x];
            const uint8_t bytes[4] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
                                      static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w >> 24)};
            std::memcpy(out + 4 * x, bytes, 4);
        }
        return n;
    }
    if (m_identity) {
        // R, G, B, A in memory: the word with its bytes 0 and 2 swapped.
        if constexpr (std::endian::native == std::endian::little) {
            for (uint x = 0; x < n; ++x) {
                const uint32_t w = in[x];
                const uint32_t swapped = (w & 0xFF00FF00u) | ((w >> 16) & 0xFFu) | ((w & 0xFFu) << 16);
                std::memcpy(out + 4 * x, &swapped, 4);
            }
            return n;
        }
        for (uint x = 0; x < n; ++x) {
            const uint32_t w = in[x];
            const uint8_t bytes[4] = {static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w >> 8),
                                      static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 24)};
            std::memcpy(out + 4 * x, bytes, 4);
        }
        return n;
    }
    const uint rShift = m_bgra ? 16u : 0u;
    const uint bShift = m_bgra ? 0u : 16u;
    for (uint x = 0; x < n; ++x) {
        const uint32_t w = in[x];
        const uint32_t word = static_cast<uint32_t>(m_table[0][(w >> 16) & 255u]) << rShift |
                              static_cast<uint32_t>(m_table[1][(w >> 8) & 255u]) << 8 |
                              static_cast<uint32_t>(m_table[2][w & 255u]) << bShift |
                              static_cast<uint32_t>(m_table[3][(w >> 24) & 255u]) << 24;
        const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                                  static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
        std::memcpy(out + 4 * x, bytes, 4);
    }
    return n;
}

} // namespace SIGWEAVE::HLSL

namespace SIGWEAVE::HLSL {

// ---- Fused pieces

namespace {

[[gnu::always_inline]] inline void UnpackLumaBody(const uint16_t* in, uint n, uint shift, uint16_t* out) {
    for (uint x = 0; x < n; ++x) {
        out[x] = static_cast<uint16_t>((static_cast<uint>(in[x]) >> 6) << shift);
    }
}

[[gnu::always_inline]] inline void UnpackChromaBody(const uint16_t* pairs, uint n, uint shift, uint16_t* cb,
                                                    uint16_t* cr) {
    for (uint x = 0; x < n; ++x) {
        cb[x] = static_cast<uint16_t>((static_cast<uint>(pairs[2 * x]) >> 6) << shift);
        cr[x] = static_cast<uint16_t>((static_cast<uint>(pairs[2 * x + 1]) >> 6) << shift);
    }
}

[[gnu::flatten]] void UnpackLumaBaseline(const uint16_t* in, uint n, uint shift, uint16_t* out) {
    UnpackLumaBody(in, n, shift, out);
}
SWV_TARGET_AVX2 void UnpackLumaAvx2(const uint16_t* in, uint n, uint shift, uint16_t* out) {
    UnpackLumaBody(in, n, shift, out);
}
[[gnu::flatten]] void UnpackChromaBaseline(const uint16_t* pairs, uint n, uint shift, uint16_t* cb,
                                           uint16_t* cr) {
    UnpackChromaBody(pairs, n, shift, cb, cr);
}
SWV_TARGET_AVX2 void UnpackChromaAvx2(const uint16_t* pairs, uint n, uint shift, uint16_t* cb, uint16_t* cr) {
    UnpackChromaBody(pairs, n, shift, cb, cr);
}

// out[x] = table[code(x)] for x < n, code = in[(x - first) * Step] >> 6 on [first, last) and 0 elsewhere;
// every code is below 1024, inside the table.
template <uint Step>
[[gnu::always_inline]] inline void ReshapeP010Span(uint16_t* out, uint n, const uint16_t* in, uint first,
                                                   uint last, const int32_t* table) {
    const uint16_t outside = static_cast<uint16_t>(static_cast<uint>(table[0]));
    first = std::min(first, n);
    last = std::clamp(last, first, n);
    std::fill(out, out + first, outside);
    uint16_t* o = out + first;
    for (uint i = 0; i < last - first; ++i) {
        o[i] = static_cast<uint16_t>(static_cast<uint>(table[static_cast<uint>(in[i * Step]) >> 6]));
    }
    std::fill(out + last, out + n, outside);
}

} // namespace

void UnpackLumaRow(DvModelIsa isa, const uint16_t* in, uint n, uint shift, uint16_t* out) {
    isa == DvModelIsa::Avx2 ? UnpackLumaAvx2(in, n, shift, out) : UnpackLumaBaseline(in, n, shift, out);
}

void UnpackChromaRow(DvModelIsa isa, const uint16_t* pairs, uint n, uint shift, uint16_t* cb, uint16_t* cr) {
    isa == DvModelIsa::Avx2 ? UnpackChromaAvx2(pairs, n, shift, cb, cr)
                            : UnpackChromaBaseline(pairs, n, shift, cb, cr);
}

CDvReshapeP010Rows::CDvReshapeP010Rows(const DvReshapeParams& p, const uint16_t* luma, uint lumaPitch,
                                       const uint16_t* chroma, uint chromaPitch, const int32_t* table,
                                       DvModelIsa isa)
    : m_p(p), m_luma(luma), m_lumaPitch(lumaPitch), m_chroma(chroma), m_chromaPitch(chromaPitch),
      m_table(table), m_avx2(isa == DvModelIsa::Avx2) {}

inline void CDvReshapeP010Rows::RowImpl(uint y, uint16_t* outY, uint16_t* outCb, uint16_t* outCr) const {
    const DvReshapeParams& p = m_p;
    const uint W = p.gCanvasW;
    const int qy = static_cast<int>(y) - static_cast<int>(p.gPlaceY);
    const bool lumaInside = qy >= 0 && qy < static_cast<int>(p.gPicH);
    ReshapeP010Span<1>(outY, W, lumaInside ? m_luma + static_cast<std::size_t>(qy) * m_lumaPitch : nullptr,
                       lumaInside ? p.gPlaceX : W, lumaInside ? p.gPlaceX + p.gPicW : 0,
                       m_table + kDvLookupReshapeY);
    if (y < (p.gCanvasH >> 1)) {
        const uint cw = W >> 1;
        const int cy = static_cast<int>(y) - static_cast<int>(p.gPlaceY >> 1);
        const bool inside = cy >= 0 && cy < static_cast<int>(p.gPicH >> 1);
        const uint first = inside ? p.gPlaceX >> 1 : cw;
        const uint last = inside ? (p.gPlaceX >> 1) + (p.gPicW >> 1) : 0;
        const uint16_t* pairs =
            inside ? m_chroma + static_cast<std::size_t>(cy) * m_chromaPitch * 2 : nullptr;
        ReshapeP010Span<2>(outCb, cw, pairs, first, last, m_table + kDvLookupReshapeCb);
        ReshapeP010Span<2>(outCr, cw, pairs == nullptr ? nullptr : pairs + 1, first, last,
                           m_table + kDvLookupReshapeCr);
    }
}

namespace {
[[gnu::flatten]] void ReshapeP010Baseline(const CDvReshapeP010Rows& k, uint y, uint16_t* a, uint16_t* b,
                                          uint16_t* c) {
    k.RowImpl(y, a, b, c);
}
SWV_TARGET_AVX2 void ReshapeP010Avx2(const CDvReshapeP010Rows& k, uint y, uint16_t* a, uint16_t* b,
                                     uint16_t* c) {
    k.RowImpl(y, a, b, c);
}
} // namespace

void CDvReshapeP010Rows::Row(uint y, uint16_t* outY, uint16_t* outCb, uint16_t* outCr) const {
    m_avx2 ? ReshapeP010Avx2(*this, y, outY, outCb, outCr)
           : ReshapeP010Baseline(*this, y, outY, outCb, outCr);
}

} // namespace SIGWEAVE::HLSL
