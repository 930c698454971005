// Owners of FFmpeg's objects (format and codec contexts, packets, frames, scalers): each is released
// exactly once by the function FFmpeg pairs with its allocation.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace SIGWEAVE::LAB {

struct DvFormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct DvCodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct DvPacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct DvFrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct DvScalerFreer {
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};

using DvFormatHandle = std::unique_ptr<AVFormatContext, DvFormatCloser>;
using DvCodecHandle = std::unique_ptr<AVCodecContext, DvCodecFreer>;
using DvPacketHandle = std::unique_ptr<AVPacket, DvPacketFreer>;
using DvFrameHandle = std::unique_ptr<AVFrame, DvFrameFreer>;
using DvScalerHandle = std::unique_ptr<SwsContext, DvScalerFreer>;

} // namespace SIGWEAVE::LAB
