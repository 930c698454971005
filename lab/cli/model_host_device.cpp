/*
 * Plays the part of a graphics device with textures held in ordinary memory, so that the tunnel
 * can create, map, copy and clear them without a GPU. The host device and the tunnel devices it
 * hands out through Adopt share one DvModelDeviceTextures. A handle is the plain address of a
 * DvModelTexture and belongs to the device when one of the two lists holds that address. Each
 * mapping has to be ended with Unmap before the same texture can be mapped again, and for P010
 * textures Unmap is also the step that stores what was written.
 */
#include "lab/cli/model_host_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>

namespace SIGWEAVE::LAB {

// The state shared by the host device and its tunnel devices. Textures are held by unique_ptr so
// that their addresses stay the same when a list grows; handles and the keys of both maps depend
// on that.
struct DvModelDeviceTextures {
    std::vector<std::unique_ptr<DvModelTexture>> host;   // made by the host
    std::vector<std::unique_ptr<DvModelTexture>> tunnel; // made by the tunnel's resource operations
    // Textures mapped right now: P010 ones through a byte copy in the mapped layout (luma rows, then the
    // chroma rows with the same pitch), RGBA ones directly.
    std::map<const DvModelTexture*, std::vector<uint8_t>> mappedP010;
    // An entry exists for a mapped texture of either format, so its presence means "mapped"; the
    // value tells writing from reading.
    std::map<const DvModelTexture*, bool> mappedForWrite;

    // Compares addresses only, so a handle from elsewhere is turned down without being
    // dereferenced.
    bool Owns(const DvModelTexture* texture) const {
        const auto has = [texture](const std::unique_ptr<DvModelTexture>& t) { return t.get() == texture; };
        return std::any_of(host.begin(), host.end(), has) || std::any_of(tunnel.begin(), tunnel.end(), has);
    }
};

namespace {

// The cast checks nothing. Where a handle may be foreign, OnDevice has to be asked before the
// result is used.
DvModelTexture* AsModel(DvGpuTexture texture) {
    return static_cast<DvModelTexture*>(texture.native);
}

uint32_t DxgiOf(DvTextureFormat format) {
    switch (format) {
    case DvTextureFormat::P010:
        return kDxgiFormatP010;
    case DvTextureFormat::R8G8B8A8Unorm:
        return kDxgiFormatR8G8B8A8Unorm;
    case DvTextureFormat::B8G8R8A8Unorm:
        return kDxgiFormatB8G8R8A8Unorm;
    default:
        // Zero stands for a format without a counterpart in this list.
        return 0;
    }
}

// A chroma row holds pairs of two-byte samples, four bytes a pair. A chroma width of 960 gives
// 3840 bytes, which is also a luma row of 1920 two-byte samples, so one pitch serves both planes.
uint64_t P010RowBytes(const DvModelTexture& t) {
    return uint64_t{t.ChromaWidth()} * 4;
}

class CDvModelResources final : public IDvGpuResources {
public:
    explicit CDvModelResources(std::shared_ptr<DvModelDeviceTextures> textures)
        : m_textures(std::move(textures)) {}

    bool OnDevice(DvGpuTexture texture) const override {
        return texture && m_textures->Owns(AsModel(texture));
    }

    bool Describe(DvGpuTexture texture, DvResourceDesc& desc) const override {
        if (!OnDevice(texture)) {
            return false;
        }
        const DvModelTexture& t = *AsModel(texture);
        desc = {t.desc.width, t.desc.height, 1, t.desc.arraySize, DxgiOf(t.desc.format)};
        return true;
    }

