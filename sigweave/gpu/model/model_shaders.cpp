// The shader bodies of gpu/shaders/ compiled as C++: one struct per shader whose members are the
// shader's constants (inherited from its parameter record) and resources, with the shared body included
// inside it. Each Run function binds the resources and runs every thread of the dispatch.
#include "sigweave/gpu/model/model.h"

#include <cstddef>
#include <cstring>

namespace SIGWEAVE::HLSL {
namespace {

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

SrvU16 Srv(const DvModelPlane16& p) {
    return {p.data.empty() ? nullptr : p.data.data(), p.width, p.height};
}
SrvU16 Srv(const DvModelPlane16* p) {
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

// Every thread of groupsX × groupsY groups of gw × gh threads, rows spread over the dispatcher.
template <typename Shader, void (Shader::*Entry)(uint3)>
void Dispatch(CDvModelDispatcher& d, Shader& shader, uint width, uint height, uint gw, uint gh) {
    struct Context {
        Shader* shader;
        uint columns;
    } context{&shader, ((width + gw - 1) / gw) * gw};
    const uint rows = ((height + gh - 1) / gh) * gh;
    d.ForRows(
        rows, [](void* c, uint32_t row) __attribute__((flatten)) {
            Context* ctx = static_cast<Context*>(c);
            // A private copy per row: the shader's stores cannot alias its constants, which then stay in
            // registers.
            Shader local = *ctx->shader;
            for (uint col = 0; col < ctx->columns; ++col) {
                (local.*Entry)(uint3(col, row, 0u));
            }
        },
        &context);
}

// Float to 8-bit UNORM as the output merger converts it: saturate, scale by 255, round to nearest.
uint8_t ToUnorm8(float v) {
    const float lo = 0.0f < v ? v : 0.0f; // NaN -> 0
    const float c = lo < 1.0f ? lo : 1.0f;
    return static_cast<uint8_t>(static_cast<int>(c * 255.0f + 0.5f));
}

// A pixel pass: Entry(x, y) for every pixel of the target, written as UNORM8 in the target's byte order.
template <typename Shader, float4 (Shader::*Entry)(uint, uint)>
void DrawPixels(CDvModelDispatcher& d, Shader& shader, DvModelTexture& target) {
    struct Context {
        Shader* shader;
        DvModelTexture* target;
        bool bgra;
    } context{&shader, &target, target.desc.format == DvTextureFormat::B8G8R8A8Unorm};
    d.ForRows(
        target.desc.height, [](void* c, uint32_t row) __attribute__((flatten)) {
            Context* ctx = static_cast<Context*>(c);
            const uint width = ctx->target->desc.width;
            uint8_t* out = ctx->target->bytes.data() + static_cast<std::size_t>(row) * width * 4;
            const uint rShift = ctx->bgra ? 16u : 0u;
            const uint bShift = ctx->bgra ? 0u : 16u;
            Shader local = *ctx->shader; // see Dispatch
            for (uint x = 0; x < width; ++x, out += 4) {
                const float4 v = (local.*Entry)(x, row);
                const uint32_t word = static_cast<uint32_t>(ToUnorm8(v.x)) << rShift |
                                      static_cast<uint32_t>(ToUnorm8(v.y)) << 8 |
                                      static_cast<uint32_t>(ToUnorm8(v.z)) << bShift |
                                      static_cast<uint32_t>(ToUnorm8(v.w)) << 24;
                const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                                          static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
                std::memcpy(out, bytes, 4);
            }
        },
        &context);
}

} // namespace
} // namespace SIGWEAVE::HLSL

namespace SIGWEAVE {

using namespace HLSL;

void RunUnpackP010(CDvModelDispatcher& d, const DvUnpackP010Params& p, const DvModelTexture& picture,
                   uint32_t slice, DvModelPlaneSet& out) {
    UnpackP010Shader s{};
    static_cast<DvUnpackP010Params&>(s) = p;
    const std::size_t lumaPlane = static_cast<std::size_t>(picture.desc.width) * picture.desc.height;
    const std::size_t chromaPlane =
        static_cast<std::size_t>(picture.ChromaWidth()) * picture.ChromaHeight() * 2;
    if (picture.desc.format == DvTextureFormat::P010 && slice < picture.desc.arraySize) {
        s.gLuma = {picture.luma.data() + slice * lumaPlane, picture.desc.width, picture.desc.height};
        s.gChroma = {picture.chroma.data() + slice * chromaPlane, picture.ChromaWidth(),
                     picture.ChromaHeight()};
    }
    s.gOutY = UavOf(out.y);
    s.gOutCb = UavOf(out.cb);
    s.gOutCr = UavOf(out.cr);
    Dispatch<UnpackP010Shader, &UnpackP010Shader::UnpackP010Thread>(d, s, p.gLumaW, p.gLumaH, 16, 16);
}

void RunReshape(CDvModelDispatcher& d, const DvReshapeParams& p, const DvModelPlaneSet& bl,
                const DvLookupTable& table, DvModelPlaneSet& out) {
    ReshapeShader s{};
    static_cast<DvReshapeParams&>(s) = p;
    s.gBlY = Srv(bl.y);
    s.gBlCb = Srv(bl.cb);
    s.gBlCr = Srv(bl.cr);
    s.gTable = {table.data(), kDvLookupEntries};
    s.gOutY = UavOf(out.y);
    s.gOutCb = UavOf(out.cb);
    s.gOutCr = UavOf(out.cr);
    Dispatch<ReshapeShader, &ReshapeShader::ReshapeThread>(d, s, p.gCanvasW, p.gCanvasH, 16, 16);
}

void RunElUpsample(CDvModelDispatcher& d, const DvElUpsampleParams& p, const DvModelPlane16& src,
                   DvModelPlane16& dst) {
    ElUpsampleShader s{};
    static_cast<DvElUpsampleParams&>(s) = p;
    s.gSrc = Srv(src);
    s.gDst = UavOf(dst);
    Dispatch<ElUpsampleShader, &ElUpsampleShader::ElUpsampleThread>(d, s, p.gUpSrcW, 2 * p.gUpSrcH, 8, 8);
}

void RunComposeLuma(CDvModelDispatcher& d, const DvComposeLumaParams& p, const DvModelPlane16& blY,
                    const DvModelPlane16* elY, const DvLookupTable& table, DvModelPlane16& outY) {
    ComposeLumaShader s{};
    static_cast<DvComposeLumaParams&>(s) = p;
    s.gBlY = Srv(blY);
    s.gElY = Srv(elY);
    s.gTable = {table.data(), kDvLookupEntries};
    s.gOutY = UavOf(outY);
    Dispatch<ComposeLumaShader, &ComposeLumaShader::ComposeLumaThread>(d, s, p.gW, p.gH, 16, 16);
}

void RunComposeChroma(CDvModelDispatcher& d, const DvComposeChromaParams& p, const DvModelPlaneSet& bl,
                      const DvModelPlane16* elCb, const DvModelPlane16* elCr, const DvLookupTable& table,
                      DvModelPlane16& outCb, DvModelPlane16& outCr) {
    ComposeChromaShader s{};
    static_cast<DvComposeChromaParams&>(s) = p;
    s.gBlY = Srv(bl.y);
    s.gBlCb = Srv(bl.cb);
    s.gBlCr = Srv(bl.cr);
    s.gElCb = Srv(elCb);
    s.gElCr = Srv(elCr);
    s.gTable = {table.data(), kDvLookupEntries};
    s.gOutCb = UavOf(outCb);
    s.gOutCr = UavOf(outCr);
    Dispatch<ComposeChromaShader, &ComposeChromaShader::ComposeChromaThread>(d, s, p.gChromaW, p.gChromaH, 8,
                                                                             8);
}

void RunScale(CDvModelDispatcher& d, const DvScaleParams& p, const DvModelPlaneSet& src,
              const DvScaleKernel& kernel, DvModelPlaneSet& out) {
    ScaleShader s{};
    static_cast<DvScaleParams&>(s) = p;
    s.gSrcY = Srv(src.y);
    s.gSrcCb = Srv(src.cb);
    s.gSrcCr = Srv(src.cr);
    s.gKernel = {kernel.data(), kDvKernelWeights};
    s.gScaledY = UavOf(out.y);
    s.gScaledCb = UavOf(out.cb);
    s.gScaledCr = UavOf(out.cr);
    Dispatch<ScaleShader, &ScaleShader::ScaleThread>(d, s, p.gOutW, p.gOutH, 16, 16);
}

void RunPack(CDvModelDispatcher& d, const DvPackParams& p, const DvModelPlane16& y, const DvModelPlane16& cb,
             const DvModelPlane16& cr, DvModelPlane32& out) {
    PackShader s{};
    static_cast<DvPackParams&>(s) = p;
    s.gY = Srv(y);
    s.gCb = Srv(cb);
    s.gCr = Srv(cr);
    s.gOut = UavOf(out);
    Dispatch<PackShader, &PackShader::PackStoreThread>(d, s, p.gW, p.gH, 16, 16);
}

void RunCopy(CDvModelDispatcher& d, const DvModelPlane32& packed, DvModelTexture& target) {
    CopyShader s{};
    s.gPacked = {packed.data.empty() ? nullptr : packed.data.data(), packed.width, packed.height};
    DrawPixels<CopyShader, &CopyShader::CopyPixel>(d, s, target);
}

namespace {
GuiOverlayShader MakeGuiShader(const DvGuiOverlayParams& p, const DvModelTexture& frame,
                               const DvModelTexture& gui, const DvModelTexture* guiWhite) {
    GuiOverlayShader s{};
    static_cast<DvGuiOverlayParams&>(s) = p;
    s.gFrame.texture = &frame;
    s.gGui.texture = &gui;
    s.gGuiWhite.texture = guiWhite;
    return s;
}
} // namespace

void RunGuiOverlay(CDvModelDispatcher& d, const DvGuiOverlayParams& p, const DvModelTexture& frame,
                   const DvModelTexture& gui, const DvModelTexture* guiWhite, DvModelTexture& target) {
    GuiOverlayShader s = MakeGuiShader(p, frame, gui, guiWhite);
    DrawPixels<GuiOverlayShader, &GuiOverlayShader::GuiOverlayPixel>(d, s, target);
}

std::array<float, 4> GuiOverlayPixelValue(const DvGuiOverlayParams& p, const DvModelTexture& frame,
                                          const DvModelTexture& gui, const DvModelTexture* guiWhite,
                                          uint32_t x, uint32_t y) {
    GuiOverlayShader s = MakeGuiShader(p, frame, gui, guiWhite);
    const float4 v = s.GuiOverlayPixel(x, y);
    return {v.x, v.y, v.z, v.w};
}

std::array<float, 4> FullscreenVertex(uint32_t vertexId) {
    FullscreenShader s{};
    const float4 v = s.FullscreenPosition(vertexId);
    return {v.x, v.y, v.z, v.w};
}

} // namespace SIGWEAVE
