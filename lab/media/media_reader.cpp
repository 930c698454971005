/*
 * Reads an HEVC video file and hands out its pictures one by one, converted to P010, with the RPU
 * and enhancement-layer picture that belong to them. Open chooses the streams and prepares the
 * decoders; after that Next drives everything, calling Pump to read one packet whenever it lacks a
 * picture. Base access units are numbered in file order, and that number replaces the packet
 * timestamp in both decoders. It comes back on the decoded frames, so Next can join picture, RPU
 * and enhancement even though decoders reorder their output.
 */
#include "lab/media/media_reader.h"

#include "lab/cli/lab_error.h"
#include "lab/media/ffmpeg_handles.h"
#include "lab/media/hevc_nal.h"
#include "lab/rpu/rpu_frame.h"

extern "C" {
#include <libavutil/dovi_meta.h>
#include <libavutil/pixdesc.h>
}

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

namespace SIGWEAVE::LAB {
namespace {

// FFmpeg's messages are kept (the last error explains a failure) instead of printed over the progress.
std::mutex g_logMutex;
// Shared by the whole process and guarded by g_logMutex, so with several readers the text may come
// from another one.
std::string g_lastMessage;

// FFmpeg's levels grow with verbosity, so a value above AV_LOG_ERROR is a less serious message and
// is dropped. Formatting happens before the lock is taken, and a message longer than 511
// characters is cut.
void OnLibraryLog(void* /*context*/, int level, const char* format, va_list args) {
    if (level > AV_LOG_ERROR) {
        return;
    }
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    const std::lock_guard<std::mutex> lock(g_logMutex);
    g_lastMessage = text;
}

// Base frames held back while their enhancement-layer picture is awaited.
constexpr size_t kPairingWindow = 32;

std::string ErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Null parameters are for an enhancement layer unwrapped from the base track, which has no stream
// of its own to describe it; the decoder then relies on the parameter sets inside the data. The
// handle owns the context from the start, so a throw further down still frees it.
DvCodecHandle OpenDecoder(const AVCodecParameters* parameters) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    if (codec == nullptr) {
        throw std::runtime_error("this FFmpeg has no HEVC decoder");
    }
    DvCodecHandle context(avcodec_alloc_context3(codec));
    if (!context) {
        throw std::bad_alloc();
    }
    if (parameters != nullptr) {
        const int error = avcodec_parameters_to_context(context.get(), parameters);
        if (error < 0) {
            throw std::runtime_error("the HEVC decoder refused the stream's parameters: " + ErrorText(error));
        }
    }
    context->thread_count = 1; // frames are matched to their access units by timestamp
    const int error = avcodec_open2(context.get(), codec, nullptr);
    if (error < 0) {
        throw std::runtime_error("the HEVC decoder could not be opened: " + ErrorText(error));
    }
    return context;
}

// Only profile 8 gets its compatibility id appended: profile 8 with id 1 gives "8.1", profile 7
// gives just "7". None means the stream carries no usable configuration record.
std::optional<std::string> ConfigurationProfile(const AVStream* stream) {
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DOVI_CONF, &size);
    if (data == nullptr || size < sizeof(AVDOVIDecoderConfigurationRecord)) {
        return std::nullopt;
    }
    const auto* record = reinterpret_cast<const AVDOVIDecoderConfigurationRecord*>(data);
    if (record->dv_profile == 8) {
        return "8." + std::to_string(record->dv_bl_signal_compatibility_id);
    }
    return std::to_string(record->dv_profile);
}

} // namespace

// The reader's whole state. The unit number is the common key: units, enhancementFrames and the
// pts of queued base frames all use it, whereas unitByPts and pendingSecond are keyed by container
// timestamps in the base stream's time base.
struct CDvMediaReader::Impl {
    // What the demuxer saw of one base-layer access unit, until its frame comes out of the decoder.
    struct AccessUnit {
        double pts = NAN; // seconds; NaN: the container gave none
        std::vector<uint8_t> rpu;
        std::optional<DvRpuParseResult> parsed;
        bool enhancement = false;
    };

