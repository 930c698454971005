#include "tests/wine/gpu/p010_stand_in.h"

#include "sigweave/gpu/d3d11/com.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace SIGWEAVE {
namespace {

// Marks a stand-in (private data lives and dies with the texture, so a reused address is never mistaken).
// {6b1f3c52-8f0e-4d7a-9a55-2f0c1d3e4b71}
constexpr GUID kStandInTag = {0x6b1f3c52, 0x8f0e, 0x4d7a, {0x9a, 0x55, 0x2f, 0x0c, 0x1d, 0x3e, 0x4b, 0x71}};

struct StandInTag {
    uint32_t width;
    uint32_t height;
};

using CreateTexture2DFn = HRESULT(STDMETHODCALLTYPE*)(ID3D11Device*, const D3D11_TEXTURE2D_DESC*,
                                                      const D3D11_SUBRESOURCE_DATA*, ID3D11Texture2D**);
using CreateSrvFn = HRESULT(STDMETHODCALLTYPE*)(ID3D11Device*, ID3D11Resource*,
                                                const D3D11_SHADER_RESOURCE_VIEW_DESC*,
                                                ID3D11ShaderResourceView**);

// Method-table slots of ID3D11Device: IUnknown (3), CreateBuffer, CreateTexture1D, CreateTexture2D,
// CreateTexture3D, CreateShaderResourceView.
constexpr size_t kCreateTexture2DSlot = 5;
constexpr size_t kCreateSrvSlot = 7;

CreateTexture2DFn g_createTexture2D = nullptr;
CreateSrvFn g_createSrv = nullptr;
std::atomic<uint32_t> g_chromaViews{0};

HRESULT STDMETHODCALLTYPE CreateTexture2DHook(ID3D11Device* self, const D3D11_TEXTURE2D_DESC* desc,
                                              const D3D11_SUBRESOURCE_DATA* initial, ID3D11Texture2D** out) {
    if (!desc || desc->Format != DXGI_FORMAT_P010 || (desc->Width & 1u) != 0 || (desc->Height & 1u) != 0 ||
        desc->MipLevels != 1) {
        return g_createTexture2D(self, desc, initial, out);
    }
    D3D11_TEXTURE2D_DESC standIn = *desc;
    standIn.Format = DXGI_FORMAT_R16_UINT;
    standIn.Height = desc->Height + desc->Height / 2;
    const HRESULT hr = g_createTexture2D(self, &standIn, initial, out);
    if (SUCCEEDED(hr) && out && *out) {
        const StandInTag tag{desc->Width, desc->Height};
        (*out)->SetPrivateData(kStandInTag, sizeof tag, &tag);
    }
    return hr;
}

// The chroma rows of one slice of a stand-in as an R16G16_UINT texture.
HRESULT ChromaTexture(ID3D11Device* device, ID3D11Texture2D* standIn, const StandInTag& tag, UINT slice,
                      Com<ID3D11Texture2D>& chroma) {
    D3D11_TEXTURE2D_DESC desc{};
    standIn->GetDesc(&desc);
    if (slice >= desc.ArraySize) {
        return E_INVALIDARG;
    }
    D3D11_TEXTURE2D_DESC stagingDesc = desc;
    stagingDesc.ArraySize = 1;
    stagingDesc.Usage = D3D11_USAGE_STAGING;
    stagingDesc.BindFlags = 0;
    stagingDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    stagingDesc.MiscFlags = 0;
    Com<ID3D11Texture2D> staging;
    HRESULT hr = g_createTexture2D(device, &stagingDesc, nullptr, staging.Put());
    if (FAILED(hr)) {
        return hr;
    }
    Com<ID3D11DeviceContext> immediate;
    device->GetImmediateContext(immediate.Put());
    immediate->CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, standIn, slice * desc.MipLevels, nullptr);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    hr = immediate->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped);
    if (FAILED(hr)) {
        return hr;
    }
    const uint32_t rowBytes = tag.width * 2; // width / 2 pairs of two 16-bit samples
    std::vector<uint8_t> rows(size_t{rowBytes} * (tag.height / 2));
    for (uint32_t y = 0; y < tag.height / 2; ++y) {
        std::memcpy(rows.data() + size_t{y} * rowBytes,
                    static_cast<const uint8_t*>(mapped.pData) + size_t{tag.height + y} * mapped.RowPitch,
                    rowBytes);
    }
    immediate->Unmap(staging.Get(), 0);

    D3D11_TEXTURE2D_DESC chromaDesc{};
    chromaDesc.Width = tag.width / 2;
    chromaDesc.Height = tag.height / 2;
    chromaDesc.MipLevels = 1;
    chromaDesc.ArraySize = 1;
    chromaDesc.Format = DXGI_FORMAT_R16G16_UINT;
    chromaDesc.SampleDesc.Count = 1;
    chromaDesc.Usage = D3D11_USAGE_IMMUTABLE;
    chromaDesc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    const D3D11_SUBRESOURCE_DATA data{rows.data(), rowBytes, 0};
    return g_createTexture2D(device, &chromaDesc, &data, chroma.Put());
}

