// The whole frame path through the exports on the CPU model, read back by the tunnel inspector: what the
// television would receive.
#include "sigweave.h"

#include "lab/tunnel/inspector.h"
#include "sigweave/gpu/model/model_host_device.h"
#include "sigweave/metadata/testing/blob_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace SIGWEAVE {
namespace {

constexpr uint32_t kW = 640;
constexpr uint32_t kH = 360;

// Copies the texture's size and pixel bytes as they are and derives only the channel order: BGRA
// for B8G8R8A8Unorm, RGBA for any other format.
LAB::DvTunnelInspection Inspect(const DvModelTexture& picture) {
    LAB::DvRgbPicture rgb;
    rgb.width = picture.desc.width;
    rgb.height = picture.desc.height;
    rgb.order = picture.desc.format == DvTextureFormat::B8G8R8A8Unorm ? LAB::DvChannelOrder::Bgra
                                                                      : LAB::DvChannelOrder::Rgba;
    rgb.bytes = picture.bytes;
    return LAB::InspectTunnel(rgb);
}

class TunnelModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        tunnel = swv_create(&host, nullptr, nullptr, nullptr);
        ASSERT_NE(tunnel, nullptr);
        luma.assign(kW * kH, 400);
        // Evaluated from left to right: 640 / 2 * 360 / 2 = 57600 samples, a quarter of the luma
        // count, which is 4:2:0 chroma.
        cb.assign(kW / 2 * kH / 2, 512);
        cr.assign(kW / 2 * kH / 2, 512);
        layer.kind = SWV_LAYER_YUV_PLANES;
        layer.width = kW;
        layer.height = kH;
        // The layer holds bare pointers into the three vectors, so these must not be resized or
        // reassigned between here and the last render.
        layer.planes[0] = luma.data();
        layer.planes[1] = cb.data();
        layer.planes[2] = cr.data();
        // Pitches are in bytes. A luma row is 640 samples of two bytes, 1280; a chroma row is 320
        // samples of two bytes, 640, which happens to equal kW.
        layer.pitches[0] = 2 * kW;
        layer.pitches[1] = kW;
        layer.pitches[2] = kW;
    }
    void TearDown() override { swv_destroy(tunnel); }

    int32_t Render(const std::vector<std::byte>& blob, int32_t flags) {
        return swv_render(tunnel, reinterpret_cast<const uint8_t*>(blob.data()), blob.size(), &layer, nullptr,
                          back.Handle().native, flags, nullptr);
    }

    // Only the peak in the first extension differs between calls, so two blobs with different
    // arguments differ in their display metadata and in nothing else.
    static std::vector<std::byte> Blob(uint16_t maxPq) {
        LAB::DvBlobDescription d = LAB::TypicalBlobDescription();
        d.extensions[0].level1.max_pq = maxPq;
        return LAB::WriteMetadataBlob(d);
    }

    // Must stay above back, whose initializer calls into it: members are initialized in
    // declaration order. The host also outlives the tunnel, because TearDown runs before any
    // member is destroyed.
    CDvModelHostDevice host;
    swv_tunnel* tunnel = nullptr;
    DvModelTexture& back = host.MakeHostTexture(DvTextureFormat::B8G8R8A8Unorm, kW, kH);
    std::vector<uint16_t> luma, cb, cr;
    DvLayerDesc layer{};
};

TEST_F(TunnelModelTest, ThePackedPictureCarriesTheMetadataAndItsSequenceNumber) {
    // With the direct flag the packed picture is in the back buffer when the call returns, so it
    // can be inspected without swv_finish.
    ASSERT_EQ(Render(Blob(2081), SWV_RENDER_DIRECT), 1);
    LAB::DvTunnelInspection first = Inspect(back);
    ASSERT_TRUE(first.complete) << first.error;
    ASSERT_FALSE(first.packets.empty());
    EXPECT_TRUE(first.packets[0].crcOk);
    EXPECT_EQ(first.packets[0].sequence, 0);
    EXPECT_EQ(first.dm.signalBitDepth, 12);

    ASSERT_EQ(Render(Blob(2500), SWV_RENDER_DIRECT), 1);
    LAB::DvTunnelInspection second = Inspect(back);
    ASSERT_TRUE(second.complete) << second.error;
    EXPECT_EQ(second.packets[0].sequence, 1) << "changed DM bytes advance the sequence number";
    EXPECT_NE(second.dmBytes, first.dmBytes);

    DvFrameStatus status{};
    // The caller fills in size and version before the call to say which layout of the structure it
    // passes.
    status.size = SWV_FRAME_STATUS_V2_SIZE;
    status.version = 2;
    ASSERT_EQ(swv_get_frame_status(tunnel, &status), 1);
    EXPECT_EQ(status.mode, 1u);
    EXPECT_EQ(status.guiPeak, 200.0f);
}

TEST_F(TunnelModelTest, TheGuiIsBlendedWithoutDestroyingTheMetadata) {
    // Without the direct flag the frame waits in the tunnel until swv_finish writes it to the back
    // buffer.
    ASSERT_EQ(Render(Blob(2081), 0), 1);
    void* guiHandle = nullptr;
    ASSERT_EQ(swv_gui_texture(tunnel, &guiHandle), 1);
    auto* gui = static_cast<DvModelTexture*>(guiHandle);
    ASSERT_EQ(gui->desc.width, kW);
    // The GUI texture is handed out fully transparent, so a host that draws nothing covers
    // nothing.
    EXPECT_EQ(gui->Rgba(10, 10), (std::array<uint8_t, 4>{0, 0, 0, 0}));
    for (uint32_t y = 0; y < kH; ++y) {
        for (uint32_t x = 0; x < kW; ++x) {
            gui->SetRgba(x, y, {200, 200, 200, 255}); // an opaque GUI over everything, metadata rows too
        }
    }
    // The 1 asks for the GUI to be blended in. Complete metadata afterwards shows that the opaque
    // grey did not replace the bits that carry it.
    ASSERT_EQ(swv_finish(tunnel, 1, back.Handle().native), 1);
    LAB::DvTunnelInspection inspection = Inspect(back);
    EXPECT_TRUE(inspection.complete) << inspection.error;

    // Without a GUI the packed picture is copied as it is.
    ASSERT_EQ(Render(Blob(2081), 0), 1);
    ASSERT_EQ(swv_finish(tunnel, 0, back.Handle().native), 1);
    EXPECT_TRUE(Inspect(back).complete);
}

} // namespace
} // namespace SIGWEAVE
