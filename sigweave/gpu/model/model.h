// The CPU model of the GPU: the ten shaders run as C++ over images in memory, behind the GPU port.
//
// It compiles the very shader arithmetic of gpu/shaders/*.hlsli, so it is the oracle for the shader tests
// and the GPU of the lab. CDvModelGpu makes the same checks as the Direct3D 11 object and fails the same
// way; its DvGpuTexture handles point at DvModelTexture objects.
#pragma once

#include "sigweave/gpu/gpu.h"
#include "sigweave/gpu/shader_params.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace SIGWEAVE {

class DvLog;

// A texture of the model: a P010 texture array or an 8-bit RGBA picture.
struct DvModelTexture {
    DvTextureDesc desc;
    std::vector<uint16_t> luma;   // P010: slice-major, height × width samples per slice
    std::vector<uint16_t> chroma; // P010: slice-major, ((h+1)/2) × ((w+1)/2) pairs (Cb, Cr) per slice
    std::vector<uint8_t> bytes;   // RGBA formats: height × width × 4 bytes in the format's memory order

    static DvModelTexture MakeP010(uint32_t width, uint32_t height, uint32_t slices = 1);
    static DvModelTexture MakeRgba(DvTextureFormat format, uint32_t width, uint32_t height);

    DvGpuTexture Handle() { return DvGpuTexture{this}; }
    uint32_t ChromaWidth() const { return (desc.width + 1) / 2; }
    uint32_t ChromaHeight() const { return (desc.height + 1) / 2; }

    // P010 samples by their 10-bit codes (stored as code << 6).
    void SetLuma(uint32_t slice, uint32_t x, uint32_t y, uint32_t code10);
    void SetChroma(uint32_t slice, uint32_t cx, uint32_t cy, uint32_t cb10, uint32_t cr10);
    // Every sample of a slice set to one code.
    void FillP010(uint32_t slice, uint32_t y10, uint32_t cb10, uint32_t cr10);

    // RGBA pixels as (R, G, B, A) whatever the memory order.
    std::array<uint8_t, 4> Rgba(uint32_t x, uint32_t y) const;
    void SetRgba(uint32_t x, uint32_t y, std::array<uint8_t, 4> rgba);
};

// The largest 2D texture side of feature level 11_0; a larger plane fails to be created, as on D3D11.
inline constexpr uint32_t kDvMaxTextureDimension = 16384;

// A shader plane of the model: R16_UINT planes hold uint16_t, the packed plane uint32_t.
template <typename T>
struct DvModelPlane {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<T> data;

    T At(uint32_t x, uint32_t y) const { return data[static_cast<std::size_t>(y) * width + x]; }
    T& At(uint32_t x, uint32_t y) { return data[static_cast<std::size_t>(y) * width + x]; }
    // Keeps the storage when the size is unchanged; false (and empty) for a zero size or one above
    // kDvMaxTextureDimension.
    bool Ensure(uint32_t w, uint32_t h);
    void Release();
};
using DvModelPlane16 = DvModelPlane<uint16_t>;
using DvModelPlane32 = DvModelPlane<uint32_t>;

struct DvModelPlaneSet {
    DvModelPlane16 y, cb, cr;
};

// How the shaders run: Fast takes whole-row kernels for the common cases of a dispatch (same values,
// bit for bit) and the shader's own threads for the rest; Reference runs every thread through the shader
// code alone (tests compare the two).
enum class DvModelPaths : uint8_t { Fast, Reference };

// The instruction set of the row kernels: Best is AVX2 where the processor has it and the x86-64 baseline
// elsewhere; Baseline and Avx2 ask for one (Avx2 on a processor without it runs the baseline). Every choice
// gives the same bytes.
enum class DvModelIsa : uint8_t { Best, Baseline, Avx2 };

// Whose threads run the rows: the model's own pool, or oneTBB's where the build has it (the own pool
// elsewhere). The own pool is the default: oneTBB ends the process when one of its threads cannot start
// (a memory or thread limit), where the own pool leaves the calling thread to run every row.
enum class DvModelPool : uint8_t { Own, Tbb };

