// The shader bodies of gpu/shaders/ compiled as C++ (private to the model): the resource views with the
// D3D rules and one struct per shader whose members are the shader's constants (inherited from its
// parameter record) and resources, with the shared body included inside it. model_shaders.cpp runs them
// thread by thread; model_fast_rows.cpp runs whole rows of the common cases.
#pragma once

#include "sigweave/gpu/model/model.h"

#include <cstddef>

namespace SIGWEAVE::HLSL {

// Views with the D3D rules: a read outside the resource or of an unbound view gives 0, a write outside
// the resource is dropped.
// An unbound view has size 0 x 0, so the bounds test alone covers it.
struct SrvU16 {
    const uint16_t* data = nullptr;
    uint w = 0;
    uint h = 0;
    [[gnu::always_inline]] uint operator[](uint2 p) const {
        return (p.x < w && p.y < h) ? data[static_cast<std::size_t>(p.y) * w + p.x] : 0u;
    }
};

template <typename T>
struct Uav {
    T* data = nullptr;
    uint w = 0;
    uint h = 0;
    mutable T sink{}; // where a write outside the resource goes (correct shaders never write there)
    [[gnu::always_inline]] T& operator[](uint2 p) const {
        if (p.x < w && p.y < h) [[likely]] {
            return data[static_cast<std::size_t>(p.y) * w + p.x];
        }
        return sink;
    }
};

struct SrvP010Luma {
    const uint16_t* data = nullptr; // the slice
    uint w = 0;
    uint h = 0;
    uint operator[](uint3 p) const {
        return (data != nullptr && p.x < w && p.y < h && p.z == 0)
                   ? data[static_cast<std::size_t>(p.y) * w + p.x]
                   : 0u;
    }
};

struct SrvP010Chroma {
    const uint16_t* data = nullptr; // the slice, pairs
    uint w = 0;
    uint h = 0;
    uint2 operator[](uint3 p) const {
        if (data == nullptr || p.x >= w || p.y >= h || p.z != 0) {
            return uint2(0u, 0u);
        }
        const std::size_t at = (static_cast<std::size_t>(p.y) * w + p.x) * 2;
        return uint2(data[at], data[at + 1]);
    }
};

template <typename T>
struct BufferView {
    const T* data = nullptr;
    uint n = 0;
    T operator[](uint i) const { return (data != nullptr && i < n) ? data[i] : T(); }
};

struct SrvRgba {
    const DvModelTexture* texture = nullptr;
    float4 operator[](uint2 p) const {
        if (texture == nullptr || p.x >= texture->desc.width || p.y >= texture->desc.height) {
            return float4(0.0f, 0.0f, 0.0f, 0.0f);
        }
        const std::array<uint8_t, 4> c = texture->Rgba(p.x, p.y);
        return float4(static_cast<float>(c[0]) / 255.0f, static_cast<float>(c[1]) / 255.0f,
                      static_cast<float>(c[2]) / 255.0f, static_cast<float>(c[3]) / 255.0f);
    }
};

inline SrvU16 Srv(const DvModelPlane16& p) {
    return {p.data.empty() ? nullptr : p.data.data(), p.width, p.height};
}
inline SrvU16 Srv(const DvModelPlane16* p) {
    return p == nullptr ? SrvU16{} : Srv(*p);
}
template <typename T>
Uav<T> UavOf(DvModelPlane<T>& p) {
    return {p.data.empty() ? nullptr : p.data.data(), p.width, p.height};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wfloat-conversion"
#define precise

struct UnpackP010Shader : DvUnpackP010Params {
    SrvP010Luma gLuma;
    SrvP010Chroma gChroma;
    Uav<uint16_t> gOutY, gOutCb, gOutCr;
#include "sigweave/gpu/shaders/unpack_p010.hlsli"
};

struct ReshapeShader : DvReshapeParams {
    SrvU16 gBlY, gBlCb, gBlCr;
    BufferView<int32_t> gTable;
    Uav<uint16_t> gOutY, gOutCb, gOutCr;
#include "sigweave/gpu/shaders/reshape.hlsli"
};

struct ElUpsampleShader : DvElUpsampleParams {
    SrvU16 gSrc;
    Uav<uint16_t> gDst;
#include "sigweave/gpu/shaders/el_upsample.hlsli"
};

struct ComposeLumaShader : DvComposeLumaParams {
    SrvU16 gBlY, gElY;
    BufferView<int32_t> gTable;
    Uav<uint16_t> gOutY;
#include "sigweave/gpu/shaders/compose_luma.hlsli"
};

struct ComposeChromaShader : DvComposeChromaParams {
    SrvU16 gBlY, gBlCb, gBlCr, gElCb, gElCr;
    BufferView<int32_t> gTable;
    Uav<uint16_t> gOutCb, gOutCr;
#include "sigweave/gpu/shaders/compose_chroma.hlsli"
};

struct ScaleShader : DvScaleParams {
    SrvU16 gSrcY, gSrcCb, gSrcCr;
    BufferView<float> gKernel;
    Uav<uint16_t> gScaledY, gScaledCb, gScaledCr;
#include "sigweave/gpu/shaders/scale.hlsli"
};

struct PackShader : DvPackParams {
    SrvU16 gY, gCb, gCr;
    Uav<uint32_t> gOut;
#include "sigweave/gpu/shaders/pack.hlsli"
};

struct CopyShader {
    struct {
        const uint32_t* data = nullptr;
        uint w = 0;
        uint h = 0;
        uint operator[](uint2 p) const {
            return (p.x < w && p.y < h) ? data[static_cast<std::size_t>(p.y) * w + p.x] : 0u;
        }
    } gPacked;
#include "sigweave/gpu/shaders/copy.hlsli"
};

struct GuiOverlayShader : DvGuiOverlayParams {
    SrvRgba gFrame, gGui, gGuiWhite;
#include "sigweave/gpu/shaders/gui_overlay.hlsli"
};

struct FullscreenShader {
#include "sigweave/gpu/shaders/fullscreen.hlsli"
};

#undef precise
#pragma GCC diagnostic pop

// Float to 8-bit UNORM as the output merger converts it: saturate, scale by 255, round to nearest.
inline uint8_t ToUnorm8(float v) {
    const float lo = 0.0f < v ? v : 0.0f; // NaN -> 0
    const float c = lo < 1.0f ? lo : 1.0f;
    return static_cast<uint8_t>(static_cast<int>(c * 255.0f + 0.5f));
}

} // namespace SIGWEAVE::HLSL
