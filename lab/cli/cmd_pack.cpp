// sigweave-lab pack --metadata BLOB --base FILE --size WxH [--format p010le|yuv420p10le]
//                   [--enhancement FILE --enhancement-size WxH] [--output WxH] [--rect L,T,R,B]
//                   [--top-left] [--full-frame-active-area] [--gui GUI.png] [--frames N]
//                   [--frame-options] --out OUT.png [--raw] [--threads T] [--log-dir DIR] [--json]
//
// Packs raw frames (as `ffmpeg -f rawvideo -pix_fmt p010le|yuv420p10le` writes them) with one metadata
// blob through the library's frame pipeline on the CPU model, optionally blends a GUI picture into the
// last one with the library's GUI overlay, and writes the last packed picture as an 8-bit RGB PNG (exact
// bytes) or, with --raw, as a raw frame dump that `inspect` reads. Without --frame-options, --top-left or
// --full-frame-active-area no frame options are set (a host that never calls swv_set_frame_options), so
// the pipeline's defaults apply. The library's log goes to a folder of the user (--log-dir, by default
// "sigweave-log" beside --out).
#include "lab/cli/cli_parse.h"
#include "lab/cli/command.h"
#include "lab/cli/lab_pipeline.h"
#include "lab/cli/options.h"
#include "lab/cli/output_file.h"
#include "lab/cli/picture_file.h"
#include "lab/cli/png_io.h"
#include "lab/cli/private_folder.h"
#include "lab/cli/raw_input.h"
#include "lab/cli/tunnel_report.h"
#include "lab/streams/stream_textures.h"
#include "sigweave/gpu/model/model_host_device.h"

#include "sigweave.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace SIGWEAVE::LAB {
namespace {

// Textures have at most kDvMaxTextureDimension pixels per side (as in Direct3D 11): a larger layer or
// output is refused here, before its buffers are allocated, instead of by the library afterwards.
void RequireTextureSize(const DvSize& size, const std::string& option) {
    // One side above the limit is enough to refuse the size; a side exactly at the limit passes.
    if (size.width > kDvMaxTextureDimension || size.height > kDvMaxTextureDimension) {
        throw LabInputError(option + " " + SizeText(size.width, size.height) + ": above " +
                            std::to_string(kDvMaxTextureDimension) + " pixels per side");
    }
}

void RequireEven(const DvSize& size, const std::string& option) {
    // The lowest bit is set in odd numbers only. LayerDesc relies on this check, because its
    // chroma offsets and pitches come from halving both sides.
    if ((size.width & 1) != 0 || (size.height & 1) != 0) {
        throw LabInputError(option + " " + SizeText(size.width, size.height) +
                            ": a 4:2:0 picture needs an even width and height");
    }
}

// Straight-alpha RGBA (PNG) to the premultiplied colour the GUI overlay takes.
void Premultiply(DvImage8& image) {
    // Works in place on four bytes per pixel and leaves the alpha byte as it is. The i + 3 bound
    // means that an incomplete last pixel would be skipped, not read past the end.
    for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        const uint32_t a = image.pixels[i + 3];
        for (size_t c = 0; c < 3; ++c) {
            // Adding 127 before the division rounds to nearest. A colour of 200 at alpha 128 gives
            // (25600 + 127) / 255 = 100; alpha 255 leaves the colour unchanged and alpha 0 makes
            // it 0.
            image.pixels[i + c] = static_cast<uint8_t>((image.pixels[i + c] * a + 127) / 255);
        }
    }
}

// The raw bytes of one frame into `bytes` (its storage reused from frame to frame); a yuv420p10le frame is
// decoded first, so that samples above 10 bits (which the library would shift out of range) are a clear
// error.
void ReadLayerFrame(CDvRawFrameFile& file, uint64_t index, std::vector<std::byte>& bytes) {
    if (file.Format() == DvRawFormat::Yuv420p10le) {
        (void)file.ReadFrame(index);
    }
    file.ReadFrameBytes(index, bytes);
}

