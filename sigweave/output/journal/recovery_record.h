// DvRecoveryRecord: the one fixed-size record of the recovery journal, in the byte layout that every
// process of the system (player, guard, exit helper, explicit restore, a later player) reads and writes.
//
// The record is held as its 656-byte little-endian image and every field is read and written through
// DvLeReader / DvLeWriter at its offset, so what is saved, compared and loaded is exactly these bytes.
// Three versions exist; each appends fields to the previous one:
//   version 1 (magic "1VDV", 384 bytes): owner, target display id and GDI name, the driver's HDR and
//     output colour records, the change flags and the desktop mode before any change;
//   version 2 (magic "2VDV", 648 bytes): + the physical identity (monitor device path, EDID ids,
//     connector instance);
//   version 3 (magic "3VDV", 656 bytes): + the ACM/WCG capture.
// Bytes beyond a version's length stay zero in a record read from an older file.
#pragma once

#include "sigweave/base/devmode.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace SIGWEAVE {

// Magic numbers: "VDV1".."VDV3" as four-character constants, stored low byte first.
inline constexpr uint32_t kDvRecoveryMagicV1 = 0x56445631;
inline constexpr uint32_t kDvRecoveryMagicV2 = 0x56445632;
inline constexpr uint32_t kDvRecoveryMagicV3 = 0x56445633;

// Record lengths per version.
inline constexpr size_t kDvRecoveryBytesV1 = 384;
inline constexpr size_t kDvRecoveryBytesV2 = 648;
inline constexpr size_t kDvRecoveryBytesV3 = 656;

// ACM/WCG capture flags (wcgFlags).
inline constexpr uint32_t kDvWcgCaptured = 1;   // a WCG state was captured before the changes
inline constexpr uint32_t kDvWcgWasEnabled = 2; // WCG was enabled at capture
inline constexpr uint32_t kDvWcgMaySet = 4;     // the program may set WCG (disables it, restores it)

// HDR modes of the driver's HDR colour record (the value at savedHdr + 8).
inline constexpr uint32_t kDvHdrModeOff = 0;
inline constexpr uint32_t kDvHdrModeHdr10 = 2;
inline constexpr uint32_t kDvHdrModeSdr = 4;
inline constexpr uint32_t kDvHdrModeDolbyVision = 7;

// 1, 2 or 3 for the three magic numbers, 0 for anything else.
int DvRecoveryVersion(uint32_t magic);

class DvRecoveryRecord {
public:
    static constexpr size_t kSize = kDvRecoveryBytesV3;

    // Field offsets.
    static constexpr size_t kMagic = 0;               // u32
    static constexpr size_t kOwnerPid = 4;            // u32, 0 = no owner
    static constexpr size_t kOwnerStartTime = 8;      // u64 FILETIME, 0 = unknown
    static constexpr size_t kDisplayId = 16;          // u32 NVAPI display id
    static constexpr size_t kGdiName = 20;            // 32 UTF-16 units
    static constexpr size_t kSavedHdr = 84;           // 52 bytes: the driver's HDR colour record (v2)
    static constexpr size_t kSavedColour = 136;       // 24 bytes: the driver's output colour record (v5)
    static constexpr size_t kColourChanged = 160;     // u8 0/1
    static constexpr size_t kTimingChanged = 161;     // u8 0/1
    static constexpr size_t kModeChanged = 162;       // u8 0/1
    static constexpr size_t kWindowsHdrOff = 163;     // u8 0/1
    static constexpr size_t kSavedDesktop = 164;      // 220 bytes: DEVMODEW
    static constexpr size_t kPhysicalPath = 384;      // v2+: 128 UTF-16 units
    static constexpr size_t kEdidManufactureId = 640; // v2+: u16
    static constexpr size_t kEdidProductCodeId = 642; // v2+: u16
    static constexpr size_t kConnectorInstance = 644; // v2+: u32
    static constexpr size_t kWcgFlags = 648;          // v3: u32
    static constexpr size_t kWcgSnapshotMode = 652;   // v3: u32, colour mode + 1, 0 = none