    // Returns an empty handle for a zero size or an unsupported target format. Any usage other
    // than RenderTarget gets a P010 texture, and dxgiFormat is not consulted for it.
    DvGpuTexture CreateTexture(DvTextureUsage usage, uint32_t width, uint32_t height,
                               uint32_t dxgiFormat) override {
        if (width == 0 || height == 0) {
            return {};
        }
        DvModelTexture texture;
        if (usage == DvTextureUsage::RenderTarget) {
            if (dxgiFormat != kDxgiFormatR8G8B8A8Unorm && dxgiFormat != kDxgiFormatB8G8R8A8Unorm) {
                return {}; // the model only has 8-bit RGBA targets
            }
            texture = DvModelTexture::MakeRgba(dxgiFormat == kDxgiFormatR8G8B8A8Unorm
                                                   ? DvTextureFormat::R8G8B8A8Unorm
                                                   : DvTextureFormat::B8G8R8A8Unorm,
                                               width, height);
        } else {
            texture = DvModelTexture::MakeP010(width, height);
        }
        return Keep(std::move(texture));
    }

    DvGpuTexture CreateStagingCopy(DvGpuTexture source) override {
        if (!OnDevice(source)) {
            return {};
        }
        // Copies the texture object with its description and samples, so the copy has the shape
        // that CopyWhole demands.
        return Keep(DvModelTexture(*AsModel(source)));
    }

    // Accepts only textures made through this interface. One made by the host is in the other list
    // and raises the logic_error.
    void ReleaseTexture(DvGpuTexture texture) override {
        auto& tunnel = m_textures->tunnel;
        const auto it =
            std::find_if(tunnel.begin(), tunnel.end(),
                         [&](const std::unique_ptr<DvModelTexture>& t) { return t.get() == texture.native; });
        if (it == tunnel.end()) {
            throw std::logic_error("the tunnel released a texture it does not own");
        }
        // The entries are keyed by address, and a later texture may be given the same one; a
        // leftover entry would make it look mapped. They must go before the texture, whose pointer
        // is the key.
        m_textures->mappedP010.erase(it->get());
        m_textures->mappedForWrite.erase(it->get());
        tunnel.erase(it);
    }

    // The view is the texture's own address under another type. A texture without RGBA bytes gets
    // an empty view, because ClearRenderTarget writes RGBA pixels.
    DvGpuView CreateRenderTargetView(DvGpuTexture texture) override {
        return OnDevice(texture) && !AsModel(texture)->bytes.empty() ? DvGpuView{texture.native}
                                                                     : DvGpuView{};
    }
    // A view owns nothing, so there is nothing to free.
    void ReleaseView(DvGpuView) override {}

    void ClearRenderTarget(DvGpuView view, const float (&rgba)[4]) override {
        DvModelTexture& t = *static_cast<DvModelTexture*>(view.native);
        std::array<uint8_t, 4> value{};
        for (size_t c = 0; c < 4; ++c) {
            // Clamping first keeps the result within a byte; 0.5 gives 127.5, which rounds to 128.
            value[c] = static_cast<uint8_t>(std::lround(std::clamp(rgba[c], 0.0f, 1.0f) * 255.0f));
        }
        for (uint32_t y = 0; y < t.desc.height; ++y) {
            for (uint32_t x = 0; x < t.desc.width; ++x) {
                t.SetRgba(x, y, value);
            }
        }
    }

    bool MapForWrite(DvGpuTexture texture, DvMappedTexture& mapped) override {
        return Map(texture, mapped, true);
    }
    bool MapForRead(DvGpuTexture texture, DvMappedTexture& mapped) override {
        return Map(texture, mapped, false);
    }

    // Ends a mapping. A P010 texture mapped for writing gets its samples from the byte copy; one
    // mapped for reading just loses the copy, so changes made to it are not kept. RGBA bytes were
    // written in place and need only their entry removed. A texture that is not mapped is left as
    // it is.
    void Unmap(DvGpuTexture texture) override {
        DvModelTexture* t = AsModel(texture);
        const auto bytes = m_textures->mappedP010.find(t);
        if (bytes != m_textures->mappedP010.end()) {
            if (m_textures->mappedForWrite[t]) {
                const uint64_t pitch = P010RowBytes(*t);
                const auto sample = [&](uint64_t row, uint64_t index) {
                    const uint8_t* p = bytes->second.data() + row * pitch + 2 * index;
                    // The low byte comes first: 0x40 followed by 0x1F is 0x1F40.
                    return static_cast<uint16_t>(p[0] | (p[1] << 8));
                };
                for (uint32_t y = 0; y < t->desc.height; ++y) {
                    for (uint32_t x = 0; x < t->desc.width; ++x) {
                        t->luma[size_t{y} * t->desc.width + x] = sample(y, x);
                    }
                }
                // The chroma rows follow the luma rows in the copy, so with a height of 1080 the
                // first one is row 1080. Both values of each pair are copied, hence twice the
                // chroma width.
                for (uint32_t y = 0; y < t->ChromaHeight(); ++y) {
                    for (uint32_t i = 0; i < 2 * t->ChromaWidth(); ++i) {
                        t->chroma[size_t{y} * 2 * t->ChromaWidth() + i] = sample(t->desc.height + y, i);
                    }
                }
            }
            m_textures->mappedP010.erase(bytes);
        }
        m_textures->mappedForWrite.erase(t);
    }

