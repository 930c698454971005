// A recording ID3D11Device for the Wine tests of CDvGpu: forwards every call to Wine's real device, keeps
// the descriptions that the buffer, texture, view, rasterizer and deferred-context calls were handed, fails
// one chosen call on request, and stands an R16 texture in for a P010 one (Wine has no P010).
#pragma once

#include "tests/wine/gpu/forwarding_context.h"

#include <d3d11.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace SIGWEAVE {

// What a recording context saw of one compute dispatch: the shader, the group counts, which of the
// SRV slots 0-7 and UAV slots 0-2 were bound, the constant buffer at b0 and whether it was written since
// the previous dispatch or draw, and whether all 8 SRV and 3 UAV slots were cleared before the next one.
struct DvDispatchRecord {
    // Borrowed, as are the other interface pointers in these records: no reference is taken, so
    // compare the address with the expected shader and don't call through it once the shader may
    // be gone.
    ID3D11ComputeShader* shader = nullptr;
    UINT x = 0, y = 0, z = 0;
    // Bit i stands for slot i: with slots 0, 1 and 3 bound the mask is 1 + 2 + 8 = 11.
    unsigned srvMask = 0;
    unsigned uavMask = 0;
    // ByteWidth of the bound buffer, 0 when b0 is empty; the bytes inside it are not kept.
    UINT constantBytes = 0;
    // True when the buffer at b0 was itself mapped since the previous pass. Mapping some other
    // buffer doesn't count.
    bool constantsWritten = false;
    // Starts false and is set on the finished record by a later binding call, so it can only be
    // judged once the code under test has moved past the dispatch.
    bool srvsCleared = false;
    bool uavsCleared = false;
};

// What it saw of one draw.
struct DvDrawRecord {
    ID3D11VertexShader* vertexShader = nullptr;
    ID3D11PixelShader* pixelShader = nullptr;
    D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    ID3D11RasterizerState* rasterizer = nullptr;
    // A copy of the array given to RSSetViewports, so it stays valid after the caller's array is
    // gone.
    std::vector<D3D11_VIEWPORT> viewports;
    // Number of non-null targets, not the count argument: binding {view, null} gives 1.
    UINT renderTargets = 0;
    bool depthStencil = false;
    bool blendState = false;
    unsigned srvMask = 0;   // pixel-shader slots 0-7
    UINT constantBytes = 0; // pixel-shader b0, 0 when none
    bool constantsWritten = false;
    UINT vertices = 0, firstVertex = 0;
    bool srvsCleared = false;   // slots 0-1 cleared before the next pass
    bool targetCleared = false; // render target unbound before the next pass
};

