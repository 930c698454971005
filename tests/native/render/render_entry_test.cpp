/*
 * Drives the tunnel through DvRender, DvGuiTexture and DvFinish on a fake device and checks what
 * that device recorded: packs, overlays, copies, live textures and log lines. A render copies the
 * layers into textures the tunnel keeps, then packs the frame into a video target or, with
 * SWV_RENDER_DIRECT, straight into the back buffer. In target mode the host may fetch a GUI
 * texture to draw on, and DvFinish brings the result to the back buffer, which needs a successful
 * render of the same size before it. Warnings, dumps and debug lines depend on state that outlasts
 * a call, so the order of renders within a test matters. The picture probe is tested apart from
 * this, on plain byte arrays.
 */
#include "sigweave/render/render_entry.h"

#include "output/worker/output_rig.h"
#include "relay_fixture.h"
#include "sigweave/render/frame_probe.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace SIGWEAVE {
namespace {

using TEST::FakeTexture;

class RenderEntryTest : public TEST::RelayFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(Create());
        // Drops what was logged while the tunnel was made, so that the tests count only their own
        // lines.
        log.Clear();
        back = host.MakeTexture(1920, 1080, kDxgiFormatR8G8B8A8Unorm);
        // Four slices, numbered 0 to 3; the slice tests read slice 2 and ask for the absent slice
        // 4.
        decoded = host.MakeTexture(1920, 1080, kDxgiFormatP010, 4);
        blob = Blob();
    }

    // A null backBuffer stands for the member back, so a render without a back buffer cannot be
    // tested through this helper and has to call DvRender itself.
    int32_t Render(const DvLayerDesc& base, const DvLayerDesc* el = nullptr, int32_t flags = 0,
                   FakeTexture* backBuffer = nullptr) {
        return DvRender(relay, reinterpret_cast<const uint8_t*>(blob.data()), blob.size(), &base, el,
                        backBuffer != nullptr ? backBuffer : back, flags, nullptr);
    }
    // The plain case: slice 0 of the decoder texture, no enhancement layer. The layer takes its
    // size from the texture at each call.
    int32_t Render(int32_t flags = 0) {
        const DvLayerDesc base = TextureLayer(decoded);
        return Render(base, nullptr, flags);
    }

    // Both textures belong to the fake device. Some tests point back at a small one, to keep dumps
    // and debug lines short.
    FakeTexture* back = nullptr;
    FakeTexture* decoded = nullptr;
    // Metadata for a single layer by default; tests that compose an enhancement layer replace it
    // with DualLayerBlob().
    std::vector<std::byte> blob;
};

// Each call spoils one argument and leaves the others valid, so a refusal can only come from that
// one.
TEST_F(RenderEntryTest, RefusesMissingArgumentsAndForeignTextures) {
    const DvLayerDesc base = TextureLayer(decoded);
    const auto* bytes = reinterpret_cast<const uint8_t*>(blob.data());
    EXPECT_EQ(DvRender(nullptr, bytes, blob.size(), &base, nullptr, back, 0, nullptr), 0);
    EXPECT_EQ(DvRender(relay, nullptr, blob.size(), &base, nullptr, back, 0, nullptr), 0);
    EXPECT_EQ(DvRender(relay, bytes, 0, &base, nullptr, back, 0, nullptr), 0);
    EXPECT_EQ(DvRender(relay, bytes, blob.size(), nullptr, nullptr, back, 0, nullptr), 0);
    EXPECT_EQ(DvRender(relay, bytes, blob.size(), &base, nullptr, nullptr, 0, nullptr), 0);
    FakeTexture* foreignBack = host.MakeForeignTexture(1920, 1080, kDxgiFormatR8G8B8A8Unorm);
    EXPECT_EQ(Render(base, nullptr, 0, foreignBack), 0);
    // Size and format are right here; only the owning device differs.
    const DvLayerDesc foreignBase = TextureLayer(host.MakeForeignTexture(1920, 1080, kDxgiFormatP010));
    EXPECT_EQ(Render(foreignBase), 0);
    EXPECT_TRUE(host.state->packs.empty());
    EXPECT_EQ(log.Count("Dolby Vision tunnel:"), 0u) << "these refusals are silent";
}

