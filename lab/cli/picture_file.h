// Packed pictures on disk: PNG, or the raw frame dump the library writes for SWV_DUMP_AT and
// SWV_DUMP_GUI_AT ("swv_frame.raw", "swv_gui.raw"):
//   12-byte header of three little-endian u32 (width, height, DXGI format number), then for each row
//   width x 4 bytes; format 28 (R8G8B8A8_UNORM) stores R, G, B, A, format 87 (B8G8R8A8_UNORM) B, G, R, A.
// `sigweave-lab pack --raw` writes the same layout with format 28.
#pragma once

#include "lab/cli/png_io.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace SIGWEAVE::LAB {

class CDvOutputFile;

inline constexpr uint32_t kDxgiR8G8B8A8Unorm = 28;
inline constexpr uint32_t kDxgiB8G8R8A8Unorm = 87;
inline constexpr size_t kDumpHeaderBytes = 12;

enum class DvPictureFileKind { Png, RawDump };

struct DvPictureFile {
    DvPictureFileKind kind = DvPictureFileKind::Png;
    uint32_t dxgiFormat = 0; // raw dumps: the header's format
    DvImage8 image;          // RGB (channels 3) or RGBA (channels 4, as asked)
};

// Decodes a raw dump held in memory. Throws LabInputError (prefixed with `name`) for a zero size, an
// unknown format, or a byte count other than 12 + width x height x 4 (a truncated dump).
DvImage8 DecodeRawDump(std::span<const uint8_t> bytes, const std::string& name, bool keepAlpha,
                       uint32_t* dxgiFormat = nullptr);

// Encodes an RGB or RGBA picture as a raw dump of format 28 (alpha 255 when the picture has none).
std::vector<uint8_t> EncodeRawDump(const DvImage8& image);

// Reads a PNG or a raw dump, recognised by its content (the PNG signature, else the dump header).
// With keepAlpha the picture is RGBA (alpha 255 where the file has none), otherwise RGB.
// Throws LabInputError for a missing, unreadable or malformed file.
// With maxWidth / maxHeight (0: none) a larger picture is refused from its header, before it is decoded.
DvPictureFile ReadPictureFile(const std::string& path, bool keepAlpha, uint32_t maxWidth = 0,
                              uint32_t maxHeight = 0);

// Writes bytes to a file, replacing it; throws LabInputError when that fails.
void WriteFileBytes(const std::string& path, std::span<const uint8_t> bytes);
// The same into an output file opened beforehand; commits it.
void WriteFileBytes(CDvOutputFile& file, const std::string& path, std::span<const uint8_t> bytes);

// Throws LabInputError when the path names a folder.
void RequireFile(const std::string& path);

// Throws LabInputError "<path>: not a regular file (...)" for an existing path that is not a regular file
// (a FIFO, a device, a folder), before anything opens it: inputs read by position cannot be pipes, and
// opening a FIFO without a writer would wait forever.
void RequireRegularFile(const std::string& path);

// The most ReadFileBytes takes by default: far more than any metadata blob or JSON description.
inline constexpr uint64_t kMaxInputFileBytes = uint64_t{16} << 20;

// Reads a whole file; throws LabInputError when it is missing, a folder, unreadable or longer than
// maxBytes.
std::vector<uint8_t> ReadFileBytes(const std::string& path, uint64_t maxBytes = kMaxInputFileBytes);
// Reads the first maxBytes bytes of a file, or all of a shorter one; never reads further. Throws
// LabInputError when it is missing, a folder or unreadable.
std::vector<uint8_t> ReadFileHead(const std::string& path, uint64_t maxBytes);

} // namespace SIGWEAVE::LAB
