// P010 on Wine's Direct3D 11, which has no P010 textures: an R16_UINT texture of the P010 memory layout
// (width × height luma rows, then height / 2 rows of interleaved Cb, Cr samples) stands in for each one.
//
// DvInstallP010StandIns patches entries of the method tables of the device, of its textures and of its
// contexts, so every caller in the process (the library's DLL included) gets, from the same objects:
//   - CreateTexture2D of DXGI_FORMAT_P010: the stand-in, with the same usage, bindings, array size and
//     initial data (whose bytes are already in that layout);
//   - GetDesc of a stand-in: the P010 description (format P010, the P010 height);
//   - CopySubresourceRegion of a picture's luma rectangle from one stand-in to another: the chroma rows
//     too, as a copy of that rectangle does on P010;
//   - CreateShaderResourceView of DXGI_FORMAT_R16G16_UINT on a stand-in (the chroma view of a P010
//     texture): a view of a new R16G16_UINT texture holding the chroma rows of the viewed slice as they are
//     on the immediate context at that moment (read back through a staging copy). A chroma view is made
//     per unpacked picture, after the picture's upload, so this is the picture the view must show;
//   - the luma view (DXGI_FORMAT_R16_UINT) is the stand-in's own: its first rows are the luma.
// Other calls pass through. Only for test programs; the patch stays for the life of the process.
#pragma once

#include <d3d11.h>

#include <cstdint>

namespace SIGWEAVE {

// True when the device's method table now makes stand-ins (patched once per process).
bool DvInstallP010StandIns(ID3D11Device* device);

// True when the texture is a P010 stand-in; gives the P010 width and height.
bool DvIsP010StandIn(ID3D11Resource* resource, uint32_t* width = nullptr, uint32_t* height = nullptr);

// How many chroma views were made on stand-ins since the process started.
uint32_t DvP010ChromaViewsMade();

} // namespace SIGWEAVE