    static constexpr size_t kGdiNameUnits = 32;
    static constexpr size_t kPhysicalPathUnits = 128;
    static constexpr size_t kSavedHdrBytes = 52;
    static constexpr size_t kSavedColourBytes = 24;

    // Offsets inside the saved driver records.
    static constexpr size_t kHdrModeInHdr = 8;          // u32 (record offset 92)
    static constexpr size_t kColourFormatInColour = 8;  // u8 (144), 0 = RGB
    static constexpr size_t kColorimetryInColour = 9;   // u8 (145)
    static constexpr size_t kDynamicRangeInColour = 10; // u8 (146), 0 = full
    static constexpr size_t kBpcInColour = 12;          // i32 (148), 2 = 8 bpc
    static constexpr size_t kPolicyInColour = 16;       // i32 (152), 0 = user

    DvRecoveryRecord() = default; // all zero (no magic: not a record any version reads)

    // The image from bytes: a copy of up to 656 bytes, the rest zero.
    static DvRecoveryRecord FromBytes(std::span<const std::byte> bytes) noexcept;
    [[nodiscard]] std::span<const std::byte, kSize> Bytes() const noexcept { return m_bytes; }

    // 1, 2 or 3 by the magic; 0 for any other magic.
    [[nodiscard]] int Version() const noexcept { return DvRecoveryVersion(Magic()); }
    // The length this record is saved and compared with: 384 for the version-1 magic, 648 for version 2,
    // 656 for anything else.
    [[nodiscard]] size_t StoredLength() const noexcept;

    [[nodiscard]] uint32_t Magic() const noexcept { return Reader().U32(kMagic); }
    [[nodiscard]] uint32_t OwnerPid() const noexcept { return Reader().U32(kOwnerPid); }
    [[nodiscard]] uint64_t OwnerStartTime() const noexcept { return Reader().U64(kOwnerStartTime); }
    [[nodiscard]] uint32_t DisplayId() const noexcept { return Reader().U32(kDisplayId); }
    [[nodiscard]] uint8_t ColourChanged() const noexcept { return Reader().U8(kColourChanged); }
    [[nodiscard]] uint8_t TimingChanged() const noexcept { return Reader().U8(kTimingChanged); }
    [[nodiscard]] uint8_t ModeChanged() const noexcept { return Reader().U8(kModeChanged); }
    [[nodiscard]] uint8_t WindowsHdrOff() const noexcept { return Reader().U8(kWindowsHdrOff); }
    [[nodiscard]] uint16_t EdidManufactureId() const noexcept { return Reader().U16(kEdidManufactureId); }
    [[nodiscard]] uint16_t EdidProductCodeId() const noexcept { return Reader().U16(kEdidProductCodeId); }
    [[nodiscard]] uint32_t ConnectorInstance() const noexcept { return Reader().U32(kConnectorInstance); }
    [[nodiscard]] uint32_t WcgFlags() const noexcept { return Reader().U32(kWcgFlags); }
    [[nodiscard]] uint32_t WcgSnapshotMode() const noexcept { return Reader().U32(kWcgSnapshotMode); }

    void SetMagic(uint32_t value) noexcept { Writer().U32(kMagic, value); }
    void SetOwnerPid(uint32_t value) noexcept { Writer().U32(kOwnerPid, value); }
    void SetOwnerStartTime(uint64_t value) noexcept { Writer().U64(kOwnerStartTime, value); }
    void SetDisplayId(uint32_t value) noexcept { Writer().U32(kDisplayId, value); }
    void SetColourChanged(bool value) noexcept { Writer().U8(kColourChanged, value ? 1 : 0); }
    void SetTimingChanged(bool value) noexcept { Writer().U8(kTimingChanged, value ? 1 : 0); }
    void SetModeChanged(bool value) noexcept { Writer().U8(kModeChanged, value ? 1 : 0); }
    void SetWindowsHdrOff(bool value) noexcept { Writer().U8(kWindowsHdrOff, value ? 1 : 0); }
    void SetEdidManufactureId(uint16_t value) noexcept { Writer().U16(kEdidManufactureId, value); }
    void SetEdidProductCodeId(uint16_t value) noexcept { Writer().U16(kEdidProductCodeId, value); }
    void SetConnectorInstance(uint32_t value) noexcept { Writer().U32(kConnectorInstance, value); }
    void SetWcgFlags(uint32_t value) noexcept { Writer().U32(kWcgFlags, value); }
    void SetWcgSnapshotMode(uint32_t value) noexcept { Writer().U32(kWcgSnapshotMode, value); }

