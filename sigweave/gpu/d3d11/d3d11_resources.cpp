/*
 * Carries out texture and view operations straight on the device and its immediate context,
 * without recording. Handles are untyped pointers that are cast back on entry, and null ones give
 * an empty result or do nothing. Created textures and views belong to the caller until passed to
 * ReleaseTexture or ReleaseView. A read-back goes through CreateStagingCopy, MapForRead, Unmap and
 * ReleaseTexture, in that order.
 */
#include "sigweave/gpu/d3d11/d3d11_resources.h"

namespace SIGWEAVE {

namespace {

// A plain cast: no reference is taken and the type is not checked, so the handle must really hold
// an ID3D11Texture2D.
ID3D11Texture2D* Native(DvGpuTexture texture) {
    return static_cast<ID3D11Texture2D*>(texture.native);
}

} // namespace

// With a null device both members stay null, and the methods that need them fail or do nothing.
CDvD3D11Resources::CDvD3D11Resources(ID3D11Device* device, DvLog& log) : m_device(device), m_check(log) {
    if (m_device) {
        m_device->GetImmediateContext(m_immediate.Put());
    }
}

// GetDevice adds a reference, which owner releases on return.
bool CDvD3D11Resources::OnDevice(DvGpuTexture texture) const {
    ID3D11Texture2D* native = Native(texture);
    if (!native || !m_device) {
        return false;
    }
    Com<ID3D11Device> owner;
    native->GetDevice(owner.Put());
    return owner.Get() == m_device.Get();
}

// desc is cleared first, so a failed call leaves no stale values.
bool CDvD3D11Resources::Describe(DvGpuTexture texture, DvResourceDesc& desc) const {
    desc = {};
    ID3D11Texture2D* native = Native(texture);
    if (!native) {
        return false;
    }
    D3D11_TEXTURE2D_DESC d3d{};
    native->GetDesc(&d3d);
    desc.width = d3d.Width;
    desc.height = d3d.Height;
    desc.mipLevels = d3d.MipLevels;
    desc.arraySize = d3d.ArraySize;
    desc.dxgiFormat = static_cast<uint32_t>(d3d.Format);
    return true;
}

// Makes a single-mip, single-slice texture. dxgiFormat counts only for RenderTarget; the two P010
// usages ignore it.
DvGpuTexture CDvD3D11Resources::CreateTexture(DvTextureUsage usage, uint32_t width, uint32_t height,
                                              uint32_t dxgiFormat) {
    if (!m_device || width == 0 || height == 0) {
        return {};
    }
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.SampleDesc.Count = 1;
    switch (usage) {
    case DvTextureUsage::LayerP010:
        desc.Format = DXGI_FORMAT_P010;
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        break;
    // Dynamic with CPU write access is what MapForWrite's discard map requires; a default-usage
    // texture cannot be mapped that way.
    case DvTextureUsage::UploadP010:
        desc.Format = DXGI_FORMAT_P010;
        desc.Usage = D3D11_USAGE_DYNAMIC;
        desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
        break;
    case DvTextureUsage::RenderTarget:
        desc.Format = static_cast<DXGI_FORMAT>(dxgiFormat);
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
        // Compute-shader write access is requested for this format only; creation fails for a
        // format that does not support a requested binding.
        if (desc.Format == DXGI_FORMAT_R8G8B8A8_UNORM) {
            desc.BindFlags |= D3D11_BIND_UNORDERED_ACCESS;
        }
        break;
    default:
        return {};
    }
    ID3D11Texture2D* texture = nullptr;
    if (!m_check.Check(m_device->CreateTexture2D(&desc, nullptr, &texture), "CreateTexture2D")) {
        return {};
    }
    return DvGpuTexture{texture}; // the caller's reference, given back through ReleaseTexture
}

// Starting from the source's description keeps size, format, mips and slices equal, as
// CopyResource demands. Staging textures allow no bind flags, so those are cleared.
DvGpuTexture CDvD3D11Resources::CreateStagingCopy(DvGpuTexture source) {
    ID3D11Texture2D* native = Native(source);
    if (!native || !m_device || !m_immediate) {
        return {};
    }
    D3D11_TEXTURE2D_DESC desc{};
    native->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    // A raw pointer, not a Com, because the reference passes to the caller.
    ID3D11Texture2D* staging = nullptr;
    if (!m_check.Check(m_device->CreateTexture2D(&desc, nullptr, &staging), "CreateTexture2D")) {
        return {};
    }
    m_immediate->CopyResource(staging, native);
    return DvGpuTexture{staging};
}

void CDvD3D11Resources::ReleaseTexture(DvGpuTexture texture) {
    if (ID3D11Texture2D* native = Native(texture)) {
        native->Release();
    }
}

// The view holds its own reference on the texture, so the texture's memory stays alive until the
// view is released too.
DvGpuView CDvD3D11Resources::CreateRenderTargetView(DvGpuTexture texture) {
    ID3D11Texture2D* native = Native(texture);
    if (!native || !m_device) {
        return {};
    }
    ID3D11RenderTargetView* view = nullptr;
    if (!m_check.Check(m_device->CreateRenderTargetView(native, nullptr, &view), "CreateRenderTargetView")) {
        return {};
    }
    return DvGpuView{view};
}

void CDvD3D11Resources::ReleaseView(DvGpuView view) {
    if (auto* native = static_cast<ID3D11RenderTargetView*>(view.native)) {
        native->Release();
    }
}

void CDvD3D11Resources::ClearRenderTarget(DvGpuView view, const float (&rgba)[4]) {
    if (auto* native = static_cast<ID3D11RenderTargetView*>(view.native); native && m_immediate) {
        m_immediate->ClearRenderTargetView(native, rgba);
    }
}

// Maps subresource 0 only. Rows are rowPitch bytes apart, which may be more than the pixels need,
// so callers must step by it. With flags 0, a read map waits until the GPU has finished the copy.
bool CDvD3D11Resources::Map(DvGpuTexture texture, D3D11_MAP type, DvMappedTexture& mapped) {
    mapped = {};
    ID3D11Texture2D* native = Native(texture);
    if (!native || !m_immediate) {
        return false;
    }
    D3D11_MAPPED_SUBRESOURCE subresource{};
    if (!m_check.Check(m_immediate->Map(native, 0, type, 0, &subresource), "Map")) {
        return false;
    }
    mapped.data = static_cast<uint8_t*>(subresource.pData);
    mapped.rowPitch = subresource.RowPitch;
    return true;
}

// Discard makes the old contents undefined, so the caller must write the whole picture.
bool CDvD3D11Resources::MapForWrite(DvGpuTexture texture, DvMappedTexture& mapped) {
    return Map(texture, D3D11_MAP_WRITE_DISCARD, mapped);
}

// Needs a texture with CPU read access, such as one from CreateStagingCopy.
bool CDvD3D11Resources::MapForRead(DvGpuTexture texture, DvMappedTexture& mapped) {
    return Map(texture, D3D11_MAP_READ, mapped);
}

void CDvD3D11Resources::Unmap(DvGpuTexture texture) {
    if (ID3D11Texture2D* native = Native(texture); native && m_immediate) {
        m_immediate->Unmap(native, 0);
    }
}

// Copies the top-left width by height area of one source subresource, for example a slice of a
// texture array, to the top-left of the destination's subresource 0.
void CDvD3D11Resources::CopyRegion(DvGpuTexture destination, DvGpuTexture source, uint32_t srcSubresource,
                                   uint32_t width, uint32_t height) {
    ID3D11Texture2D* dst = Native(destination);
    ID3D11Texture2D* src = Native(source);
    if (!dst || !src || !m_immediate) {
        return;
    }
    D3D11_BOX box{};
    box.left = 0;
    box.top = 0;
    box.front = 0;
    box.right = width;
    box.bottom = height;
    // Box ends are exclusive: a 2D texture is one layer deep, and back = 0 would make the box
    // empty and copy nothing.
    box.back = 1;
    m_immediate->CopySubresourceRegion(dst, 0, 0, 0, 0, src, srcSubresource, &box);
}

// CopyResource needs both textures to have the same dimensions and compatible formats; use
// CopyRegion for a part.
void CDvD3D11Resources::CopyWhole(DvGpuTexture destination, DvGpuTexture source) {
    ID3D11Texture2D* dst = Native(destination);
    ID3D11Texture2D* src = Native(source);
    if (dst && src && m_immediate) {
        m_immediate->CopyResource(dst, src);
    }
}

} // namespace SIGWEAVE
