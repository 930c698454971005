/*
 * Checks how metadata bytes are cut into 128-byte packets and when the sequence number in them
 * moves on. The tests build inputs with a counting pattern, run PacketizeMetadata or
 * DvPacketSequencer on them, then read the packets back byte by byte, comparing each stored
 * checksum with a separate bitwise CRC. The sequencer tests rely on call order, since every Update
 * is judged against the bytes of the last successful one.
 */
#include "metadata/metadata_test_support.h"

#include <gtest/gtest.h>

#include <numeric>

namespace SIGWEAVE::TEST {
namespace {

// Bit-at-a-time CRC-32/MPEG-2, independent of the table-driven one under test.
std::uint32_t ReferenceCrc(std::span<const std::uint8_t> bytes) {
    // The register starts as all ones and is returned without a final inversion, so empty input
    // gives 0xFFFFFFFF.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t byte : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool in = ((byte >> bit) & 1) != 0;
            const bool top = (crc & 0x80000000u) != 0;
            crc <<= 1;
            // Comparing the message bit with the bit just shifted out equals XORing the message
            // into the top of the register, so the polynomial is applied only when the two differ.
            if (in != top) {
                crc ^= 0x04C11DB7u;
            }
        }
    }
    return crc;
}

// Values wrap at 256 because the counter is a byte: Counting(124, 0xA5) reaches 0xFF at index 90
// and goes on with 0x00. Neighbouring bytes always differ, so a payload shifted by one byte cannot
// compare equal.
std::vector<std::uint8_t> Counting(std::size_t length, std::uint8_t start = 1) {
    std::vector<std::uint8_t> bytes(length);
    std::iota(bytes.begin(), bytes.end(), start);
    return bytes;
}

// Reads the checksum big-endian from the last four bytes, so the pointer must have a full 128-byte
// packet behind it. It covers the 124 bytes before it.
std::uint32_t StoredCrc(const std::uint8_t* packet) {
    return (std::uint32_t{packet[124]} << 24) | (std::uint32_t{packet[125]} << 16) |
           (std::uint32_t{packet[126]} << 8) | packet[127];
}

TEST(Crc32Mpeg2, MatchesTheCheckValueAndABitwiseReference) {
    const std::string check = "123456789";
    const std::vector<std::uint8_t> checkBytes(check.begin(), check.end());
    // The published check value catches an error that the tested function and ReferenceCrc might
    // share.
    EXPECT_EQ(Crc32Mpeg2(checkBytes), 0x0376E6E7u);
    EXPECT_EQ(Crc32Mpeg2({}), 0xFFFFFFFFu);
    const std::vector<std::uint8_t> bytes = Counting(124, 0xA5);
    EXPECT_EQ(Crc32Mpeg2(bytes), ReferenceCrc(bytes));
}

// With 71 bytes the length field is 0x0047 in bytes 3 and 4, the payload fills offsets 5 to 75,
// zeros run from 76 to 123 and the CRC takes 124 to 127.
TEST(PacketizeMetadata, LaysOutASinglePacket) {
    const std::vector<std::uint8_t> dm = Counting(71);
    DvMetadataPackets packets;
    ASSERT_TRUE(PacketizeMetadata(dm, 0, packets));
    ASSERT_EQ(packets.bytes.size(), 128u);
    const std::uint8_t* p = packets.bytes.data();
    EXPECT_EQ(Hex({p, 5}), "0000000047");
    EXPECT_TRUE(std::equal(dm.begin(), dm.end(), p + 5));
    for (std::size_t i = 76; i < 124; ++i) {
        ASSERT_EQ(p[i], 0) << i;
    }
    EXPECT_EQ(StoredCrc(p), ReferenceCrc({p, 124}));
}

