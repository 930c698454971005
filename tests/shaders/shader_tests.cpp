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

// Joins the compile-time folder, the shader's name and the .spv suffix, so callers pass the bare
// name: "PackCS" becomes <folder>/PackCS.spv. Nothing here checks that the file exists.
std::string Spirv(const char* name) {
    return std::string(SWV_SPIRV_DIR) + "/" + name + ".spv";
}

// Fixture for the shader tests. The Vulkan harness is static, so the whole suite shares one
// device, while gtest builds a new fixture object, and with it a new m_model, for each test. No
// test can therefore rely on model state left by an earlier one.
class ShaderTest : public ::testing::Test {
protected:
    // Runs once before the first test. Create hands over ownership, which release() turns into the
    // raw static pointer. A null result is not an error yet: the reason stays in s_whyNot, and
    // SetUp decides for each test what a missing device means.
    static void SetUpTestSuite() {
        s_harness = CVkHarness::Create(s_whyNot).release();
        if (s_harness != nullptr) {
            std::printf("shader tests on Vulkan device: %s\n", s_harness->DeviceName().c_str());
        }
    }
    // Deleting a null pointer is harmless, so this also works when no device was found. Clearing
    // the pointer keeps a later run of the suite in the same process from seeing a dead harness.
    static void TearDownTestSuite() {
        delete s_harness;
        s_harness = nullptr;
    }
    // Without a harness a test is skipped, except where the variable CI is exactly "true", where
    // it fails, so that a broken Vulkan setup there cannot pass as a row of skips. Both macros
    // return from SetUp, and gtest then does not run the test body.
    void SetUp() override {
        if (s_harness == nullptr) {
            const char* ci = std::getenv("CI");
            if (ci != nullptr && std::string(ci) == "true") {
                FAIL() << "CI installs Vulkan and lavapipe, yet: " << s_whyNot;
            }
            GTEST_SKIP() << "shader tier skipped: " << s_whyNot;
        }
    }
    // Dereferences without a check. It relies on SetUp having stopped the test when there is no
    // harness, so it must not be called from the suite-level functions.
    CVkHarness& Vk() { return *s_harness; }

    // Owned by the suite: set in SetUpTestSuite, deleted in TearDownTestSuite.
    static inline CVkHarness* s_harness = nullptr;
    static inline std::string s_whyNot;
    // Runs the model side of the single-shader tests. The whole-frame tests build a CDvModelGpu of
    // their own instead.
    CDvModelDispatcher m_model;
};

// Copies the parameter struct byte for byte, padding included, into a uniform buffer. T must be
// trivially copyable, and its layout has to agree with the constant block the shader declares,
// because no field is converted on the way.
template <typename T>
VkResource Uniform(const T& params) {
    VkResource r;
    r.kind = VkResource::Kind::Uniform;
    r.binding = kUboBinding;
    r.bytes.resize(sizeof(T));
    std::memcpy(r.bytes.data(), &params, sizeof(T));
    return r;
}

// Turns a 16-bit model plane into a sampled image at the given input slot. An empty plane becomes
// a single zero texel: the sizes are raised to 1 and resize() zero-fills. Callers use this to keep
// a slot bound when there is no EL. For other planes, data must hold exactly width x height
// values, or the copy would run past the buffer.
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

// Builds an output image with 32 bits per texel, even for planes that the model keeps in 16 bits.
// ExpectPlane and ToPlane16 count on this and step through the bytes four at a time. The bytes
// start at zero.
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

// Wraps a table as a texel buffer. Both the size and the copy assume four bytes per element, so T
// has to be a 32-bit type that fits the format: int32_t for the lookup tables, float for the
// scaling kernel. Count is in elements, not bytes.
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
    // A fatal assertion leaves only this function, so the calling test goes on to its next plane.
    // The sizes have to agree first, since the loops run over the model's size but index the GPU
    // bytes with the GPU's width.
    ASSERT_EQ(gpu.width, model.width) << what;
    ASSERT_EQ(gpu.height, model.height) << what;
    uint32_t mismatches = 0;
    for (uint32_t y = 0; y < model.height; ++y) {
        for (uint32_t x = 0; x < model.width; ++x) {
            uint32_t v;
            // Rows follow each other without padding, so in a 37 wide image the texel at (2, 1)
            // starts at byte (37 + 2) * 4 = 156. memcpy avoids reading a uint32_t through a byte
            // pointer.
            std::memcpy(&v, gpu.bytes.data() + (static_cast<std::size_t>(y) * gpu.width + x) * 4, 4);
            // All 32 bits are compared, so stray bits above a 16-bit value count as a mismatch.
            // The counter goes up only when the values differ, and it goes on counting after the
            // fifth report: a fully wrong plane prints five texels, and the total comes from the
            // check after the loops.
            if (v != model.At(x, y) && mismatches++ < 5) {
                ADD_FAILURE() << what << " at (" << x << ", " << y << "): GPU " << v << ", model "
                              << model.At(x, y);
            }
        }
    }
    EXPECT_EQ(mismatches, 0u) << what;
}

// Fills a plane with values from 0 to maxValue inclusive. maxValue must stay within 16 bits, or
// the cast would cut values off. The standard fixes the output of mt19937, so a seed gives the
// same picture on every platform and a failure can be repeated.
DvModelPlane16 RandomPlane(std::mt19937& rng, uint32_t w, uint32_t h, uint32_t maxValue) {
    DvModelPlane16 p;
    p.Ensure(w, h);
    for (uint16_t& v : p.data) {
        v = static_cast<uint16_t>(rng() % (maxValue + 1));
    }
    return p;
}

