// sigweave-lab demo [--frames N] [--out DIR] [--uhd] [--scene-length K] [--threads T] [--log-dir DIR]
//                   [--json]
//
// The main job on a machine without Windows: synthesises the sample streams of lab/streams, runs every
// frame through the library's frame pipeline on the CPU model, writes a PNG of each stream's last packed
// picture, reads every packed picture back with the tunnel inspector, and prints one table. Exit status 1
// when any frame was refused or any picture did not carry whole, CRC-correct metadata.
#include "lab/cli/cli_parse.h"
#include "lab/cli/command.h"
#include "lab/cli/lab_error.h"
#include "lab/cli/lab_pipeline.h"
#include "lab/cli/options.h"
#include "lab/cli/png_io.h"
#include "lab/cli/private_folder.h"
#include "lab/cli/tunnel_report.h"
#include "lab/streams/demo_streams.h"
#include "lab/streams/stream_textures.h"
#include "sigweave/context/platform_context.h"
#include "sigweave/log/log.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>

namespace SIGWEAVE::LAB {
namespace {

// Packs each stream frame by frame and judges the result from the receiving end: a frame is good
// only when what the inspector reads from the output picture agrees with what the pipeline says it
// sent. RunStream condenses a whole stream into one of these records, using sets to keep the
// distinct values seen across frames, and PrintTable or ResultJson then renders it. RunDemo
// prepares the folders and the log first, runs the streams one after another, and combines their
// verdicts into one exit status.
struct StreamResult {
    std::string name;
    // Overwritten by each packed frame, so it ends as the mode of the last one packed; it stays
    // empty when no frame was packed.
    std::string mode;
    std::string expectedMode;
    std::string size;
    uint32_t frames = 0;
    uint32_t packed = 0;
    // A steady stream leaves a single value here; several values mean the packet count changed
    // between frames.
    std::set<size_t> packetCounts;
    std::set<uint8_t> sequences;
    // Counts packed frames that passed the CRC, active area, sequence number and packet count
    // checks together.
    uint32_t framesOk = 0;
    // Keeps the earliest problem only, because later frames often fail for the same reason. A
    // wrong mode alone does not fill it.
    std::string firstProblem;
    std::set<std::string> activeAreas;
    // The same as numbers (left, right, top, bottom); an empty list for frames without an active area.
    std::set<std::vector<uint32_t>> activeAreaValues;
    uint32_t sceneRefreshes = 0;
    uint32_t enhancementComposed = 0;
    double msPerFrame = 0;
    std::string png;
    // Printed only in the text report, and there only for a stream that failed.
    std::vector<std::string> statsLines;

