// The tunnel inspector: the television's side of the link. From a packed 8-bit RGB picture it recovers
// the 12-bit Y and C of every pixel, the metadata bits from pixel parity in raster order, the packets (all
// three repeats compared), their header and CRC-32/MPEG-2, the reassembled DM bytes, and a decoded view of
// the DM header and its extension blocks.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace SIGWEAVE::LAB {

// Memory order of the four bytes of a pixel.
enum class DvChannelOrder { Rgba, Bgra };

// A packed picture as the display receives it: 4 bytes per pixel, rows rowPitch bytes apart.
struct DvRgbPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rowPitch = 0; // 0: width × 4
    DvChannelOrder order = DvChannelOrder::Rgba;
    std::span<const uint8_t> bytes;
};

struct DvLinkSample {
    uint16_t y = 0; // 12-bit luma: G·16 + (B & 15)
    uint16_t c = 0; // 12-bit chroma (Cb on even, Cr on odd picture columns): R·16 + (B >> 4)
    uint8_t parity = 0;
};

DvLinkSample DecodeLinkPixel(uint8_t r, uint8_t g, uint8_t b);
// R, G, B of pixel (x, y); false outside the picture or when the bytes are too short for it.
bool ReadPixel(const DvRgbPicture& picture, uint32_t x, uint32_t y, std::array<uint8_t, 3>& rgb);
DvLinkSample SampleAt(const DvRgbPicture& picture, uint32_t x, uint32_t y);

struct DvInspectedPacket {
    std::array<uint8_t, 128> bytes{}; // the first repeat
    bool repeatsAgree = false;        // the three repeats carry the same 1024 bits
    uint8_t type = 0;                 // bits 7-6 of byte 0: 0 only, 1 first, 2 intermediate, 3 last
    bool typeByteClean = false;       // bits 5-0 of byte 0 are zero
    uint8_t sequence = 0;             // low nibble of byte 1
    bool sequenceNibblesAgree = false;
    uint16_t dmLength = 0; // types 0 and 1 only
    uint32_t crcStored = 0;
    uint32_t crcComputed = 0;
    bool crcOk = false;
};

struct DvDmBlock {
    uint32_t length = 0; // payload bytes after the level byte
    uint8_t level = 0;
    std::vector<uint8_t> payload;
    std::vector<std::pair<std::string, int32_t>> fields; // decoded payload of the known levels
};

struct DvDmView {
    bool headerValid = false; // at least 71 bytes
    uint8_t sceneRefresh = 0;
    std::array<int16_t, 9> yccToRgb{};
    std::array<uint32_t, 3> yccToRgbOffset{};
    std::array<int16_t, 9> rgbToLms{};
    uint16_t signalEotf = 0;
    uint16_t signalEotfParam0 = 0;
    uint16_t signalEotfParam1 = 0;
    uint32_t signalEotfParam2 = 0;
    uint8_t signalBitDepth = 0;
    uint8_t signalColorSpace = 0;
    uint8_t signalChromaFormat = 0;
    uint8_t signalFullRange = 0;
    uint16_t sourceMinPq = 0;
    uint16_t sourceMaxPq = 0;
    uint16_t sourceDiagonal = 0;
    uint8_t blockCount = 0;
    std::vector<DvDmBlock> blocks;
    bool blocksComplete = false; // every announced block was read and the bytes ended exactly after them
};

struct DvTunnelInspection {
    std::vector<DvInspectedPacket> packets;
    std::vector<uint8_t> dmBytes; // reassembled from the packets
    bool complete = false; // a run of valid packets ended with an only or last packet, all bytes present
    std::string error;     // why not complete
    DvDmView dm;
};

// The metadata bit of pixel index i (raster order): the parity of its 24 bits.
uint8_t MetadataBitAt(const DvRgbPicture& picture, uint32_t index);

// Reads up to maxPackets packets from the start of the picture and reassembles the DM bytes.
DvTunnelInspection InspectTunnel(const DvRgbPicture& picture, uint32_t maxPackets = 5);

// The DM header and blocks of DM bytes.
DvDmView DecodeDmBytes(std::span<const uint8_t> dm);

} // namespace SIGWEAVE::LAB