// Y at full size, Cb and Cr at half size in both directions. The halves round down, so width and
// height should be even. Braced initialisers are evaluated left to right, which fixes the order in
// which the three planes draw from rng; plain function arguments would not guarantee that.
DvModelPlaneSet RandomSet(std::mt19937& rng, uint32_t w, uint32_t h, uint32_t maxValue) {
    return {RandomPlane(rng, w, h, maxValue), RandomPlane(rng, w / 2, h / 2, maxValue),
            RandomPlane(rng, w / 2, h / 2, maxValue)};
}

// Makes the output planes for the model to write. The chroma size is passed in and not halved
// here, because odd pictures round it up: 37 x 22 needs 19 x 11, while 37 / 2 would give 18.
DvModelPlaneSet EmptySet(uint32_t w, uint32_t h, uint32_t cw, uint32_t ch) {
    DvModelPlaneSet s;
    s.y.Ensure(w, h);
    s.cb.Ensure(cw, ch);
    s.cr.Ensure(cw, ch);
    return s;
}

// Number of thread groups that cover n texels, rounded up: 37 texels in groups of 16 give (37 +
// 15) / 16 = 3. The size has to match the group size of the shader being run. The tests pass 8 for
// ElUpsampleCS and ComposeChromaCS and 16 for the other compute shaders.
uint32_t Groups(uint32_t n, uint32_t size) {
    return (n + size - 1) / size;
}

TEST_F(ShaderTest, UnpackP010SplitsOddSizedPictures) {
    // Both shifts are used by the composed frame test further down: 2 for the base picture and 0
    // for the EL. The seed depends on the shift, so the two rounds also see different pictures.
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
        // The chroma size is half of 37 x 22 rounded up, 19 x 11, and the chroma input and both
        // chroma outputs below have to use the same numbers.
        DvModelPlaneSet model = EmptySet(37, 22, 19, 11);
        RunUnpackP010(m_model, params, picture, 0, model);

        VkResource luma{VkResource::Kind::SampledImageArray, kSrvBinding + 0, VK_FORMAT_R16_UINT, 37, 22, {}};
        luma.bytes.resize(picture.luma.size() * 2);
        std::memcpy(luma.bytes.data(), picture.luma.data(), luma.bytes.size());
        // Each chroma texel holds two 16-bit values, so 19 x 11 texels take 418 values or 836
        // bytes, and picture.chroma must have that length for the image to be full.
        VkResource chroma{
            VkResource::Kind::SampledImageArray, kSrvBinding + 1, VK_FORMAT_R16G16_UINT, 19, 11, {}};
        chroma.bytes.resize(picture.chroma.size() * 2);
        std::memcpy(chroma.bytes.data(), picture.chroma.data(), chroma.bytes.size());
        // The vector holds copies, and Dispatch puts the shader's output back into it. The results
        // are therefore read by position, here entries 3 to 5, and adding or moving an input means
        // changing the indices in the checks too.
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
    // Only entries 6144 to 9215 are filled, with values from 0 to 4095; the rest stay zero.
    // RandomComposerTable fills the 6144 entries below them, so a shader that reads the wrong part
    // of the table gets zeros here and shows up as a mismatch.
    DvLookupTable table{};
    for (uint32_t i = 6144; i < 9216; ++i) {
        table[i] = static_cast<int32_t>(rng() % 4096);
    }
    // A 20 x 12 picture at (4, 6) on a 32 x 20 canvas covers columns 4 to 23 and rows 6 to 17.
    // That leaves a border on all four sides, of 4, 8, 6 and 2 texels at the left, right, top and
    // bottom, so the fill around the picture is compared as well as the picture.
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
    // The source has an odd width and an odd height. The stage doubles the height only, from 13 x
    // 9 to 13 x 18; the missing horizontal doubling is left to the compose shaders, which get the
    // EL width as a parameter. The same source goes through both filter modes.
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

// Random table for the compose tests. The first 3072 entries lie in 0 to 69999 and the next 3072
// in -35000 to 34999, so values go past 16 bits and below zero and the limits of the shader and
// the model are put to work. The cast to int32_t comes before the subtraction, which would
// otherwise wrap around as unsigned.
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
    // The three modes are no EL, an EL of half the width, and an EL of the full width. In each of
    // them the EL already has the full height of 16.
    for (uint32_t useEl : {0u, 1u, 2u}) {
        const uint32_t elW = useEl == 1 ? 16 : 32;
        const DvModelPlane16 elY = RandomPlane(rng, elW, 16, 1100); // above 1023 too: the shader limits it
        const DvComposeLumaParams params = MakeComposeLumaParams(32, 16, useEl, elW);
        DvModelPlane16 model;
        model.Ensure(32, 16);
        // The model is told that there is no EL by a null pointer, while the shader gets a
        // one-texel zero image in the same slot and has to go by the useEl parameter. Plane elY is
        // drawn in mode 0 too, but neither side reads it there.
        RunComposeLuma(m_model, params, blY, useEl ? &elY : nullptr, table, model);
        std::vector<VkResource> r = {
            Uniform(params), Sampled16(0, blY), Sampled16(1, useEl ? elY : DvModelPlane16{}),
            Texel(2, VK_FORMAT_R32_SINT, table.data(), table.size()), Storage32(0, 32, 16)};
        Vk().Dispatch(Spirv("ComposeLumaCS"), r, Groups(32, 16), Groups(16, 16));
        ExpectPlane(r[4], model, ("useEl " + std::to_string(useEl)).c_str());
    }
}

