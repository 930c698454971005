// The Direct3D 11 GPU backend of the Windows DLL: what the tunnel device makes on the player's device.
//
//   std::unique_ptr<IDvGpu> gpu = CreateD3D11Gpu(log);         // then gpu->Initialize(DvGpuDevice{device})
//   std::unique_ptr<IDvGpuResources> res = CreateD3D11Resources(device, log);
//
// Initialize's result carries the code and error text of a failure (DvGpuInitResult); the caller logs
// the outcome. Both log their failed calls into the log they are made with (the tunnel's; it outlives
// them). Which way the shaders came (bytecode embedded, or compiled at run time with D3DCompile) is logged
// once per process at the first Initialize, into that Initialize's log. Render thread only.
#pragma once

#include "sigweave/gpu/gpu.h"
#include "sigweave/gpu/gpu_resources.h"
#include "sigweave/log/log.h"

#include <d3d11.h>

#include <memory>

namespace SIGWEAVE {

// A new, not yet initialized CDvGpu. Initialize takes DvGpuDevice{ID3D11Device*} and holds one reference.
std::unique_ptr<IDvGpu> CreateD3D11Gpu(DvLog& log);

// The resource operations on the device and its immediate context (one reference on each).
std::unique_ptr<IDvGpuResources> CreateD3D11Resources(ID3D11Device* device, DvLog& log);

} // namespace SIGWEAVE
