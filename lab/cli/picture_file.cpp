/*
 * Reads pictures, either PNG or raw frame dumps, into DvImage8, and reads and writes plain byte
 * files. A raw dump is a header of three little-endian words (width, height, DXGI format) followed
 * by four bytes per pixel. ReadPictureFile looks at the first eight bytes to choose the PNG reader
 * or DecodeRawDump, and never seeks back. Input is opened through OpenInput, and apart from PNG
 * data and the dump header it is read by ReadRestAtMost under a byte limit. Output goes through
 * CDvOutputFile and takes effect on its Commit.
 */
#include "lab/cli/picture_file.h"

#include "lab/cli/lab_error.h"
#include "lab/cli/output_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

namespace SIGWEAVE::LAB {

namespace {

// The caller must make sure that four bytes exist at offset, since span indexing is not checked
// here. Each byte is widened before its shift so that the top one never lands in the sign bit of
// an int.
uint32_t ReadLe32(std::span<const uint8_t> bytes, size_t offset) {
    return uint32_t{bytes[offset]} | (uint32_t{bytes[offset + 1]} << 8) |
           (uint32_t{bytes[offset + 2]} << 16) | (uint32_t{bytes[offset + 3]} << 24);
}

void AppendLe32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// Needs at least three channels in the source. An image that already has the wanted count is
// returned as it is; otherwise alpha is dropped, or added as 255 (opaque).
DvImage8 WithChannels(DvImage8 image, bool keepAlpha) {
    const uint32_t want = keepAlpha ? 4 : 3;
    if (image.channels == want) {
        return image;
    }
    DvImage8 out;
    out.width = image.width;
    out.height = image.height;
    out.channels = want;
    const size_t count = size_t{image.width} * image.height;
    out.pixels.resize(count * want);
    for (size_t i = 0; i < count; ++i) {
        for (uint32_t c = 0; c < 3; ++c) {
            out.pixels[i * want + c] = image.pixels[i * image.channels + c];
        }
        if (want == 4) {
            out.pixels[i * 4 + 3] = 255;
        }
    }
    return out;
}

} // namespace

DvImage8 DecodeRawDump(std::span<const uint8_t> bytes, const std::string& name, bool keepAlpha,
                       uint32_t* dxgiFormat) {
    // Must come before the header reads, which index the first twelve bytes unchecked.
    if (bytes.size() < kDumpHeaderBytes) {
        throw LabInputError(name + ": " + std::to_string(bytes.size()) +
                            " bytes is too short for a raw frame dump (12-byte header)");
    }
    const uint32_t width = ReadLe32(bytes, 0);
    const uint32_t height = ReadLe32(bytes, 4);
    const uint32_t format = ReadLe32(bytes, 8);
    if (format != kDxgiR8G8B8A8Unorm && format != kDxgiB8G8R8A8Unorm) {
        throw LabInputError(name + ": neither a PNG nor a raw frame dump of 8-bit RGB (header: " +
                            std::to_string(width) + "x" + std::to_string(height) + ", DXGI format " +
                            std::to_string(format) + "; 28 and 87 are the 8-bit RGB formats)");
    }
    if (width == 0 || height == 0) {
        throw LabInputError(name + ": raw frame dump of " + std::to_string(width) + "x" +
                            std::to_string(height) + " pixels");
    }
    const uint64_t pixels = uint64_t{width} * height; // both factors are below 2^32
    // Keeps the multiplication by 4 and the added header from wrapping. A header of 2^31 x 2^31
    // has 2^62 pixels, whose payload would wrap to 0 and match a file that is nothing but a
    // header.
    if (pixels > (std::numeric_limits<size_t>::max() - kDumpHeaderBytes) / 4) {
        throw LabInputError(name + ": raw frame dump of " + std::to_string(width) + "x" +
                            std::to_string(height) + " pixels is too large");
    }
    const uint64_t payload = pixels * 4;
    // The size must match exactly, so trailing bytes are refused as well as missing ones: a 2x1
    // dump is 12 + 8 = 20 bytes.
    if (bytes.size() != kDumpHeaderBytes + payload) {
        throw LabInputError(name + ": a " + std::to_string(width) + "x" + std::to_string(height) +
                            " raw frame dump needs " + std::to_string(kDumpHeaderBytes + payload) +
                            " bytes, got " + std::to_string(bytes.size()) +
                            (bytes.size() < kDumpHeaderBytes + payload ? " (truncated)" : ""));
    }
    DvImage8 image;
    image.width = width;
    image.height = height;
    image.channels = keepAlpha ? 4 : 3;
    const size_t count = size_t{width} * height;
    image.pixels.resize(count * image.channels);
    const bool bgra = format == kDxgiB8G8R8A8Unorm;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* px = bytes.data() + kDumpHeaderBytes + 4 * i;
        uint8_t* out = image.pixels.data() + i * image.channels;
        // The result is in RGB order for both formats; only the first and third bytes trade places
        // for BGRA.
        out[0] = bgra ? px[2] : px[0];
        out[1] = px[1];
        out[2] = bgra ? px[0] : px[2];
        if (keepAlpha) {
            out[3] = px[3];
        }
    }
    // Written only on success; when decoding throws, the caller's variable keeps its value.
    if (dxgiFormat != nullptr) {
        *dxgiFormat = format;
    }
    return image;
}

