// The compose and reshape paths of the model GPU, read from the composed planes.
#include "gpu_fixture.h"

#include "render/log_capture.h"

#include <cmath>
#include <string>
#include <vector>

namespace SIGWEAVE::TEST {
namespace {

using ComposerTest = GpuFixture;

struct ComposeRun {
    DvModelTexture target = DvModelTexture::MakeRgba(DvTextureFormat::B8G8R8A8Unorm, 0, 0);
    DvMetadataPackets packets = MakePackets(20);
};

bool Compose(CDvModelGpu& gpu, DvModelTexture& bl, DvModelTexture* el, const DvComposerParams& params,
             ComposeRun& run) {
    run.target = DvModelTexture::MakeRgba(DvTextureFormat::B8G8R8A8Unorm, bl.desc.width, bl.desc.height);
    DvPackRequest request;
    request.mask = {0, 0, bl.desc.width, bl.desc.height};
    request.packets = run.packets.bytes.Span();
    const DvDecoderPicture blPicture{bl.Handle(), 0, bl.desc.width, bl.desc.height};
    DvDecoderPicture elPicture{};
    if (el != nullptr) {
        elPicture = {el->Handle(), 0, el->desc.width, el->desc.height};
    }
    return gpu.ComposeAndPack(blPicture, el ? &elPicture : nullptr, params, request, run.target.Handle(),
                              true);
}

// floor(a·b / 2^20) in 64 bits.
uint64_t MulShift20(uint64_t a, uint64_t b) {
    return (a * b) >> 20;
}

// The MMR prediction in exact integer terms and long double sums: the oracle for the shader's split
// 32-bit products and double sums.
int ReferenceMmr(const DvMmrPiece& piece, uint32_t d, uint64_t y, uint64_t cb, uint64_t cr) {
    const uint64_t yb = y * cb, yr = y * cr, br = cb * cr, ybr = (y * cb * cr) >> 10;
    const uint64_t terms[21] = {y * 1024,
                                cb * 1024,
                                cr * 1024,
                                yb,
                                yr,
                                br,
                                ybr,
                                y * y,
                                cb * cb,
                                cr * cr,
                                MulShift20(yb, yb),
                                MulShift20(yr, yr),
                                MulShift20(br, br),
                                MulShift20(ybr, ybr),
                                (y * y * y) >> 10,
                                (cb * cb * cb) >> 10,
                                (cr * cr * cr) >> 10,
                                MulShift20(yb, MulShift20(yb, yb)),
                                MulShift20(yr, MulShift20(yr, yr)),
                                MulShift20(br, MulShift20(br, br)),
                                MulShift20(ybr, MulShift20(ybr, ybr))};
    long double s = static_cast<long double>(piece.constant) * 1048576.0L;
    for (uint32_t i = 0; i < piece.order * 7; ++i) {
        s += static_cast<long double>(piece.coef[i]) * static_cast<long double>(terms[i]);
    }
    if (s <= 0) {
        return 0;
    }
    const long double t = std::ldexp(s, -4 - static_cast<int>(d));
    return t >= 65535 ? 65535 : static_cast<int>(std::floor(t));
}

// One MMR term at a time, in two scales: coefficient 1 shows every term (up to 2^20) at 1/256, which
// exposes a wrapped 32-bit product; coefficient 256 on small codes shows the term itself, which exposes a
// floor that is off by one.
TEST_F(ComposerTest, EveryMmrTermMatchesAnExactReference) {
    struct Scale {
        int64_t coef;
        uint32_t maxCode;
    };
    for (const Scale scale : {Scale{1, 1023}, Scale{256, 127}}) {
        for (uint32_t order = 1; order <= 3; ++order) {
            for (uint32_t term = 0; term < order * 7; ++term) {
                DvModelTexture bl = DvModelTexture::MakeP010(32, 16);
                FillRandomP010(bl, 1000 * order + term, scale.maxCode);
                DvComposerParams params = IdentityComposerParams();
                params.mmr = {0, 1, 1};
                params.first_pivot = {2, 3, 4};
                params.last_pivot = {1000, 990, 980};
                for (uint32_t c = 1; c <= 2; ++c) {
                    params.mmr_pieces[c][0].order = order;
                    params.mmr_pieces[c][0].coef[term] = scale.coef;
                }
                ComposeRun run;
                ASSERT_TRUE(Compose(gpu, bl, nullptr, params, run));
                const DvModelPlaneSet& out = gpu.ComposedPlanes();
                for (uint32_t cy = 0; cy < 8; ++cy) {
                    for (uint32_t cx = 0; cx < 16; ++cx) {
                        auto luma = [&](int x, uint32_t row) {
                            return LumaCode(bl, static_cast<uint32_t>(std::clamp(x, 0, 31)), row);
                        };
                        auto lrow = [&](uint32_t row) {
                            const int x = 2 * static_cast<int>(cx);
                            return (luma(x - 1, row) + 2 * luma(x, row) + luma(x + 1, row) + 2) >> 2;
                        };
                        const uint32_t y = std::clamp((lrow(2 * cy) + lrow(2 * cy + 1) + 1) >> 1, 2u, 1000u);
                        const uint32_t cb = std::clamp(ChromaCode(bl, cx, cy, false), 3u, 990u);
                        const uint32_t cr = std::clamp(ChromaCode(bl, cx, cy, true), 4u, 980u);
                        const int wantCb = ReferenceMmr(params.mmr_pieces[1][0], 0, y, cb, cr);
                        const int wantCr = ReferenceMmr(params.mmr_pieces[2][0], 0, y, cb, cr);
                        ASSERT_EQ(out.cb.At(cx, cy), std::clamp((wantCb + 8) >> 4, 0, 4095))
                            << "order " << order << " term " << term << " coef " << scale.coef;
                        ASSERT_EQ(out.cr.At(cx, cy), std::clamp((wantCr + 8) >> 4, 0, 4095))
                            << "order " << order << " term " << term << " coef " << scale.coef;
                    }
                }
            }
        }
    }
}

// The composer's shared roundings on values worked out by hand, through the shader code alone and through
// the row kernels: a table entry v in 1/16 code becomes clamp((v + 8) >> 4, 0, 4095), and the luma an MMR
// term sees at a chroma sample is [1 2 1]/4 across columns 2x-1..2x+1 (left edge clamped), rounded, on
// rows 2y and 2y+1, then their mean rounded up at one half.
TEST(ComposerRounding, MatchesHandWorkedValues) {
    // Entry, output: below zero, the half steps at 8 and 24, the top of the 12-bit range, far above it.
    const std::pair<int32_t, uint16_t> entries[16] = {
        {-1000, 0},    {-9, 0},       {-8, 0},         {0, 0},    {7, 0},        {8, 1},
        {23, 1},       {24, 2},       {1000, 63},      {999, 62}, {65511, 4094}, {65512, 4095},
        {65527, 4095}, {65528, 4095}, {1 << 24, 4095}, {40, 3}};
    // Luma rows 0 and 1 of an 8 x 2 picture and the luma (10-bit) at its four chroma samples:
    //   x  row 0                              row 1                               mean
    //   0  (10 + 2*10 + 20 + 2) >> 2 = 13     (11 + 2*11 + 0 + 2) >> 2 = 8        (13 + 8 + 1) >> 1 = 11
    //   1  (20 + 2*30 + 41 + 2) >> 2 = 30     (0 + 2*5 + 1 + 2) >> 2 = 3          (30 + 3 + 1) >> 1 = 17
    //   2  (41 + 2*50 + 61 + 2) >> 2 = 51     (1 + 2*2 + 1023 + 2) >> 2 = 257     (51 + 257 + 1) >> 1 = 154
    //   3  (61 + 2*70 + 1022 + 2) >> 2 = 306  (1023 + 2*1023 + 0 + 2) >> 2 = 767  (306 + 767 + 1) >> 1 = 537
    const uint32_t luma[2][8] = {{10, 20, 30, 41, 50, 61, 70, 1022}, {11, 0, 5, 1, 2, 1023, 1023, 0}};
    const uint16_t lumaAtChroma[4] = {11, 17, 154, 537};

    for (const DvModelPaths paths : {DvModelPaths::Reference, DvModelPaths::Fast}) {
        const char* name = paths == DvModelPaths::Fast ? "row kernels" : "shader code";
        DvModelGpuOptions options;
        options.paths = paths;
        CDvModelGpu gpu(options);
        ASSERT_TRUE(gpu.Initialize({}).ok);

        // Luma code x and chroma codes x and x + 8 read entry x of their table.
        DvModelTexture bl = DvModelTexture::MakeP010(16, 2);
        DvComposerParams params = IdentityComposerParams();
        for (uint32_t x = 0; x < 16; ++x) {
            bl.SetLuma(0, x, 0, x);
            bl.SetLuma(0, x, 1, x);
            for (auto& lut : params.poly_lut) {
                lut[x] = entries[x].first;
            }
        }
        for (uint32_t cx = 0; cx < 8; ++cx) {
            bl.SetChroma(0, cx, 0, cx, cx + 8);
        }
        ComposeRun run;
        ASSERT_TRUE(Compose(gpu, bl, nullptr, params, run)) << name;
        const DvModelPlaneSet& tables = gpu.ComposedPlanes();
        for (uint32_t x = 0; x < 16; ++x) {
            EXPECT_EQ(tables.y.At(x, 0), entries[x].second) << name << ": entry " << entries[x].first;
            EXPECT_EQ(tables.y.At(x, 1), entries[x].second) << name << ": entry " << entries[x].first;
        }
        for (uint32_t cx = 0; cx < 8; ++cx) {
            EXPECT_EQ(tables.cb.At(cx, 0), entries[cx].second) << name << ": entry " << entries[cx].first;
            EXPECT_EQ(tables.cr.At(cx, 0), entries[cx + 8].second)
                << name << ": entry " << entries[cx + 8].first;
        }

        // MMR of order 1 on the luma term alone, coefficient 1 and e = 0: 1024 * y / 16 = 64 * y in 1/16
        // code, so both chroma outputs are 4 * y.
        DvModelTexture pattern = DvModelTexture::MakeP010(8, 2);
        for (uint32_t y = 0; y < 2; ++y) {
            for (uint32_t x = 0; x < 8; ++x) {
                pattern.SetLuma(0, x, y, luma[y][x]);
            }
        }
        DvComposerParams mmr = IdentityComposerParams();
        mmr.mmr = {0, 1, 1};
        for (uint32_t c = 1; c <= 2; ++c) {
            mmr.mmr_pieces[c][0].order = 1;
            mmr.mmr_pieces[c][0].coef[0] = 1;
        }
        ASSERT_TRUE(Compose(gpu, pattern, nullptr, mmr, run)) << name;
        const DvModelPlaneSet& out = gpu.ComposedPlanes();
        for (uint32_t cx = 0; cx < 4; ++cx) {
            EXPECT_EQ(out.cb.At(cx, 0), 4 * lumaAtChroma[cx]) << name << ": chroma sample " << cx;
            EXPECT_EQ(out.cr.At(cx, 0), 4 * lumaAtChroma[cx]) << name << ": chroma sample " << cx;
        }
    }
}

TEST_F(ComposerTest, MmrSaturatesAtZeroAndAtFullScale) {
    DvModelTexture bl = DvModelTexture::MakeP010(16, 16);
    bl.FillP010(0, 512, 512, 512);
    DvComposerParams params = IdentityComposerParams();
    params.mmr = {0, 1, 1};
    params.mmr_pieces[1][0].order = 1;
    params.mmr_pieces[1][0].constant = -1; // S < 0 -> 0
    params.mmr_pieces[2][0].order = 1;
    params.mmr_pieces[2][0].constant = 1; // S = 2^20, t = 2^16 >= 65535 -> 65535
    ComposeRun run;
    ASSERT_TRUE(Compose(gpu, bl, nullptr, params, run));
    EXPECT_EQ(gpu.ComposedPlanes().cb.At(3, 3), 0);
    EXPECT_EQ(gpu.ComposedPlanes().cr.At(3, 3), 4095);

    // Just below an integer: t = 1000 - 2^-16 must floor to 999 (output 62), not round to 1000 (63).
    params.coef_log2_denom = 32;
    params.mmr_pieces[1][0].constant = 1000 * 65536 - 1;
    ASSERT_TRUE(Compose(gpu, bl, nullptr, params, run));
    EXPECT_EQ(gpu.ComposedPlanes().cb.At(3, 3), (999 + 8) >> 4);
}

TEST_F(ComposerTest, WithoutAnMmrFlagChromaComesFromTheTablesWhateverTheOrders) {
    DvModelTexture bl = DvModelTexture::MakeP010(16, 16);
    FillRandomP010(bl, 3);
    DvComposerParams params = IdentityComposerParams();
    params.mmr_pieces[1][0] = {3, 1 << 20, {}};
    params.mmr_pieces[2][0] = {2, 1 << 20, {}};
    ComposeRun run;
    ASSERT_TRUE(Compose(gpu, bl, nullptr, params, run));
    for (uint32_t cy = 0; cy < 8; ++cy) {
        for (uint32_t cx = 0; cx < 8; ++cx) {
            ASSERT_EQ(gpu.ComposedPlanes().cb.At(cx, cy), 4 * ChromaCode(bl, cx, cy, false));
            ASSERT_EQ(gpu.ComposedPlanes().cr.At(cx, cy), 4 * ChromaCode(bl, cx, cy, true));
        }
    }
}

// BL tables all zero and EL residual tables e -> 16·e: the composed codes are the EL values.
DvComposerParams ElOnlyParams() {
    DvComposerParams params;
    params.el_residual = 1;
    params.last_pivot = {1023, 1023, 1023};
    for (auto& lut : params.nlq_lut) {
        for (int32_t e = 0; e < 1024; ++e) {
            lut[static_cast<std::size_t>(e)] = 16 * e;
        }
    }
    return params;
}

TEST_F(ComposerTest, HalfSizeElGoesThroughTheVerticalAndHorizontalFilters) {
    // EL luma: a ramp of 8 per column and 32 per row (linear, so every filter must return the value at the
    // output sample's own position). EL chroma: constant.
    DvModelTexture bl = DvModelTexture::MakeP010(64, 64);
    DvModelTexture el = DvModelTexture::MakeP010(32, 32);
    for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t x = 0; x < 32; ++x) {
            el.SetLuma(0, x, y, 8 * x + 12 * y);
        }
    }
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            el.SetChroma(0, x, y, 300, 700);
        }
    }
    ComposeRun run;
    ASSERT_TRUE(Compose(gpu, bl, &el, ElOnlyParams(), run));
    EXPECT_EQ(gpu.LastUseEl(), 1u);
    const DvModelPlaneSet& out = gpu.ComposedPlanes();
    for (uint32_t y = 8; y < 56; ++y) {
        for (uint32_t x = 8; x < 56; ++x) {
            // Output row y sits at EL row y/2 - 0.25 (even) or + 0.25 (odd): 12·(±0.25) = ±3.
            const int row = 12 * static_cast<int>(y / 2) + ((y & 1) ? 3 : -3);
            const int col = 8 * static_cast<int>(x / 2) + ((x & 1) ? 4 : 0); // odd columns halfway
            ASSERT_EQ(out.y.At(x, y), row + col) << x << "," << y;
        }
    }
    EXPECT_EQ(out.cb.At(10, 10), 300);
    EXPECT_EQ(out.cr.At(10, 10), 700);
}