// The host's description of one raw frame as CPU planes: kind 1 (p010le: luma, interleaved Cb/Cr) or
// kind 2 (yuv420p10le: Y, Cb, Cr), planes packed without padding.
DvLayerDesc LayerDesc(DvRawFormat format, const DvSize& size, const std::vector<std::byte>& bytes) {
    // The result holds pointers into bytes and owns nothing, so the vector must outlive each use
    // of the descriptor and must not be resized meanwhile. The braces zero the planes and pitches
    // that a format does not use.
    DvLayerDesc layer{};
    layer.width = size.width;
    layer.height = size.height;
    // Size of the luma plane in bytes, at two bytes per sample: 3840x2160 gives 16588800. Widening
    // the first factor makes the whole product use size_t.
    const size_t luma = size_t{size.width} * size.height * 2;
    layer.planes[0] = bytes.data();
    layer.pitches[0] = int64_t{size.width} * 2;
    if (format == DvRawFormat::P010le) {
        layer.kind = SWV_LAYER_P010_PLANES;
        layer.planes[1] = bytes.data() + luma;
        // A chroma row holds width / 2 pairs of two 2-byte samples, which is again width * 2
        // bytes, the same pitch as luma.
        layer.pitches[1] = int64_t{size.width} * 2;
    } else {
        layer.kind = SWV_LAYER_YUV_PLANES;
        layer.planes[1] = bytes.data() + luma;
        // Each chroma plane has half the width and half the height, so a quarter of the luma
        // bytes. At 3840x2160 Cb starts at byte 16588800 and Cr 4147200 bytes later, at 20736000.
        layer.planes[2] = bytes.data() + luma + luma / 4;
        // Half as many samples at two bytes each make a chroma row exactly width bytes long.
        layer.pitches[1] = size.width;
        layer.pitches[2] = size.width;
    }
    return layer;
}

// One tunnel of the library, with the host log callback collecting the library's lines.
class CDvTunnel {
public:
    explicit CDvTunnel(CDvModelHostDevice& host) {
        // The library gets this object's address for its callback, so the object must stay where
        // it is; the deleted copy operations also rule out moves. The call stands in the
        // constructor body, not in the initialiser list, because creation may already log and
        // m_lines is constructed only once the body starts.
        m_tunnel = swv_create(&host, &CDvTunnel::OnLog, nullptr, this);
        if (m_tunnel == nullptr) {
            const std::string reason = Reason();
            // A reason that mentions an escaped exception is replaced by a general sentence; other
            // reasons are passed on as the library wrote them. The destructor does not run after
            // this throw, and with a null tunnel there is nothing to destroy.
            throw std::runtime_error(
                "the tunnel could not be created: " +
                (reason.find("an exception escaped") != std::string::npos
                     ? std::string("the library failed (out of memory or an internal error)")
                     : reason));
        }
    }
    // The destructor body runs before the members are destroyed, so lines logged during
    // swv_destroy still find m_lines alive.
    ~CDvTunnel() { swv_destroy(m_tunnel); }
    CDvTunnel(const CDvTunnel&) = delete;
    CDvTunnel& operator=(const CDvTunnel&) = delete;

    swv_tunnel* Get() const { return m_tunnel; }

    // The library's last warning (a refusal reason, a rejection line), else its last line.
    std::string Reason() const {
        // Walks from the newest line to the oldest and takes the first one with level 1. The list
        // is kept for the life of the tunnel, so the search covers every call made so far, not
        // just the latest.
        for (auto it = m_lines.rbegin(); it != m_lines.rend(); ++it) {
            if (it->first == 1) {
                return it->second;
            }
        }
        return m_lines.empty() ? "the library gave no reason" : m_lines.back().second;
    }

private:
    // Static because the C interface takes a plain function pointer; user is the this pointer
    // given to swv_create. The text is copied into a std::string, so the library's buffer is not
    // needed after the return.
    static void SWV_CALL OnLog(void* user, int32_t level, const char* text) {
        static_cast<CDvTunnel*>(user)->m_lines.emplace_back(level, text);
    }

    swv_tunnel* m_tunnel = nullptr;
    std::vector<std::pair<int32_t, std::string>> m_lines;
};

