/*
 * Checks how a metadata blob becomes DM bytes: a fixed header followed by length-prefixed
 * extension blocks. Most tests edit a typical blob description, write it out as a real blob, run
 * BuildDmMetadata on it and compare the result as hex or as a list of block levels. WriteDmHeader
 * is also called directly, so that the exactness of its number conversion is tested without a
 * blob. The last test covers PositionJumpDetector, which keeps state between calls, so its steps
 * depend on their order.
 */
#include "metadata/metadata_test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace SIGWEAVE::TEST {
namespace {

using LAB::DvBlobDescription;

// Replaces the typical description's records instead of adding to them, so the blocks a test sees
// come from its own list, plus the default blocks when the upgrade mode adds them. The header and
// colour values stay typical.
DvBlobDescription WithRecords(std::vector<DvExtensionRecord> records) {
    DvBlobDescription description = LAB::TypicalBlobDescription();
    description.extensions = std::move(records);
    return description;
}

// View holds just a pointer and a size, so the blob is kept in a local that lives until
// BuildDmMetadata has read it. With mode 0 no default blocks are added, which lets tests that
// leave it out compare source blocks alone.
DvDmMetadata BuildDm(const DvBlobDescription& description, std::uint32_t mode = 0, std::uint32_t peak = 0) {
    const std::vector<std::byte> blob = LAB::WriteMetadataBlob(description);
    return BuildDmMetadata(View(blob), mode, peak);
}

// Skips the 71 header bytes, the last of which is the block count, so the hex starts at the first
// block's length field.
std::string BlockHex(const DvDmMetadata& dm) {
    return Hex(dm.bytes.Span().subspan(kDmHeaderSize));
}

TEST(BuildDmMetadata, WritesTheHeaderFromTheColourMetadata) {
    const DvDmMetadata dm = BuildDm(WithRecords({}));
    ASSERT_TRUE(dm.valid);
    // The pieces add up to the header size: 2 + 18 + 12 + 18 + 10 + 4 + 6 + 1 = 71 bytes.
    // Multi-byte values are big-endian, and matrix entries are signed 16-bit: f9fb is -1541.
    EXPECT_EQ(Hex(dm.bytes.Span()), "0000"
                                    "2567000035ee2567f9fbeb1b256744ce0000" // ycc_to_rgb, 2^-13
                                    "010000000800000008000000"             // offsets, 2^-28
                                    "16d525e603450a082fe00619000002a73d59" // rgb_to_lms, 2^-14
                                    "ffff0000000000000000"                 // EOTF and its parameters
                                    "0c000101"     // 12 bit, space 0, 4:2:2 tunnel, full
                                    "00070c07002a" // min, max, diagonal
                                    "00");         // no blocks
    // The signal colour carries the same scaled integers as the bytes above, not the source
    // rationals: 0x2567 is 9575, and the first offset, 2^24 in units of 2^-28, is 1/16.
    const DvSignalColour expected{{9575, 0, 13806, 9575, -1541, -5349, 9575, 17614, 0},
                                  {1u << 24, 1u << 27, 1u << 27},
                                  {5845, 9702, 837, 2568, 12256, 1561, 0, 679, 15705},
                                  0};
    EXPECT_EQ(dm.signal_colour, expected);
    EXPECT_EQ(dm.source_max_pq, 3079u);
    EXPECT_FALSE(dm.added_v4_blocks);
    EXPECT_FALSE(dm.source_had_level254);

    // Byte 0 is always 0 (the source's metadata id is not sent); the scene-refresh flag is copied.
    DvBlobDescription flagged = WithRecords({});
    flagged.colour.dm_metadata_id = 7;
    flagged.colour.scene_refresh_flag = 1;
    EXPECT_EQ(Hex(BuildDm(flagged).bytes.Span().first(2)), "0001");
}

// A rational is accepted when numerator times scale divides evenly and the result fits its field.
// Nothing is rounded, so 1/3 fails at 2^-13 because 8192 is not a multiple of 3.
TEST(WriteDmHeader, ConvertsRationalsOnlyWhenExact) {
    struct Case {
        const char* name;
        std::function<void(DvColourMetadata&)> change;
        bool ok;
        // Read when ok is true; the failing cases leave it empty.
        std::string firstEntry; // DM bytes 2-3 (ycc_to_rgb[0])
    };
    const Case cases[] = {
        {"3/2 is 12288 in 2^-13",
         [](DvColourMetadata& c) {
             c.ycc_to_rgb_matrix[0] = {3, 2};
         },
         true, "3000"},
        {"1/3 is not exact",
         [](DvColourMetadata& c) {
             c.ycc_to_rgb_matrix[0] = {1, 3};
         },
         false, ""},
        {"zero denominator",
         [](DvColourMetadata& c) {
             c.ycc_to_rgb_matrix[4] = {0, 0};
         },
         false, ""},
        {"negative denominator",
         [](DvColourMetadata& c) {
             // The value equals 3/2, which converts when written with positive terms, so the sign
             // of the denominator alone causes this failure.
             c.ycc_to_rgb_matrix[0] = {-3, -2};
         },
         false, ""},
        {"-4 is the smallest entry",
         [](DvColourMetadata& c) {
             // -4 * 8192 = -32768, the lowest signed 16-bit value, written as 8000.
             c.ycc_to_rgb_matrix[0] = {-4, 1};
         },
         true, "8000"},
        {"4 is out of range",
         [](DvColourMetadata& c) {
             // 4 * 8192 = 32768, one more than a signed 16-bit entry can hold.
             c.ycc_to_rgb_matrix[0] = {4, 1};
         },
         false, ""},
        {"rgb_to_lms 2 is out of range in 2^-14",
         [](DvColourMetadata& c) {
             // The finer 2^-14 scale halves the range: 2 * 16384 is again 32768, although 2 would
             // fit in ycc_to_rgb.
             c.rgb_to_lms_matrix[8] = {2, 1};
         },
         false, ""},
        {"negative offset",
         [](DvColourMetadata& c) {
             c.ycc_to_rgb_offset[1] = {-1, 2};
         },
         false, ""},
        {"offset 16 overflows 32 bits",
         [](DvColourMetadata& c) {
             // 16 * 2^28 = 2^32, one more than the largest unsigned 32-bit value.
             c.ycc_to_rgb_offset[2] = {16, 1};
         },
         false, ""},
        {"offset just below 16",
         [](DvColourMetadata& c) {
             // (2^30 - 1) / 2^26 scaled by 2^28 gives 2^32 - 4, which is exact and still fits. The
             // first matrix entry is untouched, hence the typical 2567.
             c.ycc_to_rgb_offset[2] = {-1 + (1 << 30), 1 << 26};
         },
         true, "2567"},
    };
    for (const Case& c : cases) {
        DvColourMetadata colour = LAB::DefaultColourMetadata();
        c.change(colour);
        DvDmBytes bytes;
        DvSignalColour signal;
        const bool ok = WriteDmHeader(colour, bytes, signal);
        EXPECT_EQ(ok, c.ok) << c.name;
        if (ok) {
            // Has to stop the test on a wrong size, since the subspan below needs at least four
            // bytes.
            ASSERT_EQ(bytes.size(), kDmHeaderSize) << c.name;
            EXPECT_EQ(Hex(bytes.Span().subspan(2, 2)), c.firstEntry) << c.name;
        }
    }
}

TEST(BuildDmMetadata, AcceptsOnlyTheTunnelledSignal) {
    struct Case {
        const char* name;
        std::function<void(DvBlobDescription&)> change;
        bool valid;
    };
    // Each row changes one thing in an otherwise accepted blob, so a failure points at one check.
    // The limits are tested on both sides where it matters: the typical maximum is 3079, so a
    // minimum of 3080 fails, while a maximum of 4095 passes and 4096 does not. For the array row,
    // 5896 - 480 + 1 = 5417, so six 80-byte records would end at 5897, one byte past 5896.
    const Case cases[] = {
        {"typical", [](DvBlobDescription&) {}, true},
        {"signal colour space 2", [](DvBlobDescription& d) { d.colour.signal_color_space = 2; }, true},
        {"signal colour space 1", [](DvBlobDescription& d) { d.colour.signal_color_space = 1; }, false},
        {"EOTF 0", [](DvBlobDescription& d) { d.colour.signal_eotf = 0; }, false},
        {"EOTF param0", [](DvBlobDescription& d) { d.colour.signal_eotf_param0 = 1; }, false},
        {"EOTF param1", [](DvBlobDescription& d) { d.colour.signal_eotf_param1 = 1; }, false},
        {"EOTF param2", [](DvBlobDescription& d) { d.colour.signal_eotf_param2 = 1; }, false},
        {"10-bit signal", [](DvBlobDescription& d) { d.colour.signal_bit_depth = 10; }, false},
        {"chroma format 1", [](DvBlobDescription& d) { d.colour.signal_chroma_format = 1; }, false},
        {"limited range", [](DvBlobDescription& d) { d.colour.signal_full_range_flag = 0; }, false},
        {"min above max", [](DvBlobDescription& d) { d.colour.source_min_pq = 3080; }, false},
        {"max 4095", [](DvBlobDescription& d) { d.colour.source_max_pq = 4095; }, true},
        {"max 4096", [](DvBlobDescription& d) { d.colour.source_max_pq = 4096; }, false},
        {"vdr bit depth 10", [](DvBlobDescription& d) { d.header.vdr_bit_depth = 10; }, false},
        {"other header fields do not matter", [](DvBlobDescription& d) { d.header.bl_bit_depth = 8; }, true},
        {"colour region cut short", [](DvBlobDescription& d) { d.layout.root_color_offset = 5896 - 195; },
         false},
        {"header unreadable", [](DvBlobDescription& d) { d.layout.root_header_offset = 0; }, false},
        {"33 records", [](DvBlobDescription& d) { d.layout.root_num_ext_blocks = 33; }, false},
        {"stride 75", [](DvBlobDescription& d) { d.layout.root_ext_block_size = 75; }, false},
        {"array past the end",
         [](DvBlobDescription& d) { d.layout.root_ext_block_offset = 5896 - 6 * 80 + 1; }, false},
        {"zero records ignore a corrupt array",
         [](DvBlobDescription& d) {
             // With a count of zero the array's offset is not checked, so even the impossible
             // offset 1 does not invalidate the blob.
             d.layout.root_num_ext_blocks = 0;
             d.layout.root_ext_block_offset = 1;
         },
         true},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so that one row's change cannot leak into the next.
        DvBlobDescription description = LAB::TypicalBlobDescription();
        c.change(description);
        EXPECT_EQ(BuildDm(description).valid, c.valid) << c.name;
    }
    // A default-constructed blob must give an invalid result like the other rejections.
    EXPECT_FALSE(BuildDmMetadata(DvMetadataBlob{}, 0, 0).valid);
}

TEST(BuildDmMetadata, SerialisesEachLevel) {
    // Level 8 has a variable length: the payload runs up to the last group holding a non-zero
    // value, and groups before it are written even when zero. The variants here set one later
    // group each, giving payloads of 13, 15, 17, 23 and 29 bytes.
    DvExtLevel8 trims{};
    trims.target_display_index = 1;
    trims.trim_slope = 0x1234;
    DvExtLevel8 midContrast = trims;
    midContrast.target_mid_contrast = 5;
    DvExtLevel8 clip = trims;
    clip.clip_trim = 6;
    DvExtLevel8 saturation = trims;
    saturation.saturation_vector_field[5] = 7;
    DvExtLevel8 hue = trims;
    hue.hue_vector_field[0] = 8;
    DvExtLevel10 target{2, 3079, 0, 1, {}};
    DvExtLevel10 targetPrimaries = target;
    targetPrimaries.primaries = LAB::Bt2020Primaries();
    // The 13-byte base payload: display index 01, slope 1234, then ten zero bytes.
    const std::string trimHex = "011234" + std::string(20, '0');
    const std::string bt2020 = "5a9f256015c2660310c405e328062a1c"; // R, G, B, then white
    DvPrimaries whiteYOnly = LAB::Bt2020Primaries();
    whiteYOnly.white_x.num = 0; // a white-point y alone still sends the primaries
    // A block is a four-byte big-endian length, the level byte, then the payload; the length
    // leaves out the level byte. Level 9 without primaries therefore has length 1, and with eight
    // 16-bit coordinates 1 + 16 = 17, or 0x11. In the first level 11 row, 0x1f keeps its low four
    // bits, f, in the upper nibble, and bit 3 makes the byte f8.
    const std::pair<DvExtensionRecord, std::string> cases[] = {
        {LAB::ExtLevel1(1, 2, 3), "0000000601000100020003"},
        {LAB::ExtLevel2(2851, -2), "0000000e020b2308000800080008000800fffe"},
        {LAB::ExtLevel3(2048, 2048, 2048), "0000000603080008000800"},
        {LAB::ExtLevel4(100, 200), "0000000404006400c8"},
        {LAB::ExtLevel5(1, 2, 3, 4), "00000008050001000200030004"},
        {LAB::ExtLevel8(trims), "0000000d08" + trimHex},
        {LAB::ExtLevel8(midContrast), "0000000f08" + trimHex + "0005"},
        {LAB::ExtLevel8(clip), "0000001108" + trimHex + "00000006"},
        {LAB::ExtLevel8(saturation), "0000001708" + trimHex + "00000000" + "000000000007"},
        {LAB::ExtLevel8(hue), "0000001d08" + trimHex + "00000000" + "000000000000" + "080000000000"},
        {LAB::ExtLevel9(3), "000000010903"},
        {LAB::ExtLevel9(0, LAB::Bt2020Primaries()), "000000110900" + bt2020},
        {LAB::ExtLevel9(0, whiteYOnly), "0000001109005a9f256015c2660310c405e300002a1c"},
        {LAB::ExtLevel10(target), "000000060a020c07000001"},
        {LAB::ExtLevel10(targetPrimaries), "000000160a020c07000001" + bt2020},
        {LAB::ExtLevel11(1, 0x1f, 1), "000000040b01f80000"},
        {LAB::ExtLevel11(2, 3, 0), "000000040b02300000"},
        {LAB::ExtLevel11(3, 0, 2), "000000040b03080000"}, // any non-zero reference mode sets bit 3
        {LAB::ExtLevel254(0, 2), "00000002fe0002"},
        {LAB::ExtLevel255(1, 2, {3, 4, 5, 6}), "00000006ff010203040506"},
    };
    for (const auto& [record, hex] : cases) {
        const DvDmMetadata dm = BuildDm(WithRecords({record}));
        ASSERT_TRUE(dm.valid) << hex;
        EXPECT_EQ(dm.bytes[kDmBlockCountOffset], 1) << hex;
        EXPECT_EQ(BlockHex(dm), hex);
    }
}

TEST(BuildDmMetadata, RejectsRecordsItCannotSend) {
    // One bad record invalidates the whole result; it is not skipped the way level 6 is.
    DvExtensionRecord wrongDenominator = LAB::ExtLevel9(0, LAB::Bt2020Primaries(50000));
    DvExtLevel10 target{};
    target.primaries = LAB::Bt2020Primaries();
    target.primaries.blue_y.den = 32768;
    // The size row stays under the rejected count of 33 records, so it is the length that fails:
    // each block takes 5 + 22 = 27 bytes, and 71 + 32 * 27 = 935.
    const std::pair<const char*, std::vector<DvExtensionRecord>> cases[] = {
        {"level 7", {LAB::ExtRecord(7)}},
        {"level 0", {LAB::ExtRecord(0)}},
        {"level 12", {LAB::ExtLevel1(0, 1, 2), LAB::ExtRecord(12)}},
        {"level 9 primaries over 50000", {wrongDenominator}},
        {"level 10 primaries with one wrong denominator", {LAB::ExtLevel10(target)}},
        {"more than 512 bytes", std::vector<DvExtensionRecord>(
                                    32, LAB::ExtLevel10(DvExtLevel10{1, 2, 3, 4, LAB::Bt2020Primaries()}))},
    };
    for (const auto& [name, records] : cases) {
        EXPECT_FALSE(BuildDm(WithRecords(records)).valid) << name;
    }
    // Primaries are only checked when they are sent (a white point numerator is non-zero).
    DvExtensionRecord unsent = LAB::ExtLevel9(0);
    unsent.level9.primaries.red_x = {1, 50000};
    EXPECT_TRUE(BuildDm(WithRecords({unsent})).valid);
}

TEST(BuildDmMetadata, DropsLevelSixAndOrdersContentMappingLevelsLast) {
    DvExtensionRecord first2 = LAB::ExtLevel2(1000);
    DvExtensionRecord second2 = LAB::ExtLevel2(2000);
    // The records are given out of order on purpose. Level 6 is left out, so eight records become
    // seven blocks; the others are sorted by level within two groups, with 8 and 254 in the
    // second.
    const DvDmMetadata dm = BuildDm(
        WithRecords({LAB::ExtLevel254(0, 2), LAB::ExtLevel1(0, 1, 2), first2, LAB::ExtLevel8(DvExtLevel8{}),
                     second2, LAB::ExtLevel5(0, 0, 0, 0), LAB::ExtRecord(6), LAB::ExtLevel255(0, 0)}));
    ASSERT_TRUE(dm.valid);
    // 255 is not a content-mapping 4.0 level: it sorts before 8.
    EXPECT_EQ(Levels(dm.bytes.Span()), (std::vector<int>{1, 2, 2, 5, 255, 8, 254}));
    const std::vector<DmBlock> blocks = Blocks(dm.bytes.Span());
    EXPECT_EQ(Hex(std::span(blocks[1].payload).first(2)), "03e8"); // 1000 before 2000: blob order kept
    EXPECT_EQ(Hex(std::span(blocks[2].payload).first(2)), "07d0");
    EXPECT_TRUE(dm.source_had_level254);
    EXPECT_EQ(dm.bytes[kDmBlockCountOffset], 7);
}

// Mode 1 adds the defaults when the source has neither level 2 nor level 254. Mode 2 adds them
// unless level 254 is present. Mode 3 acts like mode 1, but also accepts level 2 when a reference
// peak is given that is at least the source maximum: 3078 is below 3079 and fails, 3079 passes.
// Modes 0 and 4 add nothing.
TEST(BuildDmMetadata, AddsTheDefaultBlocksByUpgradeMode) {
    const DvExtensionRecord l1 = LAB::ExtLevel1(0, 1, 2);
    const DvExtensionRecord l2 = LAB::ExtLevel2(2851);
    const DvExtensionRecord l254 = LAB::ExtLevel254(0, 2);
    struct Case {
        std::vector<DvExtensionRecord> records;
        std::uint32_t mode, peak;
        bool added;
    };
    const Case cases[] = {
        {{}, 0, 0, false},
        {{}, 1, 0, true},
        {{}, 2, 0, true},
        {{}, 3, 0, true},
        {{}, 4, 0, false},
        {{l1}, 1, 0, true},
        {{l2}, 1, 0, false},
        {{l254}, 1, 0, false},
        {{l2}, 2, 0, true},
        {{l254}, 2, 0, false},
        {{l1}, 3, 0, true},
        {{l2}, 3, 0, false},
        {{l2}, 3, 3078, false},
        {{l2}, 3, 3079, true},
        {{l2}, 3, 4095, true},
        {{l2, l254}, 3, 4095, false},
        {{LAB::ExtRecord(6)}, 1, 0, true}, // level 6 alone counts as no record
    };
    for (const Case& c : cases) {
        const DvDmMetadata dm = BuildDm(WithRecords(c.records), c.mode, c.peak);
        ASSERT_TRUE(dm.valid);
        EXPECT_EQ(dm.added_v4_blocks, c.added)
            << c.records.size() << " records, mode " << c.mode << " peak " << c.peak;
        // Level 6 writes no block, so its row counts zero source blocks; the other records give
        // one block each. Defaults add four, so level 2 alone in mode 2 gives 1 + 4 = 5.
        const std::size_t sourceBlocks =
            c.records.size() == 1 && c.records[0].level == 6 ? 0 : c.records.size();
        EXPECT_EQ(dm.bytes[kDmBlockCountOffset], sourceBlocks + (c.added ? 4 : 0));
    }
    // A reference peak of 0 means "none given", even against a source peak of 0.
    DvBlobDescription dark = WithRecords({l2});
    // The minimum has to drop along with the maximum, because a minimum above the maximum makes
    // the metadata invalid.
    dark.colour.source_min_pq = 0;
    dark.colour.source_max_pq = 0;
    EXPECT_FALSE(BuildDm(dark, 3, 0).added_v4_blocks);
    EXPECT_TRUE(BuildDm(dark, 3, 1).added_v4_blocks);
}

TEST(BuildDmMetadata, DefaultBlocksAreTheContentMappingFourSet) {
    const DvDmMetadata dm = BuildDm(WithRecords({}), 1, 0);
    ASSERT_TRUE(dm.valid);
    EXPECT_TRUE(dm.added_v4_blocks);
    EXPECT_FALSE(dm.source_had_level254);
    EXPECT_EQ(BlockHex(dm), "0000000603080008000800" // level 3: offsets 2048
                            "000000010900"           // level 9: primary index 0, no primaries
                            "000000040b01000000"     // level 11: content type 1
                            "00000002fe0002");       // level 254: mode 0, version 2
    EXPECT_EQ(dm.bytes[kDmBlockCountOffset], 4);

    // Defaults are merged into the sorted order without replacing source blocks, so the source's
    // level 11 and the default one both appear. Level 4 belongs to the first group and precedes
    // the default level 3.
    const DvDmMetadata mixed = BuildDm(WithRecords({LAB::ExtLevel11(3, 0, 0), LAB::ExtLevel4(1, 2)}), 1, 0);
    EXPECT_EQ(Levels(mixed.bytes.Span()), (std::vector<int>{4, 3, 9, 11, 11, 254}));
    // Level 10 sorts among the defaults, between 9 and 11, while 255 stays ahead of the whole
    // group.
    const DvDmMetadata target =
        BuildDm(WithRecords({LAB::ExtLevel10(DvExtLevel10{}), LAB::ExtLevel255(0, 0)}), 1, 0);
    EXPECT_EQ(Levels(target.bytes.Span()), (std::vector<int>{255, 3, 9, 10, 11, 254}));
}

TEST(PositionJumpDetector, ReportsSeeksAndLargeSteps) {
    PositionJumpDetector detector;
    // The first position counts as a jump, as does a step back or one of more than about 1.0: 11.5
    // to 12.5 is not a jump, but 12.5 to 13.6 is. Repeating a position repeats the previous
    // answer, so the second 9.0 is still true and the second 12.5 still false.
    const std::pair<double, bool> steps[] = {{10.0, true},  {10.04, false}, {10.08, false},
                                             {9.0, true},   {9.0, true},    {11.5, true},
                                             {12.5, false}, {12.5, false},  {13.6, true}};
    for (const auto& [position, jump] : steps) {
        EXPECT_EQ(detector.Check(position), jump) << position;
    }
    // Without the reset, 13.62 would be a small step from 13.6 and report false.
    detector.Reset();
    EXPECT_TRUE(detector.Check(13.62)); // a new stream's first position
    EXPECT_FALSE(detector.Check(13.66));
}

} // namespace
} // namespace SIGWEAVE::TEST