// A linear ramp only shows that a filter is symmetric and sums to one; an impulse of 512 codes on a
// background of 200 shows every tap (the composed code is the EL value, since the EL table is 16·e).
TEST_F(ComposerTest, HalfSizeElFiltersHaveTheirPublishedTaps) {
    struct Case {
        const char* name;
        bool chroma;           // impulse in both EL chroma planes (at half the luma coordinates)
        bool rowImpulse;       // impulse along one EL row (vertical filter), else along one column
        uint32_t fixed;        // the composed column (row impulse) or row (column impulse) read
        uint32_t from;         // first composed row or column read
        std::vector<int> want; // composed value - 200 from `from` on
    };
    // Impulse on EL row 4 / column 8 (luma) and row 4 / column 6 (chroma).
    // Luma vertical 4-tap (/128, so 4·w): even rows -3 29 111 -9 at s-2..s+1, odd rows -9 111 29 -3 at
    // s-1..s+2. Chroma vertical linear (/256, so 2·w): 192 at s, 64 at s-1 (even) or s+1 (odd).
    // Horizontal 8-tap (/4096, so w/8 rounded) on odd columns: 22 94 -524 2456 2456 -524 94 22 at
    // e-3..e+4; even columns copy E[x/2].
    const Case cases[] = {
        {"luma vertical", false, true, 10, 5, {-12, -36, 116, 444, 444, 116, -36, -12, 0}},
        {"luma horizontal",
         false,
         false,
         6,
         8,
         {0, 3, 0, 12, 0, -65, 0, 307, 512, 307, 0, -65, 0, 12, 0, 3, 0}},
        {"chroma vertical", true, true, 5, 6, {0, 128, 384, 384, 128, 0}},
        {"chroma horizontal",
         true,
         false,
         3,
         4,
         {0, 3, 0, 12, 0, -65, 0, 307, 512, 307, 0, -65, 0, 12, 0, 3, 0}},
    };
    for (const Case& k : cases) {
        DvModelTexture bl = DvModelTexture::MakeP010(64, 32);
        DvModelTexture el = DvModelTexture::MakeP010(32, 16);
        const auto hit = [&](uint32_t x, uint32_t y, uint32_t col) {
            return k.rowImpulse ? y == 4 : x == col;
        };
        for (uint32_t y = 0; y < 16; ++y) {
            for (uint32_t x = 0; x < 32; ++x) {
                el.SetLuma(0, x, y, !k.chroma && hit(x, y, 8) ? 712 : 200);
            }
        }
        for (uint32_t y = 0; y < 8; ++y) {
            for (uint32_t x = 0; x < 16; ++x) {
                const uint32_t v = k.chroma && hit(x, y, 6) ? 712 : 200;
                el.SetChroma(0, x, y, v, v);
            }
        }
        ComposeRun run;
        ASSERT_TRUE(Compose(gpu, bl, &el, ElOnlyParams(), run));
        const DvModelPlaneSet& out = gpu.ComposedPlanes();
        for (std::size_t i = 0; i < k.want.size(); ++i) {
            const uint32_t a = k.from + static_cast<uint32_t>(i);
            const uint32_t x = k.rowImpulse ? k.fixed : a;
            const uint32_t y = k.rowImpulse ? a : k.fixed;
            const DvModelPlane16& plane = k.chroma ? out.cb : out.y;
            EXPECT_EQ(plane.At(x, y) - 200, k.want[i]) << k.name << " at " << a;
            if (k.chroma) {
                EXPECT_EQ(out.cr.At(x, y), plane.At(x, y)) << k.name << " at " << a;
            }
        }
    }
}