    // Copies the top-left width x height samples of one source slice to the same corner of the
    // destination's first slice. The region must fit inside both textures.
    void CopyRegion(DvGpuTexture destination, DvGpuTexture source, uint32_t srcSubresource, uint32_t width,
                    uint32_t height) override {
        DvModelTexture& d = *AsModel(destination);
        const DvModelTexture& s = *AsModel(source);
        if (s.desc.format != DvTextureFormat::P010 || d.desc.format != DvTextureFormat::P010) {
            throw std::logic_error("CopyRegion of a texture that is not P010");
        }
        // Slices lie one after another in each plane. At 1920 x 1080 a luma slice has 2073600
        // samples, so slice 2 starts at sample 4147200.
        const size_t slicePlane = size_t{s.desc.width} * s.desc.height;
        const size_t sliceChroma = size_t{s.ChromaWidth()} * s.ChromaHeight() * 2;
        for (uint32_t y = 0; y < height; ++y) {
            std::copy_n(s.luma.begin() + static_cast<std::ptrdiff_t>(srcSubresource * slicePlane +
                                                                     size_t{y} * s.desc.width),
                        width, d.luma.begin() + static_cast<std::ptrdiff_t>(size_t{y} * d.desc.width));
        }
        // Chroma has half the rows. A row of width luma samples has width / 2 pairs, which is
        // again width values, so the count is the same as for luma.
        for (uint32_t y = 0; y < height / 2; ++y) {
            std::copy_n(s.chroma.begin() + static_cast<std::ptrdiff_t>(srcSubresource * sliceChroma +
                                                                       size_t{y} * 2 * s.ChromaWidth()),
                        width,
                        d.chroma.begin() + static_cast<std::ptrdiff_t>(size_t{y} * 2 * d.ChromaWidth()));
        }
    }

    void CopyWhole(DvGpuTexture destination, DvGpuTexture source) override {
        DvModelTexture& d = *AsModel(destination);
        const DvModelTexture& s = *AsModel(source);
        // The storage is replaced as a whole while the description stays, so differing shapes
        // would leave the two at odds.
        if (d.desc.width != s.desc.width || d.desc.height != s.desc.height ||
            d.desc.format != s.desc.format) {
            throw std::logic_error("CopyWhole between textures of different shapes");
        }
        d.luma = s.luma;
        d.chroma = s.chroma;
        d.bytes = s.bytes;
    }

private:
    // Puts the texture in the tunnel's list, the one ReleaseTexture searches. The handle is taken
    // after the move, when the texture has its final address.
    DvGpuTexture Keep(DvModelTexture texture) {
        m_textures->tunnel.push_back(std::make_unique<DvModelTexture>(std::move(texture)));
        return m_textures->tunnel.back()->Handle();
    }

