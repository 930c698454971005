// The GUI conversion and the GUI overlay on packed pictures.
#include "gpu_fixture.h"

#include "sigweave/metadata/dm_metadata.h"

#include <cmath>

namespace SIGWEAVE::TEST {
namespace {

// BT.2020 non-constant-luminance YCbCr (full range) to RGB, in units of 2^-13, and its offsets.
DvSignalColour Bt2020Colour(uint8_t selector = 0) {
    DvSignalColour c;
    // Row by row, with 8192 as 1.0: the Cr weight of red is 12081 / 8192 = 1.4747.
    c.ycc_to_rgb = {8192, 0, 12081, 8192, -1348, -4681, 8192, 15414, 0};
    // The offsets count in units of 2^-28, so 1 << 27 is 0.5, the neutral chroma level.
    c.ycc_to_rgb_offset = {0, 1u << 27, 1u << 27};
    // Here 16384 stands for 1.0. Each row sums to that within one unit, so equal R, G and B give
    // nearly equal L, M and S.
    c.rgb_to_lms = {7222, 8771, 390, 2654, 12430, 1300, 0, 422, 15962};
    c.signal_color_space = selector;
    return c;
}

// A conversion has two halves: toSource acts on linear light, and toCodes with offset turns
// PQ-encoded values into Y, Cb and Cr. With selector 0 the first half is the primaries matrix
// itself.
TEST(GuiConversion, InvertsTheSignalMatrixAndPicksThePrimariesBySelector) {
    const DvGuiConversion c0 = ComputeGuiConversion(Bt2020Colour(0), kDvBt709ToBt2020);
    ASSERT_TRUE(c0.valid);
    for (int i = 0; i < 9; ++i) {
        EXPECT_FLOAT_EQ(c0.toSource[i], static_cast<float>(kDvBt709ToBt2020[i]));
    }
    // toCodes · M = I.
    const DvSignalColour colour = Bt2020Colour(0);
    for (int r = 0; r < 3; ++r) {
        for (int col = 0; col < 3; ++col) {
            double s = 0;
            for (int k = 0; k < 3; ++k) {
                const double m =
                    static_cast<double>(colour.ycc_to_rgb[static_cast<std::size_t>(k * 3 + col)]);
                // The sum runs over k, the columns of toCodes and the rows of the signal matrix,
                // after scaling the latter from 2^-13 units.
                s += static_cast<double>(c0.toCodes[r * 3 + k]) * m / 8192.0;
            }
            EXPECT_NEAR(s, r == col ? 1.0 : 0.0, 1e-5);
        }
    }
    EXPECT_FLOAT_EQ(c0.offset[1], 0.5f);
    // Selector 2 with LMS = the fixed BT.2020 LMS matrix: B^-1 · K = I, so toSource is again P.
    const DvGuiConversion c2 = ComputeGuiConversion(Bt2020Colour(2), kDvBt709ToBt2020);
    ASSERT_TRUE(c2.valid);
    for (int i = 0; i < 9; ++i) {
        // An absolute tolerance is used because inverting and multiplying matrices leaves rounding
        // residue, even where the exact entry is zero.
        EXPECT_NEAR(c2.toSource[i], kDvBt709ToBt2020[i], 1e-6);
    }
}

TEST(GuiConversion, RejectsOtherSelectorsAndSingularMatrices) {
    EXPECT_FALSE(ComputeGuiConversion(Bt2020Colour(1), kDvBt709ToBt2020).valid);
    EXPECT_FALSE(ComputeGuiConversion(Bt2020Colour(3), kDvBt709ToBt2020).valid);
    DvSignalColour singular = Bt2020Colour(0);
    // The first two rows are equal, so the determinant is zero and no inverse exists.
    singular.ycc_to_rgb = {8192, 0, 0, 8192, 0, 0, 0, 0, 8192};
    EXPECT_FALSE(ComputeGuiConversion(singular, kDvBt709ToBt2020).valid);
    DvSignalColour noLms = Bt2020Colour(2);
    // Selector 2 builds toSource from the LMS matrix, so an all-zero one must make the conversion
    // invalid.
    noLms.rgb_to_lms = {};
    EXPECT_FALSE(ComputeGuiConversion(noLms, kDvBt709ToBt2020).valid);
}

TEST(GuiConversion, PeakRule) {
    struct Case {
        float nits;
        float peak;
    };
    // The peak is nits / 10000, held between 0.001 and 0.1: 200 gives 0.02, 5 is raised to 0.001
    // and 4000 is cut to 0.1. NaN gives the same result as 200.
    for (const Case k : {Case{5, 0.001f}, Case{9.99f, 0.001f}, Case{10, 0.001f}, Case{200, 0.02f},
                         Case{1000, 0.1f}, Case{4000, 0.1f}, Case{NAN, 0.02f}}) {
        EXPECT_FLOAT_EQ(GuiPeakValue(k.nits), k.peak) << k.nits;
    }
}

// Holds one packed picture as the overlay's input and a separate texture for its output. Tests
// fill gui, call Overlay and compare out with packed, which stays as SetUp made it.
struct OverlayTest : GpuFixture {
    DvModelTexture bl = DvModelTexture::MakeP010(128, 48);
    DvModelTexture packed = BackBuffer(128, 48);
    DvModelTexture out = BackBuffer(128, 48);
    DvModelTexture gui = BackBuffer(128, 48, DvTextureFormat::R8G8B8A8Unorm);
    DvMetadataPackets packets = MakePackets(200); // two packets: rows 0..47 all carry bits
    DvGuiConversion conversion = ComputeGuiConversion(Bt2020Colour(0), kDvBt709ToBt2020);

