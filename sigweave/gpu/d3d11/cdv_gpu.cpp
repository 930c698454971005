// CDvGpu: creation, teardown, planes, the P010 unpack, the full-screen draw and submission.
#include "sigweave/gpu/d3d11/cdv_gpu.h"

#include <cstring>

namespace SIGWEAVE {

namespace {

// The literal has its top bit set, so the cast gives a negative HRESULT, the form in which
// FAILED() recognises a failure. Initialize converts it back to uint32_t for the result code
// without changing a bit.
constexpr HRESULT kUnsupported = static_cast<HRESULT>(0x887A0004); // DXGI_ERROR_UNSUPPORTED

// Rounds up, so a partly filled last group is still dispatched: 1080 rows in groups of 16 give
// (1080 + 15) / 16 = 68, where plain division would give 67 and leave the last 8 rows unwritten.
// The group size must not be zero; a size of zero gives no groups.
uint32_t Groups(uint32_t size, uint32_t group) {
    return (size + group - 1) / group;
}

} // namespace

// Clearing the size with the pointers keeps the two in step, so a plane without a texture also
// reports 0 by 0. Releasing an empty plane is harmless, which Reset and EnsurePlane rely on.
void DvPlane::Release() {
    uav.Reset();
    srv.Reset();
    texture.Reset();
    width = 0;
    height = 0;
}

void DvPlaneSet::Release() {
    for (DvPlane& plane : planes) {
        plane.Release();
    }
}

CDvGpu::~CDvGpu() {
    Reset();
}

// Returns the object to its state before Initialize and can run at any time, including on an
// object that never got a device. Initialize calls it first and again on failure. The checker is
// left alone, so LastFailure still tells which call failed after a failed Initialize has torn
// everything down.
void CDvGpu::Reset() {
    // Planes first (views before their textures), then buffers and their views, shaders, contexts and the
    // device reference last.
    m_packed.Release();
    m_scaled.Release();
    m_composed.Release();
    m_elUpsampled.Release();
    m_el.Release();
    m_bl.Release();
    m_guiParams.Reset();
    m_packParams.Reset();
    m_reshapeParams.Reset();
    m_scaleParams.Reset();
    m_unpackParams.Reset();
    m_composeChromaParams.Reset();
    m_composeLumaParams.Reset();
    for (Com<ID3D11Buffer>& buffer : m_elUpsampleParams) {
        buffer.Reset();
    }
    m_kernelView.Reset();
    m_kernel.Reset();
    m_lookupView.Reset();
    m_lookup.Reset();
    m_rasterizer.Reset();
    m_composeChromaCS.Reset();
    m_composeLumaCS.Reset();
    m_elUpsampleCS.Reset();
    m_guiOverlayPS.Reset();
    m_copyPS.Reset();
    m_fullscreenVS.Reset();
    m_packCS.Reset();
    m_reshapeCS.Reset();
    m_scaleCS.Reset();
    m_unpackP010CS.Reset();
    // The pointer is null on the first Initialize and after an earlier Reset. ClearState drops
    // whatever is still bound to the deferred context, so its bindings do not keep views, buffers
    // or shaders alive.
    if (m_deferred) {
        m_deferred->ClearState();
    }
    m_deferred.Reset();
    m_immediate.Reset();
    m_device.Reset();
    m_canvasW = 0;
    m_canvasH = 0;
    m_composerAvailable = false;
    // The lookup buffer is gone, so its tables count as unwritten and have to be uploaded again
    // after the next Initialize.
    m_tablesValid = false;
    m_composerLogged = false;
    m_lookupUploadPending = false;
    m_composerUnavailableReason.clear();
}

// The native handle is untyped and the cast checks nothing: it must hold an ID3D11Device pointer,
// not one to another interface of the same object.
DvGpuInitResult CDvGpu::Initialize(DvGpuDevice device) {
    return Initialize(static_cast<ID3D11Device*>(device.native));
}

// Builds everything that does not depend on the picture size; planes come later through
// EnsurePlane. A required step that fails ends in the fail lambda, so the object is either fully
// set up or empty. The old state is dropped before the argument is looked at, so a null device
// also tears down a working object, and the caller must hold its own reference to the device.
DvGpuInitResult CDvGpu::Initialize(ID3D11Device* device) {
    Reset();
    DvGpuInitResult result;
    // Resets before filling the result, so that no half-built set of shaders or buffers stays
    // behind. The two checks below return directly instead, as nothing has been created by then.
    const auto fail = [&](HRESULT hr, const char* text) {
        Reset();
        result.ok = false;
        result.code = static_cast<uint32_t>(hr);
        result.errorText = text;
        return result;
    };
    if (!device) {
        result.code = static_cast<uint32_t>(E_INVALIDARG);
        result.errorText = "no device";
        return result;
    }
    if (device->GetFeatureLevel() < D3D_FEATURE_LEVEL_11_0) {
        result.code = static_cast<uint32_t>(kUnsupported);
        result.errorText = "feature level 11_0 is required for compute shaders";
        return result;
    }
    if (HRESULT hr = AttachDevice(device); FAILED(hr)) {
        return fail(hr, "cannot create a deferred context");
    }
    if (HRESULT hr = CreateShaders(); FAILED(hr)) {
        return fail(hr, "cannot create the packing shaders");
    }
    D3D11_RASTERIZER_DESC raster{};
    raster.FillMode = D3D11_FILL_SOLID;
    // With culling off, the full-screen triangle is drawn whatever its winding order.
    raster.CullMode = D3D11_CULL_NONE;
    raster.FrontCounterClockwise = FALSE;
    raster.DepthBias = 0;
    raster.DepthBiasClamp = 0.0f;
    raster.SlopeScaledDepthBias = 0.0f;
    raster.DepthClipEnable = TRUE;
    raster.ScissorEnable = FALSE;
    raster.MultisampleEnable = FALSE;
    raster.AntialiasedLineEnable = FALSE;
    if (HRESULT hr = m_device->CreateRasterizerState(&raster, m_rasterizer.Put());
        !Check(hr, "CreateRasterizerState")) {
        return fail(hr, "cannot create rasterizer state");
    }
    if (HRESULT hr = CreateBuffers(); FAILED(hr)) {
        return fail(hr, "cannot create buffers");
    }
    // The result code here is a plain E_FAIL; the HRESULT of the call that failed is kept by the
    // checker and read through LastFailure.
    if (FAILED(CreateKernel())) {
        return fail(E_FAIL, "cannot create the scaling kernel");
    }
    // A failure here still ends with ok = true, so callers must ask ComposerAvailable before they
    // compose.
    CreateComposerShaders();
    result.ok = true;
    return result;
}

HRESULT CDvGpu::AttachDevice(ID3D11Device* device) {
    m_device = Com<ID3D11Device>(device);
    m_device->GetImmediateContext(m_immediate.Put());
    const HRESULT hr = m_device->CreateDeferredContext(0, m_deferred.Put());
    Check(hr, "CreateDeferredContext");
    return hr;
}

// Empties the output first, so after a failure the pointer is null rather than an older shader.
// The returned HRESULT is that of the step that failed, bytecode or creation. The vertex and pixel
// variants below work the same way.
HRESULT CDvGpu::CreateComputeShader(DvShaderId id, Com<ID3D11ComputeShader>& out) {
    out.Reset();
    std::span<const uint8_t> code;
    HRESULT hr = DvShaderBytecode(id, code, m_check.Log());
    if (m_check.CheckLogged(hr, "D3DCompile")) { // DvShaderBytecode logged the compiler's failure
        hr = m_device->CreateComputeShader(code.data(), code.size(), nullptr, out.Put());
        Check(hr, "CreateComputeShader");
    }
    return hr;
}

HRESULT CDvGpu::CreateVertexShader(DvShaderId id, Com<ID3D11VertexShader>& out) {
    out.Reset();
    std::span<const uint8_t> code;
    HRESULT hr = DvShaderBytecode(id, code, m_check.Log());
    if (m_check.CheckLogged(hr, "D3DCompile")) { // DvShaderBytecode logged the compiler's failure
        hr = m_device->CreateVertexShader(code.data(), code.size(), nullptr, out.Put());
        Check(hr, "CreateVertexShader");
    }
    return hr;
}

HRESULT CDvGpu::CreatePixelShader(DvShaderId id, Com<ID3D11PixelShader>& out) {
    out.Reset();
    std::span<const uint8_t> code;
    HRESULT hr = DvShaderBytecode(id, code, m_check.Log());
    if (m_check.CheckLogged(hr, "D3DCompile")) { // DvShaderBytecode logged the compiler's failure
        hr = m_device->CreatePixelShader(code.data(), code.size(), nullptr, out.Put());
        Check(hr, "CreatePixelShader");
    }
    return hr;
}

// The || chain stops at the first failure with hr still holding its code; later shaders are then
// not attempted.
HRESULT CDvGpu::CreateShaders() {
    HRESULT hr = S_OK;
    // The order of creation is the order of the failure checks: the first failure is reported.
    if (FAILED(hr = CreateComputeShader(DvShaderId::UnpackP010CS, m_unpackP010CS)) ||
        FAILED(hr = CreateComputeShader(DvShaderId::ScaleCS, m_scaleCS)) ||
        FAILED(hr = CreateComputeShader(DvShaderId::ReshapeCS, m_reshapeCS)) ||
        FAILED(hr = CreateComputeShader(DvShaderId::PackCS, m_packCS)) ||
        FAILED(hr = CreateVertexShader(DvShaderId::FullscreenVS, m_fullscreenVS)) ||
        FAILED(hr = CreatePixelShader(DvShaderId::CopyPS, m_copyPS)) ||
        FAILED(hr = CreatePixelShader(DvShaderId::GuiOverlayPS, m_guiOverlayPS))) {
        return hr;
    }
    return S_OK;
}

HRESULT CDvGpu::CreateConstantBuffer(size_t bytes, Com<ID3D11Buffer>& out) {
    D3D11_BUFFER_DESC desc{};
    // Direct3D 11 requires constant buffer sizes in multiples of 16 bytes, so the size is rounded
    // up: 20 bytes give 35 & ~15 = 32, while 32 gives 47 & ~15 = 32 and stays as it is.
    desc.ByteWidth = static_cast<UINT>((bytes + 15u) & ~size_t{15});
    // Dynamic with CPU write access is what lets WriteConstantBytes map the buffer with discard.
    desc.Usage = D3D11_USAGE_DYNAMIC;
    desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    const HRESULT hr = m_device->CreateBuffer(&desc, nullptr, out.Put());
    Check(hr, "CreateBuffer");
    return hr;
}

// Creates the buffers that are rewritten while running, without initial data: the lookup buffer
// has no defined contents until an upload, which is what TablesValid tracks. Fails at the first
// error and leaves the cleanup to Initialize.
HRESULT CDvGpu::CreateBuffers() {
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = kDvLookupEntries * sizeof(int32_t);
    desc.Usage = D3D11_USAGE_DYNAMIC;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    HRESULT hr = m_device->CreateBuffer(&desc, nullptr, m_lookup.Put());
    if (!Check(hr, "CreateBuffer")) {
        return hr;
    }
    D3D11_SHADER_RESOURCE_VIEW_DESC view{};
    // The view gives the buffer its element type, so shaders read signed 32-bit integers by index.
    // NumElements counts entries, not bytes, unlike ByteWidth above.
    view.Format = DXGI_FORMAT_R32_SINT;
    view.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
    view.Buffer.FirstElement = 0;
    view.Buffer.NumElements = kDvLookupEntries;
    hr = m_device->CreateShaderResourceView(m_lookup.Get(), &view, m_lookupView.Put());
    if (!Check(hr, "CreateShaderResourceView")) {
        return hr;
    }
    for (Com<ID3D11Buffer>& buffer : m_elUpsampleParams) {
        if (FAILED(hr = CreateConstantBuffer(sizeof(DvElUpsampleParams), buffer))) {
            return hr;
        }
    }
    if (FAILED(hr = CreateConstantBuffer(sizeof(DvComposeLumaParams), m_composeLumaParams)) ||
        FAILED(hr = CreateConstantBuffer(sizeof(DvComposeChromaParams), m_composeChromaParams)) ||
        FAILED(hr = CreateConstantBuffer(sizeof(DvUnpackP010Params), m_unpackParams)) ||
        FAILED(hr = CreateConstantBuffer(sizeof(DvScaleParams), m_scaleParams)) ||
        FAILED(hr = CreateConstantBuffer(sizeof(DvReshapeParams), m_reshapeParams)) ||
        FAILED(hr = CreateConstantBuffer(sizeof(DvPackParams), m_packParams)) ||
        FAILED(hr = CreateConstantBuffer(sizeof(DvGuiOverlayParams), m_guiParams))) {
        return hr;
    }
    return S_OK;
}

HRESULT CDvGpu::CreateKernel() {
    const DvScaleKernel& weights = ScaleKernel();
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = kDvKernelWeights * sizeof(float);
    // An immutable buffer can only be filled at creation, hence the initial data. The weights
    // never change, so no CPU access is asked for.
    desc.Usage = D3D11_USAGE_IMMUTABLE;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    D3D11_SUBRESOURCE_DATA initial{};
    initial.pSysMem = weights.data();
    HRESULT hr = m_device->CreateBuffer(&desc, &initial, m_kernel.Put());
    if (!Check(hr, "CreateBuffer")) {
        return hr;
    }
    D3D11_SHADER_RESOURCE_VIEW_DESC view{};
    view.Format = DXGI_FORMAT_R32_FLOAT;
    view.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
    view.Buffer.FirstElement = 0;
    view.Buffer.NumElements = kDvKernelWeights;
    hr = m_device->CreateShaderResourceView(m_kernel.Get(), &view, m_kernelView.Put());
    Check(hr, "CreateShaderResourceView");
    return hr;
}

// Creates the composer shaders in stages and records why it stopped. The flag starts false and
// turns true only at the end, so each early return leaves the composer unavailable. Shaders made
// before the stop are kept: on a device without doubles, the upsampling and luma shaders exist
// while the chroma shader is null and ChromaComposerAvailable is false.
void CDvGpu::CreateComposerShaders() {
    m_composerAvailable = false;
    m_composeChromaCS.Reset();
    m_composeLumaCS.Reset();
    m_elUpsampleCS.Reset();
    bool upsample = SUCCEEDED(CreateComputeShader(DvShaderId::ElUpsampleCS, m_elUpsampleCS));
    if (!upsample || FAILED(CreateComputeShader(DvShaderId::ComposeLumaCS, m_composeLumaCS))) {
        m_composerUnavailableReason = "(cannot create the composer shaders)";
        return;
    }
    D3D11_FEATURE_DATA_DOUBLES doubles{};
    // Double-precision shader operations are optional even at feature level 11_0, so they are
    // queried before the chroma shader is created.
    const HRESULT hr = m_device->CheckFeatureSupport(D3D11_FEATURE_DOUBLES, &doubles, sizeof doubles);
    if (!Check(hr, "CheckFeatureSupport") || !doubles.DoublePrecisionFloatShaderOps) {
        m_composerUnavailableReason = "(no double-precision composer support)";
        return;
    }
    if (FAILED(CreateComputeShader(DvShaderId::ComposeChromaCS, m_composeChromaCS))) {
        m_composerUnavailableReason = "(cannot create the composer shaders)";
        return;
    }
    m_composerUnavailableReason.clear();
    m_composerAvailable = true;
}

// The description is cleared before the null test, so a false return never leaves stale values.
// True only means that there was a texture: an unlisted format, such as an sRGB variant, comes
// back as Other, and the caller has to judge format, slices and samples.
bool CDvGpu::DescribeTexture(DvGpuTexture texture, DvTextureDesc& desc) const {
    desc = {};
    auto* native = static_cast<ID3D11Texture2D*>(texture.native);
    if (!native) {
        return false;
    }
    D3D11_TEXTURE2D_DESC d3d{};
    native->GetDesc(&d3d);
    desc.width = d3d.Width;
    desc.height = d3d.Height;
    desc.arraySize = d3d.ArraySize;
    desc.sampleCount = d3d.SampleDesc.Count;
    switch (d3d.Format) {
    case DXGI_FORMAT_P010:
        desc.format = DvTextureFormat::P010;
        break;
    case DXGI_FORMAT_B8G8R8A8_UNORM:
        desc.format = DvTextureFormat::B8G8R8A8Unorm;
        break;
    case DXGI_FORMAT_R8G8B8A8_UNORM:
        desc.format = DvTextureFormat::R8G8B8A8Unorm;
        break;
    default:
        desc.format = DvTextureFormat::Other;
        break;
    }
    return true;
}

// Accepts only plain UNORM textures with one slice and one sample; typeless and sRGB variants of
// the same layouts are refused.
bool CDvGpu::IsRgba8(const D3D11_TEXTURE2D_DESC& desc) {
    return (desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM || desc.Format == DXGI_FORMAT_R8G8B8A8_UNORM) &&
           desc.ArraySize == 1 && desc.SampleDesc.Count == 1;
}

bool CDvGpu::EnsurePlane(DvPlane& plane, uint32_t width, uint32_t height, DXGI_FORMAT format, bool withUav) {
    // The format is not compared, so a given plane has to be requested with the same format every
    // time. At an unchanged size this test makes the call cheap enough to repeat for each frame.
    if (plane.texture && plane.width == width && plane.height == height &&
        static_cast<bool>(plane.uav) == withUav) {
        return true;
    }
    // Released before the size test, so a request for zero width or height also frees the old
    // plane.
    plane.Release();
    if (width == 0 || height == 0 || !m_device) {
        return false;
    }
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | (withUav ? UINT{D3D11_BIND_UNORDERED_ACCESS} : 0u);
    // Evaluation stops at the first failed call. The views take no description, so they cover the
    // whole texture in its own format.
    if (!Check(m_device->CreateTexture2D(&desc, nullptr, plane.texture.Put()), "CreateTexture2D") ||
        !Check(m_device->CreateShaderResourceView(plane.texture.Get(), nullptr, plane.srv.Put()),
               "CreateShaderResourceView") ||
        (withUav && !Check(m_device->CreateUnorderedAccessView(plane.texture.Get(), nullptr, plane.uav.Put()),
                           "CreateUnorderedAccessView"))) {
        plane.Release();
        return false;
    }
    // Set only once the texture and its views exist, so a nonzero size means a complete plane.
    plane.width = width;
    plane.height = height;
    return true;
}

// Discard hands out fresh memory with undefined contents, so the whole structure is written each
// time. Earlier dispatches in the same command list keep the values they were recorded with.
bool CDvGpu::WriteConstantBytes(ID3D11Buffer* buffer, const void* data, size_t bytes) {
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (!Check(m_deferred->Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), "Map")) {
        return false;
    }
    std::memcpy(mapped.pData, data, bytes);
    m_deferred->Unmap(buffer, 0);
    return true;
}

