/*
 * Holds the CPU model's pixel storage: P010 textures as separate luma and chroma sample arrays,
 * RGBA textures as bytes, and planes that are resized on demand. The Make functions set the
 * description first and size zeroed storage from it, and the accessors compute their offsets from
 * that same description. The accessors do not check coordinates, so callers must stay inside the
 * texture.
 */
#include "sigweave/gpu/model/model.h"

namespace SIGWEAVE {

DvModelTexture DvModelTexture::MakeP010(uint32_t width, uint32_t height, uint32_t slices) {
    DvModelTexture t;
    // Must come before the chroma allocation, which takes its size from the description.
    t.desc = {width, height, slices, 1, DvTextureFormat::P010};
    t.luma.assign(static_cast<std::size_t>(width) * height * slices, 0);
    t.chroma.assign(static_cast<std::size_t>(t.ChromaWidth()) * t.ChromaHeight() * 2 * slices, 0);
    return t;
}

DvModelTexture DvModelTexture::MakeRgba(DvTextureFormat format, uint32_t width, uint32_t height) {
    DvModelTexture t;
    t.desc = {width, height, 1, 1, format};
    t.bytes.assign(static_cast<std::size_t>(width) * height * 4, 0);
    return t;
}

void DvModelTexture::SetLuma(uint32_t slice, uint32_t x, uint32_t y, uint32_t code10) {
    const std::size_t plane = static_cast<std::size_t>(desc.width) * desc.height;
    // P010 keeps the 10-bit code in the high bits of 16: code 512 is stored as 32768. The mask
    // drops higher bits, so 1024 becomes 0.
    luma[slice * plane + static_cast<std::size_t>(y) * desc.width + x] =
        static_cast<uint16_t>((code10 & 1023u) << 6);
}

void DvModelTexture::SetChroma(uint32_t slice, uint32_t cx, uint32_t cy, uint32_t cb10, uint32_t cr10) {
    const std::size_t plane = static_cast<std::size_t>(ChromaWidth()) * ChromaHeight() * 2;
    // cx and cy count chroma pairs, hence the factor of 2; Cb comes first, then Cr.
    const std::size_t at = slice * plane + (static_cast<std::size_t>(cy) * ChromaWidth() + cx) * 2;
    chroma[at] = static_cast<uint16_t>((cb10 & 1023u) << 6);
    chroma[at + 1] = static_cast<uint16_t>((cr10 & 1023u) << 6);
}

void DvModelTexture::FillP010(uint32_t slice, uint32_t y10, uint32_t cb10, uint32_t cr10) {
    for (uint32_t y = 0; y < desc.height; ++y) {
        for (uint32_t x = 0; x < desc.width; ++x) {
            SetLuma(slice, x, y, y10);
        }
    }
    for (uint32_t y = 0; y < ChromaHeight(); ++y) {
        for (uint32_t x = 0; x < ChromaWidth(); ++x) {
            SetChroma(slice, x, y, cb10, cr10);
        }
    }
}

std::array<uint8_t, 4> DvModelTexture::Rgba(uint32_t x, uint32_t y) const {
    const uint8_t* p = bytes.data() + (static_cast<std::size_t>(y) * desc.width + x) * 4;
    // Callers see R, G, B, A in either format; SetRgba makes the same swap.
    if (desc.format == DvTextureFormat::B8G8R8A8Unorm) {
        return {p[2], p[1], p[0], p[3]};
    }
    return {p[0], p[1], p[2], p[3]};
}

void DvModelTexture::SetRgba(uint32_t x, uint32_t y, std::array<uint8_t, 4> rgba) {
    uint8_t* p = bytes.data() + (static_cast<std::size_t>(y) * desc.width + x) * 4;
    if (desc.format == DvTextureFormat::B8G8R8A8Unorm) {
        p[0] = rgba[2];
        p[1] = rgba[1];
        p[2] = rgba[0];
    } else {
        p[0] = rgba[0];
        p[1] = rgba[1];
        p[2] = rgba[2];
    }
    p[3] = rgba[3];
}

template <typename T>
bool DvModelPlane<T>::Ensure(uint32_t w, uint32_t h) {
    // A refused size also frees the old contents, so a failed call leaves an empty plane.
    if (w == 0 || h == 0 || w > kDvMaxTextureDimension || h > kDvMaxTextureDimension) {
        Release();
        return false;
    }
    // An unchanged size keeps the old samples; a new one starts from zeros.
    if (w != width || h != height) {
        width = w;
        height = h;
        data.assign(static_cast<std::size_t>(w) * h, 0);
    }
    return true;
}

template <typename T>
void DvModelPlane<T>::Release() {
    width = 0;
    height = 0;
    data.clear();
    data.shrink_to_fit();
}

// The member bodies are in this source file, so each element type in use needs an instantiation
// here to link.
template struct DvModelPlane<uint16_t>;
template struct DvModelPlane<uint32_t>;

} // namespace SIGWEAVE
