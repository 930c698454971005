// sigweave-lab play FILE [--frames N] [--start T] [--output WxH] [--out DIR] [--png LIST] [--rect L,T,R,B]
//                       [--frame-options] [--top-left] [--full-frame-active-area] [--threads N]
//                       [--log-dir DIR] [--json]
//
// A real Dolby Vision HEVC file (Matroska, MP4 or raw HEVC) through the library's frame pipeline on the
// CPU model, frame by frame in display order: FFmpeg demuxes and decodes (lab/media), the lab's RPU
// parser reads each access unit's RPU (lab/rpu), the blob the library reads is built from it, and every
// packed picture is read back by the tunnel inspector. Prints per frame and in total: the mode, the
// extension levels and L1 of the RPU, the DM bytes sent and their scene-refresh flag, the packets and
// their CRCs, and the rejections with their reasons. Like `pack`, it sets no frame options unless asked.
// Exit status 1 when a frame was rejected or read back wrong.
#include "lab/cli/cli_parse.h"
#include "lab/cli/command.h"
#include "lab/cli/lab_pipeline.h"
#include "lab/cli/options.h"
#include "lab/cli/png_io.h"
#include "lab/cli/private_folder.h"
#include "lab/cli/text_output.h"
#include "lab/cli/tunnel_report.h"
#include "lab/rpu/rpu_blob.h"
#include "lab/rpu/rpu_parser.h"
#include "lab/streams/stream_textures.h"
#include "sigweave/context/platform_context.h"

