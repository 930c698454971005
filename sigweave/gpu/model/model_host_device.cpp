/*
 * Carries out texture creation, maps, copies and clears in CPU memory, with the address of a
 * DvModelTexture serving as its handle. Tunnel devices adopted from one host device share a set of
 * live addresses: creating a texture adds to it, releasing removes from it, and OnDevice looks
 * handles up in it. P010 textures keep luma and chroma in separate arrays, so their maps go
 * through a byte image, filled when mapping for reading and written back by Unmap after a write.
 * RGBA maps expose the texture's own bytes. A map has to be closed with Unmap before the same
 * texture can be mapped again.
 */
#include "sigweave/gpu/model/model_host_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace SIGWEAVE {
namespace {

DvModelTexture* Model(DvGpuTexture texture) {
    return static_cast<DvModelTexture*>(texture.native);
}

uint32_t DxgiFormat(DvTextureFormat format) {
    switch (format) {
    case DvTextureFormat::P010:
        return kDxgiFormatP010;
    case DvTextureFormat::B8G8R8A8Unorm:
        return kDxgiFormatB8G8R8A8Unorm;
    case DvTextureFormat::R8G8B8A8Unorm:
        return kDxgiFormatR8G8B8A8Unorm;
    case DvTextureFormat::Other:
        break;
    }
    return 0;
}

bool IsP010(const DvModelTexture& t) {
    return t.desc.format == DvTextureFormat::P010;
}

// Bytes per row, for luma and chroma alike: at an even width the halved chroma has pairs of 4
// bytes, so 1920 samples × 2 and 960 pairs × 4 both give 3840.
uint64_t RowPitch(const DvModelTexture& t) {
    return static_cast<uint64_t>(t.desc.width) * (IsP010(t) ? 2 : 4);
}

// Slice 0 of a P010 model texture as D3D11 lays it out in memory, and back.
void EncodeP010(const DvModelTexture& t, std::vector<uint8_t>& image) {
    const uint32_t w = t.desc.width;
    const uint32_t h = t.desc.height;
    const uint64_t pitch = RowPitch(t);
    // Luma rows come first, then chroma rows of the same pitch: 1920 × 1080 takes 3840 × (1080 +
    // 540) = 6220800 bytes.
    image.resize(pitch * (h + t.ChromaHeight()));
    for (uint32_t y = 0; y < h; ++y) {
        std::memcpy(image.data() + pitch * y, t.luma.data() + static_cast<size_t>(y) * w, 2ull * w);
    }
    for (uint32_t y = 0; y < t.ChromaHeight(); ++y) {
        std::memcpy(image.data() + pitch * (h + y),
                    t.chroma.data() + static_cast<size_t>(y) * t.ChromaWidth() * 2, 4ull * t.ChromaWidth());
    }
}

// The reverse of EncodeP010. It expects an image of the size computed there and overwrites slice 0
// completely; further slices of an array stay as they were.
void DecodeP010(const std::vector<uint8_t>& image, DvModelTexture& t) {
    const uint32_t w = t.desc.width;
    const uint32_t h = t.desc.height;
    const uint64_t pitch = RowPitch(t);
    for (uint32_t y = 0; y < h; ++y) {
        std::memcpy(t.luma.data() + static_cast<size_t>(y) * w, image.data() + pitch * y, 2ull * w);
    }
    for (uint32_t y = 0; y < t.ChromaHeight(); ++y) {
        std::memcpy(t.chroma.data() + static_cast<size_t>(y) * t.ChromaWidth() * 2,
                    image.data() + pitch * (h + y), 4ull * t.ChromaWidth());
    }
}

// NaN and both infinities become 0, so even positive infinity does not reach 255. Halves round up:
// 0.5 gives 127.5 and is stored as 128.
uint8_t Unorm8(float value) {
    const float clamped = std::clamp(std::isfinite(value) ? value : 0.0f, 0.0f, 1.0f);
    return static_cast<uint8_t>(std::lround(clamped * 255.0f));
}

// Device() can hand out an empty handle because the model's Initialize ignores its argument. The
// log is held by reference and has to outlive this object.
class CDvModelTunnelDevice final : public IDvTunnelDevice {
public:
    CDvModelTunnelDevice(DvModelGpuOptions options, std::shared_ptr<DvModelDeviceTextures> textures,
                         DvLog& log)
        : m_options(options), m_log(log), m_resources(std::move(textures)) {}
    bool HasImmediateContext() const override { return true; }
    void ReleaseContext() override {}
    DvGpuDevice Device() const override { return DvGpuDevice{}; }
    std::unique_ptr<IDvGpu> CreateGpu() override { return CreateDvModelGpu(m_options, &m_log); }
    IDvGpuResources& Resources() override { return m_resources; }

private:
    DvModelGpuOptions m_options;
    DvLog& m_log;
    CDvModelResources m_resources;
};

} // namespace

// The live set is shared and can outlive this object, so the addresses must leave it before
// m_owned frees the textures; a stale address would still pass OnDevice.
CDvModelResources::~CDvModelResources() {
    for (const auto& entry : m_owned) {
        m_textures->live.erase(entry.first);
    }
}

