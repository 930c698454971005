// The seam between the host's device pointer and the tunnel.
//
// On Windows the host passes its ID3D11Device*; DvAdoptHostDevice takes a reference on it and its
// immediate context and makes the D3D11 GPU object and resource port over them. Natively (tests, lab)
// the host passes an IDvHostDeviceSource*, which hands out a tunnel device over the CPU model or a test
// double. Everything after adoption is the same portable code.
#pragma once

#include "sigweave/gpu/gpu.h"
#include "sigweave/gpu/gpu_resources.h"

#include <memory>

namespace SIGWEAVE {

class DvLog; // sigweave/log/log.h

// A tunnel's hold on the host's device. Destroying it releases the context, then the device.
class IDvTunnelDevice {
public:
    virtual ~IDvTunnelDevice() = default;
    // The device's immediate context was obtained.
    virtual bool HasImmediateContext() const = 0;
    // Releases the immediate context ahead of the device (the destruction order of a tunnel).
    virtual void ReleaseContext() = 0;
    // The device as the GPU object's Initialize takes it.
    virtual DvGpuDevice Device() const = 0;
    // A new GPU object for the tunnel's frame pipeline (not yet initialized).
    virtual std::unique_ptr<IDvGpu> CreateGpu() = 0;
    // The resource operations on this device (owned by the tunnel device).
    virtual IDvGpuResources& Resources() = 0;
};

// What native hosts pass as the device pointer of swv_create. The tunnel device and the GPU objects it
// makes log into the tunnel's log, which outlives them.
class IDvHostDeviceSource {
public:
    virtual ~IDvHostDeviceSource() = default;
    virtual std::unique_ptr<IDvTunnelDevice> Adopt(DvLog& log) = 0;
};

// Adopts the host's device pointer (never null here) for a tunnel logging into log (which outlives the
// tunnel device). Null when nothing can be made of it.
std::unique_ptr<IDvTunnelDevice> DvAdoptHostDevice(void* hostDevice, DvLog& log);

} // namespace SIGWEAVE