    // The base SetUp runs first because packing needs an initialised GPU. The mask covers the
    // whole target, so there is no black border.
    void SetUp() override {
        GpuFixture::SetUp();
        FillRandomP010(bl, 21);
        DvPackRequest request;
        request.mask = {0, 0, 128, 48};
        request.packets = packets.bytes.Span();
        ASSERT_TRUE(
            gpu.ReshapeAndPack(Picture(bl), 0, 0, IdentityReshapeTables(), request, packed.Handle(), true));
    }

    // Without a white texture an empty handle is passed, and coverage comes from the GUI's alpha.
    // With one, coverage comes from the difference between the two renderings. The peak is in
    // nits.
    bool Overlay(DvModelTexture* white = nullptr, float peak = 200, uint32_t packetCount = 2) {
        return gpu.OverlayGui(packed.Handle(), packetCount, gui.Handle(),
                              white ? white->Handle() : DvGpuTexture{}, out.Handle(), conversion, peak);
    }

    void FillGui(std::array<uint8_t, 4> rgba) {
        for (uint32_t y = 0; y < 48; ++y) {
            for (uint32_t x = 0; x < 128; ++x) {
                gui.SetRgba(x, y, rgba);
            }
        }
    }
};

TEST_F(OverlayTest, TransparentGuiLeavesThePictureUntouched) {
    // The colour is not black, so any leak of a fully transparent pixel's colour would change the
    // output.
    FillGui({200, 10, 10, 0});
    ASSERT_TRUE(Overlay());
    EXPECT_EQ(out.bytes, packed.bytes);
}

TEST_F(OverlayTest, OpaqueGuiOverTheMetadataRowsKeepsEveryBit) {
    FillGui({255, 255, 255, 255});
    ASSERT_TRUE(Overlay());
    // Guards the checks below: an overlay that drew nothing would also keep every metadata bit.
    ASSERT_NE(out.bytes, packed.bytes);
    const LAB::DvRgbPicture before = PictureOf(packed);
    const LAB::DvRgbPicture after = PictureOf(out);
    // Two packets cover 6144 pixels, which is all of 128 × 48.
    for (uint32_t i = 0; i < 2 * 3072; ++i) {
        ASSERT_EQ(LAB::MetadataBitAt(after, i), LAB::MetadataBitAt(before, i)) << i;
    }
    const LAB::DvTunnelInspection seen = LAB::InspectTunnel(after);
    ASSERT_TRUE(seen.complete) << seen.error;
    EXPECT_EQ(seen.dmBytes, DmPattern(200));
    // Opaque white at 200 cd/m²: Y is the PQ code of 0.02 (P's rows sum to 1), chroma neutral.
    const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
    const double lm = std::pow(0.02, m1);
    // PQ takes light as a fraction of 10000 cd/m². For 0.02 it gives about 0.579, or code 2372 on
    // the 4096 scale.
    const double pq = std::pow((c1 + c2 * lm) / (1 + c3 * lm), m2) * 4096;
    const LAB::DvLinkSample s = LAB::SampleAt(after, 64, 20);
    EXPECT_NEAR(s.y, pq, 1.0);
    // The wider tolerance leaves room for rounding and for C bit 0, which may be changed to keep
    // the metadata bit of this pixel.
    EXPECT_NEAR(s.c, 2048, 2.0);
}

TEST_F(OverlayTest, CoverageAtOrBelowTheThresholdIsTransparentInWhiteMode) {
    // Over black (0, 0, 0) and over white (255, 255, 254): coverage 1/765 <= 0.002 -> transparent.
    DvModelTexture white = BackBuffer(128, 48, DvTextureFormat::R8G8B8A8Unorm);
    // Alpha 255 would make this GUI opaque in alpha mode, so an unchanged picture also shows that
    // white mode ignores alpha.
    FillGui({0, 0, 0, 255});
    for (uint32_t y = 0; y < 48; ++y) {
        for (uint32_t x = 0; x < 128; ++x) {
            white.SetRgba(x, y, {255, 255, 254, 255});
        }
    }
    ASSERT_TRUE(Overlay(&white));
    EXPECT_EQ(out.bytes, packed.bytes);
    // (255, 254, 254): coverage 2/765 > 0.002 -> black GUI blended in.
    for (uint32_t y = 0; y < 48; ++y) {
        for (uint32_t x = 0; x < 128; ++x) {
            white.SetRgba(x, y, {255, 254, 254, 255});
        }
    }
    ASSERT_TRUE(Overlay(&white));
    EXPECT_NE(out.bytes, packed.bytes);
}

TEST_F(OverlayTest, WhiteModeTakesCoverageFromTheTwoRenderings) {
    // Same colour over black and over white: opaque, whatever the alpha channel says.
    DvModelTexture white = BackBuffer(128, 48, DvTextureFormat::R8G8B8A8Unorm);
    FillGui({255, 255, 255, 0});
    for (uint32_t y = 0; y < 48; ++y) {
        for (uint32_t x = 0; x < 128; ++x) {
            white.SetRgba(x, y, {255, 255, 255, 0});
        }
    }
    ASSERT_TRUE(Overlay(&white));
    // A copy is needed because the next Overlay call writes to out again.
    const DvModelTexture opaqueByWhite = out;
    // The same GUI in alpha mode is transparent (alpha 0).
    ASSERT_TRUE(Overlay());
    EXPECT_EQ(out.bytes, packed.bytes);
    // And with alpha 255 in alpha mode it matches the white-mode result.
    FillGui({255, 255, 255, 255});
    ASSERT_TRUE(Overlay());
    EXPECT_EQ(out.bytes, opaqueByWhite.bytes);
}

// The overlay of one pixel in double precision, step by step from the published blend: the oracle for the
// shader's float arithmetic (which may differ from it by one code where a value lands near a half).
struct OverlayReference {
    // The references and the white pointer are borrowed and must outlive this object. A null white
    // selects alpha mode, and peak is a fraction of 10000 cd/m², not nits.
    const DvGuiConversion& conversion;
    const DvModelTexture& gui;
    const DvModelTexture* white;
    double peak;