// Spreads the rows of every dispatch over worker threads (1: the calling thread alone). When a worker
// cannot start, none is kept and the calling thread runs every row (Threads() is then 1).
class CDvModelDispatcher {
public:
    explicit CDvModelDispatcher(uint32_t threads = 1, DvModelPaths paths = DvModelPaths::Fast,
                                DvModelIsa isa = DvModelIsa::Best, DvModelPool pool = DvModelPool::Own);
    ~CDvModelDispatcher();
    CDvModelDispatcher(const CDvModelDispatcher&) = delete;
    CDvModelDispatcher& operator=(const CDvModelDispatcher&) = delete;

    uint32_t Threads() const;
    bool FastPaths() const { return m_paths == DvModelPaths::Fast; }
    // The instruction set the row kernels use here: Baseline or Avx2.
    DvModelIsa Isa() const { return m_isa; }
    // Whether the rows run on oneTBB's threads.
    bool UsesTbb() const;
    // Calls rowFn(context, row) for every row in [0, rows), chunks of rows spread over the threads. A row
    // may run twice (on oneTBB, when its threads fail mid-dispatch): rowFn stores the same values each time.
    void ForRows(uint32_t rows, void (*rowFn)(void* context, uint32_t row), void* context);

private:
    void StopWorkers() noexcept;

    struct Pool;
    struct TbbPool;
    std::unique_ptr<Pool> m_pool;
    std::unique_ptr<TbbPool> m_tbb;
    DvModelPaths m_paths;
    DvModelIsa m_isa;
};

// Whether this processor runs the AVX2 kernels.
bool DvModelHasAvx2();

// ---- The shaders, one call each, over every thread of the dispatch (pixel shaders: every pixel).
// Unbound inputs are null pointers and read as 0, as an unbound view does.
void RunUnpackP010(CDvModelDispatcher& d, const DvUnpackP010Params& p, const DvModelTexture& picture,
                   uint32_t slice, DvModelPlaneSet& out);
void RunReshape(CDvModelDispatcher& d, const DvReshapeParams& p, const DvModelPlaneSet& bl,
                const DvLookupTable& table, DvModelPlaneSet& out);
void RunElUpsample(CDvModelDispatcher& d, const DvElUpsampleParams& p, const DvModelPlane16& src,
                   DvModelPlane16& dst);
void RunComposeLuma(CDvModelDispatcher& d, const DvComposeLumaParams& p, const DvModelPlane16& blY,
                    const DvModelPlane16* elY, const DvLookupTable& table, DvModelPlane16& outY);
void RunComposeChroma(CDvModelDispatcher& d, const DvComposeChromaParams& p, const DvModelPlaneSet& bl,
                      const DvModelPlane16* elCb, const DvModelPlane16* elCr, const DvLookupTable& table,
                      DvModelPlane16& outCb, DvModelPlane16& outCr);
void RunScale(CDvModelDispatcher& d, const DvScaleParams& p, const DvModelPlaneSet& src,
              const DvScaleKernel& kernel, DvModelPlaneSet& out);
void RunPack(CDvModelDispatcher& d, const DvPackParams& p, const DvModelPlane16& y, const DvModelPlane16& cb,
             const DvModelPlane16& cr, DvModelPlane32& out);

// ---- Fused passes (fast paths only): the stores of the passes they join, made row band by row band while
// the band is in cache. A false result means nothing was run (the reference paths, or a picture or planes
// that the fused rows do not cover): the caller runs the passes one by one.
// RunUnpackP010 with shift 2 into planes of the picture's size, then RunReshape from those planes, without
// the planes: `out` must be the canvas' size (W × H and W / 2 × H / 2).
bool RunReshapeP010(CDvModelDispatcher& d, const DvReshapeParams& p, const DvModelTexture& picture,
                    uint32_t slice, const DvLookupTable& table, DvModelPlaneSet& out);
// RunUnpackP010 into `bl`, then RunComposeLuma and RunComposeChroma from `bl` and the EL planes `el` (null:
// unbound) into `out`.
bool RunUnpackAndCompose(CDvModelDispatcher& d, const DvUnpackP010Params& unpack,
                         const DvModelTexture& picture, uint32_t slice, DvModelPlaneSet& bl,
                         const DvComposeLumaParams& luma, const DvComposeChromaParams& chroma,
                         const DvModelPlaneSet* el, const DvLookupTable& table, DvModelPlaneSet& out);
