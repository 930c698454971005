// CDvGpu: the Direct3D 11 implementation of the GPU port (sigweave/gpu/gpu.h).
//
// Owns every D3D11 object of one tunnel's picture path: device references and a deferred context of its
// own, the ten shaders, the rasterizer state, the lookup and kernel buffers, the constant buffers and the
// intermediate planes. Every frame operation records on the deferred context and ends with exactly one
// Submit (success) or one Discard (failure), so nothing of a failed frame reaches the player's immediate
// context and the next frame starts with an empty deferred context.
//
// Render thread only; no lock.
#pragma once

#include "sigweave/gpu/d3d11/d3d11_check.h"
#include "sigweave/gpu/d3d11/shader_set.h"
#include "sigweave/gpu/gpu.h"
#include "sigweave/gpu/shader_params.h"
#include "sigweave/platform/win32/com.h"

#include <d3d11.h>

#include <array>
#include <cstdint>
#include <string>

namespace SIGWEAVE {

// One intermediate picture plane: texture, views, size. Views are released before the texture.
struct DvPlane {
    Com<ID3D11Texture2D> texture;
    Com<ID3D11ShaderResourceView> srv;
    Com<ID3D11UnorderedAccessView> uav;
    uint32_t width = 0;
    uint32_t height = 0;

    void Release();
    explicit operator bool() const { return static_cast<bool>(texture); }
};

// Y, Cb, Cr.
struct DvPlaneSet {
    std::array<DvPlane, 3> planes;

    DvPlane& Y() { return planes[0]; }
    DvPlane& Cb() { return planes[1]; }
    DvPlane& Cr() { return planes[2]; }
    void Release();
};

class CDvGpu : public IDvGpu {
public:
    // The GPU object's lines (failed calls, the composer, the shaders' origin) go to log, which outlives it.
    explicit CDvGpu(DvLog& log) : m_check(log) {}
    ~CDvGpu() override;
    CDvGpu(const CDvGpu&) = delete;
    CDvGpu& operator=(const CDvGpu&) = delete;

    // ---- IDvGpu
    DvGpuInitResult Initialize(DvGpuDevice device) override;
    void Reset() override;
    bool ComposerAvailable() const override { return m_composerAvailable; }
    std::string_view BackendName() const override { return "D3D11"; }
    std::string_view ComposerUnavailableReason() const override { return m_composerUnavailableReason; }
    bool ChromaComposerAvailable() const override { return static_cast<bool>(m_composeChromaCS); }
    bool TablesValid() const override { return m_tablesValid; }
    bool DescribeTexture(DvGpuTexture texture, DvTextureDesc& desc) const override;
    bool ComposeAndPack(const DvDecoderPicture& bl, const DvDecoderPicture* el,
                        const DvComposerParams& params, const DvPackRequest& request, DvGpuTexture backBuffer,
                        bool tablesChanged) override;
    bool ReshapeAndPack(const DvDecoderPicture& bl, uint32_t placementX, uint32_t placementY,
                        const DvReshapeTables& tables, const DvPackRequest& request, DvGpuTexture backBuffer,
                        bool tablesChanged) override;
    bool OverlayGui(DvGpuTexture packed, uint32_t packetCount, DvGpuTexture gui, DvGpuTexture guiOnWhite,
                    DvGpuTexture output, const DvGuiConversion& conversion, float guiPeak) override;

    // Initialize with the device's own pointer type.
    DvGpuInitResult Initialize(ID3D11Device* device);

    // Keeps the plane when it exists with this size and the same presence of a UAV; otherwise releases it
    // and creates it anew. Zero width or height, or a failed creation, leaves it released: false.
    bool EnsurePlane(DvPlane& plane, uint32_t width, uint32_t height, DXGI_FORMAT format, bool withUav);

    // The packed picture plane (R32_UINT words at the output size) of the last packed frame.
    const DvPlane& PackedPlane() const { return m_packed; }
    uint32_t CanvasWidth() const { return m_canvasW; }
    uint32_t CanvasHeight() const { return m_canvasH; }
    bool ComposerLogged() const { return m_composerLogged; }
    const DvD3D11Failure& LastFailure() const { return m_check.Last(); }

protected:
    // Step 4 of Initialize: one reference on the device, its immediate context, a deferred context.
    HRESULT AttachDevice(ID3D11Device* device);
    // The shader constructors every shader goes through (bytecode from DvShaderBytecode).
    virtual HRESULT CreateComputeShader(DvShaderId id, Com<ID3D11ComputeShader>& out);
    virtual HRESULT CreateVertexShader(DvShaderId id, Com<ID3D11VertexShader>& out);
    virtual HRESULT CreatePixelShader(DvShaderId id, Com<ID3D11PixelShader>& out);
    // The composer shaders (never fails Initialize; sets composerAvailable and the reason).
    void CreateComposerShaders();

