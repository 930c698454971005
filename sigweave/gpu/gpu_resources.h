// The GPU port, resource part: what the tunnel's render entry points do with textures besides the three
// frame operations of gpu.h — the layer caches (P010 textures and their CPU upload textures), the video
// and GUI render targets, copies into the back buffer, and staging read-backs for dumps and statistics.
//
// Handles are the DvGpuTexture of gpu.h (D3D11: ID3D11Texture2D*; CPU model: DvModelTexture*). Textures
// created here are owned by the caller until it hands them back to ReleaseTexture; host textures (decoder
// pictures, back buffers) are only borrowed for the call. Formats are DXGI format numbers, because the
// log lines and the dump header name them that way.
//
// Everything here runs on the render thread only; the port has no lock.
#pragma once

#include "sigweave/gpu/gpu.h"

#include <cstdint>

namespace SIGWEAVE {

// DXGI format numbers the render entry points meet.
inline constexpr uint32_t kDxgiFormatR10G10B10A2Unorm = 24;
inline constexpr uint32_t kDxgiFormatR8G8B8A8Unorm = 28;
inline constexpr uint32_t kDxgiFormatB8G8R8A8Unorm = 87;
inline constexpr uint32_t kDxgiFormatNv12 = 103;
inline constexpr uint32_t kDxgiFormatP010 = 104;

// A texture's description as the resource operations see it (D3D11: D3D11_TEXTURE2D_DESC).
struct DvResourceDesc {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t mipLevels = 0;
    uint32_t arraySize = 0;
    uint32_t dxgiFormat = 0;
};

// A render-target view (D3D11: ID3D11RenderTargetView*); null is none.
struct DvGpuView {
    void* native = nullptr;

    explicit operator bool() const { return native != nullptr; }
};

enum class DvTextureUsage : uint32_t {
    // P010, default usage, shader resource: the cache texture of a decoded layer.
    LayerP010 = 0,
    // P010, dynamic usage, CPU write: the upload texture of a layer in CPU memory.
    UploadP010 = 1,
    // Default usage, render target + shader resource (+ unordered access for R8G8B8A8_UNORM).
    RenderTarget = 2,
};

struct DvMappedTexture {
    uint8_t* data = nullptr;
    uint64_t rowPitch = 0; // bytes between rows of the mapped picture (also between luma and chroma rows)
};

class IDvGpuResources {
public:
    virtual ~IDvGpuResources() = default;

    // The texture belongs to the tunnel's device (D3D11: GetDevice equals the tunnel's device).
    virtual bool OnDevice(DvGpuTexture texture) const = 0;
    // Reads a texture's description; false for a null or foreign handle.
    virtual bool Describe(DvGpuTexture texture, DvResourceDesc& desc) const = 0;

    // Creates a texture of one mip level, one slice, one sample. dxgiFormat is ignored for the P010
    // usages. A null handle on failure.
    virtual DvGpuTexture CreateTexture(DvTextureUsage usage, uint32_t width, uint32_t height,
                                       uint32_t dxgiFormat) = 0;
    // Creates a staging texture (CPU read) of the source's description and copies the source into it.
    virtual DvGpuTexture CreateStagingCopy(DvGpuTexture source) = 0;
    virtual void ReleaseTexture(DvGpuTexture texture) = 0;

    // A render-target view in the texture's own format; null on failure.
    virtual DvGpuView CreateRenderTargetView(DvGpuTexture texture) = 0;
    virtual void ReleaseView(DvGpuView view) = 0;
    virtual void ClearRenderTarget(DvGpuView view, const float (&rgba)[4]) = 0;

    // Maps an upload texture for writing (discarding its contents) or a staging texture for reading.
    virtual bool MapForWrite(DvGpuTexture texture, DvMappedTexture& mapped) = 0;
    virtual bool MapForRead(DvGpuTexture texture, DvMappedTexture& mapped) = 0;
    virtual void Unmap(DvGpuTexture texture) = 0;

    // Copies the region (0, 0)-(width, height) of subresource srcSubresource of source to (0, 0) of
    // subresource 0 of destination.
    virtual void CopyRegion(DvGpuTexture destination, DvGpuTexture source, uint32_t srcSubresource,
                            uint32_t width, uint32_t height) = 0;
    // Copies a whole texture onto one of the same size and format.
    virtual void CopyWhole(DvGpuTexture destination, DvGpuTexture source) = 0;
};

} // namespace SIGWEAVE
