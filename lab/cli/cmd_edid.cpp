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

// Every EDID begins with this fixed header: a file that does is a binary EDID, any other is text.
constexpr uint8_t kEdidHeader[] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};

bool HasEdidHeader(std::span<const uint8_t> file) {
    return file.size() >= std::size(kEdidHeader) &&
           std::equal(std::begin(kEdidHeader), std::end(kEdidHeader), file.begin());
}

// A character that is no hex digit, as the error names it: the character itself, or the byte's value
// when it is a control character or no UTF-8 (a stray byte, a NUL, a DOS end-of-file mark).
std::string CharacterText(std::string_view at) {
    const std::size_t length = Utf8SequenceLength(at);
    const auto c = static_cast<uint8_t>(at[0]);
    if (length == 0 || (length == 1 && (c < 0x20 || c == 0x7f))) {
        char text[16];
        std::snprintf(text, sizeof text, "byte 0x%02x", unsigned{c});
        return text;
    }
    return "'" + std::string(at.substr(0, length)) + "'";
}

// A dump saved as UTF-16 (Windows shells write it so), with its byte-order mark, as the same text in
// UTF-8 (only ASCII can belong to a dump; anything else becomes a character the hex reader names).
std::string Utf16Text(std::string_view file, bool little) {
    if (file.size() % 2 != 0) {
        throw LabInputError("malformed hex: UTF-16 text with an odd number of bytes");
    }
    std::string text;
    for (std::size_t i = 0; i < file.size(); i += 2) {
        const auto a = static_cast<uint8_t>(file[i]);
        const auto b = static_cast<uint8_t>(file[i + 1]);
        const unsigned unit = little ? (b << 8 | a) : (a << 8 | b);
        text += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return text;
}

// edid-decode's whole output: a "edid-decode (hex):" line, the dump, a line of dashes, then the decoded
// text. Gives the dump's part of the text (with as many line breaks before it as the header took, so that
// positions stay those of the file); any other text unchanged.
std::string_view EdidDecodeDump(std::string_view text, std::size_t& headerLines) {
    headerLines = 0;
    constexpr std::string_view kHeader = "edid-decode (hex):";
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || text.substr(first, kHeader.size()) != kHeader) {
        return text;
    }
    std::size_t at = first + kHeader.size();
    headerLines = static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n'));
    text.remove_prefix(at);
    for (std::size_t line = 0; line < text.size();) {
        const std::size_t next = text.find('\n', line);
        if (text.substr(line, 4) == "----") {
            return text.substr(0, line);
        }
        line = next == std::string_view::npos ? text.size() : next + 1;
    }
    return text;
}

struct EdidInput {
    std::vector<std::byte> bytes;
    bool hex = false;
};

// A file that begins with the EDID header is a binary EDID; any other is a hex dump and must be one.
EdidInput DecodeEdidFile(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) {
        throw LabInputError("empty file (no EDID)");
    }
    EdidInput input;
    if (HasEdidHeader(bytes)) {
        input.bytes.resize(bytes.size());
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            input.bytes[i] = std::byte{bytes[i]};
        }
        return input;
    }
    std::string_view file(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string utf16;
    if (file.starts_with("\xff\xfe") || file.starts_with("\xfe\xff")) {
        utf16 = Utf16Text(file.substr(2), file[0] == '\xff');
        file = utf16;
    } else if (file.starts_with("\xef\xbb\xbf")) {
        file.remove_prefix(3);
    }
    input.hex = true;
    std::size_t line = 1;
    file = EdidDecodeDump(file, line);
    ++line;
    std::size_t column = 0;
    int high = -1;
    std::size_t digits = 0;
    while (!file.empty()) {
        const auto c = static_cast<uint8_t>(file[0]);
        const std::size_t length = std::max<std::size_t>(1, Utf8SequenceLength(file));
        ++column;
        if (c == '\n') {
            ++line;
            column = 0;
        } else if (!IsSpace(c)) {
            const int value = HexValue(c);
            if (value < 0) {
                throw LabInputError("malformed hex: " + CharacterText(file) + " at line " +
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
        file.remove_prefix(length);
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