    DvMediaInfo info;
    DvFormatHandle format;
    int baseStream = -1;
    int enhancementStream = -1;
    std::optional<unsigned> baseLengthSize;
    DvCodecHandle baseDecoder;
    DvCodecHandle enhancementDecoder;
    DvPacketHandle packet{av_packet_alloc()};
    // Holds the enhancement packet being sent, apart from the demuxer's packet, so its timestamp
    // can be replaced without touching the original.
    DvPacketHandle sent{av_packet_alloc()};
    DvScalerHandle scaler;
    CDvRpuParser rpuParser;
    bool raw = false;
    double frameDuration = 1.0 / 24;
    double start = 0;

    int64_t nextUnit = 0;
    // Filled while demuxing and erased by Next when the unit's base frame leaves the queue,
    // including frames dropped for lying before the start.
    std::map<int64_t, AccessUnit> units;
    std::map<int64_t, int64_t> unitByPts;            // second-track pairing: base pts → unit
    std::map<int64_t, DvPacketHandle> pendingSecond; // second-track packets before their base unit
    std::deque<DvFrameHandle> baseFrames;
    std::map<int64_t, DvFrameHandle> enhancementFrames;
    bool demuxed = false;
    bool baseDrained = false;
    bool enhancementDrained = false;
    uint64_t decodedFrames = 0; // base frames out of the decoder, for pts without a container
    // Counts only returned frames, unlike decodedFrames, which also counts those skipped before
    // the start.
    uint64_t emitted = 0;

    void Open(const std::string& path, double startSeconds);
    void Pump();
    void SendBase(int64_t unit);
    void SendEnhancement(int64_t unit, const uint8_t* data, size_t size, const AVPacket* source);
    void Send(AVCodecContext* decoder, const AVPacket* packet, bool base);
    void Receive(AVCodecContext* decoder, bool base);
    void Flush();
    void Convert(const AVFrame* frame, DvModelTexture& texture);
};

