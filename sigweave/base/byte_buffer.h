// DvByteBuffer: a fixed-capacity, growable byte buffer that never allocates.
//
// The display-management bytes (at most 512) and the metadata packets (at most 640) are rebuilt and
// copied on the render thread; a fixed array keeps that path free of heap traffic. Every operation that
// would grow the buffer past its capacity fails and leaves the contents unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace SIGWEAVE {

template <std::size_t Capacity>
class DvByteBuffer {
public:
    static constexpr std::size_t kCapacity = Capacity;

    DvByteBuffer() = default;

    [[nodiscard]] const std::uint8_t* data() const noexcept { return m_bytes.data(); }
    [[nodiscard]] std::uint8_t* data() noexcept { return m_bytes.data(); }
    [[nodiscard]] std::size_t size() const noexcept { return m_size; }
    [[nodiscard]] bool empty() const noexcept { return m_size == 0; }
    [[nodiscard]] const std::uint8_t* begin() const noexcept { return m_bytes.data(); }
    [[nodiscard]] const std::uint8_t* end() const noexcept { return m_bytes.data() + m_size; }
    [[nodiscard]] std::span<const std::uint8_t> Span() const noexcept { return {m_bytes.data(), m_size}; }
    [[nodiscard]] std::span<std::uint8_t> MutableSpan() noexcept { return {m_bytes.data(), m_size}; }

    // Unchecked element access inside [0, size()).
    [[nodiscard]] std::uint8_t operator[](std::size_t index) const noexcept { return m_bytes[index]; }
    [[nodiscard]] std::uint8_t& operator[](std::size_t index) noexcept { return m_bytes[index]; }

    void Clear() noexcept { m_size = 0; }

    [[nodiscard]] bool Append(std::uint8_t value) noexcept {
        if (m_size >= Capacity) {
            return false;
        }
        m_bytes[m_size++] = value;
        return true;
    }

    [[nodiscard]] bool Append(std::span<const std::uint8_t> bytes) noexcept {
        if (bytes.size() > Capacity - m_size) {
            return false;
        }
        if (!bytes.empty()) {
            std::memcpy(m_bytes.data() + m_size, bytes.data(), bytes.size());
        }
        m_size += bytes.size();
        return true;
    }

    // Inserts bytes before position `at` (at ≤ size()).
    [[nodiscard]] bool Insert(std::size_t at, std::span<const std::uint8_t> bytes) noexcept {
        if (at > m_size || bytes.size() > Capacity - m_size) {
            return false;
        }
        std::memmove(m_bytes.data() + at + bytes.size(), m_bytes.data() + at, m_size - at);
        if (!bytes.empty()) {
            std::memcpy(m_bytes.data() + at, bytes.data(), bytes.size());
        }
        m_size += bytes.size();
        return true;
    }

    // Replaces the contents; fails (unchanged) when the bytes do not fit.
    [[nodiscard]] bool Assign(std::span<const std::uint8_t> bytes) noexcept {
        if (bytes.size() > Capacity) {
            return false;
        }
        if (!bytes.empty()) {
            std::memmove(m_bytes.data(), bytes.data(), bytes.size());
        }
        m_size = bytes.size();
        return true;
    }

    // Sets the size to `count` zero bytes.
    [[nodiscard]] bool AssignZeros(std::size_t count) noexcept {
        if (count > Capacity) {
            return false;
        }
        std::memset(m_bytes.data(), 0, count);
        m_size = count;
        return true;
    }

    // Equal when the stored bytes are equal (capacity slack is ignored).
    friend bool operator==(const DvByteBuffer& a, const DvByteBuffer& b) noexcept {
        return a.m_size == b.m_size && (a.m_size == 0 || std::memcmp(a.data(), b.data(), a.m_size) == 0);
    }

private:
    std::array<std::uint8_t, Capacity> m_bytes{};
    std::size_t m_size = 0;
};

} // namespace SIGWEAVE