TEST_F(ComposerTest, FullSizeElIsAddedDirectlyAndLimitedToTenBits) {
    DvModelTexture bl = DvModelTexture::MakeP010(16, 16);
    DvModelTexture el = DvModelTexture::MakeP010(16, 16);
    FillRandomP010(el, 9);
    ComposeRun run;
    ASSERT_TRUE(Compose(gpu, bl, &el, ElOnlyParams(), run));
    EXPECT_EQ(gpu.LastUseEl(), 2u);
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            ASSERT_EQ(gpu.ComposedPlanes().y.At(x, y), LumaCode(el, x, y));
        }
    }
    EXPECT_EQ(gpu.ComposedPlanes().cb.At(5, 6), ChromaCode(el, 5, 6, false));
    EXPECT_EQ(gpu.ComposedPlanes().cr.At(7, 2), ChromaCode(el, 7, 2, true));
}

TEST_F(ComposerTest, ElIsIgnoredWhenTheMappingSaysSo) {
    DvModelTexture bl = DvModelTexture::MakeP010(16, 16);
    bl.FillP010(0, 100, 200, 300);
    DvModelTexture el = DvModelTexture::MakeP010(16, 16);
    el.FillP010(0, 1000, 1000, 1000);
    DvComposerParams params = IdentityComposerParams();
    params.nlq_lut = ElOnlyParams().nlq_lut; // present but el_residual = 0
    ComposeRun run;
    ASSERT_TRUE(Compose(gpu, bl, &el, params, run));
    EXPECT_EQ(gpu.LastUseEl(), 0u);
    EXPECT_EQ(gpu.ComposedPlanes().y.At(4, 4), 400);
}

