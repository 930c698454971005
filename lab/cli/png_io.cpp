/*
 * Decodes a PNG into tightly packed RGB or RGBA bytes and encodes such bytes back. The public
 * functions own the C++ objects and turn failures into exceptions, while ReadPngC and WritePngC
 * talk to libpng and report by return code, because libpng errors reach them through longjmp. On
 * reading, the signature is consumed first, then the header is judged against the size limits, and
 * the pixel buffer is allocated after that. On writing, the pixel count is checked first and the
 * output is committed last.
 */
#include "lab/cli/png_io.h"

#include "lab/cli/lab_error.h"
#include "lab/cli/output_file.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace SIGWEAVE::LAB {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// libpng reports errors through a callback that must not return; it stores the message here and jumps
// back to the setjmp in the reading or writing function, which only holds trivially destructible locals.
struct PngErrorState {
    char message[256] = {};
    char warning[256] = {}; // the last warning, which often says why the error came
};

// Lands in the setjmp of ReadPngC or WritePngC with value 1, so nothing after the failing libpng
// call runs. The message has to be copied before the jump.
[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    if (state != nullptr) {
        std::snprintf(state->message, sizeof state->message, "%s", message);
    }
    png_longjmp(png, 1);
}

// Unlike the error callback this one returns, so libpng carries on and a picture with mere
// warnings still decodes.
void OnPngWarning(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    if (state != nullptr) {
        std::snprintf(state->warning, sizeof state->warning, "%s", message);
    }
}

// Gives "message: warning". For a picture over the user limits libpng names the limit in a warning
// and then raises a general header error, so the warning holds the useful half.
std::string Explain(const PngErrorState& state) {
    std::string text = state.message;
    if (state.warning[0] != '\0') {
        text += std::string(": ") + state.warning;
    }
    return text;
}

// Larger pictures are refused before anything is allocated for them (8K is 7680 x 4320).
constexpr uint32_t kMaxSide = 16384;

// Filled by ReadPngC: the decoded rows live in a vector owned by the caller.
struct PngReadResult {
    // The caller sets the two limits and both pointers, ReadPngC the rest. After code 4 width and
    // height hold the header's size, after code 2 sourceBitDepth holds the refused depth; the
    // error texts use them.
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;
    int sourceBitDepth = 0;
    uint32_t maxWidth = 0; // refused above these before decoding (0: kMaxSide)
    uint32_t maxHeight = 0;
    std::vector<uint8_t>* pixels = nullptr;
    std::vector<png_bytep>* rows = nullptr;
};

// Returns 0 on success, 1 on a libpng error (message in state, also for a picture above kMaxSide), 2 for
// a 16-bit picture, 3 for a layout that did not expand to RGB or RGBA, 4 for a picture above maxWidth x
// maxHeight (width and height set).
int ReadPngC(std::FILE* file, PngReadResult* out, PngErrorState* state) { // file past the signature
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, OnPngError, OnPngWarning);
    if (png == nullptr) {
        std::snprintf(state->message, sizeof state->message, "out of memory");
        return 1;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(state->message, sizeof state->message, "out of memory");
        return 1;
    }
    // A later libpng error resumes here with a non-zero value. png and info are not changed after
    // this line, so they are still defined after the jump; a local modified later would not be,
    // unless volatile.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 1;
    }
    png_init_io(png, file);
    // The 8 signature bytes are already consumed; without this call libpng would look for them in
    // the bytes that follow and reject the file.
    png_set_sig_bytes(png, 8);
    // Makes png_read_info fail for a side above 16384, which bounds the RGBA buffer at 16384 x
    // 16384 x 4 bytes, 1 GiB.
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_read_info(png, info);
    out->width = png_get_image_width(png, info);
    out->height = png_get_image_height(png, info);
    if ((out->maxWidth != 0 && out->width > out->maxWidth) ||
        (out->maxHeight != 0 && out->height > out->maxHeight)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 4; // refused from the header, before any row is decoded
    }
    const int bitDepth = png_get_bit_depth(png, info);
    const int colourType = png_get_color_type(png, info);
    out->sourceBitDepth = bitDepth;
    if (bitDepth > 8) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 2;
    }
    // These transforms bring the accepted colour types to 8-bit RGB or RGBA. Grey below 8 bits is
    // spread over the full range (4-bit 5 becomes 85), and tRNS becomes an alpha channel, so a
    // grey picture with tRNS ends up with 4 channels.
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
        png_set_tRNS_to_alpha(png);
    }
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(png);
    }
    // Has to precede png_read_update_info, which settles the transforms; png_read_image then
    // delivers interlaced pictures as complete rows.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const uint32_t width = png_get_image_width(png, info);
    const uint32_t height = png_get_image_height(png, info);
    const uint32_t channels = png_get_channels(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    // DvImage8 has one byte per channel and no row padding: 1920 RGBA pixels must give exactly
    // 7680 bytes.
    if (rowBytes != size_t{width} * channels || (channels != 3 && channels != 4)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 3;
    }
    // The row pointers lead into this one buffer, so libpng fills the packed picture directly.
    // Resizing it after the loop would leave them dangling.
    out->pixels->resize(rowBytes * height);
    out->rows->resize(height);
    for (uint32_t row = 0; row < height; ++row) {
        (*out->rows)[row] = out->pixels->data() + rowBytes * row;
    }
    png_read_image(png, out->rows->data());
    // Reads on to the closing chunk, so a file cut off right after its last row still ends in an
    // error.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    out->width = width;
    out->height = height;
    out->channels = channels;
    return 0;
}

