// The lab's EDID file reader over any bytes: only LabInputError may come out. A file read as hex
// holds no more bytes than half its hex digits. Whatever it reads, written back as one run of hex digits
// and as an edid-decode dump (16 spaced bytes a line, a blank line between blocks), reads back to the
// same bytes; and a binary file reads as itself.
#include "lab/cli/edid_file.h"
#include "lab/cli/lab_error.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace SIGWEAVE::LAB;

std::optional<EdidInput> Decode(const std::vector<uint8_t>& file) {
    try {
        return DecodeEdidFile(file);
    } catch (const LabInputError&) {
        return std::nullopt;
    }
}

std::vector<uint8_t> HexRun(const std::vector<std::byte>& bytes) {
    std::vector<uint8_t> text;
    char pair[3];
    for (const std::byte b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(b));
        text.insert(text.end(), pair, pair + 2);
    }
    text.push_back('\n');
    return text;
}

std::vector<uint8_t> HexDump(const std::vector<std::byte>& bytes) {
    std::string text;
    char cell[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(cell, sizeof cell, "%02x", static_cast<unsigned>(bytes[i]));
        text += cell;
        text += (i % 16 == 15 || i + 1 == bytes.size()) ? "\n" : " ";
        if (i % 128 == 127 && i + 1 != bytes.size()) {
            text += "\n";
        }
    }
    return {text.begin(), text.end()};
}

void SameBytes(const std::vector<uint8_t>& file, const std::vector<std::byte>& expected) {
    const std::optional<EdidInput> again = Decode(file);
    if (!again || !again->hex || again->bytes != expected) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<uint8_t> file(data, data + size);
    const std::optional<EdidInput> read = Decode(file);
    if (!read) {
        return 0;
    }
    if (read->bytes.empty()) {
        __builtin_trap(); // an empty EDID is an error, never a result
    }
    if (read->hex) {
        if (read->bytes.size() > size / 2) {
            __builtin_trap();
        }
    } else if (read->bytes.size() != size || !std::equal(read->bytes.begin(), read->bytes.end(),
                                                         reinterpret_cast<const std::byte*>(data))) {
        __builtin_trap();
    }
    SameBytes(HexRun(read->bytes), read->bytes);
    SameBytes(HexDump(read->bytes), read->bytes);
    return 0;
}
