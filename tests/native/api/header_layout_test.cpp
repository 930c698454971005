/*
 * Compares the sizes and field offsets that the C compiler sees in the host header, fetched by
 * number from a small C function, with those C++ computes from the same header.
 */
#include "sigweave.h"

#include <gtest/gtest.h>

#include <cstddef>

// C linkage is needed for the linker to find the function that the C file defines.
extern "C" size_t swv_test_c_layout(int which);

TEST(HostHeader, CAndCppSeeTheSameRecordLayouts) {
    EXPECT_EQ(swv_test_c_layout(0), sizeof(DvFrameOptions));
    EXPECT_EQ(swv_test_c_layout(1), sizeof(DvFrameStatus));
    EXPECT_EQ(swv_test_c_layout(2), sizeof(DvLayerDesc));
    EXPECT_EQ(swv_test_c_layout(3), sizeof(DvVideoRect));
    EXPECT_EQ(swv_test_c_layout(4), offsetof(DvFrameOptions, guiPeak));
    EXPECT_EQ(swv_test_c_layout(5), offsetof(DvFrameStatus, activeArea));
    EXPECT_EQ(swv_test_c_layout(6), offsetof(DvLayerDesc, pitches));
    EXPECT_EQ(swv_test_c_layout(7), sizeof(DvDisplayState));
    EXPECT_EQ(swv_test_c_layout(8), offsetof(DvDisplayState, target));
    EXPECT_EQ(swv_test_c_layout(9), offsetof(DvDisplayState, reason));
    EXPECT_EQ(swv_test_c_layout(10), 7u) << "the output exports declare as C";
    // Fixed numbers as well, because both languages would still agree after a field was added or
    // moved, while hosts built earlier would not.
    EXPECT_EQ(offsetof(DvDisplayState, target), 24u);
    EXPECT_EQ(offsetof(DvDisplayState, reason), 120u);
    EXPECT_EQ(sizeof(DvDisplayState), 280u);
    EXPECT_EQ(sizeof(DvFrameOptions), 56u);
    EXPECT_EQ(sizeof(DvFrameStatus), 48u);
}
