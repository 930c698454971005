/*
 * Reads frames of one fixed size by index from a video file that has no header. The constructor
 * does the size checks once and sets the frame size and frame count that later reads depend on.
 * Both byte readers go through the overload that fills a caller's buffer, and ReadFrame decodes
 * what that delivers. Reads share one stream and its position, so two threads must not read
 * through the same object at once.
 */
#include "lab/cli/raw_input.h"

#include "lab/cli/lab_error.h"
#include "lab/cli/picture_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace SIGWEAVE::LAB {

CDvRawFrameFile::CDvRawFrameFile(const std::string& path, DvRawFormat format, uint32_t width, uint32_t height)
    : m_path(path), m_format(format), m_width(width), m_height(height) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // In 4:2:0 one chroma pair covers 2 x 2 pixels, so an odd width or height would leave part of
    // a pair.
    if (width == 0 || height == 0 || (width & 1) != 0 || (height & 1) != 0) {
        throw LabInputError(path + ": a 4:2:0 frame of " + size +
                            " is not possible (width and height must be even "
                            "and non-zero)");
    }
    m_frameBytes = RawFrameBytes(width, height);
    // Stopping at zero also protects the remainder and the division below from a zero divisor.
    if (m_frameBytes == 0) {
        throw LabInputError(path + ": a frame of " + size + " is too large");
    }
    RequireRegularFile(path);
    m_in.open(path, std::ios::binary);
    if (!m_in) {
        throw LabInputError(path + ": cannot open (" + std::strerror(errno) + ")");
    }
    std::error_code error;
    const uintmax_t bytes = std::filesystem::file_size(path, error);
    if (error) {
        throw LabInputError(path + ": cannot read its size (" + error.message() + ")");
    }
    const std::string frame = std::to_string(m_frameBytes) + " bytes per " + size + " " +
                              std::string(RawFormatName(format)) + " frame";
    if (bytes == 0) {
        throw LabInputError(path + ": the file is empty");
    }
    if (bytes < m_frameBytes) {
        throw LabInputError(path + ": " + std::to_string(bytes) + " bytes is less than one frame (" + frame +
                            "): truncated, or a wrong size or format");
    }
    if (bytes % m_frameBytes != 0) {
        throw LabInputError(path + ": " + std::to_string(bytes) + " bytes is not a whole number of frames (" +
                            frame + "): the last frame is truncated, or the size or format is wrong");
    }
    // The remainder is known to be zero here. At 3840x2160 a frame takes 24883200 bytes, so a file
    // of 49766400 bytes gives 2.
    m_frameCount = bytes / m_frameBytes;
}

std::vector<std::byte> CDvRawFrameFile::ReadFrameBytes(uint64_t index) {
    std::vector<std::byte> bytes;
    ReadFrameBytes(index, bytes);
    return bytes;
}

void CDvRawFrameFile::ReadFrameBytes(uint64_t index, std::vector<std::byte>& bytes) {
    if (index >= m_frameCount) {
        throw LabInputError(m_path + ": frame " + std::to_string(index) + " does not exist (the file holds " +
                            std::to_string(m_frameCount) + ")");
    }
    bytes.resize(m_frameBytes); // keeps the storage of the previous frame
    // A short read leaves the stream in a failed state, in which seekg does nothing. Clearing it
    // lets another frame be read after an error.
    m_in.clear();
    m_in.seekg(static_cast<std::streamoff>(index * m_frameBytes));
    m_in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // After a failed seek the read delivers 0 bytes, so this one check catches that case too.
    if (static_cast<size_t>(m_in.gcount()) != bytes.size()) {
        throw LabInputError(m_path + ": frame " + std::to_string(index) + " is truncated (the file shrank?)");
    }
}

DvYuvFrame CDvRawFrameFile::ReadFrame(uint64_t index) {
    const std::vector<std::byte> bytes = ReadFrameBytes(index);
    std::string error;
    std::optional<DvYuvFrame> frame = DecodeRawFrame(bytes, m_width, m_height, m_format, &error);
    if (!frame) {
        throw LabInputError(m_path + ": frame " + std::to_string(index) + ": " + error);
    }
    return std::move(*frame);
}

} // namespace SIGWEAVE::LAB
