// sigweave-lab pack --metadata BLOB --base FILE --size WxH [--format p010le|yuv420p10le]
//                   [--enhancement FILE --enhancement-size WxH] [--output WxH] [--rect L,T,R,B]
//                   [--top-left] [--full-frame-active-area] [--gui GUI.png] [--frames N]
//                   --out OUT.png [--raw] [--json]
//
// Packs raw frames (as `ffmpeg -f rawvideo -pix_fmt p010le|yuv420p10le` writes them) with one metadata
// blob through the library's frame pipeline on the CPU model, optionally blends a GUI picture into the
// last one with the library's GUI overlay, and writes the last packed picture as an 8-bit RGB PNG (exact
// bytes) or, with --raw, as a raw frame dump that `inspect` reads. Without --top-left or
// --full-frame-active-area no frame options are set, so the pipeline's defaults apply.
#include "lab/cli/cli_parse.h"
#include "lab/cli/command.h"
#include "lab/cli/lab_pipeline.h"
#include "lab/cli/options.h"
#include "lab/cli/picture_file.h"
#include "lab/cli/png_io.h"
#include "lab/cli/raw_input.h"
#include "lab/cli/tunnel_report.h"
#include "lab/streams/stream_textures.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>

namespace SIGWEAVE::LAB {
namespace {

void RequireEven(const DvSize& size, const std::string& option) {
    if ((size.width & 1) != 0 || (size.height & 1) != 0) {
        throw LabInputError(option + " " + SizeText(size.width, size.height) +
                            ": a 4:2:0 picture needs an even width and height");
    }
}

// Straight-alpha RGBA (PNG) to the premultiplied colour the GUI overlay takes.
void Premultiply(DvImage8& image) {
    for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        const uint32_t a = image.pixels[i + 3];
        for (size_t c = 0; c < 3; ++c) {
            image.pixels[i + c] = static_cast<uint8_t>((image.pixels[i + c] * a + 127) / 255);
        }
    }
}

void LoadFrame(CDvRawFrameFile& file, uint64_t index, DvModelTexture& texture) {
    if (file.Format() == DvRawFormat::P010le) {
        FillModelP010Raw(texture, file.ReadFrameBytes(index));
    } else {
        FillModelP010(texture, file.ReadFrame(index));
    }
}

std::string RefusalText(const CDvLabPipeline& lab) {
    const std::vector<std::string>& lines = lab.StatsLines();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->find("not packed") != std::string::npos || it->find("reason") != std::string::npos ||
            it->find("refused") != std::string::npos || it->find("warning") != std::string::npos) {
            return *it;
        }
    }
    return lines.empty() ? "the frame pipeline refused the frame" : lines.back();
}

