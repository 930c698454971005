#include "lab/streams/stream_textures.h"

#include <stdexcept>

namespace SIGWEAVE::LAB {

DvModelTexture ToModelP010(const DvYuvFrame& frame) {
    DvModelTexture texture = DvModelTexture::MakeP010(frame.width, frame.height);
    FillModelP010(texture, frame);
    return texture;
}

void FillModelP010(DvModelTexture& texture, const DvYuvFrame& frame) {
    if (texture.desc.format != DvTextureFormat::P010 || texture.desc.width != frame.width ||
        texture.desc.height != frame.height) {
        throw std::invalid_argument("FillModelP010: the texture does not have the frame's size");
    }
    for (size_t i = 0; i < frame.y.size(); ++i) {
        texture.luma[i] = static_cast<uint16_t>(frame.y[i] << 6);
    }
    for (size_t i = 0; i < frame.cb.size(); ++i) {
        texture.chroma[2 * i] = static_cast<uint16_t>(frame.cb[i] << 6);
        texture.chroma[2 * i + 1] = static_cast<uint16_t>(frame.cr[i] << 6);
    }
}

void FillModelP010Raw(DvModelTexture& texture, std::span<const std::byte> p010le) {
    const size_t luma = size_t{texture.desc.width} * texture.desc.height;
    if (texture.desc.format != DvTextureFormat::P010 || (texture.desc.width & 1) != 0 ||
        (texture.desc.height & 1) != 0 ||
        p010le.size() != RawFrameBytes(texture.desc.width, texture.desc.height)) {
        throw std::invalid_argument("FillModelP010Raw: the bytes are not one frame of the texture's size");
    }
    const auto word = [&](size_t index) {
        return static_cast<uint16_t>(std::to_integer<uint16_t>(p010le[2 * index]) |
                                     (std::to_integer<uint16_t>(p010le[2 * index + 1]) << 8));
    };
    for (size_t i = 0; i < luma; ++i) {
        texture.luma[i] = word(i);
    }
    for (size_t i = 0; i < texture.chroma.size(); ++i) {
        texture.chroma[i] = word(luma + i);
    }
}

std::vector<uint8_t> ModelTextureRgb(const DvModelTexture& texture) {
    const size_t count = size_t{texture.desc.width} * texture.desc.height;
    std::vector<uint8_t> rgb(count * 3);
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
