// The HLSL shaders, compiled by glslc, run on a Vulkan device (lavapipe) on the same inputs as the CPU
// model, compared value by value.
#include "vk_harness.h"

#include "lab/tunnel/inspector.h"
#include "sigweave/gpu/model/model.h"
#include "sigweave/metadata/composer_params.h"
#include "sigweave/metadata/dm_metadata.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#ifndef SWV_SPIRV_DIR
#error "SWV_SPIRV_DIR names the folder of the compiled shaders"
#endif

namespace SIGWEAVE::TEST {
namespace {

std::string Spirv(const char* name) {
    return std::string(SWV_SPIRV_DIR) + "/" + name + ".spv";
}

class ShaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_harness = CVkHarness::Create(s_whyNot).release();
        if (s_harness != nullptr) {
            std::printf("shader tests on Vulkan device: %s\n", s_harness->DeviceName().c_str());
        }
    }
    static void TearDownTestSuite() {
        delete s_harness;
        s_harness = nullptr;
    }
    void SetUp() override {
        if (s_harness == nullptr) {
            const char* ci = std::getenv("CI");
            if (ci != nullptr && std::string(ci) == "true") {
                FAIL() << "CI installs Vulkan and lavapipe, yet: " << s_whyNot;
            }
            GTEST_SKIP() << "shader tier skipped: " << s_whyNot;
        }
    }
    CVkHarness& Vk() { return *s_harness; }

    static inline CVkHarness* s_harness = nullptr;
    static inline std::string s_whyNot;
    CDvModelDispatcher m_model;
};

template <typename T>
VkResource Uniform(const T& params) {
    VkResource r;
    r.kind = VkResource::Kind::Uniform;
    r.binding = kUboBinding;
    r.bytes.resize(sizeof(T));
    std::memcpy(r.bytes.data(), &params, sizeof(T));
    return r;
}

VkResource Sampled16(uint32_t slot, const DvModelPlane16& p) {
    VkResource r;
    r.kind = VkResource::Kind::SampledImage;
    r.binding = kSrvBinding + slot;
    r.format = VK_FORMAT_R16_UINT;
    r.width = std::max(p.width, 1u);
    r.height = std::max(p.height, 1u);
    r.bytes.resize(static_cast<std::size_t>(r.width) * r.height * 2);
    if (!p.data.empty()) {
        std::memcpy(r.bytes.data(), p.data.data(), p.data.size() * 2);
    }
    return r;
}

VkResource Storage32(uint32_t slot, uint32_t w, uint32_t h) {
    VkResource r;
    r.kind = VkResource::Kind::StorageImage;
    r.binding = kUavBinding + slot;
    r.format = VK_FORMAT_R32_UINT;
    r.width = w;
    r.height = h;
    r.bytes.assign(static_cast<std::size_t>(w) * h * 4, 0);
    return r;
}

template <typename T>
VkResource Texel(uint32_t slot, VkFormat format, const T* data, std::size_t count) {
    VkResource r;
    r.kind = VkResource::Kind::TexelBuffer;
    r.binding = kSrvBinding + slot;
    r.format = format;
    r.bytes.resize(count * 4);
    std::memcpy(r.bytes.data(), data, count * 4);
    return r;
}

VkResource Rgba(uint32_t slot, const DvModelTexture& t) {
    VkResource r;
    r.kind = VkResource::Kind::SampledImage;
    r.binding = kSrvBinding + slot;
    r.format = VK_FORMAT_R8G8B8A8_UNORM;
    r.width = t.desc.width;
    r.height = t.desc.height;
    r.bytes = t.bytes; // the model textures here are R8G8B8A8
    return r;
}