TEST_F(RenderEntryTest, BackBufferFormatsAndTheirOnceOnlyWarning) {
    EXPECT_EQ(Render(), 1);
    FakeTexture* bgra = host.MakeTexture(1920, 1080, kDxgiFormatB8G8R8A8Unorm);
    const DvLayerDesc base = TextureLayer(decoded);
    EXPECT_EQ(Render(base, nullptr, 0, bgra), 1);
    FakeTexture* tenBit = host.MakeTexture(1920, 1080, kDxgiFormatR10G10B10A2Unorm);
    EXPECT_EQ(Render(base, nullptr, 0, tenBit), 0);
    EXPECT_EQ(Render(base, nullptr, 0, tenBit), 0);
    // The format is an accepted one, so only the size can refuse this buffer, and it must not add
    // a format warning.
    FakeTexture* tiny = host.MakeTexture(1, 1, kDxgiFormatR8G8B8A8Unorm);
    EXPECT_EQ(Render(base, nullptr, 0, tiny), 0);
    EXPECT_EQ(log.Count("Dolby Vision tunnel: the back buffer (1920x1080, format 24) is not 8-bit RGB; set "
                        "d3d11-output-format=rgba8."),
              1u);
    // Two refused renders, one line: the warning is given once and not per frame.
    EXPECT_EQ(log.Count("is not 8-bit RGB"), 1u);
}

TEST_F(RenderEntryTest, DecoderTexturesMustBeP010) {
    FakeTexture* nv12 = host.MakeTexture(1920, 1080, kDxgiFormatNv12);
    const DvLayerDesc base = TextureLayer(nv12);
    EXPECT_EQ(Render(base), 0);
    EXPECT_EQ(Render(base), 0);
    EXPECT_EQ(
        log.Count("Dolby Vision tunnel: base-layer decoder textures are format 103 (1920x1080), not P010."),
        1u);

    // An accepted base layer with a refused enhancement layer still packs, without it.
    const DvLayerDesc goodBase = TextureLayer(decoded);
    // Half the base layer's size, which would be accepted, so the format is the only reason to
    // leave this layer out.
    FakeTexture* elNv12 = host.MakeTexture(960, 540, kDxgiFormatNv12);
    const DvLayerDesc el = TextureLayer(elNv12);
    blob = DualLayerBlob();
    EXPECT_EQ(Render(goodBase, &el), 1);
    EXPECT_FALSE(host.state->packs.back().withEnhancement);
    // The base layer's refusal above has already used up the warning, so the enhancement layer is
    // dropped without a line.
    EXPECT_EQ(log.Count("not P010"), 1u) << "one flag for both layers";

    // A slice beyond the array, or a texture smaller than the layer, is refused too.
    DvLayerDesc slice = TextureLayer(decoded);
    // The array has slices 0 to 3, so 4 is the first one past its end.
    slice.arraySlice = 4;
    EXPECT_EQ(Render(slice), 0);
    DvLayerDesc larger = TextureLayer(decoded);
    // The layer claims 2048 columns of a texture that has 1920.
    larger.width = 2048;
    EXPECT_EQ(Render(larger), 0);
}

TEST_F(RenderEntryTest, TheArraySliceIsCopiedIntoTheLayerCache) {
    // Only slice 2 is marked, so a copy of the wrong slice would show. Samples are 16 bits with
    // the low byte first: C0 FF reads as 0xFFC0.
    decoded->Row(2, 0)[0] = 0xC0;
    decoded->Row(2, 0)[1] = 0xFF;
    // Chroma follows the 1080 luma rows, so its first row is row 1080. Byte 2 there is the low
    // byte of the second sample.
    decoded->Row(2, 1080)[2] = 0x40; // first chroma row
    DvLayerDesc base = TextureLayer(decoded);
    base.arraySlice = 2;
    ASSERT_EQ(Render(base), 1);
    FakeTexture* cache = TEST::AsFake(relay->baseLayer.texture.Get());
    EXPECT_EQ(cache->Sample(0, 0), 0xFFC0);
    EXPECT_EQ(cache->Sample(1080, 2), 0x0040);
    // The pack must read the tunnel's own copy and not the decoder's texture.
    EXPECT_EQ(TEST::AsFake(host.state->packs.back().base.texture), cache);
}