TEST_F(ComposerTest, RefusesPicturesOfTheWrongShape) {
    struct Case {
        const char* name;
        uint32_t blW, blH, elW, elH;
    };
    const Case cases[] = {{"odd BL width", 15, 16, 0, 0},
                          {"odd BL height", 16, 15, 0, 0},
                          {"BL too small", 2, 0, 0, 0},
                          {"EL neither half nor full size", 16, 16, 8, 16},
                          {"EL larger than BL", 16, 16, 32, 32}};
    for (const Case& k : cases) {
        DvModelTexture bl = DvModelTexture::MakeP010(std::max(k.blW, 1u), std::max(k.blH, 1u));
        DvModelTexture el = DvModelTexture::MakeP010(std::max(k.elW, 1u), std::max(k.elH, 1u));
        DvModelTexture target = BackBuffer(32, 32);
        const DvMetadataPackets packets = MakePackets(10);
        DvPackRequest request;
        request.mask = {0, 0, 16, 16};
        request.packets = packets.bytes.Span();
        const DvDecoderPicture blPicture{bl.Handle(), 0, k.blW, k.blH};
        const DvDecoderPicture elPicture{el.Handle(), 0, k.elW, k.elH};
        EXPECT_FALSE(gpu.ComposeAndPack(blPicture, k.elW ? &elPicture : nullptr, ElOnlyParams(), request,
                                        target.Handle(), true))
            << k.name;
        EXPECT_TRUE(std::all_of(target.bytes.begin(), target.bytes.end(), [](uint8_t b) { return b == 0; }))
            << k.name;
    }
}

