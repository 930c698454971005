#include "sigweave/gpu/d3d11/d3d11_gpu.h"

#include "sigweave/gpu/d3d11/cdv_gpu.h"
#include "sigweave/gpu/d3d11/d3d11_resources.h"

namespace SIGWEAVE {

std::unique_ptr<IDvGpu> CreateD3D11Gpu() {
    return std::make_unique<CDvGpu>();
}

std::unique_ptr<IDvGpuResources> CreateD3D11Resources(ID3D11Device* device) {
    return std::make_unique<CDvD3D11Resources>(device);
}

} // namespace SIGWEAVE