// Must run once before Next. The order matters: stream parameters are known only after the stream
// probe, and the decoders are opened from them before the first packet is read.
void CDvMediaReader::Impl::Open(const std::string& path, double startSeconds) {
    av_log_set_callback(&OnLibraryLog);
    start = startSeconds;
    if (!packet || !sent) {
        throw std::bad_alloc();
    }
    AVFormatContext* context = nullptr;
    int error = avformat_open_input(&context, path.c_str(), nullptr, nullptr);
    if (error < 0) {
        throw LabInputError(path + ": cannot be opened as a video file (" + ErrorText(error) + ")");
    }
    // The handle takes over only now, because avformat_open_input frees the context itself when it
    // fails.
    format.reset(context);
    error = avformat_find_stream_info(format.get(), nullptr);
    if (error < 0) {
        throw LabInputError(path + ": its streams cannot be read (" + ErrorText(error) + ")");
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* p = format->streams[i]->codecpar;
        if (p->codec_type != AVMEDIA_TYPE_VIDEO || p->codec_id != AV_CODEC_ID_HEVC) {
            continue;
        }
        // The first HEVC stream in file order is taken as the base layer and the second as the
        // enhancement layer; further ones are discarded below.
        if (baseStream < 0) {
            baseStream = static_cast<int>(i);
        } else if (enhancementStream < 0) {
            enhancementStream = static_cast<int>(i);
        }
    }
    if (baseStream < 0) {
        throw LabInputError(path + ": has no HEVC video stream");
    }
    const AVStream* base = format->streams[baseStream];
    info.container = format->iformat->name;
    // A raw byte stream has no container timestamps to rely on, so this flag makes Next count
    // frames for the time and also turns off seeking.
    raw = info.container == "hevc";
    info.width = static_cast<uint32_t>(base->codecpar->width);
    info.height = static_cast<uint32_t>(base->codecpar->height);
    info.dualTrack = enhancementStream >= 0;
    info.frameCount = base->nb_frames > 0 ? static_cast<uint64_t>(base->nb_frames) : 0;
    info.dvProfile = ConfigurationProfile(base);
    if (!info.dvProfile && enhancementStream >= 0) {
        info.dvProfile = ConfigurationProfile(format->streams[enhancementStream]);
    }
    const char* transfer = av_color_transfer_name(base->codecpar->color_trc);
    info.transfer = transfer != nullptr ? transfer : "";
    const AVRational rate = base->avg_frame_rate.num > 0 ? base->avg_frame_rate : base->r_frame_rate;
    // Without a usable rate the default of 1/24 s stays. A rate of 25/1 is inverted to 1/25, that
    // is 0.04 s per frame.
    if (rate.num > 0 && rate.den > 0) {
        frameDuration = av_q2d(av_inv_q(rate));
    }
    baseLengthSize =
        HvccLengthSize({base->codecpar->extradata, static_cast<size_t>(base->codecpar->extradata_size)});
    baseDecoder = OpenDecoder(base->codecpar);
    if (enhancementStream >= 0) {
        enhancementDecoder = OpenDecoder(format->streams[enhancementStream]->codecpar);
    }
    // Discarded streams are not returned by the demuxer, which spares reading audio and subtitle
    // packets.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (static_cast<int>(i) != baseStream && static_cast<int>(i) != enhancementStream) {
            format->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    if (start > 0 && !raw) {
        // Converts seconds to stream ticks: 10 s in a time base of 1/1000 is 10000. The backward
        // flag lands on a key frame at or before the target, so decoding can begin properly, and
        // Next drops the frames in between. If that seek fails, position 0 is tried.
        const int64_t target = static_cast<int64_t>(start / av_q2d(base->time_base));
        if (av_seek_frame(format.get(), baseStream, target, AVSEEK_FLAG_BACKWARD) < 0) {
            (void)av_seek_frame(format.get(), baseStream, 0, AVSEEK_FLAG_BACKWARD);
        }
    }
}

// Feeds one packet and collects whatever frames are ready. A null packet starts the drain, after
// which Receive runs until the decoder reports its end.
void CDvMediaReader::Impl::Send(AVCodecContext* decoder, const AVPacket* p, bool base) {
    for (;;) {
        const int error = avcodec_send_packet(decoder, p);
        // The decoder accepts no input until its output has been taken, so the frames are fetched
        // and the same packet is offered again.
        if (error == AVERROR(EAGAIN)) {
            Receive(decoder, base);
            continue;
        }
        if (error < 0 && error != AVERROR_EOF) {
            // A damaged access unit: the decoder reports it, the frames that follow still come.
            return;
        }
        break;
    }
    Receive(decoder, base);
}

// Empties the decoder until it asks for more input or reports its end. Base frames are queued in
// output order, which is presentation order; enhancement frames go into a map by unit, because
// they are looked up rather than played in sequence.
void CDvMediaReader::Impl::Receive(AVCodecContext* decoder, bool base) {
    for (;;) {
        DvFrameHandle frame(av_frame_alloc());
        if (!frame) {
            throw std::bad_alloc();
        }
        const int error = avcodec_receive_frame(decoder, frame.get());
        if (error == AVERROR(EAGAIN)) {
            return;
        }
        if (error == AVERROR_EOF) {
            (base ? baseDrained : enhancementDrained) = true;
            return;
        }
        if (error < 0) {
            throw std::runtime_error("the HEVC decoder failed: " + ErrorText(error));
        }
        if (base) {
            baseFrames.push_back(std::move(frame));
        } else {
            const int64_t unit = frame->pts;
            enhancementFrames[unit] = std::move(frame);
        }
    }
}

