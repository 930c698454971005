// The shaders of model_shaders.h run over whole dispatches: each Run function binds the resources and runs
// every thread of the dispatch (pixel shaders: every pixel), through the row kernels of
// model_fast_rows.h where they apply.
#include "sigweave/gpu/model/model_shaders.h"
#include "sigweave/gpu/model/model_fast_rows.h"

#include <cstring>
#include <type_traits>

namespace SIGWEAVE::HLSL {
namespace {

// The shader runs alone (no row kernel).
struct NoRows {};

// Every thread of groupsX × groupsY groups of gw × gh threads, rows spread over the dispatcher. With a row
// kernel, it takes the leading threads of each row and the shader runs the rest.
template <typename Shader, void (Shader::*Entry)(uint3), typename Rows = NoRows>
void Dispatch(CDvModelDispatcher& d, Shader& shader, uint width, uint height, uint gw, uint gh,
              const Rows* rows = nullptr) {
    struct Context {
        Shader* shader;
        const Rows* rows;
        uint columns;
    } context{&shader, rows, ((width + gw - 1) / gw) * gw};
    d.ForRows(((height + gh - 1) / gh) * gh, [](void* c, uint32_t row) __attribute__((flatten)) {
        Context* ctx = static_cast<Context*>(c);
        // A private copy per row: the shader's stores cannot alias its constants, which then stay in
        // registers.
        Shader local = *ctx->shader;
        uint col = 0;
        if constexpr (!std::is_same_v<Rows, NoRows>) {
            if (ctx->rows != nullptr) {
                col = ctx->rows->Row(local, row);
            }
        }
        for (; col < ctx->columns; ++col) {
            (local.*Entry)(uint3(col, row, 0u));
        }
    },
              &context);
}

// Dispatch with the row kernel when the dispatcher takes fast paths and the kernel suits the dispatch.
template <typename Rows, typename Shader, void (Shader::*Entry)(uint3)>
void DispatchFast(CDvModelDispatcher& d, Shader& shader, uint width, uint height, uint gw, uint gh) {
    if (d.FastPaths()) {
        const Rows rows(shader, d.Isa());
        if (rows.Usable()) {
            Dispatch<Shader, Entry, Rows>(d, shader, width, height, gw, gh, &rows);
            return;
        }
    }
    Dispatch<Shader, Entry>(d, shader, width, height, gw, gh);
}

// A pixel pass: Entry(x, y) for every pixel of the target, written as UNORM8 in the target's byte order.
template <typename Shader, float4 (Shader::*Entry)(uint, uint), typename Rows = NoRows>
void DrawPixels(CDvModelDispatcher& d, Shader& shader, DvModelTexture& target, const Rows* rows = nullptr) {
    struct Context {
        Shader* shader;
        DvModelTexture* target;
        const Rows* rows;
        bool bgra;
    } context{&shader, &target, rows, target.desc.format == DvTextureFormat::B8G8R8A8Unorm};
    d.ForRows(
        target.desc.height, [](void* c, uint32_t row) __attribute__((flatten)) {
            Context* ctx = static_cast<Context*>(c);
            const uint width = ctx->target->desc.width;
            uint8_t* out = ctx->target->bytes.data() + static_cast<std::size_t>(row) * width * 4;
            const uint rShift = ctx->bgra ? 16u : 0u;
            const uint bShift = ctx->bgra ? 0u : 16u;
            Shader local = *ctx->shader; // see Dispatch
            uint x = 0;
            if constexpr (!std::is_same_v<Rows, NoRows>) {
                if (ctx->rows != nullptr) {
                    x = ctx->rows->Row(local, row, width, out);
                    out += static_cast<std::size_t>(x) * 4;
                }
            }
            for (; x < width; ++x, out += 4) {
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
    DispatchFast<CDvUnpackRows, UnpackP010Shader, &UnpackP010Shader::UnpackP010Thread>(d, s, p.gLumaW,
                                                                                       p.gLumaH, 16, 16);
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
    DispatchFast<CDvReshapeRows, ReshapeShader, &ReshapeShader::ReshapeThread>(d, s, p.gCanvasW, p.gCanvasH,
                                                                               16, 16);
}

void RunElUpsample(CDvModelDispatcher& d, const DvElUpsampleParams& p, const DvModelPlane16& src,
                   DvModelPlane16& dst) {
    ElUpsampleShader s{};
    static_cast<DvElUpsampleParams&>(s) = p;
    s.gSrc = Srv(src);
    s.gDst = UavOf(dst);
    DispatchFast<CDvElUpsampleRows, ElUpsampleShader, &ElUpsampleShader::ElUpsampleThread>(
        d, s, p.gUpSrcW, 2 * p.gUpSrcH, 8, 8);
}

void RunComposeLuma(CDvModelDispatcher& d, const DvComposeLumaParams& p, const DvModelPlane16& blY,
                    const DvModelPlane16* elY, const DvLookupTable& table, DvModelPlane16& outY) {
    ComposeLumaShader s{};
    static_cast<DvComposeLumaParams&>(s) = p;
    s.gBlY = Srv(blY);
    s.gElY = Srv(elY);
    s.gTable = {table.data(), kDvLookupEntries};
    s.gOutY = UavOf(outY);
    DispatchFast<CDvComposeLumaRows, ComposeLumaShader, &ComposeLumaShader::ComposeLumaThread>(d, s, p.gW,
                                                                                               p.gH, 16, 16);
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
    DispatchFast<CDvComposeChromaRows, ComposeChromaShader, &ComposeChromaShader::ComposeChromaThread>(
        d, s, p.gChromaW, p.gChromaH, 8, 8);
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
    DispatchFast<CDvPackRows, PackShader, &PackShader::PackStoreThread>(d, s, p.gW, p.gH, 16, 16);
}

void RunCopy(CDvModelDispatcher& d, const DvModelPlane32& packed, DvModelTexture& target) {
    CopyShader s{};
    s.gPacked = {packed.data.empty() ? nullptr : packed.data.data(), packed.width, packed.height};
    if (d.FastPaths()) {
        const CDvCopyRows rows(s, target.desc.format == DvTextureFormat::B8G8R8A8Unorm, d.Isa());
        DrawPixels<CopyShader, &CopyShader::CopyPixel, CDvCopyRows>(d, s, target, &rows);
        return;
    }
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