// Only the address is looked up and nothing is read through it, so a handle to a released texture
// can be tested too.
bool CDvModelResources::OnDevice(DvGpuTexture texture) const {
    return texture && m_textures->live.count(Model(texture)) != 0;
}

bool CDvModelResources::Describe(DvGpuTexture texture, DvResourceDesc& desc) const {
    if (!OnDevice(texture)) {
        return false;
    }
    const DvModelTexture* t = Model(texture);
    desc = {t->desc.width, t->desc.height, 1, t->desc.arraySize, DxgiFormat(t->desc.format)};
    return true;
}

// Only render targets look at dxgiFormat; another usage gives a P010 texture whatever was asked
// for. A zero size or an unsupported render-target format returns an empty handle.
DvGpuTexture CDvModelResources::CreateTexture(DvTextureUsage usage, uint32_t width, uint32_t height,
                                              uint32_t dxgiFormat) {
    if (width == 0 || height == 0) {
        return {};
    }
    std::unique_ptr<DvModelTexture> texture;
    if (usage == DvTextureUsage::RenderTarget) {
        if (dxgiFormat == kDxgiFormatR8G8B8A8Unorm) {
            texture = std::make_unique<DvModelTexture>(
                DvModelTexture::MakeRgba(DvTextureFormat::R8G8B8A8Unorm, width, height));
        } else if (dxgiFormat == kDxgiFormatB8G8R8A8Unorm) {
            texture = std::make_unique<DvModelTexture>(
                DvModelTexture::MakeRgba(DvTextureFormat::B8G8R8A8Unorm, width, height));
        } else {
            return {};
        }
    } else {
        texture = std::make_unique<DvModelTexture>(DvModelTexture::MakeP010(width, height));
    }
    DvModelTexture* raw = texture.get();
    m_owned.emplace(raw, std::move(texture));
    m_textures->live.insert(raw);
    return raw->Handle();
}

DvGpuTexture CDvModelResources::CreateStagingCopy(DvGpuTexture source) {
    if (!OnDevice(source)) {
        return {};
    }
    const DvModelTexture* s = Model(source);
    auto texture = std::make_unique<DvModelTexture>(*s);
    DvModelTexture* raw = texture.get();
    m_owned.emplace(raw, std::move(texture));
    m_textures->live.insert(raw);
    return raw->Handle();
}

void CDvModelResources::ReleaseTexture(DvGpuTexture texture) {
    if (m_owned.count(Model(texture)) == 0) {
        return; // not made by these operations
    }
    // The mapping goes too, even if still open, in which case a pending P010 write is lost. Left
    // behind, an open one would refuse maps of a later texture at the same address.
    m_mappings.erase(Model(texture));
    m_textures->live.erase(Model(texture));
    m_owned.erase(Model(texture));
}

// The view is the texture's own address, which ClearRenderTarget casts back, so it is usable only
// as long as the texture exists.
DvGpuView CDvModelResources::CreateRenderTargetView(DvGpuTexture texture) {
    const DvModelTexture* t = Model(texture);
    if (t == nullptr || IsP010(*t)) {
        return {};
    }
    return DvGpuView{texture.native};
}

void CDvModelResources::ClearRenderTarget(DvGpuView view, const float (&rgba)[4]) {
    auto* t = static_cast<DvModelTexture*>(view.native);
    if (t == nullptr) {
        return;
    }
    const std::array<uint8_t, 4> value{Unorm8(rgba[0]), Unorm8(rgba[1]), Unorm8(rgba[2]), Unorm8(rgba[3])};
    for (uint32_t y = 0; y < t->desc.height; ++y) {
        for (uint32_t x = 0; x < t->desc.width; ++x) {
            t->SetRgba(x, y, value);
        }
    }
}

// An RGBA write lands in the texture directly, a P010 write only in Unmap, which replaces all of
// slice 0. The caller therefore has to fill the whole image, not just the rows that changed.
bool CDvModelResources::MapForWrite(DvGpuTexture texture, DvMappedTexture& mapped) {
    DvModelTexture* t = Model(texture);
    if (t == nullptr || (m_mappings.count(t) != 0 && m_mappings[t].mapped)) {
        return false;
    }
    Mapping& mapping = m_mappings[t];
    mapping.mapped = true;
    mapping.write = true;
    if (IsP010(*t)) {
        // A discarding map: what the image held before is not the texture's (as on D3D11, whose mapped
        // memory is undefined); a new image starts zeroed.
        mapping.image.resize(RowPitch(*t) * (t->desc.height + t->ChromaHeight()));
        mapped.data = mapping.image.data();
    } else {
        mapped.data = t->bytes.data();
    }
    mapped.rowPitch = RowPitch(*t);
    return true;
}