// The output is RGBA whatever the picture was read from, so a BGRA dump that is decoded and
// encoded again changes its format word and byte order. Pixels without alpha get 255.
std::vector<uint8_t> EncodeRawDump(const DvImage8& image) {
    std::vector<uint8_t> bytes;
    const size_t count = size_t{image.width} * image.height;
    bytes.reserve(kDumpHeaderBytes + count * 4);
    AppendLe32(bytes, image.width);
    AppendLe32(bytes, image.height);
    AppendLe32(bytes, kDxgiR8G8B8A8Unorm);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* px = image.pixels.data() + i * image.channels;
        bytes.insert(bytes.end(), {px[0], px[1], px[2], image.channels == 4 ? px[3] : uint8_t{255}});
    }
    return bytes;
}

// A missing path passes, and the later open reports the reason. The folder test is needed because
// fopen can open a folder for reading on Linux and fail only at the first read.
void RequireFile(const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        throw LabInputError(path + ": is a folder, not a file");
    }
}

// Follows symbolic links, so a link to a regular file passes. When stat fails nothing is thrown,
// which leaves that error to whoever opens the file.
void RequireRegularFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        throw LabInputError(path + (S_ISDIR(st.st_mode) ? ": is a folder, not a file"
                                                        : ": not a regular file (a pipe or device cannot be "
                                                          "read by frame position)"));
    }
}

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

UniqueFile OpenInput(const std::string& path) {
    RequireFile(path);
    UniqueFile file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        throw LabInputError(path + ": cannot open (" + std::strerror(errno) + ")");
    }
    return file;
}

// Appends the rest of the file to `bytes` up to `limit` bytes in all; `longer` tells whether the file
// holds more. Reading in pieces keeps an endless input (/dev/zero, a FIFO) from being read until memory
// runs out.
void ReadRestAtMost(std::FILE* file, const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes,
                    bool& longer) {
    constexpr uint64_t kPiece = uint64_t{1} << 20;
    longer = false;
    // The loop also runs when exactly `limit` bytes are held, to probe for one more. With a limit
    // of 10, a 10-byte file returns 10 of the 11 bytes asked for and ends the loop; an 11-byte
    // file fills the request, is cut back to 10 and sets `longer`.
    while (bytes.size() <= limit) {
        const uint64_t room = limit - bytes.size();
        const uint64_t want = room < kPiece ? room + 1 : kPiece; // one byte more shows a longer file
        const size_t at = bytes.size();
        bytes.resize(at + static_cast<size_t>(want));
        const size_t got = std::fread(bytes.data() + at, 1, static_cast<size_t>(want), file);
        bytes.resize(at + got);
        // A short fread means end of file or an error; the ferror test after the loop tells them
        // apart.
        if (got < want) {
            break;
        }
    }
    if (std::ferror(file) != 0) {
        throw LabInputError(path + ": read error (" + std::strerror(errno) + ")");
    }
    if (bytes.size() > limit) {
        bytes.resize(static_cast<size_t>(limit));
        longer = true;
    }
}

} // namespace

std::vector<uint8_t> ReadFileBytes(const std::string& path, uint64_t maxBytes) {
    const UniqueFile file = OpenInput(path);
    std::vector<uint8_t> bytes;
    bool longer = false;
    ReadRestAtMost(file.get(), path, maxBytes, bytes, longer);
    if (longer) {
        throw LabInputError(path + ": more than " + std::to_string(maxBytes) +
                            " bytes, too large for this input");
    }
    return bytes;
}

// Unlike ReadFileBytes, a longer file is no error here: the result is its first maxBytes bytes, or
// the whole file when it is shorter.
std::vector<uint8_t> ReadFileHead(const std::string& path, uint64_t maxBytes) {
    const UniqueFile file = OpenInput(path);
    std::vector<uint8_t> bytes;
    bool longer = false;
    ReadRestAtMost(file.get(), path, maxBytes, bytes, longer);
    return bytes;
}

