// CDvGpu: the two picture paths, compose (BL + optional EL through the composer) and reshape.
#include "sigweave/gpu/d3d11/cdv_gpu.h"

#include "sigweave/log/log.h"
#include "sigweave/metadata/composer_params.h"

#include <cstring>

namespace SIGWEAVE {

namespace {

// Rounds up, so a partial tile at the right or bottom edge still gets a thread group. For 1080
// rows and group 16 it gives 1095 / 16 = 68; plain division gives 67, and the last 8 rows would
// never be written.
uint32_t Groups(uint32_t size, uint32_t group) {
    return (size + group - 1) / group;
}

} // namespace

// Copies m_lookupScratch into the lookup buffer through the deferred context, so the new tables
// take effect when the recorded commands run, not at this call. The pending flag is raised only
// after a successful map.
bool CDvGpu::UploadLookup() {
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // A dynamic buffer's first map in a deferred command list has to be a discard. Discard leaves
    // the old contents undefined, so a partial copy would expose garbage to the shaders.
    if (!Check(m_deferred->Map(m_lookup.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), "Map")) {
        return false;
    }
    // The whole buffer is written: the path's own range from its tables, every other entry zero.
    std::memcpy(mapped.pData, m_lookupScratch.data(), sizeof m_lookupScratch);
    m_deferred->Unmap(m_lookup.Get(), 0);
    m_lookupUploadPending = true;
    return true;
}

// Records the passes that fill m_composed: unpack the base layer, unpack and upsample the EL if it
// is used, then luma, then chroma. Nothing is submitted here, and a false return may leave
// commands already recorded, which the caller must discard. useEl reports the EL mode: 0 none, 1
// half size, 2 full size.
bool CDvGpu::Compose(const DvDecoderPicture& bl, const DvDecoderPicture* el, const DvComposerParams& params,
                     bool tablesChanged, uint32_t& useEl) {
    const uint32_t w = bl.width;
    const uint32_t h = bl.height;
    // Chroma planes are w / 2 by h / 2, so an odd size would lose its last column or row.
    if (!m_device || !m_composerAvailable || !bl.texture || w < 2 || h < 2 || (w & 1u) || (h & 1u) ||
        !m_composeChromaCS) {
        return false;
    }
    if (el) {
        // Both axes must agree: for a 3840x2160 base layer, 1920x1080 and 3840x2160 pass, while
        // 1920x2160 fails.
        const bool half = el->width == w / 2 && el->height == h / 2;
        const bool full = el->width == w && el->height == h;
        if (!el->texture || !(half || full)) {
            return false;
        }
    }
    // ScaleAndPack reads the canvas size later as the size of its source planes.
    m_canvasW = w;
    m_canvasH = h;
    if (!EnsurePlane(m_composed.Y(), w, h, DXGI_FORMAT_R16_UINT, true) ||
        !EnsurePlane(m_composed.Cb(), w / 2, h / 2, DXGI_FORMAT_R16_UINT, true) ||
        !EnsurePlane(m_composed.Cr(), w / 2, h / 2, DXGI_FORMAT_R16_UINT, true) || !UnpackP010(bl, m_bl, 2)) {
        return false;
    }
    useEl = 0;
    // An EL that passed the checks above is still ignored unless el_residual is 1; useEl then
    // stays 0 and the picture is composed from the base layer alone.
    if (el && params.el_residual == 1) {
        if (!UnpackP010(*el, m_el, 0)) {
            return false;
        }
        useEl = (el->width == w && el->height == h) ? 2u : 1u;
    }
    // Both picture paths fill the same lookup buffer, and m_tablesValid does not tell which one
    // did. A switch between them therefore needs tablesChanged set or the flag cleared, or the
    // shader would read the other path's tables.
    if (tablesChanged || !m_tablesValid) {
        FillComposerLookup(params, m_lookupScratch);
        if (!UploadLookup()) {
            return false;
        }
    }

    // The planes the composer reads for the EL: upsampled ones at half size, the unpacked ones at full size.
    DvPlaneSet* elPlanes = useEl == 2 ? &m_el : nullptr;
    if (useEl == 1) {
        for (uint32_t i = 0; i < 3; ++i) {
            DvPlane& source = m_el.planes[i];
            DvPlane& target = m_elUpsampled.planes[i];
            // Only the height doubles. A 1920x1080 EL luma plane becomes 1920x2160, still half as
            // wide as a 3840x2160 base layer, which is why the EL width is passed on in the
            // compose constants.
            if (!EnsurePlane(target, source.width, source.height * 2, DXGI_FORMAT_R16_UINT, true)) {
                return false;
            }
            if (!WriteConstants(m_elUpsampleParams[i].Get(),
                                MakeElUpsampleParams(source.width, source.height, i == 0))) {
                return false;
            }
            ID3D11Buffer* const constants = m_elUpsampleParams[i].Get();
            ID3D11ShaderResourceView* const views[1] = {source.srv.Get()};
            ID3D11UnorderedAccessView* const uavs[1] = {target.uav.Get()};
            m_deferred->CSSetShader(m_elUpsampleCS.Get(), nullptr, 0);
            m_deferred->CSSetConstantBuffers(0, 1, &constants);
            m_deferred->CSSetShaderResources(0, 1, views);
            m_deferred->CSSetUnorderedAccessViews(0, 1, uavs, nullptr);
            m_deferred->Dispatch(Groups(target.width, 8), Groups(target.height, 8), 1);
            // The upsampled plane is read by the compose passes next, and Direct3D 11 does not let
            // a resource stay bound for writing while it is bound as a shader input.
            UnbindCompute();
        }
        elPlanes = &m_elUpsampled;
    }

    // Without an EL the width is 0 and the EL view below is null.
    if (!WriteConstants(m_composeLumaParams.Get(),
                        MakeComposeLumaParams(w, h, useEl, elPlanes ? elPlanes->Y().width : 0u))) {
        return false;
    }
    {
        ID3D11Buffer* const constants = m_composeLumaParams.Get();
        // The EL slot is kept even when empty, so the lookup table stays in slot 2 in every mode.
        ID3D11ShaderResourceView* const views[3] = {
            m_bl.Y().srv.Get(), elPlanes ? elPlanes->Y().srv.Get() : nullptr, m_lookupView.Get()};
        ID3D11UnorderedAccessView* const uavs[1] = {m_composed.Y().uav.Get()};
        m_deferred->CSSetShader(m_composeLumaCS.Get(), nullptr, 0);
        m_deferred->CSSetConstantBuffers(0, 1, &constants);
        m_deferred->CSSetShaderResources(0, 3, views);
        m_deferred->CSSetUnorderedAccessViews(0, 1, uavs, nullptr);
        m_deferred->Dispatch(Groups(w, 16), Groups(h, 16), 1);
        UnbindCompute();
    }

    if (!WriteConstants(m_composeChromaParams.Get(),
                        MakeComposeChromaParams(params, w, h, useEl, elPlanes ? elPlanes->Cb().width : 0u))) {
        return false;
    }
    {
        ID3D11Buffer* const constants = m_composeChromaParams.Get();
        // As in the luma pass, slots are fixed: the EL chroma views are null without an EL, and
        // the lookup table stays in slot 5.
        ID3D11ShaderResourceView* const views[6] = {m_bl.Y().srv.Get(),
                                                    m_bl.Cb().srv.Get(),
                                                    m_bl.Cr().srv.Get(),
                                                    elPlanes ? elPlanes->Cb().srv.Get() : nullptr,
                                                    elPlanes ? elPlanes->Cr().srv.Get() : nullptr,
                                                    m_lookupView.Get()};
        ID3D11UnorderedAccessView* const uavs[2] = {m_composed.Cb().uav.Get(), m_composed.Cr().uav.Get()};
        m_deferred->CSSetShader(m_composeChromaCS.Get(), nullptr, 0);
        m_deferred->CSSetConstantBuffers(0, 1, &constants);
        m_deferred->CSSetShaderResources(0, 6, views);
        m_deferred->CSSetUnorderedAccessViews(0, 2, uavs, nullptr);
        // Counted in chroma samples: 1920x1080 has 960x540 chroma, so 120 by 68 groups of 8, the
        // same count as the luma pass has with groups of 16.
        m_deferred->Dispatch(Groups(w / 2, 8), Groups(h / 2, 8), 1);
        UnbindCompute();
    }
    // Set only once every pass is recorded. If a first upload is followed by a failed pass, the
    // flag stays false and the next picture uploads its tables again.
    m_tablesValid = true;
    return true;
}

// Validates the target, then runs Compose, ScaleAndPack and Submit in that order. The early checks
// return directly because nothing has been recorded yet; later failures discard the partial
// recording so it cannot leak into the next picture.
bool CDvGpu::ComposeAndPack(const DvDecoderPicture& bl, const DvDecoderPicture* el,
                            const DvComposerParams& params, const DvPackRequest& request,
                            DvGpuTexture backBuffer, bool tablesChanged) {
    auto* target = static_cast<ID3D11Texture2D*>(backBuffer.native);
    if (!target || !m_deferred) {
        return false;
    }
    D3D11_TEXTURE2D_DESC desc{};
    target->GetDesc(&desc);
    if (!IsRgba8(desc)) {
        return false;
    }
    const bool scaled = request.scaled.Present();
    // Unscaled, the picture lands at the origin and must fit the back buffer; a scaled rectangle
    // is checked in ScaleAndPack instead. The sums are 64-bit because an origin of 4294967294 plus
    // a width of 1920 would wrap to 1918 in 32 bits and pass.
    if (!scaled) {
        if ((request.originX & 1u) || (request.originY & 1u) ||
            uint64_t{desc.Width} < uint64_t{request.originX} + bl.width ||
            uint64_t{desc.Height} < uint64_t{request.originY} + bl.height) {
            return false;
        }
    }
    uint32_t useEl = 0;
    if (!Compose(bl, el, params, tablesChanged, useEl)) {
        Discard();
        return false;
    }
    if (!ScaleAndPack(request, target, desc.Width, desc.Height)) {
        Discard();
        return false;
    }
    if (!Submit()) {
        return false;
    }
    // Reached only after a successful submit, so the line describes a picture that went through,
    // not an attempt.
    if (!m_composerLogged) {
        const int elOn = useEl != 0 ? 1 : 0;
        const int elOneToOne = useEl == 2 ? 1 : 0;
        const int mmr = params.mmr[1] ? 1 : (params.mmr[2] ? 1 : 0);
        const int directPad = !scaled && (request.originX != 0 || request.originY != 0) ? 1 : 0;
        m_check.Log().Format("Dolby Vision %s composer active (EL=%d, EL1to1=%d, MMR=%d, directPad=%d).",
                             "standard", elOn, elOneToOne, mmr, directPad);
        m_composerLogged = true;
    }
    return true;
}

// Base-layer path: one compute pass reshapes the picture and places it on the canvas, then
// scaling, packing and submission follow as in ComposeAndPack.
bool CDvGpu::ReshapeAndPack(const DvDecoderPicture& bl, uint32_t placementX, uint32_t placementY,
                            const DvReshapeTables& tables, const DvPackRequest& request,
                            DvGpuTexture backBuffer, bool tablesChanged) {
    auto* target = static_cast<ID3D11Texture2D*>(backBuffer.native);
    if (!target || !m_device || !m_deferred) {
        return false;
    }
    D3D11_TEXTURE2D_DESC desc{};
    target->GetDesc(&desc);
    if (!IsRgba8(desc)) {
        return false;
    }
    const uint32_t w = bl.width;
    const uint32_t h = bl.height;
    const bool scaled = request.scaled.Present();
    // Unscaled, the canvas is the whole back buffer: a 1920x800 picture at y 140 ends at row 940
    // of 1080. Scaled, the canvas is the picture itself, so the fit check below rejects any
    // placement other than 0, 0.
    const uint32_t canvasW = scaled ? w : desc.Width;
    const uint32_t canvasH = scaled ? h : desc.Height;
    const auto even = [](uint32_t v) { return (v & 1u) == 0; };
    if (!bl.texture || w < 2 || h < 2 || !even(w) || !even(h) || !even(placementX) || !even(placementY) ||
        !even(canvasW) || !even(canvasH) || canvasW < 2 || canvasH < 2 ||
        uint64_t{canvasW} < uint64_t{placementX} + w || uint64_t{canvasH} < uint64_t{placementY} + h) {
        return false;
    }
    // For failures from here on, when commands may already be recorded.
    const auto fail = [this] {
        Discard();
        return false;
    };
    m_canvasW = canvasW;
    m_canvasH = canvasH;
    if (!EnsurePlane(m_composed.Y(), canvasW, canvasH, DXGI_FORMAT_R16_UINT, true) ||
        !EnsurePlane(m_composed.Cb(), canvasW / 2, canvasH / 2, DXGI_FORMAT_R16_UINT, true) ||
        !EnsurePlane(m_composed.Cr(), canvasW / 2, canvasH / 2, DXGI_FORMAT_R16_UINT, true) ||
        !UnpackP010(bl, m_bl, 2)) {
        return fail();
    }
    if (!WriteConstants(m_reshapeParams.Get(),
                        MakeReshapeParams(canvasW, canvasH, placementX, placementY, w, h))) {
        return fail();
    }
    if (tablesChanged || !m_tablesValid) {
        FillReshapeLookup(tables, m_lookupScratch);
        if (!UploadLookup()) {
            return fail();
        }
    }
    m_tablesValid = true;
    ID3D11Buffer* const constants = m_reshapeParams.Get();
    ID3D11ShaderResourceView* const views[4] = {m_bl.Y().srv.Get(), m_bl.Cb().srv.Get(), m_bl.Cr().srv.Get(),
                                                m_lookupView.Get()};
    ID3D11UnorderedAccessView* const uavs[3] = {m_composed.Y().uav.Get(), m_composed.Cb().uav.Get(),
                                                m_composed.Cr().uav.Get()};
    m_deferred->CSSetShader(m_reshapeCS.Get(), nullptr, 0);
    m_deferred->CSSetConstantBuffers(0, 1, &constants);
    m_deferred->CSSetShaderResources(0, 4, views);
    m_deferred->CSSetUnorderedAccessViews(0, 3, uavs, nullptr);
    // Counted in luma pixels over the whole canvas, not just the picture, so the area around the
    // picture is covered too. The same pass writes the half-size chroma planes.
    m_deferred->Dispatch(Groups(canvasW, 16), Groups(canvasH, 16), 1);
    UnbindCompute();
    if (!ScaleAndPack(request, target, desc.Width, desc.Height)) {
        return fail();
    }
    return Submit();
}

} // namespace SIGWEAVE