TEST(ComposerAvailability, NeedsDoublePrecisionAndLeavesTheReshapePathUsable) {
    CDvModelGpu noDoubles({.doublePrecision = false});
    ASSERT_TRUE(noDoubles.Initialize({}).ok);
    EXPECT_FALSE(noDoubles.ComposerAvailable());
    EXPECT_FALSE(noDoubles.ChromaComposerAvailable());
    EXPECT_EQ(noDoubles.ComposerUnavailableReason(), "(no double-precision composer support)");

    CDvModelGpu broken({.composerShadersFail = true});
    ASSERT_TRUE(broken.Initialize({}).ok);
    EXPECT_EQ(broken.ComposerUnavailableReason(), "(cannot create the composer shaders)");

    CDvModelGpu old({.featureLevel = 0xa100});
    const DvGpuInitResult failed = old.Initialize({});
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.code, 0x887A0004u);
    EXPECT_EQ(failed.errorText, "feature level 11_0 is required for compute shaders");

    DvModelTexture bl = DvModelTexture::MakeP010(16, 16);
    DvModelTexture target = DvModelTexture::MakeRgba(DvTextureFormat::R8G8B8A8Unorm, 16, 16);
    const DvMetadataPackets packets = MakePackets(10);
    DvPackRequest request;
    request.mask = {0, 0, 16, 16};
    request.packets = packets.bytes.Span();
    const DvDecoderPicture picture{bl.Handle(), 0, 16, 16};
    EXPECT_FALSE(
        noDoubles.ComposeAndPack(picture, nullptr, IdentityComposerParams(), request, target.Handle(), true));
    EXPECT_TRUE(
        noDoubles.ReshapeAndPack(picture, 0, 0, IdentityReshapeTables(), request, target.Handle(), true));
    EXPECT_FALSE(old.ReshapeAndPack(picture, 0, 0, IdentityReshapeTables(), request, target.Handle(), true));
}

