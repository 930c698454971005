// Shared pieces of the GPU tests: the model GPU, pictures, back buffers, packets, the inspector's view.
#pragma once

#include "lab/tunnel/inspector.h"
#include "sigweave/gpu/model/model.h"
#include "sigweave/metadata/composer_params.h"
#include "sigweave/metadata/packets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace SIGWEAVE::TEST {

// Builds the inputs of the GPU tests and reads the model GPU's output back. Tests fill P010
// textures, cut a known byte pattern into packets, run the GPU on texture handles, and then
// inspect the target through PictureOf. That picture is a view of the texture's bytes, so the
// texture must outlive it and later writes to the texture show through. LumaCode and ChromaCode
// return the 10-bit codes stored in a source texture, from which tests derive their expected
// values.
inline LAB::DvRgbPicture PictureOf(const DvModelTexture& t) {
    LAB::DvRgbPicture p;
    p.width = t.desc.width;
    p.height = t.desc.height;
    p.order = t.desc.format == DvTextureFormat::B8G8R8A8Unorm ? LAB::DvChannelOrder::Bgra
                                                              : LAB::DvChannelOrder::Rgba;
    p.bytes = t.bytes;
    return p;
}

// DM-like bytes of a given length (a recognisable pattern) cut into packets with sequence `sequence`.
inline DvMetadataPackets MakePackets(std::size_t dmLength, uint32_t sequence = 3) {
    std::vector<uint8_t> dm(dmLength);
    for (std::size_t i = 0; i < dmLength; ++i) {
        // The cast keeps the value modulo 256: i = 6 gives 233 and i = 7 gives 270, stored as 14.
        // Since 37 is odd, the pattern repeats only after 256 bytes.
        dm[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    DvMetadataPackets packets;
    EXPECT_TRUE(PacketizeMetadata(dm, sequence, packets));
    return packets;
}

// Must use the same formula as MakePackets, because tests compare the recovered DM bytes with this
// result.
inline std::vector<uint8_t> DmPattern(std::size_t dmLength) {
    std::vector<uint8_t> dm(dmLength);
    for (std::size_t i = 0; i < dmLength; ++i) {
        dm[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    return dm;
}

// Reshape tables that map every 10-bit code c to the 12-bit code 4c.
inline DvReshapeTables IdentityReshapeTables() {
    DvReshapeTables t;
    for (auto& component : t.table) {
        for (uint32_t c = 0; c < 1024; ++c) {
            component[c] = static_cast<uint16_t>(4 * c);
        }
    }
    return t;
}

// Composer parameters whose BL tables map code c to 12-bit 4c, without MMR and without EL.
inline DvComposerParams IdentityComposerParams() {
    DvComposerParams p;
    for (auto& lut : p.poly_lut) {
        for (uint32_t c = 0; c < 1024; ++c) {
            // Entries have 16 steps per 12-bit code: c = 1023 gives 65472 = 16 · 4092.
            lut[c] = static_cast<int32_t>(64 * c);
        }
    }
    p.first_pivot = {0, 0, 0};
    p.last_pivot = {1023, 1023, 1023};
    return p;
}

// The seed makes a run repeatable; maxCode is inclusive and must fit in 10 bits.
inline void FillRandomP010(DvModelTexture& t, uint32_t seed, uint32_t maxCode = 1023, uint32_t slice = 0) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint32_t> code(0, maxCode);
    for (uint32_t y = 0; y < t.desc.height; ++y) {
        for (uint32_t x = 0; x < t.desc.width; ++x) {
            t.SetLuma(slice, x, y, code(rng));
        }
    }
    for (uint32_t y = 0; y < t.ChromaHeight(); ++y) {
        for (uint32_t x = 0; x < t.ChromaWidth(); ++x) {
            t.SetChroma(slice, x, y, code(rng), code(rng));
        }
    }
}

inline uint32_t LumaCode(const DvModelTexture& t, uint32_t x, uint32_t y, uint32_t slice = 0) {
    // Slices and rows follow each other without padding. P010 keeps the code in the upper 10 bits
    // of each word, hence the shift by 6.
    return t.luma[static_cast<std::size_t>(slice) * t.desc.width * t.desc.height +
                  static_cast<std::size_t>(y) * t.desc.width + x] >>
           6;
}

inline uint32_t ChromaCode(const DvModelTexture& t, uint32_t cx, uint32_t cy, bool cr, uint32_t slice = 0) {
    // Cb and Cr are interleaved, so a chroma plane has two words per sample.
    const std::size_t plane = static_cast<std::size_t>(t.ChromaWidth()) * t.ChromaHeight() * 2;
    return t.chroma[slice * plane + (static_cast<std::size_t>(cy) * t.ChromaWidth() + cx) * 2 +
                    (cr ? 1 : 0)] >>
           6;
}

struct GpuFixture : ::testing::Test {
    CDvModelGpu gpu;

    // Derived fixtures that override this must call it before they use gpu.
    void SetUp() override { ASSERT_TRUE(gpu.Initialize({}).ok); }

    static DvModelTexture BackBuffer(uint32_t w, uint32_t h,
                                     DvTextureFormat format = DvTextureFormat::B8G8R8A8Unorm) {
        return DvModelTexture::MakeRgba(format, w, h);
    }

    static DvDecoderPicture Picture(DvModelTexture& t, uint32_t slice = 0) {
        return {t.Handle(), slice, t.desc.width, t.desc.height};
    }
};

} // namespace SIGWEAVE::TEST
