// Helpers shared by the metadata tests: blob views, hex dumps and a block walker over DM bytes.
#pragma once

#include "sigweave/metadata/metadata.h"
#include "sigweave/metadata/testing/blob_writer.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace SIGWEAVE::TEST {

inline DvMetadataBlob View(const std::vector<std::byte>& blob) {
    return {blob.data(), blob.size()};
}

inline std::string Hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    char two[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

inline std::vector<std::uint8_t> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

struct DmBlock {
    std::uint8_t level;
    std::vector<std::uint8_t> payload;
};

// The blocks after the 71-byte header (the walk trusts the bytes: use on bytes the code produced).
inline std::vector<DmBlock> Blocks(std::span<const std::uint8_t> dm) {
    std::vector<DmBlock> blocks;
    std::size_t at = kDmHeaderSize;
    for (std::size_t i = 0; i < dm[kDmBlockCountOffset] && at + 5 <= dm.size(); ++i) {
        const std::size_t length = (std::size_t{dm[at]} << 24) | (std::size_t{dm[at + 1]} << 16) |
                                   (std::size_t{dm[at + 2]} << 8) | dm[at + 3];
        blocks.push_back({dm[at + 4],
                          {dm.begin() + static_cast<std::ptrdiff_t>(at + 5),
                           dm.begin() + static_cast<std::ptrdiff_t>(at + 5 + length)}});
        at += 5 + length;
    }
    return blocks;
}

inline std::vector<int> Levels(std::span<const std::uint8_t> dm) {
    std::vector<int> levels;
    for (const DmBlock& block : Blocks(dm)) {
        levels.push_back(block.level);
    }
    return levels;
}

} // namespace SIGWEAVE::TEST