    // GDI name and physical path: UTF-16 text up to the first zero unit. Setters truncate so that a zero
    // unit always ends the text within the field (31 and 127 units at most) and zero the rest.
    [[nodiscard]] std::wstring GdiName() const;
    [[nodiscard]] std::wstring PhysicalPath() const;
    void SetGdiName(std::wstring_view name) noexcept;
    void SetPhysicalPath(std::wstring_view path) noexcept;
    // The fields' raw bytes (64 and 256), and whether a zero unit ends the text within the field.
    [[nodiscard]] std::span<const std::byte> GdiNameBytes() const noexcept;
    [[nodiscard]] std::span<const std::byte> PhysicalPathBytes() const noexcept;
    [[nodiscard]] bool GdiNameTerminated() const noexcept;
    [[nodiscard]] bool PhysicalPathTerminated() const noexcept;

    // The driver's HDR colour record before any change (52 bytes) and its HDR mode.
    [[nodiscard]] std::span<const std::byte> SavedHdr() const noexcept;
    void SetSavedHdr(std::span<const std::byte> record) noexcept; // first 52 bytes; shorter: rest zero
    [[nodiscard]] uint32_t SavedHdrMode() const noexcept { return Reader().U32(kSavedHdr + kHdrModeInHdr); }

    // The driver's output colour record read before the colour was changed (24 bytes) and its fields.
    [[nodiscard]] std::span<const std::byte> SavedColour() const noexcept;
    void SetSavedColour(std::span<const std::byte> record) noexcept; // first 24 bytes; shorter: rest zero
    [[nodiscard]] uint8_t SavedColourFormat() const noexcept {
        return Reader().U8(kSavedColour + kColourFormatInColour);
    }
    [[nodiscard]] uint8_t SavedColorimetry() const noexcept {
        return Reader().U8(kSavedColour + kColorimetryInColour);
    }
    [[nodiscard]] uint8_t SavedDynamicRange() const noexcept {
        return Reader().U8(kSavedColour + kDynamicRangeInColour);
    }
    [[nodiscard]] int32_t SavedBpc() const noexcept { return Reader().I32(kSavedColour + kBpcInColour); }
    [[nodiscard]] int32_t SavedPolicy() const noexcept {
        return Reader().I32(kSavedColour + kPolicyInColour);
    }

    // The desktop mode before any change.
    [[nodiscard]] DvDevModeW SavedDesktop() const noexcept;
    void SetSavedDesktop(const DvDevModeW& mode) noexcept;

    friend bool operator==(const DvRecoveryRecord&, const DvRecoveryRecord&) = default;

private:
    [[nodiscard]] DvLeReader Reader() const noexcept { return DvLeReader(m_bytes); }
    [[nodiscard]] DvLeWriter Writer() noexcept { return DvLeWriter(m_bytes); }

    std::array<std::byte, kSize> m_bytes{};
};

// Whether a saved desktop mode can be restored: dmSize 188..220, dmDriverExtra 0, and non-zero width,
// height and frequency.
bool DvSavedDesktopRestorable(const DvDevModeW& saved) noexcept;

// The mode handed to Windows to restore a saved desktop: a fresh 220-byte DEVMODEW with dmSize 220,
// dmFields = width | height | frequency, those three copied, everything else zero.
DvDevModeW DvDesktopModeForRestore(const DvDevModeW& saved) noexcept;

} // namespace SIGWEAVE
