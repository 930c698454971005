// Tunnel metadata packets: the DM bytes cut into 128-byte packets, each with a header and a CRC-32.
//
// Packet: byte 0 type in bits 7-6 (0x00 only, 0x40 first, 0x80 intermediate, 0xC0 last); byte 1 the
// sequence number in both nibbles; byte 2 zero; in types 0/1 bytes 3-4 the total DM length (big-endian)
// and the payload from byte 5 (119 bytes), in types 2/3 the payload from byte 3 (121 bytes); zero fill
// to byte 123; bytes 124-127 CRC-32/MPEG-2 of bytes 0-123, big-endian.
#pragma once

#include "sigweave/base/byte_buffer.h"
#include "sigweave/metadata/extension_blocks.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace SIGWEAVE {

inline constexpr std::size_t kPacketSize = 128;
inline constexpr std::size_t kMaxPackets = 5;
inline constexpr std::size_t kPacketCrcOffset = 124;
inline constexpr std::uint32_t kSequenceModulus = 16;

// count × 128 bytes, count 1 to 5 (the packer reads the count as size / 128).
struct DvMetadataPackets {
    DvByteBuffer<kPacketSize * kMaxPackets> bytes;
    [[nodiscard]] std::size_t Count() const noexcept { return bytes.size() / kPacketSize; }
    friend bool operator==(const DvMetadataPackets&, const DvMetadataPackets&) = default;
};

// CRC-32/MPEG-2: polynomial 0x04C11DB7, initial 0xFFFFFFFF, MSB first, no reflection, no final XOR.
// Check value: "123456789" → 0x0376E6E7.
[[nodiscard]] std::uint32_t Crc32Mpeg2(std::span<const std::uint8_t> bytes) noexcept;

// Cuts the DM bytes into packets. False (and `out` unchanged) for empty bytes, more than 512 bytes or a
// sequence number of 16 or more.
[[nodiscard]] bool PacketizeMetadata(std::span<const std::uint8_t> dmBytes, std::uint32_t sequence,
                                     DvMetadataPackets& out) noexcept;

// The sequence-number rule, kept per tunnel instance. Each frame's final DM bytes go through Update:
// identical bytes reuse the existing packets; changed bytes advance the number (mod 16, the first bytes
// after creation keep 0) and rebuild the packets. A failed rebuild changes nothing, so the packets in
// place always belong to the remembered bytes and number.
class DvPacketSequencer {
public:
    enum class Result { Reused, Built, Failed };

    [[nodiscard]] Result Update(std::span<const std::uint8_t> finalDmBytes) noexcept;

    [[nodiscard]] bool HasPackets() const noexcept { return m_hasPackets; }
    [[nodiscard]] const DvMetadataPackets& Packets() const noexcept { return m_packets; }
    [[nodiscard]] std::uint32_t Sequence() const noexcept { return m_sequence; }
    [[nodiscard]] std::span<const std::uint8_t> PreviousDmBytes() const noexcept { return m_previous.Span(); }

    // Back to the state after creation (sequence 0, no packets, no previous bytes).
    void Reset() noexcept;

private:
    DvDmBytes m_previous;
    DvMetadataPackets m_packets;
    std::uint32_t m_sequence = 0;
    bool m_hasPackets = false;
};

} // namespace SIGWEAVE
