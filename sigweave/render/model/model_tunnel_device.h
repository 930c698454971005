// The tunnel's device over the CPU model: the model GPU object for the frame pipeline and the resource
// operations on DvModelTexture, so the whole frame path (swv_create ... swv_finish) runs natively.
//
//   CDvModelHostDevice host;                     // pass &host as the device of swv_create
//   DvModelTexture back = DvModelTexture::MakeRgba(DvTextureFormat::R8G8B8A8Unorm, 3840, 2160);
//   swv_render(tunnel, blob, size, &layer, nullptr, back.Handle().native, 0, nullptr);
#pragma once

#include "sigweave/api/host_device.h"
#include "sigweave/gpu/model/model.h"

#include <map>
#include <memory>
#include <vector>

namespace SIGWEAVE {

// Resource operations on model textures. Textures it creates are owned until ReleaseTexture; CPU maps
// go through a byte image of the texture in the D3D11 layout (P010: luma rows, then interleaved chroma
// rows, 2 bytes per sample; RGBA: 4 bytes per pixel).
class CDvModelResources final : public IDvGpuResources {
public:
    CDvModelResources() = default;
    ~CDvModelResources() override;
    CDvModelResources(const CDvModelResources&) = delete;
    CDvModelResources& operator=(const CDvModelResources&) = delete;

    bool OnDevice(DvGpuTexture texture) const override { return static_cast<bool>(texture); }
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
        std::vector<uint8_t> image;
        bool write = false;
    };
    std::map<DvModelTexture*, std::unique_ptr<DvModelTexture>> m_owned;
    std::map<DvModelTexture*, Mapping> m_mapped;
};

// What native hosts pass as the device of swv_create to run the frame path on the CPU model.
class CDvModelHostDevice final : public IDvHostDeviceSource {
public:
    explicit CDvModelHostDevice(DvModelGpuOptions options = {}) : m_options(options) {}
    std::unique_ptr<IDvTunnelDevice> Adopt() override;

private:
    DvModelGpuOptions m_options;
};

} // namespace SIGWEAVE
