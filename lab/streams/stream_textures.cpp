/*
 * Moves pictures between the lab's frame type and the CPU model's textures. ToModelP010 allocates
 * a texture and leaves the filling to FillModelP010, which can also be called again on an existing
 * texture.
 */
#include "lab/streams/stream_textures.h"

#include <stdexcept>

namespace SIGWEAVE::LAB {

DvModelTexture ToModelP010(const DvYuvFrame& frame) {
    DvModelTexture texture = DvModelTexture::MakeP010(frame.width, frame.height);
    FillModelP010(texture, frame);
    return texture;
}

void FillModelP010(DvModelTexture& texture, const DvYuvFrame& frame) {
    // The loops below are bounded by the frame's planes, not the texture's, so a size mismatch has
    // to be refused before writing.
    if (texture.desc.format != DvTextureFormat::P010 || texture.desc.width != frame.width ||
        texture.desc.height != frame.height) {
        throw std::invalid_argument("FillModelP010: the texture does not have the frame's size");
    }
    for (size_t i = 0; i < frame.y.size(); ++i) {
        texture.luma[i] = static_cast<uint16_t>(frame.y[i] << 6);
    }
    for (size_t i = 0; i < frame.cb.size(); ++i) {
        // Cb and Cr alternate in one plane; code 512 is stored as 32768.
        texture.chroma[2 * i] = static_cast<uint16_t>(frame.cb[i] << 6);
        texture.chroma[2 * i + 1] = static_cast<uint16_t>(frame.cr[i] << 6);
    }
}

std::vector<uint8_t> ModelTextureRgb(const DvModelTexture& texture) {
    const size_t count = size_t{texture.desc.width} * texture.desc.height;
    std::vector<uint8_t> rgb(count * 3);
    // Any format other than B8G8R8A8Unorm is read as R, G, B, A. The fourth byte is dropped.
    const bool bgra = texture.desc.format == DvTextureFormat::B8G8R8A8Unorm;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = texture.bytes.data() + 4 * i;
        rgb[3 * i] = bgra ? p[2] : p[0];
        rgb[3 * i + 1] = p[1];
        rgb[3 * i + 2] = bgra ? p[0] : p[2];
    }
    return rgb;
}

} // namespace SIGWEAVE::LAB