// Kind 2 passes three planes of 10-bit samples, which are shifted and interleaved on the way into
// the cache; kind 1 passes two planes that are already laid out as P010.
TEST_F(RenderEntryTest, CpuPlaneLayersAndTheirPitches) {
    const uint32_t w = 64, h = 32;
    std::vector<uint16_t> luma(w * h, 0), chroma(w * h / 2, 0), cb(w / 2 * h / 2, 0), cr(w / 2 * h / 2, 0);
    luma[0] = 1023; // kind 2: 10-bit value in the low bits
    luma[w * (h - 1) + w - 1] = 1;
    cb[0] = 512;
    cr[0] = 1023;
    DvLayerDesc yuv{};
    yuv.kind = SWV_LAYER_YUV_PLANES;
    // 65 x 33 is treated as 64 x 32, since chroma covers pairs of columns and rows.
    yuv.width = w + 1; // odd sizes lose their lowest bit
    yuv.height = h + 1;
    yuv.planes[0] = luma.data();
    yuv.planes[1] = cb.data();
    yuv.planes[2] = cr.data();
    // Pitches are in bytes: 64 luma samples take 128, the 32 samples of a Cb or Cr row take 64.
    yuv.pitches[0] = 2 * w;
    yuv.pitches[1] = w; // w/2 samples of 2 bytes
    yuv.pitches[2] = w;
    ASSERT_EQ(Render(yuv), 1);
    FakeTexture* cache = TEST::AsFake(relay->baseLayer.texture.Get());
    EXPECT_EQ(cache->width, w);
    EXPECT_EQ(cache->Sample(0, 0), 0xFFC0) << "1023 << 6: all ten high bits set";
    // The last luma sample is in row 31 at byte 126. Its value 1 becomes 64 after the shift by 6.
    EXPECT_EQ(cache->Sample(h - 1, 2 * (w - 1)), 1u << 6);
    // Row 32 is the first chroma row of the cache. The two source planes alternate there, so Cb
    // sits at byte 0 and Cr at byte 2.
    EXPECT_EQ(cache->Sample(h, 0), 512u << 6) << "Cb first";
    EXPECT_EQ(cache->Sample(h, 2), 0xFFC0) << "then Cr";
    EXPECT_EQ(host.state->packs.back().base.width, w);

    std::vector<uint16_t> p010Luma(w * h, 0x1234), p010Chroma(w * h / 2, 0x5678);
    DvLayerDesc p010{};
    p010.kind = SWV_LAYER_P010_PLANES;
    p010.width = w;
    p010.height = h;
    p010.planes[0] = p010Luma.data();
    p010.planes[1] = p010Chroma.data();
    p010.pitches[0] = 2 * w;
    p010.pitches[1] = 2 * w;
    ASSERT_EQ(Render(p010), 1);
    // The pointer from the first render is still used here, which relies on a layer of the same
    // size keeping its cache texture.
    EXPECT_EQ(cache->Sample(0, 0), 0x1234) << "kind 1 is copied unchanged";
    // The last chroma sample: row 32 + 16 - 1 = 47, byte 126.
    EXPECT_EQ(cache->Sample(h + h / 2 - 1, 2 * (w - 1)), 0x5678);

    struct Case {
        const char* name;
        DvLayerDesc layer;
    };
    // Each entry copies a layer that was accepted above and spoils one field. A pitch of 2w - 2 =
    // 126 bytes is one sample short of a 128-byte row, and w - 2 = 62 is one short for Cr.
    std::vector<Case> refused;
    refused.push_back({"kind 1 luma pitch 2w - 2", p010});
    refused.back().layer.pitches[0] = 2 * w - 2;
    refused.push_back({"kind 1 chroma pitch 2w - 2", p010});
    refused.back().layer.pitches[1] = 2 * w - 2;
    refused.push_back({"kind 2 Cr pitch w - 2", yuv});
    refused.back().layer.pitches[2] = w - 2;
    refused.push_back({"kind 2 without Cr", yuv});
    refused.back().layer.planes[2] = nullptr;
    refused.push_back({"kind 1 without chroma", p010});
    refused.back().layer.planes[1] = nullptr;
    refused.push_back({"kind 3", p010});
    refused.back().layer.kind = 3;
    // Width 1 loses its lowest bit and becomes 0, which leaves no picture.
    refused.push_back({"width 1", p010});
    refused.back().layer.width = 1;
    for (const auto& c : refused) {
        EXPECT_EQ(Render(c.layer), 0) << c.name;
    }
}

