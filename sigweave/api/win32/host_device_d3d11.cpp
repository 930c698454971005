// On Windows the device pointer of swv_create is the host's ID3D11Device*. The tunnel holds one reference
// on it and one on its immediate context.
//
// The Direct3D 11 GPU object and resource port (sigweave/gpu/d3d11/d3d11_gpu.h) work on that device.
#include "sigweave/gpu/d3d11/d3d11_gpu.h"
#include "sigweave/gpu/host_device.h"
#include "sigweave/platform/win32/com.h"

#include <d3d11.h>

namespace SIGWEAVE {
namespace {

class CDvD3D11TunnelDevice final : public IDvTunnelDevice {
public:
    // The references are owned by their fields from the moment they are taken, so an allocation failure
    // while the resource port is made gives both back.
    CDvD3D11TunnelDevice(ID3D11Device* device, DvLog& log) : m_device(device), m_log(log) {
        m_device->GetImmediateContext(m_context.Put());
        m_resources = CreateD3D11Resources(device, log);
    }
    ~CDvD3D11TunnelDevice() override {
        m_resources.reset();
        ReleaseContext();
        m_device.Reset();
    }
    CDvD3D11TunnelDevice(const CDvD3D11TunnelDevice&) = delete;
    CDvD3D11TunnelDevice& operator=(const CDvD3D11TunnelDevice&) = delete;

    bool HasImmediateContext() const override { return static_cast<bool>(m_context); }
    void ReleaseContext() override { m_context.Reset(); }
    DvGpuDevice Device() const override { return DvGpuDevice{m_device.Get()}; }
    std::unique_ptr<IDvGpu> CreateGpu() override { return CreateD3D11Gpu(m_log); }
    IDvGpuResources& Resources() override { return *m_resources; }

private:
    Com<ID3D11Device> m_device;
    Com<ID3D11DeviceContext> m_context;
    DvLog& m_log;
    std::unique_ptr<IDvGpuResources> m_resources;
};

} // namespace

std::unique_ptr<IDvTunnelDevice> DvAdoptHostDevice(void* hostDevice, DvLog& log) {
    return std::make_unique<CDvD3D11TunnelDevice>(static_cast<ID3D11Device*>(hostDevice), log);
}

} // namespace SIGWEAVE
