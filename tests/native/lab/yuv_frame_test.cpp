/*
 * Checks how 10-bit 4:2:0 frames are turned into raw bytes and back, and what the picture
 * generator draws. The layout tests share one tiny frame whose samples are chosen so that a wrong
 * shift, byte order or plane order shows up at a known offset. Encoding is compared byte by byte,
 * and decoding is then tested as its inverse and on input it must refuse. The generator tests read
 * the sample planes directly and do not pass through the raw formats.
 */
#include "lab/streams/picture_generator.h"
#include "lab/streams/yuv_frame.h"

#include <gtest/gtest.h>

namespace SIGWEAVE::LAB {
namespace {

DvYuvFrame SmallFrame() {
    DvYuvFrame frame = MakeYuvFrame(4, 2);
    for (size_t i = 0; i < frame.y.size(); ++i) {
        // Gives eight different codes, 1023, 923 and so on down to 323, all within ten bits. A
        // larger frame would wrap below zero from index 11 on, because the arithmetic is unsigned.
        frame.y[i] = static_cast<uint16_t>(1023 - 100 * i);
    }
    frame.cb = {1, 2};
    frame.cr = {1023, 512};
    return frame;
}

TEST(RawFrameLayout, P010HoldsCodesInTheHighBitsWithInterleavedChroma) {
    const std::vector<std::byte> bytes = EncodeRawFrame(SmallFrame(), DvRawFormat::P010le);
    // A 4x2 picture has 8 luma, 2 Cb and 2 Cr samples, and 12 samples at two bytes each make 24.
    ASSERT_EQ(bytes.size(), 24u);
    // Y[0] = 1023 << 6 = 0xFFC0, little-endian.
    EXPECT_EQ(bytes[0], std::byte{0xC0});
    EXPECT_EQ(bytes[1], std::byte{0xFF});
    // The chroma plane follows the 8 luma samples: Cb[0] = 1 << 6, then Cr[0] = 1023 << 6.
    EXPECT_EQ(bytes[16], std::byte{0x40});
    EXPECT_EQ(bytes[17], std::byte{0x00});
    EXPECT_EQ(bytes[18], std::byte{0xC0});
    EXPECT_EQ(bytes[19], std::byte{0xFF});
}

TEST(RawFrameLayout, Yuv420p10HoldsCodesInTheLowBitsInThreePlanes) {
    const std::vector<std::byte> bytes = EncodeRawFrame(SmallFrame(), DvRawFormat::Yuv420p10le);
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(bytes[0], std::byte{0xFF}); // 1023 = 0x03FF
    EXPECT_EQ(bytes[1], std::byte{0x03});
    // Luma fills bytes 0 to 15, the two Cb samples take 16 to 19, and Cr starts at 20.
    EXPECT_EQ(bytes[16], std::byte{0x01}); // Cb plane
    EXPECT_EQ(bytes[18], std::byte{0x02});
    EXPECT_EQ(bytes[20], std::byte{0xFF}); // Cr plane
    EXPECT_EQ(bytes[21], std::byte{0x03});
}

TEST(RawFrameLayout, DecodeInvertsEncodeForBothFormats) {
    const DvYuvFrame frame = SmallFrame();
    for (DvRawFormat format : {DvRawFormat::P010le, DvRawFormat::Yuv420p10le}) {
        std::string error;
        const auto back = DecodeRawFrame(EncodeRawFrame(frame, format), 4, 2, format, &error);
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(back->y, frame.y);
        EXPECT_EQ(back->cb, frame.cb);
        EXPECT_EQ(back->cr, frame.cr);
    }
}

TEST(RawFrameLayout, DecodeRefusesWrongByteCountsAndSamplesAboveTenBits) {
    std::vector<std::byte> bytes = EncodeRawFrame(SmallFrame(), DvRawFormat::Yuv420p10le);
    std::string error;
    // One byte short of the 24 that a 4x2 frame needs.
    EXPECT_FALSE(DecodeRawFrame(std::span(bytes).first(23), 4, 2, DvRawFormat::Yuv420p10le, &error));
    EXPECT_NE(error.find("needs 24 bytes, got 23"), std::string::npos) << error;
    // An odd width cannot be halved for the chroma planes.
    EXPECT_FALSE(DecodeRawFrame(bytes, 3, 2, DvRawFormat::Yuv420p10le, &error));

    // Byte 21 is the high half of the first Cr sample and its low half is still 0xFF, so the value
    // becomes 1279, above the ten-bit maximum of 1023.
    bytes[21] = std::byte{0x04}; // Cr[0] = 0x4FF: a P010 file read as yuv420p10le looks like this
    EXPECT_FALSE(DecodeRawFrame(bytes, 4, 2, DvRawFormat::Yuv420p10le, &error));
    EXPECT_NE(error.find("Cr sample 0 is 1279"), std::string::npos) << error;
    // The same bytes are a valid P010 frame: there every 16-bit value is legal.
    EXPECT_TRUE(DecodeRawFrame(bytes, 4, 2, DvRawFormat::P010le, &error));
}

TEST(RawFrameLayout, FormatNamesAreFfmpegPixelFormats) {
    EXPECT_EQ(ParseRawFormat("p010le"), DvRawFormat::P010le);
    EXPECT_EQ(ParseRawFormat("yuv420p10le"), DvRawFormat::Yuv420p10le);
    EXPECT_FALSE(ParseRawFormat("p010"));
    EXPECT_FALSE(ParseRawFormat("yuv420p"));
}

TEST(PictureGenerator, LetterboxBarsAreBlackAndThePictureIsNot) {
    DvPictureSpec spec{
        .width = 64, .height = 40, .pattern = DvPicturePattern::Gradient, .barTop = 6, .barBottom = 4};
    const DvYuvFrame frame = GeneratePicture(spec, 0);
    // First and last row of each bar: the top one covers rows 0 to 5, and the bottom one starts at
    // 40 - 4 = 36.
    for (uint32_t row : {0u, 5u, 36u, 39u}) {
        for (uint32_t x = 0; x < 64; ++x) {
            ASSERT_EQ(frame.Y(x, row), kDvBlackY10) << x << "," << row;
        }
    }
    // Chroma has half the rows, so the bars cover chroma rows 0 to 2 and 18 to 19.
    for (uint32_t crow : {0u, 2u, 18u, 19u}) {
        EXPECT_EQ(frame.Cb(5, crow), kDvNeutralC10);
        EXPECT_EQ(frame.Cr(5, crow), kDvNeutralC10);
    }
    // The picture rows hold a ramp within limited range.
    EXPECT_LT(frame.Y(0, 6), frame.Y(63, 6));
    for (uint16_t value : frame.y) {
        ASSERT_GE(value, 64);
        ASSERT_LE(value, 940);
    }
}

TEST(PictureGenerator, ScenesChangeThePictureEveryNFrames) {
    const DvPictureSpec spec{
        .width = 16, .height = 8, .pattern = DvPicturePattern::FlatField, .sceneLength = 3};
    EXPECT_TRUE(IsSceneStart(spec, 0));
    EXPECT_FALSE(IsSceneStart(spec, 2));
    EXPECT_TRUE(IsSceneStart(spec, 3));
    // With a scene length of 3, frames 0 to 2 share one picture and frame 3 begins the next.
    EXPECT_EQ(GeneratePicture(spec, 1).y, GeneratePicture(spec, 2).y);
    EXPECT_NE(GeneratePicture(spec, 2).y, GeneratePicture(spec, 3).y);
}

TEST(PictureGenerator, RefusesSizesA420PictureCannotHave) {
    // The three cases are an odd width, an odd bar height that would split a chroma row, and bars
    // of 4 + 4 rows that leave no picture in a height of 8.
    EXPECT_THROW(GeneratePicture({.width = 15, .height = 8}, 0), std::invalid_argument);
    EXPECT_THROW(GeneratePicture({.width = 16, .height = 8, .barTop = 1}, 0), std::invalid_argument);
    EXPECT_THROW(GeneratePicture({.width = 16, .height = 8, .barTop = 4, .barBottom = 4}, 0),
                 std::invalid_argument);
}

} // namespace
} // namespace SIGWEAVE::LAB
