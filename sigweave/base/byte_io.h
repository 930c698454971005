// Explicit-endian access to byte layouts: a bounds-checked little-endian reader over untrusted bytes, a
// little-endian writer into a fixed region (records that cross a file or process boundary), and a
// big-endian writer that appends to a DvByteBuffer. Nothing reads or writes a field by casting a struct
// over bytes.
#pragma once

#include "sigweave/base/byte_buffer.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace SIGWEAVE {

// Reads little-endian fields at offsets inside one region. A read that does not fit inside the region
// returns 0 and marks the reader failed; callers check Ok() once after a group of reads.
class DvLeReader {
public:
    explicit DvLeReader(std::span<const std::byte> region) noexcept : m_region(region) {}

    [[nodiscard]] std::uint8_t U8(std::size_t offset) noexcept {
        return static_cast<std::uint8_t>(Read(offset, 1));
    }
    [[nodiscard]] std::uint16_t U16(std::size_t offset) noexcept {
        return static_cast<std::uint16_t>(Read(offset, 2));
    }
    [[nodiscard]] std::uint32_t U32(std::size_t offset) noexcept {
        return static_cast<std::uint32_t>(Read(offset, 4));
    }
    [[nodiscard]] std::uint64_t U64(std::size_t offset) noexcept { return Read(offset, 8); }
    [[nodiscard]] std::int16_t I16(std::size_t offset) noexcept {
        return static_cast<std::int16_t>(U16(offset));
    }
    [[nodiscard]] std::int32_t I32(std::size_t offset) noexcept {
        return static_cast<std::int32_t>(U32(offset));
    }
    [[nodiscard]] std::int64_t I64(std::size_t offset) noexcept {
        return static_cast<std::int64_t>(U64(offset));
    }

    [[nodiscard]] bool Ok() const noexcept { return !m_failed; }
    [[nodiscard]] std::size_t Size() const noexcept { return m_region.size(); }

private:
    std::uint64_t Read(std::size_t offset, std::size_t width) noexcept {
        if (offset > m_region.size() || m_region.size() - offset < width) {
            m_failed = true;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            value |= static_cast<std::uint64_t>(std::to_integer<std::uint8_t>(m_region[offset + i]))
                     << (8 * i);
        }
        return value;
    }

    std::span<const std::byte> m_region;
    bool m_failed = false;
};

// Writes little-endian fields at offsets inside one fixed region (a record image). A write that does not
// fit inside the region writes nothing and marks the writer failed; callers check Ok() once at the end.
class DvLeWriter {
public:
    explicit DvLeWriter(std::span<std::byte> region) noexcept : m_region(region) {}

    void U8(std::size_t offset, std::uint8_t value) noexcept { Write(offset, value, 1); }
    void U16(std::size_t offset, std::uint16_t value) noexcept { Write(offset, value, 2); }
    void U32(std::size_t offset, std::uint32_t value) noexcept { Write(offset, value, 4); }
    void U64(std::size_t offset, std::uint64_t value) noexcept { Write(offset, value, 8); }
    void I32(std::size_t offset, std::int32_t value) noexcept {
        Write(offset, static_cast<std::uint32_t>(value), 4);
    }

    [[nodiscard]] bool Ok() const noexcept { return !m_failed; }

private:
    void Write(std::size_t offset, std::uint64_t value, std::size_t width) noexcept {
        if (offset > m_region.size() || m_region.size() - offset < width) {
            m_failed = true;
            return;
        }
        for (std::size_t i = 0; i < width; ++i) {
            m_region[offset + i] = static_cast<std::byte>(value >> (8 * i));
        }
    }

    std::span<std::byte> m_region;
    bool m_failed = false;
};

// Appends big-endian values. u32 is written as two u16, high half first (the same bytes as a plain
// big-endian u32). A write that does not fit marks the writer failed and appends nothing.
template <std::size_t Capacity>
class DvBigEndianWriter {
public:
    explicit DvBigEndianWriter(DvByteBuffer<Capacity>& out) noexcept : m_out(out) {}

    void U8(std::uint8_t value) noexcept {
        if (!m_failed && !m_out.Append(value)) {
            m_failed = true;
        }
    }
    void U16(std::uint16_t value) noexcept {
        const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value >> 8),
                                       static_cast<std::uint8_t>(value)};
        if (!m_failed && !m_out.Append(bytes)) {
            m_failed = true;
        }
    }
    void U32(std::uint32_t value) noexcept {
        U16(static_cast<std::uint16_t>(value >> 16));
        U16(static_cast<std::uint16_t>(value));
    }
    void I16(std::int16_t value) noexcept { U16(static_cast<std::uint16_t>(value)); }

    [[nodiscard]] bool Ok() const noexcept { return !m_failed; }

private:
    DvByteBuffer<Capacity>& m_out;
    bool m_failed = false;
};

} // namespace SIGWEAVE
