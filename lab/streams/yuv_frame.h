// DvYuvFrame: one 4:2:0 picture with 10-bit code values, and its two raw byte layouts.
//
// The layouts are the ones the host hands the library as CPU planes and the ones ffmpeg writes with
// `-f rawvideo`:
//   p010le      (layer kind 1): a luma plane of 16-bit little-endian samples, then one plane of
//               interleaved Cb/Cr pairs; every sample holds its 10-bit value in the high 10 bits.
//   yuv420p10le (layer kind 2): three planes (Y, Cb, Cr) of 16-bit little-endian samples holding the
//               10-bit value in the low 10 bits.
// Both take 3 x width x height bytes per frame (width and height even).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace SIGWEAVE::LAB {

enum class DvRawFormat : int32_t {
    P010le = 1,      // layer kind 1
    Yuv420p10le = 2, // layer kind 2
};

// "p010le" / "yuv420p10le" (ffmpeg's pix_fmt names).
std::optional<DvRawFormat> ParseRawFormat(std::string_view name);
std::string_view RawFormatName(DvRawFormat format);

inline constexpr uint16_t kDvMaxCode10 = 1023;

struct DvYuvFrame {
    uint32_t width = 0;       // luma width, even
    uint32_t height = 0;      // luma height, even
    std::vector<uint16_t> y;  // width x height, row-major, 0..1023
    std::vector<uint16_t> cb; // width/2 x height/2
    std::vector<uint16_t> cr; // width/2 x height/2

    uint32_t ChromaWidth() const { return width / 2; }
    uint32_t ChromaHeight() const { return height / 2; }
    uint16_t Y(uint32_t x, uint32_t row) const { return y[size_t{row} * width + x]; }
    uint16_t Cb(uint32_t cx, uint32_t crow) const { return cb[size_t{crow} * ChromaWidth() + cx]; }
    uint16_t Cr(uint32_t cx, uint32_t crow) const { return cr[size_t{crow} * ChromaWidth() + cx]; }
};

// A zeroed frame of the given (even, non-zero) size; throws std::invalid_argument otherwise.
DvYuvFrame MakeYuvFrame(uint32_t width, uint32_t height);

// Bytes of one raw frame: 3 x width x height for both layouts (0 when the size is odd or zero, or the
// count does not fit in size_t).
size_t RawFrameBytes(uint32_t width, uint32_t height);

// Serialises a frame into the raw layout.
std::vector<std::byte> EncodeRawFrame(const DvYuvFrame& frame, DvRawFormat format);

// Reads one raw frame of exactly RawFrameBytes(width, height) bytes. Returns nothing, with a reason in
// *error, when the byte count is wrong or a yuv420p10le sample exceeds 10 bits (a sign that the file is
// not that format).
std::optional<DvYuvFrame> DecodeRawFrame(std::span<const std::byte> bytes, uint32_t width, uint32_t height,
                                         DvRawFormat format, std::string* error);

} // namespace SIGWEAVE::LAB
