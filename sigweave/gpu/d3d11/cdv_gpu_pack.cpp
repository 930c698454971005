// CDvGpu: scale and pack (the close of both picture paths) and the GUI overlay.
#include "sigweave/gpu/d3d11/cdv_gpu.h"

namespace SIGWEAVE {

namespace {

// Rounds up to cover a partial last group: 2160 rows in groups of 16 give exactly 135, while 1080
// give 68, the last one half used.
uint32_t Groups(uint32_t size, uint32_t group) {
    return (size + group - 1) / group;
}

} // namespace

// Turns m_composed into the final back buffer: an optional scale into m_scaled, a compute pass
// that packs picture and packets into m_packed, and a fullscreen draw that copies the result out.
// The caller must have filled m_composed and set m_canvasW and m_canvasH. This only records;
// submitting, or discarding after false, is left to the caller.
bool CDvGpu::ScaleAndPack(const DvPackRequest& request, ID3D11Texture2D* backBuffer, uint32_t width,
                          uint32_t height) {
    const size_t packetBytes = request.packets.size();
    // An empty packet list is refused as well as one over the limit, before anything is recorded
    // here.
    if (packetBytes < 1 || packetBytes > kDvMaxPacketBytes || !m_packCS) {
        return false;
    }
    if (!EnsurePlane(m_packed, width, height, DXGI_FORMAT_R32_UINT, true)) {
        return false;
    }
    DvPlaneSet* source = &m_composed;
    uint32_t originX = request.originX;
    uint32_t originY = request.originY;
    if (request.scaled.Present()) {
        const DvRect& r = request.scaled;
        // OR-ing the edges leaves the lowest bit set if any of them is odd: 0, 140, 1920 and 941
        // are rejected because of 941. Odd edges would fall between chroma samples.
        if (r.right > width || r.bottom > height || ((r.left | r.top | r.right | r.bottom) & 1u)) {
            return false;
        }
        // The scaled planes have the size of the output, not of the rectangle, so the pack pass
        // can read them without an offset.
        if (!EnsurePlane(m_scaled.Y(), width, height, DXGI_FORMAT_R16_UINT, true) ||
            !EnsurePlane(m_scaled.Cb(), width / 2, height / 2, DXGI_FORMAT_R16_UINT, true) ||
            !EnsurePlane(m_scaled.Cr(), width / 2, height / 2, DXGI_FORMAT_R16_UINT, true)) {
            return false;
        }
        if (!WriteConstants(m_scaleParams.Get(), MakeScaleParams(width, height, m_canvasW, m_canvasH, r))) {
            return false;
        }
        ID3D11Buffer* const constants = m_scaleParams.Get();
        ID3D11ShaderResourceView* const views[4] = {m_composed.Y().srv.Get(), m_composed.Cb().srv.Get(),
                                                    m_composed.Cr().srv.Get(), m_kernelView.Get()};
        ID3D11UnorderedAccessView* const uavs[3] = {m_scaled.Y().uav.Get(), m_scaled.Cb().uav.Get(),
                                                    m_scaled.Cr().uav.Get()};
        m_deferred->CSSetShader(m_scaleCS.Get(), nullptr, 0);
        m_deferred->CSSetConstantBuffers(0, 1, &constants);
        m_deferred->CSSetShaderResources(0, 4, views);
        m_deferred->CSSetUnorderedAccessViews(0, 3, uavs, nullptr);
        m_deferred->Dispatch(Groups(width, 16), Groups(height, 16), 1);
        UnbindCompute();
        // The rectangle's position is already part of the scaled planes. Keeping the request's
        // origin would shift the picture a second time.
        source = &m_scaled;
        originX = 0;
        originY = 0;
    }

    if (!WriteConstants(m_packParams.Get(), MakePackParams(width, height, request.packets, request.topLeft,
                                                           request.mask, originX, originY))) {
        return false;
    }
    {
        ID3D11Buffer* const constants = m_packParams.Get();
        ID3D11ShaderResourceView* const views[3] = {source->Y().srv.Get(), source->Cb().srv.Get(),
                                                    source->Cr().srv.Get()};
        ID3D11UnorderedAccessView* const uavs[1] = {m_packed.uav.Get()};
        m_deferred->CSSetShader(m_packCS.Get(), nullptr, 0);
        m_deferred->CSSetConstantBuffers(0, 1, &constants);
        m_deferred->CSSetShaderResources(0, 3, views);
        m_deferred->CSSetUnorderedAccessViews(0, 1, uavs, nullptr);
        m_deferred->Dispatch(Groups(width, 16), Groups(height, 16), 1);
        // m_packed was just written by the compute pass and is read by the pixel shader below, so
        // its write binding has to go first.
        UnbindCompute();
    }
    // The view is made for this call and released on return, so no field holds on to the caller's
    // back buffer between pictures.
    Com<ID3D11RenderTargetView> target;
    if (!Check(m_device->CreateRenderTargetView(backBuffer, nullptr, target.Put()),
               "CreateRenderTargetView")) {
        return false;
    }
    ID3D11ShaderResourceView* const packed = m_packed.srv.Get();
    m_deferred->PSSetShaderResources(0, 1, &packed);
    DrawFullscreen(m_copyPS.Get(), target.Get(), width, height);
    return true;
}

// Draws the packed frame and the GUI together into output with one fullscreen pass, then submits
// it. guiOnWhite is optional, and a packetCount above 5 is refused.
bool CDvGpu::OverlayGui(DvGpuTexture packed, uint32_t packetCount, DvGpuTexture gui, DvGpuTexture guiOnWhite,
                        DvGpuTexture output, const DvGuiConversion& conversion, float guiPeak) {
    auto* frame = static_cast<ID3D11Texture2D*>(packed.native);
    auto* target = static_cast<ID3D11Texture2D*>(output.native);
    auto* guiTexture = static_cast<ID3D11Texture2D*>(gui.native);
    auto* whiteTexture = static_cast<ID3D11Texture2D*>(guiOnWhite.native);
    // The output is drawn while the other three are read: it must be none of them.
    if (!frame || !target || !guiTexture || frame == target || guiTexture == target ||
        whiteTexture == target || packetCount >= 6 || !m_device || !m_deferred || !m_guiOverlayPS) {
        return false;
    }
    D3D11_TEXTURE2D_DESC frameDesc{};
    D3D11_TEXTURE2D_DESC targetDesc{};
    frame->GetDesc(&frameDesc);
    target->GetDesc(&targetDesc);
    // Frame and output must have the same size and a format IsRgba8 accepts. The GUI may have a
    // different size, which goes to the shader through the constants.
    if (!IsRgba8(frameDesc) || !IsRgba8(targetDesc) || frameDesc.Width != targetDesc.Width ||
        frameDesc.Height != targetDesc.Height) {
        return false;
    }
    D3D11_TEXTURE2D_DESC guiDesc{};
    guiTexture->GetDesc(&guiDesc);

    // All views are created before the first recorded command, so a failure here can return
    // without Discard, unlike the constants below.
    Com<ID3D11ShaderResourceView> frameView;
    Com<ID3D11ShaderResourceView> guiView;
    Com<ID3D11ShaderResourceView> whiteView;
    Com<ID3D11RenderTargetView> targetView;
    if (!Check(m_device->CreateShaderResourceView(frame, nullptr, frameView.Put()),
               "CreateShaderResourceView") ||
        !Check(m_device->CreateShaderResourceView(guiTexture, nullptr, guiView.Put()),
               "CreateShaderResourceView") ||
        (whiteTexture && !Check(m_device->CreateShaderResourceView(whiteTexture, nullptr, whiteView.Put()),
                                "CreateShaderResourceView")) ||
        !Check(m_device->CreateRenderTargetView(target, nullptr, targetView.Put()),
               "CreateRenderTargetView")) {
        return false;
    }

    // A missing guiOnWhite is signalled by the !whiteTexture argument, and its view stays null in
    // slot 2.
    if (!WriteConstants(m_guiParams.Get(),
                        MakeGuiOverlayParams(conversion, frameDesc.Width, packetCount, guiDesc.Width,
                                             guiDesc.Height, !whiteTexture, guiPeak))) {
        Discard();
        return false;
    }
    ID3D11Buffer* const constants = m_guiParams.Get();
    ID3D11ShaderResourceView* const views[3] = {frameView.Get(), guiView.Get(), whiteView.Get()};
    m_deferred->PSSetConstantBuffers(0, 1, &constants);
    m_deferred->PSSetShaderResources(0, 3, views);
    DrawFullscreen(m_guiOverlayPS.Get(), targetView.Get(), frameDesc.Width, frameDesc.Height);
    // Clears the three inputs so these textures do not stay bound for reading when later commands
    // draw into one of them.
    ID3D11ShaderResourceView* const noViews[3] = {};
    m_deferred->PSSetShaderResources(0, 3, noViews);
    return Submit();
}

} // namespace SIGWEAVE
