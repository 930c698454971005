// NAL units of the two stream forms: start codes (raw .hevc) and length prefixes (Matroska, MP4).
#include "lab/media/hevc_nal.h"

#include <gtest/gtest.h>

#include <vector>

namespace SIGWEAVE::LAB {
namespace {

std::vector<std::vector<uint8_t>> Units(const std::vector<DvNalUnit>& units) {
    std::vector<std::vector<uint8_t>> out;
    for (const DvNalUnit unit : units) {
        out.emplace_back(unit.begin(), unit.end());
    }
    return out;
}

TEST(HevcNalTest, AnnexBSplitsAtThreeAndFourByteStartCodesAndDropsTrailingZeros) {
    const std::vector<uint8_t> stream = {0, 0, 0, 1,    0x7C, 0x01, 0x19, 0x80, 0,    0, // RPU + zeros
                                         0, 0, 1, 0x7E, 0x01, 0x40, 0x01, 0x0C,          // type 63
                                         0, 0, 0, 1,    0x02, 0x01, 0x00, 0x00, 0x03, 0x00, 0xAA}; // a slice
    const auto units = Units(SplitAnnexB(stream));
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0], (std::vector<uint8_t>{0x7C, 0x01, 0x19, 0x80}));
    EXPECT_EQ(NalUnitType(units[0]), 62);
    EXPECT_EQ(NalUnitType(units[1]), 63);
    EXPECT_EQ(
        std::vector<uint8_t>(UnwrapEnhancementNal(units[1]).begin(), UnwrapEnhancementNal(units[1]).end()),
        (std::vector<uint8_t>{0x40, 0x01, 0x0C}));
    EXPECT_EQ(units[2], (std::vector<uint8_t>{0x02, 0x01, 0x00, 0x00, 0x03, 0x00, 0xAA}));
    EXPECT_TRUE(SplitAnnexB(std::vector<uint8_t>{0, 0, 0, 0}).empty());
}

TEST(HevcNalTest, LengthPrefixedUnitsMustFitExactly) {
    const std::vector<uint8_t> stream = {0, 0, 0, 3, 0x7C, 0x01, 0x19, 0, 0, 0, 2, 0x02, 0x01};
    const auto units = SplitLengthPrefixed(stream, 4);
    ASSERT_TRUE(units);
    ASSERT_EQ(units->size(), 2u);
    EXPECT_EQ(NalUnitType((*units)[0]), 62);
    EXPECT_EQ((*units)[1].size(), 2u);
    // A length one byte beyond the packet, a cut length field, a length size hvcC cannot give.
    std::vector<uint8_t> over = stream;
    over[10] = 3;
    EXPECT_FALSE(SplitLengthPrefixed(over, 4));
    EXPECT_FALSE(SplitLengthPrefixed(std::vector<uint8_t>(stream.begin(), stream.begin() + 9), 4));
    EXPECT_FALSE(SplitLengthPrefixed(stream, 5));
    const std::vector<uint8_t> two = {0, 2, 0x40, 0x01};
    ASSERT_TRUE(SplitLengthPrefixed(two, 2));
    EXPECT_EQ(NalUnitType(SplitLengthPrefixed(two, 2)->at(0)), 32);
}

TEST(HevcNalTest, HvccRecordGivesTheLengthSize) {
    std::vector<uint8_t> hvcc(23, 0);
    hvcc[0] = 1;
    hvcc[21] = 0xFF; // lengthSizeMinusOne 3 in the low two bits
    EXPECT_EQ(HvccLengthSize(hvcc), 4u);
    hvcc[21] = 0xFD;
    EXPECT_EQ(HvccLengthSize(hvcc), 2u);
    EXPECT_FALSE(HvccLengthSize(std::vector<uint8_t>(22, 1)));
    EXPECT_FALSE(HvccLengthSize(std::vector<uint8_t>{0, 0, 0, 1, 0x40, 0x01})); // Annex B extradata
}

} // namespace
} // namespace SIGWEAVE::LAB
