/*
 * Splits DM bytes into fixed-size packets, each closed by a CRC, and avoids rebuilding them while
 * the bytes stay the same. DvPacketSequencer::Update compares the new bytes with the last ones it
 * packed, picks the sequence number and calls PacketizeMetadata. That function keeps no state and
 * writes its output only on success. The sequencer's stored bytes, packets and sequence number
 * belong together and are cleared together by Reset.
 */
#include "sigweave/metadata/packets.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace SIGWEAVE {

namespace {

constexpr std::uint32_t kCrcPolynomial = 0x04C11DB7u;

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i << 24;
        for (int bit = 0; bit < 8; ++bit) {
            // Shifts out the top bit first, so table entries are indexed by the most significant
            // byte of the running CRC.
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ kCrcPolynomial : crc << 1;
        }
        table[i] = crc;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

// Repeats the runtime loop on text so that the table can be checked at compile time.
constexpr std::uint32_t Crc32Mpeg2Constexpr(std::string_view text) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char ch : text) {
        crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ static_cast<std::uint8_t>(ch)) & 0xFFu];
    }
    return crc;
}
static_assert(Crc32Mpeg2Constexpr("123456789") == 0x0376E6E7u, "CRC-32/MPEG-2 check value");

constexpr std::size_t kFirstPayload = 5; // types 0 and 1: after the length field
constexpr std::size_t kLaterPayload = 3; // types 2 and 3
// The first packet holds two bytes less because it also carries the total length.
constexpr std::size_t kFirstCapacity = kPacketCrcOffset - kFirstPayload; // 119
constexpr std::size_t kLaterCapacity = kPacketCrcOffset - kLaterPayload; // 121

} // namespace

// There is no final inversion, so empty input returns the initial 0xFFFFFFFF.
std::uint32_t Crc32Mpeg2(std::span<const std::uint8_t> bytes) noexcept {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t byte : bytes) {
        crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ byte) & 0xFFu];
    }
    return crc;
}

bool PacketizeMetadata(std::span<const std::uint8_t> dmBytes, std::uint32_t sequence,
                       DvMetadataPackets& out) noexcept {
    const std::size_t length = dmBytes.size();
    if (length == 0 || length > kDmMaxBytes || sequence >= kSequenceModulus) {
        return false;
    }
    // Solves 119 + 121 · (count - 1) >= length for the smallest count. A length of 240 gives 241 /
    // 121 + 1 = 2 packets, exactly full; 241 gives 242 / 121 + 1 = 3.
    const std::size_t count = length <= kFirstCapacity ? 1 : (length + 1) / kLaterCapacity + 1;
    static_assert((kDmMaxBytes + 1) / kLaterCapacity + 1 <= kMaxPackets);
    DvMetadataPackets packets;
    // The zeros also serve as byte 2 and as the padding after a short last payload.
    if (!packets.bytes.AssignZeros(count * kPacketSize)) {
        return false;
    }
    std::uint8_t* const base = packets.bytes.data();
    std::size_t placed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* const packet = base + i * kPacketSize;
        // 0 is a lone packet, 1 the first, 2 a middle one and 3 the last; the value goes into the
        // top two bits of byte 0.
        const std::uint8_t type = count == 1 ? 0 : i == 0 ? 1 : i + 1 == count ? 3 : 2;
        packet[0] = static_cast<std::uint8_t>(type << 6);
        // Multiplying by 17 repeats a four-bit number in both halves of the byte: 5 becomes 0x55.
        packet[1] = static_cast<std::uint8_t>(sequence * 17);
        std::size_t start = kLaterPayload;
        if (type <= 1) {
            // The length of all DM bytes, not of this packet's share: 300 is stored as 1, 44.
            packet[3] = static_cast<std::uint8_t>(length >> 8);
            packet[4] = static_cast<std::uint8_t>(length);
            start = kFirstPayload;
        }
        const std::size_t take = std::min(kPacketCrcOffset - start, length - placed);
        std::memcpy(packet + start, dmBytes.data() + placed, take);
        placed += take;
        // Computed last, since it covers the header, payload and padding before it.
        const std::uint32_t crc = Crc32Mpeg2({packet, kPacketCrcOffset});
        packet[124] = static_cast<std::uint8_t>(crc >> 24);
        packet[125] = static_cast<std::uint8_t>(crc >> 16);
        packet[126] = static_cast<std::uint8_t>(crc >> 8);
        packet[127] = static_cast<std::uint8_t>(crc);
    }
    if (placed != length) {
        return false;
    }
    out = packets;
    return true;
}

DvPacketSequencer::Result DvPacketSequencer::Update(std::span<const std::uint8_t> finalDmBytes) noexcept {
    const std::span<const std::uint8_t> previous = m_previous.Span();
    const bool same = previous.size() == finalDmBytes.size() &&
                      std::equal(previous.begin(), previous.end(), finalDmBytes.begin());
    // m_hasPackets is needed because after Reset an empty input would equal the empty stored
    // bytes.
    if (m_hasPackets && same) {
        return Result::Reused;
    }
    std::uint32_t sequence = m_sequence;
    // The first build after a reset keeps sequence 0; later changes advance it by one and wrap at
    // the modulus.
    if (!previous.empty() && !same) {
        sequence = (sequence + 1) % kSequenceModulus;
    }
    DvMetadataPackets packets;
    // The stored bytes are replaced only after packetizing succeeds, so refused input leaves the
    // earlier packets and their sequence number in place.
    if (!PacketizeMetadata(finalDmBytes, sequence, packets) || !m_previous.Assign(finalDmBytes)) {
        return Result::Failed;
    }
    m_packets = packets;
    m_sequence = sequence;
    m_hasPackets = true;
    return Result::Built;
}

void DvPacketSequencer::Reset() noexcept {
    m_previous.Clear();
    m_packets = DvMetadataPackets{};
    m_sequence = 0;
    m_hasPackets = false;
}

} // namespace SIGWEAVE