// Takes its input either from a second track's packet (source) or from unwrapped bytes (data and
// size, with source null). A decoder for the unwrapped form is opened on first use, since only the
// data reveals that such a layer exists.
void CDvMediaReader::Impl::SendEnhancement(int64_t unit, const uint8_t* data, size_t size,
                                           const AVPacket* source) {
    if (!enhancementDecoder) {
        enhancementDecoder = OpenDecoder(nullptr);
    }
    av_packet_unref(sent.get());
    if (source != nullptr) {
        if (av_packet_ref(sent.get(), source) < 0) {
            throw std::bad_alloc();
        }
    } else {
        // The bytes are copied into a packet from av_new_packet because FFmpeg's decoders need
        // padding after the data, which a plain vector does not provide.
        if (av_new_packet(sent.get(), static_cast<int>(size)) < 0) {
            throw std::bad_alloc();
        }
        std::copy(data, data + size, sent->data);
    }
    sent->pts = unit;
    sent->dts = AV_NOPTS_VALUE;
    // Tells Next to wait for this unit's enhancement picture even when the file has a single
    // track.
    units[unit].enhancement = true;
    Send(enhancementDecoder.get(), sent.get(), false);
}

// Takes the RPU and wrapped enhancement units out of the current packet, then sends the packet
// unchanged to the base decoder. RPUs therefore pass through the one parser in file order, not in
// presentation order. Only the first RPU of a unit is kept.
void CDvMediaReader::Impl::SendBase(int64_t unit) {
    AccessUnit& au = units[unit];
    const std::span<const uint8_t> bytes(packet->data, static_cast<size_t>(packet->size));
    std::vector<DvNalUnit> nals;
    if (baseLengthSize) {
        // A broken length prefix yields no units, so no RPU or enhancement is found, but the
        // packet still goes to the decoder.
        nals = SplitLengthPrefixed(bytes, *baseLengthSize).value_or(std::vector<DvNalUnit>{});
    } else {
        nals = SplitAnnexB(bytes);
    }
    std::vector<uint8_t> enhancement;
    for (const DvNalUnit nal : nals) {
        const uint8_t type = NalUnitType(nal);
        if (type == kDvRpuNalType && au.rpu.empty()) {
            au.rpu.assign(nal.begin(), nal.end());
            au.parsed = rpuParser.ParseNal(au.rpu);
        } else if (type == kDvEnhancementNalType) {
            // Several wrapped units of one access unit are gathered into a single Annex B buffer,
            // so the enhancement decoder receives them as one packet.
            AppendAnnexB(enhancement, UnwrapEnhancementNal(nal));
        }
    }
    // The third base packet read gets pts 2, whatever the container said. The decoder carries this
    // value over to the frame.
    packet->pts = unit;
    packet->dts = AV_NOPTS_VALUE;
    Send(baseDecoder.get(), packet.get(), true);
    if (!enhancement.empty()) {
        SendEnhancement(unit, enhancement.data(), enhancement.size(), nullptr);
    }
}

// Reads one packet and passes it on, or flushes at the end of the file. One call may yield no
// frame or several, so Next checks its queues again after each call.
void CDvMediaReader::Impl::Pump() {
    const int error = av_read_frame(format.get(), packet.get());
    if (error == AVERROR_EOF) {
        Flush();
        return;
    }
    if (error < 0) {
        throw std::runtime_error("the file cannot be read further: " + ErrorText(error));
    }
    const AVStream* stream = format->streams[packet->stream_index];
    if (packet->stream_index == baseStream) {
        const int64_t unit = nextUnit++;
        AccessUnit& au = units[unit];
        // Saved first, because SendBase overwrites the packet's pts with the unit number, and the
        // lookup in pendingSecond needs the container's value.
        const int64_t containerPts = packet->pts;
        if (containerPts != AV_NOPTS_VALUE && !raw) {
            au.pts = static_cast<double>(containerPts) * av_q2d(stream->time_base);
            unitByPts[containerPts] = unit;
        }
        SendBase(unit);
        // The second track's packet may come earlier in the file than its base unit; it was then
        // parked and is sent now.
        if (auto it = pendingSecond.find(containerPts); it != pendingSecond.end()) {
            DvPacketHandle second = std::move(it->second);
            pendingSecond.erase(it);
            SendEnhancement(unit, nullptr, 0, second.get());
        }
    } else if (packet->stream_index == enhancementStream) {
        // A second track: paired with the base unit of the same timestamp (in the base's time base).
        const int64_t pts =
            av_rescale_q(packet->pts, stream->time_base, format->streams[baseStream]->time_base);
        // Rescaling makes the two tracks comparable: 9000 ticks of 1/90000 become 100 ticks of
        // 1/1000. The match must be exact after rounding.
        if (auto it = unitByPts.find(pts); it != unitByPts.end()) {
            SendEnhancement(it->second, nullptr, 0, packet.get());
        } else {
            // The clone keeps its own reference to the data, since the shared packet is released
            // at the end of this call.
            DvPacketHandle copy(av_packet_clone(packet.get()));
            if (!copy) {
                throw std::bad_alloc();
            }
            pendingSecond[pts] = std::move(copy);
        }
    }
    av_packet_unref(packet.get());
}

