// Parsers for the lab's option values ("WxH" sizes, "L,T,R,B" rectangles) and the progress line on
// stderr for runs of more than a few frames.
#pragma once

#include "lab/cli/text_output.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace SIGWEAVE::LAB {

struct DvSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

struct DvRectArg {
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
};

// "3840x2160" → {3840, 2160}. Both values 1..65535. Throws LabInputError naming `option`.
DvSize ParseSize(std::string_view text, std::string_view option);
// "0,280,3840,1880" → the rectangle (right and bottom exclusive). Throws LabInputError naming `option`.
DvRectArg ParseRect(std::string_view text, std::string_view option);

std::string SizeText(uint32_t width, uint32_t height);

// --fps as a player passes a frame rate, in the lab's plain decimal form: digits, optionally a point and
// more digits ("23.976", "60"), no leading zero, sign, exponent or space; finite and above 0. Throws
// LabInputError.
double ParseFps(const std::string& text);

// A plain decimal number ("12"; no sign, no leading zero, no "0x", no spaces) in [min, max]. Throws
// LabInputError "<option> '<text>' is not a decimal number" or "... is not in <min>..<max>".
uint64_t ParseDecimal(std::string_view text, uint64_t min, uint64_t max, std::string_view option);

// The length of the valid UTF-8 sequence at the start of text: 0 when it does not start with one (or is
// empty).
size_t Utf8SequenceLength(std::string_view text);

// A JSON key in the lab's style: "source_max_pq" → "sourceMaxPq" (camelCase, as `metadata --json`).
std::string CamelCaseKey(std::string_view name);

// Prints "<label>: frame i/n" on stderr every few frames when a run has more than kProgressMinFrames.
class CDvProgress {
public:
    static constexpr uint64_t kProgressMinFrames = 8;
    CDvProgress(std::string label, uint64_t total) : m_label(std::move(label)), m_total(total) {}
    void Frame(uint64_t done); // done = frames finished so far
    void Finish();

private:
    std::string m_label;
    uint64_t m_total;
    bool m_printed = false;
};

} // namespace SIGWEAVE::LAB