    // A frame can reach framesOk only after it was packed, so 12 frames need 12 in both counters.
    // The mode is compared as well, since a stream packed by an unexpected route can still carry
    // correct CRCs.
    bool Ok() const { return packed == frames && framesOk == frames && mode == expectedMode; }
};

// A set iterates in ascending order, so the values 5 and 3 print as "3,5". The dash keeps the
// table column filled when nothing was collected.
std::string JoinSizes(const std::set<size_t>& values) {
    std::string text;
    for (size_t v : values) {
        text += (text.empty() ? "" : ",") + std::to_string(v);
    }
    return text.empty() ? "-" : text;
}

// Joins with spaces where JoinSizes uses commas. The order is that of the sorted text, not the
// order in which frames produced it.
std::string JoinTexts(const std::set<std::string>& values) {
    std::string text;
    for (const std::string& v : values) {
        text += (text.empty() ? "" : " ") + v;
    }
    return text.empty() ? "-" : text;
}

// These strings are compared with the stream's expectedMode in Ok(), so their spelling must stay
// in step with the demo streams. Other mode numbers become a dash.
const char* ModeName(uint32_t mode) {
    return mode == 1 ? "reshape" : mode == 2 ? "compose-standard" : "-";
}

StreamResult RunStream(const DvDemoStream& stream, uint64_t streamId, uint32_t threads,
                       const std::filesystem::path& outDir, DvLog& log) {
    StreamResult r;
    r.name = stream.name;
    r.expectedMode = stream.expectedMode;
    r.frames = stream.frames;
    // Follows the table heading base+el>output; the part after the plus sign is left out when the
    // stream has no enhancement layer.
    r.size =
        SizeText(stream.base.width, stream.base.height) +
        (stream.enhancement ? "+" + SizeText(stream.enhancement->width, stream.enhancement->height) : "") +
        ">" + SizeText(stream.outputWidth, stream.outputHeight);

    // One pipeline serves the whole stream, so its sequence number and statistics run on from
    // frame to frame. The textures below are likewise made once and refilled.
    CDvLabPipeline lab(threads, log);
    DvModelTexture base = DvModelTexture::MakeP010(stream.base.width, stream.base.height);
    std::optional<DvModelTexture> enhancement;
    if (stream.enhancement) {
        enhancement = DvModelTexture::MakeP010(stream.enhancement->width, stream.enhancement->height);
    }
    DvModelTexture target =
        DvModelTexture::MakeRgba(DvTextureFormat::R8G8B8A8Unorm, stream.outputWidth, stream.outputHeight);
    CDvProgress progress("demo " + stream.name, stream.frames);
    double runMs = 0;
    for (uint32_t f = 0; f < stream.frames; ++f) {
        // Frame times advance at 24 frames per second, so frame 12 is given 0.5. The options are
        // set before Run so that they apply to this frame.
        const DvFrameOptions options = LabFrameOptions(streamId, f / 24.0, false, false);
        (void)lab.Pipeline().SetFrameOptions(&options);
        const std::vector<std::byte> blob = DemoStreamBlob(stream, f);
        FillModelP010(base, GeneratePicture(stream.base, f));
        // Stays default-constructed for a stream without an enhancement layer and is passed to Run
        // either way.
        DvEnhancementInput el;
        if (enhancement) {
            FillModelP010(*enhancement, GeneratePicture(*stream.enhancement, f));
            el = DvEnhancementInput{enhancement->Handle(), stream.enhancement->width,
                                    stream.enhancement->height};
        }
        const DvDecoderPicture picture{base.Handle(), 0, stream.base.width, stream.base.height};

        // Only Run is timed: the pictures are synthesised before this point and inspected after
        // the clock has stopped.
        const auto start = std::chrono::steady_clock::now();
        const bool packed = lab.Pipeline().Run(blob, picture, target.Handle(), el, nullptr);
        runMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        progress.Frame(f + 1);
        // A refused frame is not inspected, because the target may still hold an earlier picture.
        // If it is the last frame, the PNG is skipped too and its path stays empty.
        if (!packed) {
            if (r.firstProblem.empty()) {
                r.firstProblem = "frame " + std::to_string(f) + " was not packed";
            }
            continue;
        }
        ++r.packed;
        const DvFrameStatus status = LabFrameStatus(lab.Pipeline());
        r.mode = ModeName(status.mode);
        r.enhancementComposed += status.enhancementComposed;

        // The inspector receives only the size, channel order and bytes of the picture, so its
        // findings are independent of the pipeline's own status.
        const DvRgbPicture received{stream.outputWidth, stream.outputHeight, 0, DvChannelOrder::Rgba,
                                    target.bytes};
        const DvTunnelSummary summary = SummariseInspection(InspectTunnel(received));
        r.packetCounts.insert(summary.packets);
        r.sequences.insert(summary.sequences.begin(), summary.sequences.end());
        r.activeAreas.insert(ActiveAreaText(summary.activeArea));
        r.activeAreaValues.insert(
            summary.activeArea ? std::vector<uint32_t>{summary.activeArea->left, summary.activeArea->right,
                                                       summary.activeArea->top, summary.activeArea->bottom}
                               : std::vector<uint32_t>{});
        r.sceneRefreshes += summary.sceneRefresh ? 1 : 0;
        // What the television reads back must be what the pipeline says it sent.
        const DvActiveArea statusArea{status.activeArea[0], status.activeArea[1], status.activeArea[2],
                                      status.activeArea[3]};
        // When the picture carries no active area, the status must equal a value-initialised area;
        // a leftover area in the status counts as a mismatch.
        const bool areaAgrees =
            summary.activeArea ? *summary.activeArea == statusArea : statusArea == DvActiveArea{};
        // The size test comes first because reading begin() of an empty set is undefined. It also
        // fails a picture whose packets carry two different sequence numbers.
        const bool sequenceAgrees =
            summary.sequences.size() == 1 && *summary.sequences.begin() == lab.Pipeline().SequenceNumber();
        if (summary.allOk && areaAgrees && sequenceAgrees &&
            summary.packets == lab.Pipeline().LastPacketCount()) {
            ++r.framesOk;
        } else if (r.firstProblem.empty()) {
            // The tests are tried in order and the first failing one is named. The last text needs
            // no test of its own: once the other three hold, only the packet count can differ.
            r.firstProblem = "frame " + std::to_string(f) + ": " +
                             (!summary.allOk    ? summary.problem
                              : !areaAgrees     ? std::string("active area differs from the frame status")
                              : !sequenceAgrees ? std::string("sequence number differs from the pipeline's")
                                                : std::string("packet count differs from the pipeline's"));
        }
        // With 12 frames this holds at f = 11. The target is reused, so at this point it contains
        // exactly the last picture.
        if (f + 1 == stream.frames && !outDir.empty()) {
            const std::filesystem::path png = outDir / (stream.name + ".png");
            WritePng(png.string(),
                     DvImage8{stream.outputWidth, stream.outputHeight, 3, ModelTextureRgb(target)});
            r.png = png.string();
        }
    }
    progress.Finish();
    // Refused frames are part of the average, since their time was added before the result was
    // looked at. The test avoids dividing by zero for an empty stream.
    r.msPerFrame = stream.frames == 0 ? 0 : runMs / stream.frames;
    r.statsLines = lab.StatsLines();
    return r;
}

void PrintTable(const std::vector<StreamResult>& results) {
    // 14 is the length of the heading "base+el>output", so the column never becomes narrower than
    // its title. It is an int because printf's * width requires one.
    int sizeWidth = 14;
    for (const StreamResult& r : results) {
        sizeWidth = std::max(sizeWidth, static_cast<int>(r.size.size()));
    }
    std::printf("%-14s %-17s %-*s %6s %7s %8s %7s %-12s %6s %8s\n", "stream", "mode", sizeWidth,
                "base+el>output", "frames", "packets", "sequence", "crc", "active area", "scenes",
                "ms/frame");
    for (const StreamResult& r : results) {
        // Refused frames are counted as bad as well: 12 frames with 10 good ones print "2 BAD".
        const std::string crc =
            r.framesOk == r.frames ? "all ok" : std::to_string(r.frames - r.framesOk) + " BAD";
        std::printf("%-14s %-17s %-*s %6u %7s %8s %7s %-12s %6u %8.1f\n", r.name.c_str(), r.mode.c_str(),
                    sizeWidth, r.size.c_str(), r.frames, JoinSizes(r.packetCounts).c_str(),
                    SequencesText(r.sequences).c_str(), crc.c_str(), JoinTexts(r.activeAreas).c_str(),
                    r.sceneRefreshes, r.msPerFrame);
    }
}

// Each inner pair starts with a string, which makes nlohmann build an object, and ordered_json
// keeps the keys in this order. framesCrcOk and crcAllOk come from framesOk, so they also depend
// on the area, sequence and packet count checks.
nlohmann::ordered_json ResultJson(const StreamResult& r) {
    return {{"stream", r.name},
            {"mode", r.mode},
            {"expectedMode", r.expectedMode},
            {"size", r.size},
            {"frames", r.frames},
            {"packed", r.packed},
            {"packetsPerFrame", std::vector<size_t>(r.packetCounts.begin(), r.packetCounts.end())},
            {"sequenceNumbers", std::vector<int>(r.sequences.begin(), r.sequences.end())},
            {"framesCrcOk", r.framesOk},
            {"crcAllOk", r.framesOk == r.frames},
            {"activeArea",
             std::vector<std::vector<uint32_t>>(r.activeAreaValues.begin(), r.activeAreaValues.end())},
            {"sceneRefreshes", r.sceneRefreshes},
            {"enhancementComposed", r.enhancementComposed},
            {"msPerFrame", r.msPerFrame},
            {"png", JsonText(r.png)},
            {"ok", r.Ok()},
            {"problem", r.firstProblem}};
}

int RunDemo(std::span<const std::string> args) {
    CLI::App app{"Packs synthetic Dolby Vision streams on the CPU model and reads every picture back.",
                 "demo"};
    ConfigureLabApp(app);
    std::string logDir;
    // The defaults are set before the options are added because CLI11 captures them at that moment
    // for --help.
    uint32_t frames = 12;
    uint32_t sceneLength = 4;
    uint32_t threads = LabDefaultThreads();
    std::string out = "sigweave-demo";
    bool uhd = false;
    bool json = false;
    // A later option wins (ConfigureLabApp), so wrappers can pass defaults in front of the user's options.
    app.add_option("--frames", frames, "frames per stream")->check(DecimalIn(1, 100000));
    app.add_option("--out", out, "folder for the PNG of each stream (created private when missing)");
    app.add_flag("--uhd", uhd, "3840x2160 outputs instead of 640x360");
    app.add_option("--scene-length", sceneLength, "frames per scene of the scene-changes stream")
        ->check(DecimalIn(1, 100000));
    app.add_option("--threads", threads, "CPU-model threads")->check(DecimalIn(1, 64));
    app.add_option("--log-dir", logDir,
                   "folder for the library's log, C/ProgramData/LumaForge/mpv-dv.log in it (created "
                   "private; default: sigweave-log in --out)");
    app.add_flag("--json", json, "print the results as JSON");
    if (auto exit = ParseLabCommandLine(app, args)) {
        return *exit;
    }
    return RunLabCommand("demo", [&] {
        // Every input is checked before anything is created: a refused --log-dir leaves no --out folder.
        const std::string logFolder =
            logDir.empty() ? (std::filesystem::path(out) / "sigweave-log").string() : logDir;
        CheckOutputFolder(out);
        CheckPrivateFolder(logFolder);
        // Remembers whether this run made the folder, so that the undo below leaves a folder that
        // was already there alone.
        const bool created = CreateOutputFolder(out);
        try {
            RouteLibraryLog(logFolder);
        } catch (const LabInputError&) {
            if (created) {
                // The error_code overload does not throw when removal fails, so the original input
                // error is the one that gets reported.
                std::error_code ignored;
                std::filesystem::remove(out, ignored); // only while still empty
            }
            throw;
        }
        // The library's log over this process's own ports, handed to every pipeline for its lines.
        CDvPlatformContext context;
        // This reference comes from context, so context has to outlive every pipeline that logs
        // through it.
        DvLog& log = context.Log();
        const DvDemoSettings settings{.uhd = uhd, .frames = frames, .sceneLength = sceneLength};
        std::vector<StreamResult> results;
        // Each stream gets its own number, starting at 1, which RunStream passes on in the frame
        // options.
        uint64_t streamId = 1;
        for (const DvDemoStream& stream : DemoStreams(settings)) {
            results.push_back(RunStream(stream, streamId++, threads, out, log));
        }
        // The verdict is taken after all streams have run, so one failing stream does not cut the
        // table short.
        bool allOk = true;
        for (const StreamResult& r : results) {
            allOk = allOk && r.Ok();
        }
        if (json) {
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (const StreamResult& r : results) {
                list.push_back(ResultJson(r));
            }
            std::printf("%s\n",
                        JsonOutput(nlohmann::ordered_json{{"streams", list}, {"ok", allOk}}, 2).c_str());
        } else {
            PrintTable(results);
            std::printf("\npictures: %s/<stream>.png\n", OneLine(out).c_str());
            for (const StreamResult& r : results) {
                if (!r.Ok()) {
                    // The mode is reported first because a stream in the wrong mode may have no
                    // frame problem to show. The temporary strings behind c_str() live until the
                    // printf call is complete.
                    std::printf("%s: %s\n", r.name.c_str(),
                                r.mode != r.expectedMode
                                    ? ("packed in " + r.mode + " mode, expected " + r.expectedMode).c_str()
                                    : OneLine(r.firstProblem).c_str());
                    for (const std::string& line : r.statsLines) {
                        std::printf("  %s\n", OneLine(line).c_str());
                    }
                }
            }
            std::printf(allOk ? "every frame of every stream was packed and read back with correct CRCs\n"
                              : "SOME FRAMES FAILED (see above)\n");
        }
        return allOk ? kExitOk : kExitFailure;
    });
}

const LabCommandRegistration kRegistration{"demo", "pack sample streams on the CPU model and read them back",
                                           &RunDemo};

} // namespace
} // namespace SIGWEAVE::LAB