// Direct3D 11 does not allow a resource to be bound for reading and writing at once. Clearing the
// slots after a pass lets the next one read the planes just written, or write those just read.
void CDvGpu::UnbindCompute() {
    ID3D11ShaderResourceView* const noViews[8] = {};
    ID3D11UnorderedAccessView* const noUavs[3] = {};
    m_deferred->CSSetShaderResources(0, 8, noViews);
    m_deferred->CSSetUnorderedAccessViews(0, 3, noUavs, nullptr);
}

// Records one compute pass that splits a P010 decoder picture into separate Y, Cb and Cr planes of
// 16-bit integers. A false return can leave commands in the recording, so the caller has to end it
// with Discard.
bool CDvGpu::UnpackP010(const DvDecoderPicture& picture, DvPlaneSet& planes, uint32_t shift) {
    auto* texture = static_cast<ID3D11Texture2D*>(picture.texture.native);
    if (!texture) {
        return false;
    }
    const uint32_t w = picture.width;
    const uint32_t h = picture.height;
    // Chroma has half the resolution each way, rounded up so that an odd last column or row keeps
    // its sample: a width of 1919 gives 960, the same as 1920.
    const uint32_t cw = (w + 1) / 2;
    const uint32_t ch = (h + 1) / 2;
    D3D11_SHADER_RESOURCE_VIEW_DESC view{};
    view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DARRAY;
    view.Texture2DArray.MostDetailedMip = 0;
    view.Texture2DArray.MipLevels = 1;
    // The picture is one slice of a texture array, so the view is narrowed to that slice; the
    // shader then sees it as slice 0.
    view.Texture2DArray.FirstArraySlice = picture.slice;
    view.Texture2DArray.ArraySize = 1;
    Com<ID3D11ShaderResourceView> luma;
    Com<ID3D11ShaderResourceView> chroma;
    // For a P010 texture the view format selects the plane: R16_UINT reads the luma, and
    // R16G16_UINT below reads the interleaved Cb and Cr pairs.
    view.Format = DXGI_FORMAT_R16_UINT;
    if (!Check(m_device->CreateShaderResourceView(texture, &view, luma.Put()), "CreateShaderResourceView")) {
        return false;
    }
    view.Format = DXGI_FORMAT_R16G16_UINT;
    if (!Check(m_device->CreateShaderResourceView(texture, &view, chroma.Put()),
               "CreateShaderResourceView")) {
        return false;
    }
    if (!EnsurePlane(planes.Y(), w, h, DXGI_FORMAT_R16_UINT, true) ||
        !EnsurePlane(planes.Cb(), cw, ch, DXGI_FORMAT_R16_UINT, true) ||
        !EnsurePlane(planes.Cr(), cw, ch, DXGI_FORMAT_R16_UINT, true)) {
        return false;
    }
    if (!WriteConstants(m_unpackParams.Get(), MakeUnpackP010Params(w, h, shift))) {
        return false;
    }
    ID3D11ShaderResourceView* const views[2] = {luma.Get(), chroma.Get()};
    ID3D11UnorderedAccessView* const uavs[3] = {planes.Y().uav.Get(), planes.Cb().uav.Get(),
                                                planes.Cr().uav.Get()};
    ID3D11Buffer* const constants = m_unpackParams.Get();
    m_deferred->CSSetShader(m_unpackP010CS.Get(), nullptr, 0);
    m_deferred->CSSetConstantBuffers(0, 1, &constants);
    m_deferred->CSSetShaderResources(0, 2, views);
    m_deferred->CSSetUnorderedAccessViews(0, 3, uavs, nullptr);
    // Group counts come from the luma size: 3840 by 2160 gives 240 by 135 groups. At 1080 rows, 68
    // groups reach 1088; writes beyond the edge of a plane are dropped by Direct3D.
    m_deferred->Dispatch(Groups(w, 16), Groups(h, 16), 1);
    UnbindCompute();
    return true; // the two temporary views are released here; the command list keeps what it needs
}