// Every texel of a storage image equals the model plane.
template <typename T>
void ExpectPlane(const VkResource& gpu, const DvModelPlane<T>& model, const char* what) {
    ASSERT_EQ(gpu.width, model.width) << what;
    ASSERT_EQ(gpu.height, model.height) << what;
    uint32_t mismatches = 0;
    for (uint32_t y = 0; y < model.height; ++y) {
        for (uint32_t x = 0; x < model.width; ++x) {
            uint32_t v;
            std::memcpy(&v, gpu.bytes.data() + (static_cast<std::size_t>(y) * gpu.width + x) * 4, 4);
            if (v != model.At(x, y) && mismatches++ < 5) {
                ADD_FAILURE() << what << " at (" << x << ", " << y << "): GPU " << v << ", model "
                              << model.At(x, y);
            }
        }
    }
    EXPECT_EQ(mismatches, 0u) << what;
}

DvModelPlane16 RandomPlane(std::mt19937& rng, uint32_t w, uint32_t h, uint32_t maxValue) {
    DvModelPlane16 p;
    p.Ensure(w, h);
    for (uint16_t& v : p.data) {
        v = static_cast<uint16_t>(rng() % (maxValue + 1));
    }
    return p;
}

DvModelPlaneSet RandomSet(std::mt19937& rng, uint32_t w, uint32_t h, uint32_t maxValue) {
    return {RandomPlane(rng, w, h, maxValue), RandomPlane(rng, w / 2, h / 2, maxValue),
            RandomPlane(rng, w / 2, h / 2, maxValue)};
}

DvModelPlaneSet EmptySet(uint32_t w, uint32_t h, uint32_t cw, uint32_t ch) {
    DvModelPlaneSet s;
    s.y.Ensure(w, h);
    s.cb.Ensure(cw, ch);
    s.cr.Ensure(cw, ch);
    return s;
}

uint32_t Groups(uint32_t n, uint32_t size) {
    return (n + size - 1) / size;
}

TEST_F(ShaderTest, UnpackP010SplitsOddSizedPictures) {
    for (uint32_t shift : {2u, 0u}) {
        DvModelTexture picture = DvModelTexture::MakeP010(37, 22);
        std::mt19937 rng(shift + 1);
        for (uint16_t& v : picture.luma) {
            v = static_cast<uint16_t>(rng()); // low bits set too: the shader must drop them
        }
        for (uint16_t& v : picture.chroma) {
            v = static_cast<uint16_t>(rng());
        }
        const DvUnpackP010Params params = MakeUnpackP010Params(37, 22, shift);
        DvModelPlaneSet model = EmptySet(37, 22, 19, 11);
        RunUnpackP010(m_model, params, picture, 0, model);

        VkResource luma{VkResource::Kind::SampledImageArray, kSrvBinding + 0, VK_FORMAT_R16_UINT, 37, 22, {}};
        luma.bytes.resize(picture.luma.size() * 2);
        std::memcpy(luma.bytes.data(), picture.luma.data(), luma.bytes.size());
        VkResource chroma{
            VkResource::Kind::SampledImageArray, kSrvBinding + 1, VK_FORMAT_R16G16_UINT, 19, 11, {}};
        chroma.bytes.resize(picture.chroma.size() * 2);
        std::memcpy(chroma.bytes.data(), picture.chroma.data(), chroma.bytes.size());
        std::vector<VkResource> r = {
            Uniform(params), luma, chroma, Storage32(0, 37, 22), Storage32(1, 19, 11), Storage32(2, 19, 11)};
        Vk().Dispatch(Spirv("UnpackP010CS"), r, Groups(37, 16), Groups(22, 16));
        ExpectPlane(r[3], model.y, "Y");
        ExpectPlane(r[4], model.cb, "Cb");
        ExpectPlane(r[5], model.cr, "Cr");
    }
}

