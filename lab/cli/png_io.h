// PNG files through libpng, byte-exact: 8-bit samples are read and written unchanged (no gamma, no
// colour management), which is what a packed picture needs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace SIGWEAVE::LAB {

class CDvOutputFile;

// An 8-bit picture, row-major, `channels` bytes per pixel (3: RGB, 4: RGBA).
struct DvImage8 {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;
    std::vector<uint8_t> pixels;
};

// Reads a PNG of 8 bits per sample or fewer. Grey and palette pictures are expanded to RGB exactly,
// transparency (alpha or tRNS) to RGBA. 16-bit pictures are refused: they are not 8-bit link pictures.
// Throws LabInputError with the file name and the reason.
DvImage8 ReadPng(const std::string& path);

// The same for a file whose 8-byte PNG signature has just been read and checked (a pipe cannot be
// opened twice). `path` names the file in errors.
// With maxWidth / maxHeight (0: no limit but the lab's own) a picture whose header says it is larger is
// refused before its pixels are decoded.
DvImage8 ReadPngAfterSignature(std::FILE* file, const std::string& path, uint32_t maxWidth = 0,
                               uint32_t maxHeight = 0);

// Writes an 8-bit RGB (channels 3) or RGBA (channels 4) PNG. Throws LabInputError when the file cannot
// be written, std::invalid_argument when the pixels do not match the size.
void WritePng(const std::string& path, const DvImage8& image);
// The same into an output file opened beforehand (so that a path that cannot be created is found before
// the work); commits it. `path` names the file in errors.
void WritePng(CDvOutputFile& file, const std::string& path, const DvImage8& image);

// True when the bytes start with the PNG signature.
bool HasPngSignature(std::span<const uint8_t> bytes);

} // namespace SIGWEAVE::LAB
