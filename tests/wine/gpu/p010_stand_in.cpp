/*
 * Makes a D3D11 device answer requests for P010 textures with R16_UINT textures half as high
 * again, the luma rows on top and the chroma rows below them. DvInstallP010StandIns saves the
 * original entries of the device, texture and context method tables and puts hooks in their place.
 * The texture hook tags what it substitutes with the picture's size, and the other hooks look for
 * that tag, passing calls on untagged resources through unchanged. Textures made before the
 * installation carry no tag, so install before creating P010 textures.
 */
#include "tests/wine/gpu/p010_stand_in.h"

#include "sigweave/platform/win32/com.h"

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

// Size of the P010 picture, not of the texture that holds it: a 1920x1080 picture is tagged
// 1920x1080 while its R16_UINT texture has 1620 rows.
struct StandInTag {
    uint32_t width;
    uint32_t height;
};

using CreateTexture2DFn = HRESULT(STDMETHODCALLTYPE*)(ID3D11Device*, const D3D11_TEXTURE2D_DESC*,
                                                      const D3D11_SUBRESOURCE_DATA*, ID3D11Texture2D**);
using CreateSrvFn = HRESULT(STDMETHODCALLTYPE*)(ID3D11Device*, ID3D11Resource*,
                                                const D3D11_SHADER_RESOURCE_VIEW_DESC*,
                                                ID3D11ShaderResourceView**);
using GetDescFn = void(STDMETHODCALLTYPE*)(ID3D11Texture2D*, D3D11_TEXTURE2D_DESC*);
using CopyRegionFn = void(STDMETHODCALLTYPE*)(ID3D11DeviceContext*, ID3D11Resource*, UINT, UINT, UINT, UINT,
                                              ID3D11Resource*, UINT, const D3D11_BOX*);

// The method-table slot of a virtual method: GCC's pointer to a virtual member function holds 1 + the
// slot's byte offset (the Itanium C++ ABI, which mingw-w64 uses; COM interfaces have no other entries).
template <typename Method>
size_t SlotOf(Method method) {
    // A slot at byte offset 40 is held as 41, so with 8-byte pointers (41 - 1) / 8 gives slot 5.
    ptrdiff_t raw = 0;
    static_assert(sizeof(Method) >= sizeof raw);
    std::memcpy(&raw, &method, sizeof raw);
    return static_cast<size_t>(raw - 1) / sizeof(void*);
}

// The original methods, filled in before the first slot is patched because a hook can run as soon
// as its slot is. Hooks call through these, as a call through the table would land in the hook
// again. A non-null g_createTexture2D also records that a device table has been taken.
CreateTexture2DFn g_createTexture2D = nullptr;
CreateSrvFn g_createSrv = nullptr;
GetDescFn g_getDesc = nullptr;
CopyRegionFn g_copyRegion = nullptr;
std::atomic<uint32_t> g_chromaViews{0};

// False for a null resource and for one without the tag. GetPrivateData writes the stored byte
// count back to size, so data of another length is refused too.
bool TagOf(ID3D11Resource* resource, StandInTag& tag) {
    UINT size = sizeof tag;
    return resource && SUCCEEDED(resource->GetPrivateData(kStandInTag, &size, &tag)) && size == sizeof tag;
}

// A stand-in describes itself as the P010 texture it stands for.
void STDMETHODCALLTYPE GetDescHook(ID3D11Texture2D* self, D3D11_TEXTURE2D_DESC* desc) {
    g_getDesc(self, desc);
    StandInTag tag{};
    if (desc && TagOf(self, tag)) {
        // Width needs no change, since the R16_UINT texture is as wide as the picture's luma.
        desc->Format = DXGI_FORMAT_P010;
        desc->Height = tag.height;
    }
}

// A copy of a P010 picture's luma rectangle between stand-ins takes the chroma rows along, as a copy of
// the whole picture does on P010.
void STDMETHODCALLTYPE CopyRegionHook(ID3D11DeviceContext* self, ID3D11Resource* dst, UINT dstSub, UINT x,
                                      UINT y, UINT z, ID3D11Resource* src, UINT srcSub,
                                      const D3D11_BOX* box) {
    StandInTag from{};
    StandInTag to{};
    if (box && x == 0 && y == 0 && box->left == 0 && box->top == 0 && TagOf(src, from) && TagOf(dst, to) &&
        box->bottom == from.height && from.height == to.height) {
        // For a height of 1080 the bottom moves from 1080 to 1620. Left and right stay: one chroma
        // row has as many 16-bit samples as a luma row, in U/V pairs.
        D3D11_BOX whole = *box;
        whole.bottom = from.height + from.height / 2;
        g_copyRegion(self, dst, dstSub, x, y, z, src, srcSub, &whole);
        return;
    }
    // A null box needs no widening, because it already covers the full height of the underlying
    // texture, chroma included.
    g_copyRegion(self, dst, dstSub, x, y, z, src, srcSub, box);
}

