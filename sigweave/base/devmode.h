// DvDevModeW: the 220-byte image of a Windows DEVMODEW display mode (x64 layout), as
// EnumDisplaySettingsW fills it and ChangeDisplaySettingsExW takes it. Desktop modes cross process and
// file boundaries (the recovery record keeps one), so they are held as bytes and read and written
// through explicit little-endian accessors at the documented offsets, never by casting.
#pragma once

#include "sigweave/base/byte_io.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace SIGWEAVE {

class DvDevModeW {
public:
    static constexpr std::size_t kSize = 220; // sizeof(DEVMODEW)

    // Byte offsets of the members the system uses.
    static constexpr std::size_t kDmSize = 68;              // WORD dmSize
    static constexpr std::size_t kDmDriverExtra = 70;       // WORD dmDriverExtra
    static constexpr std::size_t kDmFields = 72;            // DWORD dmFields
    static constexpr std::size_t kDmBitsPerPel = 168;       // DWORD dmBitsPerPel
    static constexpr std::size_t kDmPelsWidth = 172;        // DWORD dmPelsWidth
    static constexpr std::size_t kDmPelsHeight = 176;       // DWORD dmPelsHeight
    static constexpr std::size_t kDmDisplayFlags = 180;     // DWORD dmDisplayFlags
    static constexpr std::size_t kDmDisplayFrequency = 184; // DWORD dmDisplayFrequency

    // dmFields bits.
    static constexpr uint32_t kFieldBitsPerPel = 0x00040000;       // DM_BITSPERPEL
    static constexpr uint32_t kFieldPelsWidth = 0x00080000;        // DM_PELSWIDTH
    static constexpr uint32_t kFieldPelsHeight = 0x00100000;       // DM_PELSHEIGHT
    static constexpr uint32_t kFieldDisplayFlags = 0x00200000;     // DM_DISPLAYFLAGS
    static constexpr uint32_t kFieldDisplayFrequency = 0x00400000; // DM_DISPLAYFREQUENCY
    static constexpr uint32_t kFieldsSizeAndRefresh = 0x00580000;  // width | height | frequency
    static constexpr uint32_t kDisplayFlagInterlaced = 0x00000002; // DM_INTERLACED in dmDisplayFlags

    DvDevModeW() = default;
    // A copy of 220 bytes; shorter input leaves the rest zero, longer input is cut.
    static DvDevModeW FromBytes(std::span<const std::byte> bytes) noexcept {
        DvDevModeW mode;
        for (std::size_t i = 0; i < kSize && i < bytes.size(); ++i) {
            mode.m_bytes[i] = bytes[i];
        }
        return mode;
    }

    [[nodiscard]] std::span<const std::byte, kSize> Bytes() const noexcept { return m_bytes; }
    [[nodiscard]] std::span<std::byte, kSize> MutableBytes() noexcept { return m_bytes; }

    [[nodiscard]] uint16_t DmSize() const noexcept { return Reader().U16(kDmSize); }
    [[nodiscard]] uint16_t DmDriverExtra() const noexcept { return Reader().U16(kDmDriverExtra); }
    [[nodiscard]] uint32_t DmFields() const noexcept { return Reader().U32(kDmFields); }
    [[nodiscard]] uint32_t Width() const noexcept { return Reader().U32(kDmPelsWidth); }
    [[nodiscard]] uint32_t Height() const noexcept { return Reader().U32(kDmPelsHeight); }
    [[nodiscard]] uint32_t DisplayFlags() const noexcept { return Reader().U32(kDmDisplayFlags); }
    [[nodiscard]] uint32_t Frequency() const noexcept { return Reader().U32(kDmDisplayFrequency); }

    void SetDmSize(uint16_t value) noexcept { Writer().U16(kDmSize, value); }
    void SetDmDriverExtra(uint16_t value) noexcept { Writer().U16(kDmDriverExtra, value); }
    void SetDmFields(uint32_t value) noexcept { Writer().U32(kDmFields, value); }
    void SetWidth(uint32_t value) noexcept { Writer().U32(kDmPelsWidth, value); }
    void SetHeight(uint32_t value) noexcept { Writer().U32(kDmPelsHeight, value); }
    void SetDisplayFlags(uint32_t value) noexcept { Writer().U32(kDmDisplayFlags, value); }
    void SetFrequency(uint32_t value) noexcept { Writer().U32(kDmDisplayFrequency, value); }

    friend bool operator==(const DvDevModeW&, const DvDevModeW&) = default;

private:
    [[nodiscard]] DvLeReader Reader() const noexcept { return DvLeReader(m_bytes); }
    [[nodiscard]] DvLeWriter Writer() noexcept { return DvLeWriter(m_bytes); }

    std::array<std::byte, kSize> m_bytes{};
};

} // namespace SIGWEAVE