TEST_F(ComposerTest, ReshapeCanvasOutsideThePictureHoldsTheEntriesOfCodeZero) {
    DvModelTexture bl = DvModelTexture::MakeP010(16, 8);
    bl.FillP010(0, 10, 20, 30);
    DvReshapeTables tables = IdentityReshapeTables();
    tables.table[0][0] = 777;
    tables.table[1][0] = 888;
    tables.table[2][0] = 999;
    DvModelTexture target = BackBuffer(32, 16);
    const DvMetadataPackets packets = MakePackets(10);
    DvPackRequest request;
    request.mask = {8, 4, 24, 12};
    request.packets = packets.bytes.Span();
    ASSERT_TRUE(gpu.ReshapeAndPack(Picture(bl), 8, 4, tables, request, target.Handle(), true));
    ASSERT_EQ(gpu.CanvasWidth(), 32u);
    const DvModelPlaneSet& c = gpu.ComposedPlanes();
    EXPECT_EQ(c.y.At(0, 0), 777);
    EXPECT_EQ(c.y.At(7, 4), 777);
    EXPECT_EQ(c.y.At(8, 4), 40);
    EXPECT_EQ(c.y.At(23, 11), 40);
    EXPECT_EQ(c.y.At(24, 11), 777);
    EXPECT_EQ(c.cb.At(3, 2), 888);
    EXPECT_EQ(c.cb.At(4, 2), 80);
    EXPECT_EQ(c.cr.At(11, 5), 120);
    EXPECT_EQ(c.cr.At(12, 5), 999);
}

TEST_F(ComposerTest, TablesAreUploadedWhenChangedOrNotValidAndTheComposerLineIsLoggedOnce) {
    DvModelTexture bl = DvModelTexture::MakeP010(16, 16);
    bl.FillP010(0, 100, 100, 100);
    DvComposerParams first = IdentityComposerParams();
    DvComposerParams second = first;
    for (auto& v : second.poly_lut[0]) {
        v = 16 * 5;
    }
    DvModelTexture target = BackBuffer(16, 16);
    const DvMetadataPackets packets = MakePackets(10);
    DvPackRequest request;
    request.mask = {0, 0, 16, 16};
    request.packets = packets.bytes.Span();
    const DvDecoderPicture picture = Picture(bl);
    EXPECT_FALSE(gpu.ComposerLogged());
    ASSERT_TRUE(gpu.ComposeAndPack(picture, nullptr, first, request, target.Handle(), true));
    EXPECT_TRUE(gpu.TablesValid() && gpu.ComposerLogged());
    // Unchanged flag: the uploaded tables stay.
    ASSERT_TRUE(gpu.ComposeAndPack(picture, nullptr, second, request, target.Handle(), false));
    EXPECT_EQ(gpu.ComposedPlanes().y.At(0, 0), 400);
    ASSERT_TRUE(gpu.ComposeAndPack(picture, nullptr, second, request, target.Handle(), true));
    EXPECT_EQ(gpu.ComposedPlanes().y.At(0, 0), 5);
    // A failed frame leaves the tables invalid: the next frame uploads although its flag is false.
    DvPackRequest empty = request;
    empty.packets = {};
    EXPECT_FALSE(gpu.ComposeAndPack(picture, nullptr, first, empty, target.Handle(), true));
    EXPECT_FALSE(gpu.TablesValid());
    ASSERT_TRUE(gpu.ComposeAndPack(picture, nullptr, first, request, target.Handle(), false));
    EXPECT_EQ(gpu.ComposedPlanes().y.At(0, 0), 400);
}