void WriteFileBytes(const std::string& path, std::span<const uint8_t> bytes) {
    CDvOutputFile out(path);
    WriteFileBytes(out, path, bytes);
}

// Commits `out`, so the caller cannot write more to it afterwards. An empty span skips fwrite but
// still commits, which produces an empty file. When a write fails, the throw comes before Commit,
// and the destructor of `out` then discards the temporary file.
void WriteFileBytes(CDvOutputFile& out, const std::string& path, std::span<const uint8_t> bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out.Get()) != bytes.size()) {
        throw LabInputError(path + ": write error (" + std::strerror(errno) + ")");
    }
    out.Commit();
}

DvPictureFile ReadPictureFile(const std::string& path, bool keepAlpha, uint32_t maxWidth,
                              uint32_t maxHeight) {
    // One open and one pass over the file, so that a pipe works as well as a file.
    const UniqueFile input = OpenInput(path);
    DvPictureFile file;
    std::vector<uint8_t> bytes(kDumpHeaderBytes);
    // Takes only the eight signature bytes first, because ReadPngAfterSignature continues from
    // that position and a pipe cannot be rewound.
    size_t got = std::fread(bytes.data(), 1, 8, input.get());
    if (HasPngSignature(std::span<const uint8_t>(bytes.data(), got))) {
        file.kind = DvPictureFileKind::Png;
        file.image = WithChannels(ReadPngAfterSignature(input.get(), path, maxWidth, maxHeight), keepAlpha);
        return file;
    }
    if (got == 8) {
        got += std::fread(bytes.data() + 8, 1, kDumpHeaderBytes - 8, input.get());
    }
    // Cut to what was really read, so that DecodeRawDump sees a short file as short and not as
    // padded with zeros.
    bytes.resize(got);
    // A dump is read only as far as its header says it reaches; a header that is wrong by itself
    // (too short, unknown format, no pixels, too large) is refused before anything else is read.
    const bool headerUsable =
        got == kDumpHeaderBytes && ReadLe32(bytes, 0) != 0 && ReadLe32(bytes, 4) != 0 &&
        (ReadLe32(bytes, 8) == kDxgiR8G8B8A8Unorm || ReadLe32(bytes, 8) == kDxgiB8G8R8A8Unorm) &&
        uint64_t{ReadLe32(bytes, 0)} * ReadLe32(bytes, 4) <=
            (std::numeric_limits<size_t>::max() - kDumpHeaderBytes) / 4;
    // These conditions repeat the header checks of DecodeRawDump and must change together with
    // them. The call cannot return normally: with no more than the header in `bytes`, even a
    // header it accepted would fail its size check.
    if (!headerUsable) {
        (void)DecodeRawDump(bytes, path, keepAlpha); // throws the header's fault
    }
    // Checked before the pixels are read, so an oversized dump costs no memory. For a dump, a
    // limit of 0 means no limit on that side.
    if ((maxWidth != 0 && ReadLe32(bytes, 0) > maxWidth) ||
        (maxHeight != 0 && ReadLe32(bytes, 4) > maxHeight)) {
        throw LabInputError(path + ": a raw frame dump of " + std::to_string(ReadLe32(bytes, 0)) + "x" +
                            std::to_string(ReadLe32(bytes, 4)) + " pixels, larger than " +
                            std::to_string(maxWidth) + "x" + std::to_string(maxHeight));
    }
    // Starting with a 64-bit 4 keeps the whole product in 64 bits, and the header check above
    // bounds it. 1920x1080 gives 12 + 8294400 = 8294412, a total that includes the header already
    // in `bytes`.
    const uint64_t expected = kDumpHeaderBytes + uint64_t{4} * ReadLe32(bytes, 0) * ReadLe32(bytes, 4);
    bool longer = false;
    ReadRestAtMost(input.get(), path, expected, bytes, longer);
    // Only the longer file is caught here; one that ends early goes on to DecodeRawDump, which
    // refuses it as truncated.
    if (longer) {
        throw LabInputError(path + ": a raw frame dump of " + std::to_string(expected) +
                            " bytes by its header, but the file is longer");
    }
    file.kind = DvPictureFileKind::RawDump;
    file.image = DecodeRawDump(bytes, path, keepAlpha, &file.dxgiFormat);
    return file;
}

} // namespace SIGWEAVE::LAB
