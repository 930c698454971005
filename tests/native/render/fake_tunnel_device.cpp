/*
 * Plays a GPU in plain memory, so that tunnel code can run and be checked without a graphics
 * driver. The device, its resources and its GPU objects share one FakeDeviceState: a test sets
 * results and failures there and reads back the recorded calls and counters. Textures are byte
 * arrays whose handles are converted to and from FakeTexture pointers. Those the tunnel creates
 * are owned by the shared state, those of the host by FakeHostDevice. Instead of composing
 * pictures, successful pack and overlay calls leave marker pixels, which a test can follow through
 * later copies.
 */
#include "fake_tunnel_device.h"

#include <cstring>
#include <stdexcept>

namespace SIGWEAVE::TEST {
namespace {

// Both YUV formats count 2 bytes per luma sample here, which gives them one row layout; each other
// format counts 4.
uint32_t BytesPerPixel(uint32_t format) {
    return format == kDxgiFormatP010 || format == kDxgiFormatNv12 ? 2 : 4;
}

// Builds a zero-filled texture with one separate buffer per array slice. Ownership passes to the
// caller, who files it as a tunnel or a host texture.
std::unique_ptr<FakeTexture> NewTexture(int device, uint32_t width, uint32_t height, uint32_t format,
                                        uint32_t arraySize) {
    auto texture = std::make_unique<FakeTexture>();
    texture->device = device;
    texture->width = width;
    texture->height = height;
    texture->format = format;
    texture->arraySize = arraySize;
    // The 16 extra bytes expose code that takes the row pitch for the plain row size: a P010 row
    // 1920 wide has 3856 bytes, not 3840.
    texture->rowPitch = static_cast<uint64_t>(width) * BytesPerPixel(format) + 16; // padded, like a driver
    const bool yuv = format == kDxgiFormatP010 || format == kDxgiFormatNv12;
    // The chroma rows follow the luma rows in the same buffer: height 1080 gives 1080 + 540 = 1620
    // rows.
    texture->rows = yuv ? height + height / 2 : height;
    texture->slices.assign(arraySize, std::vector<uint8_t>(texture->rowPitch * texture->rows));
    return texture;
}

// Records each pack and overlay request in the shared state and answers with the result the test
// has set there.
class FakeGpu final : public IDvGpu {
public:
    explicit FakeGpu(std::shared_ptr<FakeDeviceState> state) : m_state(std::move(state)) {}

