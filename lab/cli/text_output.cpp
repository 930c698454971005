#include "lab/cli/text_output.h"

#include "lab/cli/options.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace SIGWEAVE::LAB {

namespace {

// The code point of a valid UTF-8 sequence of `length` bytes at the start of text.
uint32_t CodePoint(std::string_view text, std::size_t length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (length == 1) {
        return byte(0);
    }
    uint32_t code = byte(0) & (0x7fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        code = (code << 6) | (byte(i) & 0x3fu);
    }
    return code;
}

// C1 controls and the bidirectional embeddings, overrides and isolates.
bool IsHidden(uint32_t code) {
    return (code >= 0x80 && code <= 0x9f) || (code >= 0x202a && code <= 0x202e) ||
           (code >= 0x2066 && code <= 0x2069);
}

void AppendEscape(std::string& out, const char* format, unsigned value) {
    char escaped[16]; // "\\u" and up to eight hex digits
    std::snprintf(escaped, sizeof escaped, format, value);
    out += escaped;
}

} // namespace

std::string OneLine(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = Utf8SequenceLength(text);
        const auto byte = static_cast<unsigned char>(text[0]);
        if (length == 0) {
            AppendEscape(line, "\\x%02x", byte);
            text.remove_prefix(1);
            continue;
        }
        const uint32_t code = CodePoint(text, length);
        if (code == '\n') {
            line += "\\n";
        } else if (code == '\r') {
            line += "\\r";
        } else if (code < 0x20 || code == 0x7f) {
            AppendEscape(line, "\\x%02x", code);
        } else if (IsHidden(code)) {
            AppendEscape(line, "\\u%04x", code);
        } else {
            line += text.substr(0, length);
        }
        text.remove_prefix(length);
    }
    return line;
}

std::string JsonText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = Utf8SequenceLength(text);
        if (length == 0) {
            AppendEscape(out, "\\x%02x", static_cast<unsigned char>(text[0]));
            text.remove_prefix(1);
        } else {
            out += text.substr(0, length);
            text.remove_prefix(length);
        }
    }
    return out;
}

namespace {

// The dumped document is valid UTF-8 whose only non-ASCII bytes lie inside strings: a hidden character
// there is replaced by its \u escape, which a JSON reader reads back as the same character.
std::string EscapeHidden(std::string dumped) {
    std::string out;
    out.reserve(dumped.size());
    std::string_view text = dumped;
    while (!text.empty()) {
        const std::size_t length = std::max<std::size_t>(1, Utf8SequenceLength(text));
        if (length > 1 && IsHidden(CodePoint(text, length))) {
            AppendEscape(out, "\\u%04x", CodePoint(text, length));
        } else {
            out += text.substr(0, length);
        }
        text.remove_prefix(length);
    }
    return out;
}

} // namespace

std::string JsonOutput(const nlohmann::ordered_json& document, int indent) {
    return EscapeHidden(document.dump(indent));
}

std::string JsonOutput(const nlohmann::json& document, int indent) {
    return EscapeHidden(document.dump(indent));
}

} // namespace SIGWEAVE::LAB
