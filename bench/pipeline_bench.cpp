// CDvFramePipeline::Run without the GPU work: what a frame costs the render thread on the CPU.
//
//   BM_PipelineSteadyStream    the same 3840x2160 metadata every frame (goal: <= 2 us, 0 allocations)
//   BM_PipelineChangingStream  metadata that changes every frame (parse, tables, DM, packets each frame)
//
// Allocations are counted by replacing the global operator new of this benchmark binary; the counter
// "allocs/frame" is the number of heap allocations per Run.
#include "sigweave/metadata/testing/blob_writer.h"
#include "sigweave/platform/test_ports.h"
#include "sigweave/render/frame_pipeline.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {
std::atomic<uint64_t> g_allocations{0};
} // namespace

// GCC sees the replaced operators inlined into each other's callers and takes malloc/free for a
// mismatched pair; they are the matching pair of this binary.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size != 0 ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace SIGWEAVE {
namespace {

// Accepts every frame and does no GPU work: only the pipeline's own CPU work is measured.
class CDvNullGpu final : public IDvGpu {
public:
    DvGpuInitResult Initialize(DvGpuDevice) override { return {true, 0, {}}; }
    void Reset() override {}
    bool ComposerAvailable() const override { return true; }
    std::string_view BackendName() const override { return "null"; }
    std::string_view ComposerUnavailableReason() const override { return {}; }
    bool ChromaComposerAvailable() const override { return true; }
    bool TablesValid() const override { return true; }
    bool DescribeTexture(DvGpuTexture, DvTextureDesc& desc) const override {
        desc = {3840, 2160, 1, 1, DvTextureFormat::R8G8B8A8Unorm};
        return true;
    }
    bool ComposeAndPack(const DvDecoderPicture&, const DvDecoderPicture*, const DvComposerParams&,
                        const DvPackRequest& request, DvGpuTexture, bool) override {
        benchmark::DoNotOptimize(request.packets.data());
        return true;
    }
    bool ReshapeAndPack(const DvDecoderPicture&, uint32_t, uint32_t, const DvReshapeTables&,
                        const DvPackRequest& request, DvGpuTexture, bool) override {
        benchmark::DoNotOptimize(request.packets.data());
        return true;
    }
    bool OverlayGui(DvGpuTexture, uint32_t, DvGpuTexture, DvGpuTexture, DvGpuTexture, const DvGuiConversion&,
                    float) override {
        return true;
    }
};

// The bench's own context: a virtual clock, a fixed environment, files that refuse every call (the
// pipeline's few lines go nowhere, as the measurement wants) and its log.
struct CDvBenchContext {
    CDvVirtualClock clock;
    CDvFixedEnvironment environment;
    CDvRefusingFiles files;
    DvSystem system;
    DvLog log{system};

    CDvBenchContext() {
        system.clock = &clock;
        system.files = &files;
        system.environment = &environment;
        system.log = &log;
    }
};

struct CDvBenchTunnel {
    CDvBenchContext context;
    std::unique_ptr<CDvFramePipeline> pipeline;
    int texture = 0; // stands for the textures: the null GPU never looks at them
    DvDecoderPicture base{DvGpuTexture{&texture}, 0, 3840, 2160};

    CDvBenchTunnel() {
        pipeline = CDvFramePipeline::Create(std::make_unique<CDvNullGpu>(), DvGpuDevice{}, context.log,
                                            [](DvLogLevel, std::string_view) {});
        DvFrameOptions options{};
        options.size = SWV_FRAME_OPTIONS_V1_SIZE;
        options.version = 1;
        options.guiPeak = 200.0f;
        options.streamId = 1;
        pipeline->SetFrameOptions(&options);
    }
    bool Run(const std::vector<std::byte>& blob) {
        return pipeline->Run(blob, base, DvGpuTexture{&texture}, DvEnhancementInput{}, nullptr);
    }
};

std::vector<std::byte> Blob(uint16_t avgPq) {
    LAB::DvBlobDescription d = LAB::TypicalBlobDescription();
    d.extensions[0].level1.avg_pq = avgPq;
    return LAB::WriteMetadataBlob(d);
}

void BM_PipelineSteadyStream(benchmark::State& state) {
    CDvBenchTunnel tunnel;
    const std::vector<std::byte> blob = Blob(1000);
    tunnel.Run(blob); // the first frame parses and builds everything
    tunnel.Run(blob);
    const uint64_t before = g_allocations.load();
    uint64_t frames = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tunnel.Run(blob));
        ++frames;
    }
    const uint64_t allocations = g_allocations.load() - before;
    state.counters["allocs/frame"] =
        frames != 0 ? static_cast<double>(allocations) / static_cast<double>(frames) : 0;
    if (allocations != 0) {
        state.SkipWithError("the steady path allocated");
    }
}
BENCHMARK(BM_PipelineSteadyStream);

void BM_PipelineChangingStream(benchmark::State& state) {
    CDvBenchTunnel tunnel;
    std::vector<std::vector<std::byte>> blobs;
    for (uint16_t i = 0; i < 64; ++i) {
        blobs.push_back(Blob(static_cast<uint16_t>(900 + i)));
    }
    tunnel.Run(blobs[0]);
    size_t next = 1;
    const uint64_t before = g_allocations.load();
    uint64_t frames = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tunnel.Run(blobs[next]));
        next = (next + 1) % blobs.size();
        ++frames;
    }
    const uint64_t allocations = g_allocations.load() - before;
    state.counters["allocs/frame"] =
        frames != 0 ? static_cast<double>(allocations) / static_cast<double>(frames) : 0;
}
BENCHMARK(BM_PipelineChangingStream);

} // namespace
} // namespace SIGWEAVE