    DvGpuInitResult Initialize(DvGpuDevice) override { return m_state->init; }
    void Reset() override {}
    bool ComposerAvailable() const override { return m_state->composerAvailable; }
    std::string_view BackendName() const override { return "D3D11"; } // it plays the Windows device
    std::string_view ComposerUnavailableReason() const override {
        return m_state->composerAvailable ? "" : "(no double-precision composer support)";
    }
    bool ChromaComposerAvailable() const override { return true; }
    // Becomes true with the first recorded pack call, even one that was told to fail, as Finish
    // records before it returns the result.
    bool TablesValid() const override { return !m_state->packs.empty(); }
    bool DescribeTexture(DvGpuTexture texture, DvTextureDesc& desc) const override {
        if (!texture) {
            return false;
        }
        const FakeTexture* t = AsFake(texture);
        desc.width = t->width;
        desc.height = t->height;
        desc.arraySize = t->arraySize;
        desc.sampleCount = 1;
        desc.format = t->format == kDxgiFormatP010            ? DvTextureFormat::P010
                      : t->format == kDxgiFormatR8G8B8A8Unorm ? DvTextureFormat::R8G8B8A8Unorm
                      : t->format == kDxgiFormatB8G8R8A8Unorm ? DvTextureFormat::B8G8R8A8Unorm
                                                              : DvTextureFormat::Other;
        return true;
    }
    // The parameters and tables are not looked at. The enhancement picture is copied when there is
    // one, and the flag tells its absence from a default picture.
    bool ComposeAndPack(const DvDecoderPicture& bl, const DvDecoderPicture* el, const DvComposerParams&,
                        const DvPackRequest& request, DvGpuTexture backBuffer, bool tablesChanged) override {
        PackCall call = Record(request, backBuffer, tablesChanged);
        call.base = bl;
        if (el != nullptr) {
            call.withEnhancement = true;
            call.enhancement = *el;
        }
        return Finish(std::move(call));
    }
    bool ReshapeAndPack(const DvDecoderPicture& bl, uint32_t placementX, uint32_t placementY,
                        const DvReshapeTables&, const DvPackRequest& request, DvGpuTexture backBuffer,
                        bool tablesChanged) override {
        PackCall call = Record(request, backBuffer, tablesChanged);
        call.reshape = true;
        call.base = bl;
        call.placementX = placementX;
        call.placementY = placementY;
        return Finish(std::move(call));
    }
    bool OverlayGui(DvGpuTexture packed, uint32_t packetCount, DvGpuTexture gui, DvGpuTexture,
                    DvGpuTexture output, const DvGuiConversion&, float guiPeak) override {
        // Recorded before the result is looked at, so failed overlays can be inspected too.
        m_state->overlays.push_back({packed, packetCount, gui, output, guiPeak});
        if (m_state->overlayResult && output) {
            // The marker sits next to pixel (0, 0), where Finish puts the pack number, so a
            // texture can show both.
            AsFake(output)->SetPixel(1, 0, 0xABCDEF01u);
        }
        return m_state->overlayResult;
    }

private:
    // Copies what the two pack calls have in common, including the packets themselves, so the
    // record stays usable after the request is gone.
    PackCall Record(const DvPackRequest& request, DvGpuTexture target, bool tablesChanged) {
        PackCall call;
        call.tablesChanged = tablesChanged;
        call.mask = request.mask;
        call.scaled = request.scaled;
        call.topLeft = request.topLeft;
        call.originX = request.originX;
        call.originY = request.originY;
        call.packets.assign(request.packets.begin(), request.packets.end());
        call.target = target;
        return call;
    }
    bool Finish(PackCall call) {
        // Read before the call is moved into the list.
        const DvGpuTexture target = call.target;
        m_state->packs.push_back(std::move(call));
        if (m_state->packResult && target) {
            // The number is the count after adding: the first pack writes 1, the second 2. A zero
            // pixel therefore means that no pack reached this texture.
            AsFake(target)->SetPixel(0, 0, static_cast<uint32_t>(m_state->packs.size()));
        }
        return m_state->packResult;
    }

    std::shared_ptr<FakeDeviceState> m_state;
};

// Creates, maps and copies textures for the tunnel and counts the live ones, so a test can compare
// creations with releases.
class FakeResources final : public IDvGpuResources {
public:
    explicit FakeResources(std::shared_ptr<FakeDeviceState> state) : m_state(std::move(state)) {}