TEST_F(ShaderTest, ReshapePlacesThePictureOnTheCanvas) {
    std::mt19937 rng(2);
    const DvModelPlaneSet bl = RandomSet(rng, 20, 12, 4095);
    DvLookupTable table{};
    for (uint32_t i = 6144; i < 9216; ++i) {
        table[i] = static_cast<int32_t>(rng() % 4096);
    }
    const DvReshapeParams params = MakeReshapeParams(32, 20, 4, 6, 20, 12);
    DvModelPlaneSet model = EmptySet(32, 20, 16, 10);
    RunReshape(m_model, params, bl, table, model);
    std::vector<VkResource> r = {Uniform(params),
                                 Sampled16(0, bl.y),
                                 Sampled16(1, bl.cb),
                                 Sampled16(2, bl.cr),
                                 Texel(3, VK_FORMAT_R32_SINT, table.data(), table.size()),
                                 Storage32(0, 32, 20),
                                 Storage32(1, 16, 10),
                                 Storage32(2, 16, 10)};
    Vk().Dispatch(Spirv("ReshapeCS"), r, Groups(32, 16), Groups(20, 16));
    ExpectPlane(r[5], model.y, "Y");
    ExpectPlane(r[6], model.cb, "Cb");
    ExpectPlane(r[7], model.cr, "Cr");
}

TEST_F(ShaderTest, ElUpsampleBothFilterModes) {
    std::mt19937 rng(3);
    const DvModelPlane16 src = RandomPlane(rng, 13, 9, 1023);
    for (bool luma : {true, false}) {
        const DvElUpsampleParams params = MakeElUpsampleParams(13, 9, luma);
        DvModelPlane16 model;
        model.Ensure(13, 18);
        RunElUpsample(m_model, params, src, model);
        std::vector<VkResource> r = {Uniform(params), Sampled16(0, src), Storage32(0, 13, 18)};
        Vk().Dispatch(Spirv("ElUpsampleCS"), r, Groups(13, 8), Groups(18, 8));
        ExpectPlane(r[2], model, luma ? "luma mode" : "chroma mode");
    }
}

DvLookupTable RandomComposerTable(std::mt19937& rng) {
    DvLookupTable table{};
    for (uint32_t i = 0; i < 6144; ++i) {
        table[i] = static_cast<int32_t>(rng() % 70000) - (i >= 3072 ? 35000 : 0);
    }
    return table;
}

TEST_F(ShaderTest, ComposeLumaWithoutAndWithEl) {
    std::mt19937 rng(4);
    const DvLookupTable table = RandomComposerTable(rng);
    const DvModelPlane16 blY = RandomPlane(rng, 32, 16, 4095);
    for (uint32_t useEl : {0u, 1u, 2u}) {
        const uint32_t elW = useEl == 1 ? 16 : 32;
        const DvModelPlane16 elY = RandomPlane(rng, elW, 16, 1100); // above 1023 too: the shader limits it
        const DvComposeLumaParams params = MakeComposeLumaParams(32, 16, useEl, elW);
        DvModelPlane16 model;
        model.Ensure(32, 16);
        RunComposeLuma(m_model, params, blY, useEl ? &elY : nullptr, table, model);
        std::vector<VkResource> r = {
            Uniform(params), Sampled16(0, blY), Sampled16(1, useEl ? elY : DvModelPlane16{}),
            Texel(2, VK_FORMAT_R32_SINT, table.data(), table.size()), Storage32(0, 32, 16)};
        Vk().Dispatch(Spirv("ComposeLumaCS"), r, Groups(32, 16), Groups(16, 16));
        ExpectPlane(r[4], model, ("useEl " + std::to_string(useEl)).c_str());
    }
}

