// The shaders of model_shaders.h run over whole dispatches: each Run function binds the resources and runs
// every thread of the dispatch (pixel shaders: every pixel), through the row kernels of
// model_fast_rows.h where they apply.
#include "sigweave/gpu/model/model_shaders.h"
#include "sigweave/gpu/model/model_fast_rows.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace SIGWEAVE::HLSL {
namespace {

// The shader runs alone (no row kernel).
struct NoRows {};

// The threads of one row of a dispatch of groupsX × groupsY groups of gw × gh threads. With a row kernel,
// it takes the leading threads of the row and the shader runs the rest.
template <typename Shader, void (Shader::*Entry)(uint3), typename Rows = NoRows>
struct Pass {
    // Borrowed, not owned: the shader, and the row kernel if there is one, must outlive the pass.
    Shader* shader;
    const Rows* rows;
    // Threads per row after rounding up to whole groups: with gw = 16, a width of 1921 gives (1936
    // / 16) * 16 = 1936 columns, and a width of 0 gives none. The extra threads run too. What they
    // store outside a plane is dropped by Uav.
    uint columns;
    uint rowCount;

    Pass(Shader& s, uint width, uint height, uint gw, uint gh, const Rows* r)
        : shader(&s), rows(r), columns(((width + gw - 1) / gw) * gw),
          rowCount(((height + gh - 1) / gh) * gh) {}

    // Const, and it changes no member, so one Pass can serve several rows at the same time. The
    // copy of the shader is shallow: its views still point at the shared planes, but each row gets
    // its own Uav sink, so dropped writes from different rows do not meet in one variable.
    [[gnu::flatten]] void Row(uint row) const {
        // A private copy per row: the shader's stores cannot alias its constants, which then stay in
        // registers.
        Shader local = *shader;
        uint col = 0;
        if constexpr (!std::is_same_v<Rows, NoRows>) {
            if (rows != nullptr) {
                // The kernel returns how many leading columns it has finished. The loop below
                // continues from there, so a kernel that returns 0 leaves the whole row to the
                // shader.
                col = rows->Row(local, row);
            }
        }
        for (; col < columns; ++col) {
            (local.*Entry)(uint3(col, row, 0u));
        }
    }
};

// Every thread of the dispatch, rows spread over the dispatcher.
template <typename Shader, void (Shader::*Entry)(uint3), typename Rows = NoRows>
void Dispatch(CDvModelDispatcher& d, Shader& shader, uint width, uint height, uint gw, uint gh,
              const Rows* rows = nullptr) {
    const Pass<Shader, Entry, Rows> pass(shader, width, height, gw, gh, rows);
    // The dispatcher takes a plain function pointer and a void*, so the pass travels as the
    // context and the lambda restores its type, const included. The pass lives in this stack
    // frame, so ForRows must not return before the last row is done.
    d.ForRows(
        pass.rowCount, [](void* c, uint32_t row) { static_cast<const decltype(pass)*>(c)->Row(row); },
        const_cast<void*>(static_cast<const void*>(&pass)));
}

// Dispatch with the row kernel when the dispatcher takes fast paths and the kernel suits the dispatch.
template <typename Rows, typename Shader, void (Shader::*Entry)(uint3)>
void DispatchFast(CDvModelDispatcher& d, Shader& shader, uint width, uint height, uint gw, uint gh) {
    if (d.FastPaths()) {
        // The kernel is built from the shader's constants and views, so all resources have to be
        // bound before this call. It stays alive through the Dispatch below, which only borrows
        // it.
        const Rows rows(shader, d.Isa());
        if (rows.Usable()) {
            Dispatch<Shader, Entry, Rows>(d, shader, width, height, gw, gh, &rows);
            return;
        }
    }
    // Reached when fast paths are off or the kernel refuses this dispatch. The shader then runs
    // every column itself.
    Dispatch<Shader, Entry>(d, shader, width, height, gw, gh);
}

// The pixels of one row of a pixel pass: Entry(x, y) for every pixel of the target row, written as UNORM8
// in the target's byte order.
template <typename Shader, float4 (Shader::*Entry)(uint, uint), typename Rows = NoRows>
struct PixelPass {
    Shader* shader;
    DvModelTexture* target;
    const Rows* rows;
    // Taken from the format once per pass, so the rows need not look at the texture description
    // for each pixel.
    bool bgra;