// RunPack then RunCopy of the packed plane into the target (on the reference paths: one after the other).
void RunPackAndCopy(CDvModelDispatcher& d, const DvPackParams& p, const DvModelPlane16& y,
                    const DvModelPlane16& cb, const DvModelPlane16& cr, DvModelPlane32& packed,
                    DvModelTexture& target);

// Pixel passes into an RGBA render target of width × height pixels (the viewport).
void RunCopy(CDvModelDispatcher& d, const DvModelPlane32& packed, DvModelTexture& target);
void RunGuiOverlay(CDvModelDispatcher& d, const DvGuiOverlayParams& p, const DvModelTexture& frame,
                   const DvModelTexture& gui, const DvModelTexture* guiWhite, DvModelTexture& target);
// The float the pixel shader returns for one pixel (tests compare it before the UNORM conversion).
std::array<float, 4> GuiOverlayPixelValue(const DvGuiOverlayParams& p, const DvModelTexture& frame,
                                          const DvModelTexture& gui, const DvModelTexture* guiWhite,
                                          uint32_t x, uint32_t y);
std::array<float, 4> FullscreenVertex(uint32_t vertexId);

// ---- The model GPU object.
struct DvModelGpuOptions {
    uint32_t featureLevel = 0xb000;   // D3D_FEATURE_LEVEL_11_0; below it Initialize fails
    bool doublePrecision = true;      // DoublePrecisionFloatShaderOps
    bool composerShadersFail = false; // creation of the composer shaders fails
    uint32_t threads = 1;             // dispatch threads
    DvModelPaths paths = DvModelPaths::Fast;
    DvModelIsa isa = DvModelIsa::Best;
    DvModelPool pool = DvModelPool::Own;
};

class CDvModelGpu final : public IDvGpu {
public:
    // log takes the composer line and must outlive the object; null drops it (arithmetic tests, benches).
    explicit CDvModelGpu(DvModelGpuOptions options = {}, DvLog* log = nullptr);
    ~CDvModelGpu() override;

    DvGpuInitResult Initialize(DvGpuDevice device) override;
    void Reset() override;
    bool ComposerAvailable() const override { return m_composerAvailable; }
    std::string_view BackendName() const override { return "CPU model"; }
    std::string_view ComposerUnavailableReason() const override { return m_composerUnavailableReason; }
    bool ChromaComposerAvailable() const override { return m_chromaComposer; }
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

    // What the last frame left in the intermediate planes (tests read them).
    const DvModelPlaneSet& ComposedPlanes() const { return m_composed; }
    const DvModelPlaneSet& ScaledPlanes() const { return m_scaled; }
    const DvModelPlane32& PackedPlane() const { return m_packed; }
    const DvLookupTable& Lookup() const { return m_lookup; }
    uint32_t CanvasWidth() const { return m_canvasW; }
    uint32_t CanvasHeight() const { return m_canvasH; }
    bool ComposerLogged() const { return m_composerLogged; }
    uint32_t LastUseEl() const { return m_lastUseEl; }

private:
    bool Compose(const DvDecoderPicture& bl, const DvDecoderPicture* el, const DvComposerParams& params,
                 bool tablesChanged);
    bool ScaleAndPack(const DvPackRequest& request, DvModelTexture& backBuffer);
    // The checks and planes of an unpack of `picture` into `planes`; Unpack runs it too.
    bool PrepareUnpack(const DvDecoderPicture& picture, DvModelPlaneSet& planes);
    bool Unpack(const DvDecoderPicture& picture, DvModelPlaneSet& planes, uint32_t shift);
    void Fail();

    DvModelGpuOptions m_options;
    DvLog* m_log;
    CDvModelDispatcher m_dispatcher;
    bool m_initialized = false;
    bool m_composerAvailable = false;
    bool m_chromaComposer = false;
    bool m_tablesValid = false;
    bool m_composerLogged = false;
    std::string m_composerUnavailableReason;
    uint32_t m_canvasW = 0;
    uint32_t m_canvasH = 0;
    uint32_t m_lastUseEl = 0;
    DvLookupTable m_lookup{};
    DvModelPlaneSet m_bl, m_el, m_elUp, m_composed, m_scaled;
    DvModelPlane32 m_packed;
};

std::unique_ptr<IDvGpu> CreateDvModelGpu(DvModelGpuOptions options = {}, DvLog* log = nullptr);

} // namespace SIGWEAVE