#if SIGWEAVE_HAVE_FFMPEG
#include "lab/media/media_reader.h"
#endif

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace SIGWEAVE::LAB {
namespace {

#if SIGWEAVE_HAVE_FFMPEG

// Two lowercase digits per byte, high nibble first: 0x0A gives "0a". The text is twice as long as
// the input, and an empty span gives an empty string.
std::string HexText(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

// Seconds in the lab's plain decimal form ("12", "1.5", "0"): no sign, exponent or leading zero.
double ParseSeconds(const std::string& text, const std::string& option) {
    const size_t point = text.find('.');
    // Without a point, `point` is npos and substr takes the whole text, while the fraction below
    // becomes "0" so that it passes the same digit test. "12." leaves an empty fraction and ".5"
    // an empty whole part, and both are refused.
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "0" : text.substr(point + 1);
    const auto digits = [](const std::string& part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
    };
    double value = 0;
    const char* end = text.data() + text.size();
    // A whole part of more than one digit may not start with 0: "0.5" passes and "007.5" does not.
    // Signs, exponents and names such as "inf" fail the digit test, whatever from_chars makes of
    // them.
    const bool plain = digits(whole) && digits(fraction) && (whole.size() == 1 || whole[0] != '0');
    // from_chars ignores the locale, so the point is the decimal mark on every machine. It may
    // stop early without an error, hence the comparison with `end` below; a value too large for a
    // double comes back as an error.
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (!plain || error != std::errc() || stop != end || !std::isfinite(value)) {
        throw LabInputError(option + " '" + text + "' is not a plain decimal number of seconds");
    }
    return value;
}

// "0,5,12": frame indexes.
std::set<uint64_t> ParseIndexes(const std::string& text) {
    std::set<uint64_t> indexes;
    size_t at = 0;
    // `<=` rather than `<` lets the loop see an empty last item: for "5," the second round starts
    // at 2, the end of the text, and hands ParseDecimal an empty string instead of dropping it.
    // For "0,5,12" the items start at 0, 2 and 4, and `at` becomes 7 after the last one, which
    // ends the loop.
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        // Limiting the comma position to the text size makes the last item end with the text. A
        // repeated index collapses in the set.
        indexes.insert(ParseDecimal(std::string_view(text).substr(at, comma - at), 0, 100000000, "--png"));
        at = comma + 1;
    }
    return indexes;
}

// Takes the mode number from the pipeline's status after a packed frame. Another number gives
// nullptr, which is shown as null in the JSON and "-" in the table.
const char* ModeName(uint32_t mode) {
    return mode == 1 ? "reshape" : mode == 2 ? "compose-standard" : nullptr;
}

// The mode the library would choose for a blob (as `metadata` names it), or none.
const char* BlobMode(DvMetadataBlob blob) {
    // Reshape is tried first, so a blob that both parsers accept is named "reshape". Play asks
    // this only for rejected frames; a packed frame reports the mode the pipeline says it used.
    if (ParseReshapeMapping(blob).valid) {
        return "reshape";
    }
    return ParseComposeMapping(blob).valid ? "compose-standard" : nullptr;
}

// One row of the result. Play fills it while the frame is at hand and prints it after the loop, so
// it owns copies of what it shows; `mode` may stay a bare pointer because it points to string
// literals.
struct FrameResult {
    uint64_t index = 0;
    double pts = 0;
    const char* mode = nullptr;
    std::optional<std::vector<uint8_t>> levels; // none: no RPU was read
    std::optional<DvExtLevel1> l1;
    // Set, like sceneRefresh, only when the packed picture read back whole, so a damaged read-back
    // never shows bytes as if they had been received.
    std::optional<std::string> dmHex;
    std::optional<bool> sceneRefresh;
    size_t packets = 0;
    bool crcOk = false;
    std::optional<std::string> rejection;
    std::optional<bool> enhancementComposed; // none: no enhancement-layer picture was given
    std::string problem;                     // a packed picture that did not read back whole
};

// ordered_json keeps the keys in the order they are assigned here. Missing values become null,
// except the levels: both "no RPU read" and "an RPU without extension blocks" give an empty array.
nlohmann::ordered_json FrameJson(const FrameResult& f) {
    nlohmann::ordered_json j;
    j["index"] = f.index;
    j["pts"] = f.pts;
    // Both arms of the conditional are wrapped in the JSON type because they need a common type; a
    // const char* and nullptr alone would make a null char pointer, not a JSON null.
    j["mode"] = f.mode != nullptr ? nlohmann::ordered_json(f.mode) : nlohmann::ordered_json(nullptr);
    j["levels"] = f.levels ? nlohmann::ordered_json(*f.levels) : nlohmann::ordered_json::array();
    j["l1"] =
        f.l1 ? nlohmann::ordered_json{{"min", f.l1->min_pq}, {"max", f.l1->max_pq}, {"avg", f.l1->avg_pq}}
             : nlohmann::ordered_json(nullptr);
    j["dmHex"] = f.dmHex ? nlohmann::ordered_json(*f.dmHex) : nlohmann::ordered_json(nullptr);
    j["sceneRefresh"] =
        f.sceneRefresh ? nlohmann::ordered_json(*f.sceneRefresh) : nlohmann::ordered_json(nullptr);
    j["packets"] = f.packets;
    j["crcOk"] = f.crcOk;
    j["rejection"] = f.rejection ? nlohmann::ordered_json(*f.rejection) : nlohmann::ordered_json(nullptr);
    return j;
}

// Levels in the order of the RPU's blocks, repeats included, such as "1,2,2,6". A missing list and
// an empty one both print "-".
std::string LevelsText(const std::optional<std::vector<uint8_t>>& levels) {
    if (!levels || levels->empty()) {
        return "-";
    }
    std::string text;
    for (uint8_t level : *levels) {
        text += (text.empty() ? "" : ",") + std::to_string(level);
    }
    return text;
}

// The column widths match the heading line that Play prints before the rows; change both together.
// The last column holds the rejection if there is one, otherwise the problem text.
void PrintFrame(const FrameResult& f) {
    const std::string l1 = f.l1 ? std::to_string(f.l1->min_pq) + "/" + std::to_string(f.l1->max_pq) + "/" +
                                      std::to_string(f.l1->avg_pq)
                                : "-";
    // The rejection is tested first because crcOk keeps its initial false for a frame that was not
    // packed, and would otherwise be printed as "BAD".
    const char* crc = f.rejection ? "-" : f.crcOk ? "ok" : "BAD";
    const char* el = f.enhancementComposed ? (*f.enhancementComposed ? "yes" : "no") : "-";
    std::printf("%6llu %10.3f  %-16s %-3s %-18s %-14s %5s %7zu  %-3s  %s\n",
                static_cast<unsigned long long>(f.index), f.pts, f.mode != nullptr ? f.mode : "-", el,
                LevelsText(f.levels).c_str(), l1.c_str(),
                f.sceneRefresh ? (*f.sceneRefresh ? "yes" : "no") : "-", f.packets, crc,
                f.rejection         ? f.rejection->c_str()
                : f.problem.empty() ? ""
                                    : f.problem.c_str());
}

// "8.1", "8.4", "5", "7" from the first RPU when the file has no Dolby Vision configuration record.
std::optional<std::string> ProfileFromRpu(const DvRpuDataHeader& header, const std::string& transfer) {
    const int profile = GuessRpuProfile(header);
    // GuessRpuProfile's 0 is taken as "not known". The caller's profile then stays empty, and the
    // next readable RPU is tried.
    if (profile == 0) {
        return std::nullopt;
    }
    if (profile != 8) {
        return std::to_string(profile);
    }
    // For profile 8 the digit after the point is taken from the stream's transfer function: PQ
    // gives 8.1, HLG gives 8.4, and anything else, an unknown transfer included, gives 8.2.
    return transfer == "smpte2084" ? "8.1" : transfer == "arib-std-b67" ? "8.4" : "8.2";
}

// The command line after parsing, handed from RunPlay to Play. RunPlay has checked what can be
// checked without the file; Play checks what depends on the picture size.
struct PlaySettings {
    std::string path;
    uint64_t frames = 0; // 0: all
    double start = 0;
    std::optional<DvSize> output;
    std::string outDir;
    std::optional<std::set<uint64_t>> pngFrames; // none: the first and the last packed frame
    std::optional<DvVideoRect> rect;
    // The last two matter only when setOptions is true; RunPlay sets it whenever either of them is
    // given.
    bool setOptions = false, topLeft = false, fullFrame = false;
    uint32_t threads = 1;
    std::string logDir;
    bool json = false;
};

// Checks the output size, runs each frame through the pipeline into one reused target, reads that
// target back, and prints after the last frame. Input that cannot work throws LabInputError before
// the first frame; a frame the pipeline refuses is recorded, and playing goes on.
int Play(const PlaySettings& s) {
    if (!s.outDir.empty()) {
        CreateOutputFolder(s.outDir);
    }
    RouteLibraryLog(!s.logDir.empty()   ? s.logDir
                    : !s.outDir.empty() ? (std::filesystem::path(s.outDir) / "sigweave-log").string()
                                        : std::string("sigweave-log"));
    CDvMediaReader reader(s.path, s.start);
    const DvMediaInfo& info = reader.Info();
    // Without --output the base layer's own size is used, so a file with an odd width or height
    // ends in the error below, which names the option to give.
    const DvSize output = s.output ? *s.output : DvSize{info.width, info.height};
    // Zero passes the even test, so it is tested on its own. These checks come before the target
    // texture is made with this size.
    if ((output.width & 1) != 0 || (output.height & 1) != 0 || output.width == 0 || output.height == 0) {
        throw LabInputError("the " + SizeText(output.width, output.height) +
                            " output needs an even width and height (give --output)");
    }
    if (output.width > kDvMaxTextureDimension || output.height > kDvMaxTextureDimension) {
        throw LabInputError("the " + SizeText(output.width, output.height) + " output is above " +
                            std::to_string(kDvMaxTextureDimension) + " pixels per side");
    }
    // The width is widened first so that the product is computed in 64 bits.
    if (uint64_t{output.width} * output.height < kDvPixelsPerPacket) {
        throw LabInputError("the " + SizeText(output.width, output.height) + " output has fewer than the " +
                            std::to_string(kDvPixelsPerPacket) + " pixels a metadata packet needs");
    }
    // Comparing the right and bottom edges is enough: RunPlay has already required left < right
    // and top < bottom.
    if (s.rect && (s.rect->right > output.width || s.rect->bottom > output.height)) {
        throw LabInputError("--rect lies outside the " + SizeText(output.width, output.height) + " output");
    }

    CDvPlatformContext context;
    CDvLabPipeline lab(s.threads, context.Log());
    // Starting size only. Both textures are passed to reader.Next for each frame, and their sizes
    // are read from `desc` after that call, not assumed here.
    DvModelTexture base = DvModelTexture::MakeP010(2, 2);
    DvModelTexture enhancement = DvModelTexture::MakeP010(2, 2);
    DvModelTexture target =
        DvModelTexture::MakeRgba(DvTextureFormat::R8G8B8A8Unorm, output.width, output.height);
    // The file's own configuration record wins; the guess from an RPU is made only while this is
    // empty.
    std::optional<std::string> profile = info.dvProfile;
    std::vector<FrameResult> results;
    uint64_t packed = 0, rejected = 0, readBackBad = 0, sceneRefreshes = 0;
    // Distinct packet counts over all packed frames. A steady stream leaves one number, and the
    // total line lists them in ascending order.
    std::set<size_t> packetCounts;
    std::optional<uint64_t> lastPacked;
    std::vector<std::string> pngs;
    // Writes what the target holds at the moment of the call, so the index must be that of the
    // frame packed last. Calling it after another frame was packed would save the wrong picture
    // under this name.
    auto writePng = [&](uint64_t index) {
        const std::string png =
            (std::filesystem::path(s.outDir) / ("frame-" + std::to_string(index) + ".png")).string();
        WritePng(png, DvImage8{output.width, output.height, 3, ModelTextureRgb(target)});
        pngs.push_back(png);
    };
    const uint64_t total = s.frames != 0 ? s.frames : info.frameCount;
    CDvProgress progress("play", total);
    DvMediaFrame frame;
    // The limit is tested before Next, so no frame beyond it is decoded. It counts the frames
    // played, rejected ones included: --frames 10 with 3 rejections packs 7.
    while ((s.frames == 0 || results.size() < s.frames) && reader.Next(frame, base, enhancement)) {
        FrameResult r;
        r.index = frame.index;
        r.pts = frame.pts;
        std::string rpuProblem;
        // Stays empty when the RPU is missing, refused or without display-management metadata. The
        // frame still goes to Run, so the report shows the pipeline's own answer to it, with
        // rpuProblem as the cause in front.
        std::vector<std::byte> blob;
        if (!frame.parsed) {
            rpuProblem = "the access unit carries no RPU";
        } else if (!frame.parsed->frame) {
            rpuProblem = "RPU refused: " + frame.parsed->error;
        } else {
            const DvRpuFrame& rpu = *frame.parsed->frame;
            if (!profile) {
                profile = ProfileFromRpu(rpu.header, info.transfer);
            }
            // Creates the empty list before the loop, so that an RPU without extension blocks
            // differs from no RPU at all.
            r.levels.emplace();
            for (const DvRpuExtBlock& block : rpu.extensions) {
                r.levels->push_back(block.record.level);
                // The first level 1 block counts; later ones appear in the level list but do not
                // replace its values.
                if (block.record.level == 1 && !r.l1) {
                    r.l1 = block.record.level1;
                }
            }
            // Tested after the levels are collected, so the row still shows them and L1 for a
            // frame whose blob cannot be built.
            if (!rpu.colour) {
                rpuProblem = "the RPU carries no display-management metadata";
            } else {
                blob = RpuMetadataBlob(rpu);
            }
        }
        // Set anew before each Run because the options carry this frame's pts. Without the flag
        // SetFrameOptions is not called at all, which is a different case from passing default
        // options.
        if (s.setOptions) {
            const DvFrameOptions options = LabFrameOptions(1, frame.pts, s.topLeft, s.fullFrame);
            (void)lab.Pipeline().SetFrameOptions(&options);
        }
        // Built inside the loop, after Next, so that the handle and size belong to the frame just
        // decoded.
        const DvDecoderPicture picture{base.Handle(), 0, base.desc.width, base.desc.height};
        // Left as constructed when this frame brought no enhancement picture. The texture may
        // still hold an earlier frame's picture, so it must not be passed on then.
        DvEnhancementInput el;
        if (frame.enhancement) {
            el = DvEnhancementInput{enhancement.Handle(), enhancement.desc.width, enhancement.desc.height};
        }
        const bool ok = lab.Pipeline().Run(blob, picture, target.Handle(), el, s.rect ? &*s.rect : nullptr);
        if (ok) {
            ++packed;
            lastPacked = frame.index;
            const DvFrameStatus status = LabFrameStatus(lab.Pipeline());
            r.mode = ModeName(status.mode);
            // Recorded only when a picture was given, so "no" means it was given and not composed,
            // while "-" means there was none or the frame was rejected.
            if (frame.enhancement) {
                r.enhancementComposed = status.enhancementComposed != 0;
            }
            // The check works on the target's pixels as a receiver would get them, not on what the
            // pipeline reports about itself. A frame can therefore count as packed and still be
            // bad.
            const DvRgbPicture received{output.width, output.height, 0, DvChannelOrder::Rgba, target.bytes};
            const DvTunnelInspection inspection = InspectTunnel(received);
            const DvTunnelSummary summary = SummariseInspection(inspection);
            r.packets = summary.packets;
            r.crcOk = summary.allOk;
            packetCounts.insert(summary.packets);
            if (summary.allOk) {
                r.dmHex = HexText(inspection.dmBytes);
                r.sceneRefresh = summary.sceneRefresh;
                sceneRefreshes += summary.sceneRefresh ? 1 : 0;
            } else {
                r.problem = "read back: " + summary.problem;
                ++readBackBad;
            }
            // With --png only the listed frames are written. A listed index that is rejected or
            // never reached gives no file.
            if (!s.outDir.empty() && s.pngFrames && s.pngFrames->contains(frame.index)) {
                writePng(frame.index);
            }
            // The first packed frame must be written now, since the next one overwrites the
            // target. The last one is written after the loop, when it is known to be the last.
            if (!s.outDir.empty() && !s.pngFrames && packed == 1) {
                writePng(frame.index);
            }
        } else {
            ++rejected;
            // The mode comes from the blob here, because the status is read only after a frame was
            // packed. An empty blob has no mode.
            r.mode = blob.empty() ? nullptr : BlobMode(blob);
            std::string line = "Dolby Vision tunnel: frame not packed (" +
                               std::string(DvFailureReasonText(lab.Pipeline().LastRefusal())) +
                               "); the previous frame is repeated.";
            // With a cause the text reads "the access unit carries no RPU: Dolby Vision tunnel:
            // frame not packed (...)"; without one it starts at "Dolby Vision tunnel".
            r.rejection = rpuProblem.empty() ? line : rpuProblem + ": " + line;
        }
        // Appended to a read-back problem with "; " if there is one. It is a note only: it raises
        // neither counter and so does not change the exit status.
        if (frame.enhancementMissing) {
            r.problem +=
                (r.problem.empty() ? "" : "; ") + std::string("no enhancement-layer picture decoded");
        }
        // `r` is moved from here and must not be read afterwards.
        results.push_back(std::move(r));
        progress.Frame(results.size());
    }
    progress.Finish();
    // `packed > 1` keeps a single packed frame from being written twice. When frames 0 to 4 are
    // packed and 5 is rejected, this saves frame 4, relying on the rejected run having left the
    // target as it was.
    if (!s.outDir.empty() && !s.pngFrames && lastPacked && packed > 1) {
        writePng(*lastPacked);
    }

    // A run without any frame fails too, for example when --start lies past the last one.
    const bool allOk = rejected == 0 && readBackBad == 0 && !results.empty();
    if (s.json) {
        nlohmann::ordered_json perFrame = nlohmann::ordered_json::array();
        for (const FrameResult& r : results) {
            perFrame.push_back(FrameJson(r));
        }
        nlohmann::ordered_json out;
        out["file"] = JsonText(s.path);
        out["profile"] = profile ? nlohmann::ordered_json(*profile) : nlohmann::ordered_json(nullptr);
        // Counts the packed frames, not the played ones; the two numbers add up to the length of
        // perFrame.
        out["frames"] = packed;
        out["rejected"] = rejected;
        out["perFrame"] = std::move(perFrame);
        std::printf("%s\n", JsonOutput(out, 2).c_str());
    } else {
        // Text from the command line or the file goes through OneLine before it is printed, so
        // that it keeps to its place in the report.
        std::printf("%s: Dolby Vision profile %s, %s %s%s, packed as %s\n", OneLine(s.path).c_str(),
                    profile ? OneLine(*profile).c_str() : "unknown", OneLine(info.container).c_str(),
                    SizeText(info.width, info.height).c_str(), info.dualTrack ? " (two tracks)" : "",
                    SizeText(output.width, output.height).c_str());
        std::printf("%6s %10s  %-16s %-3s %-18s %-14s %5s %7s  %-3s  %s\n", "frame", "pts", "mode", "EL",
                    "levels", "L1 min/max/avg", "scene", "packets", "crc", "rejection");
        for (const FrameResult& r : results) {
            PrintFrame(r);
        }
        std::string counts;
        for (size_t c : packetCounts) {
            counts += (counts.empty() ? "" : ",") + std::to_string(c);
        }
        // The temporary string behind the "BAD" count lives until the end of this whole call,
        // which is what makes its c_str() valid here.
        std::printf(
            "total: %zu frame(s), %llu packed, %llu rejected, %llu scene refresh(es), packets per frame "
            "%s, CRC %s\n",
            results.size(), static_cast<unsigned long long>(packed),
            static_cast<unsigned long long>(rejected), static_cast<unsigned long long>(sceneRefreshes),
            counts.empty() ? "-" : counts.c_str(),
            readBackBad == 0 ? "all ok" : (std::to_string(readBackBad) + " picture(s) BAD").c_str());
        for (const std::string& png : pngs) {
            std::printf("picture: %s\n", OneLine(png).c_str());
        }
    }
    return allOk ? kExitOk : kExitFailure;
}

#endif // SIGWEAVE_HAVE_FFMPEG

// Declares the options, lets the parser fill plain strings and numbers, then turns them into
// PlaySettings inside RunLabCommand, so that a LabInputError from a conversion takes the same way
// out as one from Play.
int RunPlay(std::span<const std::string> args) {
    CLI::App app{"Plays a Dolby Vision HEVC file through the frame pipeline on the CPU model and reads every "
                 "packed picture back.",
                 "play"};
    ConfigureLabApp(app);
    std::string path, startText = "0", outputText, outDir, pngText, rectText, logDir;
    uint64_t frames = 0;
    uint32_t threads = LabDefaultThreads();
    bool frameOptions = false, topLeft = false, fullFrame = false, json = false;
    app.add_option("FILE", path, "Dolby Vision HEVC file: Matroska, MP4 or raw HEVC")->required();
    app.add_option("--frames", frames, "frames to play (0: to the end)")->check(DecimalIn(0, 100000000));
    app.add_option("--start", startText, "seconds into the file to start at (plain decimal, e.g. 12.5)");
    // The option pointers are kept to ask later whether the option was given. They have no use in
    // a build without FFmpeg, hence maybe_unused.
    [[maybe_unused]] CLI::Option* outputOption =
        app.add_option("--output", outputText, "packed picture size WxH (default: the base layer's)");
    app.add_option("--out", outDir,
                   "folder for PNGs of chosen frames (frame-<index>.png; created when missing)");
    [[maybe_unused]] CLI::Option* pngOption = app.add_option(
        "--png", pngText,
        "frames written to --out, by index (e.g. 0,12,40; default: the first and last packed)");
    [[maybe_unused]] CLI::Option* rectOption =
        app.add_option("--rect", rectText, "video rectangle L,T,R,B in output pixels (even values)");
    app.add_flag("--frame-options", frameOptions,
                 "set frame options as a player does (version 1, each frame's pts as its position); without "
                 "this, --top-left or --full-frame-active-area no frame options are set");
    app.add_flag("--top-left", topLeft, "frame options: top-left chroma siting (implies --frame-options)");
    app.add_flag("--full-frame-active-area", fullFrame,
                 "frame options: signal the whole output as active area (implies --frame-options)");
    app.add_option("--threads", threads, "CPU-model threads")->check(DecimalIn(1, 64));
    app.add_option("--log-dir", logDir,
                   "folder for the library's log (created private; default: sigweave-log in --out, else "
                   "in the current folder)");
    app.add_flag("--json", json, "print one JSON object");
    // A value here means the command ends now with that exit status; nothing has been played or
    // created yet.
    if (auto exit = ParseLabCommandLine(app, args)) {
        return *exit;
    }
    return RunLabCommand("play", [&]() -> int {
#if SIGWEAVE_HAVE_FFMPEG
        PlaySettings s;
        s.path = path;
        s.frames = frames;
        s.start = ParseSeconds(startText, "--start");
        // count() tells an option given with an empty value from one left out: the first still
        // goes to the parser, the second leaves the setting unset.
        if (outputOption->count() > 0) {
            s.output = ParseSize(outputText, "--output");
        }
        s.outDir = outDir;
        if (pngOption->count() > 0) {
            // Play writes pictures only into outDir, so a list without a folder would have no
            // effect; it is refused instead.
            if (outDir.empty()) {
                throw LabInputError("--png needs --out");
            }
            s.pngFrames = ParseIndexes(pngText);
        }
        if (rectOption->count() > 0) {
            const DvRectArg r = ParseRect(rectText, "--rect");
            // Or-ing the four edges leaves bit 0 set if any of them is odd: 0,0,1919,1080 is
            // refused because of 1919.
            if (r.left >= r.right || r.top >= r.bottom || ((r.left | r.top | r.right | r.bottom) & 1) != 0) {
                throw LabInputError("--rect " + rectText + " must be a non-empty rectangle of even values");
            }
            s.rect = DvVideoRect{r.left, r.top, r.right, r.bottom};
        }
        s.setOptions = frameOptions || topLeft || fullFrame;
        s.topLeft = topLeft;
        s.fullFrame = fullFrame;
        s.threads = threads;
        s.logDir = logDir;
        s.json = json;
        std::error_code error;
        // The overload with an error code does not throw. A path that cannot be looked up for
        // another reason also gives false and is reported as missing.
        if (!std::filesystem::exists(path, error)) {
            throw LabInputError(path + ": no such file");
        }
        if (!std::filesystem::is_regular_file(path, error)) {
            throw LabInputError(path + ": not a regular file");
        }
        return Play(s);
#else
        std::fprintf(stderr,
                     "sigweave-lab play: this sigweave-lab was built without FFmpeg (the development files of "
                     "libavformat, libavcodec, libswscale and libavutil were not found when it was configured, "
                     "or SIGWEAVE_FFMPEG was OFF): install libavformat-dev libavcodec-dev libswscale-dev, as "
                     "scripts/packages.sh does, then configure and build again\n");
        return kExitFailure;
#endif
    });
}

// Ties the name and the help line to RunPlay, which is reached only through this pointer. The
// unnamed namespace lets each command's file use the same object name.
const LabCommandRegistration kRegistration{"play", "play a Dolby Vision HEVC file through the pipeline",
                                           &RunPlay};

} // namespace
} // namespace SIGWEAVE::LAB
