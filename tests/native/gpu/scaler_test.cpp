// The Catmull-Rom scaler: kernel table, upscaling from the table, downscaling with a stretched kernel,
// the destination rectangle.
#include "gpu_fixture.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace SIGWEAVE::TEST {
namespace {

TEST(ScaleKernel, PhasesHoldCatmullRomWeightsThatSumToOne) {
    const DvScaleKernel& k = ScaleKernel();
    ASSERT_EQ(k.size(), 774u);
    const float onSample[6] = {0, 0, 1, 0, 0, 0}; // phase 128: the sample floor(u) itself
    const float next[6] = {0, 0, 0, 1, 0, 0};     // phase 0: the next sample
    const float half[6] = {0, -0.0625f, 0.5625f, 0.5625f, -0.0625f, 0};
    for (int t = 0; t < 6; ++t) {
        EXPECT_EQ(k[128 * 6 + t], onSample[t]);
        EXPECT_EQ(k[0 * 6 + t], next[t]);
        EXPECT_EQ(k[64 * 6 + t], half[t]);
    }
    for (uint32_t p = 0; p < 129; ++p) {
        double sum = 0;
        for (uint32_t t = 0; t < 6; ++t) {
            sum += k[p * 6 + t];
        }
        EXPECT_NEAR(sum, 1.0, 1e-6) << p;
    }
}

// Runs the scaler over a source plane set into an output of outW × outH with destination rectangle dst.
DvModelPlaneSet Scale(const DvModelPlaneSet& src, uint32_t outW, uint32_t outH, DvRect dst) {
    CDvModelDispatcher d;
    DvModelPlaneSet out;
    out.y.Ensure(outW, outH);
    out.cb.Ensure(outW / 2, outH / 2);
    out.cr.Ensure(outW / 2, outH / 2);
    RunScale(d, MakeScaleParams(outW, outH, src.y.width, src.y.height, dst), src, ScaleKernel(), out);
    return out;
}

template <typename F>
DvModelPlaneSet Source(uint32_t w, uint32_t h, F value) {
    DvModelPlaneSet s;
    s.y.Ensure(w, h);
    s.cb.Ensure(w / 2, h / 2);
    s.cr.Ensure(w / 2, h / 2);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            s.y.At(x, y) = static_cast<uint16_t>(value(x, y));
            if (x < w / 2 && y < h / 2) {
                s.cb.At(x, y) = static_cast<uint16_t>(value(x, y));
                s.cr.At(x, y) = static_cast<uint16_t>(4095 - value(x, y));
            }
        }
    }
    return s;
}

TEST(Scaler, RatioOneLandsOnSourceSamplesAndCopiesThem) {
    std::mt19937 rng(1);
    const DvModelPlaneSet src = Source(32, 16, [&](uint32_t, uint32_t) { return rng() % 4096; });
    const DvModelPlaneSet out = Scale(src, 32, 20, {0, 2, 32, 18});
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 32; ++x) {
            ASSERT_EQ(out.y.At(x, y + 2), src.y.At(x, y));
        }
    }
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            ASSERT_EQ(out.cb.At(x, y + 1), src.cb.At(x, y));
            ASSERT_EQ(out.cr.At(x, y + 1), src.cr.At(x, y));
        }
    }
}

TEST(Scaler, UpscalingTwiceKeepsFlatAndLinearPictures) {
    const DvModelPlaneSet flat = Source(16, 16, [](uint32_t, uint32_t) { return 1234u; });
    const DvModelPlaneSet flatOut = Scale(flat, 32, 32, {0, 0, 32, 32});
    EXPECT_TRUE(
        std::all_of(flatOut.y.data.begin(), flatOut.y.data.end(), [](uint16_t v) { return v == 1234; }));
    EXPECT_TRUE(std::all_of(flatOut.cr.data.begin(), flatOut.cr.data.end(),
                            [](uint16_t v) { return v == 4095 - 1234; }));

    // A ramp of 64 per source column: output column x sits at u = x/2 - 0.25.
    const DvModelPlaneSet ramp = Source(32, 8, [](uint32_t x, uint32_t) { return 500 + 64 * x; });
    const DvModelPlaneSet out = Scale(ramp, 64, 16, {0, 0, 64, 16});
    for (uint32_t x = 6; x < 56; ++x) {
        const double want = 500 + 64 * (x / 2.0 - 0.25);
        EXPECT_NEAR(out.y.At(x, 5), want, 0.51) << x;
    }
}

TEST(Scaler, DownscalingStretchesTheKernelByTheRatio) {
    // One bright column on grey: at ratio 2 the kernel reaches 4 source samples each way, so four output
    // columns see it (an unstretched kernel would give two).
    const DvModelPlaneSet src = Source(64, 16, [](uint32_t x, uint32_t) { return x == 20 ? 4000u : 2048u; });
    const DvModelPlaneSet out = Scale(src, 32, 8, {0, 0, 32, 8});
    std::vector<uint32_t> touched;
    for (uint32_t x = 0; x < 32; ++x) {
        if (out.y.At(x, 4) != 2048) {
            touched.push_back(x);
        }
    }
    EXPECT_EQ(touched, (std::vector<uint32_t>{8, 9, 10, 11}));
    const DvModelPlaneSet flat =
        Scale(Source(64, 16, [](uint32_t, uint32_t) { return 777u; }), 32, 8, {0, 0, 32, 8});
    EXPECT_TRUE(std::all_of(flat.y.data.begin(), flat.y.data.end(), [](uint16_t v) { return v == 777; }));
}