// The composer lines the GPU object's own log forwarded.
std::vector<std::string> ComposerLines(LogCapture& log) {
    std::vector<std::string> found;
    for (const LogCapture::Line& line : log.Lines()) {
        if (line.text.find("composer active") != std::string::npos) {
            found.push_back(line.text);
        }
    }
    return found;
}

TEST(ComposerLine, NamesTheFirstSuccessfulFramesElMmrAndPaddingOnce) {
    struct Case {
        const char* name;
        uint32_t elSize;    // 0 none, else the EL width and height
        uint8_t elResidual; // the EL-in-use flag
        uint8_t mmrCb, mmrCr;
        uint32_t originX, originY;
        bool scaled;
        const char* want;
    };
    const Case cases[] = {
        {"half-size EL, Cb MMR", 8, 1, 1, 0, 0, 0, false,
         "Dolby Vision standard composer active (EL=1, EL1to1=0, MMR=1, directPad=0)."},
        {"full-size EL, placed at (2, 4)", 16, 1, 0, 0, 2, 4, false,
         "Dolby Vision standard composer active (EL=1, EL1to1=1, MMR=0, directPad=1)."},
        {"EL not in use, Cr MMR, scaled with an origin", 16, 0, 0, 1, 2, 4, true,
         "Dolby Vision standard composer active (EL=0, EL1to1=0, MMR=1, directPad=0)."},
    };
    for (const Case& k : cases) {
        LogCapture log;
        CDvModelGpu gpu({}, &log.Log());
        ASSERT_TRUE(gpu.Initialize({}).ok);
        DvModelTexture bl = DvModelTexture::MakeP010(16, 16);
        bl.FillP010(0, 400, 500, 600);
        DvModelTexture el = DvModelTexture::MakeP010(std::max(k.elSize, 1u), std::max(k.elSize, 1u));
        const DvDecoderPicture blPicture{bl.Handle(), 0, 16, 16};
        const DvDecoderPicture elPicture{el.Handle(), 0, k.elSize, k.elSize};
        DvComposerParams params = IdentityComposerParams();
        params.el_residual = k.elResidual;
        params.mmr = {0, k.mmrCb, k.mmrCr};
        params.mmr_pieces[1][0].order = 1;
        params.mmr_pieces[2][0].order = 1;
        DvModelTexture target = DvModelTexture::MakeRgba(DvTextureFormat::B8G8R8A8Unorm, 32, 32);
        const DvMetadataPackets packets = MakePackets(10);
        DvPackRequest request;
        request.mask = {0, 0, 32, 32};
        request.packets = packets.bytes.Span();
        request.originX = k.originX;
        request.originY = k.originY;
        if (k.scaled) {
            request.scaled = {0, 0, 32, 32};
        }
        // A failed frame logs nothing and leaves the line for the first success.
        DvPackRequest noPackets = request;
        noPackets.packets = {};
        EXPECT_FALSE(gpu.ComposeAndPack(blPicture, k.elSize ? &elPicture : nullptr, params, noPackets,
                                        target.Handle(), true));
        EXPECT_TRUE(ComposerLines(log).empty()) << k.name;
        ASSERT_TRUE(gpu.ComposeAndPack(blPicture, k.elSize ? &elPicture : nullptr, params, request,
                                       target.Handle(), true))
            << k.name;
        // A later frame with other settings does not log again.
        params.mmr = {0, 1, 1};
        ASSERT_TRUE(gpu.ComposeAndPack(blPicture, nullptr, params, request, target.Handle(), true)) << k.name;
        EXPECT_EQ(ComposerLines(log), std::vector<std::string>{k.want}) << k.name;
    }
}

} // namespace
} // namespace SIGWEAVE::TEST