TEST_F(RenderEntryTest, ALayerOfAnotherSizeRemakesTheCacheAndItsUploadTexture) {
    // The upload texture is mapped with the layer's rows: one kept from a smaller layer would be overrun.
    auto planes = [](uint32_t w, uint32_t h, uint16_t value, std::vector<uint16_t>& luma,
                     std::vector<uint16_t>& chroma) {
        // The layer only points into these vectors, so the caller owns them and must keep them
        // until the render returns. Chroma holds value + 1, which tells the planes apart in the
        // cache.
        luma.assign(size_t{w} * h, value);
        chroma.assign(size_t{w} * h / 2, static_cast<uint16_t>(value + 1));
        DvLayerDesc layer{};
        layer.kind = SWV_LAYER_P010_PLANES;
        layer.width = w;
        layer.height = h;
        layer.planes[0] = luma.data();
        layer.planes[1] = chroma.data();
        layer.pitches[0] = 2 * static_cast<int64_t>(w);
        layer.pitches[1] = 2 * static_cast<int64_t>(w);
        return layer;
    };
    std::vector<uint16_t> smallLuma, smallChroma, bigLuma, bigChroma;
    // Direct mode keeps the count of live textures down to the layer's own pair, as no video
    // target is made.
    ASSERT_EQ(Render(planes(64, 32, 0x1000, smallLuma, smallChroma), nullptr, SWV_RENDER_DIRECT), 1);
    EXPECT_EQ(host.state->liveTunnelTextures, 2) << "layer texture and upload texture";

    ASSERT_EQ(Render(planes(128, 64, 0x2000, bigLuma, bigChroma), nullptr, SWV_RENDER_DIRECT), 1);
    // Both pointers are fetched again after the render, because the textures of the smaller layer
    // are gone by then.
    FakeTexture* cache = TEST::AsFake(relay->baseLayer.texture.Get());
    FakeTexture* upload = TEST::AsFake(relay->baseLayer.upload.Get());
    EXPECT_EQ(cache->width, 128u);
    EXPECT_EQ(upload->width, 128u);
    EXPECT_EQ(upload->height, 64u);
    // Row 64 + 31 = 95, byte 254: the far corner, which is reached only if both textures have the
    // new size.
    EXPECT_EQ(cache->Sample(64 + 31, 2 * 127), 0x2001) << "last chroma sample of the larger layer";
    EXPECT_EQ(host.state->liveTunnelTextures, 2) << "the smaller pair was released";

    // A texture layer of another size drops the upload texture with the old layer texture.
    ASSERT_EQ(Render(SWV_RENDER_DIRECT), 1);
    // A decoder texture is copied on the device, so no upload texture is needed, and the old one
    // no longer fits the layer.
    EXPECT_FALSE(relay->baseLayer.upload);
    EXPECT_EQ(TEST::AsFake(relay->baseLayer.texture.Get())->width, 1920u);
    EXPECT_EQ(host.state->liveTunnelTextures, 1);
}

