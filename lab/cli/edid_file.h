// A television's EDID as the lab's commands read it from a file: a binary EDID (it begins with the EDID
// header 00 FF FF FF FF FF FF 00) or, when it does not, a hex dump: edid-decode's (16 spaced bytes a line,
// blank lines between blocks; also its whole output, of which the dump is read) or one run of hex digits,
// with whitespace and line breaks anywhere, in ASCII, UTF-8 or UTF-16 with a byte-order mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace SIGWEAVE::LAB {

struct EdidInput {
    std::vector<std::byte> bytes;
    bool hex = false; // read from a hex dump
};

// Throws LabInputError for an empty file and for malformed hex.
EdidInput DecodeEdidFile(const std::vector<uint8_t>& bytes);

} // namespace SIGWEAVE::LAB