int WritePngC(std::FILE* file, const DvImage8* image, std::vector<png_bytep>* rows, PngErrorState* state) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, OnPngError, OnPngWarning);
    if (png == nullptr) {
        std::snprintf(state->message, sizeof state->message, "out of memory");
        return 1;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(state->message, sizeof state->message, "out of memory");
        return 1;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 1;
    }
    png_init_io(png, file);
    // Anything but 4 channels is written as RGB, which relies on WritePng having admitted 3 and 4
    // alone.
    png_set_IHDR(png, info, image->width, image->height, 8,
                 image->channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows->data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return 0;
}

} // namespace

bool HasPngSignature(std::span<const uint8_t> bytes) {
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return bytes.size() >= sizeof kSignature && std::memcmp(bytes.data(), kSignature, sizeof kSignature) == 0;
}

DvImage8 ReadPng(const std::string& path) {
    UniqueFile file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        throw LabInputError(path + ": cannot open (" + std::strerror(errno) + ")");
    }
    uint8_t signature[8] = {};
    // A file under 8 bytes gives a shorter span and fails the check. On success the stream stands
    // at byte 8, where ReadPngAfterSignature needs it.
    const size_t got = std::fread(signature, 1, sizeof signature, file.get());
    if (!HasPngSignature(std::span<const uint8_t>(signature, got))) {
        throw LabInputError(path + ": not a PNG file");
    }
    return ReadPngAfterSignature(file.get(), path);
}

DvImage8 ReadPngAfterSignature(std::FILE* file, const std::string& path, uint32_t maxWidth,
                               uint32_t maxHeight) {
    DvImage8 image;
    std::vector<png_bytep> rows;
    PngReadResult result;
    // A limit of 0 stays 0, meaning no limit beyond the one given to libpng; 1920 stays 1920 and
    // 20000 becomes 16384.
    result.maxWidth = std::min(maxWidth, kMaxSide);
    result.maxHeight = std::min(maxHeight, kMaxSide);
    result.pixels = &image.pixels;
    result.rows = &rows;
    PngErrorState state;
    switch (ReadPngC(file, &result, &state)) {
    case 0:
        break;
    case 2:
        throw LabInputError(path + ": a " + std::to_string(result.sourceBitDepth) +
                            "-bit PNG is not an 8-bit picture");
    case 3:
        throw LabInputError(path + ": unsupported PNG layout or size");
    case 4:
        throw LabInputError(path + ": a PNG of " + std::to_string(result.width) + "x" +
                            std::to_string(result.height) + " pixels, larger than " +
                            std::to_string(maxWidth) + "x" + std::to_string(maxHeight));
    default:
        throw LabInputError(path + ": unreadable PNG (" + Explain(state) + ")");
    }
    image.width = result.width;
    image.height = result.height;
    image.channels = result.channels;
    return image;
}

void WritePng(const std::string& path, const DvImage8& image) {
    CDvOutputFile file(path);
    WritePng(file, path, image);
}

void WritePng(CDvOutputFile& file, const std::string& path, const DvImage8& image) {
    // The row pointers below rely on this: 1920 x 1080 RGB needs exactly 6220800 bytes, and a
    // shorter vector would be read past its end.
    if ((image.channels != 3 && image.channels != 4) || image.width == 0 || image.height == 0 ||
        image.pixels.size() != size_t{image.width} * image.height * image.channels) {
        throw std::invalid_argument("WritePng: the pixels do not match the picture size");
    }
    std::vector<png_bytep> rows(image.height);
    const size_t rowBytes = size_t{image.width} * image.channels;
    for (uint32_t row = 0; row < image.height; ++row) {
        // libpng's row type is non-const; writing never modifies the rows.
        rows[row] = const_cast<png_bytep>(image.pixels.data() + rowBytes * row);
    }
    PngErrorState state;
    if (WritePngC(file.Get(), &image, &rows, &state) != 0) {
        throw LabInputError(path + ": cannot write PNG (" + Explain(state) + ")");
    }
    // Reached once the end chunk is written without a libpng error; a throw above leaves the file
    // uncommitted.
    file.Commit();
}

} // namespace SIGWEAVE::LAB
