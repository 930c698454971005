/*
 * Makes names and texts fit for log lines and size limits, working from the arguments alone with
 * no shared state.
 */
#include "sigweave/diagnostics/diagnostic_text.h"

#include "sigweave/platform/ports.h"

#include <cstdio>

namespace SIGWEAVE {

std::string DvEscapeForLog(std::string_view utf8, bool quoted) {
    std::string out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters; the cast keeps UTF-8 characters whole.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || (quoted && (c == '"' || c == '\\'))) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", unsigned{byte});
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

std::string DvProcessDisplayName(std::wstring_view imagePath) {
    const size_t slash = imagePath.find_last_of(L"\\/");
    const std::wstring_view base = slash == std::wstring_view::npos ? imagePath : imagePath.substr(slash + 1);
    if (base.empty()) {
        return "the player";
    }
    return DvEscapeForLog(DvUtf8FromWide(base));
}

size_t DvUtf8PrefixLength(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return text.size();
    }
    // The text is longer than maxBytes here, so text[length] exists. Bytes 61 C3 A9 with maxBytes
    // 2: A9 is a continuation byte, so the result is 1.
    size_t length = maxBytes;
    // Step back over continuation bytes to the lead byte of the character that would be cut.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
        --length;
    }
    return length;
}

} // namespace SIGWEAVE
