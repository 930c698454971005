/*
 * Checks how the level 5 block in DM metadata, which holds the active picture area, is adapted to
 * where the picture lies on the output. The scaling and insertion tests build bytes through the
 * lab blob writer and the DM builder, let ApplyActiveArea edit them in place, and read the result
 * back with FindActiveArea. The tests for size limits and malformed input assemble the bytes by
 * hand. Refusals are reported by the return value, and several tests also check that refused bytes
 * stay unchanged. A last test covers the scene refresh flag.
 */
#include "metadata/metadata_test_support.h"

#include <gtest/gtest.h>

namespace SIGWEAVE::TEST {
namespace {

// Replaces the extension records of a typical description with the given ones and runs the result
// through the real DM builder, so a test decides exactly which blocks exist and in what order.
DvDmBytes DmWith(std::vector<DvExtensionRecord> records) {
    LAB::DvBlobDescription description = LAB::TypicalBlobDescription();
    description.extensions = std::move(records);
    const std::vector<std::byte> blob = LAB::WriteMetadataBlob(description);
    const DvDmMetadata dm = BuildDmMetadata(View(blob), 0, 0);
    EXPECT_TRUE(dm.valid);
    return dm.bytes;
}

// DM bytes of exactly `total` bytes: a zero header and one block of `level` filling the rest.
DvDmBytes DmOfLength(std::size_t total, std::uint8_t level = 1) {
    DvDmBytes bytes;
    EXPECT_TRUE(bytes.AssignZeros(total));
    // Each block starts with a four-byte big-endian length and a level byte, hence the 5. Only the
    // two low length bytes are written below, which is enough for the sizes used here.
    const std::size_t length = total - kDmHeaderSize - 5;
    bytes[kDmBlockCountOffset] = 1;
    bytes[kDmHeaderSize + 2] = static_cast<std::uint8_t>(length >> 8);
    bytes[kDmHeaderSize + 3] = static_cast<std::uint8_t>(length);
    bytes[kDmHeaderSize + 4] = level;
    return bytes;
}

// Copies the bytes without checking their structure, so malformed metadata can be handed to the
// functions under test.
DvDmBytes FromBytes(const std::vector<std::uint8_t>& raw) {
    DvDmBytes bytes;
    EXPECT_TRUE(bytes.Assign(raw));
    return bytes;
}

TEST(ApplyActiveArea, ScalesTheSourceOffsetsOntoTheOutput) {
    struct Case {
        const char* name;
        std::optional<DvExtLevel5> source;
        DvActiveAreaGeometry geometry;
        DvActiveArea expected;
    };
    // Geometry lists source size, output size and then the picture's left, top, right and bottom
    // edges; areas are left, right, top, bottom. In the larger-output case the borders are 100,
    // 3840 - 3000 = 840, 200 and 2160 - 1800 = 360. In the letterboxed case the scale is 2, so 140
    // becomes 280. Offsets of 960 + 960 use up the whole width of 1920 and count as zero.
    const Case cases[] = {
        {"2.4:1 source ignores its own level 5",
         DvExtLevel5{10, 10, 50, 50},
         {1920, 800, 3840, 2160, 0, 280, 3840, 1880},
         {0, 0, 280, 280}},
        {"16:9 letterboxed source at full output",
         DvExtLevel5{0, 0, 140, 140},
         {1920, 1080, 3840, 2160, 0, 0, 3840, 2160},
         {0, 0, 280, 280}},
        {"16:9 pillarbox, odd scale rounds to nearest",
         DvExtLevel5{3, 7, 0, 0},
         {1920, 1080, 1280, 720, 0, 0, 1280, 720},
         {2, 5, 0, 0}},
        {"offsets filling the width are ignored",
         DvExtLevel5{960, 960, 0, 0},
         {1920, 1080, 3840, 2160, 0, 0, 3840, 2160},
         {0, 0, 0, 0}},
        {"offsets filling the height are ignored",
         DvExtLevel5{0, 0, 540, 540},
         {1920, 1080, 3840, 2160, 0, 0, 3840, 2160},
         {0, 0, 0, 0}},
        {"picture inside a larger output",
         DvExtLevel5{0, 0, 0, 0},
         {1920, 1080, 3840, 2160, 100, 200, 3000, 1800},
         {100, 840, 200, 360}},
        {"no level 5 in the source: one is inserted",
         std::nullopt,
         {3840, 1600, 3840, 2160, 0, 280, 3840, 1880},
         {0, 0, 280, 280}},
    };
    for (const Case& c : cases) {
        // The level 1 record is always there, so the block count must come out as 2 whether level
        // 5 was rewritten or inserted.
        std::vector<DvExtensionRecord> records = {LAB::ExtLevel1(0, 1, 2)};
        if (c.source) {
            records.push_back(LAB::ExtLevel5(c.source->left_offset, c.source->right_offset,
                                             c.source->top_offset, c.source->bottom_offset));
        }
        DvDmBytes bytes = DmWith(records);
        ASSERT_TRUE(ApplyActiveArea(bytes, c.geometry)) << c.name;
        EXPECT_EQ(FindActiveArea(bytes.Span()), c.expected) << c.name;
        EXPECT_EQ(bytes[kDmBlockCountOffset], 2) << c.name;
    }
}

// Each edge rounds to nearest on its own: an offset of 1 scaled by 2/3 gives 1 (truncation gives 0),
// one of 2 gives 1 (rounding up gives 2).
TEST(ApplyActiveArea, RoundsEveryEdgeToNearest) {
    struct Case {
        const char* name;
        DvExtLevel5 source;
        DvActiveAreaGeometry geometry;
        DvActiveArea expected;
    };
    const DvActiveAreaGeometry third{1920, 1080, 1280, 720, 0, 0, 1280, 720};
    // Offsets are scaled first, rounded, and then added to the border. For the placed picture,
    // 1600 - 320 = 1280 columns show 1920, so 1 becomes 0.67 and rounds to 1, giving 320 + 1 = 321
    // on the left. With different scales, 5 becomes 3.33 and then 3 across, but 1.67 and then 2
    // down.
    const Case cases[] = {
        {"left 0.67", {1, 0, 0, 0}, third, {1, 0, 0, 0}},
        {"right 0.67", {0, 1, 0, 0}, third, {0, 1, 0, 0}},
        {"top 0.67", {0, 0, 1, 0}, third, {0, 0, 1, 0}},
        {"bottom 0.67", {0, 0, 0, 1}, third, {0, 0, 0, 1}},
        {"all 1.33", {2, 2, 2, 2}, third, {1, 1, 1, 1}},
        {"2.67, 3.33, 4.67, 5.33", {4, 5, 7, 8}, third, {3, 3, 5, 5}},
        {"widths scale by 2/3, heights by 1/3",
         {5, 5, 5, 5},
         {1920, 1080, 1280, 360, 0, 0, 1280, 360},
         {3, 3, 2, 2}},
        {"after the borders of a placed picture",
         {1, 1, 1, 1},
         {1920, 1080, 1920, 1080, 320, 180, 1600, 900},
         {321, 321, 181, 181}},
    };
    for (const Case& c : cases) {
        DvDmBytes bytes = DmWith({LAB::ExtLevel5(c.source.left_offset, c.source.right_offset,
                                                 c.source.top_offset, c.source.bottom_offset)});
        ASSERT_TRUE(ApplyActiveArea(bytes, c.geometry)) << c.name;
        EXPECT_EQ(FindActiveArea(bytes.Span()), c.expected) << c.name;
    }
}

TEST(ApplyActiveArea, InsertsBeforeTheFirstBlockThatIsNotLevelOneTwoOrFour) {
    // The picture fills the output one to one, so the inserted block holds four zeros and only its
    // position matters.
    const DvActiveAreaGeometry geometry{3840, 2160, 3840, 2160, 0, 0, 3840, 2160};
    struct Case {
        std::vector<DvExtensionRecord> records;
        std::vector<int> levels;
    };
    // The new block goes ahead of level 9 or 255, but to the end when only levels 1, 2 and 4 are
    // present, and becomes the sole block of an empty list.
    const Case cases[] = {
        {{LAB::ExtLevel1(0, 1, 2), LAB::ExtLevel2(2851), LAB::ExtLevel9(0), LAB::ExtLevel254(0, 2)},
         {1, 2, 5, 9, 254}},
        {{LAB::ExtLevel1(0, 1, 2), LAB::ExtLevel4(1, 2)}, {1, 4, 5}},
        {{LAB::ExtLevel255(0, 0)}, {5, 255}},
        {{}, {5}},
    };
    for (const Case& c : cases) {
        DvDmBytes bytes = DmWith(c.records);
        const std::size_t before = bytes.size();
        ASSERT_TRUE(ApplyActiveArea(bytes, geometry));
        EXPECT_EQ(Levels(bytes.Span()), c.levels);
        // 13 bytes are the 5-byte block prefix plus four 16-bit offsets.
        EXPECT_EQ(bytes.size(), before + 13);
        EXPECT_EQ(FindActiveArea(bytes.Span()), (DvActiveArea{0, 0, 0, 0}));
    }
}

TEST(ApplyActiveArea, WithoutGeometryZeroesAnExistingBlockOnly) {
    DvDmBytes withBlock = DmWith({LAB::ExtLevel5(1, 2, 3, 4)});
    // Without a geometry an existing block is kept but cleared, while metadata without one must
    // come back byte for byte the same.
    ASSERT_TRUE(ApplyActiveArea(withBlock, std::nullopt));
    EXPECT_EQ(FindActiveArea(withBlock.Span()), (DvActiveArea{0, 0, 0, 0}));

    const DvDmBytes original = DmWith({LAB::ExtLevel1(0, 1, 2)});
    DvDmBytes withoutBlock = original;
    ASSERT_TRUE(ApplyActiveArea(withoutBlock, std::nullopt));
    EXPECT_EQ(withoutBlock, original);
    EXPECT_EQ(FindActiveArea(withoutBlock.Span()), std::nullopt);
}

TEST(ApplyActiveArea, RefusesMetadataWithTwoLevelFiveBlocks) {
    // The DM builder passes both records through; the per-frame step is where they are refused.
    DvDmBytes bytes = DmWith({LAB::ExtLevel5(0, 0, 10, 10), LAB::ExtLevel5(0, 0, 20, 20)});
    EXPECT_EQ(Levels(bytes.Span()), (std::vector<int>{5, 5}));
    EXPECT_FALSE(ApplyActiveArea(bytes, std::nullopt));
    // Reading refuses the duplicate as well, rather than returning the first of the two blocks.
    EXPECT_EQ(FindActiveArea(bytes.Span()), std::nullopt);
}

TEST(ApplyActiveArea, RefusesImpossibleGeometry) {
    const DvActiveAreaGeometry cases[] = {
        {1920, 1080, 3840, 2160, 100, 0, 100, 2160}, // empty width
        {1920, 1080, 3840, 2160, 0, 300, 3840, 200}, // rows reversed
        {1920, 1080, 3840, 2160, 0, 0, 3841, 2160},  // past the right edge
        {1920, 1080, 3840, 2160, 0, 0, 3840, 2161},  // past the bottom
        {0, 1080, 3840, 2160, 0, 0, 3840, 2160},     // no source width
        {1920, 0, 3840, 2160, 0, 0, 3840, 2160},     // no source height
    };
    for (const DvActiveAreaGeometry& geometry : cases) {
        // The block starts with non-zero offsets, so even a partly applied edit would show in the
        // comparison below.
        const DvDmBytes original = DmWith({LAB::ExtLevel5(5, 6, 7, 8)});
        DvDmBytes bytes = original;
        EXPECT_FALSE(ApplyActiveArea(bytes, geometry))
            << geometry.x0 << "," << geometry.y0 << "," << geometry.x1;
        EXPECT_EQ(bytes, original); // a refusal leaves the bytes as they were
    }
}

TEST(ApplyActiveArea, KeepsTheBytesWithinFiveHundredTwelve) {
    const DvActiveAreaGeometry geometry{1920, 1080, 1920, 1080, 0, 0, 1920, 1080};
    // The inserted block adds 13 bytes: 499 + 13 is exactly 512, while 500 would end at 513 and is
    // refused.
    DvDmBytes fits = DmOfLength(499);
    ASSERT_TRUE(ApplyActiveArea(fits, geometry));
    EXPECT_EQ(fits.size(), 512u);
    EXPECT_EQ(Levels(fits.Span()), (std::vector<int>{1, 5}));

    DvDmBytes tooLong = DmOfLength(500);
    EXPECT_FALSE(ApplyActiveArea(tooLong, geometry));
    EXPECT_TRUE(tooLong == DmOfLength(500));

    // 32 empty level 1 blocks already: no room for a 33rd.
    std::vector<std::uint8_t> raw(kDmHeaderSize, 0);
    raw[kDmBlockCountOffset] = 32;
    for (int i = 0; i < 32; ++i) {
        raw.insert(raw.end(), {0, 0, 0, 0, 1});
    }
    DvDmBytes manyBlocks = FromBytes(raw);
    EXPECT_FALSE(ApplyActiveArea(manyBlocks, geometry));
    raw[kDmBlockCountOffset] = 31;
    // Removes the last five-byte block to match the lowered count. With 31 blocks the insertion
    // makes 32, which is still allowed.
    raw.resize(raw.size() - 5);
    DvDmBytes fewer = FromBytes(raw);
    EXPECT_TRUE(ApplyActiveArea(fewer, geometry));
}

TEST(DmBlockWalk, RejectsMalformedBytes) {
    const std::vector<std::uint8_t> header(kDmHeaderSize, 0);
    // Builds a header with the given block count and appends the tail as it is, so count and
    // content can be made to disagree.
    auto with = [&](std::uint8_t count, std::vector<std::uint8_t> tail) {
        std::vector<std::uint8_t> raw = header;
        raw[kDmBlockCountOffset] = count;
        raw.insert(raw.end(), tail.begin(), tail.end());
        return raw;
    };
    // A well-formed block: length 8, level 5, then 1, 2, 3 and 4 as big-endian 16-bit offsets.
    const std::vector<std::uint8_t> level5 = {0, 0, 0, 8, 5, 0, 1, 0, 2, 0, 3, 0, 4};
    std::vector<std::uint8_t> twoLevel5 = level5;
    twoLevel5.insert(twoLevel5.end(), level5.begin(), level5.end());
    // Each entry breaks one rule of the block list. The length near 2^32 matters because adding
    // the prefix size to it in 32 bits would wrap to a small number and could pass a bounds check.
    const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
        {"shorter than the header", std::vector<std::uint8_t>(70, 0)},
        {"no blocks but trailing bytes", with(0, {0})},
        {"a block announced but missing", with(1, {})},
        {"prefix cut short", with(1, {0, 0, 0, 0})},
        {"length overruns the bytes", with(1, {0, 0, 0, 9, 5, 0, 1, 0, 2, 0, 3, 0, 4})},
        {"length near 2^32", with(1, {0xff, 0xff, 0xff, 0xff, 1, 0})},
        {"level 5 of the wrong length", with(1, {0, 0, 0, 6, 5, 0, 1, 0, 2, 0, 3})},
        {"two level 5 blocks", with(2, twoLevel5)},
        {"trailing bytes after the blocks", with(1, {0, 0, 0, 0, 1, 7})},
    };
    const DvActiveAreaGeometry geometry{1920, 1080, 1920, 1080, 0, 0, 1920, 1080};
    for (const auto& [name, raw] : cases) {
        DvDmBytes bytes = FromBytes(raw);
        EXPECT_FALSE(ApplyActiveArea(bytes, geometry)) << name;
        DvDmBytes again = FromBytes(raw);
        // Malformed bytes must be refused even when there is no geometry to apply, so the
        // structure check cannot depend on that argument.
        EXPECT_FALSE(ApplyActiveArea(again, std::nullopt)) << name;
        EXPECT_EQ(FindActiveArea(raw), std::nullopt) << name;
    }
    // The same helper with valid input, which shows that the refusals above come from the defects.
    // An empty block list also yields no area, so a missing result does not by itself mean
    // malformed bytes.
    EXPECT_EQ(FindActiveArea(with(1, level5)), (DvActiveArea{1, 2, 3, 4}));
    EXPECT_EQ(FindActiveArea(with(0, {})), std::nullopt);
}

TEST(ForceSceneRefresh, SetsTheSecondByte) {
    DvDmBytes bytes = DmWith({});
    ASSERT_EQ(bytes[kDmSceneRefreshOffset], 0);
    ForceSceneRefresh(bytes);
    EXPECT_EQ(bytes[kDmSceneRefreshOffset], 1);
    // A single byte has no second one to set, so the call must leave it alone instead of writing
    // past the end.
    DvDmBytes single = FromBytes({7});
    ForceSceneRefresh(single);
    EXPECT_EQ(single, FromBytes({7}));
}

} // namespace
} // namespace SIGWEAVE::TEST