TEST_F(ShaderTest, ComposeChromaMmrInDoublePrecisionMatchesTheModel) {
    std::mt19937 rng(5);
    std::mt19937_64 rng64(6);
    const DvLookupTable table = RandomComposerTable(rng);
    const DvModelPlaneSet bl = RandomSet(rng, 48, 32, 4095);
    int run = 0;
    for (uint32_t mask : {0u, 2u, 4u, 6u}) {
        for (uint32_t order = 1; order <= 3; ++order) {
            for (uint32_t useEl : {0u, 1u, 2u}) {
                DvComposerParams cp;
                cp.coef_log2_denom = 10 + static_cast<uint32_t>(rng() % 20);
                cp.mmr = {0, static_cast<uint8_t>((mask & 2) ? 1 : 0),
                          static_cast<uint8_t>((mask & 4) ? 1 : 0)};
                cp.first_pivot = {static_cast<uint16_t>(rng() % 64), static_cast<uint16_t>(rng() % 64),
                                  static_cast<uint16_t>(rng() % 64)};
                cp.last_pivot = {static_cast<uint16_t>(960 + rng() % 64),
                                 static_cast<uint16_t>(960 + rng() % 64),
                                 static_cast<uint16_t>(960 + rng() % 64)};
                for (uint32_t c = 1; c <= 2; ++c) {
                    DvMmrPiece& piece = cp.mmr_pieces[c][0];
                    piece.order = c == 1 ? order : 4 - order;
                    const int64_t one = int64_t{1} << cp.coef_log2_denom; // 1.0 in coefficient units
                    piece.constant = static_cast<int64_t>(rng64() % static_cast<uint64_t>(one)) - one / 4;
                    for (uint32_t i = 0; i < piece.order * 7; ++i) {
                        piece.coef[i] = static_cast<int64_t>(rng64() % static_cast<uint64_t>(2 * one)) - one;
                    }
                }
                const uint32_t elW = useEl == 1 ? 12 : 24;
                const DvModelPlane16 elCb = RandomPlane(rng, elW, 16, 1100);
                const DvModelPlane16 elCr = RandomPlane(rng, elW, 16, 1100);
                const DvComposeChromaParams params = MakeComposeChromaParams(cp, 48, 32, useEl, elW);
                DvModelPlane16 cb, cr;
                cb.Ensure(24, 16);
                cr.Ensure(24, 16);
                RunComposeChroma(m_model, params, bl, useEl ? &elCb : nullptr, useEl ? &elCr : nullptr, table,
                                 cb, cr);
                std::vector<VkResource> r = {Uniform(params),
                                             Sampled16(0, bl.y),
                                             Sampled16(1, bl.cb),
                                             Sampled16(2, bl.cr),
                                             Sampled16(3, useEl ? elCb : DvModelPlane16{}),
                                             Sampled16(4, useEl ? elCr : DvModelPlane16{}),
                                             Texel(5, VK_FORMAT_R32_SINT, table.data(), table.size()),
                                             Storage32(0, 24, 16),
                                             Storage32(1, 24, 16)};
                Vk().Dispatch(Spirv("ComposeChromaCS"), r, Groups(24, 8), Groups(16, 8));
                const std::string what = "run " + std::to_string(run++) + " mask " + std::to_string(mask) +
                                         " order " + std::to_string(order) + " useEl " +
                                         std::to_string(useEl);
                ExpectPlane(r[7], cb, (what + " Cb").c_str());
                ExpectPlane(r[8], cr, (what + " Cr").c_str());
            }
        }
    }
}

TEST_F(ShaderTest, ScaleUpDownAndOddRatios) {
    std::mt19937 rng(7);
    const DvModelPlaneSet src = RandomSet(rng, 24, 16, 4095);
    struct Case {
        uint32_t outW, outH;
        DvRect dst;
    };
    const Case cases[] = {{48, 40, {0, 4, 48, 36}},  // 2x up, letterboxed
                          {16, 12, {2, 2, 14, 10}},  // 2x down, inset
                          {40, 30, {0, 0, 40, 30}},  // 0.6 x 0.53
                          {16, 12, {0, 0, 16, 10}},  // 1.5 x 1.6 down
                          {24, 20, {0, 2, 24, 18}}}; // ratio 1
    for (const Case& k : cases) {
        const DvScaleParams params = MakeScaleParams(k.outW, k.outH, 24, 16, k.dst);
        DvModelPlaneSet model = EmptySet(k.outW, k.outH, k.outW / 2, k.outH / 2);
        RunScale(m_model, params, src, ScaleKernel(), model);
        std::vector<VkResource> r = {Uniform(params),
                                     Sampled16(0, src.y),
                                     Sampled16(1, src.cb),
                                     Sampled16(2, src.cr),
                                     Texel(3, VK_FORMAT_R32_SFLOAT, ScaleKernel().data(), kDvKernelWeights),
                                     Storage32(0, k.outW, k.outH),
                                     Storage32(1, k.outW / 2, k.outH / 2),
                                     Storage32(2, k.outW / 2, k.outH / 2)};
        Vk().Dispatch(Spirv("ScaleCS"), r, Groups(k.outW, 16), Groups(k.outH, 16));
        const std::string what = std::to_string(k.outW) + "x" + std::to_string(k.outH);
        ExpectPlane(r[5], model.y, (what + " Y").c_str());
        ExpectPlane(r[6], model.cb, (what + " Cb").c_str());
        ExpectPlane(r[7], model.cr, (what + " Cr").c_str());
    }
}

