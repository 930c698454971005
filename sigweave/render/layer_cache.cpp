/*
 * Brings host layers, given as GPU textures or as CPU planes, into cached P010 textures, and keeps
 * render targets ready for reuse. A decoder texture is copied straight into the cache on the GPU,
 * while CPU planes are first written to a mapped upload texture and then copied across. Resources
 * are remade when the size changes, or for render targets also the format, so a steady stream
 * creates none.
 */
#include "sigweave/render/layer_cache.h"

#include "sigweave/log/log.h"

#include <cstring>

namespace SIGWEAVE {
namespace {

// Expects even w and h and pitches of at least one row of samples, which DvUploadLayer ensures.
// Rows are copied singly because source and mapped pitches may differ.
bool CopyP010Planes(const DvLayerDesc& layer, const DvMappedTexture& mapped, uint32_t w, uint32_t h) {
    const auto* luma = static_cast<const uint8_t*>(layer.planes[0]);
    const auto* chroma = static_cast<const uint8_t*>(layer.planes[1]);
    // Serves both planes: a chroma row has w / 2 pairs of two 2-byte samples, again 2 * w bytes.
    const size_t rowBytes = 2u * static_cast<size_t>(w);
    for (uint32_t y = 0; y < h; ++y) {
        std::memcpy(mapped.data + y * mapped.rowPitch, luma + static_cast<size_t>(layer.pitches[0]) * y,
                    rowBytes);
    }
    for (uint32_t y = 0; y < h / 2; ++y) {
        // Chroma follows the h luma rows in the same mapping, so with h = 1080 its first row is
        // row 1080.
        std::memcpy(mapped.data + (h + y) * mapped.rowPitch,
                    chroma + static_cast<size_t>(layer.pitches[1]) * y, rowBytes);
    }
    return true;
}

// P010 keeps its 10 bits at the top of the 16-bit word, so 1023 is stored as 0xFFC0, low byte
// first.
void StoreSample(uint8_t* at, uint16_t value) {
    const auto shifted = static_cast<uint16_t>(value << 6);
    at[0] = static_cast<uint8_t>(shifted & 0xFF);
    at[1] = static_cast<uint8_t>(shifted >> 8);
}

uint16_t LoadSample(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

bool CopyYuvPlanes(const DvLayerDesc& layer, const DvMappedTexture& mapped, uint32_t w, uint32_t h) {
    const auto* luma = static_cast<const uint8_t*>(layer.planes[0]);
    const auto* cb = static_cast<const uint8_t*>(layer.planes[1]);
    const auto* cr = static_cast<const uint8_t*>(layer.planes[2]);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* in = luma + static_cast<size_t>(layer.pitches[0]) * y;
        uint8_t* out = mapped.data + y * mapped.rowPitch;
        for (uint32_t x = 0; x < w; ++x) {
            StoreSample(out + 2 * x, LoadSample(in + 2 * x));
        }
    }
    for (uint32_t y = 0; y < h / 2; ++y) {
        const uint8_t* inCb = cb + static_cast<size_t>(layer.pitches[1]) * y;
        const uint8_t* inCr = cr + static_cast<size_t>(layer.pitches[2]) * y;
        uint8_t* out = mapped.data + (h + y) * mapped.rowPitch;
        for (uint32_t x = 0; x < w / 2; ++x) {
            // Interleaves the two planes: each 4-byte output pair holds Cb at offset 0 and Cr at
            // offset 2.
            StoreSample(out + 4 * x, LoadSample(inCb + 2 * x));
            StoreSample(out + 4 * x + 2, LoadSample(inCr + 2 * x));
        }
    }
    return true;
}

} // namespace

// The returned handle stays owned by the cache and is good until the cache is released or a layer
// of another size arrives.
DvGpuTexture DvUploadLayer(IDvGpuResources& resources, const DvLayerDesc& layer, DvLayerName name,
                           DvLayerCache& cache, bool& warnedFormat, DvLog& log) {
    // Chroma has half the resolution both ways, so odd sizes are rounded down: 1921 becomes 1920.
    const uint32_t w = layer.width & ~1u;
    const uint32_t h = layer.height & ~1u;
    if (w < 2 || h < 2) {
        return {};
    }
    if (layer.kind != SWV_LAYER_TEXTURE && layer.kind != SWV_LAYER_P010_PLANES &&
        layer.kind != SWV_LAYER_YUV_PLANES) {
        return {};
    }
    // Drops the upload texture too, which is why the later check for its existence needs no size
    // test.
    if (cache.texture && (cache.width != w || cache.height != h)) {
        cache.Release();
    }
    if (!cache.texture) {
        DvGpuTexture created = resources.CreateTexture(DvTextureUsage::LayerP010, w, h, kDxgiFormatP010);
        if (!created) {
            return {};
        }
        cache.texture = CDvOwnedTexture(resources, created);
        cache.width = w;
        cache.height = h;
    }

    if (layer.kind == SWV_LAYER_TEXTURE) {
        const DvGpuTexture source{layer.texture};
        if (!source || !resources.OnDevice(source)) {
            return {};
        }
        DvResourceDesc desc;
        if (!resources.Describe(source, desc)) {
            return {};
        }
        // A decoder texture may be larger than the picture, for example 1088 rows for 1080; the
        // copy below takes the top w x h part.
        if (desc.dxgiFormat != kDxgiFormatP010 || desc.width < w || desc.height < h ||
            layer.arraySlice >= desc.arraySize) {
            if (!warnedFormat) {
                warnedFormat = true;
                log.Format("Dolby Vision tunnel: %s decoder textures are format %d (%ux%u), not P010.",
                           name == DvLayerName::Base ? "base-layer" : "enhancement-layer",
                           static_cast<int>(desc.dxgiFormat), desc.width, desc.height);
            }
            return {};
        }
        // Subresources are numbered mip by mip within each slice, so slice 3 of a texture with 2
        // mip levels starts at 6.
        resources.CopyRegion(cache.texture.Get(), source, layer.arraySlice * desc.mipLevels, w, h);
        return cache.texture.Get();
    }

    // CPU planes.
    const bool yuv = layer.kind == SWV_LAYER_YUV_PLANES;
    if (layer.planes[0] == nullptr || layer.planes[1] == nullptr || (yuv && layer.planes[2] == nullptr)) {
        return {};
    }
    // Smallest pitches that hold a row: for w = 1920, luma needs 3840 bytes, interleaved chroma
    // 3840 and a separate chroma plane 1920. A smaller pitch would make the row copies overlap or
    // run past the plane.
    const int64_t lumaRow = 2 * static_cast<int64_t>(w);
    const int64_t chromaRow = yuv ? static_cast<int64_t>(w) : 2 * static_cast<int64_t>(w);
    if (layer.pitches[0] < lumaRow || layer.pitches[1] < chromaRow || (yuv && layer.pitches[2] < chromaRow)) {
        return {};
    }
    // Made on first need, so a stream of decoder textures never pays for it.
    if (!cache.upload) {
        DvGpuTexture created = resources.CreateTexture(DvTextureUsage::UploadP010, w, h, kDxgiFormatP010);
        if (!created) {
            return {};
        }
        cache.upload = CDvOwnedTexture(resources, created);
    }
    DvMappedTexture mapped;
    if (!resources.MapForWrite(cache.upload.Get(), mapped) || mapped.data == nullptr) {
        return {};
    }
    if (yuv) {
        CopyYuvPlanes(layer, mapped, w, h);
    } else {
        CopyP010Planes(layer, mapped, w, h);
    }
    // Direct3D 11 does not allow a copy from a resource that is still mapped, so the unmap comes
    // first.
    resources.Unmap(cache.upload.Get());
    resources.CopyWhole(cache.texture.Get(), cache.upload.Get());
    return cache.texture.Get();
}

bool DvEnsureRenderTarget(IDvGpuResources& resources, DvRenderTarget& target, uint32_t width, uint32_t height,
                          uint32_t dxgiFormat) {
    if (target.texture && target.view && target.width == width && target.height == height &&
        target.format == dxgiFormat) {
        return true;
    }
    // The old target goes before the new one is created, so both need not fit in memory together,
    // and a failure leaves it empty.
    target.Release();
    DvGpuTexture texture = resources.CreateTexture(DvTextureUsage::RenderTarget, width, height, dxgiFormat);
    if (!texture) {
        return false;
    }
    // Ownership is taken before the view is made, so the Release on a failed view also frees this
    // texture.
    target.texture = CDvOwnedTexture(resources, texture);
    DvGpuView view = resources.CreateRenderTargetView(texture);
    if (!view) {
        target.Release();
        return false;
    }
    target.view = CDvOwnedView(resources, view);
    target.width = width;
    target.height = height;
    target.format = dxgiFormat;
    return true;
}

} // namespace SIGWEAVE