TEST_F(RenderEntryTest, EnhancementLayerSizes) {
    blob = DualLayerBlob();
    FakeTexture* base1081 = host.MakeTexture(1921, 1081, kDxgiFormatP010);
    const DvLayerDesc base = TextureLayer(base1081);
    struct Case {
        uint32_t w, h;
        bool composed;
    };
    // Sizes are compared after dropping the lowest bit, so the base counts as 1920x1080. 961x541
    // becomes 960x540, exactly half, and is composed, as is the full size. 1280x720 is neither.
    const Case cases[] = {{961, 541, true}, {1920, 1080, true}, {1280, 720, false}, {1281, 721, false}};
    for (const auto& c : cases) {
        FakeTexture* elTexture = host.MakeTexture(c.w, c.h, kDxgiFormatP010);
        const DvLayerDesc el = TextureLayer(elTexture);
        // An unsupported enhancement size does not fail the render; the base layer is packed
        // alone.
        ASSERT_EQ(Render(base, &el), 1) << c.w;
        EXPECT_EQ(host.state->packs.back().withEnhancement, c.composed) << c.w << "x" << c.h;
        EXPECT_EQ(host.state->packs.back().base.width, 1920u);
    }
    EXPECT_EQ(
        log.Count("Dolby Vision enhancement layer: 1280x720 for a 1920x1080 base layer is not supported; "
                  "composing without it."),
        1u);
    // The fourth case rounds to 1280x720 again and adds no second line.
    EXPECT_EQ(log.Count("Dolby Vision enhancement layer:"), 1u);
}

TEST_F(RenderEntryTest, DirectModeHasNoGuiTextureAndFinishesAtOnce) {
    ASSERT_EQ(Render(SWV_RENDER_DIRECT), 1);
    EXPECT_EQ(TEST::AsFake(host.state->packs.back().target), back) << "packed straight into the back buffer";
    void* gui = nullptr;
    // There is no GUI texture to hand out, because the frame is already in the back buffer.
    EXPECT_EQ(DvGuiTexture(relay, &gui), 0);
    const int copies = host.state->copiesWhole;
    // Succeeds although a GUI is announced, but has nothing left to do: no copy and no overlay may
    // follow.
    EXPECT_EQ(DvFinish(relay, 1, back), 1);
    EXPECT_EQ(host.state->copiesWhole, copies);
    EXPECT_TRUE(host.state->overlays.empty());
}

TEST_F(RenderEntryTest, TargetModeWithGuiTextureAndFinish) {
    ASSERT_EQ(Render(), 1);
    FakeTexture* video = TEST::AsFake(relay->videoTarget.texture.Get());
    ASSERT_NE(video, back);
    EXPECT_EQ(TEST::AsFake(host.state->packs.back().target), video);
    EXPECT_EQ(video->format, kDxgiFormatR8G8B8A8Unorm);

    void* gui = nullptr;
    ASSERT_EQ(DvGuiTexture(relay, &gui), 1);
    auto* guiTexture = static_cast<FakeTexture*>(gui);
    EXPECT_EQ(guiTexture->width, 1920u);
    EXPECT_EQ(guiTexture->format, kDxgiFormatR8G8B8A8Unorm);
    // Without the clearing, remains of earlier drawing would be laid over the video.
    EXPECT_EQ(guiTexture->Pixel(5, 5), 0u) << "cleared to transparent";
    void* again = nullptr;
    ASSERT_EQ(DvGuiTexture(relay, &again), 1);
    EXPECT_EQ(again, gui) << "reused while the size stays";

    ASSERT_EQ(DvFinish(relay, 1, back), 1);
    // An assertion, because back() on an empty list is undefined.
    ASSERT_EQ(host.state->overlays.size(), 1u);
    const TEST::OverlayCall& overlay = host.state->overlays.back();
    EXPECT_EQ(TEST::AsFake(overlay.packed), video);
    EXPECT_EQ(TEST::AsFake(overlay.gui), guiTexture);
    EXPECT_EQ(TEST::AsFake(overlay.output), back);
    // The overlay has to be given the packet count of the frame just packed, so it is compared
    // with the pipeline's own number.
    EXPECT_EQ(overlay.packetCount, relay->pipeline->LastPacketCount());
    EXPECT_EQ(overlay.guiPeak, 200.0f);

    // Without a GUI the video target is copied; a failed overlay falls back to the copy as well.
    ASSERT_EQ(Render(), 1);
    ASSERT_EQ(DvFinish(relay, 0, back), 1);
    // The fake pack writes its call number into pixel (0, 0), so equal pixels show that this
    // frame's video target reached the back buffer.
    EXPECT_EQ(back->Pixel(0, 0), video->Pixel(0, 0));
    host.state->overlayResult = false;
    ASSERT_EQ(Render(), 1);
    // Taken after the render, so that only the copy made by DvFinish is counted.
    const int copies = host.state->copiesWhole;
    ASSERT_EQ(DvFinish(relay, 1, back), 1);
    EXPECT_EQ(host.state->copiesWhole, copies + 1);

    // Another back-buffer size than the rendered one, and a failed render, finish nothing.
    FakeTexture* other = host.MakeTexture(1280, 720, kDxgiFormatR8G8B8A8Unorm);
    EXPECT_EQ(DvFinish(relay, 0, other), 0);
    const DvLayerDesc nv12 = TextureLayer(host.MakeTexture(1920, 1080, kDxgiFormatNv12));
    // The failed render also withdraws the good frame before it: neither DvFinish nor DvGuiTexture
    // may use that older picture.
    EXPECT_EQ(Render(nv12), 0);
    EXPECT_EQ(DvFinish(relay, 0, back), 0);
    EXPECT_EQ(DvGuiTexture(relay, &gui), 0);
}

