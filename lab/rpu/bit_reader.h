// A bounds-checked reader of a big-endian bit string (the RPU's syntax): fixed-width fields, Exp-Golomb
// codes and byte alignment. A read past the end, or an Exp-Golomb code longer than 32 bits, returns 0
// and sets the overrun flag, which stays set; callers read a section and check Ok() once after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace SIGWEAVE::LAB {

class CDvBitReader {
public:
    explicit CDvBitReader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    // n in 0..64.
    uint64_t Bits(unsigned n);
    uint32_t U(unsigned n) { return static_cast<uint32_t>(Bits(n)); }
    bool Flag() { return Bits(1) != 0; }
    // Two's complement, n in 1..32.
    int32_t S(unsigned n);
    // ue(v) and se(v); a code of more than 32 leading zero bits is an overrun.
    uint64_t Ue();
    int64_t Se();
    // Skips to the next byte boundary; true when every skipped bit was zero.
    bool Align();
    void Skip(uint64_t bits);

    uint64_t Position() const { return m_position; } // bits read so far
    uint64_t Size() const { return uint64_t{m_bytes.size()} * 8; }
    uint64_t Left() const { return m_overrun || m_position > Size() ? 0 : Size() - m_position; }
    bool Ok() const { return !m_overrun; }
    // Marks the reader failed (a field out of range counts as an overrun of what the syntax allows).
    void Fail() { m_overrun = true; }

private:
    std::span<const uint8_t> m_bytes;
    uint64_t m_position = 0;
    bool m_overrun = false;
};

} // namespace SIGWEAVE::LAB
