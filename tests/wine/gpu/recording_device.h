// A recording ID3D11Device for the Wine tests of CDvGpu: forwards every call to Wine's real device, keeps
// the descriptions that the buffer, texture, view, rasterizer and deferred-context calls were handed, fails
// one chosen call on request, and stands an R16 texture in for a P010 one (Wine has no P010).
#pragma once

#include <d3d11.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace SIGWEAVE {

enum class DvDeviceCall {
    CreateDeferredContext,
    CreateRasterizerState,
    CreateBuffer,
    CreateShaderResourceView
};

// COM interfaces have no virtual destructor; the recording device is destroyed as itself only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// An ID3D11Device that forwards to a real one and records what the buffer, view, rasterizer and
// deferred-context calls were given. Lives on the test's stack: it counts references but never frees itself.
class CDvRecordingDevice final : public ID3D11Device {
public:
    explicit CDvRecordingDevice(ID3D11Device* real) : m_real(real) {}

    struct Buffer {
        D3D11_BUFFER_DESC desc;
        std::vector<uint8_t> initial; // empty without initial data
    };
    struct View {
        ID3D11Resource* resource;
        D3D11_SHADER_RESOURCE_VIEW_DESC desc;
    };
    struct Failure {
        DvDeviceCall call;
        int index; // 0: the first call of that kind
        HRESULT hr;
    };

