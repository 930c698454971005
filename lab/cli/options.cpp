/*
 * Turns command-line text into checked values and prints progress for long runs. Each option
 * parser either returns a value taken from the whole text or throws LabInputError quoting the
 * option and what was typed, so callers need no second check of the form. Sizes and rectangles go
 * through one strict unsigned parser; decimals and frame rates first check the characters, then
 * convert. The text helpers keep no state; only the progress object remembers something between
 * calls.
 */
#include "lab/cli/options.h"

#include "lab/cli/lab_error.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace SIGWEAVE::LAB {

// Decodes one code point and returns its byte count. The bytes E2 82 AC give 2, then 0x82, then
// 0x20AC, which is at least 0x800, so the result is 3.
size_t Utf8SequenceLength(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    uint32_t min = 0;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        min = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        min = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        // Leads 80 to BF are continuation bytes, C0 and C1 could only start overlong forms, and F5
        // upward would pass 0x10FFFF, so none of them starts a sequence.
        min = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    // Keeps the payload bits of the lead byte: mask 0x1F for length 2, 0x0F for 3, 0x07 for 4.
    uint32_t code = lead & (0x7fu >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(i) & 0x3fu);
    }
    const bool surrogate = code >= 0xd800 && code <= 0xdfff;
    // The minimum refuses overlong forms that the lead byte alone lets through: E0 80 80 decodes
    // to 0, below 0x800.
    return code < min || code > 0x10ffff || surrogate ? 0 : length;
}

namespace {

// The number must fill the text: "12a" stops before the end and fails, as do a sign, a space and
// 4294967296. Leading zeros pass here, unlike in ParseDecimal.
bool ParseU32(std::string_view text, uint32_t& value) {
    if (text.empty()) {
        return false;
    }
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

} // namespace

uint64_t ParseDecimal(std::string_view text, uint64_t min, uint64_t max, std::string_view option) {
    const std::string quoted = std::string(option) + " '" + std::string(text) + "'";
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    if (!digits || (text.size() > 1 && text[0] == '0')) {
        throw LabInputError(quoted + " is not a decimal number (digits only, no leading zero)");
    }
    uint64_t value = 0;
    // With only digits left, conversion can fail only by overflow, so a number too big for 64 bits
    // gets the range message.
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || value < min || value > max) {
        throw LabInputError(quoted + " is not in " + std::to_string(min) + ".." + std::to_string(max));
    }
    return value;
}

std::string CamelCaseKey(std::string_view name) {
    std::string key;
    bool upper = false;
    for (const char c : name) {
        if (c == '_') {
            // An underscore before the first kept character is dropped without raising the next
            // letter, so "_max_pq" gives "maxPq".
            upper = !key.empty();
            continue;
        }
        key += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        upper = false;
    }
    return key;
}

std::string SizeText(uint32_t width, uint32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

DvSize ParseSize(std::string_view text, std::string_view option) {
    const size_t x = text.find('x');
    DvSize size;
    // The missing "x" is tested first because the substr calls depend on its position. A second
    // "x", as in "1920x1080x2", stays in the height part and fails there.
    if (x == std::string_view::npos || !ParseU32(text.substr(0, x), size.width) ||
        !ParseU32(text.substr(x + 1), size.height) || size.width == 0 || size.height == 0 ||
        size.width > 65535 || size.height > 65535) {
        throw LabInputError(std::string(option) + " '" + std::string(text) +
                            "' is not a size WIDTHxHEIGHT (1 to 65535 each)");
    }
    return size;
}

DvRectArg ParseRect(std::string_view text, std::string_view option) {
    std::vector<uint32_t> values;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        uint32_t value = 0;
        const std::string_view part =
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (!ParseU32(part, value)) {
            // Clearing makes the count check fail even when four good values came before the bad
            // part, as in "0,0,10,10,". The order of the edges is not checked here.
            values.clear();
            break;
        }
        values.push_back(value);
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    if (values.size() != 4) {
        throw LabInputError(std::string(option) + " '" + std::string(text) +
                            "' is not a rectangle LEFT,TOP,RIGHT,BOTTOM");
    }
    return DvRectArg{values[0], values[1], values[2], values[3]};
}

void CDvProgress::Frame(uint64_t done) {
    if (m_total <= kProgressMinFrames) {
        return;
    }
    // About twenty lines for a long run: 240 frames print every 12. Shorter runs print every 4
    // frames, and the last frame is printed even off the step: 10 frames give 4, 8 and 10.
    const uint64_t step = m_total >= 100 ? m_total / 20 : 4;
    if (done % step == 0 || done == m_total) {
        std::fprintf(stderr, "%s: frame %llu/%llu\n", m_label.c_str(), static_cast<unsigned long long>(done),
                     static_cast<unsigned long long>(m_total));
        m_printed = true;
    }
}

void CDvProgress::Finish() {
    if (m_printed) {
        std::fflush(stderr);
    }
}

// A frame rate as a player passes it, in the lab's plain decimal form: digits, optionally a point and more
// digits ("23.976", "60", "0.5"), no leading zero, sign, exponent or space; finite and above 0.
double ParseFps(const std::string& text) {
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    // Without a point a dummy "1" satisfies the digit check, while "24." leaves an empty fraction
    // and is refused.
    const std::string fraction = point == std::string::npos ? "1" : text.substr(point + 1);
    const auto digits = [](const std::string& part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
    };
    double fps = 0.0;
    const char* end = text.data() + text.size();
    const bool plain = digits(whole) && digits(fraction) && (whole.size() == 1 || whole[0] != '0');
    const auto [stop, error] = std::from_chars(text.data(), end, fps, std::chars_format::fixed);
    // An out-of-range result is let through here, since its form is right; the next check reports
    // it with the range message.
    if (!plain || (error != std::errc() && error != std::errc::result_out_of_range) || stop != end) {
        throw LabInputError(
            "--fps '" + OneLine(text) +
            "' is not a plain decimal frame rate (digits, optionally a point and more digits, "
            "for example 23.976)");
    }
    if (error == std::errc::result_out_of_range || !std::isfinite(fps) || fps <= 0.0) {
        throw LabInputError("--fps '" + OneLine(text) +
                            "' is out of range (a frame rate above 0 that a double holds)");
    }
    return fps;
}

} // namespace SIGWEAVE::LAB
