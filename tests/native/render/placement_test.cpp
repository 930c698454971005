#include "sigweave/render/placement.h"

#include <gtest/gtest.h>

namespace SIGWEAVE {
namespace {

TEST(Placement, FitsThePictureKeepingItsAspectRatio) {
    struct Case {
        uint32_t bw, bh, W, H;
        DvVideoRect rect;
        bool scaled;
    };
    const Case cases[] = {
        {3840, 1600, 3840, 2160, {0, 280, 3840, 1880}, false}, // letterbox, unscaled
        {1920, 1080, 3840, 2160, {0, 0, 3840, 2160}, true},    // full target, scaled
        {1440, 1080, 1920, 1080, {240, 0, 1680, 1080}, false}, // 4:3 pillarbox
        {3840, 2160, 3840, 2160, {0, 0, 3840, 2160}, false},   // exact
        {1920, 800, 3840, 2160, {0, 280, 3840, 1880}, true},   // 2.4:1 scaled up
        {1000, 1000, 1920, 1080, {420, 0, 1500, 1080}, true},  // square into wide
        {1920, 1082, 1920, 1080, {2, 0, 1918, 1080}, true},    // slightly too tall: width shrinks, stays even
        // A margin of 2 cannot be split into two even halves: the picture sits at the even edge 0.
        {1920, 1081, 1920, 1080, {0, 0, 1918, 1080}, true},
        {1922, 1080, 1920, 1080, {0, 0, 1920, 1078}, true},
    };
    for (const auto& c : cases) {
        auto placement = DvPlacePicture(c.bw, c.bh, c.W, c.H, nullptr);
        ASSERT_TRUE(placement) << c.bw << "x" << c.bh;
        EXPECT_EQ(placement->rect.left, c.rect.left) << c.bw << "x" << c.bh;
        EXPECT_EQ(placement->rect.top, c.rect.top) << c.bw << "x" << c.bh;
        EXPECT_EQ(placement->rect.right, c.rect.right) << c.bw << "x" << c.bh;
        EXPECT_EQ(placement->rect.bottom, c.rect.bottom) << c.bw << "x" << c.bh;
        EXPECT_EQ(placement->scaled, c.scaled) << c.bw << "x" << c.bh;
    }
}

TEST(Placement, ChecksTheHostRectangle) {
    const DvVideoRect good{0, 280, 3840, 1880};
    auto placement = DvPlacePicture(3840, 1600, 3840, 2160, &good);
    ASSERT_TRUE(placement);
    EXPECT_FALSE(placement->scaled);
    // This is 960x540, a different aspect ratio from the 3840x1600 picture: a host rectangle is
    // accepted without matching the picture's shape.
    const DvVideoRect smaller{100, 100, 1060, 640};
    placement = DvPlacePicture(3840, 1600, 3840, 2160, &smaller);
    ASSERT_TRUE(placement);
    EXPECT_TRUE(placement->scaled);

    const DvVideoRect bad[] = {
        {1, 0, 3840, 2160},  // odd left
        {0, 0, 3839, 2160},  // odd right
        {0, 0, 3842, 2160},  // past the target
        {0, 0, 3840, 2162},  // past the target
        {100, 0, 100, 2160}, // empty
        {200, 0, 100, 2160}, // reversed
    };
    for (const auto& rect : bad) {
        EXPECT_FALSE(DvPlacePicture(3840, 1600, 3840, 2160, &rect)) << rect.left << "," << rect.right;
    }
    // A zero-sized picture or target is refused before there is a ratio to work with.
    EXPECT_FALSE(DvPlacePicture(0, 1080, 1920, 1080, nullptr));
    EXPECT_FALSE(DvPlacePicture(1920, 1080, 0, 0, nullptr));
}

} // namespace
} // namespace SIGWEAVE