    // Shared by both mapping calls. Fails for a texture of another device and for one already
    // mapped, in either direction.
    bool Map(DvGpuTexture texture, DvMappedTexture& mapped, bool forWrite) {
        if (!OnDevice(texture)) {
            return false;
        }
        DvModelTexture* t = AsModel(texture);
        if (m_textures->mappedForWrite.count(t) != 0) {
            return false; // already mapped
        }
        m_textures->mappedForWrite[t] = forWrite;
        if (t->desc.format != DvTextureFormat::P010) {
            // Hands out the texture's own storage, so writes take effect at once.
            mapped.data = t->bytes.data();
            mapped.rowPitch = uint64_t{t->desc.width} * 4;
            return true;
        }
        const uint64_t pitch = P010RowBytes(*t);
        std::vector<uint8_t>& bytes = m_textures->mappedP010[t];
        // The copy starts as zeros and is not filled for writing. The writer has to supply the
        // whole picture, because Unmap stores every sample of it, including those left at zero.
        bytes.assign(pitch * (t->desc.height + t->ChromaHeight()), 0);
        if (!forWrite) {
            // Stores the low byte first, the order in which Unmap reads samples back.
            const auto put = [&](uint64_t row, uint64_t index, uint16_t v) {
                bytes[row * pitch + 2 * index] = static_cast<uint8_t>(v);
                bytes[row * pitch + 2 * index + 1] = static_cast<uint8_t>(v >> 8);
            };
            for (uint32_t y = 0; y < t->desc.height; ++y) {
                for (uint32_t x = 0; x < t->desc.width; ++x) {
                    put(y, x, t->luma[size_t{y} * t->desc.width + x]);
                }
            }
            for (uint32_t y = 0; y < t->ChromaHeight(); ++y) {
                for (uint32_t i = 0; i < 2 * t->ChromaWidth(); ++i) {
                    put(t->desc.height + y, i, t->chroma[size_t{y} * 2 * t->ChromaWidth() + i]);
                }
            }
        }
        // The pointer stays valid until Unmap or ReleaseTexture erases the entry; mapping other
        // textures does not move it, since std::map keeps its elements in place.
        mapped.data = bytes.data();
        mapped.rowPitch = pitch;
        return true;
    }

    std::shared_ptr<DvModelDeviceTextures> m_textures;
};

// The device as the tunnel sees it. There is no real context or device behind it, so those calls
// have nothing to acquire or release, and the work is done by m_resources and the model GPU.
class CDvModelTunnelDevice final : public IDvTunnelDevice {
public:
    CDvModelTunnelDevice(std::shared_ptr<DvModelDeviceTextures> textures, uint32_t threads)
        : m_resources(std::move(textures)), m_threads(threads) {}

    bool HasImmediateContext() const override { return true; }
    void ReleaseContext() override {}
    DvGpuDevice Device() const override { return DvGpuDevice{}; }
    std::unique_ptr<IDvGpu> CreateGpu() override {
        DvModelGpuOptions options;
        options.threads = m_threads;
        // Each call makes a new GPU object with the host's thread count.
        return CreateDvModelGpu(options);
    }
    IDvGpuResources& Resources() override { return m_resources; }

private:
    // Holds a share of the texture state, so the textures live on while a tunnel device exists,
    // even after the host device is gone.
    CDvModelResources m_resources;
    uint32_t m_threads;
};

} // namespace

// A thread count of 0 is raised to 1.
CDvModelHostDevice::CDvModelHostDevice(uint32_t threads)
    : m_threads(std::max<uint32_t>(threads, 1)), m_textures(std::make_shared<DvModelDeviceTextures>()) {}

CDvModelHostDevice::~CDvModelHostDevice() = default;

// Each call returns a new device over the same textures, so one made by the host is recognised by
// all of them.
std::unique_ptr<IDvTunnelDevice> CDvModelHostDevice::Adopt() {
    return std::make_unique<CDvModelTunnelDevice>(m_textures, m_threads);
}

// The texture goes into the host's list, which the tunnel cannot release from. The reference stays
// valid when more textures are made, because the list holds pointers.
DvModelTexture& CDvModelHostDevice::MakeHostTexture(DvTextureFormat format, uint32_t width, uint32_t height) {
    m_textures->host.push_back(std::make_unique<DvModelTexture>(
        format == DvTextureFormat::P010 ? DvModelTexture::MakeP010(width, height)
                                        : DvModelTexture::MakeRgba(format, width, height)));
    return *m_textures->host.back();
}

} // namespace SIGWEAVE::LAB