TEST_F(RenderEntryTest, TheOutputGatePacksOnlyIntoAnEnteredOutputOfTheBackBuffersSize) {
    // The tunnel reads the state of a real switch whose worker enters the lab's television.
    testing::OutputRig rig;
    // Kept so that it can be put back at the end: the rig and its switch are gone when this
    // function returns, while the fixture destroys the tunnel only later.
    CDvOutputSwitch* const registered = relay->outputSwitch;
    relay->outputSwitch = rig.outputSwitch.get();
    relay->dvRequested = true;
    EXPECT_EQ(Render(), 0) << "requested, not entered yet";
    ASSERT_EQ(rig.PlayUntilSettled(23.976, 0), kDvOutputOn);
    EXPECT_EQ(Render(), 0) << "entered at 3840x2160, the back buffer is 1920x1080";
    rig.LeaveUntilIdle();
    // Now the output is entered at the back buffer's size, so the same render that was refused
    // above passes.
    ASSERT_EQ(rig.PlayUntilSettled(23.976, 1920), kDvOutputOn);
    EXPECT_EQ(Render(), 1);
    // With the request withdrawn the state of the output no longer counts: the rig is idle below
    // and the frame is still packed.
    relay->dvRequested = false;
    rig.LeaveUntilIdle();
    EXPECT_EQ(Render(), 1) << "without a request every frame passes";
    EXPECT_EQ(log.Count("not packed"), 0u) << "the gate refuses silently and counts nothing";
    EXPECT_EQ(relay->pipeline->NotPackedCount(), 0u);
    relay->outputSwitch = registered;
}

