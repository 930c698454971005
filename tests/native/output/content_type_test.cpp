// The AVI content-type index: the mapping both ways, and the player's request on the display lab.
#include "output/test_rig.h"
#include "sigweave/output/colour/content_type.h"

#include <gtest/gtest.h>

#include <array>

namespace SIGWEAVE::TEST {
namespace {

using Words = std::array<uint32_t, kDvNvAviVideoWords>;

// Puts the IT content field at bits 29 and 30 of the first word and the content type in the low
// bits of the second. Avi(1, 2) gives 0xA0001234 and 0xABCD0002, so a reader that forgets to mask
// picks up foreign bits.
Words Avi(uint32_t itContent, uint32_t contentType) {
    Words words{};
    words[0] = 0x80000000u | (itContent << 29) | 0x1234u; // unrelated fields around the two
    words[1] = 0xABCD0000u | contentType;
    return words;
}

TEST(ContentTypeIndex, ReadsTheItContentAndContentTypeFields) {
    struct Case {
        uint32_t itContent;
        uint32_t contentType;
        int index;
    };
    // An IT content field of 2 is read like 1, but 3 means that nothing is overridden and gives 7
    // whatever the type is.
    const Case cases[] = {
        {0, 2, 0}, // no IT content: the content type does not matter
        {1, 0, 1}, {1, 1, 3}, {1, 2, 4}, {1, 3, 2}, {2, 3, 2}, {1, 4, 7}, {1, 7, 7}, // outside the CTA table
        {3, 0, 7}, // the field as the driver leaves it when nothing is overridden
    };
    for (const Case& c : cases) {
        const Words words = Avi(c.itContent, c.contentType);
        EXPECT_EQ(DvContentIndexFromAvi(words), c.index) << c.itContent << "/" << c.contentType;
    }
    Words untouched;
    untouched.fill(0xFFFFFFFFu);
    EXPECT_EQ(DvContentIndexFromAvi(untouched), kDvContentOther);
}

TEST(ContentTypeIndex, WritesOnlyTheTwoFieldsAndReadsBackTheSameIndex) {
    // The content type for each index from 0 to 4. Indices 0 and 1 share type 0 and differ only in
    // the IT content field.
    const uint32_t contentTypes[] = {0, 0, 3, 1, 2};
    for (int index = 0; index <= kDvContentLastSettable; ++index) {
        Words words{};
        ASSERT_TRUE(DvAviForContentIndex(index, words));
        EXPECT_EQ(DvContentIndexFromAvi(words), index);
        // Setting the two field bits must give all ones, which proves that the other 30 bits were
        // ones already.
        EXPECT_EQ(words[0] | 0x60000000u, 0xFFFFFFFFu) << index; // everything else left as the driver has it
        EXPECT_EQ((words[0] >> 29) & 3u, index == 0 ? 0u : 1u) << index;
        // Only the low three bits carry the type: index 2 has type 3, so the word is 0xFFFFFFFB.
        EXPECT_EQ(words[1], 0xFFFFFFF8u | contentTypes[index]) << index;
        for (std::size_t w = 2; w < words.size(); ++w) {
            EXPECT_EQ(words[w], 0xFFFFFFFFu);
        }
    }
    // A refused index must leave the caller's words as they were, here all zero.
    for (const int index : {-1, 5, 7}) {
        Words words{};
        EXPECT_FALSE(DvAviForContentIndex(index, words)) << index;
        EXPECT_EQ(words, Words{}) << index;
    }
}

class ContentTypeRequest : public ::testing::Test {
protected:
    TestRig rig{"default"};

    int Request(int index, std::wstring_view name = kTvName) {
        return DvRequestContentType(rig.session, name, index);
    }
    // Reads and writes of the info frame go through the same entry point, so the recorded writes
    // are counted and not the calls.
    uint64_t InfoFrameWrites() {
        uint64_t n = 0;
        for (const DvLabWrite& write : rig.machine.Writes()) {
            n += write.call == DvLabCall::InfoFrameControl ? 1 : 0;
        }
        return n;
    }
};

// Every request returns the index found before it, so each line checks the effect of the one
// above. Only the changes to 2 and to 0 reach the driver, which gives the two writes at the end.
TEST_F(ContentTypeRequest, WritesASettableIndexAndReportsThePreviousOne) {
    EXPECT_EQ(Request(kDvContentGame), kDvContentOther);
    EXPECT_EQ(
        rig.LinesWith("content type"),
        std::vector<std::string>{"Dolby Vision output: content type reported to the display 7 -> 2 (0)."});
    EXPECT_EQ(Request(-1), kDvContentGame);
    EXPECT_EQ(Request(kDvContentOther), kDvContentGame); // 7 only reports
    EXPECT_EQ(Request(kDvContentGame), kDvContentGame);  // already so: no write
    EXPECT_EQ(Request(kDvContentNoItContent), kDvContentGame);
    EXPECT_EQ(Request(-1), kDvContentNoItContent);
    EXPECT_EQ(InfoFrameWrites(), 2u);
}

// -2 sets these apart from -1, which the request returns when the current index cannot be read.
TEST_F(ContentTypeRequest, RefusesIndicesAboveFourWithoutWriting) {
    EXPECT_EQ(Request(5), -2);
    EXPECT_EQ(Request(6), -2);
    EXPECT_EQ(InfoFrameWrites(), 0u);
    EXPECT_TRUE(rig.LinesWith("content type").empty());
}

TEST_F(ContentTypeRequest, DriverFailuresAreMinusOneAndAFailedWriteMinusTwo) {
    EXPECT_EQ(Request(1, L"\\\\.\\DISPLAY7"), -1); // no display id

    DvLabFault refuse;
    refuse.call = DvLabCall::InfoFrameControl;
    refuse.occurrence = 2; // the read passes, the write is refused
    refuse.status = kDvNvNotSupported;
    rig.machine.AddFault(refuse);
    EXPECT_EQ(Request(kDvContentCinema), -2);
    // A refused write is logged too, with the index that was wanted and the driver's status in
    // brackets.
    EXPECT_EQ(
        rig.LinesWith("content type"),
        std::vector<std::string>{"Dolby Vision output: content type reported to the display 7 -> 4 (-104)."});

    DvLabFault unreadable;
    unreadable.call = DvLabCall::InfoFrameControl;
    unreadable.status = kDvNvError;
    rig.machine.AddFault(unreadable);
    EXPECT_EQ(Request(kDvContentCinema), -1);

    TestRig older("default");
    // A driver without this entry point is handled like a failed read and gives -1.
    older.machine.missingEntries.push_back(kDvNvIdInfoFrameControl);
    EXPECT_EQ(DvRequestContentType(older.session, kTvName, kDvContentGame), -1);
}

} // namespace
} // namespace SIGWEAVE::TEST
