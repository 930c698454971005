#include "lab/cli/edid_file.h"

#include "lab/cli/lab_error.h"
#include "lab/cli/options.h"
#include "lab/cli/text_output.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace SIGWEAVE::LAB {
namespace {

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

} // namespace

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

} // namespace SIGWEAVE::LAB