// Runs 4 masks x 3 orders x 3 EL modes = 36 parameter sets over the same base planes and table.
// The 64-bit coefficients come from a generator of their own.
TEST_F(ShaderTest, ComposeChromaMmrInDoublePrecisionMatchesTheModel) {
    std::mt19937 rng(5);
    std::mt19937_64 rng64(6);
    const DvLookupTable table = RandomComposerTable(rng);
    const DvModelPlaneSet bl = RandomSet(rng, 48, 32, 4095);
    int run = 0;
    // Bit 1 of the mask switches MMR on for component 1 and bit 2 for component 2, so the values
    // mean neither, the first, the second and both. Component 0 keeps 0 throughout.
    for (uint32_t mask : {0u, 2u, 4u, 6u}) {
        for (uint32_t order = 1; order <= 3; ++order) {
            for (uint32_t useEl : {0u, 1u, 2u}) {
                DvComposerParams cp;
                // Gives denominators from 10 to 29, so the fixed-point scale changes from run to
                // run.
                cp.coef_log2_denom = 10 + static_cast<uint32_t>(rng() % 20);
                cp.mmr = {0, static_cast<uint8_t>((mask & 2) ? 1 : 0),
                          static_cast<uint8_t>((mask & 4) ? 1 : 0)};
                // First pivots fall in 0 to 63 and last pivots in 960 to 1023, so each range is in
                // order and not empty, while base codes near either end can still fall outside it.
                cp.first_pivot = {static_cast<uint16_t>(rng() % 64), static_cast<uint16_t>(rng() % 64),
                                  static_cast<uint16_t>(rng() % 64)};
                cp.last_pivot = {static_cast<uint16_t>(960 + rng() % 64),
                                 static_cast<uint16_t>(960 + rng() % 64),
                                 static_cast<uint16_t>(960 + rng() % 64)};
                for (uint32_t c = 1; c <= 2; ++c) {
                    DvMmrPiece& piece = cp.mmr_pieces[c][0];
                    // The second chroma component gets the mirrored order, 1 with 3, 2 with 2 and
                    // 3 with 1. Mixing up the orders of the two components would then show in two
                    // of the three rounds.
                    piece.order = c == 1 ? order : 4 - order;
                    const int64_t one = int64_t{1} << cp.coef_log2_denom; // 1.0 in coefficient units
                    // Spans -0.25 up to just below 0.75 in coefficient units. With a denominator
                    // of 10, one is 1024 and the constant lies between -256 and 767. The modulo is
                    // taken on unsigned values and the result cast back before the subtraction, so
                    // it can go negative.
                    piece.constant = static_cast<int64_t>(rng64() % static_cast<uint64_t>(one)) - one / 4;
                    // There are seven coefficients for each order, so 7, 14 or 21 are filled, each
                    // from -1.0 up to just below 1.0.
                    for (uint32_t i = 0; i < piece.order * 7; ++i) {
                        piece.coef[i] = static_cast<int64_t>(rng64() % static_cast<uint64_t>(2 * one)) - one;
                    }
                }
                // The chroma planes of a 48 x 32 picture are 24 x 16, so an EL of half the width
                // is 12 wide. Its height is 16 already, because the upsampling stage that comes
                // before this one in a frame doubles the height.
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
                // The run number goes up once per parameter set, after the dispatch, and the one
                // label serves both planes. It names the failing combination without the need to
                // replay the random draws.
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
    // The rectangle is given as left, top, right and bottom, not as a size: {0, 4, 48, 36} is 48
    // wide and 32 high.
    struct Case {
        uint32_t outW, outH;
        DvRect dst;
    };
    // The ratios given as numbers are source over output: 24 / 40 = 0.6 and 16 / 30 = 0.53
    // enlarge, while 24 / 16 = 1.5 and 16 / 10 = 1.6 shrink. The output sizes are all even, so
    // halving them for chroma loses nothing.
    const Case cases[] = {{48, 40, {0, 4, 48, 36}},  // 2x up, letterboxed
                          {16, 12, {2, 2, 14, 10}},  // 2x down, inset
                          {40, 30, {0, 0, 40, 30}},  // 0.6 x 0.53
                          {16, 12, {0, 0, 16, 10}},  // 1.5 x 1.6 down
                          {24, 20, {0, 2, 24, 18}}}; // ratio 1
    for (const Case& k : cases) {
        const DvScaleParams params = MakeScaleParams(k.outW, k.outH, 24, 16, k.dst);
        DvModelPlaneSet model = EmptySet(k.outW, k.outH, k.outW / 2, k.outH / 2);
        RunScale(m_model, params, src, ScaleKernel(), model);
        // Both sides take their weights from the same ScaleKernel() table, here bound as floats.
        // The planes must still agree exactly, with no tolerance for rounding.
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
    // The cases vary the output size, the number of packet bytes and the chroma siting. 200 bytes
    // is the one length that is not a multiple of 128.
    for (const Case k :
         {Case{64, 40, 640, 0}, Case{64, 40, 640, 1}, Case{128, 40, 128, 1}, Case{128, 40, 200, 0}}) {
        // All cases use a prefix of the same 640 random bytes. The mask {8, 4, 48, 28} is 40 x 24,
        // the exact size of the planes, and the last two arguments place the planes' origin at its
        // top left corner. The planes are thus smaller than the output and do not start at its
        // origin.
        const DvPackParams params = MakePackParams(k.outW, k.outH, std::span(packets).first(k.packetBytes),
                                                   k.topLeft, {8, 4, 48, 28}, 8, 4);
        DvModelPlane32 model;
        model.Ensure(k.outW, k.outH);
        RunPack(m_model, params, planes.y, planes.cb, planes.cr, model);
        // The packed words are compared over their full 32 bits, so the colour codes, the metadata
        // bits and the top byte are all checked at once.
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
        // The top byte is fixed at 0xFF and the lower 24 bits are random. All four bytes of each
        // pixel take part in the comparison at the end.
        w = 0xFF000000u | (rng() & 0xFFFFFFu);
    }
    DvModelTexture model = DvModelTexture::MakeRgba(DvTextureFormat::R8G8B8A8Unorm, 37, 23);
    RunCopy(m_model, packed, model);
    // Storage32 serves only to size a 32-bit image. Its kind and binding are then changed, since
    // the pixel shader reads it as an input at slot 0 and not as a storage image.
    VkResource src = Storage32(0, 37, 23);
    src.kind = VkResource::Kind::SampledImage;
    src.binding = kSrvBinding;
    std::memcpy(src.bytes.data(), packed.data.data(), src.bytes.size());
    std::vector<VkResource> r = {src};
    // This stage is a draw and not a dispatch: a vertex shader without vertex data and a pixel
    // shader writing to an RGBA8 target. The returned bytes are compared as one block, so the rows
    // must be packed as in the model texture, 37 * 4 = 148 bytes each.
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
        // P010 keeps its ten bits at the top of each 16-bit word, hence the shift by 6.
        v = static_cast<uint16_t>((rng() % 1024) << 6);
    }
    for (uint16_t& v : bl.chroma) {
        v = static_cast<uint16_t>((rng() % 1024) << 6);
    }
    DvModelTexture packed = DvModelTexture::MakeRgba(DvTextureFormat::R8G8B8A8Unorm, 64, 32);
    DvReshapeTables tables;
    // A plain ramp instead of random values: code 1 becomes 4 and code 1023 becomes 4092.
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
    // The model makes the packed picture, metadata bits included, that serves as the background.
    // Both the shader and the model overlay read this same picture, so differences found below
    // come from the overlay step alone.
    ASSERT_TRUE(gpu.ReshapeAndPack({bl.Handle(), 0, 64, 32}, 0, 0, tables, request, packed.Handle(), true));

    DvSignalColour colour;
    colour.ycc_to_rgb = {8192, 0, 12081, 8192, -1348, -4681, 8192, 15414, 0};
    colour.ycc_to_rgb_offset = {0, 1u << 27, 1u << 27};
    colour.signal_color_space = 0;
    const DvGuiConversion conversion = ComputeGuiConversion(colour, kDvBt709ToBt2020);
    // The overlay parameters are built from this conversion, so the test stops here if the colour
    // data was not accepted.
    ASSERT_TRUE(conversion.valid);

    for (bool withWhite : {false, true}) {
        DvModelTexture gui = DvModelTexture::MakeRgba(DvTextureFormat::R8G8B8A8Unorm, 60, 30);
        DvModelTexture white = DvModelTexture::MakeRgba(DvTextureFormat::R8G8B8A8Unorm, 60, 30);
        for (std::size_t i = 0; i < gui.bytes.size(); ++i) {
            // Clears the first 4 bytes of each 16, which is one whole RGBA pixel in every four.
            // There the background has nothing drawn over it, beside pixels with random colour and
            // alpha.
            gui.bytes[i] = static_cast<uint8_t>((i % 16 < 4) ? 0 : rng()); // some transparent runs
            // Each byte of the white picture is at least as large as the one in gui, so white
            // minus gui cannot go negative in any channel.
            white.bytes[i] = static_cast<uint8_t>(std::max<uint32_t>(gui.bytes[i], rng() % 256));
        }
        const DvGuiOverlayParams params = MakeGuiOverlayParams(conversion, 64, 2, 60, 30, !withWhite, 200);
        DvModelTexture model = DvModelTexture::MakeRgba(DvTextureFormat::R8G8B8A8Unorm, 64, 32);
        RunGuiOverlay(m_model, params, packed, gui, withWhite ? &white : nullptr, model);
        // Slot 2 has to hold some image in alpha mode as well, so gui is bound there a second
        // time. The model gets a null pointer in that case.
        std::vector<VkResource> r = {Uniform(params), Rgba(0, packed), Rgba(1, gui),
                                     Rgba(2, withWhite ? white : gui)};
        const std::vector<uint8_t> bytes =
            Vk().Draw(Spirv("FullscreenVS"), Spirv("GuiOverlayPS"), r, VK_FORMAT_R8G8B8A8_UNORM, 64, 32);
        uint32_t exact = 0;
        for (uint32_t i = 0; i < 64 * 32; ++i) {
            // Each pixel is decoded three times: the shader's result, the model's result and the
            // packed background before the overlay. The tolerance applies to decoded codes,
            // because a difference of one code need not be a difference of one in the RGB bytes.
            const LAB::DvLinkSample g =
                LAB::DecodeLinkPixel(bytes[i * 4], bytes[i * 4 + 1], bytes[i * 4 + 2]);
            const LAB::DvLinkSample m =
                LAB::DecodeLinkPixel(model.bytes[i * 4], model.bytes[i * 4 + 1], model.bytes[i * 4 + 2]);
            const LAB::DvLinkSample before =
                LAB::DecodeLinkPixel(packed.bytes[i * 4], packed.bytes[i * 4 + 1], packed.bytes[i * 4 + 2]);
            ASSERT_LE(std::abs(g.y - m.y), 1) << "pixel " << i;
            // The lowest bit of c is masked out on both sides, so what remains moves in steps of
            // two and one step is a difference of 2: 101 against 103 becomes 100 against 102 and
            // passes, 100 against 104 fails.
            ASSERT_LE(std::abs((g.c & ~1) - (m.c & ~1)), 2) << "pixel " << i;
            if (i < 2 * 3072) {
                // Parity gets no tolerance and is compared with the background rather than between
                // the two results. If both sides changed the same bit in the same way, comparing
                // them with each other would not reveal it.
                ASSERT_EQ(g.parity, before.parity) << "pixel " << i;
                ASSERT_EQ(m.parity, before.parity) << "pixel " << i;
            }
            // Counts exact matches for the printed line only. A low number does not fail the test.
            exact += (g.y == m.y && g.c == m.c) ? 1 : 0;
        }
        std::printf("GUI overlay (%s): %u of %u pixels bit-exact\n", withWhite ? "white mode" : "alpha mode",
                    exact, 64u * 32u);
    }
}

// ---- Whole frames: the stages of ReshapeAndPack and ComposeAndPack run one after the other on the GPU,
// each stage's output read back and bound as the next stage's input, against the model GPU object.

DvModelPlane16 ToPlane16(const VkResource& r) {
    // Narrows a 32-bit storage image to a 16-bit plane for the next stage. The upper half of each
    // texel is dropped without a check, so faults there are only seen where a test also passes the
    // raw image to ExpectPlane.
    DvModelPlane16 p;
    p.Ensure(r.width, r.height);
    for (std::size_t i = 0; i < p.data.size(); ++i) {
        uint32_t v;
        std::memcpy(&v, r.bytes.data() + i * 4, 4);
        p.data[i] = static_cast<uint16_t>(v);
    }
    return p;
}

DvModelPlane32 ToPlane32(const VkResource& r) {
    DvModelPlane32 p;
    p.Ensure(r.width, r.height);
    std::memcpy(p.data.data(), r.bytes.data(), p.data.size() * 4);
    return p;
}

// Rebinds a packed picture as the input of the copy pass, at slot 0, the same way the copy test
// does by hand.
VkResource SampledPacked(const DvModelPlane32& p) {
    VkResource r = Storage32(0, p.width, p.height);
    r.kind = VkResource::Kind::SampledImage;
    r.binding = kSrvBinding;
    std::memcpy(r.bytes.data(), p.data.data(), r.bytes.size());
    return r;
}

// Runs single stages on the GPU and returns each result as planes in host memory, which the next
// stage uploads again. It holds only a reference to the harness, so it must not outlive it, and it
// keeps no state between calls.
struct GpuStages {
    CVkHarness& vk;

    // Takes all sizes from the texture, so it serves the base picture and the smaller EL alike.
    // Only the shift differs between them.
    DvModelPlaneSet Unpack(const DvModelTexture& t, uint32_t shift) {
        const uint32_t w = t.desc.width, h = t.desc.height, cw = t.ChromaWidth(), ch = t.ChromaHeight();
        const DvUnpackP010Params params = MakeUnpackP010Params(w, h, shift);
        VkResource luma{VkResource::Kind::SampledImageArray, kSrvBinding + 0, VK_FORMAT_R16_UINT, w, h, {}};
        luma.bytes.resize(t.luma.size() * 2);
        std::memcpy(luma.bytes.data(), t.luma.data(), luma.bytes.size());
        VkResource chroma{
            VkResource::Kind::SampledImageArray, kSrvBinding + 1, VK_FORMAT_R16G16_UINT, cw, ch, {}};
        chroma.bytes.resize(t.chroma.size() * 2);
        std::memcpy(chroma.bytes.data(), t.chroma.data(), chroma.bytes.size());
        std::vector<VkResource> r = {
            Uniform(params), luma, chroma, Storage32(0, w, h), Storage32(1, cw, ch), Storage32(2, cw, ch)};
        vk.Dispatch(Spirv("UnpackP010CS"), r, Groups(w, 16), Groups(h, 16));
        return {ToPlane16(r[3]), ToPlane16(r[4]), ToPlane16(r[5])};
    }

    // Packs the planes into 32-bit words, reads them back and draws them into an RGBA8 target,
    // which gives bytes in the form of the model's target texture. The output size comes from the
    // parameters, not from the planes, which may be smaller.
    std::vector<uint8_t> PackAndCopy(const DvModelPlaneSet& planes, const DvPackParams& params) {
        std::vector<VkResource> r = {Uniform(params), Sampled16(0, planes.y), Sampled16(1, planes.cb),
                                     Sampled16(2, planes.cr), Storage32(0, params.gW, params.gH)};
        vk.Dispatch(Spirv("PackCS"), r, Groups(params.gW, 16), Groups(params.gH, 16));
        std::vector<VkResource> copy = {SampledPacked(ToPlane32(r[4]))};
        return vk.Draw(Spirv("FullscreenVS"), Spirv("CopyPS"), copy, VK_FORMAT_R8G8B8A8_UNORM, params.gW,
                       params.gH);
    }

    // The source size is read from the Y plane and the chroma outputs are half of w and h, so both
    // should be even. The rectangle is in output coordinates.
    DvModelPlaneSet Scale(const DvModelPlaneSet& src, uint32_t w, uint32_t h, const DvRect& dst) {
        const DvScaleParams params = MakeScaleParams(w, h, src.y.width, src.y.height, dst);
        std::vector<VkResource> r = {Uniform(params),
                                     Sampled16(0, src.y),
                                     Sampled16(1, src.cb),
                                     Sampled16(2, src.cr),
                                     Texel(3, VK_FORMAT_R32_SFLOAT, ScaleKernel().data(), kDvKernelWeights),
                                     Storage32(0, w, h),
                                     Storage32(1, w / 2, h / 2),
                                     Storage32(2, w / 2, h / 2)};
        vk.Dispatch(Spirv("ScaleCS"), r, Groups(w, 16), Groups(h, 16));
        return {ToPlane16(r[5]), ToPlane16(r[6]), ToPlane16(r[7])};
    }
};

// The model GPUs a frame is held to: the reference path, and the fast paths on one thread and on pools of
// several sizes, in each instruction set this processor runs, on the own pool and on oneTBB's.
std::vector<DvModelGpuOptions> ModelConfigurations() {
    // Starts with the reference path and adds four entries for each instruction set: three thread
    // counts on the own pool and one on oneTBB. That makes 5 configurations without AVX2 and 9
    // with it.
    std::vector<DvModelGpuOptions> all{{.paths = DvModelPaths::Reference}};
    std::vector<DvModelIsa> isas{DvModelIsa::Baseline};
    if (DvModelHasAvx2()) {
        isas.push_back(DvModelIsa::Avx2);
    }
    for (DvModelIsa isa : isas) {
        for (uint32_t threads : {1u, 3u, 8u}) {
            all.push_back({.threads = threads, .isa = isa});
        }
        all.push_back({.threads = 4, .isa = isa, .pool = DvModelPool::Tbb});
    }
    return all;
}

// Label for failure traces, such as "4 thread(s), AVX2, oneTBB". The reference entry returns early
// because it sets no thread count or instruction set. The brackets around the conditionals are
// needed, since + binds tighter than ?:.
std::string Describe(const DvModelGpuOptions& o) {
    if (o.paths == DvModelPaths::Reference) {
        return "reference paths";
    }
    return std::to_string(o.threads) + " thread(s), " + (o.isa == DvModelIsa::Avx2 ? "AVX2" : "baseline") +
           (o.pool == DvModelPool::Tbb ? ", oneTBB" : "");
}

std::vector<uint8_t> RandomPackets(std::mt19937& rng, std::size_t n) {
    std::vector<uint8_t> p(n);
    for (uint8_t& b : p) {
        b = static_cast<uint8_t>(rng());
    }
    return p;
}

TEST_F(ShaderTest, ReshapeFrameLetterboxedAndScaledMatchesTheModelGpu) {
    std::mt19937 rng(11);
    DvModelTexture bl = DvModelTexture::MakeP010(48, 20);
    for (uint16_t& v : bl.luma) {
        v = static_cast<uint16_t>((rng() % 1024) << 6);
    }
    for (uint16_t& v : bl.chroma) {
        v = static_cast<uint16_t>((rng() % 1024) << 6);
    }
    DvReshapeTables tables;
    for (auto& t : tables.table) {
        for (uint16_t& v : t) {
            v = static_cast<uint16_t>(rng() % 4096);
        }
    }
    DvLookupTable lookup{};
    // The model takes the tables as they are, while the shader reads one flat lookup buffer. Both
    // come from the same source here, so the flattening is part of what the test covers.
    FillReshapeLookup(tables, lookup);
    const std::vector<uint8_t> packets = RandomPackets(rng, 128);
    struct Case {
        const char* name;
        uint32_t outW, outH, placeX, placeY;
        DvRect mask, scaled;
        uint8_t topLeft;
    };
    // In the first case the 48 x 20 picture at (8, 10) ends at (56, 30), which is its mask. In the
    // second it is doubled to 96 x 40 and placed in rows 4 to 43 of a 48 high output. The empty
    // rectangle in the first case makes Present() false and so turns scaling off.
    const Case cases[] = {{"letterboxed", 96, 40, 8, 10, {8, 10, 56, 30}, {}, 1},
                          {"scaled", 96, 48, 0, 0, {0, 4, 96, 44}, {0, 4, 96, 44}, 0}};
    for (const Case& k : cases) {
        CDvModelGpu model;
        ASSERT_TRUE(model.Initialize({}).ok);
        DvModelTexture target = DvModelTexture::MakeRgba(DvTextureFormat::R8G8B8A8Unorm, k.outW, k.outH);
        DvPackRequest request;
        request.mask = k.mask;
        request.scaled = k.scaled;
        request.topLeft = k.topLeft;
        request.packets = packets;
        ASSERT_TRUE(model.ReshapeAndPack({bl.Handle(), 0, 48, 20}, k.placeX, k.placeY, tables, request,
                                         target.Handle(), true));

        GpuStages gpu{Vk()};
        const DvModelPlaneSet unpacked = gpu.Unpack(bl, 2);
        const bool scaled = k.scaled.Present();
        // With scaling, the reshape works at the picture's own 48 x 20 and the scaler then places
        // the result on the output. Without it, the reshape itself writes the full output size
        // with the picture at its offset.
        const uint32_t cw = scaled ? 48 : k.outW, chh = scaled ? 20 : k.outH;
        const DvReshapeParams rp = MakeReshapeParams(cw, chh, k.placeX, k.placeY, 48, 20);
        std::vector<VkResource> r = {Uniform(rp),
                                     Sampled16(0, unpacked.y),
                                     Sampled16(1, unpacked.cb),
                                     Sampled16(2, unpacked.cr),
                                     Texel(3, VK_FORMAT_R32_SINT, lookup.data(), lookup.size()),
                                     Storage32(0, cw, chh),
                                     Storage32(1, cw / 2, chh / 2),
                                     Storage32(2, cw / 2, chh / 2)};
        Vk().Dispatch(Spirv("ReshapeCS"), r, Groups(cw, 16), Groups(chh, 16));
        DvModelPlaneSet planes{ToPlane16(r[5]), ToPlane16(r[6]), ToPlane16(r[7])};
        if (scaled) {
            planes = gpu.Scale(planes, k.outW, k.outH, k.scaled);
        }
        // In both cases the planes already have the size of the output, so the pack origin is (0,
        // 0) and the mask alone marks the picture.
        const std::vector<uint8_t> bytes =
            gpu.PackAndCopy(planes, MakePackParams(k.outW, k.outH, packets, k.topLeft, k.mask, 0, 0));
        EXPECT_EQ(bytes, target.bytes) << k.name;
        // Reads the packet back out of the GPU's bytes. Comparing with the model alone would miss
        // an error that both share, while this ties the picture to the packet bytes that went in.
        LAB::DvRgbPicture picture{k.outW, k.outH, 0, LAB::DvChannelOrder::Rgba, bytes};
        const LAB::DvTunnelInspection seen = LAB::InspectTunnel(picture, 1);
        ASSERT_EQ(seen.packets.size(), 1u) << k.name; // random bytes: the CRC fails, but the packet is read
        EXPECT_TRUE(seen.packets[0].repeatsAgree) << k.name;
        // This form of std::equal takes its length from the first range, so packets must hold at
        // least as many bytes as the packet that was read.
        EXPECT_TRUE(std::equal(seen.packets[0].bytes.begin(), seen.packets[0].bytes.end(), packets.begin()))
            << k.name;
    }
}

TEST_F(ShaderTest, ComposeFrameWithHalfSizeElAndMmrMatchesTheModelGpu) {
    std::mt19937 rng(12);
    std::mt19937_64 rng64(13);
    DvModelTexture bl = DvModelTexture::MakeP010(64, 32);
    DvModelTexture el = DvModelTexture::MakeP010(32, 16);
    // Fills the base picture first and then the EL from the same generator. Swapping the two or
    // adding a draw in between changes all the data after it.
    for (DvModelTexture* t : {&bl, &el}) {
        for (uint16_t& v : t->luma) {
            v = static_cast<uint16_t>((rng() % 1024) << 6);
        }
        for (uint16_t& v : t->chroma) {
            v = static_cast<uint16_t>((rng() % 1024) << 6);
        }
    }
    DvComposerParams params;
    params.coef_log2_denom = 20;
    params.el_residual = 1;
    params.mmr = {0, 1, 1};
    // Each component has pivots of its own, so using those of another component would change the
    // result.
    params.first_pivot = {10, 20, 30};
    params.last_pivot = {1000, 1010, 1020};
    // Only component 0 gets a polynomial table, a ramp of 64 per code that ends at 1023 * 64 =
    // 65472, because the other two use MMR. All the nlq tables get residuals from -4096 to 4095.
    for (uint32_t c = 0; c < 1024; ++c) {
        params.poly_lut[0][c] = static_cast<int32_t>(64 * c);
        for (auto& lut : params.nlq_lut) {
            lut[c] = static_cast<int32_t>(rng() % 8192) - 4096;
        }
    }
    for (uint32_t comp = 1; comp <= 2; ++comp) {
        DvMmrPiece& piece = params.mmr_pieces[comp][0];
        // Component 1 uses 21 coefficients and component 2 uses 14. With a denominator of 20, the
        // constant 1 << 19 is 0.5 and the coefficients run from -1.0 to just below 1.0.
        piece.order = comp == 1 ? 3 : 2;
        piece.constant = int64_t{1} << 19;
        for (uint32_t i = 0; i < piece.order * 7; ++i) {
            piece.coef[i] = static_cast<int64_t>(rng64() % (1u << 21)) - (1 << 20);
        }
    }
    const std::vector<uint8_t> packets = RandomPackets(rng, 256);
    DvPackRequest request;
    // The 64 x 32 picture lies in rows 8 to 39 of a 48 high target. The top of the mask, originY
    // and the last argument of MakePackParams below all say 8 and have to change together.
    request.mask = {0, 8, 64, 40};
    request.packets = packets;
    request.originY = 8;
    const DvDecoderPicture elPicture{el.Handle(), 0, 32, 16};

    // The shader chain runs once, before the loop over the models, and its result is the common
    // yardstick for every configuration.
    GpuStages gpu{Vk()};
    const DvModelPlaneSet blPlanes = gpu.Unpack(bl, 2);
    const DvModelPlaneSet elPlanes = gpu.Unpack(el, 0);
    DvLookupTable lookup{};
    FillComposerLookup(params, lookup);
    DvModelPlaneSet up;
    // Pairs each EL plane with its target, so one loop handles all three. Only index 0 uses the
    // luma filter mode.
    const DvModelPlane16* sources[3] = {&elPlanes.y, &elPlanes.cb, &elPlanes.cr};
    DvModelPlane16* targets[3] = {&up.y, &up.cb, &up.cr};
    for (int i = 0; i < 3; ++i) {
        const DvElUpsampleParams p = MakeElUpsampleParams(sources[i]->width, sources[i]->height, i == 0);
        std::vector<VkResource> r = {Uniform(p), Sampled16(0, *sources[i]),
                                     Storage32(0, sources[i]->width, 2 * sources[i]->height)};
        Vk().Dispatch(Spirv("ElUpsampleCS"), r, Groups(sources[i]->width, 8),
                      Groups(2 * sources[i]->height, 8));
        *targets[i] = ToPlane16(r[2]);
    }
    // Mode 1 because the upsampled EL is 32 wide against 64 for the base, with the height already
    // equal. The chroma pass below has the same relation, 16 against 32.
    const DvComposeLumaParams lp = MakeComposeLumaParams(64, 32, 1, up.y.width);
    std::vector<VkResource> luma = {Uniform(lp), Sampled16(0, blPlanes.y), Sampled16(1, up.y),
                                    Texel(2, VK_FORMAT_R32_SINT, lookup.data(), lookup.size()),
                                    Storage32(0, 64, 32)};
    Vk().Dispatch(Spirv("ComposeLumaCS"), luma, Groups(64, 16), Groups(32, 16));
    const DvComposeChromaParams cp = MakeComposeChromaParams(params, 64, 32, 1, up.cb.width);
    std::vector<VkResource> chroma = {Uniform(cp),
                                      Sampled16(0, blPlanes.y),
                                      Sampled16(1, blPlanes.cb),
                                      Sampled16(2, blPlanes.cr),
                                      Sampled16(3, up.cb),
                                      Sampled16(4, up.cr),
                                      Texel(5, VK_FORMAT_R32_SINT, lookup.data(), lookup.size()),
                                      Storage32(0, 32, 16),
                                      Storage32(1, 32, 16)};
    Vk().Dispatch(Spirv("ComposeChromaCS"), chroma, Groups(32, 8), Groups(16, 8));
    // Collects the outputs of two separate passes: Y from entry 4 of the luma pass, Cb and Cr from
    // entries 7 and 8 of the chroma pass.
    const DvModelPlaneSet composed{ToPlane16(luma[4]), ToPlane16(chroma[7]), ToPlane16(chroma[8])};
    const std::vector<uint8_t> bytes =
        gpu.PackAndCopy(composed, MakePackParams(64, 48, packets, 0, request.mask, 0, 8));

    // The model's fused fast paths in each configuration, and its reference path.
    for (const DvModelGpuOptions& options : ModelConfigurations()) {
        // Adds the configuration to each failure message in this round, including those raised
        // inside ExpectPlane, whose own text names only the plane.
        SCOPED_TRACE(Describe(options));
        CDvModelGpu model(options);
        ASSERT_TRUE(model.Initialize({}).ok);
        DvModelTexture target = DvModelTexture::MakeRgba(DvTextureFormat::R8G8B8A8Unorm, 64, 48);
        ASSERT_TRUE(model.ComposeAndPack({bl.Handle(), 0, 64, 32}, &elPicture, params, request,
                                         target.Handle(), true));
        // The composed planes are compared before the packed bytes, and they are available only
        // after ComposeAndPack. If they agree and the bytes differ, the fault lies in packing or
        // copying and not in the composition.
        ExpectPlane(luma[4], model.ComposedPlanes().y, "composed Y");
        ExpectPlane(chroma[7], model.ComposedPlanes().cb, "composed Cb");
        ExpectPlane(chroma[8], model.ComposedPlanes().cr, "composed Cr");
        EXPECT_EQ(bytes, target.bytes);
    }
}

// A reshaped frame placed on a larger canvas, through the GPU object (the fast paths reshape straight from
// the P010 picture and pack and copy row by row) against the shaders one after the other.
TEST_F(ShaderTest, ReshapeFrameOnACanvasMatchesTheModelGpu) {
    std::mt19937 rng(21);
    DvModelTexture bl = DvModelTexture::MakeP010(46, 26);
    for (uint16_t& v : bl.luma) {
        v = static_cast<uint16_t>((rng() % 1024) << 6);
    }
    for (uint16_t& v : bl.chroma) {
        v = static_cast<uint16_t>((rng() % 1024) << 6);
    }
    DvReshapeTables tables;
    for (auto& t : tables.table) {
        for (uint16_t& v : t) {
            v = static_cast<uint16_t>(rng() % 4096);
        }
    }
    const std::vector<uint8_t> packets = RandomPackets(rng, 256);
    DvPackRequest request;
    // The 46 x 26 picture at (6, 10) ends at (52, 36), which is the mask given here. The same
    // offset goes to MakeReshapeParams and to ReshapeAndPack below.
    request.mask = {6, 10, 52, 36};
    request.packets = packets;
    request.topLeft = 1;

    GpuStages gpu{Vk()};
    const DvModelPlaneSet blPlanes = gpu.Unpack(bl, 2);
    DvLookupTable lookup{};
    FillReshapeLookup(tables, lookup);
    // The 58 x 46 canvas has chroma planes of 29 x 23, both odd, and the picture's 23 x 13 chroma
    // starts at (3, 5). Neither direction of the canvas is a multiple of 16, so the last groups
    // reach past the edge.
    const DvReshapeParams rp = MakeReshapeParams(58, 46, 6, 10, 46, 26);
    std::vector<VkResource> r = {Uniform(rp),
                                 Sampled16(0, blPlanes.y),
                                 Sampled16(1, blPlanes.cb),
                                 Sampled16(2, blPlanes.cr),
                                 Texel(3, VK_FORMAT_R32_SINT, lookup.data(), lookup.size()),
                                 Storage32(0, 58, 46),
                                 Storage32(1, 29, 23),
                                 Storage32(2, 29, 23)};
    Vk().Dispatch(Spirv("ReshapeCS"), r, Groups(58, 16), Groups(46, 16));
    const DvModelPlaneSet reshaped{ToPlane16(r[5]), ToPlane16(r[6]), ToPlane16(r[7])};
    const std::vector<uint8_t> bytes =
        gpu.PackAndCopy(reshaped, MakePackParams(58, 46, packets, 1, request.mask, 0, 0));

    // A new model object for each configuration, so no planes or buffers carry over from one round
    // to the next. The shader result from above stays the same for all of them.
    for (const DvModelGpuOptions& options : ModelConfigurations()) {
        SCOPED_TRACE(Describe(options));
        CDvModelGpu model(options);
        ASSERT_TRUE(model.Initialize({}).ok);
        DvModelTexture target = DvModelTexture::MakeRgba(DvTextureFormat::R8G8B8A8Unorm, 58, 46);
        ASSERT_TRUE(
            model.ReshapeAndPack({bl.Handle(), 0, 46, 26}, 6, 10, tables, request, target.Handle(), true));
        // Checks the whole canvas, border included, against the raw 32-bit outputs. The fast paths
        // must therefore also leave the same border values as the shader does.
        ExpectPlane(r[5], model.ComposedPlanes().y, "reshaped Y");
        ExpectPlane(r[6], model.ComposedPlanes().cb, "reshaped Cb");
        ExpectPlane(r[7], model.ComposedPlanes().cr, "reshaped Cr");
        EXPECT_EQ(bytes, target.bytes);
    }
}

} // namespace
} // namespace SIGWEAVE::TEST
