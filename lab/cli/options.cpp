#include "lab/cli/options.h"

#include "lab/cli/lab_error.h"

#include <charconv>
#include <cstdio>
#include <vector>

namespace SIGWEAVE::LAB {

namespace {

bool ParseU32(std::string_view text, uint32_t& value) {
    if (text.empty()) {
        return false;
    }
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

} // namespace

std::string SizeText(uint32_t width, uint32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

DvSize ParseSize(std::string_view text, std::string_view option) {
    const size_t x = text.find('x');
    DvSize size;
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

} // namespace SIGWEAVE::LAB