// Records the compute, draw, map and command-list calls of a deferred (or immediate) context and forwards
// everything. Bindings are tracked per command list, as on a deferred context.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class CDvRecordingContext final : public CDvForwardingContext {
public:
    using CDvForwardingContext::CDvForwardingContext;

    // The record lists grow over several command lists: FinishCommandList resets the tracked
    // bindings but leaves these alone, and Forget() empties them.
    std::vector<DvDispatchRecord> dispatches;
    std::vector<DvDrawRecord> draws;
    std::vector<UINT> mappedBytes; // ByteWidth of every mapped buffer, in order
    // Grows in step with mappedBytes, so mapTypes[i] is how the buffer of mappedBytes[i] was
    // mapped. Texture maps go to textureMaps and take no index here.
    std::vector<D3D11_MAP> mapTypes;
    std::vector<BOOL> finishes; // FinishCommandList(RestoreDeferredContextState)
    std::vector<BOOL> executes; // ExecuteCommandList(RestoreContextState)
    struct TextureMap {
        UINT subresource;
        D3D11_MAP type;
    };
    std::vector<TextureMap> textureMaps;
    struct Copy {
        // box holds the caller's values only when hasBox is true; otherwise it is zeroed, and the
        // copy was asked for the whole subresource.
        UINT destinationSub, x, y, z, sourceSub;
        bool hasBox;
        D3D11_BOX box;
    };
    std::vector<Copy> copies; // CopySubresourceRegion
    // A buffer of this size fails its Map with E_OUTOFMEMORY (recorded all the same).
    std::optional<UINT> failMapOfBytes;

    // Starts a fresh observation while the context stays in use. Tracked bindings and
    // failMapOfBytes are kept, so a shader set before Forget() still shows up in the next dispatch
    // record. With the lists empty, a following unbind has no record to mark, which is why the
    // binding methods check empty() before they call back().
    void Forget() {
        dispatches.clear();
        draws.clear();
        mappedBytes.clear();
        mapTypes.clear();
        finishes.clear();
        executes.clear();
        textureMaps.clear();
        copies.clear();
    }

    void STDMETHODCALLTYPE CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const* instances,
                                       UINT count) override {
        m_cs = shader;
        CDvForwardingContext::CSSetShader(shader, instances, count);
    }
    void STDMETHODCALLTYPE CSSetConstantBuffers(UINT start, UINT count,
                                                ID3D11Buffer* const* buffers) override {
        // Only a call that starts at slot 0 can change b0; one that starts at slot 1 leaves the
        // remembered buffer as it was. A null first entry counts as unbinding it.
        if (start == 0 && count >= 1) {
            m_csConstants = buffers[0];
        }
        CDvForwardingContext::CSSetConstantBuffers(start, count, buffers);
    }
    void STDMETHODCALLTYPE CSSetShaderResources(UINT start, UINT count,
                                                ID3D11ShaderResourceView* const* views) override {
        // The mask has to be updated before the test below, which asks what is bound after this
        // call.
        Bind(m_csSrvs, start, count, views);
        // Clearing counts only as one call over all 8 slots that leaves none bound, and only while
        // no draw has come after the dispatch. Unbinding the slots in two calls of 4 leaves
        // srvsCleared false.
        if (start == 0 && count == 8 && m_csSrvs == 0 && !dispatches.empty() && !m_passSince) {
            dispatches.back().srvsCleared = true;
        }
        CDvForwardingContext::CSSetShaderResources(start, count, views);
    }
    void STDMETHODCALLTYPE CSSetUnorderedAccessViews(UINT start, UINT count,
                                                     ID3D11UnorderedAccessView* const* views,
                                                     const UINT* initialCounts) override {
        Bind(m_csUavs, start, count, views);
        // Same rule as for the SRVs, with 3 slots. The mask covers slots 0-7, so a view left in
        // slot 3 or above keeps it non-zero and the dispatch unmarked.
        if (start == 0 && count == 3 && m_csUavs == 0 && !dispatches.empty() && !m_passSince) {
            dispatches.back().uavsCleared = true;
        }
        CDvForwardingContext::CSSetUnorderedAccessViews(start, count, views, initialCounts);
    }
    // Takes a snapshot of the tracked state into a new record, then forwards. The record becomes
    // dispatches.back(), which is where later unbinding calls leave their marks.
    void STDMETHODCALLTYPE Dispatch(UINT x, UINT y, UINT z) override {
        DvDispatchRecord r;
        r.shader = m_cs;
        r.x = x;
        r.y = y;
        r.z = z;
        r.srvMask = m_csSrvs;
        r.uavMask = m_csUavs;
        r.constantBytes = Bytes(m_csConstants);
        // Must be read before m_written is emptied below, or each dispatch would look as if its
        // constants had not been written.
        r.constantsWritten = Written(m_csConstants);
        dispatches.push_back(r);
        // Every pass has to map its constants anew: if two dispatches follow one Map, the first
        // records constantsWritten as true and the second as false.
        m_written.clear();
        // From here on, unbinding compute slots is credited to this dispatch, until a draw comes.
        m_passSince = false;
        m_lastWasDraw = false;
        CDvForwardingContext::Dispatch(x, y, z);
    }

    void STDMETHODCALLTYPE VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const* instances,
                                       UINT count) override {
        m_vs = shader;
        CDvForwardingContext::VSSetShader(shader, instances, count);
    }
    void STDMETHODCALLTYPE PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const* instances,
                                       UINT count) override {
        m_ps = shader;
        CDvForwardingContext::PSSetShader(shader, instances, count);
    }
    void STDMETHODCALLTYPE PSSetConstantBuffers(UINT start, UINT count,
                                                ID3D11Buffer* const* buffers) override {
        // b0 of the pixel stage is tracked apart from the compute stage's, since D3D11 keeps
        // separate bindings for each shader stage.
        if (start == 0 && count >= 1) {
            m_psConstants = buffers[0];
        }
        CDvForwardingContext::PSSetConstantBuffers(start, count, buffers);
    }
    void STDMETHODCALLTYPE PSSetShaderResources(UINT start, UINT count,
                                                ID3D11ShaderResourceView* const* views) override {
        Bind(m_psSrvs, start, count, views);
        // Looser than the compute rule: only slots 0 and 1 have to be empty, and one call has to
        // cover both. With slots 0 and 2 bound the mask is 5; after nulls in slots 0-1 it is 4,
        // and 4 & 3 is 0, so the draw is marked.
        if (start == 0 && count >= 2 && (m_psSrvs & 3u) == 0 && m_lastWasDraw && !draws.empty()) {
            draws.back().srvsCleared = true;
        }
        CDvForwardingContext::PSSetShaderResources(start, count, views);
    }
    void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) override {
        m_topology = topology;
        CDvForwardingContext::IASetPrimitiveTopology(topology);
    }
    void STDMETHODCALLTYPE RSSetState(ID3D11RasterizerState* state) override {
        m_rasterizer = state;
        CDvForwardingContext::RSSetState(state);
    }
    void STDMETHODCALLTYPE RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) override {
        // Replaces the whole list, as RSSetViewports does in D3D11: viewports beyond count are no
        // longer set, and a count of 0 leaves none.
        m_viewports.assign(viewports, viewports + count);
        CDvForwardingContext::RSSetViewports(count, viewports);
    }
    void STDMETHODCALLTYPE OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* targets,
                                              ID3D11DepthStencilView* depth) override {
        // Each call replaces the complete set of targets, so the count starts again from 0 and is
        // not added to the earlier one.
        m_targets = 0;
        for (UINT i = 0; i < count; ++i) {
            m_targets += targets[i] ? 1u : 0u;
        }
        m_depth = depth != nullptr;
        // Only a call with no targets at all marks the draw; binding one null target lowers
        // m_targets to 0 but leaves targetCleared false.
        if (count == 0 && m_lastWasDraw && !draws.empty()) {
            draws.back().targetCleared = true;
        }
        CDvForwardingContext::OMSetRenderTargets(count, targets, depth);
    }
    void STDMETHODCALLTYPE OMSetBlendState(ID3D11BlendState* state, const FLOAT factor[4],
                                           UINT mask) override {
        // Only whether a state object is set is remembered; null selects D3D11's default blending.
        // The factor and sample mask are forwarded but not recorded.
        m_blend = state != nullptr;
        CDvForwardingContext::OMSetBlendState(state, factor, mask);
    }
    // The counterpart of Dispatch for the graphics stages. Both share m_written, so a buffer
    // mapped before a dispatch no longer counts as written for the draw after it.
    void STDMETHODCALLTYPE Draw(UINT vertices, UINT first) override {
        DvDrawRecord r;
        r.vertexShader = m_vs;
        r.pixelShader = m_ps;
        r.topology = m_topology;
        r.rasterizer = m_rasterizer;
        r.viewports = m_viewports;
        r.renderTargets = m_targets;
        r.depthStencil = m_depth;
        r.blendState = m_blend;
        r.srvMask = m_psSrvs;
        r.constantBytes = Bytes(m_psConstants);
        r.constantsWritten = Written(m_psConstants);
        r.vertices = vertices;
        r.firstVertex = first;
        draws.push_back(r);
        m_written.clear();
        m_passSince = true; // a dispatch's clearing no longer counts
        m_lastWasDraw = true;
        CDvForwardingContext::Draw(vertices, first);
    }

    HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* resource, UINT sub, D3D11_MAP type, UINT flags,
                                  D3D11_MAPPED_SUBRESOURCE* mapped) override {
        // ID3D11Resource doesn't tell its kind by type, so it is asked for its dimension; the cast
        // to ID3D11Buffer below is valid only for a buffer.
        D3D11_RESOURCE_DIMENSION dimension{};
        resource->GetType(&dimension);
        if (dimension == D3D11_RESOURCE_DIMENSION_BUFFER) {
            const UINT bytes = Bytes(static_cast<ID3D11Buffer*>(resource));
            mappedBytes.push_back(bytes);
            mapTypes.push_back(type);
            // An empty optional never equals a number, so nothing fails until a size is set. From
            // then on each Map of a buffer of that size fails, not just the first. The early
            // return skips m_written, so a pass using that buffer doesn't count it as written, and
            // the caller's mapped structure is left untouched.
            if (failMapOfBytes == bytes) {
                return E_OUTOFMEMORY;
            }
            m_written.push_back(resource);
        } else {
            textureMaps.push_back({sub, type});
        }
        return CDvForwardingContext::Map(resource, sub, type, flags, mapped);
    }
    void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource* destination, UINT destinationSub, UINT x,
                                                 UINT y, UINT z, ID3D11Resource* source, UINT sourceSub,
                                                 const D3D11_BOX* box) override {
        // The box is copied by value because the caller's pointer need only be valid during the
        // call.
        copies.push_back({destinationSub, x, y, z, sourceSub, box != nullptr, box ? *box : D3D11_BOX{}});
        CDvForwardingContext::CopySubresourceRegion(destination, destinationSub, x, y, z, source, sourceSub,
                                                    box);
    }
    HRESULT STDMETHODCALLTYPE FinishCommandList(BOOL restore, ID3D11CommandList** list) override {
        finishes.push_back(restore);
        // The tracked state is dropped whatever restore says, so the records of the next command
        // list show only what was bound for that list.
        ResetBindings();
        return CDvForwardingContext::FinishCommandList(restore, list);
    }
    void STDMETHODCALLTYPE ExecuteCommandList(ID3D11CommandList* list, BOOL restore) override {
        executes.push_back(restore);
        CDvForwardingContext::ExecuteCommandList(list, restore);
    }

