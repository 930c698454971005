// The CPU model's resource operations as the layer cache uses them every frame: an upload texture mapped
// for writing, filled in the D3D11 P010 layout and unmapped, frame after frame.
#include "sigweave/gpu/model/model_host_device.h"

#include <gtest/gtest.h>

#include <cstring>

namespace SIGWEAVE {
namespace {

constexpr uint32_t kDxgiFormatP010 = 104;

TEST(ModelResources, AnUploadMappedEveryFrameReusesItsImageAndEachUnmapDeliversThatFrame) {
    CDvModelResources resources(std::make_shared<DvModelDeviceTextures>());
    const DvGpuTexture upload = resources.CreateTexture(DvTextureUsage::UploadP010, 6, 4, kDxgiFormatP010);
    ASSERT_TRUE(upload);
    const auto* texture = static_cast<const DvModelTexture*>(upload.native);
    const void* first = nullptr;
    for (uint16_t frame = 1; frame <= 3; ++frame) {
        DvMappedTexture mapped{};
        ASSERT_TRUE(resources.MapForWrite(upload, mapped));
        DvMappedTexture again{};
        EXPECT_FALSE(resources.MapForWrite(upload, again)) << "a texture that is mapped already";
        EXPECT_FALSE(resources.MapForRead(upload, again));
        ASSERT_EQ(mapped.rowPitch, 12u);
        if (frame == 1) {
            first = mapped.data;
        }
        EXPECT_EQ(mapped.data, first) << "frame " << frame << ": a new image";
        // Luma rows (4 × 6 samples), then chroma rows (2 × 3 pairs), each sample frame · 100 + its index.
        auto* bytes = static_cast<uint8_t*>(mapped.data);
        for (uint16_t i = 0; i < 24 + 12; ++i) {
            const uint16_t v = static_cast<uint16_t>(frame * 100 + i);
            std::memcpy(bytes + 2 * i, &v, 2);
        }
        resources.Unmap(upload);
        EXPECT_EQ(texture->luma[0], frame * 100);
        EXPECT_EQ(texture->luma[23], frame * 100 + 23);
        EXPECT_EQ(texture->chroma[0], frame * 100 + 24);
        EXPECT_EQ(texture->chroma[11], frame * 100 + 35);
    }
    // A read map encodes the texture again into the same image.
    DvMappedTexture read{};
    ASSERT_TRUE(resources.MapForRead(upload, read));
    uint16_t v = 0;
    std::memcpy(&v, static_cast<const uint8_t*>(read.data) + 2 * 35, 2);
    EXPECT_EQ(v, 335);
    resources.Unmap(upload);
    resources.ReleaseTexture(upload);
    EXPECT_FALSE(resources.OnDevice(upload));
}

} // namespace
} // namespace SIGWEAVE