HRESULT STDMETHODCALLTYPE CreateSrvHook(ID3D11Device* self, ID3D11Resource* resource,
                                        const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                        ID3D11ShaderResourceView** out) {
    StandInTag tag{};
    UINT size = sizeof tag;
    if (!resource || !desc || desc->Format != DXGI_FORMAT_R16G16_UINT ||
        FAILED(resource->GetPrivateData(kStandInTag, &size, &tag)) || size != sizeof tag) {
        return g_createSrv(self, resource, desc, out);
    }
    UINT slice = 0;
    D3D11_SHADER_RESOURCE_VIEW_DESC chromaView = *desc;
    if (desc->ViewDimension == D3D11_SRV_DIMENSION_TEXTURE2DARRAY) {
        if (desc->Texture2DArray.ArraySize != 1 || desc->Texture2DArray.MostDetailedMip != 0) {
            return E_INVALIDARG; // one picture per chroma view, as a decoder's P010 slice is viewed
        }
        slice = desc->Texture2DArray.FirstArraySlice;
        chromaView.Texture2DArray.FirstArraySlice = 0;
    } else if (desc->ViewDimension != D3D11_SRV_DIMENSION_TEXTURE2D) {
        return E_INVALIDARG;
    }
    Com<ID3D11Texture2D> chroma;
    const HRESULT hr = ChromaTexture(self, static_cast<ID3D11Texture2D*>(resource), tag, slice, chroma);
    if (FAILED(hr)) {
        return hr;
    }
    ++g_chromaViews;
    return g_createSrv(self, chroma.Get(), &chromaView, out); // the view keeps the texture alive
}

bool Patch(void** slot, void* hook) {
    DWORD old = 0;
    if (!VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old)) {
        return false;
    }
    *slot = hook;
    DWORD ignored = 0;
    VirtualProtect(slot, sizeof(void*), old, &ignored);
    return true;
}

} // namespace

bool DvInstallP010StandIns(ID3D11Device* device) {
    static std::mutex lock;
    std::lock_guard guard(lock);
    if (!device) {
        return false;
    }
    void** table = *reinterpret_cast<void***>(device);
    if (table[kCreateTexture2DSlot] == reinterpret_cast<void*>(&CreateTexture2DHook)) {
        return true;
    }
    if (g_createTexture2D) {
        return false; // a second, different method table: not supported
    }
    g_createTexture2D = reinterpret_cast<CreateTexture2DFn>(table[kCreateTexture2DSlot]);
    g_createSrv = reinterpret_cast<CreateSrvFn>(table[kCreateSrvSlot]);
    return Patch(&table[kCreateTexture2DSlot], reinterpret_cast<void*>(&CreateTexture2DHook)) &&
           Patch(&table[kCreateSrvSlot], reinterpret_cast<void*>(&CreateSrvHook));
}

bool DvIsP010StandIn(ID3D11Resource* resource, uint32_t* width, uint32_t* height) {
    StandInTag tag{};
    UINT size = sizeof tag;
    if (!resource || FAILED(resource->GetPrivateData(kStandInTag, &size, &tag)) || size != sizeof tag) {
        return false;
    }
    if (width) {
        *width = tag.width;
    }
    if (height) {
        *height = tag.height;
    }
    return true;
}

uint32_t DvP010ChromaViewsMade() {
    return g_chromaViews.load();
}

} // namespace SIGWEAVE