private:
    template <typename View>
    static void Bind(unsigned& mask, UINT start, UINT count, View* const* views) {
        // Shared by SRVs and UAVs. A null array unbinds the whole range, like an array of nulls,
        // and slots past 7 are ignored because the records don't report them. With start 2 and
        // count 3, bits 2, 3 and 4 are set or cleared and the others keep their value.
        for (UINT i = 0; i < count && start + i < 8; ++i) {
            const unsigned bit = 1u << (start + i);
            mask = views && views[i] ? (mask | bit) : (mask & ~bit);
        }
    }
    static UINT Bytes(ID3D11Buffer* buffer) {
        // A pass without constants is legal, so an empty b0 gives 0 here and never reaches
        // GetDesc.
        if (!buffer) {
            return 0;
        }
        D3D11_BUFFER_DESC desc{};
        buffer->GetDesc(&desc);
        return desc.ByteWidth;
    }
    bool Written(ID3D11Buffer* buffer) const {
        // Compares addresses, so it tells whether this very buffer was mapped, not whether its
        // contents changed.
        return buffer && std::find(m_written.begin(), m_written.end(), buffer) != m_written.end();
    }
    // A deferred context starts every command list with default state; the records stay.
    void ResetBindings() {
        // Has to cover each tracked binding: a field added below but not reset here would leak
        // from one command list into the records of the next.
        m_cs = nullptr;
        m_csConstants = nullptr;
        m_csSrvs = m_csUavs = 0;
        m_vs = nullptr;
        m_ps = nullptr;
        m_psConstants = nullptr;
        m_psSrvs = 0;
        m_topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
        m_rasterizer = nullptr;
        m_viewports.clear();
        m_targets = 0;
        m_depth = false;
        m_blend = false;
        m_written.clear();
        m_passSince = false;
        m_lastWasDraw = false;
    }

    // The tracked pointers are borrowed too. Taking references here would change the counts that a
    // test may want to check.
    ID3D11ComputeShader* m_cs = nullptr;
    ID3D11Buffer* m_csConstants = nullptr;
    unsigned m_csSrvs = 0, m_csUavs = 0;
    ID3D11VertexShader* m_vs = nullptr;
    ID3D11PixelShader* m_ps = nullptr;
    ID3D11Buffer* m_psConstants = nullptr;
    unsigned m_psSrvs = 0;
    D3D11_PRIMITIVE_TOPOLOGY m_topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    ID3D11RasterizerState* m_rasterizer = nullptr;
    std::vector<D3D11_VIEWPORT> m_viewports;
    UINT m_targets = 0;
    bool m_depth = false;
    bool m_blend = false;
    std::vector<ID3D11Resource*> m_written; // buffers mapped since the last dispatch or draw
    // Set by Draw and reset by Dispatch: while it is true, unbinding compute slots marks no
    // dispatch.
    bool m_passSince = false;
    // The graphics side of the same bookkeeping: unbinding pixel-shader slots or targets marks the
    // last draw only while no dispatch has followed it.
    bool m_lastWasDraw = false;
};
#pragma GCC diagnostic pop