    std::optional<Failure> fail;
    std::optional<BOOL> reportDoubles; // overrides the real device's double-precision answer
    std::vector<UINT> deferredFlags;
    std::vector<D3D11_RASTERIZER_DESC> rasterizers;
    std::vector<Buffer> buffers;
    std::vector<ID3D11Buffer*> created; // borrowed, to match views to their buffers
    std::vector<View> views;
    std::vector<D3D11_FEATURE> features;
    std::vector<D3D11_TEXTURE2D_DESC> textures;
    int renderTargetViews = 0;
    // Wine has no P010: views asked for on these textures are made in the texture's own format instead
    // (the asked description is what is recorded).
    std::vector<ID3D11Resource*> p010StandIns;
    ULONG refs = 1;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == __uuidof(ID3D11Device) || riid == __uuidof(IUnknown)) {
            *out = static_cast<ID3D11Device*>(this);
            AddRef();
            return S_OK;
        }
        return m_real->QueryInterface(riid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }

    // Recorded calls
    HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC* desc,
                                           const D3D11_SUBRESOURCE_DATA* initial,
                                           ID3D11Buffer** out) override {
        Buffer record{*desc, {}};
        if (initial && initial->pSysMem) {
            const auto* bytes = static_cast<const uint8_t*>(initial->pSysMem);
            record.initial.assign(bytes, bytes + desc->ByteWidth);
        }
        buffers.push_back(record);
        if (HRESULT hr = Injected(DvDeviceCall::CreateBuffer); FAILED(hr)) {
            return hr;
        }
        const HRESULT hr = m_real->CreateBuffer(desc, initial, out);
        created.push_back(SUCCEEDED(hr) ? *out : nullptr);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource* resource,
                                                       const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                       ID3D11ShaderResourceView** out) override {
        views.push_back({resource, desc ? *desc : D3D11_SHADER_RESOURCE_VIEW_DESC{}});
        if (HRESULT hr = Injected(DvDeviceCall::CreateShaderResourceView); FAILED(hr)) {
            return hr;
        }
        if (desc && resource &&
            std::find(p010StandIns.begin(), p010StandIns.end(), resource) != p010StandIns.end()) {
            D3D11_TEXTURE2D_DESC own{};
            static_cast<ID3D11Texture2D*>(resource)->GetDesc(&own);
            D3D11_SHADER_RESOURCE_VIEW_DESC substitute = *desc;
            substitute.Format = own.Format;
            return m_real->CreateShaderResourceView(resource, &substitute, out);
        }
        return m_real->CreateShaderResourceView(resource, desc, out);
    }
    HRESULT STDMETHODCALLTYPE CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc,
                                                    ID3D11RasterizerState** out) override {
        rasterizers.push_back(*desc);
        if (HRESULT hr = Injected(DvDeviceCall::CreateRasterizerState); FAILED(hr)) {
            return hr;
        }
        return m_real->CreateRasterizerState(desc, out);
    }
    HRESULT STDMETHODCALLTYPE CreateDeferredContext(UINT flags, ID3D11DeviceContext** out) override {
        deferredFlags.push_back(flags);
        if (HRESULT hr = Injected(DvDeviceCall::CreateDeferredContext); FAILED(hr)) {
            return hr;
        }
        return m_real->CreateDeferredContext(flags, out);
    }
    HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D11_FEATURE feature, void* data, UINT size) override {
        features.push_back(feature);
        const HRESULT hr = m_real->CheckFeatureSupport(feature, data, size);
        if (SUCCEEDED(hr) && feature == D3D11_FEATURE_DOUBLES && reportDoubles &&
            size == sizeof(D3D11_FEATURE_DATA_DOUBLES)) {
            static_cast<D3D11_FEATURE_DATA_DOUBLES*>(data)->DoublePrecisionFloatShaderOps = *reportDoubles;
        }
        return hr;
    }

    // Forwarded calls
    HRESULT STDMETHODCALLTYPE CreateTexture1D(const D3D11_TEXTURE1D_DESC* d, const D3D11_SUBRESOURCE_DATA* i,
                                              ID3D11Texture1D** o) override {
        return m_real->CreateTexture1D(d, i, o);
    }
    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* d, const D3D11_SUBRESOURCE_DATA* i,
                                              ID3D11Texture2D** o) override {
        textures.push_back(*d);
        return m_real->CreateTexture2D(d, i, o);
    }
    HRESULT STDMETHODCALLTYPE CreateTexture3D(const D3D11_TEXTURE3D_DESC* d, const D3D11_SUBRESOURCE_DATA* i,
                                              ID3D11Texture3D** o) override {
        return m_real->CreateTexture3D(d, i, o);
    }
    HRESULT STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D11Resource* r,
                                                        const D3D11_UNORDERED_ACCESS_VIEW_DESC* d,
                                                        ID3D11UnorderedAccessView** o) override {
        return m_real->CreateUnorderedAccessView(r, d, o);
    }
    HRESULT STDMETHODCALLTYPE CreateRenderTargetView(ID3D11Resource* r,
                                                     const D3D11_RENDER_TARGET_VIEW_DESC* d,
                                                     ID3D11RenderTargetView** o) override {
        ++renderTargetViews;
        return m_real->CreateRenderTargetView(r, d, o);
    }
    HRESULT STDMETHODCALLTYPE CreateDepthStencilView(ID3D11Resource* r,
                                                     const D3D11_DEPTH_STENCIL_VIEW_DESC* d,
                                                     ID3D11DepthStencilView** o) override {
        return m_real->CreateDepthStencilView(r, d, o);
    }
    HRESULT STDMETHODCALLTYPE CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* e, UINT n, const void* b,
                                                SIZE_T l, ID3D11InputLayout** o) override {
        return m_real->CreateInputLayout(e, n, b, l, o);
    }
    HRESULT STDMETHODCALLTYPE CreateVertexShader(const void* b, SIZE_T l, ID3D11ClassLinkage* c,
                                                 ID3D11VertexShader** o) override {
        return m_real->CreateVertexShader(b, l, c, o);
    }
    HRESULT STDMETHODCALLTYPE CreateGeometryShader(const void* b, SIZE_T l, ID3D11ClassLinkage* c,
                                                   ID3D11GeometryShader** o) override {
        return m_real->CreateGeometryShader(b, l, c, o);
    }
    HRESULT STDMETHODCALLTYPE CreateGeometryShaderWithStreamOutput(const void* b, SIZE_T l,
                                                                   const D3D11_SO_DECLARATION_ENTRY* d,
                                                                   UINT n, const UINT* s, UINT ns, UINT r,
                                                                   ID3D11ClassLinkage* c,
                                                                   ID3D11GeometryShader** o) override {
        return m_real->CreateGeometryShaderWithStreamOutput(b, l, d, n, s, ns, r, c, o);
    }
    HRESULT STDMETHODCALLTYPE CreatePixelShader(const void* b, SIZE_T l, ID3D11ClassLinkage* c,
                                                ID3D11PixelShader** o) override {
        return m_real->CreatePixelShader(b, l, c, o);
    }
    HRESULT STDMETHODCALLTYPE CreateHullShader(const void* b, SIZE_T l, ID3D11ClassLinkage* c,
                                               ID3D11HullShader** o) override {
        return m_real->CreateHullShader(b, l, c, o);
    }
    HRESULT STDMETHODCALLTYPE CreateDomainShader(const void* b, SIZE_T l, ID3D11ClassLinkage* c,
                                                 ID3D11DomainShader** o) override {
        return m_real->CreateDomainShader(b, l, c, o);
    }
    HRESULT STDMETHODCALLTYPE CreateComputeShader(const void* b, SIZE_T l, ID3D11ClassLinkage* c,
                                                  ID3D11ComputeShader** o) override {
        return m_real->CreateComputeShader(b, l, c, o);
    }
    HRESULT STDMETHODCALLTYPE CreateClassLinkage(ID3D11ClassLinkage** o) override {
        return m_real->CreateClassLinkage(o);
    }
    HRESULT STDMETHODCALLTYPE CreateBlendState(const D3D11_BLEND_DESC* d, ID3D11BlendState** o) override {
        return m_real->CreateBlendState(d, o);
    }
    HRESULT STDMETHODCALLTYPE CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* d,
                                                      ID3D11DepthStencilState** o) override {
        return m_real->CreateDepthStencilState(d, o);
    }
    HRESULT STDMETHODCALLTYPE CreateSamplerState(const D3D11_SAMPLER_DESC* d,
                                                 ID3D11SamplerState** o) override {
        return m_real->CreateSamplerState(d, o);
    }
    HRESULT STDMETHODCALLTYPE CreateQuery(const D3D11_QUERY_DESC* d, ID3D11Query** o) override {
        return m_real->CreateQuery(d, o);
    }
    HRESULT STDMETHODCALLTYPE CreatePredicate(const D3D11_QUERY_DESC* d, ID3D11Predicate** o) override {
        return m_real->CreatePredicate(d, o);
    }
    HRESULT STDMETHODCALLTYPE CreateCounter(const D3D11_COUNTER_DESC* d, ID3D11Counter** o) override {
        return m_real->CreateCounter(d, o);
    }
    HRESULT STDMETHODCALLTYPE OpenSharedResource(HANDLE h, REFIID riid, void** o) override {
        return m_real->OpenSharedResource(h, riid, o);
    }
    HRESULT STDMETHODCALLTYPE CheckFormatSupport(DXGI_FORMAT f, UINT* s) override {
        return m_real->CheckFormatSupport(f, s);
    }
    HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels(DXGI_FORMAT f, UINT c, UINT* n) override {
        return m_real->CheckMultisampleQualityLevels(f, c, n);
    }
    void STDMETHODCALLTYPE CheckCounterInfo(D3D11_COUNTER_INFO* i) override { m_real->CheckCounterInfo(i); }
    HRESULT STDMETHODCALLTYPE CheckCounter(const D3D11_COUNTER_DESC* d, D3D11_COUNTER_TYPE* t, UINT* a,
                                           LPSTR n, UINT* nl, LPSTR u, UINT* ul, LPSTR s, UINT* sl) override {
        return m_real->CheckCounter(d, t, a, n, nl, u, ul, s, sl);
    }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID g, UINT* s, void* d) override {
        return m_real->GetPrivateData(g, s, d);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID g, UINT s, const void* d) override {
        return m_real->SetPrivateData(g, s, d);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID g, const IUnknown* d) override {
        return m_real->SetPrivateDataInterface(g, d);
    }
    D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override { return m_real->GetFeatureLevel(); }
    UINT STDMETHODCALLTYPE GetCreationFlags() override { return m_real->GetCreationFlags(); }
    HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override { return m_real->GetDeviceRemovedReason(); }
    void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** o) override {
        m_real->GetImmediateContext(o);
    }
    HRESULT STDMETHODCALLTYPE SetExceptionMode(UINT f) override { return m_real->SetExceptionMode(f); }
    UINT STDMETHODCALLTYPE GetExceptionMode() override { return m_real->GetExceptionMode(); }

private:
    HRESULT Injected(DvDeviceCall call) {
        const int index = m_calls[static_cast<int>(call)]++;
        return fail && fail->call == call && fail->index == index ? fail->hr : S_OK;
    }

    ID3D11Device* m_real;
    int m_calls[4] = {};
};
#pragma GCC diagnostic pop

} // namespace SIGWEAVE
