// On Windows the device pointer of swv_create is the host's ID3D11Device*. The tunnel holds one reference
// on it and one on its immediate context.
//
// The Direct3D 11 GPU object and resource port (sigweave/gpu/d3d11/d3d11_gpu.h) work on that device.
#include "sigweave/api/host_device.h"
#include "sigweave/gpu/d3d11/d3d11_gpu.h"

#include <d3d11.h>

namespace SIGWEAVE {
namespace {

class CDvD3D11TunnelDevice final : public IDvTunnelDevice {
public:
    explicit CDvD3D11TunnelDevice(ID3D11Device* device) : m_device(device) {
        m_device->AddRef();
        m_device->GetImmediateContext(&m_context);
        m_resources = CreateD3D11Resources(device);
    }
    ~CDvD3D11TunnelDevice() override {
        m_resources.reset();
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
    std::unique_ptr<IDvGpu> CreateGpu() override { return CreateD3D11Gpu(); }
    IDvGpuResources& Resources() override { return *m_resources; }

private:
    ID3D11Device* m_device;
    ID3D11DeviceContext* m_context = nullptr;
    std::unique_ptr<IDvGpuResources> m_resources;
};

} // namespace

std::unique_ptr<IDvTunnelDevice> DvAdoptHostDevice(void* hostDevice) {
    return std::make_unique<CDvD3D11TunnelDevice>(static_cast<ID3D11Device*>(hostDevice));
}

} // namespace SIGWEAVE