int RunPack(std::span<const std::string> args) {
    CLI::App app{"Packs raw frames and a metadata blob into an 8-bit RGB picture on the CPU model.", "pack"};
    std::string metadataPath, basePath, sizeText, formatText = "p010le", elPath, elSizeText, outputText,
                                                  rectText, guiPath, outPath;
    bool topLeft = false, fullFrame = false, raw = false, json = false;
    uint32_t frames = 1;
    uint32_t threads = LabDefaultThreads();
    app.add_option("--metadata", metadataPath, "metadata blob (FFmpeg Dolby Vision side data layout)")
        ->required();
    app.add_option("--base", basePath, "base layer, raw frames")->required();
    app.add_option("--size", sizeText, "base layer size WxH")->required();
    app.add_option("--format", formatText, "raw layout: p010le (default) or yuv420p10le");
    app.add_option("--enhancement", elPath, "enhancement layer, raw frames in the same format");
    app.add_option("--enhancement-size", elSizeText, "enhancement layer size WxH (the base size or half)");
    app.add_option("--output", outputText, "packed picture size WxH (default: the base layer's)");
    app.add_option("--rect", rectText, "video rectangle L,T,R,B in output pixels (even values)");
    app.add_flag("--top-left", topLeft, "frame options: top-left chroma siting");
    app.add_flag("--full-frame-active-area", fullFrame,
                 "frame options: signal the whole output as active area");
    app.add_option("--gui", guiPath, "GUI picture (PNG with alpha, output size) blended into the last frame");
    app.add_option("--frames", frames, "frames to pack; the last one is written")
        ->check(CLI::Range(1u, 1000000u));
    app.add_option("--out", outPath, "packed picture to write (PNG, or a raw frame dump with --raw)")
        ->required();
    app.add_flag("--raw", raw, "write a raw frame dump (12-byte header, RGBA rows) instead of a PNG");
    app.add_option("--threads", threads, "CPU-model threads")->check(CLI::Range(1u, 64u));
    app.add_flag("--json", json, "print the result as JSON");
    if (auto exit = ParseLabCommandLine(app, args)) {
        return *exit;
    }
    return RunLabCommand("pack", [&] {
        const std::optional<DvRawFormat> format = ParseRawFormat(formatText);
        if (!format) {
            throw LabInputError("--format '" + formatText + "' is neither p010le nor yuv420p10le");
        }
        const DvSize size = ParseSize(sizeText, "--size");
        RequireEven(size, "--size");
        if (elPath.empty() != elSizeText.empty()) {
            throw LabInputError("--enhancement and --enhancement-size go together");
        }
        std::optional<DvSize> elSize;
        if (!elSizeText.empty()) {
            elSize = ParseSize(elSizeText, "--enhancement-size");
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
        const DvSize output = outputText.empty() ? size : ParseSize(outputText, "--output");
        if (output.width < 2 || output.height < 2) {
            throw LabInputError("--output " + SizeText(output.width, output.height) + " is below 2x2");
        }
        std::optional<DvVideoRect> rect;
        if (!rectText.empty()) {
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
        if (!guiPath.empty()) {
            DvImage8 image = ReadPictureFile(guiPath, /*keepAlpha=*/true).image;
            if (image.width != output.width || image.height != output.height) {
                throw LabInputError(guiPath + ": the GUI is " + SizeText(image.width, image.height) +
                                    ", the output " + SizeText(output.width, output.height));
            }
            Premultiply(image);
            gui = DvModelTexture::MakeRgba(DvTextureFormat::R8G8B8A8Unorm, output.width, output.height);
            gui->bytes = std::move(image.pixels);
        }

        CDvLabPipeline lab(threads);
        DvModelTexture baseTexture = DvModelTexture::MakeP010(size.width, size.height);
        std::optional<DvModelTexture> elTexture;
        if (elSize) {
            elTexture = DvModelTexture::MakeP010(elSize->width, elSize->height);
        }
        DvModelTexture target =
            DvModelTexture::MakeRgba(DvTextureFormat::R8G8B8A8Unorm, output.width, output.height);
        const bool setOptions = topLeft || fullFrame;
        CDvProgress progress("pack", frames);
        for (uint32_t f = 0; f < frames; ++f) {
            if (setOptions) {
                const DvFrameOptions options = LabFrameOptions(1, f / 24.0, topLeft, fullFrame);
                (void)lab.Pipeline().SetFrameOptions(&options);
            }
            LoadFrame(base, f, baseTexture);
            DvEnhancementInput elInput;
            if (el) {
                LoadFrame(*el, f, *elTexture);
                elInput = DvEnhancementInput{elTexture->Handle(), elSize->width, elSize->height};
            }
            const DvDecoderPicture picture{baseTexture.Handle(), 0, size.width, size.height};
            if (!lab.Pipeline().Run(MakeMetadataBlob(blob.data(), blob.size()), picture, target.Handle(),
                                    elInput, rect ? &*rect : nullptr)) {
                throw LabInputError("frame " + std::to_string(f) + " was not packed: " + RefusalText(lab));
            }
            // Every packet needs 3072 pixels (three repeats of 1024 bits); a smaller picture cannot carry it.
            const uint64_t needed = lab.Pipeline().LastPacketCount() * kDvPixelsPerPacket;
            if (uint64_t{output.width} * output.height < needed) {
                throw LabInputError("the " + SizeText(output.width, output.height) + " output has " +
                                    std::to_string(uint64_t{output.width} * output.height) +
                                    " pixels, the metadata needs " + std::to_string(needed) + " (" +
                                    std::to_string(lab.Pipeline().LastPacketCount()) + " packets)");
            }
            progress.Frame(f + 1);
        }
        progress.Finish();

        DvModelTexture* result = &target;
        std::optional<DvModelTexture> blended;
        if (gui) {
            blended = DvModelTexture::MakeRgba(DvTextureFormat::R8G8B8A8Unorm, output.width, output.height);
            const bool ok = lab.Pipeline().Gpu().OverlayGui(
                target.Handle(), static_cast<uint32_t>(lab.Pipeline().LastPacketCount()), gui->Handle(),
                DvGpuTexture{}, blended->Handle(), lab.Pipeline().CurrentGuiConversion(),
                lab.Pipeline().GuiPeak());
            if (!ok) {
                throw LabInputError(
                    "the GUI could not be blended (the metadata's colour conversion is not usable)");
            }
            result = &*blended;
        }

        DvImage8 picture{output.width, output.height, 4, result->bytes};
        if (raw) {
            WriteFileBytes(outPath, EncodeRawDump(picture));
        } else {
            WritePng(outPath, DvImage8{output.width, output.height, 3, ModelTextureRgb(*result)});
        }

        const DvFrameStatus status = LabFrameStatus(lab.Pipeline());
        const DvRgbPicture received{output.width, output.height, 0, DvChannelOrder::Rgba, result->bytes};
        const DvTunnelInspection inspection = InspectTunnel(received);
        const DvTunnelSummary summary = SummariseInspection(inspection);
        const char* mode = status.mode == 1 ? "reshape" : "compose-standard";
        if (json) {
            nlohmann::json out = {
                {"out", outPath},
                {"format", raw ? "raw" : "png"},
                {"width", output.width},
                {"height", output.height},
                {"frames", frames},
                {"mode", mode},
                {"packets", lab.Pipeline().LastPacketCount()},
                {"sequence", lab.Pipeline().SequenceNumber()},
                {"active_area",
                 {status.activeArea[0], status.activeArea[1], status.activeArea[2], status.activeArea[3]}},
                {"scene_refresh", status.sceneRefresh},
                {"enhancement_composed", status.enhancementComposed},
                {"added_default_blocks", status.addedDefaultBlocks},
                {"gui", gui.has_value()},
                {"read_back_ok", summary.allOk},
                {"dm_bytes", InspectionJson(inspection)["dm_bytes"]},
            };
            std::printf("%s\n", out.dump(2).c_str());
        } else {
            std::printf(
                "%s: %s %u frame(s) in %s mode, %llu packet(s), sequence %u, active area %u,%u,%u,%u, "
                "scene refresh %u, enhancement layer %s%s\n",
                outPath.c_str(), SizeText(output.width, output.height).c_str(), frames, mode,
                static_cast<unsigned long long>(lab.Pipeline().LastPacketCount()),
                lab.Pipeline().SequenceNumber(), status.activeArea[0], status.activeArea[1],
                status.activeArea[2], status.activeArea[3], status.sceneRefresh,
                status.enhancementComposed != 0 ? "composed" : "not composed", gui ? ", GUI blended" : "");
            std::printf("read back: %s\n", summary.allOk ? "CRC all ok" : summary.problem.c_str());
        }
        return summary.allOk ? kExitOk : kExitFailure;
    });
}

const LabCommandRegistration kRegistration{"pack", "pack raw frames and a metadata blob into an RGB picture",
                                           &RunPack};

} // namespace
} // namespace SIGWEAVE::LAB
