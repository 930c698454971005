/*
 * Checks that the library reports 8 as its API version.
 */
#include "sigweave.h"

#include <gtest/gtest.h>

TEST(ApiVersion, IsEightBeforeAnythingElse) {
    EXPECT_EQ(swv_api_version(), 8);
}
