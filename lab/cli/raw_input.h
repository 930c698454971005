// Raw video input as ffmpeg writes it with `-f rawvideo -pix_fmt p010le|yuv420p10le`: frames back to back,
// 3 x width x height bytes each, no header. The file size is checked against the frame size up front so
// a wrong --size or a truncated file is a clear error, never a frame made of half the next one.
#pragma once

#include "lab/streams/yuv_frame.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace SIGWEAVE::LAB {

class CDvRawFrameFile {
public:
    // Throws LabInputError for an odd or zero size, a missing or empty file, or a size that is not a
    // whole number of frames.
    CDvRawFrameFile(const std::string& path, DvRawFormat format, uint32_t width, uint32_t height);

    uint64_t FrameCount() const { return m_frameCount; }
    size_t FrameBytes() const { return m_frameBytes; }
    DvRawFormat Format() const { return m_format; }

    // The raw bytes of frame `index` (< FrameCount()), in the file's own layout.
    std::vector<std::byte> ReadFrameBytes(uint64_t index);
    // The same into `bytes`, whose storage is kept from frame to frame (no allocation once it has the size).
    void ReadFrameBytes(uint64_t index, std::vector<std::byte>& bytes);
    // The same frame decoded to 10-bit codes; throws LabInputError for samples above 10 bits.
    DvYuvFrame ReadFrame(uint64_t index);

private:
    std::string m_path;
    DvRawFormat m_format;
    uint32_t m_width;
    uint32_t m_height;
    size_t m_frameBytes = 0;
    uint64_t m_frameCount = 0;
    std::ifstream m_in;
};

} // namespace SIGWEAVE::LAB