    // The defaults describe a transparent sample: no coverage, and codes that add nothing to a
    // blend.
    struct Sample {
        double a = 0;
        double codes[3] = {};
    };

    static double Srgb(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
    static double Pq(double l) {
        const double lm = std::pow(l, 0.1593017578125);
        return std::pow((0.8359375 + 18.8515625 * lm) / (1 + 18.6875 * lm), 78.84375);
    }

    Sample At(int col, uint32_t y) const {
        // The column is signed because the left neighbour of column 0 is -1. Clamping repeats the
        // edge column.
        const uint32_t x = static_cast<uint32_t>(std::clamp(col, 0, static_cast<int>(gui.desc.width) - 1));
        const std::array<uint8_t, 4> g = gui.Rgba(x, y);
        Sample s;
        double a = g[3] / 255.0;
        if (white != nullptr) {
            const std::array<uint8_t, 4> w = white->Rgba(x, y);
            // Over white a channel gains 255 · (1 - a) compared with black. With g = 100 and w =
            // 227 in all channels, the differences sum to 381 and a = 1 - 381 / 765 = 0.502. The
            // clamp catches a white rendering darker than the black one.
            a = std::clamp(1 - ((w[0] - g[0]) + (w[1] - g[1]) + (w[2] - g[2])) / 255.0 / 3, 0.0, 1.0);
        }
        // Treating tiny coverage as none also keeps a zero out of the division below.
        if (a <= 0.002) {
            return s;
        }
        s.a = a;
        double lin[3];
        for (int i = 0; i < 3; ++i) {
            // GUI colour is premultiplied, so dividing by coverage restores it before the sRGB
            // curve is undone: 64 at coverage 128 / 255 becomes 0.5. Rounded inputs can exceed 1,
            // hence the clamp.
            lin[i] = Srgb(std::clamp(g[static_cast<std::size_t>(i)] / 255.0 / a, 0.0, 1.0));
        }
        double e[3];
        for (int i = 0; i < 3; ++i) {
            const double l = (conversion.toSource[i * 3] * lin[0] + conversion.toSource[i * 3 + 1] * lin[1] +
                              conversion.toSource[i * 3 + 2] * lin[2]) *
                             peak;
            // A negative value raised to a fractional power would be NaN.
            e[i] = Pq(std::max(l, 0.0));
        }
        for (int i = 0; i < 3; ++i) {
            // The matrix acts on PQ values and the offset centres chroma: 0.5 · 4096 = 2048. A
            // full-scale 1.0 would give 4096, so the clamp stops at 4095.
            const double v = (conversion.toCodes[i * 3] * e[0] + conversion.toCodes[i * 3 + 1] * e[1] +
                              conversion.toCodes[i * 3 + 2] * e[2] + conversion.offset[i]) *
                             4096;
            s.codes[i] = std::clamp(v, 0.0, 4095.0);
        }
        return s;
    }

    // Y' and C' of packed link sample (y12, c12) at (x, y); false when the pixel passes unchanged.
    bool Blend(uint32_t x, uint32_t y, uint32_t y12, uint32_t c12, uint32_t& outY, uint32_t& outC) const {
        const int xe = static_cast<int>(x & ~1u);
        const bool odd = (x & 1u) != 0;
        // Both pixels of a pair use the same three samples, centred on the even column, because
        // they carry the Cb and Cr of one chroma position.
        const Sample m = At(xe - 1, y), z = At(xe, y), p = At(xe + 1, y);
        const Sample& own = odd ? p : z;
        const double ca = 0.25 * m.a + 0.5 * z.a + 0.25 * p.a;
        // A pixel with no coverage of its own can still change. If only the left neighbour is
        // opaque, ca is 0.25: the even pixel keeps its luma but gets new chroma.
        if (own.a == 0 && ca == 0) {
            return false;
        }
        const int comp = odd ? 2 : 1;
        // Adding 0.5 before floor rounds to the nearest code. For y12 = 1000, coverage 0.5 and GUI
        // code 2000 the result is 1500.
        const double yb = std::floor(y12 + own.a * (own.codes[0] - y12) + 0.5);
        // Each GUI code is weighted by its filter tap times its coverage, and the picture gets the
        // remaining 1 - ca, so the weights sum to one.
        const double cb = std::floor(c12 * (1 - ca) + 0.25 * m.a * m.codes[comp] + 0.5 * z.a * z.codes[comp] +
                                     0.25 * p.a * p.codes[comp] + 0.5);
        outY = static_cast<uint32_t>(std::clamp(yb, 0.0, 4095.0));
        outC = static_cast<uint32_t>(std::clamp(cb, 0.0, 4095.0));
        return true;
    }
};

TEST_F(OverlayTest, TranslucentGuiBlendsLumaByItsOwnCoverageAndChromaAcrossThePair) {
    // Colour and coverage change from column to column (some columns transparent), so the chroma of a
    // pixel depends on three different GUI samples and on whether it is a Cb or a Cr pixel.
    DvModelTexture white = BackBuffer(128, 48, DvTextureFormat::R8G8B8A8Unorm);
    for (uint32_t y = 0; y < 48; ++y) {
        for (uint32_t x = 0; x < 128; ++x) {
            const uint32_t a = (x % 5 == 0) ? 0 : (x * 53 + y * 17) % 256;
            const std::array<uint32_t, 3> colour = {(x * 29) % 256, (y * 41 + x) % 256, (x * y) % 256};
            std::array<uint8_t, 4> g{};
            std::array<uint8_t, 4> w{};
            for (std::size_t i = 0; i < 3; ++i) {
                // Premultiplied, as the blend expects: colour 200 at a = 128 gives g = 100, and
                // the white rendering below becomes 100 + 127 = 227.
                g[i] = static_cast<uint8_t>(colour[i] * a / 255);
                w[i] = static_cast<uint8_t>(std::min<uint32_t>(g[i] + (255 - a), 255));
            }
            g[3] = static_cast<uint8_t>(a);
            w[3] = 255;
            gui.SetRgba(x, y, g);
            white.SetRgba(x, y, w);
        }
    }
    for (const bool whiteMode : {false, true}) {
        // No metadata pixels (packet count 0), so every C' is compared as blended.
        ASSERT_TRUE(Overlay(whiteMode ? &white : nullptr, 400, 0));
        // 400 nits / 10000 = 0.04, the same peak as in the Overlay call above.
        const OverlayReference reference{conversion, gui, whiteMode ? &white : nullptr, 0.04};
        const LAB::DvRgbPicture before = PictureOf(packed);
        const LAB::DvRgbPicture after = PictureOf(out);
        uint32_t blended = 0;
        for (uint32_t y = 0; y < 48; ++y) {
            for (uint32_t x = 0; x < 128; ++x) {
                const LAB::DvLinkSample f = LAB::SampleAt(before, x, y);
                const LAB::DvLinkSample o = LAB::SampleAt(after, x, y);
                ASSERT_EQ(out.Rgba(x, y)[3], 255);
                uint32_t wantY = 0;
                uint32_t wantC = 0;
                if (!reference.Blend(x, y, f.y, f.c, wantY, wantC)) {
                    // Unblended pixels must match in all four bytes, without the one-code
                    // tolerance used for blended ones.
                    ASSERT_EQ(out.Rgba(x, y), packed.Rgba(x, y)) << x << "," << y;
                    continue;
                }
                ++blended;
                ASSERT_NEAR(o.y, wantY, 1.0) << "white " << whiteMode << " at " << x << "," << y;
                ASSERT_NEAR(o.c, wantC, 1.0) << "white " << whiteMode << " at " << x << "," << y;
            }
        }
        // More than half of the 6144 pixels must have been blended, or the comparison would prove
        // little.
        EXPECT_GT(blended, 128u * 48u / 2);
    }
}

TEST_F(OverlayTest, RefusesMismatchedTextures) {
    DvModelTexture small = BackBuffer(64, 48);
    DvModelTexture wrong = BackBuffer(128, 48, DvTextureFormat::Other);
    // The packed picture is read during the draw, so it cannot also be the output.
    EXPECT_FALSE(gpu.OverlayGui(packed.Handle(), 2, gui.Handle(), {}, packed.Handle(), conversion, 200));
    EXPECT_FALSE(gpu.OverlayGui(packed.Handle(), 2, gui.Handle(), {}, small.Handle(), conversion, 200));
    EXPECT_FALSE(gpu.OverlayGui(packed.Handle(), 2, gui.Handle(), {}, wrong.Handle(), conversion, 200));
    EXPECT_FALSE(gpu.OverlayGui(packed.Handle(), 6, gui.Handle(), {}, out.Handle(), conversion, 200));
    // The GUI texture is required, unlike the white one, which may be empty.
    EXPECT_FALSE(gpu.OverlayGui(packed.Handle(), 2, {}, {}, out.Handle(), conversion, 200));
    // The output is drawn while the GUI textures are read: it must be neither of them.
    EXPECT_FALSE(gpu.OverlayGui(packed.Handle(), 2, out.Handle(), {}, out.Handle(), conversion, 200));
    EXPECT_FALSE(
        gpu.OverlayGui(packed.Handle(), 2, gui.Handle(), out.Handle(), out.Handle(), conversion, 200));
    // The new back buffer is still all zero, so each refusal came before anything was drawn.
    EXPECT_TRUE(std::all_of(out.bytes.begin(), out.bytes.end(), [](uint8_t b) { return b == 0; }));
}

// The long edge from (3, 1) to (-1, -3) passes through (1, -1), so one triangle just covers the
// clip square from -1 to 1 without a diagonal seam.
TEST(FullscreenTriangle, CoversTheViewport) {
    const std::array<float, 4> v0 = FullscreenVertex(0), v1 = FullscreenVertex(1), v2 = FullscreenVertex(2);
    EXPECT_EQ(v0, (std::array<float, 4>{-1, 1, 0, 1}));
    EXPECT_EQ(v1, (std::array<float, 4>{3, 1, 0, 1}));
    EXPECT_EQ(v2, (std::array<float, 4>{-1, -3, 0, 1}));
}

} // namespace
} // namespace SIGWEAVE::TEST