    // FinishCommandList on the deferred context and ExecuteCommandList (restoring the player's state) on
    // the immediate one; true when both the recording and the device are fine.
    bool Submit();
    // Ends the recording and throws the command list away.
    void Discard();

    ID3D11Device* Device() const { return m_device.Get(); }
    ID3D11DeviceContext* Deferred() const { return m_deferred.Get(); }

    // The one HRESULT checker (CDvD3D11Check): true on success; a failure is logged once and remembered
    // as LastFailure.
    bool Check(HRESULT hr, const char* call) { return m_check.Check(hr, call); }

private:
    HRESULT CreateShaders();
    HRESULT CreateBuffers();
    HRESULT CreateKernel();
    HRESULT CreateConstantBuffer(size_t bytes, Com<ID3D11Buffer>& out);
    // Writes a whole constant buffer (Map with discard on the deferred context).
    bool WriteConstantBytes(ID3D11Buffer* buffer, const void* data, size_t bytes);
    template <typename T>
    bool WriteConstants(ID3D11Buffer* buffer, const T& params) {
        return WriteConstantBytes(buffer, &params, sizeof params);
    }
    // Writes the whole lookup buffer from m_lookupScratch (Map with discard on the deferred context).
    bool UploadLookup();
    bool UnpackP010(const DvDecoderPicture& picture, DvPlaneSet& planes, uint32_t shift);
    void DrawFullscreen(ID3D11PixelShader* shader, ID3D11RenderTargetView* target, uint32_t width,
                        uint32_t height);
    void UnbindCompute();
    bool Compose(const DvDecoderPicture& bl, const DvDecoderPicture* el, const DvComposerParams& params,
                 bool tablesChanged, uint32_t& useEl);
    bool ScaleAndPack(const DvPackRequest& request, ID3D11Texture2D* backBuffer, uint32_t width,
                      uint32_t height);
    static bool IsRgba8(const D3D11_TEXTURE2D_DESC& desc);

    // Device references.
    Com<ID3D11Device> m_device;
    Com<ID3D11DeviceContext> m_immediate;
    Com<ID3D11DeviceContext> m_deferred;
    // The shader set.
    Com<ID3D11ComputeShader> m_unpackP010CS;
    Com<ID3D11ComputeShader> m_scaleCS;
    Com<ID3D11ComputeShader> m_reshapeCS;
    Com<ID3D11ComputeShader> m_packCS;
    Com<ID3D11VertexShader> m_fullscreenVS;
    Com<ID3D11PixelShader> m_copyPS;
    Com<ID3D11PixelShader> m_guiOverlayPS;
    Com<ID3D11ComputeShader> m_elUpsampleCS;
    Com<ID3D11ComputeShader> m_composeLumaCS;
    Com<ID3D11ComputeShader> m_composeChromaCS;
    Com<ID3D11RasterizerState> m_rasterizer;
    // Lookup buffer (9216 × int32, dynamic) and kernel buffer (774 × float, immutable).
    Com<ID3D11Buffer> m_lookup;
    Com<ID3D11ShaderResourceView> m_lookupView;
    Com<ID3D11Buffer> m_kernel;
    Com<ID3D11ShaderResourceView> m_kernelView;
    // Constant buffers.
    std::array<Com<ID3D11Buffer>, 3> m_elUpsampleParams;
    Com<ID3D11Buffer> m_composeLumaParams;
    Com<ID3D11Buffer> m_composeChromaParams;
    Com<ID3D11Buffer> m_unpackParams;
    Com<ID3D11Buffer> m_scaleParams;
    Com<ID3D11Buffer> m_reshapeParams;
    Com<ID3D11Buffer> m_packParams;
    Com<ID3D11Buffer> m_guiParams;
    // Planes.
    DvPlaneSet m_bl;
    DvPlaneSet m_el;
    DvPlaneSet m_elUpsampled;
    DvPlaneSet m_composed;
    DvPlaneSet m_scaled;
    DvPlane m_packed;

    uint32_t m_canvasW = 0;
    uint32_t m_canvasH = 0;
    bool m_composerAvailable = false;
    bool m_tablesValid = false;
    bool m_composerLogged = false;
    // A lookup upload is recorded but not yet submitted: a Discard drops it, so the tables are no longer
    // known to be in the buffer.
    bool m_lookupUploadPending = false;
    // The lookup buffer's next contents, built on the CPU (kept to avoid a per-upload allocation).
    DvLookupTable m_lookupScratch{};
    std::string m_composerUnavailableReason;
    CDvD3D11Check m_check;
};

} // namespace SIGWEAVE
