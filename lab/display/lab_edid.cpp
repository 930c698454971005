/*
 * Turns a set of options into a 256-byte EDID held in one zero-filled vector. One writer fills
 * bytes 0-127 and another bytes 128-255, and whatever neither sets stays zero. Each writer
 * finishes with its own block's checksum, which has to follow the last change to that block. The
 * packed manufacturer letters serve both the EDID and the id in Windows' byte order, so the two
 * agree.
 */
#include "lab/display/lab_edid.h"

#include <algorithm>
#include <array>

namespace SIGWEAVE {

namespace {

constexpr std::size_t kBlock = 128;

// The packed big-endian letters of bytes 8-9.
uint16_t PackedLetters(const DvLabEdidOptions& options) {
    // Each letter becomes 1-26 in five bits, the first letter highest. G, S and M are 7, 19 and
    // 13, so the result is 7 * 1024 + 19 * 32 + 13 = 7789 = 0x1E6D.
    uint16_t packed = 0;
    for (const char letter : options.manufacturer) {
        packed = static_cast<uint16_t>((packed << 5) | ((letter - 'A' + 1) & 0x1F));
    }
    return packed;
}

void Checksum(std::vector<uint8_t>& edid, std::size_t block) {
    unsigned sum = 0;
    for (std::size_t i = block * kBlock; i < block * kBlock + kBlock - 1; ++i) {
        sum += edid[i];
    }
    // Brings the block's byte sum to a multiple of 256. A sum of 300 leaves 44 and gives 212; a
    // sum of 512 leaves 0, and the outer modulo turns 256 into 0.
    edid[block * kBlock + kBlock - 1] = static_cast<uint8_t>((256 - sum % 256) % 256);
}

void BaseBlock(const DvLabEdidOptions& options, std::vector<uint8_t>& edid) {
    const std::array<uint8_t, 8> header = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(header.begin(), header.end(), edid.begin());
    const uint16_t letters = PackedLetters(options);
    edid[8] = static_cast<uint8_t>(letters >> 8);
    edid[9] = static_cast<uint8_t>(letters);
    edid[10] = static_cast<uint8_t>(options.productCode);
    edid[11] = static_cast<uint8_t>(options.productCode >> 8);
    for (int i = 0; i < 4; ++i) {
        edid[12 + i] = static_cast<uint8_t>(options.serial >> (8 * i));
    }
    edid[16] = 1;           // week
    edid[17] = 2024 - 1990; // year
    edid[18] = 1;           // EDID 1.3
    edid[19] = 3;
    edid[20] = 0x80; // digital input
    edid[21] = 0xA0; // 160 x 90 cm
    edid[22] = 0x5A;
    edid[23] = 0x78; // gamma 2.2
    edid[24] = 0x0A; // RGB colour, preferred timing is native
    // Chromaticity (BT.709-like) and no established timings; standard timings unused (01 01).
    const std::array<uint8_t, 10> chroma = {0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54};
    std::copy(chroma.begin(), chroma.end(), edid.begin() + 25);
    for (std::size_t i = 38; i < 54; ++i) {
        edid[i] = 0x01;
    }
    // Preferred timing: 1920 x 1080 at 60 Hz, 148.5 MHz.
    const std::array<uint8_t, 18> dtd = {0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58,
                                         0x2C, 0x45, 0x00, 0x40, 0x84, 0x63, 0x00, 0x00, 0x1E};
    std::copy(dtd.begin(), dtd.end(), edid.begin() + 54);
    // Monitor name descriptor.
    const std::size_t name = 72;
    // The zero bytes before the tag, left from the vector's fill, mark this as a descriptor and
    // not a timing.
    edid[name + 3] = 0xFC;
    // A short name is ended by a line feed and padded with spaces: the default's 11 characters put
    // 0x0A at index 11 and 0x20 at index 12. A name of 13 gets no terminator, and characters
    // beyond that are dropped.
    for (std::size_t i = 0; i < 13; ++i) {
        edid[name + 5 + i] = i < options.monitorName.size()    ? static_cast<uint8_t>(options.monitorName[i])
                             : i == options.monitorName.size() ? 0x0A
                                                               : 0x20;
    }
    // Two dummy descriptors.
    edid[90 + 3] = 0x10;
    edid[108 + 3] = 0x10;
    edid[126] = 1; // one extension
    Checksum(edid, 0);
}

void CtaBlock(const DvLabEdidOptions& options, std::vector<uint8_t>& edid) {
    std::vector<uint8_t> blocks;
    // Video data block.
    std::vector<uint8_t> vics = {16, 31, 4, 19, 93, 94, 95};
    if (options.vic2160p50And60) {
        vics.push_back(96);
        vics.push_back(97);
    }
    // The header holds the tag in its top three bits and the payload length in the low five, so
    // the list must be complete by now: nine VICs give 0x49, seven give 0x47.
    blocks.push_back(static_cast<uint8_t>((2 << 5) | vics.size()));
    blocks.insert(blocks.end(), vics.begin(), vics.end());
    // HDMI VSDB (OUI 00-0C-03, stored least significant byte first).
    blocks.insert(blocks.end(), {static_cast<uint8_t>((3 << 5) | 7), 0x03, 0x0C, 0x00, 0x10, 0x00, 0x00,
                                 static_cast<uint8_t>(options.hdmiMaxTmdsMhz / 5)});
    // HDMI Forum VSDB (OUI C4-5D-D8), version 1.
    if (options.hdmiForumBlock) {
        blocks.insert(blocks.end(), {static_cast<uint8_t>((3 << 5) | 7), 0xD8, 0x5D, 0xC4, 0x01,
                                     static_cast<uint8_t>(options.hdmiForumMaxTmdsMhz / 5),
                                     static_cast<uint8_t>(options.scdc ? 0x80 : 0x00),
                                     static_cast<uint8_t>((options.maxFrl & 0x0F) << 4)});
    }
    // Dolby vendor-specific video data blocks (extended tag 1, OUI 00-D0-46), 12 bytes each.
    for (uint32_t i = 0; i < options.dolbyBlocks; ++i) {
        // The length of 11 leaves out the header byte itself. Version 2 is stored as 0x40 and
        // interface 2 as 0x4A.
        blocks.insert(blocks.end(),
                      {static_cast<uint8_t>((7 << 5) | 11), 0x01, 0x46, 0xD0, 0x00,
                       static_cast<uint8_t>((options.vsvdbVersion & 7) << 5), 0x40,
                       static_cast<uint8_t>(0x48 | (options.vsvdbInterface & 3)), 0x9B, 0x50, 0x7C, 0x26});
    }
    const std::size_t base = kBlock;
    edid[base] = 0x02;
    edid[base + 1] = 0x03;
    // The offset at which the data blocks end. With the default options they take 10 + 8 + 8 + 12
    // = 38 bytes, so this is 42.
    edid[base + 2] = static_cast<uint8_t>(4 + blocks.size());
    edid[base + 3] = 0xF0; // underscan, audio, YCbCr 4:4:4 and 4:2:2; no native DTDs
    std::copy(blocks.begin(), blocks.end(), edid.begin() + base + 4);
    Checksum(edid, 1);
}

} // namespace

uint16_t DvLabEdidManufactureId(const DvLabEdidOptions& options) {
    const uint16_t letters = PackedLetters(options);
    return static_cast<uint16_t>((letters >> 8) | ((letters & 0xFF) << 8));
}

std::vector<uint8_t> DvBuildLabEdid(const DvLabEdidOptions& options) {
    std::vector<uint8_t> edid(2 * kBlock, 0);
    BaseBlock(options, edid);
    CtaBlock(options, edid);
    return edid;
}

} // namespace SIGWEAVE
