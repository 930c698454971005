/*
 * Checks how the caller's frame options are validated and how the frame status is copied back.
 * Both records carry a size and a version that must agree before any other field counts. The
 * option tests start from one valid record and change it from there, so a refusal can be traced to
 * a single field. The status test looks at the bytes on both sides of the requested version's end.
 */
#include "sigweave/render/frame_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace SIGWEAVE {
namespace {

// Size and version are set as a matching pair, so a test that changes just one of them gets a
// mismatch. Fields not named here stay zero, which the reader accepts for flags and reserved
// fields.
DvFrameOptions ValidOptions(uint32_t version) {
    DvFrameOptions o{};
    o.size = version == 1 ? SWV_FRAME_OPTIONS_V1_SIZE : SWV_FRAME_OPTIONS_V2_SIZE;
    o.version = version;
    o.presentationTime = 1.5;
    o.streamId = 7;
    o.guiPeak = 200.0f;
    return o;
}

TEST(FrameOptions, AcceptsTheLimitsOfEveryField) {
    DvFrameOptions o = ValidOptions(2);
    o.topLeft = 1;
    o.fullFrameActiveArea = 1;
    o.guiPeak = 10.0f;
    o.upgradeMode = 3;
    o.referencePeakPq = 4095;
    o.spareFlag = 1;
    auto accepted = DvReadFrameOptions(&o);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->version, 2u);
    EXPECT_EQ(accepted->options.spareFlag, 1u);
    // 10 and 1000 are both accepted, so the range includes its ends; the refusals below use 5 and
    // 1001.
    o.guiPeak = 1000.0f;
    EXPECT_TRUE(DvReadFrameOptions(&o));
    o.presentationTime = std::numeric_limits<double>::quiet_NaN(); // ignored later, not refused
    EXPECT_TRUE(DvReadFrameOptions(&o));
}

TEST(FrameOptions, RefusesEveryOutOfRangeField) {
    struct Case {
        const char* name;
        void (*mutate)(DvFrameOptions&);
    };
    const Case cases[] = {
        {"guiPeak 5", [](DvFrameOptions& o) { o.guiPeak = 5.0f; }},
        {"guiPeak 1001", [](DvFrameOptions& o) { o.guiPeak = 1001.0f; }},
        {"guiPeak NaN", [](DvFrameOptions& o) { o.guiPeak = std::nanf(""); }},
        {"guiPeak inf", [](DvFrameOptions& o) { o.guiPeak = std::numeric_limits<float>::infinity(); }},
        {"upgradeMode 4", [](DvFrameOptions& o) { o.upgradeMode = 4; }},
        {"referencePeakPq 4096", [](DvFrameOptions& o) { o.referencePeakPq = 4096; }},
        {"topLeft 2", [](DvFrameOptions& o) { o.topLeft = 2; }},
        {"fullFrameActiveArea 2", [](DvFrameOptions& o) { o.fullFrameActiveArea = 2; }},
        {"reserved0", [](DvFrameOptions& o) { o.reserved0 = 1; }},
        {"spareFlag 2", [](DvFrameOptions& o) { o.spareFlag = 2; }},
        {"reserved1", [](DvFrameOptions& o) { o.reserved1 = 1; }},
        {"version 2 size 48", [](DvFrameOptions& o) { o.size = 48; }},
        {"version 3", [](DvFrameOptions& o) { o.version = 3; }},
        {"version 1 size 56", [](DvFrameOptions& o) { o.version = 1; }},
        {"version 0", [](DvFrameOptions& o) { o.version = 0; }},
    };
    // Each case mutates a fresh record, so an earlier fault cannot cause a later refusal.
    for (const auto& c : cases) {
        DvFrameOptions o = ValidOptions(2);
        c.mutate(o);
        EXPECT_FALSE(DvReadFrameOptions(&o)) << c.name;
    }
    EXPECT_FALSE(DvReadFrameOptions(nullptr));
}

TEST(FrameOptions, AVersionOneRecordIsReadOnlyUpToItsSize) {
    // A version-1 record at the very end of an allocation: reading 56 bytes would overrun (ASan).
    std::vector<unsigned char> storage(SWV_FRAME_OPTIONS_V1_SIZE);
    DvFrameOptions o = ValidOptions(1);
    std::memcpy(storage.data(), &o, SWV_FRAME_OPTIONS_V1_SIZE);
    auto accepted = DvReadFrameOptions(reinterpret_cast<const DvFrameOptions*>(storage.data()));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->version, 1u);
    EXPECT_EQ(accepted->options.spareFlag, 0u);
    EXPECT_EQ(accepted->options.streamId, 7u);
}

TEST(FrameStatus, CopiesOnlyTheRequestedVersion) {
    DvFrameStatus stored{};
    stored.sourceHadLevel254 = 1;
    stored.activeArea[0] = 5;
    stored.activeArea[3] = 9;
    stored.guiPeak = 200.0f;
    stored.mode = 2;

    DvFrameStatus v1;
    // The 0xAB fill makes untouched bytes recognisable. Size and version go in after it, because
    // the writer takes from them how much it may write.
    std::memset(&v1, 0xAB, sizeof v1);
    v1.size = 40;
    v1.version = 1;
    ASSERT_TRUE(DvWriteFrameStatus(stored, &v1));
    EXPECT_EQ(v1.size, 40u);
    EXPECT_EQ(v1.sourceHadLevel254, 1u);
    EXPECT_EQ(v1.activeArea[3], 9u);
    EXPECT_EQ(v1.guiPeak, 200.0f);
    EXPECT_EQ(v1.mode, 0xABABABABu) << "bytes past 40 belong to the caller";

    DvFrameStatus v2{};
    v2.size = 48;
    v2.version = 2;
    ASSERT_TRUE(DvWriteFrameStatus(stored, &v2));
    EXPECT_EQ(v2.size, 48u);
    EXPECT_EQ(v2.version, 2u);
    EXPECT_EQ(v2.mode, 2u);

    // 48 and 40 are each right for the other version, so a known size alone is not enough. The
    // first element spells out std::pair to fix the list's type for the bare braces after it.
    for (auto [size, version] : {std::pair{48u, 1u}, {40u, 2u}, {0u, 0u}, {48u, 3u}}) {
        DvFrameStatus bad{};
        bad.size = size;
        bad.version = version;
        EXPECT_FALSE(DvWriteFrameStatus(stored, &bad)) << size << "/" << version;
        // The stored value is 1, so a 0 here shows that a refused call copied nothing into this
        // field.
        EXPECT_EQ(bad.sourceHadLevel254, 0u);
    }
}

} // namespace
} // namespace SIGWEAVE
