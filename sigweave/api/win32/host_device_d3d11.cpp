// On Windows the device pointer of swv_create is the host's ID3D11Device*. The tunnel holds one reference
// on it and one on its immediate context.
//
// The Direct3D 11 GPU object and resource port plug in here (CreateGpu, Resources). Until they are part
// of the build, the GPU object's initialization fails with E_NOTIMPL, so swv_create logs the packing
// initialization failure and returns null instead of pretending to pack.
#include "sigweave/api/host_device.h"

#include <d3d11.h>

namespace SIGWEAVE {
namespace {

constexpr uint32_t kENotImpl = 0x80004001u;

class CDvMissingD3D11Gpu final : public IDvGpu {
public:
    DvGpuInitResult Initialize(DvGpuDevice) override {
        return {false, kENotImpl, "the Direct3D 11 packing backend is not part of this build"};
    }
    void Reset() override {}
    bool ComposerAvailable() const override { return false; }
    std::string_view ComposerUnavailableReason() const override {
        return "(cannot create the composer shaders)";
    }
    bool ChromaComposerAvailable() const override { return false; }
    bool TablesValid() const override { return false; }
    bool DescribeTexture(DvGpuTexture, DvTextureDesc&) const override { return false; }
    bool ComposeAndPack(const DvDecoderPicture&, const DvDecoderPicture*, const DvComposerParams&,
                        const DvPackRequest&, DvGpuTexture, bool) override {
        return false;
    }
    bool ReshapeAndPack(const DvDecoderPicture&, uint32_t, uint32_t, const DvReshapeTables&,
                        const DvPackRequest&, DvGpuTexture, bool) override {
        return false;
    }
    bool OverlayGui(DvGpuTexture, uint32_t, DvGpuTexture, DvGpuTexture, DvGpuTexture, const DvGuiConversion&,
                    float) override {
        return false;
    }
};

// Refuses every resource operation (only reachable if a GPU object initialized without a backend).
class CDvMissingD3D11Resources final : public IDvGpuResources {
public:
    bool OnDevice(DvGpuTexture) const override { return false; }
    bool Describe(DvGpuTexture, DvResourceDesc&) const override { return false; }
    DvGpuTexture CreateTexture(DvTextureUsage, uint32_t, uint32_t, uint32_t) override { return {}; }
    DvGpuTexture CreateStagingCopy(DvGpuTexture) override { return {}; }
    void ReleaseTexture(DvGpuTexture) override {}
    DvGpuView CreateRenderTargetView(DvGpuTexture) override { return {}; }
    void ReleaseView(DvGpuView) override {}
    void ClearRenderTarget(DvGpuView, const float (&)[4]) override {}
    bool MapForWrite(DvGpuTexture, DvMappedTexture&) override { return false; }
    bool MapForRead(DvGpuTexture, DvMappedTexture&) override { return false; }
    void Unmap(DvGpuTexture) override {}
    void CopyRegion(DvGpuTexture, DvGpuTexture, uint32_t, uint32_t, uint32_t) override {}
    void CopyWhole(DvGpuTexture, DvGpuTexture) override {}
};

class CDvD3D11TunnelDevice final : public IDvTunnelDevice {
public:
    explicit CDvD3D11TunnelDevice(ID3D11Device* device) : m_device(device) {
        m_device->AddRef();
        m_device->GetImmediateContext(&m_context);
    }
    ~CDvD3D11TunnelDevice() override {
        ReleaseContext();
        m_device->Release();
    }
    CDvD3D11TunnelDevice(const CDvD3D11TunnelDevice&) = delete;
    CDvD3D11TunnelDevice& operator=(const CDvD3D11TunnelDevice&) = delete;

    bool HasImmediateContext() const override { return m_context != nullptr; }
    void ReleaseContext() override {
        if (m_context != nullptr) {
            m_context->Release();
            m_context = nullptr;
        }
    }
    DvGpuDevice Device() const override { return DvGpuDevice{m_device}; }
    std::unique_ptr<IDvGpu> CreateGpu() override { return std::make_unique<CDvMissingD3D11Gpu>(); }
    IDvGpuResources& Resources() override { return m_resources; }

private:
    ID3D11Device* m_device;
    ID3D11DeviceContext* m_context = nullptr;
    CDvMissingD3D11Resources m_resources;
};

} // namespace

std::unique_ptr<IDvTunnelDevice> DvAdoptHostDevice(void* hostDevice) {
    return std::make_unique<CDvD3D11TunnelDevice>(static_cast<ID3D11Device*>(hostDevice));
}

} // namespace SIGWEAVE
