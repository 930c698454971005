// The CPU model as the host device of the library's C interface: natively, swv_create takes an
// IDvHostDeviceSource*, and this one hands out tunnel devices whose GPU object is the CPU model and whose
// resource operations (layer caches, render targets, copies, maps) work on DvModelTexture objects. So the
// tests and the lab run swv_render / swv_gui_texture / swv_finish exactly as a player calls them.
//
//   CDvModelHostDevice host;                      // pass &host as the device of swv_create
//   DvModelTexture& back = host.MakeHostTexture(DvTextureFormat::R8G8B8A8Unorm, 3840, 2160);
//   swv_render(tunnel, blob, size, &layer, nullptr, back.Handle().native, 0, nullptr);
//
// Textures belong to one device: the resource operations refuse any other (as D3D11 does a texture of
// another device).
#pragma once

#include "sigweave/gpu/host_device.h"
#include "sigweave/gpu/model/model.h"

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace SIGWEAVE {

// The textures of one device (made by the host or by a tunnel's resource operations), shared with its
// tunnel devices.
struct DvModelDeviceTextures {
    std::vector<std::unique_ptr<DvModelTexture>> host;
    std::set<const DvModelTexture*> live; // host textures and every tunnel texture not yet released
};

// Resource operations on model textures. Textures it creates are owned until ReleaseTexture; CPU maps
// go through a byte image of the texture in the D3D11 layout (P010: luma rows, then interleaved chroma
// rows, 2 bytes per sample; RGBA: 4 bytes per pixel).
class CDvModelResources final : public IDvGpuResources {
public:
    explicit CDvModelResources(std::shared_ptr<DvModelDeviceTextures> textures)
        : m_textures(std::move(textures)) {}
    ~CDvModelResources() override;
    CDvModelResources(const CDvModelResources&) = delete;
    CDvModelResources& operator=(const CDvModelResources&) = delete;

    bool OnDevice(DvGpuTexture texture) const override;
    bool Describe(DvGpuTexture texture, DvResourceDesc& desc) const override;
    DvGpuTexture CreateTexture(DvTextureUsage usage, uint32_t width, uint32_t height,
                               uint32_t dxgiFormat) override;
    DvGpuTexture CreateStagingCopy(DvGpuTexture source) override;
    void ReleaseTexture(DvGpuTexture texture) override;
    DvGpuView CreateRenderTargetView(DvGpuTexture texture) override;
    void ReleaseView(DvGpuView) override {}
    void ClearRenderTarget(DvGpuView view, const float (&rgba)[4]) override;
    bool MapForWrite(DvGpuTexture texture, DvMappedTexture& mapped) override;
    bool MapForRead(DvGpuTexture texture, DvMappedTexture& mapped) override;
    void Unmap(DvGpuTexture texture) override;
    void CopyRegion(DvGpuTexture destination, DvGpuTexture source, uint32_t srcSubresource, uint32_t width,
                    uint32_t height) override;
    void CopyWhole(DvGpuTexture destination, DvGpuTexture source) override;

    size_t LiveTextures() const { return m_owned.size(); }

private:
    struct Mapping {
        std::vector<uint8_t> image; // a P010 texture's D3D11 layout, kept from map to map
        bool mapped = false;
        bool write = false;
    };
    std::shared_ptr<DvModelDeviceTextures> m_textures;
    std::map<DvModelTexture*, std::unique_ptr<DvModelTexture>> m_owned;
    // Every texture mapped so far, until it is released: an upload texture mapped every frame reuses its
    // image (no allocation, no fresh pages for the kernel to clear).
    std::map<DvModelTexture*, Mapping> m_mappings;
};

// What native hosts pass as the device of swv_create to run the frame path on the CPU model.
class CDvModelHostDevice final : public IDvHostDeviceSource {
public:
    explicit CDvModelHostDevice(DvModelGpuOptions options = {});
    // The model's GPU object dispatches on this many threads (at least 1).
    explicit CDvModelHostDevice(uint32_t threads);
    ~CDvModelHostDevice() override;
    CDvModelHostDevice(const CDvModelHostDevice&) = delete;
    CDvModelHostDevice& operator=(const CDvModelHostDevice&) = delete;

    std::unique_ptr<IDvTunnelDevice> Adopt(DvLog& log) override;

    // A host texture on this device (a back buffer, say), owned by the device until it is destroyed.
    DvModelTexture& MakeHostTexture(DvTextureFormat format, uint32_t width, uint32_t height);

private:
    DvModelGpuOptions m_options;
    std::shared_ptr<DvModelDeviceTextures> m_textures;
};

} // namespace SIGWEAVE