// For P010 the caller gets a snapshot taken now: later changes to the texture show only after
// mapping again, and with write false Unmap drops whatever was stored in the image.
bool CDvModelResources::MapForRead(DvGpuTexture texture, DvMappedTexture& mapped) {
    DvModelTexture* t = Model(texture);
    if (t == nullptr || (m_mappings.count(t) != 0 && m_mappings[t].mapped)) {
        return false;
    }
    Mapping& mapping = m_mappings[t];
    mapping.mapped = true;
    mapping.write = false;
    if (IsP010(*t)) {
        EncodeP010(*t, mapping.image);
        mapped.data = mapping.image.data();
    } else {
        mapped.data = t->bytes.data();
    }
    mapped.rowPitch = RowPitch(*t);
    return true;
}

void CDvModelResources::Unmap(DvGpuTexture texture) {
    DvModelTexture* t = Model(texture);
    auto it = m_mappings.find(t);
    if (it == m_mappings.end() || !it->second.mapped) {
        return;
    }
    if (it->second.write && IsP010(*t)) {
        DecodeP010(it->second.image, *t);
    }
    it->second.mapped = false;
}

// Copies one array slice into slice 0 of the destination, from the top-left corner and cut to what
// both textures hold.
void CDvModelResources::CopyRegion(DvGpuTexture destination, DvGpuTexture source, uint32_t srcSubresource,
                                   uint32_t width, uint32_t height) {
    DvModelTexture* d = Model(destination);
    const DvModelTexture* s = Model(source);
    if (d == nullptr || s == nullptr || !IsP010(*d) || !IsP010(*s) || srcSubresource >= s->desc.arraySize) {
        return;
    }
    width = std::min({width, d->desc.width, s->desc.width});
    height = std::min({height, d->desc.height, s->desc.height});
    // Slices lie one after the other in each array: at 1920 × 1080, slice 2 starts at luma sample
    // 2 × 2073600 = 4147200 and at chroma sample 2 × 1036800 = 2073600.
    const size_t sLumaPlane = static_cast<size_t>(s->desc.width) * s->desc.height;
    const size_t sChromaPlane = static_cast<size_t>(s->ChromaWidth()) * s->ChromaHeight() * 2;
    for (uint32_t y = 0; y < height; ++y) {
        std::copy_n(s->luma.begin() +
                        static_cast<std::ptrdiff_t>(srcSubresource * sLumaPlane + size_t{y} * s->desc.width),
                    width, d->luma.begin() + static_cast<std::ptrdiff_t>(size_t{y} * d->desc.width));
    }
    // Rounded up so that an odd edge keeps its chroma: 5 luma columns need 3 pairs, that is 6
    // samples.
    const uint32_t cw = (width + 1) / 2;
    const uint32_t ch = (height + 1) / 2;
    for (uint32_t y = 0; y < ch; ++y) {
        std::copy_n(s->chroma.begin() + static_cast<std::ptrdiff_t>(srcSubresource * sChromaPlane +
                                                                    size_t{y} * s->ChromaWidth() * 2),
                    2 * cw,
                    d->chroma.begin() + static_cast<std::ptrdiff_t>(size_t{y} * d->ChromaWidth() * 2));
    }
}

void CDvModelResources::CopyWhole(DvGpuTexture destination, DvGpuTexture source) {
    DvModelTexture* d = Model(destination);
    const DvModelTexture* s = Model(source);
    if (d == nullptr || s == nullptr || d->desc.width != s->desc.width || d->desc.height != s->desc.height ||
        IsP010(*d) != IsP010(*s)) {
        return;
    }
    if (IsP010(*d)) {
        d->luma = s->luma;
        d->chroma = s->chroma;
    } else if (d->desc.format == s->desc.format) {
        d->bytes = s->bytes;
    } else {
        // The two channel orders differ here, so a plain byte copy would swap red and blue; going
        // through Rgba and SetRgba keeps each channel in its place.
        for (uint32_t y = 0; y < d->desc.height; ++y) {
            for (uint32_t x = 0; x < d->desc.width; ++x) {
                d->SetRgba(x, y, s->Rgba(x, y));
            }
        }
    }
}

CDvModelHostDevice::CDvModelHostDevice(DvModelGpuOptions options)
    : m_options(options), m_textures(std::make_shared<DvModelDeviceTextures>()) {}

CDvModelHostDevice::CDvModelHostDevice(uint32_t threads) : CDvModelHostDevice(DvModelGpuOptions{}) {
    m_options.threads = std::max<uint32_t>(threads, 1);
}

CDvModelHostDevice::~CDvModelHostDevice() = default;

// The tunnel device gets a share in the texture store, so host textures live on while it exists,
// even after this object is gone.
std::unique_ptr<IDvTunnelDevice> CDvModelHostDevice::Adopt(DvLog& log) {
    return std::make_unique<CDvModelTunnelDevice>(m_options, m_textures, log);
}

// The reference stays valid when further textures are added: the vector may move its unique_ptrs,
// but not the textures they own.
DvModelTexture& CDvModelHostDevice::MakeHostTexture(DvTextureFormat format, uint32_t width, uint32_t height) {
    m_textures->host.push_back(std::make_unique<DvModelTexture>(
        format == DvTextureFormat::P010 ? DvModelTexture::MakeP010(width, height)
                                        : DvModelTexture::MakeRgba(format, width, height)));
    m_textures->live.insert(m_textures->host.back().get());
    return *m_textures->host.back();
}

} // namespace SIGWEAVE
