// The model's row kernels against the shaders' own threads: every shader the kernels cover, on random
// planes (full 16-bit samples, not only valid codes) and random parameters, including planes smaller or
// larger than the dispatch, placements and masks that reach past the planes, unbound views and rare
// selector values. Every output byte of the fast paths (one thread and a pool) equals the reference.
#include "gpu_fixture.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <string>
#include <thread>

namespace SIGWEAVE::TEST {
namespace {

// Each test builds one of these from its seed, so a failing seed can be run again by itself. The
// draws form a single sequence: an extra draw inserted early in a test changes every value drawn
// after it. Draws written as separate arguments of one function call have no fixed order in C++,
// while those inside a braced list run left to right.
struct Random {
    std::mt19937 rng;
    explicit Random(uint32_t seed) : rng(seed) {}
    uint32_t operator()(uint32_t lo, uint32_t hi) {
        // Both ends are included, so (0, 3) has four outcomes. The distribution is a temporary
        // with no state worth keeping; the standard requires lo <= hi.
        return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
    }
    // Usually `usual`, sometimes anything in [lo, hi]: sizes that match the dispatch and some that do not.
    uint32_t Mostly(uint32_t usual, uint32_t lo, uint32_t hi) {
        // Three draws in four return `usual`, which need not lie in [lo, hi]. The fourth makes a
        // second draw over the whole range, which can still land on `usual`. One call therefore
        // uses up one or two draws.
        return (*this)(0, 3) != 0 ? usual : (*this)(lo, hi);
    }
    // An inclusive upper bound for Fill: the full 16 bits, 12 bits or 10 bits, each with the same
    // chance.
    uint32_t SampleMax() {
        const uint32_t k = (*this)(0, 2);
        return k == 0 ? 65535u : (k == 1 ? 4095u : 1023u);
    }
    // The ASSERT inside needs a void function and leaves only Fill when it fails; the calling test
    // carries on with the plane as it is.
    void Fill(DvModelPlane16& p, uint32_t w, uint32_t h, uint32_t maxValue) {
        ASSERT_TRUE(p.Ensure(w, h));
        for (uint16_t& v : p.data) {
            v = static_cast<uint16_t>((*this)(0, maxValue));
        }
    }
};

// The shape is compared as well as the samples, so a 2x3 and a 3x2 plane with the same data
// differ. These operators are declared ahead of ExpectFastEqualsReference so that plain name
// lookup from the template finds them.
bool operator==(const DvModelPlane16& a, const DvModelPlane16& b) {
    return a.width == b.width && a.height == b.height && a.data == b.data;
}
bool operator==(const DvModelPlane32& a, const DvModelPlane32& b) {
    return a.width == b.width && a.height == b.height && a.data == b.data;
}
bool operator==(const DvModelPlaneSet& a, const DvModelPlaneSet& b) {
    return a.y == b.y && a.cb == b.cb && a.cr == b.cr;
}
// Only the contents count: the texture's desc is left out, so a difference in size or format shows
// only if it changes one of the three arrays.
bool operator==(const DvModelTexture& a, const DvModelTexture& b) {
    return a.bytes == b.bytes && a.luma == b.luma && a.chroma == b.chroma;
}

// The fast dispatchers every kernel is held to: one thread and a pool, in each instruction set this
// processor runs, on the model's own pool and on oneTBB's (where the build has it).
struct FastConfig {
    uint32_t threads;
    DvModelIsa isa;
    DvModelPool pool;
};

// Yields three configurations, or six when the processor has AVX2. AVX2 has to stay behind the
// check because ExpectFastEqualsReference asserts that a dispatcher really uses the instruction
// set it was asked for.
std::vector<FastConfig> FastConfigs() {
    std::vector<FastConfig> configs;
    std::vector<DvModelIsa> isas{DvModelIsa::Baseline};
    if (DvModelHasAvx2()) {
        isas.push_back(DvModelIsa::Avx2);
    }
    for (DvModelIsa isa : isas) {
        configs.push_back({1, isa, DvModelPool::Own});
        configs.push_back({3, isa, DvModelPool::Own});
        configs.push_back({3, isa, DvModelPool::Tbb});
    }
    return configs;
}

std::string Describe(const FastConfig& c) {
    return std::to_string(c.threads) + " thread(s), " + (c.isa == DvModelIsa::Avx2 ? "AVX2" : "baseline") +
           (c.pool == DvModelPool::Tbb ? ", oneTBB" : "");
}

// Runs `run` on the reference dispatcher and on every fast configuration, each on its own copy of
// `outputs`, and expects the copies equal.
template <typename Outputs, typename Run>
void ExpectFastEqualsReference(const Outputs& outputs, Run run, uint32_t seed) {
    CDvModelDispatcher reference(1, DvModelPaths::Reference);
    Outputs expected = outputs;
    run(reference, expected);
    for (const FastConfig& c : FastConfigs()) {
        CDvModelDispatcher fast(c.threads, DvModelPaths::Fast, c.isa, c.pool);
        // Without this check, a dispatcher that fell back to another instruction set would pass
        // while the requested kernels never ran.
        ASSERT_EQ(fast.Isa(), c.isa);
        Outputs actual = outputs;
        run(fast, actual);
        ASSERT_TRUE(actual == expected) << "seed " << seed << ", " << Describe(c);
    }
}

// EXPECT is used because ASSERT cannot appear in a function that returns a value.
DvModelPlaneSet Planes(uint32_t w, uint32_t h, uint32_t cw, uint32_t ch) {
    DvModelPlaneSet s;
    EXPECT_TRUE(s.y.Ensure(w, h));
    EXPECT_TRUE(s.cb.Ensure(cw, ch));
    EXPECT_TRUE(s.cr.Ensure(cw, ch));
    return s;
}

DvLookupTable RandomTable(Random& r) {
    DvLookupTable t;
    for (int32_t& v : t) {
        // The cast comes before the subtraction so that small draws turn negative instead of
        // wrapping: a draw of 0 gives -2097152 and the largest, 4194304, gives +2097152.
        v = static_cast<int32_t>(r(0, 1u << 22)) - (1 << 21);
    }
    return t;
}

// Picture sizes: mostly small and odd, now and then a few hundred pixels (several pool chunks).
void Size(Random& r, uint32_t seed, uint32_t& w, uint32_t& h) {
    // Seed 0 is big, and so is every eighth seed after it: six of 48. Over those six, seed % 3
    // runs 0, 2, 1, 0, 2, 1, so the fused compose test, which picks its EL mode that way, sees
    // each mode twice at a big size.
    const bool big = seed % 8 == 0;
    w = big ? r(200, 500) : r(1, 70);
    h = big ? r(100, 300) : r(1, 50);
}

constexpr uint32_t kSeeds = 48;

TEST(ModelFastPathsTest, UnpackP010) {
    for (uint32_t seed = 0; seed < kSeeds; ++seed) {
        Random r(seed);
        uint32_t w, h;
        Size(r, seed, w, h);
        const uint32_t slices = r(1, 2);
        DvModelTexture t = DvModelTexture::MakeP010(w, h, slices);
        for (uint16_t& v : t.luma) {
            v = static_cast<uint16_t>(r(0, 65535));
        }
        for (uint16_t& v : t.chroma) {
            v = static_cast<uint16_t>(r(0, 65535));
        }
        // The dispatch may ask for up to four columns or rows more than the texture holds, and the
        // output planes below may be up to three larger than the dispatch. Reads past the source
        // and rows or columns left unwritten are both covered.
        const uint32_t pw = r.Mostly(w, 1, w + 4);
        const uint32_t ph = r.Mostly(h, 1, h + 4);
        const uint32_t ow = r.Mostly(pw, 1, pw + 3);
        const uint32_t oh = r.Mostly(ph, 1, ph + 3);
        // One draw in five gives `slices` itself, one past the last valid index; the others pick a
        // slice that exists.
        const uint32_t slice = r(0, 4) != 0 ? r(0, slices - 1) : slices; // sometimes past the array
        const DvUnpackP010Params p = MakeUnpackP010Params(pw, ph, 2 * r(0, 1));
        ExpectFastEqualsReference(
            Planes(ow, oh, (ow + 1) / 2, (oh + 1) / 2),
            [&](CDvModelDispatcher& d, DvModelPlaneSet& out) { RunUnpackP010(d, p, t, slice, out); }, seed);
    }
}

TEST(ModelFastPathsTest, Reshape) {
    for (uint32_t seed = 0; seed < kSeeds; ++seed) {
        Random r(seed);
        uint32_t w, h;
        Size(r, seed, w, h);
        const DvLookupTable table = RandomTable(r);
        const uint32_t max = r.SampleMax();
        // The picture size is drawn apart from the canvas size below, so the picture may be larger
        // than the canvas it is placed on.
        const uint32_t pw = r(1, w + 2);
        const uint32_t ph = r(1, h + 2);
        DvModelPlaneSet bl;
        r.Fill(bl.y, r.Mostly(pw, 1, pw + 3), r.Mostly(ph, 1, ph + 3), max);
        r.Fill(bl.cb, r.Mostly((pw + 1) / 2, 1, pw), r.Mostly((ph + 1) / 2, 1, ph), max);
        r.Fill(bl.cr, bl.cb.width, bl.cb.height, max);
        const uint32_t cw = r.Mostly(w, 1, 80);
        const uint32_t ch = r.Mostly(h, 1, 60);
        // The offsets are usually zero but can reach 20, odd values included. On a small canvas
        // this puts the picture partly or wholly outside: with cw = 10 and an offset of 15 no
        // column of it lands on the canvas.
        const DvReshapeParams p = MakeReshapeParams(cw, ch, r.Mostly(0, 0, 20), r.Mostly(0, 0, 20), pw, ph);
        const uint32_t ow = r.Mostly(cw, 1, cw + 3);
        const uint32_t oh = r.Mostly(ch, 1, ch + 3);
        ExpectFastEqualsReference(
            Planes(ow, oh, std::max(1u, ow / 2), std::max(1u, oh / 2)),
            [&](CDvModelDispatcher& d, DvModelPlaneSet& out) { RunReshape(d, p, bl, table, out); }, seed);
    }
}

TEST(ModelFastPathsTest, ElUpsampleBothModes) {
    for (uint32_t seed = 0; seed < kSeeds; ++seed) {
        Random r(seed);
        uint32_t w, h;
        Size(r, seed, w, h);
        DvModelPlane16 src;
        r.Fill(src, w, h, r.SampleMax());
        const uint32_t sw = r.Mostly(w, 1, w + 3);
        const uint32_t sh = r.Mostly(h, 1, h + 3);
        const DvElUpsampleParams p = MakeElUpsampleParams(sw, sh, seed % 2 == 0);
        DvModelPlane16 dst;
        // The usual output keeps the width and has twice the rows of the dispatch's source size:
        // sh = 25 gives 50 rows.
        ASSERT_TRUE(dst.Ensure(r.Mostly(sw, 1, sw + 3), r.Mostly(2 * sh, 1, 2 * sh + 3)));
        ExpectFastEqualsReference(
            dst, [&](CDvModelDispatcher& d, DvModelPlane16& out) { RunElUpsample(d, p, src, out); }, seed);
    }
}

TEST(ModelFastPathsTest, ComposeLumaWithoutHalfAndFullSizeEl) {
    for (uint32_t seed = 0; seed < kSeeds; ++seed) {
        Random r(seed);
        uint32_t w, h;
        Size(r, seed, w, h);
        const DvLookupTable table = RandomTable(r);
        DvModelPlane16 bl;
        r.Fill(bl, r.Mostly(w, 1, w + 3), r.Mostly(h, 1, h + 3), r.SampleMax());
        const uint32_t useEl = seed % 4; // 3: not a mode, the EL is ignored
        // Mode 1 takes an EL of half the width, rounded up, so w = 7 gives 4; the other modes take
        // the full width. The draw then sometimes breaks that match on purpose.
        const uint32_t ew = r.Mostly(useEl == 1 ? (w + 1) / 2 : w, 1, w + 2);
        DvModelPlane16 el;
        r.Fill(el, ew, r.Mostly(h, 1, h + 2), r(0, 1) != 0 ? 1023u : 65535u);
        // One time in six the view is unbound, whatever useEl says, so a mode that asks for an EL
        // also meets a null one.
        const DvModelPlane16* elView = r(0, 5) != 0 ? &el : nullptr;
        // The EL width given in the parameters can disagree with the real plane, from 0 up to
        // three columns too many.
        const DvComposeLumaParams p = MakeComposeLumaParams(w, h, useEl, r.Mostly(el.width, 0, el.width + 3));
        DvModelPlane16 out;
        ASSERT_TRUE(out.Ensure(r.Mostly(w, 1, w + 3), r.Mostly(h, 1, h + 3)));
        ExpectFastEqualsReference(
            out,
            [&](CDvModelDispatcher& d, DvModelPlane16& o) { RunComposeLuma(d, p, bl, elView, table, o); },
            seed);
    }
}

TEST(ModelFastPathsTest, ComposeChromaMmrOrdersPivotsAndEl) {
    for (uint32_t seed = 0; seed < 2 * kSeeds; ++seed) {
        Random r(seed);
        uint32_t w, h;
        Size(r, seed, w, h);
        // Rounds odd sizes up to even (7 becomes 8), so that w / 2 and h / 2 below are exact and
        // never zero.
        w += w & 1u;
        h += h & 1u;
        DvComposerParams params;
        params.coef_log2_denom = r(0, 30);
        params.mmr = {0, static_cast<uint8_t>(r(0, 1)), static_cast<uint8_t>(r(0, 1))};
        for (uint32_t k = 0; k < 3; ++k) {
            // The two pivots are drawn independently and may pass 1023, so the first can lie above
            // the last and the range between them can be empty.
            params.first_pivot[k] = static_cast<uint16_t>(r.Mostly(0, 0, 1100));
            params.last_pivot[k] = static_cast<uint16_t>(r.Mostly(1023, 0, 1100));
        }
        for (uint32_t comp = 1; comp <= 2; ++comp) {
            DvMmrPiece& piece = params.mmr_pieces[comp][0];
            piece.order = r(0, 3);
            piece.constant = static_cast<int64_t>(r(0, 1u << 24)) - (1 << 23);
            const uint32_t shift = r(0, 15);
            for (int64_t& c : piece.coef) {
                // The factor before scaling spans -2^23 to 2^23 and the shift goes up to 15, so a
                // coefficient can reach 2^38 in size, well beyond 32 bits. All coefficients of one
                // piece share the same shift here.
                c = (static_cast<int64_t>(r(0, 1u << 24)) - (1 << 23)) * (int64_t{1} << shift);
            }
        }
        DvComposeChromaParams p = MakeComposeChromaParams(params, w, h, seed % 3, 0);
        // Selector values beyond the builder's: orders above 3, the unused mask bit, other scales.
        if (r(0, 5) == 0) {
            p.gMmrMask = r(0, 7);
            p.gOrderCb = r(0, 5);
            p.gOrderCr = r(0, 5);
        }
        if (r(0, 7) == 0) {
            // Gives 2^-k for k from 0 to 40, that is from 1 down to about 9.1e-13, or else -1,
            // which is no power of two.
            p.gScale.x = r(0, 1) != 0 ? std::ldexp(1.0, -static_cast<int>(r(0, 40))) : -1.0;
        }
        const uint32_t max = r.SampleMax();
        DvModelPlaneSet bl;
        r.Fill(bl.y, r.Mostly(w, 1, w + 3), r.Mostly(h, 1, h + 3), max);
        r.Fill(bl.cb, r.Mostly(w / 2, 1, w), r.Mostly(h / 2, 1, h), max);
        r.Fill(bl.cr, bl.cb.width, bl.cb.height, max);
        // EL chroma in mode 1 is half as wide as BL chroma, so a quarter of the luma width: w = 64
        // gives 16. The max is needed for w = 2, where 2 / 4 is 0.
        const uint32_t ew = p.gUseEl == 1 ? std::max(1u, w / 4) : w / 2;
        DvModelPlane16 elCb;
        DvModelPlane16 elCr;
        r.Fill(elCb, ew, h / 2, r(0, 1) != 0 ? 1023u : 65535u);
        r.Fill(elCr, ew, h / 2, r(0, 1) != 0 ? 1023u : 65535u);
        // Set after the EL planes exist and written straight into the parameters, so the stated
        // width can be 0 or up to two columns more than the planes hold.
        p.gElW = r.Mostly(ew, 0, ew + 2);
        const bool unbound = r(0, 5) == 0;
        const DvLookupTable table = RandomTable(r);
        // This pass writes only cb and cr; the luma plane is a single sample that just fills out
        // the set.
        DvModelPlaneSet out = Planes(1, 1, r.Mostly(w / 2, 1, w), r.Mostly(h / 2, 1, h));
        ExpectFastEqualsReference(
            out,
            [&](CDvModelDispatcher& d, DvModelPlaneSet& o) {
                RunComposeChroma(d, p, bl, unbound ? nullptr : &elCb, unbound ? nullptr : &elCr, table, o.cb,
                                 o.cr);
            },
            seed);
    }
}

TEST(ModelFastPathsTest, PackBothSitingsMasksAndOriginsThenCopyBothByteOrders) {
    for (uint32_t seed = 0; seed < 2 * kSeeds; ++seed) {
        Random r(seed);
        uint32_t w, h;
        Size(r, seed, w, h);
        const uint32_t max = r.SampleMax();
        const uint32_t pw = r.Mostly(w, 1, w + 4);
        const uint32_t ph = r.Mostly(h, 1, h + 4);
        DvModelPlaneSet src;
        r.Fill(src.y, pw, ph, max);
        r.Fill(src.cb, r.Mostly((pw + 1) / 2, 1, pw), r.Mostly((ph + 1) / 2, 1, ph), max);
        r.Fill(src.cr, src.cb.width, src.cb.height, max);
        // Any byte string of 1 to 640 bytes will do, because the test compares two ways of packing
        // and does not look at what the packets mean.
        std::vector<uint8_t> packets(r(1, 640));
        for (uint8_t& b : packets) {
            b = static_cast<uint8_t>(r(0, 255));
        }
        const uint32_t ox = r.Mostly(0, 0, 12);
        const uint32_t oy = r.Mostly(0, 0, 12);
        const uint32_t left = r.Mostly(ox, 0, w);
        const uint32_t top = r.Mostly(oy, 0, h);
        const DvRect mask{left, top, r.Mostly(std::min(w, ox + pw), left, w + 3),
                          r.Mostly(std::min(h, oy + ph), top, h + 3)};
        DvPackParams p = MakePackParams(w, h, packets, static_cast<uint8_t>(seed % 2), mask, ox, oy);
        if (r(0, 7) == 0) {
            p.gTopLeft = r(2, 5); // anything but 1 filters between rows
        }
        DvModelPlane32 packed;
        ASSERT_TRUE(packed.Ensure(r.Mostly(w, 1, w + 3), r.Mostly(h, 1, h + 3)));
        ExpectFastEqualsReference(
            packed,
            [&](CDvModelDispatcher& d, DvModelPlane32& o) { RunPack(d, p, src.y, src.cb, src.cr, o); }, seed);

        // The copy of any words (not only link words) into a target that may not match the plane.
        for (uint32_t& v : packed.data) {
            v = r(0, 0xFFFFFFFFu);
        }
        const DvTextureFormat format =
            seed % 2 == 0 ? DvTextureFormat::B8G8R8A8Unorm : DvTextureFormat::R8G8B8A8Unorm;
        // The target's size is usually that of the packed plane, otherwise between one pixel and
        // three more than the plane in each direction, so the copy meets targets both smaller and
        // larger than its source.
        const DvModelTexture target =
            DvModelTexture::MakeRgba(format, r.Mostly(packed.width, 1, packed.width + 3),
                                     r.Mostly(packed.height, 1, packed.height + 3));
        ExpectFastEqualsReference(
            target, [&](CDvModelDispatcher& d, DvModelTexture& o) { RunCopy(d, packed, o); }, seed);
    }
}

// ---- The fused passes against the passes they join, run one by one on the reference paths: random
// 16-bit samples, odd sizes, pictures smaller than their texture and in any slice, planes larger than the
// picture. A fused pass that declines (false) must leave every output untouched.

DvModelTexture RandomP010(Random& r, uint32_t w, uint32_t h, uint32_t slices) {
    DvModelTexture t = DvModelTexture::MakeP010(w, h, slices);
    for (uint16_t& v : t.luma) {
        v = static_cast<uint16_t>(r(0, 65535));
    }
    for (uint16_t& v : t.chroma) {
        v = static_cast<uint16_t>(r(0, 65535));
    }
    return t;
}

// Unlike Planes, this fills the planes with noise. Used as the starting contents of an output, it
// makes a sample that was skipped, or written by mistake, almost certain to show in the
// comparison.
DvModelPlaneSet RandomPlanes(Random& r, uint32_t w, uint32_t h, uint32_t cw, uint32_t ch) {
    DvModelPlaneSet s;
    r.Fill(s.y, w, h, 65535);
    r.Fill(s.cb, cw, ch, 65535);
    r.Fill(s.cr, cw, ch, 65535);
    return s;
}

TEST(ModelFusedPassesTest, ReshapeStraightFromP010EqualsUnpackThenReshape) {
    // Counts the seeds for which the fused pass must run. Without it the test could pass with
    // every picture declined.
    uint32_t fused = 0;
    for (uint32_t seed = 0; seed < kSeeds; ++seed) {
        Random r(seed);
        uint32_t w, h;
        Size(r, seed, w, h);
        const uint32_t slices = r(1, 3);
        const uint32_t slice = r(0, slices - 1);
        // Mostly a picture inside its texture, sometimes one wider or taller than it (the fused pass
        // declines).
        const uint32_t tw = r.Mostly(w, std::max(1u, w - std::min(w - 1, 3u)), w + 5);
        const uint32_t th = r.Mostly(h, std::max(1u, h - std::min(h - 1, 3u)), h + 5);
        const DvModelTexture picture = RandomP010(r, tw, th, slices);
        // At least 2, so that the chroma planes of W / 2 by H / 2 are never empty.
        const uint32_t W = std::max(2u, w + 2 * r(0, 6));
        const uint32_t H = std::max(2u, h + 2 * r(0, 6));
        // Capping the offset at W - w keeps the whole picture on the canvas: w = 10 and W = 14
        // turn a draw of 6 into 4.
        const uint32_t px = std::min(W - w, 2 * r(0, 3));
        const uint32_t py = std::min(H - h, 2 * r(0, 3));
        const DvReshapeParams p = MakeReshapeParams(W, H, px, py, w, h);
        const DvLookupTable table = RandomTable(r);
        const DvModelPlaneSet start = RandomPlanes(r, W, H, W / 2, H / 2);

        CDvModelDispatcher reference(1, DvModelPaths::Reference);
        DvModelPlaneSet bl = Planes(w, h, (w + 1) / 2, (h + 1) / 2);
        DvModelPlaneSet expected = start;
        RunUnpackP010(reference, MakeUnpackP010Params(w, h, 2), picture, slice, bl);
        RunReshape(reference, p, bl, table, expected);
        // On the reference paths the fused pass must decline. By now `bl` has been read by
        // RunReshape, so it can serve as the output argument.
        ASSERT_FALSE(RunReshapeP010(reference, p, picture, slice, table, bl)) << "reference paths";
        const bool inside = w <= picture.desc.width && h <= picture.desc.height;
        for (const FastConfig& c : FastConfigs()) {
            CDvModelDispatcher fast(c.threads, DvModelPaths::Fast, c.isa, c.pool);
            DvModelPlaneSet actual = start;
            const bool ran = RunReshapeP010(fast, p, picture, slice, table, actual);
            ASSERT_EQ(ran, inside) << "seed " << seed;
            // A pass that ran must match the two separate passes, including whatever they left of
            // `start`; one that declined must leave `start` as it was.
            ASSERT_TRUE(actual == (ran ? expected : start)) << "seed " << seed << ", " << Describe(c);
        }
        fused += inside ? 1 : 0;
    }
    // For w and h of 4 or more, each fits its texture about 92 times in 100, so both fit in about
    // 84, or some 40 of the 48 seeds. The bound of 24 leaves ample room for the luck of the draw.
    EXPECT_GT(fused, kSeeds / 2);
}

TEST(ModelFusedPassesTest, UnpackAndComposeEqualsThePassesOneByOne) {
    for (uint32_t seed = 0; seed < kSeeds; ++seed) {
        Random r(seed);
        uint32_t w, h;
        Size(r, seed, w, h);
        w += w & 1u;
        h += h & 1u;
        const uint32_t slices = r(1, 2);
        const uint32_t slice = r(0, slices - 1);
        // The texture is never smaller than the picture and the slice always exists, so the fused
        // pass has no reason to decline; the ASSERT_TRUE on its result below depends on this.
        const DvModelTexture picture = RandomP010(r, r.Mostly(w, w, w + 4), r.Mostly(h, h, h + 4), slices);
        DvComposerParams params;
        params.coef_log2_denom = r(0, 30);
        params.mmr = {0, static_cast<uint8_t>(r(0, 1)), static_cast<uint8_t>(r(0, 1))};
        for (uint32_t comp = 1; comp <= 2; ++comp) {
            DvMmrPiece& piece = params.mmr_pieces[comp][0];
            piece.order = r(0, 3);
            piece.constant = static_cast<int64_t>(r(0, 1u << 24)) - (1 << 23);
            for (int64_t& coef : piece.coef) {
                // The shift is drawn anew for each coefficient, so large and small ones mix within
                // a piece.
                coef = (static_cast<int64_t>(r(0, 1u << 24)) - (1 << 23)) * (int64_t{1} << r(0, 12));
            }
        }
        const uint32_t useEl = seed % 3;
        // For w = 2 in mode 1 the EL luma is one sample wide, and the max in the next line keeps
        // its chroma from shrinking to zero.
        const uint32_t ew = useEl == 1 ? std::max(1u, w / 2) : w;
        DvModelPlaneSet el = RandomPlanes(r, ew, h, std::max(1u, ew / 2), h / 2);
        for (DvModelPlane16* plane : {&el.y, &el.cb, &el.cr}) {
            for (uint16_t& v : plane->data) {
                // The mask is chosen per sample, so values within 10 bits and full 16-bit ones
                // stand side by side in the same plane and in the same vector of a kernel.
                v = static_cast<uint16_t>(v & (r(0, 1) != 0 ? 1023u : 65535u));
            }
        }
        // Mode 0 passes no EL. In the other modes one draw in six passes none either, although the
        // parameters below still name the mode and the width.
        const DvModelPlaneSet* elView = useEl != 0 && r(0, 5) != 0 ? &el : nullptr;
        const DvUnpackP010Params unpack = MakeUnpackP010Params(w, h, 2);
        const DvComposeLumaParams luma = MakeComposeLumaParams(w, h, useEl, ew);
        const DvComposeChromaParams chroma = MakeComposeChromaParams(params, w, h, useEl, el.cb.width);
        const DvLookupTable table = RandomTable(r);
        // The BL planes sometimes larger than the picture: their rows past it are read as they are.
        const DvModelPlaneSet startBl =
            RandomPlanes(r, r.Mostly(w, w, w + 3), r.Mostly(h, h, h + 3), w / 2 + r(0, 1), h / 2 + r(0, 1));
        const DvModelPlaneSet startOut = RandomPlanes(r, w, h, w / 2, h / 2);

        CDvModelDispatcher reference(1, DvModelPaths::Reference);
        // The fused pass and the separate ones must start from identical BL planes and outputs,
        // because samples that unpacking does not cover keep their old values and may be read by
        // the compose step.
        DvModelPlaneSet bl = startBl;
        DvModelPlaneSet expected = startOut;
        RunUnpackP010(reference, unpack, picture, slice, bl);
        RunComposeLuma(reference, luma, bl.y, elView ? &elView->y : nullptr, table, expected.y);
        RunComposeChroma(reference, chroma, bl, elView ? &elView->cb : nullptr,
                         elView ? &elView->cr : nullptr, table, expected.cb, expected.cr);
        for (const FastConfig& c : FastConfigs()) {
            CDvModelDispatcher fast(c.threads, DvModelPaths::Fast, c.isa, c.pool);
            DvModelPlaneSet actualBl = startBl;
            DvModelPlaneSet actual = startOut;
            ASSERT_TRUE(RunUnpackAndCompose(fast, unpack, picture, slice, actualBl, luma, chroma, elView,
                                            table, actual));
            // The BL planes are a result too: the fused pass has to leave them as a separate
            // unpack would, not just deliver the composed picture.
            ASSERT_TRUE(actualBl == bl) << "seed " << seed << ", " << Describe(c);
            ASSERT_TRUE(actual == expected) << "seed " << seed << ", " << Describe(c);
        }
    }
}

TEST(ModelFusedPassesTest, UnpackAndComposeDeclinesAPictureOutsideItsTexture) {
    Random r(7);
    const DvModelTexture picture = RandomP010(r, 20, 12, 1);
    DvModelPlaneSet bl = RandomPlanes(r, 22, 12, 11, 6);
    DvModelPlaneSet out = RandomPlanes(r, 22, 12, 11, 6);
    const DvModelPlaneSet before = out;
    const DvModelPlaneSet blBefore = bl;
    const DvLookupTable table = RandomTable(r);
    CDvModelDispatcher fast(3);
    // The picture is 22 wide and its texture only 20, so the width alone is the reason to decline;
    // the height of 12 fits.
    EXPECT_FALSE(RunUnpackAndCompose(
        fast, MakeUnpackP010Params(22, 12, 2), picture, 0, bl, MakeComposeLumaParams(22, 12, 0, 0),
        MakeComposeChromaParams(DvComposerParams{}, 22, 12, 0, 0), nullptr, table, out));
    // Here the size fits exactly and only the slice is wrong: the texture has one slice, so index
    // 1 is past the end. The checks that nothing was written come after both calls and cover them
    // together.
    EXPECT_FALSE(RunUnpackAndCompose(
        fast, MakeUnpackP010Params(20, 12, 2), picture, 1, bl, MakeComposeLumaParams(20, 12, 0, 0),
        MakeComposeChromaParams(DvComposerParams{}, 20, 12, 0, 0), nullptr, table, out))
        << "a slice past the array";
    EXPECT_TRUE(out == before);
    EXPECT_TRUE(bl == blBefore);
}

TEST(ModelFusedPassesTest, PackAndCopyEqualsPackThenCopy) {
    for (uint32_t seed = 0; seed < kSeeds; ++seed) {
        Random r(seed);
        uint32_t w, h;
        Size(r, seed, w, h);
        const uint32_t pw = r.Mostly(w, 1, w + 4);
        const uint32_t ph = r.Mostly(h, 1, h + 4);
        const DvModelPlaneSet src =
            RandomPlanes(r, pw, ph, r.Mostly((pw + 1) / 2, 1, pw), r.Mostly((ph + 1) / 2, 1, ph));
        std::vector<uint8_t> packets(r(1, 640));
        for (uint8_t& b : packets) {
            b = static_cast<uint8_t>(r(0, 255));
        }
        const uint32_t ox = r.Mostly(0, 0, 12);
        const uint32_t oy = r.Mostly(0, 0, 12);
        // Each edge is drawn without regard to the opposite one, so the right edge can lie left of
        // the left edge and the bottom above the top. Such inverted masks must give the same
        // output on every path.
        const DvRect mask{r.Mostly(ox, 0, w), r.Mostly(oy, 0, h), r.Mostly(std::min(w, ox + pw), 0, w + 3),
                          r.Mostly(std::min(h, oy + ph), 0, h + 3)};
        const DvPackParams p = MakePackParams(w, h, packets, static_cast<uint8_t>(seed % 2), mask, ox, oy);
        DvModelPlane32 startPacked;
        ASSERT_TRUE(startPacked.Ensure(r.Mostly(w, 1, w + 3), r.Mostly(h, 1, h + 3)));
        for (uint32_t& v : startPacked.data) {
            v = r(0, 0xFFFFFFFFu);
        }
        const DvTextureFormat format =
            seed % 2 == 0 ? DvTextureFormat::B8G8R8A8Unorm : DvTextureFormat::R8G8B8A8Unorm;
        DvModelTexture startTarget = DvModelTexture::MakeRgba(format, r.Mostly(startPacked.width, 1, w + 3),
                                                              r.Mostly(startPacked.height, 1, h + 3));
        for (uint8_t& b : startTarget.bytes) {
            b = static_cast<uint8_t>(r(0, 255));
        }
        // ExpectFastEqualsReference takes a single output object, so the packed plane and the
        // target travel together; its comparison is what calls this operator.
        struct Outputs {
            DvModelPlane32 packed;
            DvModelTexture target;
            bool operator==(const Outputs& o) const { return packed == o.packed && target == o.target; }
        };
        ExpectFastEqualsReference(
            Outputs{startPacked, startTarget},
            [&](CDvModelDispatcher& d, Outputs& o) {
                // The reference result comes from this same call, made on the reference
                // dispatcher.
                RunPackAndCopy(d, p, src.y, src.cb, src.cr, o.packed, o.target);
            },
            seed);
    }
}

// Whole frames through the GPU object, where every kernel runs on realistic inputs: the back buffer and
// every intermediate plane equal the reference GPU's.
struct FrameCase {
    // The padding is added on both sides: 256x144 with padding 32 and 18 gives a back buffer of
    // 320x180.
    uint32_t w, h, padX, padY;
    uint8_t topLeft;
    DvTextureFormat format;
    int el; // 0 none, 1 half size, 2 full size
    uint32_t mmrOrder;
};

class ModelFastFramesTest : public ::testing::TestWithParam<FrameCase> {};

void ExpectSameGpuState(const CDvModelGpu& a, const CDvModelGpu& b) {
    EXPECT_TRUE(a.ComposedPlanes() == b.ComposedPlanes());
    EXPECT_TRUE(a.PackedPlane() == b.PackedPlane());
}

TEST_P(ModelFastFramesTest, ReshapeAndComposeEqualTheReference) {
    const FrameCase& c = GetParam();
    DvModelTexture bl = DvModelTexture::MakeP010(c.w, c.h);
    FillRandomP010(bl, 11);
    // A texture is made even for el == 0, at full size; it is then simply not passed, because
    // elArg is null.
    DvModelTexture el = DvModelTexture::MakeP010(c.el == 1 ? c.w / 2 : c.w, c.el == 1 ? c.h / 2 : c.h);
    FillRandomP010(el, 12);
    const DvMetadataPackets packets = MakePackets(300);
    DvPackRequest request;
    request.mask = {c.padX, c.padY, c.padX + c.w, c.padY + c.h};
    request.packets = packets.bytes.Span();
    request.topLeft = c.topLeft;
    request.originX = c.padX;
    request.originY = c.padY;

    DvComposerParams params = IdentityComposerParams();
    params.coef_log2_denom = 23;
    params.el_residual = c.el != 0 ? 1 : 0;
    std::mt19937 rng(5);
    for (auto& lut : params.nlq_lut) {
        for (int32_t& v : lut) {
            v = static_cast<int32_t>(rng() % 2049) - 1024;
        }
    }
    if (c.mmrOrder != 0) {
        params.mmr = {0, 1, 1};
        for (uint32_t comp = 1; comp <= 2; ++comp) {
            DvMmrPiece& piece = params.mmr_pieces[comp][0];
            piece.order = c.mmrOrder;
            piece.constant = 1 << 21;
            for (uint32_t i = 0; i < 7 * c.mmrOrder; ++i) {
                // An order of n fills the first 7 * n coefficients, so order 3 writes indices 0 to
                // 20. The values run from -2048 to 2047 before a shift of 8 to 12, which keeps
                // them within 2^23 in size.
                piece.coef[i] = (static_cast<int64_t>(rng() % 4096) - 2048) << (8 + i % 5);
            }
        }
    }
    DvReshapeTables tables;
    for (auto& t : tables.table) {
        for (uint16_t& v : t) {
            v = static_cast<uint16_t>(rng() % 4096);
        }
    }

    const uint32_t W = c.w + 2 * c.padX;
    const uint32_t H = c.h + 2 * c.padY;
    CDvModelGpu reference({.paths = DvModelPaths::Reference});
    ASSERT_TRUE(reference.Initialize({}).ok);
    DvModelTexture expected = DvModelTexture::MakeRgba(c.format, W, H);
    const DvDecoderPicture blPicture{bl.Handle(), 0, c.w, c.h};
    const DvDecoderPicture elPicture{el.Handle(), 0, el.desc.width, el.desc.height};
    const DvDecoderPicture* elArg = c.el != 0 ? &elPicture : nullptr;
    ASSERT_TRUE(reference.ReshapeAndPack(blPicture, 0, 0, tables, request, expected.Handle(), true));
    // These copies must be taken before ComposeAndPack, which runs on the same GPU object and
    // target and replaces their contents.
    const DvModelTexture reshaped = expected;
    const DvModelPlaneSet reshapedPlanes = reference.ComposedPlanes();
    const DvModelPlane32 reshapedPacked = reference.PackedPlane();
    // After this call `expected` and the reference GPU hold the compose result. The loop below
    // compares against both, so nothing else may run on the reference until it ends.
    ASSERT_TRUE(reference.ComposeAndPack(blPicture, elArg, params, request, expected.Handle(), true));

    // Every thread count a machine may give the pool, in every instruction set and pool.
    std::vector<FastConfig> configs;
    for (uint32_t threads : {1u, 2u, 3u, 4u, 5u, 8u, 15u}) {
        for (const FastConfig& base : FastConfigs()) {
            // Takes each pairing of instruction set and pool once, since the three-thread entries
            // already contain every pairing. Seven thread counts then give 14 configurations, or
            // 28 with AVX2.
            if (base.threads == 3) {
                configs.push_back({threads, base.isa, base.pool});
            }
        }
    }
    for (const FastConfig& config : configs) {
        SCOPED_TRACE(Describe(config));
        CDvModelGpu fast({.threads = config.threads, .isa = config.isa, .pool = config.pool});
        ASSERT_TRUE(fast.Initialize({}).ok);
        DvModelTexture actual = DvModelTexture::MakeRgba(c.format, W, H);
        ASSERT_TRUE(fast.ReshapeAndPack(blPicture, 0, 0, tables, request, actual.Handle(), true));
        EXPECT_TRUE(actual.bytes == reshaped.bytes) << "reshape";
        EXPECT_TRUE(fast.ComposedPlanes() == reshapedPlanes);
        EXPECT_TRUE(fast.PackedPlane() == reshapedPacked);
        // The same object and target go on from reshape to compose, as the reference did, so
        // anything left over from the first frame that leaked into the second would show.
        ASSERT_TRUE(fast.ComposeAndPack(blPicture, elArg, params, request, actual.Handle(), true));
        EXPECT_TRUE(actual.bytes == expected.bytes) << "compose";
        ExpectSameGpuState(fast, reference);
    }
}

// Between them the four cases use every EL choice and every MMR order from 0 to 3, two with
// padding and two without. Siting and byte order change together from case to case.
INSTANTIATE_TEST_SUITE_P(
    Frames, ModelFastFramesTest,
    ::testing::Values(FrameCase{320, 180, 0, 0, 0, DvTextureFormat::B8G8R8A8Unorm, 1, 3},
                      FrameCase{320, 180, 0, 0, 1, DvTextureFormat::R8G8B8A8Unorm, 2, 2},
                      FrameCase{256, 144, 32, 18, 0, DvTextureFormat::B8G8R8A8Unorm, 0, 1},
                      FrameCase{256, 144, 6, 40, 1, DvTextureFormat::R8G8B8A8Unorm, 1, 0}));

} // namespace
} // namespace SIGWEAVE::TEST