int RunPack(std::span<const std::string> args) {
    CLI::App app{"Packs raw frames and a metadata blob into an 8-bit RGB picture on the CPU model.", "pack"};
    ConfigureLabApp(app);
    std::string logDir;
    std::string metadataPath, basePath, sizeText, formatText = "p010le", elPath, elSizeText, outputText,
                                                  rectText, guiPath, outPath;
    bool topLeft = false, fullFrame = false, frameOptions = false, raw = false, json = false;
    uint32_t frames = 1;
    uint32_t threads = LabDefaultThreads();
    app.add_option("--metadata", metadataPath, "metadata blob (FFmpeg Dolby Vision side data layout)")
        ->required();
    app.add_option("--base", basePath, "base layer, raw frames")->required();
    app.add_option("--size", sizeText, "base layer size WxH")->required();
    app.add_option("--format", formatText,
                   "raw layout: p010le (Y plane, then interleaved Cb/Cr; 10-bit codes in the high bits of "
                   "16) or yuv420p10le (Y, Cb, Cr planes; 10-bit codes in the low bits of 16)");
    CLI::Option* elOption =
        app.add_option("--enhancement", elPath, "enhancement layer, raw frames in the same format");
    CLI::Option* elSizeOption = app.add_option("--enhancement-size", elSizeText,
                                               "enhancement layer size WxH (the base size or half)");
    CLI::Option* outputOption =
        app.add_option("--output", outputText, "packed picture size WxH (default: the base layer's)");
    CLI::Option* rectOption =
        app.add_option("--rect", rectText, "video rectangle L,T,R,B in output pixels (even values)");
    app.add_flag("--frame-options", frameOptions,
                 "set frame options as a player does: version 1, every field at its default (default chroma "
                 "siting, the video rectangle as active area) unless --top-left or "
                 "--full-frame-active-area sets it; without any of the three no frame options are set");
    app.add_flag("--top-left", topLeft, "frame options: top-left chroma siting (implies --frame-options)");
    app.add_flag("--full-frame-active-area", fullFrame,
                 "frame options: signal the whole output as active area (implies --frame-options)");
    CLI::Option* guiOption = app.add_option(
        "--gui", guiPath, "GUI picture (PNG with alpha, output size) blended into the last frame");
    app.add_option("--frames", frames, "frames to pack; the last one is written")
        ->check(DecimalIn(1, 1000000));
    app.add_option("--out", outPath, "packed picture to write (PNG, or a raw frame dump with --raw)")
        ->required();
    app.add_flag("--raw", raw, "write a raw frame dump (12-byte header, RGBA rows) instead of a PNG");
    app.add_option("--threads", threads, "CPU-model threads")->check(DecimalIn(1, 64));
    app.add_option("--log-dir", logDir,
                   "folder for the library's log, C/ProgramData/LumaForge/mpv-dv.log in it (created "
                   "private; default: sigweave-log beside --out)");
    app.add_flag("--json", json, "print the result as JSON");
    if (auto exit = ParseLabCommandLine(app, args)) {
        return *exit;
    }
    return RunLabCommand("pack", [&] {
        const std::optional<DvRawFormat> format = ParseRawFormat(formatText);
        if (!format) {
            throw LabInputError("--format '" + formatText + "' is neither p010le nor yuv420p10le");
        }
        // An option given with an empty value is a bad value, not an absent option.
        const bool hasEl = elOption->count() > 0;
        const bool hasElSize = elSizeOption->count() > 0;
        const bool hasGui = guiOption->count() > 0;
        const DvSize size = ParseSize(sizeText, "--size");
        RequireTextureSize(size, "--size");
        RequireEven(size, "--size");
        if (hasEl != hasElSize) {
            throw LabInputError("--enhancement and --enhancement-size go together");
        }
        std::optional<DvSize> elSize;
        if (hasElSize) {
            elSize = ParseSize(elSizeText, "--enhancement-size");
            RequireTextureSize(*elSize, "--enhancement-size");
            RequireEven(*elSize, "--enhancement-size");
            const bool same = elSize->width == size.width && elSize->height == size.height;
            const bool half = elSize->width == size.width / 2 && elSize->height == size.height / 2;
            if (!same && !half) {
                throw LabInputError("--enhancement-size " + SizeText(elSize->width, elSize->height) +
                                    " must be the base layer's size or half of it (" +
                                    SizeText(size.width, size.height) + " or " +
                                    SizeText(size.width / 2, size.height / 2) + ")");
            }
        }
        const DvSize output = outputOption->count() == 0 ? size : ParseSize(outputText, "--output");
        RequireTextureSize(output, "--output");
        // The library refuses to pack an odd-sized picture (as a failed frame): refused here, by the option.
        if ((output.width & 1) != 0 || (output.height & 1) != 0) {
            throw LabInputError("--output " + SizeText(output.width, output.height) +
                                ": the packed picture needs an even width and height");
        }
        std::optional<DvVideoRect> rect;
        if (rectOption->count() > 0) {
            const DvRectArg r = ParseRect(rectText, "--rect");
            if (r.left >= r.right || r.top >= r.bottom || r.right > output.width ||
                r.bottom > output.height || ((r.left | r.top | r.right | r.bottom) & 1) != 0) {
                throw LabInputError("--rect " + rectText +
                                    " must be a non-empty rectangle of even values inside the " +
                                    SizeText(output.width, output.height) + " output");
            }
            rect = DvVideoRect{r.left, r.top, r.right, r.bottom};
        }

        const std::vector<uint8_t> blob = ReadFileBytes(metadataPath);
        if (blob.empty()) {
            throw LabInputError(metadataPath + ": the metadata file is empty");
        }
        CDvRawFrameFile base(basePath, *format, size.width, size.height);
        if (base.FrameCount() < frames) {
            throw LabInputError(basePath + ": holds " + std::to_string(base.FrameCount()) + " frame(s), " +
                                std::to_string(frames) + " asked for");
        }
        std::optional<CDvRawFrameFile> el;
        if (elSize) {
            el.emplace(elPath, *format, elSize->width, elSize->height);
            if (el->FrameCount() < frames) {
                throw LabInputError(elPath + ": holds " + std::to_string(el->FrameCount()) + " frame(s), " +
                                    std::to_string(frames) + " asked for");
            }
        }
        std::optional<DvModelTexture> gui;
        if (hasGui) {
            // Checked against the output size from its header, before the pixels are decoded.
            DvImage8 image = ReadPictureFile(guiPath, /*keepAlpha=*/true, output.width, output.height).image;
            if (image.width != output.width || image.height != output.height) {
                throw LabInputError(guiPath + ": the GUI is " + SizeText(image.width, image.height) +
                                    ", the output " + SizeText(output.width, output.height));
            }
            Premultiply(image);
            gui = DvModelTexture::MakeRgba(DvTextureFormat::R8G8B8A8Unorm, output.width, output.height);
            gui->bytes = std::move(image.pixels);
        }

        // Every packet needs 3072 pixels (three repeats of 1024 bits): a smaller picture carries none.
        const uint64_t pixels = uint64_t{output.width} * output.height;
        if (pixels < kDvPixelsPerPacket) {
            throw LabInputError("the " + SizeText(output.width, output.height) + " output has " +
                                std::to_string(pixels) + " pixels, a metadata packet needs " +
                                std::to_string(kDvPixelsPerPacket));
        }

        // The output must be creatable before the frames are packed; it appears only when complete.
        CDvOutputFile outFile(outPath);
        RouteLibraryLog(logDir.empty() ? LogFolderBeside(outPath) : logDir);

        // The library's C interface, as a player calls it, with the CPU model as the device.
        CDvModelHostDevice host(threads);
        DvModelTexture& backBuffer =
            host.MakeHostTexture(DvTextureFormat::R8G8B8A8Unorm, output.width, output.height);
        CDvTunnel tunnel(host);
        const bool setOptions = frameOptions || topLeft || fullFrame;
        CDvProgress progress("pack", frames);
        std::vector<std::byte> baseBytes;
        std::vector<std::byte> elBytes;
        for (uint32_t f = 0; f < frames; ++f) {
            if (setOptions) {
                const DvFrameOptions options = LabFrameOptions(1, f / 24.0, topLeft, fullFrame);
                if (swv_set_frame_options(tunnel.Get(), &options) != 1) {
                    throw std::runtime_error("the frame options were refused");
                }
            }
            ReadLayerFrame(base, f, baseBytes);
            const DvLayerDesc baseLayer = LayerDesc(*format, size, baseBytes);
            DvLayerDesc elLayer{};
            if (el) {
                ReadLayerFrame(*el, f, elBytes);
                elLayer = LayerDesc(*format, *elSize, elBytes);
            }
            const bool last = f + 1 == frames;
            const int32_t flags = gui && last ? 0 : SWV_RENDER_DIRECT;
            if (swv_render(tunnel.Get(), blob.data(), blob.size(), &baseLayer, el ? &elLayer : nullptr,
                           &backBuffer, flags, rect ? &*rect : nullptr) != 1) {
                ThrowFrameNotPacked(f, tunnel.Reason());
            }
            progress.Frame(f + 1);
        }
        progress.Finish();
        if (gui) {
            void* texture = nullptr;
            if (swv_gui_texture(tunnel.Get(), &texture) != 1 || texture == nullptr) {
                throw LabInputError(
                    "no GUI texture was offered (the metadata's colour conversion is not usable)");
            }
            auto* guiTexture = static_cast<DvModelTexture*>(texture);
            if (guiTexture->bytes.size() != gui->bytes.size()) {
                throw std::runtime_error("the GUI texture does not have the output's size");
            }
            guiTexture->bytes = gui->bytes; // both R8G8B8A8
            if (swv_finish(tunnel.Get(), 1, &backBuffer) != 1) {
                throw LabInputError("the GUI could not be blended: " + tunnel.Reason());
            }
        }

        const DvRgbPicture received{output.width, output.height, 0, DvChannelOrder::Rgba, backBuffer.bytes};
        const DvTunnelInspection inspection = InspectTunnel(received);
        const DvTunnelSummary summary = SummariseInspection(inspection);
        if (!summary.allOk && !inspection.packets.empty() && inspection.packets[0].type == 1) {
            const uint64_t length = inspection.packets[0].dmLength;
            const uint64_t needed = (length < 120 ? 1 : (length + 1) / 121 + 1) * kDvPixelsPerPacket;
            if (pixels < needed) {
                throw LabInputError("the " + SizeText(output.width, output.height) + " output has " +
                                    std::to_string(pixels) + " pixels, the " + std::to_string(length) +
                                    " metadata bytes need " + std::to_string(needed));
            }
        }
        DvImage8 picture{output.width, output.height, 4, backBuffer.bytes};
        if (raw) {
            WriteFileBytes(outFile, outPath, EncodeRawDump(picture));
        } else {
            WritePng(outFile, outPath, DvImage8{output.width, output.height, 3, ModelTextureRgb(backBuffer)});
        }
        DvFrameStatus status{};
        status.size = SWV_FRAME_STATUS_V2_SIZE;
        status.version = 2;
        if (swv_get_frame_status(tunnel.Get(), &status) != 1) {
            throw std::runtime_error("no frame status after a packed frame");
        }
        const char* mode = status.mode == 1 ? "reshape" : "compose-standard";
        if (json) {
            nlohmann::ordered_json out = {
                {"out", JsonText(outPath)},
                {"format", raw ? "raw" : "png"},
                {"width", output.width},
                {"height", output.height},
                {"frames", frames},
                {"mode", mode},
                {"packets", summary.packets},
                {"sequence", summary.sequences.empty() ? -1 : int{*summary.sequences.begin()}},
                {"activeArea",
                 {status.activeArea[0], status.activeArea[1], status.activeArea[2], status.activeArea[3]}},
                {"sceneRefresh", status.sceneRefresh},
                {"enhancementComposed", status.enhancementComposed},
                {"addedDefaultBlocks", status.addedDefaultBlocks},
                {"gui", gui.has_value()},
                {"readBackOk", summary.allOk},
                {"dmBytes", InspectionJson(inspection)["dmBytes"]},
            };
            std::printf("%s\n", JsonOutput(out, 2).c_str());
        } else {
            std::printf(
                "%s: %s %u frame(s) in %s mode, %llu packet(s), sequence %d, active area %u,%u,%u,%u, "
                "scene refresh %u, enhancement layer %s%s\n",
                OneLine(outPath).c_str(), SizeText(output.width, output.height).c_str(), frames, mode,
                static_cast<unsigned long long>(summary.packets),
                summary.sequences.empty() ? -1 : int{*summary.sequences.begin()}, status.activeArea[0],
                status.activeArea[1], status.activeArea[2], status.activeArea[3], status.sceneRefresh,
                status.enhancementComposed != 0 ? "composed" : "not composed", gui ? ", GUI blended" : "");
            std::printf("read back: %s\n", summary.allOk ? "CRC all ok" : OneLine(summary.problem).c_str());
        }
        return summary.allOk ? kExitOk : kExitFailure;
    });
}

// As with the other commands, this object's constructor is what makes RunPack reachable; nothing
// in this file calls it.
const LabCommandRegistration kRegistration{"pack", "pack raw frames and a metadata blob into an RGB picture",
                                           &RunPack};

} // namespace
} // namespace SIGWEAVE::LAB
