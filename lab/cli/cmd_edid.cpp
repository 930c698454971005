// sigweave-lab edid FILE [--json]
//
// Shows what the library makes of a television's EDID before it trusts the link with 3840x2160 at the
// high rates: the declared size (with an HF-EEODB override), trailing bytes, the CTA video and HDMI
// capability, the Dolby VSVDB, and the verdict. FILE is a binary EDID (it begins with the EDID header
// 00 FF FF FF FF FF FF 00) or, when it does not, a hex dump: edid-decode's (16 spaced bytes a line, blank
// lines between blocks; also its whole output, of which the dump is read) or one run of hex digits, with
// whitespace and line breaks anywhere, in ASCII, UTF-8 or UTF-16 with a byte-order mark. A rejected EDID is a
// result, not an error (exit 0); an unreadable or empty file or malformed hex is bad input (one line on
// stderr, exit 2).
#include "lab/cli/cli_parse.h"
#include "lab/cli/command.h"
#include "lab/cli/edid_file.h"
#include "lab/cli/lab_error.h"
#include "lab/cli/options.h"
#include "lab/cli/picture_file.h"

#include "sigweave/output/display/edid_evidence.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace SIGWEAVE::LAB {
namespace {

// The hex dump of the largest EDID (32768 bytes) takes about 100 KiB, but edid-decode's whole output of
// it about 2 MB: the lab's usual input bound.
constexpr uint64_t kMaxEdidFileBytes = kMaxInputFileBytes;

const char* FrlText(uint32_t frl) {
    static const char* const kRates[] = {"no FRL",
                                         "3 Gbit/s x 3 lanes",
                                         "6 Gbit/s x 3 lanes",
                                         "6 Gbit/s x 4 lanes",
                                         "8 Gbit/s x 4 lanes",
                                         "10 Gbit/s x 4 lanes",
                                         "12 Gbit/s x 4 lanes"};
    return frl < std::size(kRates) ? kRates[frl] : "reserved rate";
}

// Trailing bytes: how many, their first value, and whether they repeat the declared blocks (some
// televisions' EDIDs come back as several copies of themselves).
std::string TrailingText(std::span<const std::byte> bytes, const DvEdidEvidence& e) {
    if (e.effectiveDeclared == 0) {
        return "not examined";
    }
    const std::size_t extra = bytes.size() - e.effectiveDeclared;
    if (extra == 0) {
        return "none";
    }
    bool uniform = true;
    bool repeats = true;
    for (std::size_t i = e.effectiveDeclared; i < bytes.size(); ++i) {
        uniform = uniform && bytes[i] == bytes[e.effectiveDeclared];
        repeats = repeats && bytes[i] == bytes[i % e.effectiveDeclared];
    }
    char first[8];
    std::snprintf(first, sizeof first, "0x%02x", std::to_integer<unsigned>(bytes[e.effectiveDeclared]));
    std::string text = std::to_string(extra) + " bytes after the declared size, ";
    text += uniform ? std::string("all ") + first : std::string("first ") + first + ", not uniform";
    if (repeats) {
        text += " (a repeat of the declared blocks)";
    }
    return text;
}

void PrintText(std::span<const std::byte> bytes, bool hex, const DvEdidEvidence& e) {
    std::printf("EDID: %zu bytes (%s)\n", bytes.size(), hex ? "hex dump" : "binary");
    // A size the library did not determine is said so, never shown as 0 bytes.
    const std::string base =
        e.baseDeclared != 0 ? "base " + std::to_string(e.baseDeclared) + " bytes"
                            : std::string("not determined (no whole 128-byte blocks with the EDID header)");
    const std::string effective =
        e.effectiveDeclared != 0 ? "effective " + std::to_string(e.effectiveDeclared) + " bytes"
        : e.baseDeclared != 0    ? std::string("effective not determined: fewer bytes than declared")
                                 : std::string();
    std::printf("declared: %s%s%s, HF-EEODB %s\n", base.c_str(), effective.empty() ? "" : ", ",
                effective.c_str(),
                e.eeodbCount != 0 ? ("extension count " + std::to_string(e.eeodbCount)).c_str() : "none");
    std::printf("trailing: %s\n", TrailingText(bytes, e).c_str());
    // A refused EDID is not read to its end: what follows shows only what was found before the refusal,
    // and a block listed after it must not read as missing.
    std::printf("structure: %s\n",
                e.valid ? "valid"
                        : "invalid (refused; what follows is only what was read before the refusal)");
    std::printf("video: VIC 96 (3840x2160p50) %s, VIC 97 (3840x2160p60) %s\n",
                e.rgb50 ? "listed" : "not listed", e.rgb60 ? "listed" : "not listed");
    std::printf("link: max TMDS %u MHz, max FRL %u (%s), SCDC %s\n", e.maxTmdsMhz, e.maxFrl,
                FrlText(e.maxFrl), e.scdc ? "present" : "absent");
    if (e.dolbyBlocks == 0) {
        std::printf("Dolby VSVDB: none\n");
    } else if (e.vsvdbVersion == 2) {
        std::printf("Dolby VSVDB: %u block(s), version 2, interface %u (%s)\n", e.dolbyBlocks,
                    e.vsvdbInterface,
                    e.vsvdbInterface >= 2 ? "standard and low latency" : "low latency only");
    } else {
        std::printf("Dolby VSVDB: %u block(s), version %u\n", e.dolbyBlocks, e.vsvdbVersion);
    }
    std::printf("verdict: %s\n", e.reason);
}

nlohmann::ordered_json ToJson(std::size_t bytes, const DvEdidEvidence& e) {
    nlohmann::ordered_json j;
    j["valid"] = e.valid;
    j["rgb50"] = e.rgb50;
    j["rgb60"] = e.rgb60;
    j["scdc"] = e.scdc;
    j["dolbyBlocks"] = e.dolbyBlocks;
    j["vsvdbVersion"] = e.vsvdbVersion;
    j["vsvdbInterface"] = e.vsvdbInterface;
    j["maxTmdsMhz"] = e.maxTmdsMhz;
    j["maxFrl"] = e.maxFrl;
    j["baseDeclared"] = e.baseDeclared;
    j["effectiveDeclared"] = e.effectiveDeclared;
    j["eeodbCount"] = e.eeodbCount;
    j["reason"] = e.reason;
    j["bytes"] = bytes;
    return j;
}

int RunEdid(std::span<const std::string> args) {
    CLI::App app{"Shows the link evidence and the verdict the library takes from a television's EDID.",
                 "edid"};
    ConfigureLabApp(app);
    std::string path;
    bool json = false;
    app.add_option("FILE", path,
                   "binary EDID (begins 00 FF FF FF FF FF FF 00), or a hex dump (edid-decode's, or one run "
                   "of hex digits)")
        ->required();
    app.add_flag("--json", json, "print one JSON object");
    app.footer(
        "A file that begins with the EDID header 00 FF FF FF FF FF FF 00 is a binary EDID; any other\n"
        "is a hex dump and must be one. A hex dump may be edid-decode's whole output (its hex part is\n"
        "read), in ASCII, UTF-8 or UTF-16 with a byte-order mark.\n"
        "Exit status: 0 the EDID was judged (also when the verdict rejects it), 2 unreadable, empty or\n"
        "malformed input.");
    if (auto exit = ParseLabCommandLine(app, args)) {
        return *exit;
    }
    return RunLabCommand("edid", [&] {
        std::error_code error;
        if (std::filesystem::exists(path, error) && !std::filesystem::is_regular_file(path, error)) {
            throw LabInputError(path + ": not a regular file");
        }
        const EdidInput input = DecodeEdidFile(ReadFileBytes(path, kMaxEdidFileBytes));
        const DvEdidEvidence evidence = ParseEdidEvidence(input.bytes);
        if (json) {
            std::printf("%s\n", JsonOutput(ToJson(input.bytes.size(), evidence)).c_str());
        } else {
            PrintText(input.bytes, input.hex, evidence);
        }
        return kExitOk;
    });
}

const LabCommandRegistration kRegistration{
    "edid", "show the link evidence and verdict of a television's EDID", &RunEdid};

} // namespace
} // namespace SIGWEAVE::LAB