// Records one triangle over the given target area. The caller binds the pixel shader's resources
// and constants beforehand and keeps ownership of shader and target.
void CDvGpu::DrawFullscreen(ID3D11PixelShader* shader, ID3D11RenderTargetView* target, uint32_t width,
                            uint32_t height) {
    D3D11_VIEWPORT viewport{};
    viewport.TopLeftX = 0.0f;
    viewport.TopLeftY = 0.0f;
    viewport.Width = static_cast<float>(width);
    viewport.Height = static_cast<float>(height);
    viewport.MinDepth = 0.0f;
    viewport.MaxDepth = 1.0f;
    m_deferred->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    // There is no vertex buffer or input layout; the vertex shader has to derive its three
    // positions from the vertex index alone.
    m_deferred->IASetInputLayout(nullptr);
    m_deferred->VSSetShader(m_fullscreenVS.Get(), nullptr, 0);
    m_deferred->PSSetShader(shader, nullptr, 0);
    m_deferred->RSSetState(m_rasterizer.Get());
    m_deferred->RSSetViewports(1, &viewport);
    m_deferred->OMSetRenderTargets(1, &target, nullptr);
    // A null blend state means the default, blending off, so the shader's output replaces the
    // target's pixels.
    m_deferred->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFFu);
    m_deferred->Draw(3, 0);
    // Unbinds the sources and the target, so that a later pass can use either in the other role.
    ID3D11ShaderResourceView* const noViews[2] = {};
    m_deferred->PSSetShaderResources(0, 2, noViews);
    m_deferred->OMSetRenderTargets(0, nullptr, nullptr);
}