    PixelPass(Shader& s, DvModelTexture& t, const Rows* r)
        : shader(&s), target(&t), rows(r), bgra(t.desc.format == DvTextureFormat::B8G8R8A8Unorm) {}

    [[gnu::flatten]] void Row(uint row) const {
        const uint width = target->desc.width;
        // Target rows are packed with no padding: row r starts at byte r * width * 4. The cast to
        // size_t comes first so that the product is not computed in 32 bits.
        uint8_t* out = target->bytes.data() + static_cast<std::size_t>(row) * width * 4;
        // Bit positions of red and blue in the word below; green stays at 8 and alpha at 24.
        // Opaque red gives 0xFF0000FF in RGBA order, stored as FF 00 00 FF, and 0xFFFF0000 in BGRA
        // order, stored as 00 00 FF FF.
        const uint rShift = bgra ? 16u : 0u;
        const uint bShift = bgra ? 0u : 16u;
        Shader local = *shader; // see Pass
        uint x = 0;
        if constexpr (!std::is_same_v<Rows, NoRows>) {
            if (rows != nullptr) {
                // As in Pass, the result is the number of leading pixels already written. The
                // output pointer has to skip the same number, four bytes each, or the remaining
                // pixels would land at the start of the row.
                x = rows->Row(local, row, width, out);
                out += static_cast<std::size_t>(x) * 4;
            }
        }
        // Pixel passes have no thread groups, so the row ends at the exact target width, with no
        // rounding up.
        for (; x < width; ++x, out += 4) {
            const float4 v = (local.*Entry)(x, row);
            // ToUnorm8 clamps and rounds each channel: 0.5 becomes 127.5 + 0.5 = 128, values above
            // 1 become 255, and NaN becomes 0.
            const uint32_t word =
                static_cast<uint32_t>(ToUnorm8(v.x)) << rShift | static_cast<uint32_t>(ToUnorm8(v.y)) << 8 |
                static_cast<uint32_t>(ToUnorm8(v.z)) << bShift | static_cast<uint32_t>(ToUnorm8(v.w)) << 24;
            // Splitting the word by shifts fixes the byte order in memory whatever the byte order
            // of the host.
            const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                                      static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
            std::memcpy(out, bytes, 4);
        }
    }
};

// The target's own size sets the area drawn; no size is taken from the shader's constants. rows
// may be null, and then the shader computes every pixel.
template <typename Shader, float4 (Shader::*Entry)(uint, uint), typename Rows = NoRows>
void DrawPixels(CDvModelDispatcher& d, Shader& shader, DvModelTexture& target, const Rows* rows = nullptr) {
    const PixelPass<Shader, Entry, Rows> pass(shader, target, rows);
    d.ForRows(
        target.desc.height, [](void* c, uint32_t row) { static_cast<const decltype(pass)*>(c)->Row(row); },
        const_cast<void*>(static_cast<const void*>(&pass)));
}

// Runs fn(row) for rows [0, rows) over the dispatcher.
template <typename Fn>
void ForEachRow(CDvModelDispatcher& d, uint rows, const Fn& fn) {
    // fn is passed by address and stays with the caller, so ForRows must finish all rows before it
    // returns. Rows may run at the same time, so fn may write only what belongs to its own row.
    d.ForRows(
        rows, [](void* c, uint32_t row) { (*static_cast<const Fn*>(c))(row); },
        const_cast<void*>(static_cast<const void*>(&fn)));
}

UnpackP010Shader MakeUnpackShader(const DvUnpackP010Params& p, const DvModelTexture& picture, uint32_t slice,
                                  DvModelPlaneSet& out) {
    UnpackP010Shader s{};
    static_cast<DvUnpackP010Params&>(s) = p;
    // Size of one array slice in 16-bit samples. Slices lie one after the other, so slice n starts
    // at n * lumaPlane. The chroma plane holds Cb/Cr pairs, hence its factor 2: 960 × 540 pairs
    // take 1036800 samples.
    const std::size_t lumaPlane = static_cast<std::size_t>(picture.desc.width) * picture.desc.height;
    const std::size_t chromaPlane =
        static_cast<std::size_t>(picture.ChromaWidth()) * picture.ChromaHeight() * 2;
    // With another format or a slice past the array, both input views stay unbound. The shader
    // then reads 0 everywhere instead of reading past the vectors.
    if (picture.desc.format == DvTextureFormat::P010 && slice < picture.desc.arraySize) {
        s.gLuma = {picture.luma.data() + slice * lumaPlane, picture.desc.width, picture.desc.height};
        s.gChroma = {picture.chroma.data() + slice * chromaPlane, picture.ChromaWidth(),
                     picture.ChromaHeight()};
    }
    s.gOutY = UavOf(out.y);
    s.gOutCb = UavOf(out.cb);
    s.gOutCr = UavOf(out.cr);
    return s;
}

ComposeLumaShader MakeComposeLumaShader(const DvComposeLumaParams& p, const DvModelPlane16& blY,
                                        const DvModelPlane16* elY, const DvLookupTable& table,
                                        DvModelPlane16& outY) {
    ComposeLumaShader s{};
    static_cast<DvComposeLumaParams&>(s) = p;
    s.gBlY = Srv(blY);
    // elY may be null when there is no EL plane. Srv turns that into a 0 × 0 view, on which every
    // read gives 0.
    s.gElY = Srv(elY);
    s.gTable = {table.data(), kDvLookupEntries};
    s.gOutY = UavOf(outY);
    return s;
}

ComposeChromaShader MakeComposeChromaShader(const DvComposeChromaParams& p, const DvModelPlaneSet& bl,
                                            const DvModelPlane16* elCb, const DvModelPlane16* elCr,
                                            const DvLookupTable& table, DvModelPlane16& outCb,
                                            DvModelPlane16& outCr) {
    ComposeChromaShader s{};
    static_cast<DvComposeChromaParams&>(s) = p;
    // Chroma composition takes the BL luma plane as well as both chroma planes, so BL luma must be
    // filled before this shader runs. The two EL planes may be null, as in MakeComposeLumaShader.
    s.gBlY = Srv(bl.y);
    s.gBlCb = Srv(bl.cb);
    s.gBlCr = Srv(bl.cr);
    s.gElCb = Srv(elCb);
    s.gElCr = Srv(elCr);
    s.gTable = {table.data(), kDvLookupEntries};
    s.gOutCb = UavOf(outCb);
    s.gOutCr = UavOf(outCr);
    return s;
}

PackShader MakePackShader(const DvPackParams& p, const DvModelPlane16& y, const DvModelPlane16& cb,
                          const DvModelPlane16& cr, DvModelPlane32& out) {
    PackShader s{};
    static_cast<DvPackParams&>(s) = p;
    s.gY = Srv(y);
    s.gCb = Srv(cb);
    s.gCr = Srv(cr);
    // The view keeps a raw pointer into out, so the plane must not be resized while the shader or
    // a copy of it is in use. The same holds for the views bound by the other Make functions.
    s.gOut = UavOf(out);
    return s;
}

CopyShader MakeCopyShader(const DvModelPlane32& packed) {
    CopyShader s{};
    // The view keeps the packed plane's own size, so a target larger than the plane reads 0 past
    // its edge.
    s.gPacked = {packed.data.empty() ? nullptr : packed.data.data(), packed.width, packed.height};
    return s;
}

// Whether slice `slice` of `picture` is a P010 slice that holds a w × h picture.
bool HoldsPicture(const DvModelTexture& picture, uint32_t slice, uint w, uint h) {
    return picture.desc.format == DvTextureFormat::P010 && slice < picture.desc.arraySize &&
           w <= picture.desc.width && h <= picture.desc.height;
}

} // namespace
} // namespace SIGWEAVE::HLSL