// Chroma is co-sited with even luma columns and centred between luma rows: output chroma sample (m, n)
// reads the source chroma at u = ((2m + 0.5)·s - 0.5)/2, v = ((2n + 1)·s - 1)/2. Cb ramps along columns
// and Cr along rows, and Catmull-Rom keeps a ramp at both ratios, so each lands on its position exactly.
TEST(Scaler, ChromaSamplesSitAtTheirSourcePositions) {
    struct Case {
        const char* name;
        uint32_t srcW, srcH, outW, outH;
        int slope;               // source chroma code step per chroma sample
        uint32_t m0, m1, n0, n1; // output chroma samples away from the clamped edges
    };
    for (const Case k : {Case{"up 2x", 32, 16, 64, 32, 64, 5, 24, 5, 10},
                         Case{"down 2x", 64, 32, 32, 16, 16, 2, 13, 2, 5}}) {
        DvModelPlaneSet src;
        src.y.Ensure(k.srcW, k.srcH);
        src.cb.Ensure(k.srcW / 2, k.srcH / 2);
        src.cr.Ensure(k.srcW / 2, k.srcH / 2);
        for (uint32_t cy = 0; cy < k.srcH / 2; ++cy) {
            for (uint32_t cx = 0; cx < k.srcW / 2; ++cx) {
                src.cb.At(cx, cy) = static_cast<uint16_t>(500 + k.slope * static_cast<int>(cx));
                src.cr.At(cx, cy) = static_cast<uint16_t>(500 + k.slope * static_cast<int>(cy));
            }
        }
        const DvModelPlaneSet out = Scale(src, k.outW, k.outH, {0, 0, k.outW, k.outH});
        const double s = static_cast<double>(k.srcW) / k.outW;
        for (uint32_t n = k.n0; n <= k.n1; ++n) {
            for (uint32_t m = k.m0; m <= k.m1; ++m) {
                const double u = ((2 * m + 0.5) * s - 0.5) / 2;
                const double v = ((2 * n + 1.0) * s - 1) / 2;
                ASSERT_NEAR(out.cb.At(m, n), 500 + k.slope * u, 0.5) << k.name << " " << m << "," << n;
                ASSERT_NEAR(out.cr.At(m, n), 500 + k.slope * v, 0.5) << k.name << " " << m << "," << n;
            }
        }
    }
}

// The reference scaler, written from the kernel's definition: Catmull-Rom (a = -0.5) at the sample
// distance; upscaling places the sample position on the nearest 1/128, downscaling stretches the
// kernel by the ratio. Weights are normalised, and taps past the plane's edge read the edge sample.
double CatmullRomWeight(double t) {
    t = std::fabs(t);
    if (t < 1) {
        return 1.5 * t * t * t - 2.5 * t * t + 1;
    }
    if (t < 2) {
        return -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2;
    }
    return 0;
}

struct ReferenceTaps {
    std::vector<std::pair<int, double>> taps; // source index (clamped) and weight
    double sum = 0;
};

ReferenceTaps TapsAt(double u, double s, int size) {
    ReferenceTaps r;
    const double centre = s <= 1 ? std::round(u * 128) / 128 : u;
    const double reach = s <= 1 ? 2 : 2 * s;
    for (int i = static_cast<int>(std::floor(centre - reach));
         i <= static_cast<int>(std::ceil(centre + reach)); ++i) {
        const double w = CatmullRomWeight((i - centre) / std::max(s, 1.0));
        if (w != 0) {
            r.taps.emplace_back(std::clamp(i, 0, size - 1), w);
            r.sum += w;
        }
    }
    return r;
}

// Unrounded reference value of output sample (x, y) of a plane; chroma sits on even luma columns and
// between luma rows.
double ReferenceSample(const DvModelPlane16& src, uint32_t x, uint32_t y, double sx, double sy, bool chroma) {
    const double u = chroma ? ((2 * x + 0.5) * sx - 0.5) / 2 : (x + 0.5) * sx - 0.5;
    const double v = chroma ? ((2 * y + 1.0) * sy - 1) / 2 : (y + 0.5) * sy - 0.5;
    const ReferenceTaps h = TapsAt(u, sx, static_cast<int>(src.width));
    const ReferenceTaps w = TapsAt(v, sy, static_cast<int>(src.height));
    double sum = 0;
    for (const auto& [row, wy] : w.taps) {
        for (const auto& [col, wx] : h.taps) {
            sum += wy * wx * src.At(static_cast<uint32_t>(col), static_cast<uint32_t>(row));
        }
    }
    return std::clamp(sum / (h.sum * w.sum), 0.0, 4095.0);
}