TEST(PacketizeMetadata, SplitsByLength) {
    struct Case {
        std::size_t length;
        std::vector<std::uint8_t> types;
    };
    // The first packet has room for 119 bytes (offsets 5 to 123) and each later one for 121 (3 to
    // 123), because only the first carries the length. The limits are therefore 119, 240, 361 and
    // 482, and each is tested together with the next length up. Type 0x00 marks a lone packet,
    // 0x40 the first, 0x80 a middle one and 0xC0 the last.
    const Case cases[] = {
        {1, {0x00}},
        {119, {0x00}},
        {120, {0x40, 0xC0}},
        {240, {0x40, 0xC0}},
        {241, {0x40, 0x80, 0xC0}},
        {361, {0x40, 0x80, 0xC0}},
        {362, {0x40, 0x80, 0x80, 0xC0}},
        {482, {0x40, 0x80, 0x80, 0xC0}},
        {483, {0x40, 0x80, 0x80, 0x80, 0xC0}},
        {512, {0x40, 0x80, 0x80, 0x80, 0xC0}},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> dm = Counting(c.length);
        DvMetadataPackets packets;
        ASSERT_TRUE(PacketizeMetadata(dm, 3, packets)) << c.length;
        ASSERT_EQ(packets.Count(), c.types.size()) << c.length;
        // Reassemble the payload the way the television does and check every header and CRC.
        std::vector<std::uint8_t> payload;
        for (std::size_t i = 0; i < packets.Count(); ++i) {
            const std::uint8_t* p = packets.bytes.data() + i * kPacketSize;
            EXPECT_EQ(p[0], c.types[i]) << c.length << " packet " << i;
            // The sequence number sits in both halves of the byte: 3 gives 0x33.
            EXPECT_EQ(p[1], 0x33);
            EXPECT_EQ(p[2], 0);
            std::size_t start = 3;
            if (i == 0) {
                EXPECT_EQ((std::size_t{p[3]} << 8) | p[4], c.length);
                start = 5;
            }
            payload.insert(payload.end(), p + start, p + 124);
            EXPECT_EQ(StoredCrc(p), ReferenceCrc({p, 124})) << c.length << " packet " << i;
        }
        // Must stop the test when too short, because the two comparisons below read c.length bytes
        // into the payload.
        ASSERT_GE(payload.size(), c.length);
        EXPECT_TRUE(std::equal(dm.begin(), dm.end(), payload.begin())) << c.length;
        EXPECT_TRUE(std::all_of(payload.begin() + static_cast<std::ptrdiff_t>(c.length), payload.end(),
                                [](std::uint8_t b) { return b == 0; }))
            << c.length;
    }
}

// Counting gives dm[119] the value 120, so the byte that spills over cannot be mistaken for the
// zero padding after it.
TEST(PacketizeMetadata, PutsTheHundredTwentiethByteAtOffsetThreeOfTheLastPacket) {
    const std::vector<std::uint8_t> dm = Counting(120);
    DvMetadataPackets packets;
    ASSERT_TRUE(PacketizeMetadata(dm, 0, packets));
    const std::uint8_t* second = packets.bytes.data() + kPacketSize;
    EXPECT_EQ(packets.bytes[123], dm[118]); // the first packet is full
    EXPECT_EQ(second[3], dm[119]);
    EXPECT_EQ(second[4], 0);
}

// 15 is the largest number that fits half a byte. The refused inputs sit just outside the limits:
// sequence 16, no bytes, and 513 bytes. The packets are filled first so that a partial write would
// show against the copy.
TEST(PacketizeMetadata, RejectsWithoutTouchingTheOutput) {
    const std::vector<std::uint8_t> dm = Counting(71);
    DvMetadataPackets packets;
    ASSERT_TRUE(PacketizeMetadata(dm, 15, packets));
    EXPECT_EQ(packets.bytes[1], 0xFF);
    const DvMetadataPackets before = packets;
    EXPECT_FALSE(PacketizeMetadata(dm, 16, packets));
    EXPECT_FALSE(PacketizeMetadata({}, 0, packets));
    EXPECT_FALSE(PacketizeMetadata(Counting(513), 0, packets));
    EXPECT_EQ(packets, before);
}

