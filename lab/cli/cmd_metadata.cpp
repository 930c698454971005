// sigweave-lab metadata BLOB [--upgrade-mode N] [--reference-peak PQ]
//                            [--geometry SW,SH,OW,OH,X0,Y0,X1,Y1] [--sequence S] [--json]
//
// Reads a metadata blob file and shows what the library makes of it, step by step as the frame
// pipeline runs them: which mapping parser accepts it and the mode it would choose, the rejection lines
// when neither does, the display-management bytes with their flags, the same bytes after the active
// area is applied (with the geometry, or without), the packets for the sequence number, and the active
// area read back from the final bytes. A rejected blob is a result, not an error (exit 0).
#include "lab/cli/cli_parse.h"
#include "lab/cli/command.h"
#include "lab/cli/lab_error.h"
#include "lab/cli/metadata_reasons.h"
#include "lab/cli/picture_file.h"

#include "sigweave/metadata/metadata.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdio>
#include <memory>

namespace SIGWEAVE::LAB {
namespace {

// Writes two lowercase digits for each byte, high half first and without separators: 0xA7 becomes
// "a7". An empty span gives an empty string.
std::string HexText(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

// "SW,SH,OW,OH,X0,Y0,X1,Y1": eight unsigned 32-bit values.
DvActiveAreaGeometry ParseGeometry(const std::string& text) {
    std::uint32_t values[8] = {};
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    for (std::size_t i = 0; i < 8; ++i) {
        // For an unsigned type from_chars takes no leading space, plus or minus sign, and it
        // reports a value above 4294967295 as an error instead of wrapping it.
        const auto [next, error] = std::from_chars(at, end, values[i]);
        const bool last = i == 7;
        // The first seven values must be followed by a comma and the eighth must end the text.
        // "1,2,3" fails at the third value because the text ends there, and a ninth value fails at
        // the eighth because a comma is left over.
        if (error != std::errc{} || next == at || (last ? next != end : (next == end || *next != ','))) {
            throw LabInputError(
                "--geometry: expected SW,SH,OW,OH,X0,Y0,X1,Y1 (eight unsigned integers), got '" + text + "'");
        }
        // The check above has ruled out next == end for the first seven values, so stepping over
        // the comma goes no further than end. If nothing follows the comma, the next from_chars
        // call gets an empty range and fails.
        at = last ? next : next + 1;
    }
    const DvActiveAreaGeometry geometry{values[0], values[1], values[2], values[3],
                                        values[4], values[5], values[6], values[7]};
    // Eight well-formed numbers can still describe an unusable geometry. An empty string means
    // that no problem was found, and any other text goes into the error message.
    if (const std::string problem = GeometryProblem(geometry); !problem.empty()) {
        throw LabInputError("--geometry " + text + ": " + problem);
    }
    return geometry;
}

// Holds the result of every step so that the text and JSON output show the same analysis. The
// later fields depend on earlier flags: read finalBytes only when finalValid is set, and packets
// only when packetsBuilt is set.
struct MetadataReport {
    std::size_t bytes = 0;
    bool reshapeAccepted = false;
    bool composeAccepted = false;
    const char* mode = nullptr; // "reshape", "compose-standard" or none
    bool composerBuilt = false; // the composer tables (and in reshape mode the LUT) could be built
    // Taken from the compose parser only when compose mode is chosen. It stays false in reshape
    // mode, even if both parsers accepted the blob.
    bool elResidual = false;
    std::vector<std::string> rejection;
    std::string composerReason; // why the composer tables could not be built
    std::string dmReason;       // why the DM metadata was rejected
    std::string finalReason;    // why the active area could not be applied
    DvDmMetadata dm;
    bool finalValid = false;
    DvDmBytes finalBytes;
    // May be empty although finalValid is true, when the final bytes hold no active area.
    std::optional<DvActiveArea> activeArea;
    bool packetsBuilt = false;
    DvMetadataPackets packets;
};

// Runs the steps in order and records each refusal in the report, so one failing step does not
// hide the results of steps that don't depend on it. Both parsers always run, even when the first
// accepts.
MetadataReport Analyse(DvMetadataBlob blob, std::uint32_t upgradeMode, std::uint32_t referencePeak,
                       const std::optional<DvActiveAreaGeometry>& geometry, std::uint32_t sequence) {
    MetadataReport r;
    r.bytes = blob.size();
    const DvRpu reshape = ParseReshapeMapping(blob);
    const DvRpu compose = ParseComposeMapping(blob);
    r.reshapeAccepted = reshape.valid;
    r.composeAccepted = compose.valid;
    // The composer parameters and the reshape tables are scratch data. Only whether they could be
    // built is kept, and both are released before the report is returned.
    auto params = std::make_unique<DvComposerParams>();
    // Reshape is preferred: when both parsers accept, the mode is "reshape" and the compose result
    // shows only in composeAccepted.
    if (reshape.valid) {
        r.mode = "reshape";
        auto tables = std::make_unique<DvReshapeTables>();
        // The LUT is built from the parameters filled in by the first call, so && must keep this
        // order and skip the LUT when that call fails.
        r.composerBuilt = BuildComposerParams(reshape, *params) && BuildReshapeLut(*params, *tables);
        if (!r.composerBuilt) {
            r.composerReason = ComposerRefusalReason(reshape);
        }
    } else if (compose.valid) {
        r.mode = "compose-standard";
        r.elResidual = compose.el_residual;
        r.composerBuilt = BuildComposerParams(compose, *params);
        if (!r.composerBuilt) {
            r.composerReason = ComposerRefusalReason(compose);
        }
    } else {
        r.rejection = FormatRejectionReport(blob);
    }
    // This step reads the blob itself and not the parsed mapping, so a blob with no mode can still
    // give display-management bytes and packets.
    r.dm = BuildDmMetadata(blob, upgradeMode, referencePeak);
    if (r.dm.valid) {
        // ApplyActiveArea changes its argument in place, so it works on a copy. The bytes in r.dm
        // stay as built, for the output and for finding the reason of a refusal.
        r.finalBytes = r.dm.bytes;
        r.finalValid = ApplyActiveArea(r.finalBytes, geometry);
        if (r.finalValid) {
            // The area is read back from the bytes and not taken from the geometry, so it shows
            // what the metadata really carries, with or without --geometry.
            r.activeArea = FindActiveArea(r.finalBytes.Span());
            r.packetsBuilt = PacketizeMetadata(r.finalBytes.Span(), sequence, r.packets);
        } else {
            r.finalReason = ActiveAreaRefusalReason(r.dm.bytes);
        }
    } else {
        r.dmReason = DmRefusalReason(blob);
    }
    return r;
}

// Every key is written whatever the outcome, with null, an empty string, 0 or false where a step
// gave nothing, so a consumer can rely on a fixed set of keys.
nlohmann::ordered_json ToJson(const MetadataReport& r, std::uint32_t sequence) {
    nlohmann::ordered_json j;
    j["bytes"] = r.bytes;
    j["reshapeAccepted"] = r.reshapeAccepted;
    j["composeAccepted"] = r.composeAccepted;
    // Both branches are made JSON values explicitly: the conditional needs one common type, and a
    // null char pointer must not be turned into a JSON string.
    j["mode"] = r.mode != nullptr ? nlohmann::ordered_json(r.mode) : nlohmann::ordered_json(nullptr);
    j["rejection"] = r.rejection;
    j["dm"] = {{"valid", r.dm.valid},
               {"hex", r.dm.valid ? HexText(r.dm.bytes.Span()) : ""},
               {"sourceHadLevel254", r.dm.source_had_level254},
               {"addedDefaultBlocks", r.dm.added_v4_blocks},
               {"sourceMaxPq", r.dm.source_max_pq},
               {"reason", r.dmReason}};
    // Stays null when there is no area. Otherwise it becomes an array of four numbers in the order
    // left, right, top, bottom.
    nlohmann::ordered_json area = nullptr;
    if (r.activeArea) {
        area = {r.activeArea->left, r.activeArea->right, r.activeArea->top, r.activeArea->bottom};
    }
    j["final"] = {{"valid", r.finalValid},
                  {"hex", r.finalValid ? HexText(r.finalBytes.Span()) : ""},
                  {"activeArea", area},
                  {"reason", r.finalReason}};
    if (r.packetsBuilt) {
        // All packets are joined in one run of hex digits here, while the text output cuts the
        // same bytes into one line per packet.
        j["packets"] = {
            {"sequence", sequence}, {"count", r.packets.Count()}, {"hex", HexText(r.packets.bytes.Span())}};
    } else {
        j["packets"] = nullptr;
    }
    // Null means that no mode was chosen and nothing was tried; false means that building was
    // tried and failed.
    j["composerBuilt"] =
        r.mode != nullptr ? nlohmann::ordered_json(r.composerBuilt) : nlohmann::ordered_json(nullptr);
    j["elResidual"] = r.elResidual;
    j["composerReason"] = r.composerReason;
    j["dmBytes"] = r.dm.valid ? r.dm.bytes.size() : 0;
    j["finalBytes"] = r.finalValid ? r.finalBytes.size() : 0;
    return j;
}

// Follows the steps in order and stops at the first refused metadata step, because the later ones
// have nothing to show. The JSON form has no such early end.
void PrintText(const MetadataReport& r, std::uint32_t sequence) {
    std::printf("blob: %zu bytes\n", r.bytes);
    std::printf("reshape parser: %s; compose parser: %s\n", r.reshapeAccepted ? "accepted" : "rejected",
                r.composeAccepted ? "accepted" : "rejected");
    if (r.mode != nullptr) {
        std::printf("mode: %s%s; composer tables: %s\n", r.mode,
                    r.elResidual ? " (enhancement-layer residual)" : "",
                    r.composerBuilt ? "built" : OneLine(r.composerReason).c_str());
    } else {
        // Printing goes on after the rejection lines, since the display-management metadata may be
        // valid without a mode.
        std::printf("mode: none\n");
        for (const std::string& line : r.rejection) {
            std::printf("  %s\n", OneLine(line).c_str());
        }
    }
    if (!r.dm.valid) {
        std::printf("display-management metadata: rejected (%s)\n", OneLine(r.dmReason).c_str());
        return;
    }
    // The block count is read straight from the metadata bytes, which is allowed only because
    // dm.valid was checked above. The braces widen it to unsigned for %u.
    std::printf(
        "display-management metadata: %zu bytes, %u block(s), sourceHadLevel254=%d addedDefaultBlocks=%d "
        "sourceMaxPq=%u\n  %s\n",
        r.dm.bytes.size(), unsigned{r.dm.bytes[kDmBlockCountOffset]}, r.dm.source_had_level254 ? 1 : 0,
        r.dm.added_v4_blocks ? 1 : 0, r.dm.source_max_pq, HexText(r.dm.bytes.Span()).c_str());
    if (!r.finalValid) {
        std::printf("active area: rejected (%s)\n", OneLine(r.finalReason).c_str());
        return;
    }
    std::printf("final metadata: %zu bytes\n  %s\n", r.finalBytes.size(),
                HexText(r.finalBytes.Span()).c_str());
    if (r.activeArea) {
        std::printf("active area: left=%u right=%u top=%u bottom=%u\n", unsigned{r.activeArea->left},
                    unsigned{r.activeArea->right}, unsigned{r.activeArea->top},
                    unsigned{r.activeArea->bottom});
    } else {
        std::printf("active area: none\n");
    }
    if (r.packetsBuilt) {
        std::printf("packets: %zu, sequence %u\n", r.packets.Count(), sequence);
        // Packets have a fixed size and lie end to end, so packet i starts at i * kPacketSize:
        // packet 2 begins after two whole packets.
        for (std::size_t i = 0; i < r.packets.Count(); ++i) {
            std::printf("  %s\n",
                        HexText(r.packets.bytes.Span().subspan(i * kPacketSize, kPacketSize)).c_str());
        }
    } else {
        std::printf("packets: none\n");
    }
}

// The numeric options are range-checked while the command line is parsed. The geometry is parsed
// later, inside RunLabCommand, because ParseGeometry reports bad text by throwing LabInputError.
int RunMetadata(std::span<const std::string> args) {
    CLI::App app{"Decodes a Dolby Vision metadata blob the way the frame pipeline does.", "metadata"};
    ConfigureLabApp(app);
    std::string path;
    std::uint32_t upgradeMode = 0;
    std::uint32_t referencePeak = 0;
    std::string geometryText;
    std::uint32_t sequence = 0;
    bool json = false;
    app.add_option("BLOB", path, "metadata blob (FFmpeg Dolby Vision side-data layout), a file or a pipe")
        ->required();
    app.add_option("--upgrade-mode", upgradeMode,
                   "when to add the default content-mapping 4.0 blocks (levels 3, 9, 11, 254): 0 never, 1 "
                   "when the blob has no records or neither level 2 nor 254, 2 unless it has level 254, 3 as "
                   "1 and also when --reference-peak is at least the source's maximum")
        ->check(DecimalIn(0, 3));
    app.add_option("--reference-peak", referencePeak, "12-bit PQ code for upgrade mode 3 (0-4095)")
        ->check(DecimalIn(0, 4095));
    CLI::Option* geometryOption =
        app.add_option("--geometry", geometryText, "active-area geometry SW,SH,OW,OH,X0,Y0,X1,Y1");
    app.add_option("--sequence", sequence, "packet sequence number (0-15)")->check(DecimalIn(0, 15));
    app.add_flag("--json", json, "print one JSON object");
    if (auto exit = ParseLabCommandLine(app, args)) {
        return *exit;
    }
    return RunLabCommand("metadata", [&] {
        // The geometry is handled before the blob is read, so a bad value is reported without
        // taking anything from a pipe.
        std::optional<DvActiveAreaGeometry> geometry;
        if (geometryOption->count() > 0) { // an empty value is a bad value, not "no geometry"
            geometry = ParseGeometry(geometryText);
        }
        // Read once from the start, so a pipe serves as well as a file; an endless one is cut off.
        const std::vector<std::uint8_t> bytes = ReadFileBytes(path);
        // The blob is made from a pointer and a size, so bytes is kept as a named vector that
        // outlives the whole analysis.
        const MetadataReport report = Analyse(MakeMetadataBlob(bytes.data(), bytes.size()), upgradeMode,
                                              referencePeak, geometry, sequence);
        if (json) {
            std::printf("%s\n", JsonOutput(ToJson(report, sequence)).c_str());
        } else {
            PrintText(report, sequence);
        }
        return kExitOk;
    });
}

const LabCommandRegistration kRegistration{"metadata", "decode a metadata blob into DM bytes and packets",
                                           &RunMetadata};

} // namespace
} // namespace SIGWEAVE::LAB