// The calls that can be made to fail. The values index m_calls, so that array must have one
// element for each enumerator.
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
    // Takes no reference on the real device, so the caller must keep it alive for longer than this
    // object.
    explicit CDvRecordingDevice(ID3D11Device* real) : m_real(real) {}

    struct Buffer {
        D3D11_BUFFER_DESC desc;
        // A deep copy of ByteWidth bytes, so a test can check the contents after the caller's
        // memory is gone.
        std::vector<uint8_t> initial; // empty without initial data
    };
    struct View {
        // Borrowed and meant for comparing addresses, for example with an entry of created.
        ID3D11Resource* resource;
        // All zero when the caller passed no description, that is, asked for the default view.
        D3D11_SHADER_RESOURCE_VIEW_DESC desc;
    };
    // Names one call to fail. With CreateBuffer and index 2, the first two buffers are created,
    // the third call returns hr, and the fourth goes through again. hr must be a failure code,
    // since the callers test it with FAILED and carry on otherwise.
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
    // Gets one entry for each CreateBuffer call that reached the real device, null if that failed.
    // A call failed by injection is listed in buffers only, so the two lists share indices up to
    // that point.
    std::vector<ID3D11Buffer*> created; // borrowed, to match views to their buffers
    std::vector<View> views;
    std::vector<D3D11_FEATURE> features;
    std::vector<D3D11_TEXTURE2D_DESC> textures;
    int renderTargetViews = 0;
    // Wine has no P010: views asked for on these textures are made in the texture's own format instead
    // (the asked description is what is recorded).
    std::vector<ID3D11Resource*> p010StandIns;
    // When set, the deferred context and the immediate context handed out are recording contexts, kept
    // here for inspection (so they stay alive as long as this device).
    bool wrapContexts = false;
    // Holds the latest deferred context only; a second CreateDeferredContext replaces it, so read
    // the records of the first one before that.
    Com<CDvRecordingContext> deferred;
    Com<CDvRecordingContext> immediate;
    // Starts at 1 for the test that owns the object. Once the code under test has let go of the
    // device, it should be back at its earlier value, which a test can read directly.
    ULONG refs = 1;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        // Asking for the device or IUnknown must lead back to this object, or the caller would get
        // hold of the real device and its calls would go unrecorded.
        if (riid == __uuidof(ID3D11Device) || riid == __uuidof(IUnknown)) {
            *out = static_cast<ID3D11Device*>(this);
            AddRef();
            return S_OK;
        }
        // Other interfaces come straight from the real device, so calls made through them are not
        // recorded and their references are not counted in refs.
        return m_real->QueryInterface(riid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }

    // Recorded calls
    HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC* desc,
                                           const D3D11_SUBRESOURCE_DATA* initial,
                                           ID3D11Buffer** out) override {
        // Recorded before a failure can be injected, so a test also sees what the failing call
        // asked for. The other calls that can be made to fail keep this order.
        Buffer record{*desc, {}};
        if (initial && initial->pSysMem) {
            const auto* bytes = static_cast<const uint8_t*>(initial->pSysMem);
            // Reads ByteWidth bytes from pSysMem, the amount that D3D11 expects the initial data
            // of a buffer to have.
            record.initial.assign(bytes, bytes + desc->ByteWidth);
        }
        buffers.push_back(record);
        // On an injected failure the real device is not asked and *out is left as it was.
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
            // The cast relies on p010StandIns holding nothing but 2D textures.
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
        // The flag is read at each call, so it must be set before the code under test creates its
        // context; otherwise that context is the real one and records nothing.
        if (!wrapContexts) {
            return m_real->CreateDeferredContext(flags, out);
        }
        Com<ID3D11DeviceContext> real;
        const HRESULT hr = m_real->CreateDeferredContext(flags, real.Put());
        // Nothing has been replaced yet at this point, so a failure leaves the earlier recording
        // context in deferred.
        if (FAILED(hr)) {
            return hr;
        }
        // Gives up the hold on the previous recording context before its place is filled with the
        // new one.
        deferred = Com<CDvRecordingContext>();
        *deferred.Put() = new CDvRecordingContext(real.Get());
        // This reference is for the caller, who will release the pointer it gets; deferred keeps
        // its own, so the records can still be read after that.
        deferred->AddRef();
        *out = deferred.Get();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D11_FEATURE feature, void* data, UINT size) override {
        // Lists each query in call order, including those the real device rejects.
        features.push_back(feature);
        const HRESULT hr = m_real->CheckFeatureSupport(feature, data, size);
        // The answer is overwritten only after the real call succeeded and only if the caller's
        // structure has the expected size, so nothing is written beyond it. Setting reportDoubles
        // to FALSE lets a test see how the code copes with a device without double precision.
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
        // Recorded before the call is forwarded, so a description that the real device refuses is
        // listed too. No failure can be injected here.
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
        // Counts the attempts, whether or not the real device creates the view.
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
        if (!wrapContexts) {
            m_real->GetImmediateContext(o);
            return;
        }
        // The wrapper is made at the first request and then reused, so the caller gets the same
        // pointer each time, as from a real device, and all records end up in one object.
        if (!immediate) {
            Com<ID3D11DeviceContext> real;
            m_real->GetImmediateContext(real.Put());
            *immediate.Put() = new CDvRecordingContext(real.Get());
        }
        // GetImmediateContext hands out a reference that the caller must release; this one is the
        // caller's, apart from the one that immediate holds.
        immediate->AddRef();
        *o = immediate.Get();
    }
    HRESULT STDMETHODCALLTYPE SetExceptionMode(UINT f) override { return m_real->SetExceptionMode(f); }
    UINT STDMETHODCALLTYPE GetExceptionMode() override { return m_real->GetExceptionMode(); }

private:
    HRESULT Injected(DvDeviceCall call) {
        // Counts each call of a kind from the construction of the device, even while fail is
        // empty. A failure set after three buffers were created therefore needs index 3 to hit the
        // next one. The index is the value before the increment, so the first call has index 0.
        const int index = m_calls[static_cast<int>(call)]++;
        return fail && fail->call == call && fail->index == index ? fail->hr : S_OK;
    }

    // Borrowed; see the constructor.
    ID3D11Device* m_real;
    // One counter for each DvDeviceCall, indexed by its value.
    int m_calls[4] = {};
};
#pragma GCC diagnostic pop

} // namespace SIGWEAVE
