// sigweave-lab edid FILE [--json]
//
// Shows what the library makes of a television's EDID before it trusts the link with 3840x2160 at the
// high rates: the declared size (with an HF-EEODB override), trailing bytes, the CTA video and HDMI
// capability, the Dolby VSVDB, and the verdict. FILE is a binary EDID or a hex dump: edid-decode's (16
// spaced bytes a line, blank lines between blocks) or one run of hex digits, with whitespace and line
// breaks anywhere. A rejected EDID is a result, not an error (exit 0); an unreadable file or malformed
// hex is bad input (one line on stderr, exit 2).
#include "lab/cli/cli_parse.h"
#include "lab/cli/command.h"
#include "lab/cli/lab_error.h"
#include "lab/cli/picture_file.h"

#include "sigweave/output/edid_evidence.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace SIGWEAVE::LAB {
namespace {

// A hex dump of the largest EDID (32768 bytes) as edid-decode prints it takes about 100 KiB; anything
// far beyond is not an EDID.
constexpr uint64_t kMaxEdidFileBytes = uint64_t{1} << 20;

bool IsTextByte(uint8_t c) {
    return (c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool IsSpace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
int HexValue(uint8_t c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

struct EdidInput {
    std::vector<std::byte> bytes;
    bool hex = false;
};

// A file of printable text is a hex dump and must be one; anything else is a binary EDID (whose header
// bytes 00 and FF are never text).
EdidInput DecodeEdidFile(const std::vector<uint8_t>& file) {
    EdidInput input;
    bool text = !file.empty();
    for (uint8_t c : file) {
        text = text && IsTextByte(c);
    }
    if (!text) {
        input.bytes.resize(file.size());
        for (std::size_t i = 0; i < file.size(); ++i) {
            input.bytes[i] = std::byte{file[i]};
        }
        return input;
    }
    input.hex = true;
    std::size_t line = 1;
    std::size_t column = 0;
    int high = -1;
    std::size_t digits = 0;
    for (uint8_t c : file) {
        ++column;
        if (c == '\n') {
            ++line;
            column = 0;
            continue;
        }
        if (IsSpace(c)) {
            continue;
        }
        const int value = HexValue(c);
        if (value < 0) {
            throw LabInputError("malformed hex: '" + std::string(1, static_cast<char>(c)) + "' at line " +
                                std::to_string(line) + ", column " + std::to_string(column) +
                                " is not a hex digit");
        }
        ++digits;
        if (high < 0) {
            high = value;
        } else {
            input.bytes.push_back(static_cast<std::byte>(high << 4 | value));
            high = -1;
        }
    }
    if (digits == 0) {
        throw LabInputError("malformed hex: no hex digits");
    }
    if (high >= 0) {
        throw LabInputError("malformed hex: odd number of hex digits (" + std::to_string(digits) + ")");
    }
    return input;
}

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
    std::printf("declared: base %zu bytes, effective %zu bytes, HF-EEODB %s\n", e.baseDeclared,
                e.effectiveDeclared,
                e.eeodbCount != 0 ? ("extension count " + std::to_string(e.eeodbCount)).c_str() : "none");
    std::printf("trailing: %s\n", TrailingText(bytes, e).c_str());
    std::printf("structure: %s\n", e.valid ? "valid" : "invalid");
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
    std::string path;
    bool json = false;
    app.add_option("FILE", path, "binary EDID, or a hex dump (edid-decode's, or one run of hex digits)")
        ->required();
    app.add_flag("--json", json, "print one JSON object");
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
            std::printf("%s\n", ToJson(input.bytes.size(), evidence).dump().c_str());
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
