// Textures the D3D11 tests create on a real (Wine) device.
#pragma once

#include "sigweave/platform/win32/com.h"

#include <gtest/gtest.h>

#include <d3d11.h>

#include <cstdint>

namespace SIGWEAVE {

// A default-usage 2D texture with one mip level; a failed creation is a test failure.
inline Com<ID3D11Texture2D> MakeTestTexture(ID3D11Device* device, uint32_t width, uint32_t height,
                                            DXGI_FORMAT format, UINT bind, uint32_t arraySize = 1) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = arraySize;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bind;
    Com<ID3D11Texture2D> texture;
    EXPECT_HRESULT_SUCCEEDED(device->CreateTexture2D(&desc, nullptr, texture.Put()));
    return texture;
}

} // namespace SIGWEAVE