// Makes the decoders give up the pictures they still hold for reordering. Once demuxed is set,
// Next stops pumping and stops waiting for enhancement pictures.
void CDvMediaReader::Impl::Flush() {
    if (demuxed) {
        return;
    }
    demuxed = true;
    Send(baseDecoder.get(), nullptr, true);
    if (enhancementDecoder) {
        Send(enhancementDecoder.get(), nullptr, false);
    } else {
        enhancementDrained = true;
    }
    // Flushed decoders have given every frame.
    baseDrained = true;
    enhancementDrained = true;
}

void CDvMediaReader::Impl::Convert(const AVFrame* frame, DvModelTexture& texture) {
    const auto width = static_cast<uint32_t>(frame->width);
    const auto height = static_cast<uint32_t>(frame->height);
    if ((width & 1) != 0 || (height & 1) != 0 || width == 0 || height == 0) {
        throw std::runtime_error("a decoded picture of " + std::to_string(width) + "x" +
                                 std::to_string(height) + " is not a 4:2:0 picture of even size");
    }
    // The caller's texture is reused while format and size match, so passing the same one for
    // successive frames avoids an allocation per picture.
    if (texture.desc.format != DvTextureFormat::P010 || texture.desc.width != width ||
        texture.desc.height != height) {
        texture = DvModelTexture::MakeP010(width, height);
    }
    // The handle must let go first: sws_getCachedContext either returns the old context or frees
    // it and makes a new one, and a handle still owning it would free it twice. Both layers share
    // this scaler, so layers of different sizes make it rebuild at each switch.
    scaler.reset(sws_getCachedContext(scaler.release(), frame->width, frame->height,
                                      static_cast<AVPixelFormat>(frame->format), frame->width, frame->height,
                                      AV_PIX_FMT_P010LE, SWS_POINT, nullptr, nullptr, nullptr));
    if (!scaler) {
        throw std::runtime_error(std::string("no conversion from ") +
                                 av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format)) + " to P010");
    }
    uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(texture.luma.data()),
                          reinterpret_cast<uint8_t*>(texture.chroma.data()), nullptr, nullptr};
    // Both strides are equal: luma has width samples of 2 bytes, and chroma has width / 2 pairs of
    // two 2-byte samples. A width of 3840 gives 7680 bytes for either.
    const int strides[4] = {static_cast<int>(width * 2), static_cast<int>(width * 2), 0, 0};
    if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) !=
        frame->height) {
        throw std::runtime_error("the picture could not be converted to P010");
    }
}

CDvMediaReader::CDvMediaReader(const std::string& path, double startSeconds)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->Open(path, startSeconds);
}

// Defined here because destroying the unique_ptr needs the complete Impl type.
CDvMediaReader::~CDvMediaReader() = default;

const DvMediaInfo& CDvMediaReader::Info() const {
    return m_impl->info;
}