namespace SIGWEAVE::TEST {
namespace {

// The pool under many short dispatches of changing sizes, as a frame issues them: every row of every
// dispatch runs exactly once, and ForRows returns only when all of them are done (a chunk claimed across
// two dispatches would run a row twice, skip one or never return).
TEST(ModelDispatcherTest, ShortDispatchesRunEveryRowExactlyOnce) {
    for (DvModelPool kind : {DvModelPool::Own, DvModelPool::Tbb}) {
        SCOPED_TRACE(kind == DvModelPool::Tbb ? "oneTBB" : "own pool");
        CDvModelDispatcher pool(4, DvModelPaths::Fast, DvModelIsa::Best, kind);
        std::vector<uint32_t> counts(300);
        struct Context {
            std::vector<uint32_t>* counts;
        } context{&counts};
        for (uint32_t d = 0; d < 20000; ++d) {
            // 37 and 290 share no factor, so any 290 dispatches in a row use each size from 5 to
            // 294 once, in jumps: 5, 42, 79 and so on. The largest, 294, stays below the 300
            // counters.
            const uint32_t rows = 5 + (d * 37) % 290;
            // A plain write, allowed only because ForRows has returned and no worker touches the
            // counters any more.
            std::fill(counts.begin(), counts.end(), 0u);
            pool.ForRows(
                rows,
                [](void* c, uint32_t row) {
                    // The atomic increment is needed for the test to notice a row run twice: two
                    // plain increments at the same moment could lose one and leave the expected 1.
                    std::atomic_ref<uint32_t>((*static_cast<Context*>(c)->counts)[row]).fetch_add(1);
                },
                &context);
            for (uint32_t row = 0; row < counts.size(); ++row) {
                // Counters at and past `rows` must stay 0, which catches a worker still using the
                // size of an earlier, longer dispatch.
                ASSERT_EQ(counts[row], row < rows ? 1u : 0u) << "dispatch " << d << " row " << row;
            }
        }
    }
}

// A pool stopped right after a dispatch, while its workers are still waking for it: every worker sees the
// stop and the destructor returns (a worker that mistook the stop for a dispatch would sleep forever and
// hang the join).
TEST(ModelDispatcherTest, APoolStoppedRightAfterADispatchStops) {
    std::atomic<uint32_t> rowsRun{0};
    for (uint32_t i = 0; i < 8000; ++i) {
        // The pool is built and destroyed on every pass of the loop, with 1, 2, 3 and 4 threads in
        // turn; its destructor runs right after ForRows returns. The counter lives outside the
        // loop, so it outlasts every pool.
        CDvModelDispatcher pool(1 + i % 4, DvModelPaths::Fast, DvModelIsa::Best, DvModelPool::Own);
        pool.ForRows(
            16, [](void* c, uint32_t) { static_cast<std::atomic<uint32_t>*>(c)->fetch_add(1); }, &rowsRun);
    }
    EXPECT_EQ(rowsRun.load(), 8000u * 16u);
}

// Workers between dispatches sleep: a pool left idle uses next to no processor time (a worker that spun
// or yielded while it waits would use all of the idle time), and wakes again for the next dispatch.
TEST(ModelDispatcherTest, IdleWorkersSleepAndWakeForTheNextDispatch) {
    for (DvModelPool kind : {DvModelPool::Own, DvModelPool::Tbb}) {
        SCOPED_TRACE(kind == DvModelPool::Tbb ? "oneTBB" : "own pool");
        const auto cpuSeconds = [] {
            timespec t{};
            // This clock adds up the processor time of all threads in the process, so busy workers
            // show in it even while the calling thread sleeps.
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
            return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
        };
        CDvModelDispatcher pool(5, DvModelPaths::Fast, DvModelIsa::Best, kind);
        // A pool that ended up with fewer threads would have fewer workers to measure, and the
        // idle check could pass without proving anything. The five include the calling thread,
        // hence four workers.
        ASSERT_EQ(pool.Threads(), 5u);
        std::atomic<uint32_t> rowsRun{0};
        const auto run = [&] {
            pool.ForRows(
                64, [](void* c, uint32_t) { static_cast<std::atomic<uint32_t>*>(c)->fetch_add(1); },
                &rowsRun);
        };
        // One dispatch before the measurement, so that what is measured is workers going back to
        // sleep after work and not only workers that never had any.
        run();
        const double before = cpuSeconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const double idle = cpuSeconds() - before;
        // Four spinning workers would use about 1.2 s here.
        EXPECT_LT(idle, 0.1) << "processor seconds used by an idle pool of four workers";
        run();
        // 64 rows from each of the two runs: the second dispatch was completed after the idle
        // time.
        EXPECT_EQ(rowsRun.load(), 128u);
    }
}

} // namespace
} // namespace SIGWEAVE::TEST
