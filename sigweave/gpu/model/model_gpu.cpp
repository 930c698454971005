// CDvModelGpu: the frame operations of the GPU object on the CPU, with the checks and failure results of
// the Direct3D 11 object. Work that D3D records and then discards on a failure is here done directly
// into the intermediate planes; the back buffer and the output are written only as the last step, so a
// false result still means that nothing reached them.
#include "sigweave/gpu/model/model.h"

#include "sigweave/log/log.h"
#include "sigweave/metadata/composer_params.h"

namespace SIGWEAVE {
namespace {

constexpr uint32_t kEInvalidArg = 0x80070057u;
constexpr uint32_t kDxgiErrorUnsupported = 0x887A0004u;
constexpr uint32_t kFeatureLevel11_0 = 0xb000u;

// The native pointer is cast without a check, so a handle must come from the model itself. An
// empty handle gives null, which the callers test before they read the description.
DvModelTexture* ModelTexture(DvGpuTexture t) {
    return static_cast<DvModelTexture*>(t.native);
}

bool IsRgba8(const DvTextureDesc& d) {
    return (d.format == DvTextureFormat::B8G8R8A8Unorm || d.format == DvTextureFormat::R8G8B8A8Unorm) &&
           d.arraySize == 1 && d.sampleCount == 1;
}

bool IsEven(uint32_t v) {
    return (v & 1u) == 0;
}

} // namespace

CDvModelGpu::CDvModelGpu(DvModelGpuOptions options, DvLog* log)
    : m_options(options), m_log(log),
      m_dispatcher(options.threads, options.paths, options.isa, options.pool) {}

CDvModelGpu::~CDvModelGpu() {
    Reset();
}

// The object can be initialized again: Reset first drops the planes and state of an earlier run. A
// refusal below leaves m_initialized false, which makes the frame operations return false.
DvGpuInitResult CDvModelGpu::Initialize(DvGpuDevice) {
    Reset();
    DvGpuInitResult result;
    if (m_options.featureLevel < kFeatureLevel11_0) {
        result.code = kDxgiErrorUnsupported;
        result.errorText = "feature level 11_0 is required for compute shaders";
        return result;
    }
    m_initialized = true;
    // The composer shaders: their outcome never fails initialization.
    if (m_options.composerShadersFail) {
        m_composerUnavailableReason = "(cannot create the composer shaders)";
    } else if (!m_options.doublePrecision) {
        m_composerUnavailableReason = "(no double-precision composer support)";
    } else {
        m_chromaComposer = true;
        m_composerAvailable = true;
    }
    result.ok = true;
    return result;
}

// m_lookup keeps its content, but with m_tablesValid false the next frame fills it again, and with
// m_composerLogged false the next successful compose writes its log line again.
void CDvModelGpu::Reset() {
    m_initialized = false;
    m_composerAvailable = false;
    m_chromaComposer = false;
    m_tablesValid = false;
    m_composerLogged = false;
    m_composerUnavailableReason.clear();
    m_canvasW = 0;
    m_canvasH = 0;
    m_lastUseEl = 0;
    for (DvModelPlaneSet* set : {&m_bl, &m_el, &m_elUp, &m_composed, &m_scaled}) {
        set->y.Release();
        set->cb.Release();
        set->cr.Release();
    }
    m_packed.Release();
}

bool CDvModelGpu::DescribeTexture(DvGpuTexture texture, DvTextureDesc& desc) const {
    const DvModelTexture* t = ModelTexture(texture);
    if (t == nullptr) {
        return false;
    }
    desc = t->desc;
    return true;
}

// A failed frame: D3D discards the recorded work, including a table upload, so the tables no longer
// count as uploaded (the next frame uploads again whatever its tablesChanged says).
void CDvModelGpu::Fail() {
    m_tablesValid = false;
}

// Checks the picture and sizes the planes without reading a sample, so that callers can refuse a
// bad picture before its passes run. Chroma sizes round up: a picture 5 samples wide needs (5 + 1)
// / 2 = 3 chroma columns.
bool CDvModelGpu::PrepareUnpack(const DvDecoderPicture& picture, DvModelPlaneSet& planes) {
    const DvModelTexture* t = ModelTexture(picture.texture);
    // The two views of the slice: a P010 texture array that has the slice.
    if (t == nullptr || t->desc.format != DvTextureFormat::P010 || picture.slice >= t->desc.arraySize) {
        return false;
    }
    const uint32_t w = picture.width;
    const uint32_t h = picture.height;
    return planes.y.Ensure(w, h) && planes.cb.Ensure((w + 1) / 2, (h + 1) / 2) &&
           planes.cr.Ensure((w + 1) / 2, (h + 1) / 2);
}

// The shift sets the scale of the unpacked codes. Compose passes 0 for the enhancement layer,
// while the base-layer passes use 2: the sample 0x8000 holds the code 0x8000 >> 6 = 512, stored as
// 512 with shift 0 and as 2048 with shift 2.
bool CDvModelGpu::Unpack(const DvDecoderPicture& picture, DvModelPlaneSet& planes, uint32_t shift) {
    if (!PrepareUnpack(picture, planes)) {
        return false;
    }
    RunUnpackP010(m_dispatcher, MakeUnpackP010Params(picture.width, picture.height, shift),
                  *ModelTexture(picture.texture), picture.slice, planes);
    return true;
}

// Fills m_composed from the base layer and an optional enhancement layer. It reports failure
// without touching m_tablesValid, so the caller has to follow a false result with Fail(), as
// ComposeAndPack does.
bool CDvModelGpu::Compose(const DvDecoderPicture& bl, const DvDecoderPicture* el,
                          const DvComposerParams& params, bool tablesChanged) {
    const uint32_t w = bl.width;
    const uint32_t h = bl.height;
    if (!m_initialized || !m_composerAvailable || !bl.texture || w < 2 || h < 2 || !IsEven(w) || !IsEven(h) ||
        !m_chromaComposer) {
        return false;
    }
    bool elFull = false;
    // The enhancement layer must match the base layer exactly or be half of it in both directions:
    // for 3840 × 2160 that is 3840 × 2160 or 1920 × 1080. The size is checked even when
    // el_residual then leaves the layer out.
    if (el != nullptr) {
        const bool half = el->width == w / 2 && el->height == h / 2;
        elFull = el->width == w && el->height == h;
        if (!el->texture || (!half && !elFull)) {
            return false;
        }
    }
    m_canvasW = w;
    m_canvasH = h;
    const DvModelTexture* blTexture = ModelTexture(bl.texture);
    if (!m_composed.y.Ensure(w, h) || !m_composed.cb.Ensure(w / 2, h / 2) ||
        !m_composed.cr.Ensure(w / 2, h / 2) || !PrepareUnpack(bl, m_bl)) {
        return false;
    }
    // 0 composes without the enhancement layer, 1 means half size, upsampled below, and 2 means
    // full size, read directly from m_el.
    uint32_t useEl = 0;
    if (el != nullptr && params.el_residual == 1) {
        if (!Unpack(*el, m_el, 0)) {
            return false;
        }
        useEl = elFull ? 2u : 1u;
    }
    m_lastUseEl = useEl;
    // m_tablesValid is false after Reset or a failed frame, and then the tables are filled even if
    // the caller reports no change; otherwise the lookup of an earlier frame is reused.
    if (tablesChanged || !m_tablesValid) {
        FillComposerLookup(params, m_lookup);
    }
    const DvModelPlaneSet* elPlanes = nullptr;
    if (useEl == 1) {
        DvModelPlane16* sources[3] = {&m_el.y, &m_el.cb, &m_el.cr};
        DvModelPlane16* targets[3] = {&m_elUp.y, &m_elUp.cb, &m_elUp.cr};
        // Only the height doubles in this pass: an EL luma plane of 1920 × 1080 becomes 1920 ×
        // 2160. The composer parameters therefore carry the EL plane's own width, which is still
        // half that of the base-layer plane.
        for (int i = 0; i < 3; ++i) {
            if (!targets[i]->Ensure(sources[i]->width, 2 * sources[i]->height)) {
                return false;
            }
            RunElUpsample(m_dispatcher, MakeElUpsampleParams(sources[i]->width, sources[i]->height, i == 0),
                          *sources[i], *targets[i]);
        }
        elPlanes = &m_elUp;
    } else if (useEl == 2) {
        elPlanes = &m_el;
    }
    // The base layer is unpacked after the EL work, so that its rows meet the composer's in cache.
    const DvUnpackP010Params unpack = MakeUnpackP010Params(w, h, 2);
    const DvComposeLumaParams luma = MakeComposeLumaParams(w, h, useEl, elPlanes ? elPlanes->y.width : 0);
    const DvComposeChromaParams chroma =
        MakeComposeChromaParams(params, w, h, useEl, elPlanes ? elPlanes->cb.width : 0);
    // The fused run may decline; then the same work is done as separate passes, where the unpack
    // has to come first because both composers read m_bl.
    if (!RunUnpackAndCompose(m_dispatcher, unpack, *blTexture, bl.slice, m_bl, luma, chroma, elPlanes,
                             m_lookup, m_composed)) {
        RunUnpackP010(m_dispatcher, unpack, *blTexture, bl.slice, m_bl);
        RunComposeLuma(m_dispatcher, luma, m_bl.y, elPlanes ? &elPlanes->y : nullptr, m_lookup, m_composed.y);
        RunComposeChroma(m_dispatcher, chroma, m_bl, elPlanes ? &elPlanes->cb : nullptr,
                         elPlanes ? &elPlanes->cr : nullptr, m_lookup, m_composed.cb, m_composed.cr);
    }
    m_tablesValid = true;
    return true;
}

// Turns m_composed into the packed back buffer. The checks and plane allocations come before
// RunPackAndCopy, the one call here that is given the back buffer, so a false result leaves it as
// it was.
bool CDvModelGpu::ScaleAndPack(const DvPackRequest& request, DvModelTexture& backBuffer) {
    const uint32_t W = backBuffer.desc.width;
    const uint32_t H = backBuffer.desc.height;
    if (request.packets.empty() || request.packets.size() > kDvMaxPacketBytes) {
        return false;
    }
    if (!m_packed.Ensure(W, H)) {
        return false;
    }
    const DvModelPlaneSet* source = &m_composed;
    uint32_t originX = request.originX;
    uint32_t originY = request.originY;
    if (request.scaled.Present()) {
        const DvRect& r = request.scaled;
        if (r.right > W || r.bottom > H || !IsEven(r.left) || !IsEven(r.top) || !IsEven(r.right) ||
            !IsEven(r.bottom)) {
            return false;
        }
        if (!m_scaled.y.Ensure(W, H) || !m_scaled.cb.Ensure(W / 2, H / 2) ||
            !m_scaled.cr.Ensure(W / 2, H / 2)) {
            return false;
        }
        RunScale(m_dispatcher, MakeScaleParams(W, H, m_canvasW, m_canvasH, r), m_composed, ScaleKernel(),
                 m_scaled);
        // m_scaled has the size of the back buffer and holds the picture at its place already, so
        // the origin is cleared; keeping it would shift the picture a second time.
        source = &m_scaled;
        originX = 0;
        originY = 0;
    }
    RunPackAndCopy(m_dispatcher,
                   MakePackParams(W, H, request.packets, request.topLeft, request.mask, originX, originY),
                   source->y, source->cb, source->cr, m_packed, backBuffer);
    return true;
}

// A target refused up here leaves the tables valid, since no pass has started; once Compose has
// been called, a failure goes through Fail() and makes the next frame fill the tables again.
bool CDvModelGpu::ComposeAndPack(const DvDecoderPicture& bl, const DvDecoderPicture* el,
                                 const DvComposerParams& params, const DvPackRequest& request,
                                 DvGpuTexture backBuffer, bool tablesChanged) {
    DvModelTexture* target = ModelTexture(backBuffer);
    if (target == nullptr || !IsRgba8(target->desc)) {
        return false;
    }
    if (!request.scaled.Present()) {
        // The sums are widened to 64 bits so that they cannot wrap: an origin of 0xFFFFFFFE plus a
        // width of 4 would be 2 in 32 bits and pass, but is 4294967298 here and is refused.
        if (!IsEven(request.originX) || !IsEven(request.originY) ||
            target->desc.width < static_cast<uint64_t>(request.originX) + bl.width ||
            target->desc.height < static_cast<uint64_t>(request.originY) + bl.height) {
            return false;
        }
    }
    if (!Compose(bl, el, params, tablesChanged) || !ScaleAndPack(request, *target)) {
        Fail();
        return false;
    }
    // Logged once per initialization, after the first frame that composed and packed successfully.
    if (!m_composerLogged) {
        const int elOn = (el != nullptr && params.el_residual == 1) ? 1 : 0;
        const int el1to1 = (elOn != 0 && el->width == bl.width && el->height == bl.height) ? 1 : 0;
        const int mmr = params.mmr[1] != 0 ? 1 : (params.mmr[2] != 0 ? 1 : 0);
        const int directPad =
            (!request.scaled.Present() && (request.originX != 0 || request.originY != 0)) ? 1 : 0;
        if (m_log != nullptr) {
            m_log->Format("Dolby Vision %s composer active (EL=%d, EL1to1=%d, MMR=%d, directPad=%d).",
                          "standard", elOn, el1to1, mmr, directPad);
        }
        m_composerLogged = true;
    }
    return true;
}

// Base-layer path without the composer: it places the picture on an even-sized canvas, reshapes it
// with the lookup tables and packs the result. m_lookup and m_tablesValid are the same ones that
// Compose uses.
bool CDvModelGpu::ReshapeAndPack(const DvDecoderPicture& bl, uint32_t placementX, uint32_t placementY,
                                 const DvReshapeTables& tables, const DvPackRequest& request,
                                 DvGpuTexture backBuffer, bool tablesChanged) {
    DvModelTexture* target = ModelTexture(backBuffer);
    if (target == nullptr || !IsRgba8(target->desc) || !m_initialized) {
        return false;
    }
    // With scaling the canvas is just the picture, and the size test below then accepts a
    // placement of 0 only: with a width of 1920 and a placement of 2, 1920 < 1922 fails the call.
    const bool scaled = request.scaled.Present();
    const uint32_t W = scaled ? bl.width : target->desc.width;
    const uint32_t H = scaled ? bl.height : target->desc.height;
    const uint32_t w = bl.width;
    const uint32_t h = bl.height;
    if (!bl.texture || w < 2 || h < 2 || !IsEven(w) || !IsEven(h) || !IsEven(placementX) ||
        !IsEven(placementY) || !IsEven(W) || !IsEven(H) || W < 2 || H < 2 ||
        W < static_cast<uint64_t>(placementX) + w || H < static_cast<uint64_t>(placementY) + h) {
        return false;
    }
    m_canvasW = W;
    m_canvasH = H;
    const DvModelTexture* blTexture = ModelTexture(bl.texture);
    // PrepareUnpack also validates the texture and the slice that are handed to RunReshapeP010, so
    // it is needed even when the unpacked planes go unused.
    if (!m_composed.y.Ensure(W, H) || !m_composed.cb.Ensure(W / 2, H / 2) ||
        !m_composed.cr.Ensure(W / 2, H / 2) || !PrepareUnpack(bl, m_bl)) {
        Fail();
        return false;
    }
    if (tablesChanged || !m_tablesValid) {
        FillReshapeLookup(tables, m_lookup);
    }
    // Set ahead of the passes, because from here on only ScaleAndPack can fail the call, and
    // Fail() then clears it.
    m_tablesValid = true;
    // The fast paths reshape straight from the picture; the unpacked planes then keep the last compose's.
    const DvReshapeParams reshape = MakeReshapeParams(W, H, placementX, placementY, w, h);
    if (!RunReshapeP010(m_dispatcher, reshape, *blTexture, bl.slice, m_lookup, m_composed)) {
        RunUnpackP010(m_dispatcher, MakeUnpackP010Params(w, h, 2), *blTexture, bl.slice, m_bl);
        RunReshape(m_dispatcher, reshape, m_bl, m_lookup, m_composed);
    }
    if (!ScaleAndPack(request, *target)) {
        Fail();
        return false;
    }
    return true;
}

// Draws the GUI over a packed frame into a separate output of equal size. guiOnWhite may be empty,
// and the GUI may have a size of its own. The planes and tables of the frame path stay untouched.
bool CDvModelGpu::OverlayGui(DvGpuTexture packed, uint32_t packetCount, DvGpuTexture gui,
                             DvGpuTexture guiOnWhite, DvGpuTexture output, const DvGuiConversion& conversion,
                             float guiPeak) {
    const DvModelTexture* frame = ModelTexture(packed);
    DvModelTexture* out = ModelTexture(output);
    const DvModelTexture* guiTexture = ModelTexture(gui);
    const DvModelTexture* white = ModelTexture(guiOnWhite);
    // The output is drawn while the other three are read: it must be none of them (as on D3D11).
    if (frame == nullptr || out == nullptr || frame == out || guiTexture == out || white == out ||
        !IsRgba8(frame->desc) || !IsRgba8(out->desc) || frame->desc.width != out->desc.width ||
        frame->desc.height != out->desc.height || packetCount >= 6 || guiTexture == nullptr ||
        !m_initialized) {
        return false;
    }
    // The views: the model reads 8-bit RGBA GUI textures only.
    if (!IsRgba8(guiTexture->desc) || (white != nullptr && !IsRgba8(white->desc))) {
        return false;
    }
    const DvGuiOverlayParams p =
        MakeGuiOverlayParams(conversion, frame->desc.width, packetCount, guiTexture->desc.width,
                             guiTexture->desc.height, white == nullptr, guiPeak);
    RunGuiOverlay(m_dispatcher, p, *frame, *guiTexture, white, *out);
    return true;
}

std::unique_ptr<IDvGpu> CreateDvModelGpu(DvModelGpuOptions options, DvLog* log) {
    return std::make_unique<CDvModelGpu>(options, log);
}

} // namespace SIGWEAVE