TEST_F(ShaderTest, PackBothSitingsWithMetadata) {
    std::mt19937 rng(8);
    const DvModelPlaneSet planes = RandomSet(rng, 40, 24, 4095);
    std::vector<uint8_t> packets(640);
    for (uint8_t& b : packets) {
        b = static_cast<uint8_t>(rng());
    }
    struct Case {
        uint32_t outW, outH;
        std::size_t packetBytes;
        uint8_t topLeft;
    };
    for (const Case k :
         {Case{64, 40, 640, 0}, Case{64, 40, 640, 1}, Case{128, 40, 128, 1}, Case{128, 40, 200, 0}}) {
        const DvPackParams params = MakePackParams(k.outW, k.outH, std::span(packets).first(k.packetBytes),
                                                   k.topLeft, {8, 4, 48, 28}, 8, 4);
        DvModelPlane32 model;
        model.Ensure(k.outW, k.outH);
        RunPack(m_model, params, planes.y, planes.cb, planes.cr, model);
        std::vector<VkResource> r = {Uniform(params), Sampled16(0, planes.y), Sampled16(1, planes.cb),
                                     Sampled16(2, planes.cr), Storage32(0, k.outW, k.outH)};
        Vk().Dispatch(Spirv("PackCS"), r, Groups(k.outW, 16), Groups(k.outH, 16));
        ExpectPlane(r[4], model, ("topLeft " + std::to_string(k.topLeft)).c_str());
    }
}

TEST_F(ShaderTest, CopyReproducesTheLinkBytes) {
    std::mt19937 rng(9);
    DvModelPlane32 packed;
    packed.Ensure(37, 23);
    for (uint32_t& w : packed.data) {
        w = 0xFF000000u | (rng() & 0xFFFFFFu);
    }
    DvModelTexture model = DvModelTexture::MakeRgba(DvTextureFormat::R8G8B8A8Unorm, 37, 23);
    RunCopy(m_model, packed, model);
    VkResource src = Storage32(0, 37, 23);
    src.kind = VkResource::Kind::SampledImage;
    src.binding = kSrvBinding;
    std::memcpy(src.bytes.data(), packed.data.data(), src.bytes.size());
    std::vector<VkResource> r = {src};
    const std::vector<uint8_t> bytes =
        Vk().Draw(Spirv("FullscreenVS"), Spirv("CopyPS"), r, VK_FORMAT_R8G8B8A8_UNORM, 37, 23);
    EXPECT_EQ(bytes, model.bytes);
}

