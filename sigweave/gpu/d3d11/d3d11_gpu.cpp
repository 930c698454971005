/*
 * Builds the concrete Direct3D 11 objects and returns them as interface pointers, so users need
 * not see the classes.
 */
#include "sigweave/gpu/d3d11/d3d11_gpu.h"

#include "sigweave/gpu/d3d11/cdv_gpu.h"
#include "sigweave/gpu/d3d11/d3d11_resources.h"

namespace SIGWEAVE {

std::unique_ptr<IDvGpu> CreateD3D11Gpu(DvLog& log) {
    return std::make_unique<CDvGpu>(log);
}

std::unique_ptr<IDvGpuResources> CreateD3D11Resources(ID3D11Device* device, DvLog& log) {
    return std::make_unique<CDvD3D11Resources>(device, log);
}

} // namespace SIGWEAVE
