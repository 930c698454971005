// The CPU model as the lab's GPU: one 3840 × 2160 frame through ReshapeAndPack, and through ComposeAndPack
// with a 1920 × 1080 enhancement layer and MMR chroma, on one thread and on a row pool (argument: threads).
// Beside them the same frames with oneTBB's threads (*Tbb), with the x86-64 baseline kernels instead of the
// AVX2 ones (*BaselineIsa), and through the shader code alone without the row kernels (*Reference: the same
// bytes, the speed before them). The FFmpeg baselines: libswscale in this process (swscale_bench.cpp), and
// Debian's ffmpeg command's P010 -> RGB conversion of the same frame size, run as a process over a looped
// one-frame file (its start-up spread over many frames, its file reading included).
#include "sigweave/gpu/model/model.h"
#include "sigweave/metadata/composer_params.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

namespace SIGWEAVE {
namespace {

// Both sizes are even, which P010's 2x2 chroma subsampling needs, and their halves, 1920 and 1080,
// are even too, so the enhancement layer can also be P010.
constexpr uint32_t kW = 3840;
constexpr uint32_t kH = 2160;

// The fixed seed makes each run measure the same picture. Luma and chroma draw from one generator,
// so swapping the loops would change both planes.
void FillP010(DvModelTexture& t, uint32_t seed) {
    std::mt19937 rng(seed);
    for (uint16_t& v : t.luma) {
        // The remainder is 0 to 875, so codes run from 64 to 939; the shift puts them in the high
        // 10 bits, where P010 keeps its samples: 939 becomes 60096, which still fits 16 bits.
        v = static_cast<uint16_t>((64 + rng() % 876) << 6);
    }
    for (uint16_t& v : t.chroma) {
        // Chroma codes run from 64 to 959.
        v = static_cast<uint16_t>((64 + rng() % 896) << 6);
    }
}

std::vector<uint8_t> Packets() {
    std::vector<uint8_t> p(256);
    for (std::size_t i = 0; i < p.size(); ++i) {
        // The cast keeps the product modulo 256: i = 9 gives 279, stored as 23. As 31 is odd, the
        // 256 entries are all different.
        p[i] = static_cast<uint8_t>(i * 31);
    }
    return p;
}

uint32_t PoolThreads() {
    // hardware_concurrency() may return 0 when the count is unknown; the outer max turns that into
    // 2. A 32-thread machine is held to 16.
    return std::max(2u, std::min(16u, std::thread::hardware_concurrency()));
}

struct Variant {
    DvModelPaths paths = DvModelPaths::Fast;
    DvModelIsa isa = DvModelIsa::Best;
    DvModelPool pool = DvModelPool::Own;
};

// Processor seconds of the whole process (every thread, user and system): what a pool costs the machine,
// including any time its threads spend waiting actively.
double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

DvModelGpuOptions Options(const benchmark::State& state, Variant v) {
    return {.threads = static_cast<uint32_t>(state.range(0)), .paths = v.paths, .isa = v.isa, .pool = v.pool};
}

void ReshapeAndPack4K(benchmark::State& state, Variant variant) {
    CDvModelGpu gpu(Options(state, variant));
    gpu.Initialize({});
    DvModelTexture bl = DvModelTexture::MakeP010(kW, kH);
    FillP010(bl, 1);
    DvModelTexture target = DvModelTexture::MakeRgba(DvTextureFormat::B8G8R8A8Unorm, kW, kH);
    DvReshapeTables tables;
    for (auto& t : tables.table) {
        for (uint32_t c = 0; c < 1024; ++c) {
            t[c] = static_cast<uint16_t>(4 * c);
        }
    }
    const std::vector<uint8_t> packets = Packets();
    DvPackRequest request;
    request.mask = {0, 0, kW, kH};
    request.packets = packets;
    bool changed = true;
    const double cpuStart = ProcessCpuSeconds();
    for (auto _ : state) {
        if (!gpu.ReshapeAndPack({bl.Handle(), 0, kW, kH}, 0, 0, tables, request, target.Handle(), changed)) {
            state.SkipWithError("ReshapeAndPack failed");
            break;
        }
        changed = false;
        benchmark::DoNotOptimize(target.bytes.data());
    }
    state.counters["threads"] = static_cast<double>(state.range(0));
    state.counters["process_cpu_ms"] =
        1e3 * (ProcessCpuSeconds() - cpuStart) /
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void ComposeAndPack4KWithHalfSizeElAndMmr(benchmark::State& state, Variant variant) {
    CDvModelGpu gpu(Options(state, variant));
    gpu.Initialize({});
    DvModelTexture bl = DvModelTexture::MakeP010(kW, kH);
    DvModelTexture el = DvModelTexture::MakeP010(kW / 2, kH / 2);
    FillP010(bl, 2);
    FillP010(el, 3);
    DvModelTexture target = DvModelTexture::MakeRgba(DvTextureFormat::B8G8R8A8Unorm, kW, kH);
    DvComposerParams params;
    params.coef_log2_denom = 23;
    params.el_residual = 1;
    params.mmr = {0, 1, 1};
    params.last_pivot = {1023, 1023, 1023};
    for (uint32_t c = 0; c < 1024; ++c) {
        params.poly_lut[0][c] = static_cast<int32_t>(64 * c);
        for (auto& lut : params.nlq_lut) {
            lut[c] = static_cast<int32_t>(c) - 512;
        }
    }
    for (uint32_t comp = 1; comp <= 2; ++comp) {
        DvMmrPiece& piece = params.mmr_pieces[comp][0];
        piece.order = 3;
        piece.constant = 1 << 21;
        for (uint32_t i = 0; i < 21; ++i) {
            piece.coef[i] = (i % 3 == 0 ? 1 : -1) * (int64_t{1} << (18 + i % 4));
        }
    }
    const std::vector<uint8_t> packets = Packets();
    DvPackRequest request;
    request.mask = {0, 0, kW, kH};
    request.packets = packets;
    const DvDecoderPicture blPicture{bl.Handle(), 0, kW, kH};
    const DvDecoderPicture elPicture{el.Handle(), 0, kW / 2, kH / 2};
    bool changed = true;
    const double cpuStart = ProcessCpuSeconds();
    for (auto _ : state) {
        if (!gpu.ComposeAndPack(blPicture, &elPicture, params, request, target.Handle(), changed)) {
            state.SkipWithError("ComposeAndPack failed");
            break;
        }
        changed = false;
        benchmark::DoNotOptimize(target.bytes.data());
    }
    state.counters["threads"] = static_cast<double>(state.range(0));
    state.counters["process_cpu_ms"] =
        1e3 * (ProcessCpuSeconds() - cpuStart) /
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void BM_ReshapeAndPack4K(benchmark::State& state) {
    ReshapeAndPack4K(state, {});
}
void BM_ReshapeAndPack4KReference(benchmark::State& state) {
    ReshapeAndPack4K(state, {.paths = DvModelPaths::Reference});
}
void BM_ReshapeAndPack4KBaselineIsa(benchmark::State& state) {
    ReshapeAndPack4K(state, {.isa = DvModelIsa::Baseline});
}
void BM_ReshapeAndPack4KTbb(benchmark::State& state) {
    ReshapeAndPack4K(state, {.pool = DvModelPool::Tbb});
}
void BM_ComposeAndPack4KWithHalfSizeElAndMmr(benchmark::State& state) {
    ComposeAndPack4KWithHalfSizeElAndMmr(state, {});
}
void BM_ComposeAndPack4KWithHalfSizeElAndMmrReference(benchmark::State& state) {
    ComposeAndPack4KWithHalfSizeElAndMmr(state, {.paths = DvModelPaths::Reference});
}
void BM_ComposeAndPack4KWithHalfSizeElAndMmrBaselineIsa(benchmark::State& state) {
    ComposeAndPack4KWithHalfSizeElAndMmr(state, {.isa = DvModelIsa::Baseline});
}
void BM_ComposeAndPack4KWithHalfSizeElAndMmrTbb(benchmark::State& state) {
    ComposeAndPack4KWithHalfSizeElAndMmr(state, {.pool = DvModelPool::Tbb});
}

// ffmpeg -f rawvideo -pix_fmt p010le -s 3840x2160 -i F -pix_fmt rgb0 -f null -, over a one-frame file
// looped `frames` times; the time per iteration is divided by the frames through the counter.
void BM_FfmpegP010ToRgb0_4K(benchmark::State& state) {
    const int frames = 30;
    // The process id keeps two benchmark processes running at once from overwriting each other's
    // file.
    const std::string path = "/tmp/sigweave-bench-" + std::to_string(getpid()) + ".p010";
    {
        // The inner block ends before ffmpeg starts: closing the stream flushes the file, and the
        // frame's memory is released.
        DvModelTexture frame = DvModelTexture::MakeP010(kW, kH);
        FillP010(frame, 4);
        std::ofstream out(path, std::ios::binary);
        // Raw P010 is the luma plane followed by interleaved chroma, so this order matters. Sizes
        // count 16-bit samples, hence the factor 2.
        out.write(reinterpret_cast<const char*>(frame.luma.data()),
                  static_cast<std::streamsize>(frame.luma.size() * 2));
        out.write(reinterpret_cast<const char*>(frame.chroma.data()),
                  static_cast<std::streamsize>(frame.chroma.size() * 2));
    }
    const std::string threads = state.range(0) == 1 ? " -threads 1 -filter_threads 1" : "";
    // -stream_loop counts the repeats after the first pass, so 29 yields 30 frames.
    const std::string command = "ffmpeg -nostdin -v error" + threads + " -stream_loop " +
                                std::to_string(frames - 1) + " -f rawvideo -pix_fmt p010le -s 3840x2160 -i " +
                                path + " -pix_fmt rgb0 -f null - 2>/dev/null";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // A missing ffmpeg also ends here, since the shell then returns a non-zero status.
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ffmpeg is not available or failed");
            break;
        }
        // Wall-clock time is taken here because ffmpeg works in a child process. A run of 1.5 s is
        // reported as 50 ms per frame.
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds / frames);
    }
    // Reached after a failed run too, as the break only leaves the loop.
    std::remove(path.c_str());
    state.counters["threads"] = state.range(0) == 1 ? 1.0 : 0.0; // 0: ffmpeg's default
}

BENCHMARK(BM_ReshapeAndPack4K)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Arg(PoolThreads())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReshapeAndPack4KTbb)
    ->Arg(4)
    ->Arg(8)
    ->Arg(PoolThreads())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ComposeAndPack4KWithHalfSizeElAndMmr)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Arg(PoolThreads())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ComposeAndPack4KWithHalfSizeElAndMmrTbb)
    ->Arg(4)
    ->Arg(8)
    ->Arg(PoolThreads())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReshapeAndPack4KBaselineIsa)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComposeAndPack4KWithHalfSizeElAndMmrBaselineIsa)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReshapeAndPack4KReference)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComposeAndPack4KWithHalfSizeElAndMmrReference)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FfmpegP010ToRgb0_4K)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);

} // namespace
} // namespace SIGWEAVE
