// CDvForwardingContext: an ID3D11DeviceContext that hands every call to a real context (the Wine tests'
// recording context overrides the calls it records). Generated once from the ID3D11DeviceContext
// declaration of the mingw-w64 d3d11.h, one forwarding line per method.
#pragma once

#include "sigweave/platform/win32/com.h"

#include <d3d11.h>

namespace SIGWEAVE {

// COM interfaces have no virtual destructor; this object deletes itself through its own type only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class CDvForwardingContext : public ID3D11DeviceContext {
public:
    // Takes a reference on the real context; the object frees itself when its last reference goes.
    explicit CDvForwardingContext(ID3D11DeviceContext* real) : m_real(real) {}
    // Virtual because Release() deletes through this class's type: with a derived context behind
    // the pointer, its destructor has to run too. Destroying m_real then gives back the reference
    // on the real context.
    virtual ~CDvForwardingContext() = default;

    // The returned pointer is borrowed and good only while this object holds m_real. Calls made on
    // it go straight to the real context, so overrides in a derived class do not see them.
    ID3D11DeviceContext* Real() const { return m_real.Get(); }

    // The three interfaces this class stands for are answered with the wrapper itself, so a caller
    // that queries for them keeps calling through it. Another interface comes from the real
    // context, and calls made on that pointer do not pass through here.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == __uuidof(ID3D11DeviceContext) || riid == __uuidof(ID3D11DeviceChild) ||
            riid == __uuidof(IUnknown)) {
            *out = static_cast<ID3D11DeviceContext*>(this);
            // The pointer handed out carries its own reference, which the caller releases. Without
            // this step the caller's Release() would use up somebody else's reference and free the
            // object early.
            AddRef();
            return S_OK;
        }
        // The real context adds the reference on its own count here, not on m_refs, and its
        // failure code for an unknown interface is returned unchanged.
        return m_real->QueryInterface(riid, out);
    }
    // Counts only references to the wrapper. The real context sees a single reference from here,
    // the one in m_real, however many callers hold this object.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    // Gives up one reference and frees the object with the last. For example a new object has
    // count 1, AddRef() makes it 2, the first Release() returns 1 and the second returns 0 after
    // deleting it.
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because m_refs is gone once the object is deleted, and
        // the return value is still needed then.
        const ULONG left = --m_refs;
        if (left == 0) {
            // Needs an object made with new: one on the stack or inside another object must not
            // see its count reach 0. No member may be touched after this line.
            delete this;
        }
        return left;
    }

    // The caller gets the device the real context belongs to, with a reference to release, and not
    // a wrapper around that device. Code that compares device pointers has to allow for this. From
    // here on each method passes its arguments to m_real unchanged, so a wrapped buffer, view or
    // shader would have to be unwrapped before the call.
    void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override { m_real->GetDevice(ppDevice); }
    // pDataSize works both ways: the buffer size goes in and the size of the data comes out, so it
    // has to reach the real context as the caller's own pointer.
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* pDataSize, void* pData) override {
        return m_real->GetPrivateData(guid, pDataSize, pData);
    }
    // The data is stored on the real context, so what is set through the wrapper can also be read
    // through Real(), and the other way round.
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void* pData) override {
        return m_real->SetPrivateData(guid, DataSize, pData);
    }
    // The real context keeps a reference on the interface stored here, so the interface can
    // outlive this wrapper if somebody else still holds the real context.
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* pData) override {
        return m_real->SetPrivateDataInterface(guid, pData);
    }
    // Slots are a range: StartSlot 2 with NumBuffers 3 sets slots 2, 3 and 4 and leaves the others
    // as they were. A null entry in the array clears its slot. The slot setters of the other
    // shader stages work the same way.
    void STDMETHODCALLTYPE VSSetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                                ID3D11Buffer* const* ppConstantBuffers) override {
        m_real->VSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    // A resource still bound for output cannot be read at the same time: the runtime puts null in
    // the slot instead. The order of the caller's binding calls therefore matters, and forwarding
    // at once keeps that order.
    void STDMETHODCALLTYPE PSSetShaderResources(
        UINT StartSlot, UINT NumViews, ID3D11ShaderResourceView* const* ppShaderResourceViews) override {
        m_real->PSSetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
    }
    // A null shader turns the stage off. The class instances matter only for shaders with dynamic
    // linkage, otherwise the array is null and the count 0.
    void STDMETHODCALLTYPE PSSetShader(ID3D11PixelShader* pPixelShader,
                                       ID3D11ClassInstance* const* ppClassInstances,
                                       UINT NumClassInstances) override {
        m_real->PSSetShader(pPixelShader, ppClassInstances, NumClassInstances);
    }
    void STDMETHODCALLTYPE PSSetSamplers(UINT StartSlot, UINT NumSamplers,
                                         ID3D11SamplerState* const* ppSamplers) override {
        m_real->PSSetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    void STDMETHODCALLTYPE VSSetShader(ID3D11VertexShader* pVertexShader,
                                       ID3D11ClassInstance* const* ppClassInstances,
                                       UINT NumClassInstances) override {
        m_real->VSSetShader(pVertexShader, ppClassInstances, NumClassInstances);
    }
    // BaseVertexLocation is signed and is added to each index before the vertex is fetched: index
    // 3 with a base of -2 reads vertex 1.
    void STDMETHODCALLTYPE DrawIndexed(UINT IndexCount, UINT StartIndexLocation,
                                       INT BaseVertexLocation) override {
        m_real->DrawIndexed(IndexCount, StartIndexLocation, BaseVertexLocation);
    }
    void STDMETHODCALLTYPE Draw(UINT VertexCount, UINT StartVertexLocation) override {
        m_real->Draw(VertexCount, StartVertexLocation);
    }
    // The pointer and pitches written to pMappedResource come from the real context, and so does
    // the HRESULT. A derived class that records maps should forward first if it wants to know the
    // outcome, since pMappedResource is filled only by a call that succeeds.
    HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* pResource, UINT Subresource, D3D11_MAP MapType,
                                  UINT MapFlags, D3D11_MAPPED_SUBRESOURCE* pMappedResource) override {
        return m_real->Map(pResource, Subresource, MapType, MapFlags, pMappedResource);
    }
    // Has to name the same resource and subresource as the Map() it ends. The mapped pointer must
    // not be used afterwards.
    void STDMETHODCALLTYPE Unmap(ID3D11Resource* pResource, UINT Subresource) override {
        m_real->Unmap(pResource, Subresource);
    }
    void STDMETHODCALLTYPE PSSetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                                ID3D11Buffer* const* ppConstantBuffers) override {
        m_real->PSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    void STDMETHODCALLTYPE IASetInputLayout(ID3D11InputLayout* pInputLayout) override {
        m_real->IASetInputLayout(pInputLayout);
    }
    // The three arrays run in parallel, with NumBuffers entries each: entry i gives the buffer,
    // stride and byte offset of slot StartSlot + i.
    void STDMETHODCALLTYPE IASetVertexBuffers(UINT StartSlot, UINT NumBuffers,
                                              ID3D11Buffer* const* ppVertexBuffers, const UINT* pStrides,
                                              const UINT* pOffsets) override {
        m_real->IASetVertexBuffers(StartSlot, NumBuffers, ppVertexBuffers, pStrides, pOffsets);
    }
    // Format gives the width of one index, 16 or 32 bits, while Offset counts bytes. With 16-bit
    // indices, an offset of 12 starts at index 6.
    void STDMETHODCALLTYPE IASetIndexBuffer(ID3D11Buffer* pIndexBuffer, DXGI_FORMAT Format,
                                            UINT Offset) override {
        m_real->IASetIndexBuffer(pIndexBuffer, Format, Offset);
    }
    // The five numbers are all 32 bits wide, so the compiler would accept two of them swapped.
    // Keep the order of the interface when editing: index count, instance count, first index, base
    // vertex, first instance.
    void STDMETHODCALLTYPE DrawIndexedInstanced(UINT IndexCountPerInstance, UINT InstanceCount,
                                                UINT StartIndexLocation, INT BaseVertexLocation,
                                                UINT StartInstanceLocation) override {
        m_real->DrawIndexedInstanced(IndexCountPerInstance, InstanceCount, StartIndexLocation,
                                     BaseVertexLocation, StartInstanceLocation);
    }
    void STDMETHODCALLTYPE DrawInstanced(UINT VertexCountPerInstance, UINT InstanceCount,
                                         UINT StartVertexLocation, UINT StartInstanceLocation) override {
        m_real->DrawInstanced(VertexCountPerInstance, InstanceCount, StartVertexLocation,
                              StartInstanceLocation);
    }
    void STDMETHODCALLTYPE GSSetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                                ID3D11Buffer* const* ppConstantBuffers) override {
        m_real->GSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    void STDMETHODCALLTYPE GSSetShader(ID3D11GeometryShader* pShader,
                                       ID3D11ClassInstance* const* ppClassInstances,
                                       UINT NumClassInstances) override {
        m_real->GSSetShader(pShader, ppClassInstances, NumClassInstances);
    }
    // The topology stays set on the real context until it is changed or the state is cleared. The
    // wrapper keeps no copy of this or other pipeline state.
    void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY Topology) override {
        m_real->IASetPrimitiveTopology(Topology);
    }
    void STDMETHODCALLTYPE VSSetShaderResources(
        UINT StartSlot, UINT NumViews, ID3D11ShaderResourceView* const* ppShaderResourceViews) override {
        m_real->VSSetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
    }
    void STDMETHODCALLTYPE VSSetSamplers(UINT StartSlot, UINT NumSamplers,
                                         ID3D11SamplerState* const* ppSamplers) override {
        m_real->VSSetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    // Brackets a query together with End(). Event and timestamp queries have no beginning and use
    // End() alone.
    void STDMETHODCALLTYPE Begin(ID3D11Asynchronous* pAsync) override { m_real->Begin(pAsync); }
    void STDMETHODCALLTYPE End(ID3D11Asynchronous* pAsync) override { m_real->End(pAsync); }
    // The code is passed on untouched because S_FALSE means the result is not ready yet.
    // SUCCEEDED() accepts S_FALSE as well, so a caller waiting for data has to compare with S_OK.
    HRESULT STDMETHODCALLTYPE GetData(ID3D11Asynchronous* pAsync, void* pData, UINT DataSize,
                                      UINT GetDataFlags) override {
        return m_real->GetData(pAsync, pData, DataSize, GetDataFlags);
    }
    // WINBOOL is the mingw-w64 headers' name for the Win32 BOOL. The parameter type has to match
    // the interface, or the method no longer overrides it and the compiler stops at the override
    // keyword.
    void STDMETHODCALLTYPE SetPredication(ID3D11Predicate* pPredicate, WINBOOL PredicateValue) override {
        m_real->SetPredication(pPredicate, PredicateValue);
    }
    void STDMETHODCALLTYPE GSSetShaderResources(
        UINT StartSlot, UINT NumViews, ID3D11ShaderResourceView* const* ppShaderResourceViews) override {
        m_real->GSSetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
    }
    void STDMETHODCALLTYPE GSSetSamplers(UINT StartSlot, UINT NumSamplers,
                                         ID3D11SamplerState* const* ppSamplers) override {
        m_real->GSSetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    // Unlike the slot setters this replaces the whole set: with NumViews 1 the render target slots
    // 1 to 7 are cleared, and a null pDepthStencilView unbinds the depth buffer.
    void STDMETHODCALLTYPE OMSetRenderTargets(UINT NumViews,
                                              ID3D11RenderTargetView* const* ppRenderTargetViews,
                                              ID3D11DepthStencilView* pDepthStencilView) override {
        m_real->OMSetRenderTargets(NumViews, ppRenderTargetViews, pDepthStencilView);
    }
    // NumRTVs and NumUAVs are not always plain counts: Direct3D has special values that mean the
    // bound targets or views are to be kept. An override that walks the arrays must test for
    // D3D11_KEEP_RENDER_TARGETS_AND_DEPTH_STENCIL and D3D11_KEEP_UNORDERED_ACCESS_VIEWS first.
    void STDMETHODCALLTYPE OMSetRenderTargetsAndUnorderedAccessViews(
        UINT NumRTVs, ID3D11RenderTargetView* const* ppRenderTargetViews,
        ID3D11DepthStencilView* pDepthStencilView, UINT UAVStartSlot, UINT NumUAVs,
        ID3D11UnorderedAccessView* const* ppUnorderedAccessViews, const UINT* pUAVInitialCounts) override {
        m_real->OMSetRenderTargetsAndUnorderedAccessViews(NumRTVs, ppRenderTargetViews, pDepthStencilView,
                                                          UAVStartSlot, NumUAVs, ppUnorderedAccessViews,
                                                          pUAVInitialCounts);
    }
    // The array parameter is really a pointer, so null can be passed: Direct3D then uses a blend
    // factor of 1 for each channel. An override must not read the four values without checking.
    void STDMETHODCALLTYPE OMSetBlendState(ID3D11BlendState* pBlendState, const FLOAT BlendFactor[4],
                                           UINT SampleMask) override {
        m_real->OMSetBlendState(pBlendState, BlendFactor, SampleMask);
    }
    void STDMETHODCALLTYPE OMSetDepthStencilState(ID3D11DepthStencilState* pDepthStencilState,
                                                  UINT StencilRef) override {
        m_real->OMSetDepthStencilState(pDepthStencilState, StencilRef);
    }
    // There is no start slot here, so a call replaces all stream output targets. An offset of -1
    // appends after the data already written to that buffer.
    void STDMETHODCALLTYPE SOSetTargets(UINT NumBuffers, ID3D11Buffer* const* ppSOTargets,
                                        const UINT* pOffsets) override {
        m_real->SOSetTargets(NumBuffers, ppSOTargets, pOffsets);
    }
    // Draws what stream output wrote to the bound vertex buffer. The vertex count is known only to
    // the GPU side, so there is no number to record here.
    void STDMETHODCALLTYPE DrawAuto() override { m_real->DrawAuto(); }
    // The draw counts are read from the buffer at the given byte offset when the GPU runs the
    // command. An override sees only where they lie, not their values. The same goes for the other
    // two indirect calls.
    void STDMETHODCALLTYPE DrawIndexedInstancedIndirect(ID3D11Buffer* pBufferForArgs,
                                                        UINT AlignedByteOffsetForArgs) override {
        m_real->DrawIndexedInstancedIndirect(pBufferForArgs, AlignedByteOffsetForArgs);
    }
    void STDMETHODCALLTYPE DrawInstancedIndirect(ID3D11Buffer* pBufferForArgs,
                                                 UINT AlignedByteOffsetForArgs) override {
        m_real->DrawInstancedIndirect(pBufferForArgs, AlignedByteOffsetForArgs);
    }
    // Counts are thread groups, not threads or texels: with a shader of 8 x 8 threads per group, 8
    // x 4 x 1 groups cover 64 x 32 texels. A count of 0 in one direction runs nothing.
    void STDMETHODCALLTYPE Dispatch(UINT ThreadGroupCountX, UINT ThreadGroupCountY,
                                    UINT ThreadGroupCountZ) override {
        m_real->Dispatch(ThreadGroupCountX, ThreadGroupCountY, ThreadGroupCountZ);
    }
    void STDMETHODCALLTYPE DispatchIndirect(ID3D11Buffer* pBufferForArgs,
                                            UINT AlignedByteOffsetForArgs) override {
        m_real->DispatchIndirect(pBufferForArgs, AlignedByteOffsetForArgs);
    }
    void STDMETHODCALLTYPE RSSetState(ID3D11RasterizerState* pRasterizerState) override {
        m_real->RSSetState(pRasterizerState);
    }
    // Replaces the whole set: viewports beyond NumViewports are disabled. The scissor rectangles
    // below behave alike.
    void STDMETHODCALLTYPE RSSetViewports(UINT NumViewports, const D3D11_VIEWPORT* pViewports) override {
        m_real->RSSetViewports(NumViewports, pViewports);
    }
    void STDMETHODCALLTYPE RSSetScissorRects(UINT NumRects, const D3D11_RECT* pRects) override {
        m_real->RSSetScissorRects(NumRects, pRects);
    }
    // Box edges at the right, bottom and back are exclusive, and a null box means the whole source
    // subresource. Copying 48 x 16 texels from slice 1 of an array with one mip level uses
    // SrcSubresource 1 and the box (0, 0, 0)-(48, 16, 1). An override that keeps the box has to
    // copy its contents, as the pointer belongs to the caller.
    void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource* pDstResource, UINT DstSubresource, UINT DstX,
                                                 UINT DstY, UINT DstZ, ID3D11Resource* pSrcResource,
                                                 UINT SrcSubresource, const D3D11_BOX* pSrcBox) override {
        m_real->CopySubresourceRegion(pDstResource, DstSubresource, DstX, DstY, DstZ, pSrcResource,
                                      SrcSubresource, pSrcBox);
    }
    // Goes to the real context directly and not through CopySubresourceRegion() above, so a class
    // that records copies has to override both to see both. The two resources need the same type
    // and size and compatible formats. Nothing is returned, so the caller does not learn of a
    // refusal here.
    void STDMETHODCALLTYPE CopyResource(ID3D11Resource* pDstResource, ID3D11Resource* pSrcResource) override {
        m_real->CopyResource(pDstResource, pSrcResource);
    }
    // SrcRowPitch is the distance in bytes from one source row to the next: tightly packed rows of
    // 48 texels of 16 bits have a pitch of 96. The source memory can be reused as soon as the call
    // returns.
    void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* pDstResource, UINT DstSubresource,
                                             const D3D11_BOX* pDstBox, const void* pSrcData, UINT SrcRowPitch,
                                             UINT SrcDepthPitch) override {
        m_real->UpdateSubresource(pDstResource, DstSubresource, pDstBox, pSrcData, SrcRowPitch,
                                  SrcDepthPitch);
    }
    // Copies the hidden counter of an append or counter view into the buffer as a 32-bit value, so
    // the offset has to be a multiple of 4.
    void STDMETHODCALLTYPE CopyStructureCount(ID3D11Buffer* pDstBuffer, UINT DstAlignedByteOffset,
                                              ID3D11UnorderedAccessView* pSrcView) override {
        m_real->CopyStructureCount(pDstBuffer, DstAlignedByteOffset, pSrcView);
    }
    // The four values are red, green, blue and alpha whatever the format's byte order: {1, 0, 1,
    // 1} leaves the bytes FF 00 FF FF in an R8G8B8A8_UNORM target. The clear covers the whole
    // view, without regard to viewport or scissor.
    void STDMETHODCALLTYPE ClearRenderTargetView(ID3D11RenderTargetView* pRenderTargetView,
                                                 const FLOAT ColorRGBA[4]) override {
        m_real->ClearRenderTargetView(pRenderTargetView, ColorRGBA);
    }
    // Writes the integers' bits without conversion, whereas the float version below converts to
    // the view's format. The two are therefore not interchangeable.
    void STDMETHODCALLTYPE ClearUnorderedAccessViewUint(ID3D11UnorderedAccessView* pUnorderedAccessView,
                                                        const UINT Values[4]) override {
        m_real->ClearUnorderedAccessViewUint(pUnorderedAccessView, Values);
    }
    void STDMETHODCALLTYPE ClearUnorderedAccessViewFloat(ID3D11UnorderedAccessView* pUnorderedAccessView,
                                                         const FLOAT Values[4]) override {
        m_real->ClearUnorderedAccessViewFloat(pUnorderedAccessView, Values);
    }
    // ClearFlags chooses depth, stencil or both. The value of a part that is not chosen is
    // ignored.
    void STDMETHODCALLTYPE ClearDepthStencilView(ID3D11DepthStencilView* pDepthStencilView, UINT ClearFlags,
                                                 FLOAT Depth, UINT8 Stencil) override {
        m_real->ClearDepthStencilView(pDepthStencilView, ClearFlags, Depth, Stencil);
    }
    // Works only for a texture made with the flag for mip generation. Otherwise the call does
    // nothing, and there is no return value to show it.
    void STDMETHODCALLTYPE GenerateMips(ID3D11ShaderResourceView* pShaderResourceView) override {
        m_real->GenerateMips(pShaderResourceView);
    }
    void STDMETHODCALLTYPE SetResourceMinLOD(ID3D11Resource* pResource, FLOAT MinLOD) override {
        m_real->SetResourceMinLOD(pResource, MinLOD);
    }
    FLOAT STDMETHODCALLTYPE GetResourceMinLOD(ID3D11Resource* pResource) override {
        return m_real->GetResourceMinLOD(pResource);
    }
    // Turns a multisampled subresource into a single-sampled one. Format matters when the
    // resources are typeless and do not say themselves how to read the samples.
    void STDMETHODCALLTYPE ResolveSubresource(ID3D11Resource* pDstResource, UINT DstSubresource,
                                              ID3D11Resource* pSrcResource, UINT SrcSubresource,
                                              DXGI_FORMAT Format) override {
        m_real->ResolveSubresource(pDstResource, DstSubresource, pSrcResource, SrcSubresource, Format);
    }
    // The list goes to the real context as it is, which fits the lists that FinishCommandList()
    // below returns. With FALSE the context is left in its default state afterwards, so earlier
    // bindings have to be set again. The commands inside the list do not come back through this
    // class's methods.
    void STDMETHODCALLTYPE ExecuteCommandList(ID3D11CommandList* pCommandList,
                                              WINBOOL RestoreContextState) override {
        m_real->ExecuteCommandList(pCommandList, RestoreContextState);
    }
    void STDMETHODCALLTYPE HSSetShaderResources(
        UINT StartSlot, UINT NumViews, ID3D11ShaderResourceView* const* ppShaderResourceViews) override {
        m_real->HSSetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
    }
    void STDMETHODCALLTYPE HSSetShader(ID3D11HullShader* pHullShader,
                                       ID3D11ClassInstance* const* ppClassInstances,
                                       UINT NumClassInstances) override {
        m_real->HSSetShader(pHullShader, ppClassInstances, NumClassInstances);
    }
    void STDMETHODCALLTYPE HSSetSamplers(UINT StartSlot, UINT NumSamplers,
                                         ID3D11SamplerState* const* ppSamplers) override {
        m_real->HSSetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    void STDMETHODCALLTYPE HSSetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                                ID3D11Buffer* const* ppConstantBuffers) override {
        m_real->HSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    void STDMETHODCALLTYPE DSSetShaderResources(
        UINT StartSlot, UINT NumViews, ID3D11ShaderResourceView* const* ppShaderResourceViews) override {
        m_real->DSSetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
    }
    void STDMETHODCALLTYPE DSSetShader(ID3D11DomainShader* pDomainShader,
                                       ID3D11ClassInstance* const* ppClassInstances,
                                       UINT NumClassInstances) override {
        m_real->DSSetShader(pDomainShader, ppClassInstances, NumClassInstances);
    }
    void STDMETHODCALLTYPE DSSetSamplers(UINT StartSlot, UINT NumSamplers,
                                         ID3D11SamplerState* const* ppSamplers) override {
        m_real->DSSetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    void STDMETHODCALLTYPE DSSetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                                ID3D11Buffer* const* ppConstantBuffers) override {
        m_real->DSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    void STDMETHODCALLTYPE CSSetShaderResources(
        UINT StartSlot, UINT NumViews, ID3D11ShaderResourceView* const* ppShaderResourceViews) override {
        m_real->CSSetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
    }
    // The initial counts concern append and counter views: -1 keeps the current counter, another
    // value sets it. The array may be null when no such view is bound. A view has to be unbound
    // here before its resource is read as a shader resource.
    void STDMETHODCALLTYPE CSSetUnorderedAccessViews(UINT StartSlot, UINT NumUAVs,
                                                     ID3D11UnorderedAccessView* const* ppUnorderedAccessViews,
                                                     const UINT* pUAVInitialCounts) override {
        m_real->CSSetUnorderedAccessViews(StartSlot, NumUAVs, ppUnorderedAccessViews, pUAVInitialCounts);
    }
    void STDMETHODCALLTYPE CSSetShader(ID3D11ComputeShader* pComputeShader,
                                       ID3D11ClassInstance* const* ppClassInstances,
                                       UINT NumClassInstances) override {
        m_real->CSSetShader(pComputeShader, ppClassInstances, NumClassInstances);
    }
    void STDMETHODCALLTYPE CSSetSamplers(UINT StartSlot, UINT NumSamplers,
                                         ID3D11SamplerState* const* ppSamplers) override {
        m_real->CSSetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    void STDMETHODCALLTYPE CSSetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                                ID3D11Buffer* const* ppConstantBuffers) override {
        m_real->CSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    // The getters ask the real context, so they also report bindings made through Real(). Each
    // object they return carries a reference the caller has to release, or it outlives its owner.
    void STDMETHODCALLTYPE VSGetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                                ID3D11Buffer** ppConstantBuffers) override {
        m_real->VSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    void STDMETHODCALLTYPE PSGetShaderResources(UINT StartSlot, UINT NumViews,
                                                ID3D11ShaderResourceView** ppShaderResourceViews) override {
        m_real->PSGetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
    }
    // pNumClassInstances goes in as the room in the array and comes out as the number of
    // instances, so the pointer is passed on rather than a copy of the value.
    void STDMETHODCALLTYPE PSGetShader(ID3D11PixelShader** ppPixelShader,
                                       ID3D11ClassInstance** ppClassInstances,
                                       UINT* pNumClassInstances) override {
        m_real->PSGetShader(ppPixelShader, ppClassInstances, pNumClassInstances);
    }
    void STDMETHODCALLTYPE PSGetSamplers(UINT StartSlot, UINT NumSamplers,
                                         ID3D11SamplerState** ppSamplers) override {
        m_real->PSGetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    void STDMETHODCALLTYPE VSGetShader(ID3D11VertexShader** ppVertexShader,
                                       ID3D11ClassInstance** ppClassInstances,
                                       UINT* pNumClassInstances) override {
        m_real->VSGetShader(ppVertexShader, ppClassInstances, pNumClassInstances);
    }
    void STDMETHODCALLTYPE PSGetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                                ID3D11Buffer** ppConstantBuffers) override {
        m_real->PSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    void STDMETHODCALLTYPE IAGetInputLayout(ID3D11InputLayout** ppInputLayout) override {
        m_real->IAGetInputLayout(ppInputLayout);
    }
    // Buffers, strides and offsets come back in parallel arrays, each with room for NumBuffers
    // entries. Only the buffers carry references to release.
    void STDMETHODCALLTYPE IAGetVertexBuffers(UINT StartSlot, UINT NumBuffers, ID3D11Buffer** ppVertexBuffers,
                                              UINT* pStrides, UINT* pOffsets) override {
        m_real->IAGetVertexBuffers(StartSlot, NumBuffers, ppVertexBuffers, pStrides, pOffsets);
    }
    void STDMETHODCALLTYPE IAGetIndexBuffer(ID3D11Buffer** pIndexBuffer, DXGI_FORMAT* Format,
                                            UINT* Offset) override {
        m_real->IAGetIndexBuffer(pIndexBuffer, Format, Offset);
    }
    void STDMETHODCALLTYPE GSGetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                                ID3D11Buffer** ppConstantBuffers) override {
        m_real->GSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    void STDMETHODCALLTYPE GSGetShader(ID3D11GeometryShader** ppGeometryShader,
                                       ID3D11ClassInstance** ppClassInstances,
                                       UINT* pNumClassInstances) override {
        m_real->GSGetShader(ppGeometryShader, ppClassInstances, pNumClassInstances);
    }
    void STDMETHODCALLTYPE IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY* pTopology) override {
        m_real->IAGetPrimitiveTopology(pTopology);
    }
    void STDMETHODCALLTYPE VSGetShaderResources(UINT StartSlot, UINT NumViews,
                                                ID3D11ShaderResourceView** ppShaderResourceViews) override {
        m_real->VSGetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
    }
    void STDMETHODCALLTYPE VSGetSamplers(UINT StartSlot, UINT NumSamplers,
                                         ID3D11SamplerState** ppSamplers) override {
        m_real->VSGetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    void STDMETHODCALLTYPE GetPredication(ID3D11Predicate** ppPredicate, WINBOOL* pPredicateValue) override {
        m_real->GetPredication(ppPredicate, pPredicateValue);
    }
    void STDMETHODCALLTYPE GSGetShaderResources(UINT StartSlot, UINT NumViews,
                                                ID3D11ShaderResourceView** ppShaderResourceViews) override {
        m_real->GSGetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
    }
    void STDMETHODCALLTYPE GSGetSamplers(UINT StartSlot, UINT NumSamplers,
                                         ID3D11SamplerState** ppSamplers) override {
        m_real->GSGetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    // Returns the bound targets with references added. Holding on to them keeps a texture alive
    // after it is unbound, which matters to tests that count references.
    void STDMETHODCALLTYPE OMGetRenderTargets(UINT NumViews, ID3D11RenderTargetView** ppRenderTargetViews,
                                              ID3D11DepthStencilView** ppDepthStencilView) override {
        m_real->OMGetRenderTargets(NumViews, ppRenderTargetViews, ppDepthStencilView);
    }
    void STDMETHODCALLTYPE OMGetRenderTargetsAndUnorderedAccessViews(
        UINT NumRTVs, ID3D11RenderTargetView** ppRenderTargetViews,
        ID3D11DepthStencilView** ppDepthStencilView, UINT UAVStartSlot, UINT NumUAVs,
        ID3D11UnorderedAccessView** ppUnorderedAccessViews) override {
        m_real->OMGetRenderTargetsAndUnorderedAccessViews(NumRTVs, ppRenderTargetViews, ppDepthStencilView,
                                                          UAVStartSlot, NumUAVs, ppUnorderedAccessViews);
    }
    void STDMETHODCALLTYPE OMGetBlendState(ID3D11BlendState** ppBlendState, FLOAT BlendFactor[4],
                                           UINT* pSampleMask) override {
        m_real->OMGetBlendState(ppBlendState, BlendFactor, pSampleMask);
    }
    void STDMETHODCALLTYPE OMGetDepthStencilState(ID3D11DepthStencilState** ppDepthStencilState,
                                                  UINT* pStencilRef) override {
        m_real->OMGetDepthStencilState(ppDepthStencilState, pStencilRef);
    }
    void STDMETHODCALLTYPE SOGetTargets(UINT NumBuffers, ID3D11Buffer** ppSOTargets) override {
        m_real->SOGetTargets(NumBuffers, ppSOTargets);
    }
    void STDMETHODCALLTYPE RSGetState(ID3D11RasterizerState** ppRasterizerState) override {
        m_real->RSGetState(ppRasterizerState);
    }
    // pNumViewports is both input and output: the room in the array goes in, the number of
    // viewports comes out. With a null array only the number is returned, so a caller can ask for
    // it first.
    void STDMETHODCALLTYPE RSGetViewports(UINT* pNumViewports, D3D11_VIEWPORT* pViewports) override {
        m_real->RSGetViewports(pNumViewports, pViewports);
    }
    void STDMETHODCALLTYPE RSGetScissorRects(UINT* pNumRects, D3D11_RECT* pRects) override {
        m_real->RSGetScissorRects(pNumRects, pRects);
    }
    void STDMETHODCALLTYPE HSGetShaderResources(UINT StartSlot, UINT NumViews,
                                                ID3D11ShaderResourceView** ppShaderResourceViews) override {
        m_real->HSGetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
    }
    void STDMETHODCALLTYPE HSGetShader(ID3D11HullShader** ppHullShader,
                                       ID3D11ClassInstance** ppClassInstances,
                                       UINT* pNumClassInstances) override {
        m_real->HSGetShader(ppHullShader, ppClassInstances, pNumClassInstances);
    }
    void STDMETHODCALLTYPE HSGetSamplers(UINT StartSlot, UINT NumSamplers,
                                         ID3D11SamplerState** ppSamplers) override {
        m_real->HSGetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    void STDMETHODCALLTYPE HSGetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                                ID3D11Buffer** ppConstantBuffers) override {
        m_real->HSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    void STDMETHODCALLTYPE DSGetShaderResources(UINT StartSlot, UINT NumViews,
                                                ID3D11ShaderResourceView** ppShaderResourceViews) override {
        m_real->DSGetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
    }
    void STDMETHODCALLTYPE DSGetShader(ID3D11DomainShader** ppDomainShader,
                                       ID3D11ClassInstance** ppClassInstances,
                                       UINT* pNumClassInstances) override {
        m_real->DSGetShader(ppDomainShader, ppClassInstances, pNumClassInstances);
    }
    void STDMETHODCALLTYPE DSGetSamplers(UINT StartSlot, UINT NumSamplers,
                                         ID3D11SamplerState** ppSamplers) override {
        m_real->DSGetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    void STDMETHODCALLTYPE DSGetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                                ID3D11Buffer** ppConstantBuffers) override {
        m_real->DSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    void STDMETHODCALLTYPE CSGetShaderResources(UINT StartSlot, UINT NumViews,
                                                ID3D11ShaderResourceView** ppShaderResourceViews) override {
        m_real->CSGetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
    }
    // The views come back without their hidden counters, so putting them back with
    // CSSetUnorderedAccessViews() calls for a count of -1 if the counter is to go on.
    void STDMETHODCALLTYPE CSGetUnorderedAccessViews(
        UINT StartSlot, UINT NumUAVs, ID3D11UnorderedAccessView** ppUnorderedAccessViews) override {
        m_real->CSGetUnorderedAccessViews(StartSlot, NumUAVs, ppUnorderedAccessViews);
    }
    void STDMETHODCALLTYPE CSGetShader(ID3D11ComputeShader** ppComputeShader,
                                       ID3D11ClassInstance** ppClassInstances,
                                       UINT* pNumClassInstances) override {
        m_real->CSGetShader(ppComputeShader, ppClassInstances, pNumClassInstances);
    }
    void STDMETHODCALLTYPE CSGetSamplers(UINT StartSlot, UINT NumSamplers,
                                         ID3D11SamplerState** ppSamplers) override {
        m_real->CSGetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    void STDMETHODCALLTYPE CSGetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                                ID3D11Buffer** ppConstantBuffers) override {
        m_real->CSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    // Resets the real context's whole pipeline state. There is no cached state in the wrapper that
    // would have to follow, but a derived class that tracks bindings would need to override this.
    void STDMETHODCALLTYPE ClearState() override { m_real->ClearState(); }
    void STDMETHODCALLTYPE Flush() override { m_real->Flush(); }
    // Answers for the real context: a wrapper around a deferred context reports itself as
    // deferred. Callers that choose between submitting and recording by type therefore behave as
    // they would without the wrapper.
    D3D11_DEVICE_CONTEXT_TYPE STDMETHODCALLTYPE GetType() override { return m_real->GetType(); }
    UINT STDMETHODCALLTYPE GetContextFlags() override { return m_real->GetContextFlags(); }
    // Meant for deferred contexts; an immediate one returns an error, which is passed on. The list
    // is made by the real context and is the caller's to release. With FALSE the deferred context
    // starts its next list from the default state, so bindings have to be recorded again.
    HRESULT STDMETHODCALLTYPE FinishCommandList(WINBOOL RestoreDeferredContextState,
                                                ID3D11CommandList** ppCommandList) override {
        return m_real->FinishCommandList(RestoreDeferredContextState, ppCommandList);
    }

private:
    // Must not be null: the forwarding methods use it without a check. It is set once in the
    // constructor, and its reference keeps the real context alive as long as the wrapper.
    Com<ID3D11DeviceContext> m_real;
    // Starts at 1 for whoever creates the object. That holder calls Release() once, or adopts the
    // pointer without a further AddRef(); an extra reference would keep the object and the real
    // context from being freed.
    ULONG m_refs = 1;
};
#pragma GCC diagnostic pop

} // namespace SIGWEAVE