TEST_F(RenderEntryTest, TheChosenFrameIsDumpedOnce) {
    // The TMP folder C:\Temp of the fixture's environment lies under the temporary drive root.
    const std::filesystem::path dump = driveRoot / "C" / "Temp" / "swv_frame.raw";
    environment.Set(L"SWV_DUMP_AT", L"3");
    back = host.MakeTexture(64, 32, kDxgiFormatB8G8R8A8Unorm);
    for (int frame = 1; frame <= 2; ++frame) {
        ASSERT_EQ(Render(SWV_RENDER_DIRECT), 1);
    }
    EXPECT_FALSE(std::filesystem::exists(dump));
    ASSERT_EQ(Render(SWV_RENDER_DIRECT), 1);
    ASSERT_TRUE(std::filesystem::exists(dump));
    std::ifstream in(dump, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file starts with width, height and format, 4 bytes each, and goes on with 4 bytes per
    // pixel: 12 + 64 * 32 * 4 = 8204. The three values are below 256, so checking their first
    // bytes is enough.
    ASSERT_EQ(bytes.size(), 12u + 64u * 32u * 4u);
    EXPECT_EQ(bytes[0], 64);
    EXPECT_EQ(bytes[4], 32);
    EXPECT_EQ(bytes[8], kDxgiFormatB8G8R8A8Unorm);
    EXPECT_EQ(bytes[12], 3) << "the third pack's marker";
    EXPECT_EQ(log.Count("Dolby Vision tunnel: frame 3 written for SWV_DUMP_AT."), 1u);
    // Removed so that a second dump by the fourth frame would be noticed.
    std::filesystem::remove(dump);
    ASSERT_EQ(Render(SWV_RENDER_DIRECT), 1);
    EXPECT_FALSE(std::filesystem::exists(dump));

    // None of these is a valid frame number. "5x" begins with the very frame asked for, so a
    // parser that stops at the first odd character would accept it. The last value is 2^64, one
    // more than 64 bits can hold.
    for (const wchar_t* value : {L"three", L"5x", L"", L"18446744073709551616"}) {
        environment.Set(L"SWV_DUMP_AT", value);
        EXPECT_FALSE(DvDumpFrameRequested(environment, "SWV_DUMP_AT", 5)) << "value " << value;
    }
    EXPECT_EQ(host.state->liveTunnelTextures, 1)
        << "the staging copy is released again (only the layer cache stays)";
}

TEST_F(RenderEntryTest, DebugStatisticsLinesForChosenFrameNumbers) {
    relay->debugFrames = true;
    back = host.MakeTexture(64, 32, kDxgiFormatR8G8B8A8Unorm);
    for (int frame = 1; frame <= 12; ++frame) {
        ASSERT_EQ(Render(SWV_RENDER_DIRECT), 1);
    }
    EXPECT_EQ(log.Count("DV debug frame [render-direct] #"), 10u);
    // top0 is the first pixel, which holds the pack's call number: 0x0a for the tenth.
    EXPECT_EQ(log.Count("DV debug frame [render-direct] #10: 64x32 fmt=28 top0=0x0000000a "), 1u);
    EXPECT_EQ(log.Count("#11:"), 0u);

    // The numbers tried fit a rule of the first ten frames and then each 300th one. This limits
    // the log during long playback.
    for (uint64_t n : {1ull, 10ull, 300ull, 600ull, 900ull}) {
        EXPECT_TRUE(DvDebugFrameSelected(n)) << n;
    }
    for (uint64_t n : {11ull, 299ull, 301ull}) {
        EXPECT_FALSE(DvDebugFrameSelected(n)) << n;
    }
}

TEST_F(RenderEntryTest, FinishDumpsTheGuiOfTheChosenFrameAndLogsItsStatistics) {
    const std::filesystem::path dump = driveRoot / "C" / "Temp" / "swv_gui.raw";
    environment.Set(L"SWV_DUMP_GUI_AT", L"2");
    relay->debugFrames = true;
    back = host.MakeTexture(64, 32, kDxgiFormatR8G8B8A8Unorm);
    void* gui = nullptr;

    ASSERT_EQ(Render(), 1);
    ASSERT_EQ(DvGuiTexture(relay, &gui), 1);
    ASSERT_EQ(DvFinish(relay, 1, back), 1);
    EXPECT_FALSE(std::filesystem::exists(dump));
    // In target mode a frame gives two lines, one when it is packed and one when it is finished.
    EXPECT_EQ(log.Count("DV debug frame [render-frame] #1: 64x32 fmt=28 "), 1u);
    EXPECT_EQ(log.Count("DV debug frame [finish-gui] #1: 64x32 fmt=28 "), 1u);

    ASSERT_EQ(Render(), 1);
    ASSERT_EQ(DvGuiTexture(relay, &gui), 1);
    // Drawn after DvGuiTexture, which clears the texture for the new frame, and before DvFinish,
    // which writes the dump.
    static_cast<FakeTexture*>(gui)->SetPixel(3, 1, 0x80402010u); // what the host drew
    ASSERT_EQ(DvFinish(relay, 1, back), 1);
    ASSERT_TRUE(std::filesystem::exists(dump));
    std::ifstream in(dump, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 12u + 64u * 32u * 4u);
    EXPECT_EQ(bytes[0], 64);
    EXPECT_EQ(bytes[4], 32);
    EXPECT_EQ(bytes[8], kDxgiFormatR8G8B8A8Unorm);
    // Pixel (3, 1) starts at byte 12 + (64 + 3) * 4 = 280. The value is stored low byte first, so
    // 0x10 comes first and 0x80 is at byte 283.
    const size_t drawn = 12 + (1 * 64 + 3) * 4;
    EXPECT_EQ(bytes[drawn], 0x10);
    EXPECT_EQ(bytes[drawn + 3], 0x80);
    EXPECT_EQ(log.Count("Dolby Vision tunnel: frame 2 written for SWV_DUMP_GUI_AT."), 1u);
    // The two dump variables work separately: asking for the GUI must not write the frame file.
    EXPECT_FALSE(std::filesystem::exists(driveRoot / "C" / "Temp" / "swv_frame.raw"));

    // The next frame's GUI texture is transparent again; without a GUI the video target is copied.
    ASSERT_EQ(Render(), 1);
    ASSERT_EQ(DvGuiTexture(relay, &gui), 1);
    EXPECT_EQ(static_cast<FakeTexture*>(gui)->Pixel(3, 1), 0u);
    ASSERT_EQ(DvFinish(relay, 0, back), 1);
    EXPECT_EQ(log.Count("DV debug frame [finish-copy] #3: 64x32 fmt=28 "), 1u);
    for (const auto& line : log.Lines()) {
        // The count above matches only the beginning of the line, so its ending is checked on the
        // full text.
        if (line.text.find("[finish-copy]") != std::string::npos) {
            EXPECT_TRUE(line.text.ends_with(" time=0.00ms.")) << line.text;
        }
    }
    EXPECT_EQ(log.Count("written for SWV_DUMP_GUI_AT"), 1u);
}

TEST(FrameProbe, SamplesAGridAndHashesIt) {
    // 64 x 32 is sampled at every other column of every other row: make exactly those pixels black.
    const uint32_t w = 64, h = 32;
    std::vector<uint8_t> pixels(w * h * 4, 0xFF);
    for (uint32_t y = 0; y < h; y += 2) {
        for (uint32_t x = 0; x < w; x += 2) {
            // Blackens 32 * 16 = 512 pixels, the whole sampled grid, alpha included. The others
            // stay white, so reading one pixel off the grid would show in nonBlack.
            std::fill_n(pixels.begin() + (y * w + x) * 4, 4, 0);
        }
    }
    pixels[(1 * w + 0) * 4 + 2] = 0x80; // not sampled anyway
    DvPictureProbe probe = DvProbePicture(pixels.data(), w * 4, w, h);
    EXPECT_EQ(probe.nonBlack, 0u);
    EXPECT_EQ(probe.top0, 0u);
    // The second pixel is reported although its column is not part of the grid.
    EXPECT_EQ(probe.top1, 0xFFFFFFFFu);
    uint32_t hash = 0x811C9DC5u;
    for (int i = 0; i < 32 * 16; ++i) {
        // Each sample goes into the hash as one 32-bit value. The xor with black changes nothing,
        // so what remains is 512 multiplications.
        hash = (hash ^ 0u) * 16777619u;
    }
    EXPECT_EQ(probe.hash, hash);

    // The two link-black colours (0x000080 and 0x800000 in the low 24 bits) count as black; alpha is ignored.
    const uint32_t values[] = {0xFF000080u, 0x00800000u, 0x00000081u};
    std::vector<uint8_t> three(3 * 4);
    for (int i = 0; i < 3; ++i) {
        for (int b = 0; b < 4; ++b) {
            // Writes the low byte first, the order in which the probe reads a pixel back.
            three[i * 4 + b] = static_cast<uint8_t>(values[i] >> (8 * b));
        }
    }
    // One row of 3 pixels, 12 bytes long. A picture this small is sampled at every pixel, and its
    // centre is the second one.
    probe = DvProbePicture(three.data(), 12, 3, 1);
    EXPECT_EQ(probe.nonBlack, 1u);
    EXPECT_EQ(probe.center, 0x00800000u);
    uint32_t expected = 0x811C9DC5u;
    for (uint32_t v : values) {
        // The hash takes the full value, alpha included, although the black test ignores alpha.
        expected = (expected ^ v) * 16777619u;
    }
    EXPECT_EQ(probe.hash, expected);
}

} // namespace
} // namespace SIGWEAVE
