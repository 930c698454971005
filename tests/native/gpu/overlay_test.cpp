// The GUI conversion and the GUI overlay on packed pictures.
#include "gpu_fixture.h"

#include "sigweave/metadata/dm_metadata.h"

#include <cmath>

namespace SIGWEAVE::TEST {
namespace {

// BT.2020 non-constant-luminance YCbCr (full range) to RGB, in units of 2^-13, and its offsets.
DvSignalColour Bt2020Colour(uint8_t selector = 0) {
    DvSignalColour c;
    c.ycc_to_rgb = {8192, 0, 12081, 8192, -1348, -4681, 8192, 15414, 0};
    c.ycc_to_rgb_offset = {0, 1u << 27, 1u << 27};
    c.rgb_to_lms = {7222, 8771, 390, 2654, 12430, 1300, 0, 422, 15962};
    c.signal_color_space = selector;
    return c;
}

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
        EXPECT_NEAR(c2.toSource[i], kDvBt709ToBt2020[i], 1e-6);
    }
}

TEST(GuiConversion, RejectsOtherSelectorsAndSingularMatrices) {
    EXPECT_FALSE(ComputeGuiConversion(Bt2020Colour(1), kDvBt709ToBt2020).valid);
    EXPECT_FALSE(ComputeGuiConversion(Bt2020Colour(3), kDvBt709ToBt2020).valid);
    DvSignalColour singular = Bt2020Colour(0);
    singular.ycc_to_rgb = {8192, 0, 0, 8192, 0, 0, 0, 0, 8192};
    EXPECT_FALSE(ComputeGuiConversion(singular, kDvBt709ToBt2020).valid);
    DvSignalColour noLms = Bt2020Colour(2);
    noLms.rgb_to_lms = {};
    EXPECT_FALSE(ComputeGuiConversion(noLms, kDvBt709ToBt2020).valid);
}

TEST(GuiConversion, PeakRule) {
    struct Case {
        float nits;
        float peak;
    };
    for (const Case k : {Case{5, 0.001f}, Case{9.99f, 0.001f}, Case{10, 0.001f}, Case{200, 0.02f},
                         Case{1000, 0.1f}, Case{4000, 0.1f}, Case{NAN, 0.02f}}) {
        EXPECT_FLOAT_EQ(GuiPeakValue(k.nits), k.peak) << k.nits;
    }
}

struct OverlayTest : GpuFixture {
    DvModelTexture bl = DvModelTexture::MakeP010(128, 48);
    DvModelTexture packed = BackBuffer(128, 48);
    DvModelTexture out = BackBuffer(128, 48);
    DvModelTexture gui = BackBuffer(128, 48, DvTextureFormat::R8G8B8A8Unorm);
    DvMetadataPackets packets = MakePackets(200); // two packets: rows 0..47 all carry bits
    DvGuiConversion conversion = ComputeGuiConversion(Bt2020Colour(0), kDvBt709ToBt2020);

    void SetUp() override {
        GpuFixture::SetUp();
        FillRandomP010(bl, 21);
        DvPackRequest request;
        request.mask = {0, 0, 128, 48};
        request.packets = packets.bytes.Span();
        ASSERT_TRUE(
            gpu.ReshapeAndPack(Picture(bl), 0, 0, IdentityReshapeTables(), request, packed.Handle(), true));
    }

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
    FillGui({200, 10, 10, 0});
    ASSERT_TRUE(Overlay());
    EXPECT_EQ(out.bytes, packed.bytes);
}

TEST_F(OverlayTest, OpaqueGuiOverTheMetadataRowsKeepsEveryBit) {
    FillGui({255, 255, 255, 255});
    ASSERT_TRUE(Overlay());
    ASSERT_NE(out.bytes, packed.bytes);
    const LAB::DvRgbPicture before = PictureOf(packed);
    const LAB::DvRgbPicture after = PictureOf(out);
    for (uint32_t i = 0; i < 2 * 3072; ++i) {
        ASSERT_EQ(LAB::MetadataBitAt(after, i), LAB::MetadataBitAt(before, i)) << i;
    }
    const LAB::DvTunnelInspection seen = LAB::InspectTunnel(after);
    ASSERT_TRUE(seen.complete) << seen.error;
    EXPECT_EQ(seen.dmBytes, DmPattern(200));
    // Opaque white at 200 cd/m²: Y is the PQ code of 0.02 (P's rows sum to 1), chroma neutral.
    const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
    const double lm = std::pow(0.02, m1);
    const double pq = std::pow((c1 + c2 * lm) / (1 + c3 * lm), m2) * 4096;
    const LAB::DvLinkSample s = LAB::SampleAt(after, 64, 20);
    EXPECT_NEAR(s.y, pq, 1.0);
    EXPECT_NEAR(s.c, 2048, 2.0);
}

TEST_F(OverlayTest, CoverageAtOrBelowTheThresholdIsTransparentInWhiteMode) {
    // Over black (0, 0, 0) and over white (255, 255, 254): coverage 1/765 <= 0.002 -> transparent.
    DvModelTexture white = BackBuffer(128, 48, DvTextureFormat::R8G8B8A8Unorm);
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
    const DvModelTexture opaqueByWhite = out;
    // The same GUI in alpha mode is transparent (alpha 0).
    ASSERT_TRUE(Overlay());
    EXPECT_EQ(out.bytes, packed.bytes);
    // And with alpha 255 in alpha mode it matches the white-mode result.
    FillGui({255, 255, 255, 255});
    ASSERT_TRUE(Overlay());
    EXPECT_EQ(out.bytes, opaqueByWhite.bytes);
}

TEST_F(OverlayTest, RefusesMismatchedTextures) {
    DvModelTexture small = BackBuffer(64, 48);
    DvModelTexture wrong = BackBuffer(128, 48, DvTextureFormat::Other);
    EXPECT_FALSE(gpu.OverlayGui(packed.Handle(), 2, gui.Handle(), {}, packed.Handle(), conversion, 200));
    EXPECT_FALSE(gpu.OverlayGui(packed.Handle(), 2, gui.Handle(), {}, small.Handle(), conversion, 200));
    EXPECT_FALSE(gpu.OverlayGui(packed.Handle(), 2, gui.Handle(), {}, wrong.Handle(), conversion, 200));
    EXPECT_FALSE(gpu.OverlayGui(packed.Handle(), 6, gui.Handle(), {}, out.Handle(), conversion, 200));
    EXPECT_FALSE(gpu.OverlayGui(packed.Handle(), 2, {}, {}, out.Handle(), conversion, 200));
    EXPECT_TRUE(std::all_of(out.bytes.begin(), out.bytes.end(), [](uint8_t b) { return b == 0; }));
}

TEST(FullscreenTriangle, CoversTheViewport) {
    const std::array<float, 4> v0 = FullscreenVertex(0), v1 = FullscreenVertex(1), v2 = FullscreenVertex(2);
    EXPECT_EQ(v0, (std::array<float, 4>{-1, 1, 0, 1}));
    EXPECT_EQ(v1, (std::array<float, 4>{3, 1, 0, 1}));
    EXPECT_EQ(v2, (std::array<float, 4>{-1, -3, 0, 1}));
}

} // namespace
} // namespace SIGWEAVE::TEST