    bool OnDevice(DvGpuTexture texture) const override {
        return texture && AsFake(texture)->device == m_state->id;
    }
    bool Describe(DvGpuTexture texture, DvResourceDesc& desc) const override {
        // The hook runs before the null check, so a test can act in the middle of a describe call,
        // whatever the texture.
        if (m_state->onDescribe) {
            m_state->onDescribe();
        }
        if (!texture) {
            return false;
        }
        const FakeTexture* t = AsFake(texture);
        desc = {t->width, t->height, 1, t->arraySize, t->format};
        return true;
    }
    DvGpuTexture CreateTexture(DvTextureUsage usage, uint32_t width, uint32_t height,
                               uint32_t dxgiFormat) override {
        // Returns a null handle and leaves the live count unchanged.
        if (m_state->failTextureCreation) {
            return {};
        }
        // The requested format counts for render targets only; each other usage gets P010.
        const uint32_t format = usage == DvTextureUsage::RenderTarget ? dxgiFormat : kDxgiFormatP010;
        auto texture = NewTexture(m_state->id, width, height, format, 1);
        texture->usage = usage;
        return Keep(std::move(texture));
    }
    DvGpuTexture CreateStagingCopy(DvGpuTexture source) override {
        const FakeTexture* s = AsFake(source);
        // Copies the description and the pixels of all slices. The flags are then reset, because
        // the copy belongs to the tunnel and is not mapped even if its source is. The source must
        // not be null.
        auto texture = std::make_unique<FakeTexture>(*s);
        texture->staging = true;
        texture->host = false;
        texture->mapped = false;
        return Keep(std::move(texture));
    }
    void ReleaseTexture(DvGpuTexture texture) override {
        FakeTexture* t = AsFake(texture);
        // Looks the texture up by address among those the tunnel owns. Erasing destroys it, so a
        // second release finds nothing and throws, as does the release of a host texture.
        for (auto it = m_state->textures.begin(); it != m_state->textures.end(); ++it) {
            if (it->get() == t) {
                m_state->textures.erase(it);
                --m_state->liveTunnelTextures;
                return;
            }
        }
        throw std::logic_error("released a texture twice or one the tunnel does not own");
    }
    DvGpuView CreateRenderTargetView(DvGpuTexture texture) override {
        ++m_state->liveViews;
        // A view is the texture's own pointer, which ClearRenderTarget casts back; the texture
        // must therefore live until the last clear through the view.
        return DvGpuView{texture.native};
    }
    void ReleaseView(DvGpuView) override { --m_state->liveViews; }
    void ClearRenderTarget(DvGpuView view, const float (&rgba)[4]) override {
        ++m_state->clears;
        auto* t = static_cast<FakeTexture*>(view.native);
        // Looks at red and alpha alone: {0, 0, 0, 0} fills with 0, while opaque black {0, 0, 0, 1}
        // fills with 0xFFFFFFFF, so the two clears can be told apart.
        const uint32_t value = rgba[3] == 0.0f && rgba[0] == 0.0f ? 0u : 0xFFFFFFFFu;
        for (uint32_t y = 0; y < t->height; ++y) {
            for (uint32_t x = 0; x < t->width; ++x) {
                // SetPixel writes four bytes per pixel into slice 0, so the target must have a
                // four-byte format.
                t->SetPixel(x, y, value);
            }
        }
    }
    bool MapForWrite(DvGpuTexture texture, DvMappedTexture& mapped) override { return Map(texture, mapped); }
    bool MapForRead(DvGpuTexture texture, DvMappedTexture& mapped) override { return Map(texture, mapped); }
    void Unmap(DvGpuTexture texture) override { AsFake(texture)->mapped = false; }
    // Treats both textures as YUV and copies one array slice of the source into slice 0 of the
    // destination. The region starts at the top left and must fit into both.
    void CopyRegion(DvGpuTexture destination, DvGpuTexture source, uint32_t srcSubresource, uint32_t width,
                    uint32_t height) override {
        FakeTexture* d = AsFake(destination);
        FakeTexture* s = AsFake(source);
        const uint64_t bytes = static_cast<uint64_t>(width) * BytesPerPixel(s->format);
        for (uint32_t y = 0; y < height; ++y) {
            // Row by row, since the two textures may differ in row pitch.
            std::memcpy(d->Row(0, y), s->Row(srcSubresource, y), bytes);
        }
        // The chroma plane begins below each texture's own full height, not below the copied one:
        // when a 1088-row source feeds a 1080-row target, chroma row 0 goes from row 1088 to row
        // 1080.
        for (uint32_t y = 0; y < height / 2; ++y) {
            std::memcpy(d->Row(0, d->height + y), s->Row(srcSubresource, s->height + y), bytes);
        }
    }
    void CopyWhole(DvGpuTexture destination, DvGpuTexture source) override {
        ++m_state->copiesWhole;
        FakeTexture* d = AsFake(destination);
        const FakeTexture* s = AsFake(source);
        // The throw makes a mismatch fail the test loudly. The pitch comparison also catches
        // formats of different pixel size.
        if (d->width != s->width || d->height != s->height || d->rowPitch != s->rowPitch) {
            throw std::logic_error("CopyWhole between textures of different shapes");
        }
        d->slices[0] = s->slices[0];
    }

private:
    // Moves the texture into the shared state and counts it; the raw pointer is taken first, as
    // the move empties the smart pointer.
    DvGpuTexture Keep(std::unique_ptr<FakeTexture> texture) {
        FakeTexture* raw = texture.get();
        m_state->textures.push_back(std::move(texture));
        ++m_state->liveTunnelTextures;
        return AsHandle(raw);
    }
    bool Map(DvGpuTexture texture, DvMappedTexture& mapped) {
        FakeTexture* t = AsFake(texture);
        // Mapping twice without an Unmap in between fails and leaves the output untouched.
        if (t->mapped) {
            return false;
        }
        t->mapped = true;
        mapped.data = t->slices[0].data();
        mapped.rowPitch = t->rowPitch;
        return true;
    }

