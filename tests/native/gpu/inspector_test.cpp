// The tunnel inspector on packed pictures: DM bytes decoded, and damaged links reported.
#include "gpu_fixture.h"

namespace SIGWEAVE::TEST {
namespace {

void Put16(std::vector<uint8_t>& b, std::size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

// A DM header with recognisable fields and three blocks: level 1, level 5, level 11.
std::vector<uint8_t> DmBytes() {
    std::vector<uint8_t> dm(71, 0);
    dm[1] = 1;                                   // scene refresh
    Put16(dm, 2, 8192);                          // ycc_to_rgb[0]
    Put16(dm, 18, static_cast<uint16_t>(-4681)); // ycc_to_rgb[8]
    Put16(dm, 24, 0x0800);                       // offset[1] = 0x08000000 (high half first)
    Put16(dm, 50, 65535);                        // signal_eotf
    dm[60] = 12;
    dm[61] = 2;
    dm[62] = 1;
    dm[63] = 1;
    Put16(dm, 66, 3079); // source_max_pq
    dm[70] = 3;
    auto block = [&](uint8_t level, std::vector<uint8_t> payload) {
        const std::size_t n = payload.size();
        dm.insert(dm.end(), {0, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), level});
        dm.insert(dm.end(), payload.begin(), payload.end());
    };
    block(1, {0, 62, 0x0B, 0xB8, 0x05, 0xDC});
    block(5, {0, 0, 0, 0, 0x01, 0x18, 0x01, 0x18});
    block(11, {1, 0x38, 0, 0}); // whitepoint 3, reference mode
    return dm;
}

struct InspectorTest : GpuFixture {
    DvModelTexture target = BackBuffer(128, 64);

    LAB::DvRgbPicture Pack(const std::vector<uint8_t>& dm) {
        DvMetadataPackets packets;
        EXPECT_TRUE(PacketizeMetadata(dm, 9, packets));
        DvModelTexture bl = DvModelTexture::MakeP010(128, 64);
        FillRandomP010(bl, 5);
        DvPackRequest request;
        request.mask = {0, 0, 128, 64};
        request.packets = packets.bytes.Span();
        EXPECT_TRUE(
            gpu.ReshapeAndPack(Picture(bl), 0, 0, IdentityReshapeTables(), request, target.Handle(), true));
        return PictureOf(target);
    }

    // Flips the parity of pixel i (C bit 0 = bit 4 of blue).
    void Flip(uint32_t i) {
        std::array<uint8_t, 4> px = target.Rgba(i % 128, i / 128);
        px[2] ^= 16;
        target.SetRgba(i % 128, i / 128, px);
    }
};

TEST_F(InspectorTest, DecodesTheDmHeaderAndBlocks) {
    const std::vector<uint8_t> dm = DmBytes();
    const LAB::DvTunnelInspection seen = LAB::InspectTunnel(Pack(dm));
    ASSERT_TRUE(seen.complete) << seen.error;
    EXPECT_EQ(seen.dmBytes, dm);
    EXPECT_EQ(seen.packets[0].sequence, 9);
    EXPECT_TRUE(seen.packets[0].sequenceNibblesAgree && seen.packets[0].typeByteClean);
    EXPECT_EQ(seen.packets[0].dmLength, dm.size());
    const LAB::DvDmView& v = seen.dm;
    ASSERT_TRUE(v.headerValid);
    EXPECT_EQ(v.sceneRefresh, 1);
    EXPECT_EQ(v.yccToRgb[0], 8192);
    EXPECT_EQ(v.yccToRgb[8], -4681);
    EXPECT_EQ(v.yccToRgbOffset[1], 0x08000000u);
    EXPECT_EQ(v.signalEotf, 65535);
    EXPECT_EQ(v.signalBitDepth, 12);
    EXPECT_EQ(v.signalColorSpace, 2);
    EXPECT_EQ(v.sourceMaxPq, 3079);
    ASSERT_TRUE(v.blocksComplete);
    ASSERT_EQ(v.blocks.size(), 3u);
    EXPECT_EQ(v.blocks[0].fields, (std::vector<std::pair<std::string, int32_t>>{
                                      {"min_pq", 62}, {"max_pq", 3000}, {"avg_pq", 1500}}));
    EXPECT_EQ(v.blocks[1].level, 5);
    EXPECT_EQ(v.blocks[1].fields[2], (std::pair<std::string, int32_t>{"top_offset", 280}));
    EXPECT_EQ(v.blocks[2].fields, (std::vector<std::pair<std::string, int32_t>>{
                                      {"content_type", 1}, {"whitepoint", 3}, {"reference_mode_flag", 1}}));
}

TEST_F(InspectorTest, ReportsDamagedLinks) {
    const std::vector<uint8_t> dm = DmBytes();
    struct Case {
        const char* name;
        uint32_t flip;     // pixel whose parity is flipped (none when >= 8192)
        bool complete;     // the DM bytes are still recovered
        bool repeatsAgree; // of packet 0
        const char* error; // expected error text, empty when complete
    };
    const Case cases[] = {
        {"intact", 9999, true, true, ""},
        {"second repeat damaged", 1024 + 77, true, false, ""},
        {"first repeat damaged", 77, false, false, "packet 0 fails its CRC"},
    };
    for (const Case& k : cases) {
        const LAB::DvRgbPicture picture = Pack(dm);
        if (k.flip < 8192) {
            Flip(k.flip);
        }
        const LAB::DvTunnelInspection seen = LAB::InspectTunnel(picture);
        EXPECT_EQ(seen.complete, k.complete) << k.name;
        ASSERT_FALSE(seen.packets.empty()) << k.name;
        EXPECT_EQ(seen.packets[0].repeatsAgree, k.repeatsAgree) << k.name;
        EXPECT_EQ(seen.error, k.error) << k.name;
    }
    // A picture too small for one packet.
    DvModelTexture tiny = BackBuffer(32, 32);
    const LAB::DvTunnelInspection none = LAB::InspectTunnel(PictureOf(tiny));
    EXPECT_FALSE(none.complete);
    EXPECT_EQ(none.error, "the picture ends before packet 0");
    // A byte span shorter than the picture reads as black without reading past it.
    LAB::DvRgbPicture cut = Pack(dm);
    cut.bytes = cut.bytes.first(100);
    EXPECT_FALSE(LAB::InspectTunnel(cut).complete);
}

} // namespace
} // namespace SIGWEAVE::TEST
