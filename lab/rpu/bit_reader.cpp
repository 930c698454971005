/*
 * Reads bits from the highest of each byte down; signed and Exp-Golomb values are built on Bits,
 * so they share its bounds check and sticky failure.
 */
#include "lab/rpu/bit_reader.h"

namespace SIGWEAVE::LAB {

uint64_t CDvBitReader::Bits(unsigned n) {
    if (n > 64 || m_overrun || n > Left()) {
        m_overrun = true;
        return 0;
    }
    uint64_t value = 0;
    for (unsigned i = 0; i < n; ++i) {
        const uint8_t byte = m_bytes[static_cast<size_t>(m_position >> 3)];
        value = (value << 1) | ((byte >> (7 - (m_position & 7))) & 1u);
        ++m_position;
    }
    return value;
}

int32_t CDvBitReader::S(unsigned n) {
    if (n == 0 || n > 32) {
        m_overrun = true;
        return 0;
    }
    const uint64_t raw = Bits(n);
    const uint64_t sign = uint64_t{1} << (n - 1);
    // Extends the sign: for n = 4, raw 1111 becomes 0111 = 7, and 7 - 8 = -1.
    return static_cast<int32_t>(static_cast<int64_t>(raw ^ sign) - static_cast<int64_t>(sign));
}

uint64_t CDvBitReader::Ue() {
    unsigned zeros = 0;
    // A failed read also returns 0, so the flag has to end the loop.
    while (!m_overrun && Bits(1) == 0) {
        if (++zeros > 32) {
            m_overrun = true;
        }
    }
    if (m_overrun) {
        return 0;
    }
    const uint64_t rest = Bits(zeros);
    // For 00101, zeros is 2 and rest is 1, giving 3 + 1 = 4.
    return m_overrun ? 0 : ((uint64_t{1} << zeros) - 1) + rest;
}

int64_t CDvBitReader::Se() {
    const uint64_t code = Ue();
    const int64_t magnitude = static_cast<int64_t>((code + 1) >> 1);
    // Odd codes are positive: 3 gives 2, 4 gives -2.
    return (code & 1) != 0 ? magnitude : -magnitude;
}

bool CDvBitReader::Align() {
    bool zero = true;
    while (!m_overrun && (m_position & 7) != 0) {
        // Bits comes first in the condition; after a one bit, the other order would stop reading
        // and loop forever.
        zero = Bits(1) == 0 && zero;
    }
    return zero;
}

void CDvBitReader::Skip(uint64_t bits) {
    if (m_overrun || bits > Left()) {
        m_overrun = true;
        return;
    }
    m_position += bits;
}

} // namespace SIGWEAVE::LAB