bool CDvGpu::Submit() {
    Com<ID3D11CommandList> list;
    // FALSE leaves the deferred context in its default state afterwards, so the next frame
    // inherits no bindings and must set all it needs.
    if (!Check(m_deferred->FinishCommandList(FALSE, list.Put()), "FinishCommandList")) {
        // Without a command list the recorded table upload is lost, so the tables must be uploaded
        // again.
        if (m_lookupUploadPending) {
            m_lookupUploadPending = false;
            m_tablesValid = false;
        }
        return false;
    }
    m_immediate->ExecuteCommandList(list.Get(), TRUE);
    list.Reset();
    // Cleared once the list has been executed, so that a Discard in a later frame does not
    // invalidate tables that did reach the buffer.
    m_lookupUploadPending = false;
    // Executing a list returns no error, so a lost device is noticed by asking for it here: S_OK
    // means the device is still working.
    return Check(m_device->GetDeviceRemovedReason(), "GetDeviceRemovedReason");
}

void CDvGpu::Discard() {
    // There is nothing to end before Initialize or after Reset.
    if (!m_deferred) {
        return;
    }
    Com<ID3D11CommandList> list;
    // Finishing is what empties the recording. The list is never executed and is released when the
    // function returns, so its commands have no effect.
    Check(m_deferred->FinishCommandList(FALSE, list.Put()), "FinishCommandList");
    // A table upload recorded in the thrown-away list never reached the buffer.
    if (m_lookupUploadPending) {
        m_lookupUploadPending = false;
        m_tablesValid = false;
    }
}

} // namespace SIGWEAVE
