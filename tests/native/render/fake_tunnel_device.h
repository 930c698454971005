// A test double of the host device: textures in memory, a GPU object that records what the frame
// pipeline asks of it, and the resource operations over the same textures. What a pack "draws" is a
// marker (the call number) in the first pixel of the target, enough to see which picture reached where.
#pragma once

#include "sigweave/gpu/host_device.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace SIGWEAVE::TEST {

struct FakeTexture {
    int device = 0;
    DvTextureUsage usage = DvTextureUsage::LayerP010;
    bool host = false; // made by the test, not by the tunnel
    bool staging = false;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t arraySize = 1;
    uint32_t format = 0;
    uint64_t rowPitch = 0;
    uint32_t rows = 0;                        // per slice (P010: height * 3 / 2)
    std::vector<std::vector<uint8_t>> slices; // rows * rowPitch bytes each
    bool mapped = false;

    uint8_t* Row(uint32_t slice, uint32_t row) { return slices[slice].data() + rowPitch * row; }
    uint16_t Sample(uint32_t row, uint32_t byteOffset) const;
    uint32_t Pixel(uint32_t x, uint32_t y) const;
    void SetPixel(uint32_t x, uint32_t y, uint32_t value);
};

struct PackCall {
    bool reshape = false;
    bool tablesChanged = false;
    bool withEnhancement = false;
    DvDecoderPicture base;
    DvDecoderPicture enhancement;
    uint32_t placementX = 0;
    uint32_t placementY = 0;
    DvRect mask;
    DvRect scaled;
    uint8_t topLeft = 0;
    uint32_t originX = 0;
    uint32_t originY = 0;
    std::vector<uint8_t> packets;
    DvGpuTexture target;
};

struct OverlayCall {
    DvGpuTexture packed;
    uint32_t packetCount = 0;
    DvGpuTexture gui;
    DvGpuTexture output;
    float guiPeak = 0;
};

// Shared state of one fake device: its textures, what its GPU objects were asked, the faults to inject.
struct FakeDeviceState {
    int id = 1;
    bool hasContext = true;
    DvGpuInitResult init{true, 0, {}};
    bool composerAvailable = true;
    bool packResult = true;
    bool overlayResult = true;
    bool failTextureCreation = false;
    std::function<void()> onDescribe; // may throw, to reach the exception wall
    std::vector<PackCall> packs;
    std::vector<OverlayCall> overlays;
    std::vector<std::unique_ptr<FakeTexture>> textures;
    int liveTunnelTextures = 0;
    int liveViews = 0;
    int contextReleases = 0;
    int deviceReleases = 0;
    int clears = 0;
    int copiesWhole = 0;
};

class FakeHostDevice final : public IDvHostDeviceSource {
public:
    FakeHostDevice();
    std::unique_ptr<IDvTunnelDevice> Adopt(DvLog& log) override;

    // A host texture (decoder picture or back buffer) on this device.
    FakeTexture* MakeTexture(uint32_t width, uint32_t height, uint32_t dxgiFormat, uint32_t arraySize = 1);
    // A texture of another device.
    FakeTexture* MakeForeignTexture(uint32_t width, uint32_t height, uint32_t dxgiFormat);

    std::shared_ptr<FakeDeviceState> state;

private:
    std::vector<std::unique_ptr<FakeTexture>> m_hostTextures;
};

// A GPU object over the fake state (also usable alone, for pipeline tests).
std::unique_ptr<IDvGpu> MakeFakeGpu(std::shared_ptr<FakeDeviceState> state);

inline FakeTexture* AsFake(DvGpuTexture texture) {
    return static_cast<FakeTexture*>(texture.native);
}
inline DvGpuTexture AsHandle(FakeTexture* texture) {
    return DvGpuTexture{texture};
}

} // namespace SIGWEAVE::TEST
