/*
 * Allocates 10-bit 4:2:0 frames and converts them to and from two raw byte layouts. RawFrameBytes
 * fixes the size of both layouts: EncodeRawFrame allocates by it and DecodeRawFrame accepts
 * nothing else. Samples are kept as plain 0..1023 codes in memory, so the shift by 6 that p010le
 * needs happens only at this boundary. Bytes are assembled one by one, which makes the result
 * independent of the machine's byte order.
 */
#include "lab/streams/yuv_frame.h"

#include <limits>
#include <stdexcept>

namespace SIGWEAVE::LAB {

namespace {

// Does no bounds check: the caller must ensure that offset + 1 is inside the span. DecodeRawFrame
// does so by comparing the total size first.
uint16_t ReadLe16(std::span<const std::byte> bytes, size_t offset) {
    return static_cast<uint16_t>(std::to_integer<uint16_t>(bytes[offset]) |
                                 (std::to_integer<uint16_t>(bytes[offset + 1]) << 8));
}

void WriteLe16(std::vector<std::byte>& bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<std::byte>(value & 0xFF);
    bytes[offset + 1] = static_cast<std::byte>(value >> 8);
}

} // namespace

std::optional<DvRawFormat> ParseRawFormat(std::string_view name) {
    if (name == "p010le") {
        return DvRawFormat::P010le;
    }
    if (name == "yuv420p10le") {
        return DvRawFormat::Yuv420p10le;
    }
    return std::nullopt;
}

std::string_view RawFormatName(DvRawFormat format) {
    return format == DvRawFormat::P010le ? "p010le" : "yuv420p10le";
}

DvYuvFrame MakeYuvFrame(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || (width & 1) != 0 || (height & 1) != 0) {
        throw std::invalid_argument("a 4:2:0 frame needs an even, non-zero width and height");
    }
    DvYuvFrame frame;
    frame.width = width;
    frame.height = height;
    // Widening before the multiplication keeps the product from wrapping in 32 bits.
    frame.y.assign(size_t{width} * height, 0);
    frame.cb.assign(size_t{width / 2} * (height / 2), 0);
    frame.cr.assign(frame.cb.size(), 0);
    return frame;
}

size_t RawFrameBytes(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || (width & 1) != 0 || (height & 1) != 0) {
        return 0;
    }
    const uint64_t samples = uint64_t{width} * height; // below 2^64: both factors are below 2^32
    // This matters where size_t is 32 bits wide: the byte count could wrap to a small number and
    // pass for a valid size.
    if (samples > std::numeric_limits<size_t>::max() / 3) {
        return 0;
    }
    return static_cast<size_t>(samples * 3);
}

std::vector<std::byte> EncodeRawFrame(const DvYuvFrame& frame, DvRawFormat format) {
    const size_t lumaSamples = frame.y.size();
    const size_t chromaSamples = frame.cb.size();
    // The buffer is sized from width and height while the loops run over the planes' own sizes, so
    // the planes must match the dimensions, as MakeYuvFrame sets them up.
    std::vector<std::byte> bytes(RawFrameBytes(frame.width, frame.height));
    if (format == DvRawFormat::P010le) {
        for (size_t i = 0; i < lumaSamples; ++i) {
            WriteLe16(bytes, 2 * i, static_cast<uint16_t>(frame.y[i] << 6));
        }
        // For 640x360 there are 230400 luma samples, so the pairs start at byte 460800 and the
        // frame ends at 691200.
        const size_t chroma = 2 * lumaSamples;
        for (size_t i = 0; i < chromaSamples; ++i) {
            WriteLe16(bytes, chroma + 4 * i, static_cast<uint16_t>(frame.cb[i] << 6));
            WriteLe16(bytes, chroma + 4 * i + 2, static_cast<uint16_t>(frame.cr[i] << 6));
        }
    } else {
        for (size_t i = 0; i < lumaSamples; ++i) {
            WriteLe16(bytes, 2 * i, frame.y[i]);
        }
        // For 640x360 Cb starts at byte 460800 and Cr at 460800 + 115200 = 576000.
        const size_t cbPlane = 2 * lumaSamples;
        const size_t crPlane = cbPlane + 2 * chromaSamples;
        for (size_t i = 0; i < chromaSamples; ++i) {
            WriteLe16(bytes, cbPlane + 2 * i, frame.cb[i]);
            WriteLe16(bytes, crPlane + 2 * i, frame.cr[i]);
        }
    }
    return bytes;
}

std::optional<DvYuvFrame> DecodeRawFrame(std::span<const std::byte> bytes, uint32_t width, uint32_t height,
                                         DvRawFormat format, std::string* error) {
    const size_t expected = RawFrameBytes(width, height);
    // The test for 0 is needed as well: an empty input with an odd or zero size would otherwise
    // match, and MakeYuvFrame would throw instead of the error being returned.
    if (expected == 0 || bytes.size() != expected) {
        if (error != nullptr) {
            *error = "a " + std::to_string(width) + "x" + std::to_string(height) + " frame needs " +
                     std::to_string(expected) + " bytes, got " + std::to_string(bytes.size());
        }
        return std::nullopt;
    }
    DvYuvFrame frame = MakeYuvFrame(width, height);
    const size_t lumaSamples = frame.y.size();
    const size_t chromaSamples = frame.cb.size();
    if (format == DvRawFormat::P010le) {
        for (size_t i = 0; i < lumaSamples; ++i) {
            // The shift drops the low 6 bits, so any 16-bit input yields at most 1023 and no range
            // check is needed here.
            frame.y[i] = static_cast<uint16_t>(ReadLe16(bytes, 2 * i) >> 6);
        }
        const size_t chroma = 2 * lumaSamples;
        for (size_t i = 0; i < chromaSamples; ++i) {
            frame.cb[i] = static_cast<uint16_t>(ReadLe16(bytes, chroma + 4 * i) >> 6);
            frame.cr[i] = static_cast<uint16_t>(ReadLe16(bytes, chroma + 4 * i + 2) >> 6);
        }
        return frame;
    }
    // Fills one plane starting at byte base and stops at the first sample above 1023, naming the
    // plane and sample index in the error.
    const auto take = [&](std::vector<uint16_t>& plane, size_t base, const char* name) {
        for (size_t i = 0; i < plane.size(); ++i) {
            const uint16_t value = ReadLe16(bytes, base + 2 * i);
            if (value > kDvMaxCode10) {
                if (error != nullptr) {
                    *error = std::string(name) + " sample " + std::to_string(i) + " is " +
                             std::to_string(value) + ", above 10 bits (is the file really yuv420p10le?)";
                }
                return false;
            }
            plane[i] = value;
        }
        return true;
    };
    // Short-circuiting stops at the first bad plane, so its message is not overwritten; the partly
    // filled frame is discarded.
    if (!take(frame.y, 0, "Y") || !take(frame.cb, 2 * lumaSamples, "Cb") ||
        !take(frame.cr, 2 * lumaSamples + 2 * chromaSamples, "Cr")) {
        return std::nullopt;
    }
    return frame;
}

} // namespace SIGWEAVE::LAB
