// The baseline the CPU model's frame benchmarks are read against: libswscale (FFmpeg) converting one
// 3840 × 2160 P010 frame to rgb0 in the same process and run, on one thread and on FFmpeg's default
// threads (one slice thread per processor, as the ffmpeg command's scale filter takes them). The flags are
// the scale filter's default (bicubic); with equal sizes only the chroma upsampling uses them.
extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

namespace {

constexpr int kW = 3840;
constexpr int kH = 2160;

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwsFree {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

FramePtr MakeFrame(AVPixelFormat format) {
    FramePtr f(av_frame_alloc());
    if (!f) {
        return nullptr;
    }
    f->format = format;
    f->width = kW;
    f->height = kH;
    if (av_frame_get_buffer(f.get(), 0) < 0) {
        return nullptr;
    }
    return f;
}

// Random 10-bit codes in the top bits of each sample, as a decoder leaves them.
void FillP010(AVFrame& f) {
    std::mt19937 rng(4);
    for (int plane = 0; plane < 2; ++plane) {
        const int rows = plane == 0 ? kH : kH / 2;
        for (int y = 0; y < rows; ++y) {
            auto* row = reinterpret_cast<uint16_t*>(f.data[plane] +
                                                    static_cast<std::ptrdiff_t>(y) * f.linesize[plane]);
            for (int x = 0; x < kW; ++x) {
                row[x] = static_cast<uint16_t>((64 + rng() % 876) << 6);
            }
        }
    }
}

// Argument: the slice threads (0: FFmpeg's default, one per processor).
void BM_SwscaleP010ToRgb0_4K(benchmark::State& state) {
    FramePtr src = MakeFrame(AV_PIX_FMT_P010LE);
    FramePtr dst = MakeFrame(AV_PIX_FMT_RGB0);
    std::unique_ptr<SwsContext, SwsFree> sws(sws_alloc_context());
    if (!src || !dst || !sws) {
        state.SkipWithError("cannot allocate the frames or the scaler");
        return;
    }
    FillP010(*src);
    av_opt_set_int(sws.get(), "srcw", kW, 0);
    av_opt_set_int(sws.get(), "srch", kH, 0);
    av_opt_set_int(sws.get(), "src_format", AV_PIX_FMT_P010LE, 0);
    av_opt_set_int(sws.get(), "dstw", kW, 0);
    av_opt_set_int(sws.get(), "dsth", kH, 0);
    av_opt_set_int(sws.get(), "dst_format", AV_PIX_FMT_RGB0, 0);
    av_opt_set_int(sws.get(), "sws_flags", SWS_BICUBIC, 0);
    av_opt_set_int(sws.get(), "threads", state.range(0), 0);
    if (sws_init_context(sws.get(), nullptr, nullptr) < 0) {
        state.SkipWithError("sws_init_context failed");
        return;
    }
    for (auto _ : state) {
        if (sws_scale_frame(sws.get(), dst.get(), src.get()) < 0) {
            state.SkipWithError("sws_scale_frame failed");
            break;
        }
        benchmark::DoNotOptimize(dst->data[0]);
    }
    int64_t threads = 0;
    av_opt_get_int(sws.get(), "threads", 0, &threads);
    state.counters["threads"] = static_cast<double>(threads);
}

BENCHMARK(BM_SwscaleP010ToRgb0_4K)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