namespace SIGWEAVE::TEST {
namespace {

TEST(UnpackP010, OddPicturesKeepTheirLastChromaColumnAndRow) {
    DvModelTexture picture = DvModelTexture::MakeP010(5, 3);
    picture.FillP010(0, 100, 200, 300);
    picture.SetChroma(0, 2, 1, 1023, 1); // the last chroma sample (covering luma column 4, row 2)
    picture.luma[0] |= 0x3F;             // low bits are not part of the code
    CDvModelDispatcher d;
    DvModelPlaneSet out;
    out.y.Ensure(5, 3);
    out.cb.Ensure(3, 2);
    out.cr.Ensure(3, 2);
    const DvUnpackP010Params params = MakeUnpackP010Params(5, 3, 2);
    EXPECT_EQ(params.gChromaW, 3u);
    EXPECT_EQ(params.gChromaH, 2u);
    RunUnpackP010(d, params, picture, 0, out);
    EXPECT_EQ(out.y.At(0, 0), 400);
    EXPECT_EQ(out.y.At(4, 2), 400);
    EXPECT_EQ(out.cb.At(2, 1), 4092);
    EXPECT_EQ(out.cr.At(2, 1), 4);
    EXPECT_EQ(out.cb.At(0, 0), 800);
}

TEST(ModelPlane, KeepsItsStorageForTheSameSizeAndReleasesOnZero) {
    DvModelPlane16 plane;
    ASSERT_TRUE(plane.Ensure(8, 4));
    plane.At(7, 3) = 9;
    const uint16_t* storage = plane.data.data();
    ASSERT_TRUE(plane.Ensure(8, 4));
    EXPECT_EQ(plane.data.data(), storage);
    EXPECT_EQ(plane.At(7, 3), 9);
    EXPECT_FALSE(plane.Ensure(0, 4));
    EXPECT_EQ(plane.width, 0u);
    EXPECT_TRUE(plane.data.empty());
    EXPECT_FALSE(plane.Ensure(16385, 2)); // beyond what D3D11 creates: refused, not allocated
    EXPECT_TRUE(plane.data.empty());

    // A picture size claimed far beyond the texture fails the frame instead of allocating gigabytes.
    CDvModelGpu gpu;
    ASSERT_TRUE(gpu.Initialize({}).ok);
    DvModelTexture bl = DvModelTexture::MakeP010(16, 16);
    DvModelTexture target = DvModelTexture::MakeRgba(DvTextureFormat::R8G8B8A8Unorm, 32, 32);
    const DvMetadataPackets packets = MakePackets(10);
    DvPackRequest request;
    request.mask = {0, 0, 32, 32};
    request.scaled = {0, 0, 32, 32};
    request.packets = packets.bytes.Span();
    EXPECT_FALSE(gpu.ReshapeAndPack({bl.Handle(), 0, 40000, 40000}, 0, 0, IdentityReshapeTables(), request,
                                    target.Handle(), true));
}

} // namespace
} // namespace SIGWEAVE::TEST

namespace SIGWEAVE::TEST {
namespace {

// The row pool must not change a single byte: a compose frame with EL and MMR, and a scaled reshape
// frame, on one thread and on four.
TEST(ModelThreads, ThePoolGivesTheSameBytesAsOneThread) {
    DvModelTexture bl = DvModelTexture::MakeP010(96, 64);
    DvModelTexture el = DvModelTexture::MakeP010(48, 32);
    FillRandomP010(bl, 31);
    FillRandomP010(el, 32);
    DvComposerParams params = IdentityComposerParams();
    params.el_residual = 1;
    params.coef_log2_denom = 16;
    params.mmr = {0, 1, 0};
    params.mmr_pieces[1][0] = {2, 1 << 14, {}};
    params.mmr_pieces[1][0].coef[3] = 1 << 12;
    for (auto& lut : params.nlq_lut) {
        for (int32_t e = 0; e < 1024; ++e) {
            lut[static_cast<std::size_t>(e)] = e - 512;
        }
    }
    const DvMetadataPackets packets = MakePackets(300);
    auto run = [&](uint32_t threads, bool compose) {
        CDvModelGpu gpu({.threads = threads});
        EXPECT_TRUE(gpu.Initialize({}).ok);
        DvModelTexture target = DvModelTexture::MakeRgba(DvTextureFormat::B8G8R8A8Unorm, 160, 100);
        DvPackRequest request;
        request.packets = packets.bytes.Span();
        const DvDecoderPicture picture{bl.Handle(), 0, 96, 64};
        if (compose) {
            request.mask = {32, 18, 128, 82};
            request.originX = 32;
            request.originY = 18;
            const DvDecoderPicture elPicture{el.Handle(), 0, 48, 32};
            EXPECT_TRUE(gpu.ComposeAndPack(picture, &elPicture, params, request, target.Handle(), true));
        } else {
            request.mask = {0, 2, 160, 98};
            request.scaled = request.mask;
            EXPECT_TRUE(
                gpu.ReshapeAndPack(picture, 0, 0, IdentityReshapeTables(), request, target.Handle(), true));
        }
        return target.bytes;
    };
    EXPECT_EQ(run(1, true), run(4, true));
    EXPECT_EQ(run(1, false), run(4, false));
}

} // namespace
} // namespace SIGWEAVE::TEST
