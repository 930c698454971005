// The link pixel and the metadata in it, read back by the tunnel inspector.
#include "gpu_fixture.h"

namespace SIGWEAVE::TEST {
namespace {

using PackTest = GpuFixture;

// Packs `bl` unscaled at (ox, oy) through identity reshape tables into a w × h back buffer.
bool PackIdentity(CDvModelGpu& gpu, DvModelTexture& bl, DvModelTexture& target,
                  const DvMetadataPackets& packets, DvRect mask, uint8_t topLeft = 1, uint32_t ox = 0,
                  uint32_t oy = 0) {
    DvPackRequest request;
    request.mask = mask;
    request.packets = packets.bytes.Span();
    request.topLeft = topLeft;
    return gpu.ReshapeAndPack({bl.Handle(), 0, bl.desc.width, bl.desc.height}, ox, oy,
                              IdentityReshapeTables(), request, target.Handle(), true);
}

TEST_F(PackTest, LinkPixelCarriesYAndChromaExactlyAndEveryMetadataBitAsParity) {
    DvModelTexture bl = DvModelTexture::MakeP010(128, 64);
    FillRandomP010(bl, 7);
    DvModelTexture target = BackBuffer(128, 64);
    const DvMetadataPackets packets = MakePackets(100); // one packet: pixels 0..3071 carry bits
    ASSERT_TRUE(PackIdentity(gpu, bl, target, packets, {0, 0, 128, 64}));

    const LAB::DvRgbPicture picture = PictureOf(target);
    for (uint32_t y = 0; y < 64; y += 2) { // even rows: topLeft 1 copies the chroma sample
        for (uint32_t x = 0; x < 128; ++x) {
            const LAB::DvLinkSample s = LAB::SampleAt(picture, x, y);
            const uint32_t i = y * 128 + x;
            ASSERT_EQ(s.y, 4 * LumaCode(bl, x, y)) << x << "," << y;
            const uint32_t c = 4 * ChromaCode(bl, x / 2, y / 2, (x & 1) != 0);
            if (i < 3072) {
                ASSERT_EQ(s.c & ~1u, c & ~1u) << x << "," << y;
            } else {
                ASSERT_EQ(s.c, c) << x << "," << y;
            }
            ASSERT_EQ(target.Rgba(x, y)[3], 255);
        }
    }
    const LAB::DvTunnelInspection seen = LAB::InspectTunnel(picture);
    ASSERT_TRUE(seen.complete) << seen.error;
    ASSERT_EQ(seen.packets.size(), 1u);
    EXPECT_TRUE(seen.packets[0].repeatsAgree);
    EXPECT_TRUE(seen.packets[0].crcOk);
    EXPECT_EQ(seen.packets[0].sequence, 3);
    EXPECT_EQ(seen.dmBytes, DmPattern(100));
}

TEST_F(PackTest, OutsideTheMaskPixelsAreBlackWithTheMetadataBitInBlue) {
    DvModelTexture bl = DvModelTexture::MakeP010(64, 16);
    bl.FillP010(0, 500, 600, 700);
    DvModelTexture target = BackBuffer(256, 48, DvTextureFormat::R8G8B8A8Unorm);
    const DvMetadataPackets packets = MakePackets(30);
    // The picture sits at rows 16..31; rows 0..11 (3072 pixels) carry the packet in black pixels.
    ASSERT_TRUE(PackIdentity(gpu, bl, target, packets, {0, 16, 64, 32}, 1, 0, 16));
    const LAB::DvRgbPicture picture = PictureOf(target);
    // Y = 0 and C = 2048 already have odd parity: bit 1 keeps (128, 0, 0), bit 0 sets C bit 0 (B = 16).
    // Pixels past the packet's 3072 carry nothing and stay (128, 0, 0).
    for (uint32_t i = 0; i < 256 * 16; ++i) {
        const std::array<uint8_t, 4> px = target.Rgba(i % 256, i / 256);
        const uint8_t bit = (packets.bytes[(i >> 3) & 127] >> (7 - (i & 7))) & 1;
        ASSERT_EQ(px[0], 128);
        ASSERT_EQ(px[1], 0);
        ASSERT_EQ(px[2], (i < 3072 && bit == 0) ? 16 : 0) << i;
        if (i < 3072) {
            ASSERT_EQ(LAB::MetadataBitAt(picture, i), bit) << i;
        }
    }
    // Right of the mask and below it: black.
    EXPECT_EQ(LAB::SampleAt(picture, 100, 20).c, 2048);
    EXPECT_EQ(LAB::SampleAt(picture, 100, 20).y, 0);
    EXPECT_EQ(LAB::SampleAt(picture, 10, 40).c, 2048);
    EXPECT_EQ(LAB::SampleAt(picture, 10, 20).y, 2000);
    const LAB::DvTunnelInspection seen = LAB::InspectTunnel(picture);
    ASSERT_TRUE(seen.complete) << seen.error;
    EXPECT_EQ(seen.dmBytes, DmPattern(30));
}

TEST_F(PackTest, OnlyWholePacketsAreSent) {
    DvModelTexture target = BackBuffer(3840, 8);
    DvMetadataPackets packets = MakePackets(100);
    // 200 bytes: one whole packet and 72 bytes of a second that must not be sent.
    std::vector<uint8_t> bytes(packets.bytes.begin(), packets.bytes.end());
    bytes.resize(200, 0xFF);
    DvPackRequest request;
    request.mask = {0, 4, 64, 8}; // every pixel of rows 0..3 is outside the mask
    request.packets = bytes;
    DvModelTexture small = DvModelTexture::MakeP010(64, 4);
    ASSERT_TRUE(gpu.ReshapeAndPack({small.Handle(), 0, 64, 4}, 0, 4, IdentityReshapeTables(), request,
                                   target.Handle(), true));
    for (uint32_t i = 3072; i < 4 * 3840; ++i) {
        ASSERT_EQ(target.Rgba(i % 3840, i / 3840)[2], 0) << i; // black, no metadata bit
    }
    const LAB::DvTunnelInspection seen = LAB::InspectTunnel(PictureOf(target));
    EXPECT_TRUE(seen.complete);
    EXPECT_EQ(seen.packets.size(), 1u);
}

TEST_F(PackTest, FivePacketsFollowEachOtherEvery3072Pixels) {
    DvModelTexture bl = DvModelTexture::MakeP010(256, 64);
    FillRandomP010(bl, 11);
    DvModelTexture target = BackBuffer(256, 64);
    const DvMetadataPackets packets = MakePackets(512, 15);
    ASSERT_EQ(packets.Count(), 5u);
    ASSERT_TRUE(PackIdentity(gpu, bl, target, packets, {0, 0, 256, 64}));
    const LAB::DvTunnelInspection seen = LAB::InspectTunnel(PictureOf(target));
    ASSERT_TRUE(seen.complete) << seen.error;
    ASSERT_EQ(seen.packets.size(), 5u);
    const uint8_t types[5] = {0x40, 0x80, 0x80, 0x80, 0xC0};
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(seen.packets[k].bytes[0], types[k]);
        EXPECT_EQ(seen.packets[k].bytes[1], 0xFF);
        EXPECT_TRUE(seen.packets[k].repeatsAgree && seen.packets[k].crcOk);
        EXPECT_TRUE(std::equal(seen.packets[k].bytes.begin(), seen.packets[k].bytes.end(),
                               packets.bytes.begin() + static_cast<std::ptrdiff_t>(k * 128)));
    }
    EXPECT_EQ(seen.dmBytes, DmPattern(512));
}

// Chroma rows r of the picture hold `value(r)` in both chroma planes.
template <typename F>
void FillChromaRows(DvModelTexture& t, F value) {
    for (uint32_t cy = 0; cy < t.ChromaHeight(); ++cy) {
        for (uint32_t cx = 0; cx < t.ChromaWidth(); ++cx) {
            t.SetChroma(0, cx, cy, value(cy), value(cy));
        }
    }
}

TEST_F(PackTest, ChromaSitingFiltersKeepLinearRowsAtTheirPositions) {
    // Chroma codes rising by 4 per chroma row: 12-bit values rise by 16 per row.
    DvModelTexture bl = DvModelTexture::MakeP010(32, 64);
    FillChromaRows(bl, [](uint32_t cy) { return 100 + 4 * cy; });
    DvModelTexture target = BackBuffer(32, 64);
    const DvMetadataPackets packets = MakePackets(10);
    struct Case {
        uint8_t topLeft;
        int evenOffset; // 12-bit chroma on even picture row 2c minus P[c]
        int oddOffset;  // on odd row 2c+1
    };
    // topLeft 1: samples on even rows (copied), odd rows halfway to the next; topLeft 0: samples between
    // rows, so row 2c sits a quarter of a chroma row before sample c and row 2c+1 a quarter after it.
    for (const Case& k : {Case{1, 0, 8}, Case{0, -4, 4}}) {
        ASSERT_TRUE(PackIdentity(gpu, bl, target, packets, {0, 0, 32, 64}, k.topLeft));
        const LAB::DvRgbPicture picture = PictureOf(target);
        for (uint32_t y = 24; y < 40; ++y) { // away from the clamped edges, below the metadata rows
            const int p = 4 * (100 + 4 * static_cast<int>(y / 2));
            const int expected = p + ((y & 1) ? k.oddOffset : k.evenOffset);
            for (uint32_t x = 0; x < 32; ++x) { // every pixel carries a metadata bit in C bit 0
                ASSERT_EQ(LAB::SampleAt(picture, x, y).c & ~1u, static_cast<uint32_t>(expected))
                    << "topLeft " << int(k.topLeft) << " row " << y;
            }
        }
    }
}

// An impulse of 1024 (12-bit) on chroma row 16 over a background of 1200 shows every tap of the siting
// filters, which a linear ramp cannot (any symmetric filter that sums to one keeps a ramp).
TEST_F(PackTest, ChromaSitingFiltersHaveTheirPublishedTaps) {
    DvModelTexture bl = DvModelTexture::MakeP010(256, 64);
    FillChromaRows(bl, [](uint32_t cy) { return cy == 16 ? 556u : 300u; });
    DvModelTexture target = BackBuffer(256, 64);
    const DvMetadataPackets packets = MakePackets(10); // rows 0..11 carry bits
    struct Case {
        uint8_t topLeft;
        int want[17]; // chroma - 1200 on picture rows 24..40
    };
    // topLeft 1: even rows copy, odd rows 22 94 -524 2456 2456 -524 94 22 (/4096) at c-3..c+4.
    // topLeft 0: even rows 2 -12 65 222 -25 4 (/256) at c-3..c+2, odd rows 4 -25 222 65 -12 2 at c-2..c+3.
    const Case cases[] = {
        {1, {0, 6, 0, 24, 0, -131, 0, 614, 1024, 614, 0, -131, 0, 24, 0, 6, 0}},
        {0, {0, 0, 0, 8, 16, -48, -100, 260, 888, 888, 260, -100, -48, 16, 8, 0, 0}},
    };
    for (const Case& k : cases) {
        ASSERT_TRUE(PackIdentity(gpu, bl, target, packets, {0, 0, 256, 64}, k.topLeft));
        const LAB::DvRgbPicture picture = PictureOf(target);
        for (uint32_t y = 24; y <= 40; ++y) {
            for (uint32_t x : {10u, 11u}) { // a Cb and a Cr pixel
                EXPECT_EQ(static_cast<int>(LAB::SampleAt(picture, x, y).c) - 1200, k.want[y - 24])
                    << "topLeft " << int(k.topLeft) << " row " << y << " column " << x;
            }
        }
    }
}

TEST_F(PackTest, ChromaRowsAreClampedToTheMaskedPartOfThePicture) {
    // The mask crops the picture to rows 16..47; chroma rows outside it hold extreme values that must
    // never mix into the shown rows.
    DvModelTexture bl = DvModelTexture::MakeP010(32, 64);
    FillChromaRows(bl, [](uint32_t cy) { return (cy >= 8 && cy < 24) ? 300u : 1023u; });
    DvModelTexture target = BackBuffer(32, 64);
    const DvMetadataPackets packets = MakePackets(10);
    for (uint8_t topLeft : {uint8_t{0}, uint8_t{1}}) {
        ASSERT_TRUE(PackIdentity(gpu, bl, target, packets, {0, 16, 32, 48}, topLeft));
        const LAB::DvRgbPicture picture = PictureOf(target);
        for (uint32_t y = 16; y < 48; ++y) {
            for (uint32_t x = 0; x < 32; ++x) {
                const uint32_t i = y * 32 + x;
                const uint32_t c = LAB::SampleAt(picture, x, y).c;
                ASSERT_EQ(i < 3072 ? (c & ~1u) : c, 1200u) << "topLeft " << int(topLeft) << " row " << y;
            }
        }
    }
}

// The pack stage does not tie the mask to the picture: a mask that starts above the picture origin has
// negative picture rows, which must stay plain signed arithmetic (no overflow) and leave the picture's
// own rows as they are.
TEST_F(PackTest, MaskAboveThePictureOriginPacksThePictureRowsUnchanged) {
    DvModelTexture bl = DvModelTexture::MakeP010(64, 64);
    FillRandomP010(bl, 13);
    DvModelTexture target = BackBuffer(64, 64);
    const DvMetadataPackets packets = MakePackets(10); // rows 0..47 carry bits
    DvPackRequest request;
    request.mask = {0, 0, 64, 64};
    request.packets = packets.bytes.Span();
    request.topLeft = 1;
    request.originY = 8;
    ASSERT_TRUE(
        gpu.ReshapeAndPack(Picture(bl), 0, 0, IdentityReshapeTables(), request, target.Handle(), true));
    const LAB::DvRgbPicture picture = PictureOf(target);
    for (uint32_t y = 48; y < 64; y += 2) { // even picture rows copy their chroma sample
        for (uint32_t x = 0; x < 64; ++x) {
            const LAB::DvLinkSample s = LAB::SampleAt(picture, x, y);
            ASSERT_EQ(s.y, 4 * LumaCode(bl, x, y - 8)) << x << "," << y;
            ASSERT_EQ(s.c, 4 * ChromaCode(bl, x / 2, (y - 8) / 2, (x & 1) != 0)) << x << "," << y;
        }
    }
}

TEST_F(PackTest, RefusesBadRequestsAndLeavesTheBackBufferAlone) {
    DvModelTexture bl = DvModelTexture::MakeP010(32, 16);
    const DvMetadataPackets packets = MakePackets(10);
    std::vector<uint8_t> tooMany(641, 0);
    struct Case {
        const char* name;
        DvTextureFormat format;
        std::span<const uint8_t> packets;
        DvRect scaled;
        uint32_t placeX;
    };
    const Case cases[] = {
        {"no packets", DvTextureFormat::B8G8R8A8Unorm, {}, {}, 0},
        {"641 packet bytes", DvTextureFormat::B8G8R8A8Unorm, tooMany, {}, 0},
        {"odd scaled edge", DvTextureFormat::B8G8R8A8Unorm, packets.bytes.Span(), {0, 1, 32, 16}, 0},
        {"scaled past the output", DvTextureFormat::B8G8R8A8Unorm, packets.bytes.Span(), {0, 0, 34, 16}, 0},
        {"odd placement", DvTextureFormat::B8G8R8A8Unorm, packets.bytes.Span(), {}, 1},
        {"picture off the canvas", DvTextureFormat::B8G8R8A8Unorm, packets.bytes.Span(), {}, 2},
        {"not an 8-bit RGBA back buffer", DvTextureFormat::Other, packets.bytes.Span(), {}, 0},
    };
    for (const Case& k : cases) {
        DvModelTexture target = BackBuffer(32, 16, k.format);
        std::fill(target.bytes.begin(), target.bytes.end(), uint8_t{0x5A});
        DvPackRequest request;
        request.mask = {0, 0, 32, 16};
        request.packets = k.packets;
        request.scaled = k.scaled;
        EXPECT_FALSE(gpu.ReshapeAndPack(Picture(bl), k.placeX, 0, IdentityReshapeTables(), request,
                                        target.Handle(), true))
            << k.name;
        EXPECT_TRUE(std::all_of(target.bytes.begin(), target.bytes.end(), [](uint8_t b) {
            return b == 0x5A;
        })) << k.name;
        EXPECT_FALSE(gpu.TablesValid()) << k.name;
    }
}

} // namespace
} // namespace SIGWEAVE::TEST