    std::shared_ptr<FakeDeviceState> m_state;
};

class FakeTunnelDevice final : public IDvTunnelDevice {
public:
    // The state is copied, not moved, as both members need a share of it.
    explicit FakeTunnelDevice(std::shared_ptr<FakeDeviceState> state) : m_state(state), m_resources(state) {}
    // The counter lives in the shared state, so a test can read it after the device is gone.
    ~FakeTunnelDevice() override { ++m_state->deviceReleases; }
    bool HasImmediateContext() const override { return m_state->hasContext; }
    void ReleaseContext() override { ++m_state->contextReleases; }
    // The state's address serves as the device handle, so each device adopted from one host
    // reports the same one.
    DvGpuDevice Device() const override { return DvGpuDevice{m_state.get()}; }
    std::unique_ptr<IDvGpu> CreateGpu() override { return MakeFakeGpu(m_state); }
    IDvGpuResources& Resources() override { return m_resources; }

private:
    std::shared_ptr<FakeDeviceState> m_state;
    FakeResources m_resources;
};

} // namespace

// Reads 16 bits, low byte first: 40 03 gives 0x0340. The offset counts bytes, not samples, and
// rows from height on reach the chroma plane.
uint16_t FakeTexture::Sample(uint32_t row, uint32_t byteOffset) const {
    const uint8_t* p = slices[0].data() + rowPitch * row + byteOffset;
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t FakeTexture::Pixel(uint32_t x, uint32_t y) const {
    const uint8_t* p = slices[0].data() + rowPitch * y + 4ull * x;
    // Widened before the shifts, because a byte of 128 or more shifted by 24 would not fit in a
    // signed int.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Stores the low byte first, the order Pixel reads: 0xABCDEF01 becomes 01 EF CD AB. Coordinates
// are not checked.
void FakeTexture::SetPixel(uint32_t x, uint32_t y, uint32_t value) {
    uint8_t* p = slices[0].data() + rowPitch * y + 4ull * x;
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The state exists from the start, so a test can set failures before the device is adopted.
FakeHostDevice::FakeHostDevice() : state(std::make_shared<FakeDeviceState>()) {}

// Each call makes a new device on the same state, so the counters add up over several adoptions.
std::unique_ptr<IDvTunnelDevice> FakeHostDevice::Adopt(DvLog& /*log*/) {
    return std::make_unique<FakeTunnelDevice>(state);
}

// The host keeps the texture, so it stays out of the tunnel's list and live count. The returned
// pointer is valid as long as the host keeps it, and adding further textures doesn't move it.
FakeTexture* FakeHostDevice::MakeTexture(uint32_t width, uint32_t height, uint32_t dxgiFormat,
                                         uint32_t arraySize) {
    auto texture = NewTexture(state->id, width, height, dxgiFormat, arraySize);
    texture->host = true;
    FakeTexture* raw = texture.get();
    m_hostTextures.push_back(std::move(texture));
    return raw;
}

FakeTexture* FakeHostDevice::MakeForeignTexture(uint32_t width, uint32_t height, uint32_t dxgiFormat) {
    FakeTexture* texture = MakeTexture(width, height, dxgiFormat);
    // Another device id makes OnDevice answer false; ownership stays with this host as usual.
    texture->device = state->id + 1000;
    return texture;
}

// Gives a GPU without a tunnel device around it; the GPU holds a share of the state and keeps it
// alive.
std::unique_ptr<IDvGpu> MakeFakeGpu(std::shared_ptr<FakeDeviceState> state) {
    return std::make_unique<FakeGpu>(std::move(state));
}

} // namespace SIGWEAVE::TEST
