// The identity mapping end to end: metadata -> reshape tables -> packed link pixels.
#include "gpu_fixture.h"

#include "sigweave/metadata/rpu.h"

namespace SIGWEAVE::TEST {
namespace {

// Sends an identity mapping through every stage and checks that 10-bit codes arrive as 12-bit
// codes four times as large. The RPU becomes composer parameters, then reshape tables, and
// ReshapeAndPack places the picture in a larger back buffer that is read back pixel by pixel.
TEST(IdentityMapping, FlatBaseLayerArrivesAsFourTimesItsCodes) {
    DvRpuSource source;
    source.valid = true;
    source.header.ext_mapping_idc_0_4 = 1;
    source.header.coef_log2_denom = 23;
    source.header.bl_bit_depth = 10;
    source.header.el_bit_depth = 10;
    source.header.vdr_bit_depth = 12;
    source.header.disable_residual_flag = 1;
    const DvRpu rpu = MakeIdentityMapping(source);
    ASSERT_TRUE(rpu.valid);
    DvComposerParams params;
    ASSERT_TRUE(BuildComposerParams(rpu, params));
    DvReshapeTables tables;
    ASSERT_TRUE(BuildReshapeLut(params, tables));

    CDvModelGpu gpu;
    ASSERT_TRUE(gpu.Initialize({}).ok);
    struct Case {
        uint32_t y10, cb10, cr10;
    };
    // The last case uses both ends of the tables, 0 and 1023, and unequal Cb and Cr would expose a
    // swap.
    for (const Case k : {Case{64, 512, 512}, Case{940, 100, 900}, Case{0, 1023, 1}}) {
        DvModelTexture bl = DvModelTexture::MakeP010(96, 40);
        bl.FillP010(0, k.y10, k.cb10, k.cr10);
        DvModelTexture target = DvModelTexture::MakeRgba(DvTextureFormat::B8G8R8A8Unorm, 128, 64);
        const DvMetadataPackets packets = MakePackets(71);
        DvPackRequest request;
        // Left, top, right, bottom: 16 + 96 = 112 and 12 + 40 = 52, so the mask fits the placed
        // picture exactly.
        request.mask = {16, 12, 112, 52};
        request.packets = packets.bytes.Span();
        ASSERT_TRUE(
            gpu.ReshapeAndPack({bl.Handle(), 0, 96, 40}, 16, 12, tables, request, target.Handle(), true));
        const LAB::DvRgbPicture picture = PictureOf(target);
        for (uint32_t y = 12; y < 52; ++y) {
            for (uint32_t x = 16; x < 112; ++x) {
                const LAB::DvLinkSample s = LAB::SampleAt(picture, x, y);
                const uint32_t c = 4 * ((x - 16) % 2 == 0 ? k.cb10 : k.cr10);
                ASSERT_EQ(s.y, 4 * k.y10);
                ASSERT_EQ(s.c & ~1u, c & ~1u) << x << "," << y;
                // The single packet occupies pixels 0 to 3071, rows 0 to 23 at this width. Beyond
                // them C bit 0 carries no metadata and must match too.
                if (y * 128 + x >= 3072) {
                    ASSERT_EQ(s.c, c);
                }
            }
        }
    }
}

} // namespace
} // namespace SIGWEAVE::TEST