namespace SIGWEAVE {

using namespace HLSL;

void RunUnpackP010(CDvModelDispatcher& d, const DvUnpackP010Params& p, const DvModelTexture& picture,
                   uint32_t slice, DvModelPlaneSet& out) {
    UnpackP010Shader s = MakeUnpackShader(p, picture, slice, out);
    // The dispatch is sized by luma in groups of 16 × 16; there is no separate chroma dispatch, so
    // the same threads also serve the Cb and Cr outputs bound above.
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
    // One table serves all three components; FillReshapeLookup places their codes in separate
    // ranges of it.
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
    // The dispatch is as wide as the source but twice as high: a 960 × 540 source gives 960
    // columns and 1080 rows of threads, both already multiples of 8.
    DispatchFast<CDvElUpsampleRows, ElUpsampleShader, &ElUpsampleShader::ElUpsampleThread>(
        d, s, p.gUpSrcW, 2 * p.gUpSrcH, 8, 8);
}

void RunComposeLuma(CDvModelDispatcher& d, const DvComposeLumaParams& p, const DvModelPlane16& blY,
                    const DvModelPlane16* elY, const DvLookupTable& table, DvModelPlane16& outY) {
    ComposeLumaShader s = MakeComposeLumaShader(p, blY, elY, table, outY);
    DispatchFast<CDvComposeLumaRows, ComposeLumaShader, &ComposeLumaShader::ComposeLumaThread>(d, s, p.gW,
                                                                                               p.gH, 16, 16);
}

void RunComposeChroma(CDvModelDispatcher& d, const DvComposeChromaParams& p, const DvModelPlaneSet& bl,
                      const DvModelPlane16* elCb, const DvModelPlane16* elCr, const DvLookupTable& table,
                      DvModelPlane16& outCb, DvModelPlane16& outCr) {
    ComposeChromaShader s = MakeComposeChromaShader(p, bl, elCb, elCr, table, outCb, outCr);
    // Groups are 8 × 8 here against 16 × 16 for luma. With chroma at half size, both passes then
    // round up to the same picture area, for example 1088 luma rows and 544 chroma rows for a
    // height of 1080.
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
    // Scaling has no row kernel, so it goes straight to the plain Dispatch and runs thread by
    // thread even when fast paths are on.
    Dispatch<ScaleShader, &ScaleShader::ScaleThread>(d, s, p.gOutW, p.gOutH, 16, 16);
}

void RunPack(CDvModelDispatcher& d, const DvPackParams& p, const DvModelPlane16& y, const DvModelPlane16& cb,
             const DvModelPlane16& cr, DvModelPlane32& out) {
    PackShader s = MakePackShader(p, y, cb, cr, out);
    DispatchFast<CDvPackRows, PackShader, &PackShader::PackStoreThread>(d, s, p.gW, p.gH, 16, 16);
}

void RunCopy(CDvModelDispatcher& d, const DvModelPlane32& packed, DvModelTexture& target) {
    CopyShader s = MakeCopyShader(packed);
    if (d.FastPaths()) {
        // The copy kernel writes target bytes itself, so it must be told the same byte order that
        // PixelPass derives from the format. Unlike the kernels in DispatchFast, it is used
        // without a Usable test.
        const CDvCopyRows rows(s, target.desc.format == DvTextureFormat::B8G8R8A8Unorm, d.Isa());
        DrawPixels<CopyShader, &CopyShader::CopyPixel, CDvCopyRows>(d, s, target, &rows);
        return;
    }
    DrawPixels<CopyShader, &CopyShader::CopyPixel>(d, s, target);
}

// ---- Fused passes. Each row of the joined dispatch runs, on one thread, the rows of the passes it joins
// in their order; a row of a later pass reads only rows of the earlier ones that the same joined row
// wrote, so every store is the one the passes make one after the other.

bool RunReshapeP010(CDvModelDispatcher& d, const DvReshapeParams& p, const DvModelTexture& picture,
                    uint32_t slice, const DvLookupTable& table, DvModelPlaneSet& out) {
    const uint W = p.gCanvasW;
    const uint H = p.gCanvasH;
    // Returning false happens before any store, so the caller can still run the separate passes.
    // The outputs must have exactly the canvas size, chroma half of it, because the row pointers
    // below use W and W / 2 as pitches. The placement sums are made in 64 bits: 0xFFFFFFF0 + 32
    // would wrap to 16 in 32 bits and pass as inside the canvas.
    if (!d.FastPaths() || !HoldsPicture(picture, slice, p.gPicW, p.gPicH) || out.y.width != W ||
        out.y.height != H || out.cb.width != W / 2 || out.cb.height != H / 2 || out.cr.width != W / 2 ||
        out.cr.height != H / 2 || W > kDvMaxTextureDimension || H > kDvMaxTextureDimension ||
        static_cast<uint64_t>(p.gPlaceX) + p.gPicW > W || static_cast<uint64_t>(p.gPlaceY) + p.gPicH > H) {
        return false;
    }
    const std::size_t lumaPlane = static_cast<std::size_t>(picture.desc.width) * picture.desc.height;
    const std::size_t chromaPlane =
        static_cast<std::size_t>(picture.ChromaWidth()) * picture.ChromaHeight() * 2;
    // The slice offsets are valid only because HoldsPicture has accepted the format and the slice
    // index.
    const CDvReshapeP010Rows rows(p, picture.luma.data() + slice * lumaPlane, picture.desc.width,
                                  picture.chroma.data() + slice * chromaPlane, picture.ChromaWidth(),
                                  table.data(), d.Isa());
    // Each call writes luma row y and, in the first half of the canvas, chroma row y as well, not
    // row y / 2. For H = 1080, rows 0 to 539 write all three planes and rows 540 to 1079 write
    // luma only, with null chroma pointers.
    ForEachRow(d, H, [&](uint y) {
        const bool chroma = y < H / 2;
        rows.Row(y, out.y.data.data() + static_cast<std::size_t>(y) * W,
                 chroma ? out.cb.data.data() + static_cast<std::size_t>(y) * (W / 2) : nullptr,
                 chroma ? out.cr.data.data() + static_cast<std::size_t>(y) * (W / 2) : nullptr);
    });
    return true;
}

// Fills bl from the texture and composes out from it in one sweep. False means that nothing was
// written and the caller has to run the passes one by one; this covers fast paths being off, a
// picture outside the texture, BL planes that are too small, and shifts of 16 or more. el may be
// null.
bool RunUnpackAndCompose(CDvModelDispatcher& d, const DvUnpackP010Params& unpack,
                         const DvModelTexture& picture, uint32_t slice, DvModelPlaneSet& bl,
                         const DvComposeLumaParams& luma, const DvComposeChromaParams& chroma,
                         const DvModelPlaneSet* el, const DvLookupTable& table, DvModelPlaneSet& out) {
    const uint w = unpack.gLumaW;
    const uint h = unpack.gLumaH;
    const uint cw = unpack.gChromaW;
    const uint ch = unpack.gChromaH;
    // The rows written straight from the texture: the picture inside it, the planes at least its size.
    if (!d.FastPaths() || !HoldsPicture(picture, slice, w, h) || cw > w || ch > h ||
        cw > picture.ChromaWidth() || ch > picture.ChromaHeight() || unpack.gShift >= 16 || bl.y.width < w ||
        bl.y.height < h || bl.cb.width < cw || bl.cb.height < ch || bl.cr.width < cw || bl.cr.height < ch) {
        return false;
    }
    const std::size_t lumaPlane = static_cast<std::size_t>(picture.desc.width) * picture.desc.height;
    const std::size_t chromaPlane =
        static_cast<std::size_t>(picture.ChromaWidth()) * picture.ChromaHeight() * 2;
    const uint16_t* texLuma = picture.luma.data() + slice * lumaPlane;
    const uint16_t* texChroma = picture.chroma.data() + slice * chromaPlane;
    const uint lumaPitch = picture.desc.width;
    // Counted in Cb/Cr pairs, unlike lumaPitch, which counts samples. That is why the chroma row
    // offset below has an extra factor of 2.
    const uint chromaPitch = picture.ChromaWidth();

    // The shaders bind the BL planes before any row of them is unpacked. The kernels built from
    // them here may therefore rely on pointers, sizes and constants, but not on BL sample values.
    ComposeLumaShader ls = MakeComposeLumaShader(luma, bl.y, el ? &el->y : nullptr, table, out.y);
    ComposeChromaShader cs = MakeComposeChromaShader(chroma, bl, el ? &el->cb : nullptr,
                                                     el ? &el->cr : nullptr, table, out.cb, out.cr);
    const CDvComposeLumaRows lumaRows(ls, d.Isa());
    const CDvComposeChromaRows chromaRows(cs, d.Isa());
    using LumaPass = Pass<ComposeLumaShader, &ComposeLumaShader::ComposeLumaThread, CDvComposeLumaRows>;
    using ChromaPass =
        Pass<ComposeChromaShader, &ComposeChromaShader::ComposeChromaThread, CDvComposeChromaRows>;
    // A kernel that is not usable is passed as null, and Pass then runs the whole row through the
    // shader. Luma and chroma decide this separately, so one can be fast while the other is not.
    const LumaPass lumaPass(ls, luma.gW, luma.gH, 16, 16, lumaRows.Usable() ? &lumaRows : nullptr);
    const ChromaPass chromaPass(cs, chroma.gChromaW, chroma.gChromaH, 8, 8,
                                chromaRows.Usable() ? &chromaRows : nullptr);
    const DvModelIsa isa = d.Isa();
    // Joined row i: BL luma rows 2i and 2i + 1 and chroma row i, composed luma rows 2i and 2i + 1 (which
    // read BL luma rows 2i and 2i + 1), composed chroma row i (BL luma rows 2i and 2i + 1, BL chroma row i).
    const uint joined = std::max({(h + 1) / 2, ch, (lumaPass.rowCount + 1) / 2, chromaPass.rowCount});
    // The number of joined rows is the largest need of the four steps. For a 1080-row picture with
    // 540 chroma rows, unpacking needs 540, while the rounded passes have 1088 luma and 544 chroma
    // rows, so 544 joined rows run and the last four unpack nothing.
    ForEachRow(d, joined, [&](uint i) {
        // The min handles an odd height and rows past the end: with h = 5, i = 2 unpacks row 4
        // only and i = 3 unpacks none.
        for (uint y = 2 * i; y < std::min(2 * i + 2, h); ++y) {
            UnpackLumaRow(isa, texLuma + static_cast<std::size_t>(y) * lumaPitch, w, unpack.gShift,
                          bl.y.data.data() + static_cast<std::size_t>(y) * bl.y.width);
        }
        if (i < ch) {
            UnpackChromaRow(isa, texChroma + static_cast<std::size_t>(i) * chromaPitch * 2, cw, unpack.gShift,
                            bl.cb.data.data() + static_cast<std::size_t>(i) * bl.cb.width,
                            bl.cr.data.data() + static_cast<std::size_t>(i) * bl.cr.width);
        }
        // Composition must follow both unpack steps above, since it reads the BL rows they have
        // just written. Run earlier, it would use whatever the planes held before.
        for (uint y = 2 * i; y < std::min(2 * i + 2, lumaPass.rowCount); ++y) {
            lumaPass.Row(y);
        }
        if (i < chromaPass.rowCount) {
            chromaPass.Row(i);
        }
    });
    return true;
}

// Unlike the other fused passes, this one has no result to check: without fast paths it runs the
// two passes itself, one after the other. Either way both packed and target are written.
void RunPackAndCopy(CDvModelDispatcher& d, const DvPackParams& p, const DvModelPlane16& y,
                    const DvModelPlane16& cb, const DvModelPlane16& cr, DvModelPlane32& packed,
                    DvModelTexture& target) {
    if (!d.FastPaths()) {
        RunPack(d, p, y, cb, cr, packed);
        RunCopy(d, packed, target);
        return;
    }
    PackShader ps = MakePackShader(p, y, cb, cr, packed);
    CopyShader cs = MakeCopyShader(packed);
    const CDvPackRows packRows(ps, d.Isa());
    const CDvCopyRows copyRows(cs, target.desc.format == DvTextureFormat::B8G8R8A8Unorm, d.Isa());
    const Pass<PackShader, &PackShader::PackStoreThread, CDvPackRows> pack(
        ps, p.gW, p.gH, 16, 16, packRows.Usable() ? &packRows : nullptr);
    const PixelPass<CopyShader, &CopyShader::CopyPixel, CDvCopyRows> copy(cs, target, &copyRows);
    // Copy row r reads packed row r alone, which pack row r alone writes.
    ForEachRow(d, std::max(pack.rowCount, target.desc.height), [&](uint row) {
        if (row < pack.rowCount) {
            pack.Row(row);
        }
        // Must come after pack.Row for the same row, because the copy reads the packed words just
        // stored.
        if (row < target.desc.height) {
            copy.Row(row);
        }
    });
}

namespace {
GuiOverlayShader MakeGuiShader(const DvGuiOverlayParams& p, const DvModelTexture& frame,
                               const DvModelTexture& gui, const DvModelTexture* guiWhite) {
    GuiOverlayShader s{};
    static_cast<DvGuiOverlayParams&>(s) = p;
    // The textures are held by pointer and must outlive the shader. A null guiWhite is allowed:
    // SrvRgba then returns 0 in all four channels.
    s.gFrame.texture = &frame;
    s.gGui.texture = &gui;
    s.gGuiWhite.texture = guiWhite;
    return s;
}
} // namespace

void RunGuiOverlay(CDvModelDispatcher& d, const DvGuiOverlayParams& p, const DvModelTexture& frame,
                   const DvModelTexture& gui, const DvModelTexture* guiWhite, DvModelTexture& target) {
    GuiOverlayShader s = MakeGuiShader(p, frame, gui, guiWhite);
    // No row kernel exists for the overlay, so the shader computes each target pixel whether or
    // not fast paths are on.
    DrawPixels<GuiOverlayShader, &GuiOverlayShader::GuiOverlayPixel>(d, s, target);
}

std::array<float, 4> GuiOverlayPixelValue(const DvGuiOverlayParams& p, const DvModelTexture& frame,
                                          const DvModelTexture& gui, const DvModelTexture* guiWhite,
                                          uint32_t x, uint32_t y) {
    // Runs the same shader as RunGuiOverlay for a single pixel, without dispatcher or target. The
    // result is the float value before ToUnorm8, so it is neither clamped nor rounded here.
    GuiOverlayShader s = MakeGuiShader(p, frame, gui, guiWhite);
    const float4 v = s.GuiOverlayPixel(x, y);
    return {v.x, v.y, v.z, v.w};
}

std::array<float, 4> FullscreenVertex(uint32_t vertexId) {
    // This shader has no constants or resources to bind; the position depends on the vertex index
    // alone.
    FullscreenShader s{};
    const float4 v = s.FullscreenPosition(vertexId);
    return {v.x, v.y, v.z, v.w};
}

} // namespace SIGWEAVE
