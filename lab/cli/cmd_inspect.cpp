// sigweave-lab inspect PICTURE [--json]: the tunnel inspector on a packed picture, as the television
// reads it. PICTURE is a PNG or a raw frame dump (12-byte header: width, height, DXGI format; what
// SWV_DUMP_AT writes and `pack --raw` writes). Prints the packets with their CRCs and sequence numbers,
// the DM bytes and their decoded fields, and 12-bit Y/C statistics inside and outside the active area.
// Exit status 1 when the picture does not carry whole, CRC-correct metadata.
#include "lab/cli/cli_parse.h"
#include "lab/cli/command.h"
#include "lab/cli/options.h"
#include "lab/cli/picture_file.h"
#include "lab/cli/tunnel_report.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace SIGWEAVE::LAB {
namespace {

// Types 0, 1 and 2 have their own names. Every other value prints as "last", so a type of 3 and a
// larger, unexpected one look the same here.
const char* PacketTypeName(uint8_t type) {
    switch (type) {
    case 0:
        return "only";
    case 1:
        return "first";
    case 2:
        return "middle";
    default:
        return "last";
    }
}

// Prints one region's Y and C ranges on a line. A region without pixels has no minimum, maximum or
// mean to show, so it returns before those fields are read.
void PrintChannel(const char* label, const DvChannelStats& s) {
    if (s.pixels == 0) {
        std::printf("%s: no pixels\n", label);
        return;
    }
    std::printf("%s: %llu pixels, Y %u..%u (mean %.1f), C %u..%u (mean %.1f)\n", label,
                static_cast<unsigned long long>(s.pixels), s.minY, s.maxY, s.meanY, s.minC, s.maxC, s.meanC);
}

void PrintText(const std::string& path, const DvPictureFile& file, const DvTunnelInspection& inspection,
               const DvTunnelSummary& summary, const DvPictureStats& stats) {
    // The line is left open so that a raw dump can add its format. The newline that ends it is the
    // first character of the "packets" line below, so that newline must stay if either print is
    // changed.
    std::printf("%s: %s %s", OneLine(path).c_str(),
                file.kind == DvPictureFileKind::Png ? "PNG" : "raw frame dump",
                SizeText(file.image.width, file.image.height).c_str());
    if (file.kind == DvPictureFileKind::RawDump) {
        std::printf(" (DXGI format %u)", file.dxgiFormat);
    }
    // The string built for the failing case is a temporary. It lives until the whole printf call
    // has returned, so its c_str() stays valid for the print.
    std::printf("\npackets: %zu, %s\n", summary.packets,
                summary.allOk ? "complete, CRC all ok" : ("NOT OK: " + OneLine(summary.problem)).c_str());
    for (size_t i = 0; i < inspection.packets.size(); ++i) {
        const DvInspectedPacket& p = inspection.packets[i];
        std::printf("  #%zu %-6s seq %2u", i, PacketTypeName(p.type), p.sequence);
        // Only types 0 and 1, the packets that begin a sequence, show a length. The others print
        // twelve spaces, the width of "  length " plus three digits, so that the crc column lines
        // up.
        if (p.type <= 1) {
            std::printf("  length %3u", p.dmLength);
        } else {
            std::printf("            ");
        }
        // The CRC result and the two agreement flags are printed independently. A packet can read
        // "ok" and still be marked for differing repeats or nibbles.
        std::printf("  crc 0x%08x %s%s%s\n", p.crcStored, p.crcOk ? "ok" : "BAD",
                    p.repeatsAgree ? "" : ", repeats differ",
                    p.sequenceNibblesAgree ? "" : ", nibbles differ");
    }
    std::printf("DM bytes: %zu\n", inspection.dmBytes.size());
    // Each row holds 32 bytes after its offset in hex. With 70 bytes the rows start at 0000, 0020
    // and 0040, and std::min stops the last one after 6 bytes.
    for (size_t i = 0; i < inspection.dmBytes.size(); i += 32) {
        std::printf("  %04zx ", i);
        for (size_t j = i; j < std::min(i + 32, inspection.dmBytes.size()); ++j) {
            std::printf("%02x", inspection.dmBytes[j]);
        }
        std::printf("\n");
    }
    const DvDmView& dm = inspection.dm;
    // The extension blocks are printed inside this branch too, so an invalid header hides them
    // along with the header fields. The raw bytes above are shown either way.
    if (dm.headerValid) {
        std::printf(
            "DM header: scene_refresh_flag %u, signal_eotf %u, bit depth %u, colour space %u, chroma %u, "
            "full range %u, source PQ %u..%u, diagonal %u\n",
            dm.sceneRefresh, dm.signalEotf, dm.signalBitDepth, dm.signalColorSpace, dm.signalChromaFormat,
            dm.signalFullRange, dm.sourceMinPq, dm.sourceMaxPq, dm.sourceDiagonal);
        // The coefficients are printed as stored integers, with the scale in the label. In
        // ycc_to_rgb 8192 stands for 1.0, in rgb_to_lms 16384 does, and in the offsets 268435456
        // does.
        std::printf("  ycc_to_rgb (2^-13)");
        for (int16_t v : dm.yccToRgb) {
            std::printf(" %d", v);
        }
        std::printf("; offsets (2^-28)");
        for (uint32_t v : dm.yccToRgbOffset) {
            std::printf(" %u", v);
        }
        std::printf("\n  rgb_to_lms (2^-14)");
        for (int16_t v : dm.rgbToLms) {
            std::printf(" %d", v);
        }
        // The count comes from blockCount, but the rows come from the dm.blocks list. Do not take
        // the number of rows as the count when INCOMPLETE is shown.
        std::printf("\nextension blocks: %u%s\n", dm.blockCount, dm.blocksComplete ? "" : " (INCOMPLETE)");
        for (const DvDmBlock& block : dm.blocks) {
            std::printf("  level %3u (%u bytes)", block.level, block.length);
            for (const auto& [name, value] : block.fields) {
                std::printf(" %s=%d", name.c_str(), value);
            }
            std::printf("\n");
        }
    }
    // The two halves use different orders: the metadata gives offsets as left, right, top, bottom,
    // while the pixel rectangle is printed as left, top..right, bottom.
    std::printf("active area: %s -> pixels %u,%u..%u,%u\n",
                summary.activeArea ? ("left,right,top,bottom " + ActiveAreaText(summary.activeArea)).c_str()
                                   : "no level 5 block (whole picture)",
                stats.left, stats.top, stats.right, stats.bottom);
    PrintChannel("inside ", stats.inside);
    PrintChannel("outside", stats.outside);
    // Without outside pixels a count of 0 would look like a passed check, so the line is left out.
    if (stats.outside.pixels != 0) {
        std::printf("outside pixels that are not black (Y 0, C 2048/2049): %llu\n",
                    static_cast<unsigned long long>(stats.outsideNotBlack));
    }
}

int RunInspect(std::span<const std::string> args) {
    CLI::App app{"Reads a packed picture as the television does: packets, CRC, DM metadata, Y/C.", "inspect"};
    ConfigureLabApp(app);
    std::string path;
    bool json = false;
    app.add_option("PICTURE", path, "PNG or raw frame dump (swv_frame.raw, pack --raw)")->required();
    app.add_flag("--json", json, "print the result as JSON");
    if (auto exit = ParseLabCommandLine(app, args)) {
        return *exit;
    }
    return RunLabCommand("inspect", [&] {
        const DvPictureFile file = ReadPictureFile(path, /*keepAlpha=*/true);
        const DvRgbPicture picture{file.image.width, file.image.height, 0, DvChannelOrder::Rgba,
                                   file.image.pixels};
        // The order matters: the summary is made from the inspection, and the statistics need the
        // active area found in the summary to split the pixels into inside and outside.
        const DvTunnelInspection inspection = InspectTunnel(picture);
        const DvTunnelSummary summary = SummariseInspection(inspection);
        const DvPictureStats stats = PictureStats(picture, summary.activeArea);
        if (json) {
            // The inspection's object is the base, and the keys added here follow its own because
            // ordered_json keeps insertion order.
            nlohmann::ordered_json out = InspectionJson(inspection);
            out["picture"] = {{"path", JsonText(path)},
                              {"kind", file.kind == DvPictureFileKind::Png ? "png" : "raw"},
                              {"width", file.image.width},
                              {"height", file.image.height}};
            if (file.kind == DvPictureFileKind::RawDump) {
                out["picture"]["dxgiFormat"] = file.dxgiFormat;
            }
            out["ok"] = summary.allOk;
            // The "problem" key exists only on failure, so a reader of the JSON should test "ok"
            // first.
            if (!summary.allOk) {
                out["problem"] = summary.problem;
            }
            out["stats"] = StatsJson(stats);
            std::printf("%s\n", JsonOutput(out, 2).c_str());
        } else {
            PrintText(path, file, inspection, summary, stats);
        }
        // The exit status is chosen after the report is printed, so a failing picture still gets
        // its full output in both formats.
        return summary.allOk ? kExitOk : kExitFailure;
    });
}

// RunInspect is local to this file, so the pointer held by this object is the only way to reach
// it.
const LabCommandRegistration kRegistration{"inspect", "read a packed picture back as the television does",
                                           &RunInspect};

} // namespace
} // namespace SIGWEAVE::LAB