TEST(DvPacketSequencer, AdvancesOnlyWhenTheBytesChange) {
    DvDmBytes dm;
    ASSERT_TRUE(dm.AssignZeros(71)); // scene_refresh_flag 0
    DvPacketSequencer sequencer;
    EXPECT_EQ(sequencer.Update(dm.Span()), DvPacketSequencer::Result::Built);
    EXPECT_EQ(sequencer.Sequence(), 0u); // the first bytes keep 0
    const DvMetadataPackets first = sequencer.Packets();
    EXPECT_EQ(sequencer.Update(dm.Span()), DvPacketSequencer::Result::Reused);
    EXPECT_EQ(sequencer.Packets(), first);

    DvDmBytes refreshed = dm;
    ForceSceneRefresh(refreshed);
    EXPECT_EQ(sequencer.Update(refreshed.Span()), DvPacketSequencer::Result::Built);
    EXPECT_EQ(sequencer.Sequence(), 1u);
    EXPECT_EQ(sequencer.Packets().bytes[1], 0x11);
    // Only the latest bytes are remembered. Going back to the very first ones is a change like any
    // other and takes a new number.
    EXPECT_EQ(sequencer.Update(dm.Span()), DvPacketSequencer::Result::Built); // back to the source value
    EXPECT_EQ(sequencer.Sequence(), 2u);

    DvDmBytes longer = dm;
    // The added byte is zero and the first 71 are unchanged, so only the length tells the two
    // apart.
    ASSERT_TRUE(longer.Append(std::uint8_t{0}));
    EXPECT_EQ(sequencer.Update(longer.Span()), DvPacketSequencer::Result::Built); // a length change counts
    EXPECT_EQ(sequencer.Sequence(), 3u);
}

TEST(DvPacketSequencer, WrapsAfterFifteen) {
    DvPacketSequencer sequencer;
    DvDmBytes dm;
    ASSERT_TRUE(dm.AssignZeros(71));
    // Eighteen frames give 0 to 15 and then 0 and 1. Frame 0 writes the zero already there, yet is
    // built because nothing came before it.
    for (std::uint32_t frame = 0; frame < 18; ++frame) {
        dm[10] = static_cast<std::uint8_t>(frame);
        ASSERT_EQ(sequencer.Update(dm.Span()), DvPacketSequencer::Result::Built);
        EXPECT_EQ(sequencer.Sequence(), frame % 16) << frame;
    }
}

TEST(DvPacketSequencer, FailureKeepsPacketsNumberAndBytesTogether) {
    DvPacketSequencer sequencer;
    const std::vector<std::uint8_t> dm = Counting(71);
    ASSERT_EQ(sequencer.Update(dm), DvPacketSequencer::Result::Built);
    const DvMetadataPackets packets = sequencer.Packets();
    EXPECT_EQ(sequencer.Update({}), DvPacketSequencer::Result::Failed);
    EXPECT_EQ(sequencer.Update(Counting(600)), DvPacketSequencer::Result::Failed);
    EXPECT_EQ(sequencer.Sequence(), 0u);
    EXPECT_EQ(sequencer.Packets(), packets);
    // Reused shows that the refused inputs did not replace the remembered bytes. Had they done so,
    // this call would build again and use up a number.
    EXPECT_EQ(sequencer.Update(dm), DvPacketSequencer::Result::Reused);

    sequencer.Reset();
    EXPECT_FALSE(sequencer.HasPackets());
    // Reset forgets the number as well as the packets, so different bytes start at 0 again and not
    // at 1.
    EXPECT_EQ(sequencer.Update(Counting(80)), DvPacketSequencer::Result::Built);
    EXPECT_EQ(sequencer.Sequence(), 0u);
}

} // namespace
} // namespace SIGWEAVE::TEST