HRESULT STDMETHODCALLTYPE CreateTexture2DHook(ID3D11Device* self, const D3D11_TEXTURE2D_DESC* desc,
                                              const D3D11_SUBRESOURCE_DATA* initial, ID3D11Texture2D** out) {
    // Odd sizes have no whole number of chroma pairs or rows, and a single mip keeps the chroma at
    // one fixed row offset. Other requests reach the driver as they are.
    if (!desc || desc->Format != DXGI_FORMAT_P010 || (desc->Width & 1u) != 0 || (desc->Height & 1u) != 0 ||
        desc->MipLevels != 1) {
        return g_createTexture2D(self, desc, initial, out);
    }
    D3D11_TEXTURE2D_DESC standIn = *desc;
    standIn.Format = DXGI_FORMAT_R16_UINT;
    // 1080 luma rows plus 540 chroma rows give 1620. The initial data passes unchanged, as P010
    // keeps its chroma rows right after the luma rows at the same pitch.
    standIn.Height = desc->Height + desc->Height / 2;
    const HRESULT hr = g_createTexture2D(self, &standIn, initial, out);
    // A null out only asks D3D11 to validate the description, which can succeed without a texture
    // to tag.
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
    g_getDesc(standIn, &desc); // the stand-in's own description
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
    // The null box takes luma and chroma rows together. With one mip level, the subresource index
    // equals the slice.
    immediate->CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, standIn, slice * desc.MipLevels, nullptr);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    hr = immediate->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped);
    if (FAILED(hr)) {
        return hr;
    }
    const uint32_t rowBytes = tag.width * 2; // width / 2 pairs of two 16-bit samples
    std::vector<uint8_t> rows(size_t{rowBytes} * (tag.height / 2));
    // Chroma row y lies at row height + y, so for 1080 the first is row 1080. Copying row by row
    // drops any padding, as RowPitch may exceed rowBytes.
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
    if (!desc || desc->Format != DXGI_FORMAT_R16G16_UINT || !TagOf(resource, tag)) {
        return g_createSrv(self, resource, desc, out);
    }
    UINT slice = 0;
    D3D11_SHADER_RESOURCE_VIEW_DESC chromaView = *desc;
    if (desc->ViewDimension == D3D11_SRV_DIMENSION_TEXTURE2DARRAY) {
        if (desc->Texture2DArray.ArraySize != 1 || desc->Texture2DArray.MostDetailedMip != 0) {
            return E_INVALIDARG; // one picture per chroma view, as a decoder's P010 slice is viewed
        }
        slice = desc->Texture2DArray.FirstArraySlice;
        // The chroma texture has a single slice, so a view of slice 3 copies slice 3 but addresses
        // slice 0.
        chromaView.Texture2DArray.FirstArraySlice = 0;
    } else if (desc->ViewDimension != D3D11_SRV_DIMENSION_TEXTURE2D) {
        return E_INVALIDARG;
    }
    Com<ID3D11Texture2D> chroma;
    // The cast holds because only CreateTexture2DHook sets the tag, and it sets it on 2D textures.
    const HRESULT hr = ChromaTexture(self, static_cast<ID3D11Texture2D*>(resource), tag, slice, chroma);
    if (FAILED(hr)) {
        return hr;
    }
    ++g_chromaViews;
    return g_createSrv(self, chroma.Get(), &chromaView, out); // the view keeps the texture alive
}

// Makes the slot writable for the exchange, then restores its former protection. The change
// affects every object that shares the table, not just the one it was reached through.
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
    const size_t createTexture2D = SlotOf(&ID3D11Device::CreateTexture2D);
    // A repeated call for a device with the same table succeeds without patching again. Saving the
    // entries a second time would store the hooks as originals and make them call themselves.
    if (table[createTexture2D] == reinterpret_cast<void*>(&CreateTexture2DHook)) {
        return true;
    }
    if (g_createTexture2D) {
        return false; // a second, different method table: not supported
    }
    // A texture and the immediate context of this device show the other two tables.
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = desc.Height = 2;
    desc.MipLevels = desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R16_UINT;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    Com<ID3D11Texture2D> texture;
    Com<ID3D11DeviceContext> immediate;
    if (FAILED(device->CreateTexture2D(&desc, nullptr, texture.Put()))) {
        return false;
    }
    device->GetImmediateContext(immediate.Put());
    void** textureTable = *reinterpret_cast<void***>(texture.Get());
    void** contextTable = *reinterpret_cast<void***>(immediate.Get());
    const size_t createSrv = SlotOf(&ID3D11Device::CreateShaderResourceView);
    const size_t getDesc = SlotOf(&ID3D11Texture2D::GetDesc);
    const size_t copyRegion = SlotOf(&ID3D11DeviceContext::CopySubresourceRegion);
    g_createTexture2D = reinterpret_cast<CreateTexture2DFn>(table[createTexture2D]);
    g_createSrv = reinterpret_cast<CreateSrvFn>(table[createSrv]);
    g_getDesc = reinterpret_cast<GetDescFn>(textureTable[getDesc]);
    g_copyRegion = reinterpret_cast<CopyRegionFn>(contextTable[copyRegion]);
    return Patch(&table[createTexture2D], reinterpret_cast<void*>(&CreateTexture2DHook)) &&
           Patch(&table[createSrv], reinterpret_cast<void*>(&CreateSrvHook)) &&
           Patch(&textureTable[getDesc], reinterpret_cast<void*>(&GetDescHook)) &&
           Patch(&contextTable[copyRegion], reinterpret_cast<void*>(&CopyRegionHook));
}

// Reports the picture's size, not the taller texture's. Either pointer may be null, and on false
// neither value is written.
bool DvIsP010StandIn(ID3D11Resource* resource, uint32_t* width, uint32_t* height) {
    StandInTag tag{};
    if (!TagOf(resource, tag)) {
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

// The count spans the whole process and is not reset, so compare the values before and after a
// step.
uint32_t DvP010ChromaViewsMade() {
    return g_chromaViews.load();
}

} // namespace SIGWEAVE