// Sharp edges in both directions at 2/3 and 3/2: the upscaled positions fall on thirds of a sample (and
// twelfths for chroma), so the table phase must be the nearest 1/128, not the one below.
TEST(Scaler, MatchesACatmullRomReferenceAtRatiosThatAreNotPowersOfTwo) {
    struct Case {
        const char* name;
        uint32_t srcW, srcH, outW, outH;
    };
    for (const Case k :
         {Case{"up 1280 to 1920", 1280, 24, 1920, 36}, Case{"down 1920 to 1280", 1920, 36, 1280, 24}}) {
        const auto edge = [](uint32_t x, uint32_t y) { return ((x / 7 + y / 5) & 1) != 0 ? 3800u : 300u; };
        DvModelPlaneSet src;
        src.y.Ensure(k.srcW, k.srcH);
        src.cb.Ensure(k.srcW / 2, k.srcH / 2);
        src.cr.Ensure(k.srcW / 2, k.srcH / 2);
        for (uint32_t y = 0; y < k.srcH; ++y) {
            for (uint32_t x = 0; x < k.srcW; ++x) {
                src.y.At(x, y) = static_cast<uint16_t>(edge(x, y));
                if (x < k.srcW / 2 && y < k.srcH / 2) {
                    src.cb.At(x, y) = static_cast<uint16_t>(edge(x, y));
                    src.cr.At(x, y) = static_cast<uint16_t>(edge(x + 3, y + 2));
                }
            }
        }
        const DvModelPlaneSet out = Scale(src, k.outW, k.outH, {0, 0, k.outW, k.outH});
        const double sx = static_cast<double>(k.srcW) / k.outW;
        const double sy = static_cast<double>(k.srcH) / k.outH;
        const std::pair<const DvModelPlane16*, const DvModelPlane16*> planes[] = {
            {&src.y, &out.y}, {&src.cb, &out.cb}, {&src.cr, &out.cr}};
        for (const auto& [in, scaled] : planes) {
            const bool chroma = in != &src.y;
            for (uint32_t y = 0; y < scaled->height; ++y) {
                for (uint32_t x = 0; x < scaled->width; ++x) {
                    // Float sums may round the other way on a value within a hair of .5.
                    ASSERT_NEAR(scaled->At(x, y), ReferenceSample(*in, x, y, sx, sy, chroma), 0.5 + 1e-3)
                        << k.name << (chroma ? " chroma " : " luma ") << x << "," << y;
                }
            }
        }
    }
}

TEST(Scaler, OutsideTheDestinationIsBlackWithNeutralChroma) {
    const DvModelPlaneSet src = Source(32, 16, [](uint32_t, uint32_t) { return 3000u; });
    const DvModelPlaneSet out = Scale(src, 64, 40, {0, 6, 64, 34});
    for (uint32_t y = 0; y < 40; ++y) {
        const bool inside = y >= 6 && y < 34;
        ASSERT_EQ(out.y.At(10, y), inside ? 3000 : 0) << y;
        if ((y & 1) == 0) {
            ASSERT_EQ(out.cb.At(5, y / 2), inside ? 3000 : 2048) << y;
            ASSERT_EQ(out.cr.At(5, y / 2), inside ? 4095 - 3000 : 2048) << y;
        }
    }
}

TEST(Scaler, ScaledPackRequestReachesTheLinkThroughTheScaler) {
    CDvModelGpu gpu;
    ASSERT_TRUE(gpu.Initialize({}).ok);
    DvModelTexture bl = DvModelTexture::MakeP010(32, 16);
    bl.FillP010(0, 250, 300, 350);
    DvModelTexture target = DvModelTexture::MakeRgba(DvTextureFormat::B8G8R8A8Unorm, 64, 48);
    const DvMetadataPackets packets = MakePackets(10);
    DvPackRequest request;
    request.mask = {0, 8, 64, 40};
    request.scaled = {0, 8, 64, 40};
    request.packets = packets.bytes.Span();
    ASSERT_TRUE(gpu.ReshapeAndPack({bl.Handle(), 0, 32, 16}, 0, 0, IdentityReshapeTables(), request,
                                   target.Handle(), true));
    EXPECT_EQ(gpu.CanvasWidth(), 32u); // the reshape canvas is the picture when scaling
    const LAB::DvRgbPicture picture = PictureOf(target);
    // Every pixel of this 64 × 48 output carries a metadata bit in C bit 0.
    EXPECT_EQ(LAB::SampleAt(picture, 20, 39).y, 1000);
    EXPECT_EQ(LAB::SampleAt(picture, 20, 40).y, 0);
    EXPECT_EQ(LAB::SampleAt(picture, 21, 39).c & ~1u, 1400u);
    EXPECT_EQ(LAB::SampleAt(picture, 20, 8).c & ~1u, 1200u);
    EXPECT_EQ(LAB::SampleAt(picture, 21, 40).c & ~1u, 2048u);
}

} // namespace
} // namespace SIGWEAVE::TEST
