// CDvD3D11Resources: the resource operations of the GPU port (sigweave/gpu/gpu_resources.h) on the
// player's device and immediate context: layer-cache and render-target textures, staging read-backs,
// maps and copies. Every call runs on the immediate context at once (the render thread's context).
#pragma once

#include "sigweave/gpu/d3d11/d3d11_check.h"
#include "sigweave/gpu/gpu_resources.h"
#include "sigweave/platform/win32/com.h"

#include <d3d11.h>

namespace SIGWEAVE {

class CDvD3D11Resources final : public IDvGpuResources {
public:
    // Takes one reference on the device and one on its immediate context; failed calls are logged into log.
    CDvD3D11Resources(ID3D11Device* device, DvLog& log);

    bool OnDevice(DvGpuTexture texture) const override;
    bool Describe(DvGpuTexture texture, DvResourceDesc& desc) const override;
    DvGpuTexture CreateTexture(DvTextureUsage usage, uint32_t width, uint32_t height,
                               uint32_t dxgiFormat) override;
    DvGpuTexture CreateStagingCopy(DvGpuTexture source) override;
    void ReleaseTexture(DvGpuTexture texture) override;
    DvGpuView CreateRenderTargetView(DvGpuTexture texture) override;
    void ReleaseView(DvGpuView view) override;
    void ClearRenderTarget(DvGpuView view, const float (&rgba)[4]) override;
    bool MapForWrite(DvGpuTexture texture, DvMappedTexture& mapped) override;
    bool MapForRead(DvGpuTexture texture, DvMappedTexture& mapped) override;
    void Unmap(DvGpuTexture texture) override;
    void CopyRegion(DvGpuTexture destination, DvGpuTexture source, uint32_t srcSubresource, uint32_t width,
                    uint32_t height) override;
    void CopyWhole(DvGpuTexture destination, DvGpuTexture source) override;

private:
    bool Map(DvGpuTexture texture, D3D11_MAP type, DvMappedTexture& mapped);

    Com<ID3D11Device> m_device;
    Com<ID3D11DeviceContext> m_immediate;
    CDvD3D11Check m_check; // every failed call is logged once
};

} // namespace SIGWEAVE