// The overlay's float path (sRGB and PQ powers) is not bit-exact between the GPU's pow and the C
// library's: every code may differ by one, but every metadata pixel keeps its bit exactly on both.
TEST_F(ShaderTest, GuiOverlayMatchesWithinOneCodeAndKeepsEveryBit) {
    std::mt19937 rng(10);
    CDvModelGpu gpu;
    ASSERT_TRUE(gpu.Initialize({}).ok);
    DvModelTexture bl = DvModelTexture::MakeP010(64, 32);
    for (uint16_t& v : bl.luma) {
        v = static_cast<uint16_t>((rng() % 1024) << 6);
    }
    for (uint16_t& v : bl.chroma) {
        v = static_cast<uint16_t>((rng() % 1024) << 6);
    }
    DvModelTexture packed = DvModelTexture::MakeRgba(DvTextureFormat::R8G8B8A8Unorm, 64, 32);
    DvReshapeTables tables;
    for (auto& t : tables.table) {
        for (uint32_t c = 0; c < 1024; ++c) {
            t[c] = static_cast<uint16_t>(4 * c);
        }
    }
    std::vector<uint8_t> packets(256);
    for (uint8_t& b : packets) {
        b = static_cast<uint8_t>(rng());
    }
    DvPackRequest request;
    request.mask = {0, 0, 64, 32};
    request.packets = packets;
    ASSERT_TRUE(gpu.ReshapeAndPack({bl.Handle(), 0, 64, 32}, 0, 0, tables, request, packed.Handle(), true));

    DvSignalColour colour;
    colour.ycc_to_rgb = {8192, 0, 12081, 8192, -1348, -4681, 8192, 15414, 0};
    colour.ycc_to_rgb_offset = {0, 1u << 27, 1u << 27};
    colour.signal_color_space = 0;
    const DvGuiConversion conversion = ComputeGuiConversion(colour, kDvBt709ToBt2020);
    ASSERT_TRUE(conversion.valid);

    for (bool withWhite : {false, true}) {
        DvModelTexture gui = DvModelTexture::MakeRgba(DvTextureFormat::R8G8B8A8Unorm, 60, 30);
        DvModelTexture white = DvModelTexture::MakeRgba(DvTextureFormat::R8G8B8A8Unorm, 60, 30);
        for (std::size_t i = 0; i < gui.bytes.size(); ++i) {
            gui.bytes[i] = static_cast<uint8_t>((i % 16 < 4) ? 0 : rng()); // some transparent runs
            white.bytes[i] = static_cast<uint8_t>(std::max<uint32_t>(gui.bytes[i], rng() % 256));
        }
        const DvGuiOverlayParams params = MakeGuiOverlayParams(conversion, 64, 2, 60, 30, !withWhite, 200);
        DvModelTexture model = DvModelTexture::MakeRgba(DvTextureFormat::R8G8B8A8Unorm, 64, 32);
        RunGuiOverlay(m_model, params, packed, gui, withWhite ? &white : nullptr, model);
        std::vector<VkResource> r = {Uniform(params), Rgba(0, packed), Rgba(1, gui),
                                     Rgba(2, withWhite ? white : gui)};
        const std::vector<uint8_t> bytes =
            Vk().Draw(Spirv("FullscreenVS"), Spirv("GuiOverlayPS"), r, VK_FORMAT_R8G8B8A8_UNORM, 64, 32);
        uint32_t exact = 0;
        for (uint32_t i = 0; i < 64 * 32; ++i) {
            const LAB::DvLinkSample g =
                LAB::DecodeLinkPixel(bytes[i * 4], bytes[i * 4 + 1], bytes[i * 4 + 2]);
            const LAB::DvLinkSample m =
                LAB::DecodeLinkPixel(model.bytes[i * 4], model.bytes[i * 4 + 1], model.bytes[i * 4 + 2]);
            const LAB::DvLinkSample before =
                LAB::DecodeLinkPixel(packed.bytes[i * 4], packed.bytes[i * 4 + 1], packed.bytes[i * 4 + 2]);
            ASSERT_LE(std::abs(g.y - m.y), 1) << "pixel " << i;
            ASSERT_LE(std::abs((g.c & ~1) - (m.c & ~1)), 2) << "pixel " << i;
            if (i < 2 * 3072) {
                ASSERT_EQ(g.parity, before.parity) << "pixel " << i;
                ASSERT_EQ(m.parity, before.parity) << "pixel " << i;
            }
            exact += (g.y == m.y && g.c == m.c) ? 1 : 0;
        }
        std::printf("GUI overlay (%s): %u of %u pixels bit-exact\n", withWhite ? "white mode" : "alpha mode",
                    exact, 64u * 32u);
    }
}

} // namespace
} // namespace SIGWEAVE::TEST