// Returns the next picture in presentation order at or after the start, or false once the file and
// the queue are exhausted. The enhancement texture is written only when out.enhancement is set;
// otherwise it keeps its earlier content.
bool CDvMediaReader::Next(DvMediaFrame& out, DvModelTexture& base, DvModelTexture& enhancement) {
    Impl& s = *m_impl;
    for (;;) {
        if (s.baseFrames.empty()) {
            if (s.demuxed) {
                return false;
            }
            s.Pump();
            continue;
        }
        const int64_t unit = s.baseFrames.front()->pts;
        auto au = s.units.find(unit);
        // A second track's packet of this unit may still be ahead in the file; either decoder may hold
        // its picture back for a while. Waited for up to kPairingWindow base frames.
        const bool wantsEnhancement = s.info.dualTrack || (au != s.units.end() && au->second.enhancement);
        // Waiting ends when the picture arrives, the file ends or 32 base frames are queued, which
        // bounds the memory used when an enhancement picture never comes.
        if (wantsEnhancement && !s.enhancementFrames.contains(unit) && !s.demuxed &&
            s.baseFrames.size() < kPairingWindow) {
            s.Pump();
            continue;
        }
        DvFrameHandle frame = std::move(s.baseFrames.front());
        s.baseFrames.pop_front();
        // Counted before the start check, so skipped frames still advance the clock: at 25 frames
        // per second the frame with count 50 is at 2.0 s.
        const uint64_t decoded = s.decodedFrames++;
        Impl::AccessUnit accessUnit;
        if (au != s.units.end()) {
            accessUnit = std::move(au->second);
            s.units.erase(au);
        }
        const double pts =
            std::isnan(accessUnit.pts) ? static_cast<double>(decoded) * s.frameDuration : accessUnit.pts;
        auto elFrame = s.enhancementFrames.find(unit);
        DvFrameHandle enhancementFrame;
        // Removed from the map even if the base frame is skipped below, so pictures from before
        // the start do not pile up.
        if (elFrame != s.enhancementFrames.end()) {
            enhancementFrame = std::move(elFrame->second);
            s.enhancementFrames.erase(elFrame);
        }
        // The small tolerance absorbs rounding in the seconds: with a start of 2.0, a pts of
        // 1.9999999 is still returned.
        if (pts + 1e-6 < s.start) {
            continue;
        }
        out = DvMediaFrame{};
        // Numbering begins at 0 with the first returned frame, so after a later start it is not
        // the position in the file.
        out.index = s.emitted++;
        out.pts = pts;
        out.rpu = std::move(accessUnit.rpu);
        out.parsed = std::move(accessUnit.parsed);
        s.Convert(frame.get(), base);
        if (enhancementFrame) {
            s.Convert(enhancementFrame.get(), enhancement);
            out.enhancement = true;
        } else {
            // Set only if an enhancement picture was expected, which tells a missing one from a
            // stream that has none.
            out.enhancementMissing = wantsEnhancement;
        }
        return true;
    }
}

// Returns a copy made under the lock, as another thread may replace the text at any time. The
// message stays until the next error, so it may be older than the latest failure.
std::string CDvMediaReader::LastLibraryMessage() const {
    const std::lock_guard<std::mutex> lock(g_logMutex);
    return g_lastMessage;
}

// Asks the loaded libraries rather than the headers for their versions. Each number packs three
// parts, so 0x010203 reads as 1.2.3.
std::string MediaLibraryVersions() {
    auto text = [](const char* name, unsigned v) {
        return std::string(name) + " " + std::to_string(AV_VERSION_MAJOR(v)) + "." +
               std::to_string(AV_VERSION_MINOR(v)) + "." + std::to_string(AV_VERSION_MICRO(v));
    };
    return text("libavformat", avformat_version()) + ", " + text("libavcodec", avcodec_version()) + ", " +
           text("libswscale", swscale_version());
}

} // namespace SIGWEAVE::LAB
