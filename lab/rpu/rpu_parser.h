// The RPU parser: a Dolby Vision RPU NAL unit into a DvRpuFrame, every read bounds-checked.
//
//   CDvRpuParser parser;                      // one per stream: an RPU may reuse an earlier mapping
//   DvRpuParseResult r = parser.ParseNal(nal); // the NAL unit as the stream carries it
//   if (!r.frame) { ... r.error ... }
//
// Checked, in this order: the NAL header (type 62), the prefix byte 0x19, the terminator 0x80 (after any
// trailing zero bytes), the CRC-32/MPEG-2 over the payload between them, then the syntax: the header
// (rpu_type 2, VDR sequence info present, rpu_format without the unsupported bits, bit depths 8..16,
// coef_log2_denom at most 32), the mapping (at most 9 pivots per curve, polynomial orders 1 and 2 without
// linear interpolation, MMR orders 1 to 3, NLQ method 0), the colour metadata, and the extension blocks
// of both groups, each skipped by its declared length. Coefficients that do not fit in 64 bits, fields
// that run past the payload and references to mappings never defined are errors. A failed parse leaves
// the parser's state as it was.
#pragma once

#include "lab/rpu/rpu_frame.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace SIGWEAVE::LAB {

struct DvRpuParseResult {
    std::optional<DvRpuFrame> frame;
    std::string error; // why there is no frame
};

class CDvRpuParser {
public:
    // A whole NAL unit: the 2-byte header of type 62, then the payload with its emulation-prevention
    // bytes.
    DvRpuParseResult ParseNal(std::span<const uint8_t> nal);
    // The payload after the NAL header, with emulation-prevention bytes (as a decoder hands the raw RPU).
    DvRpuParseResult ParsePayload(std::span<const uint8_t> payload);
    // The payload without emulation-prevention bytes, starting with the prefix byte.
    DvRpuParseResult ParseRbsp(std::span<const uint8_t> rbsp);
    // Forgets the mappings of earlier RPUs (a seek, a new stream).
    void Reset() { m_mappings = {}; }

private:
    std::array<std::optional<DvDataMapping>, kDvMaxDmId + 1> m_mappings{};
};

// The NAL payload bytes with every emulation-prevention byte (the 0x03 of 00 00 03) removed.
[[nodiscard]] std::vector<uint8_t> RemoveEmulationPrevention(std::span<const uint8_t> payload);

} // namespace SIGWEAVE::LAB
