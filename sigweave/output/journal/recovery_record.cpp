/*
 * Gives typed access to the record's byte image: text, raw driver records and the desktop mode are
 * cut out of one array at fixed offsets. Compile-time checks tie neighbouring offsets to the
 * version lengths, so a shifted field stops the build instead of misreading files already on disk.
 * The setters here zero their whole field before writing, so no remains of an older value can
 * upset the byte-wise comparisons the journal makes.
 */
#include "sigweave/output/journal/recovery_record.h"

#include <algorithm>
#include <vector>

namespace SIGWEAVE {

namespace {

// Each field must start where the one before it ends: 20 + 2 * 32 = 84, the start of the saved HDR
// record.
static_assert(DvRecoveryRecord::kGdiName + 2 * DvRecoveryRecord::kGdiNameUnits ==
              DvRecoveryRecord::kSavedHdr);
static_assert(DvRecoveryRecord::kSavedHdr + DvRecoveryRecord::kSavedHdrBytes ==
              DvRecoveryRecord::kSavedColour);
static_assert(DvRecoveryRecord::kSavedColour + DvRecoveryRecord::kSavedColourBytes ==
              DvRecoveryRecord::kColourChanged);
// The desktop mode closes version 1: 164 + 220 = 384, which is also where the physical path of
// version 2 begins.
static_assert(DvRecoveryRecord::kSavedDesktop + DvDevModeW::kSize == kDvRecoveryBytesV1);
static_assert(DvRecoveryRecord::kPhysicalPath + 2 * DvRecoveryRecord::kPhysicalPathUnits ==
              DvRecoveryRecord::kEdidManufactureId);
static_assert(DvRecoveryRecord::kConnectorInstance + 4 == kDvRecoveryBytesV2);
static_assert(DvRecoveryRecord::kWcgSnapshotMode + 4 == kDvRecoveryBytesV3);
// The DEVMODEW members the restore reads, at the record offsets the layout names.
static_assert(DvRecoveryRecord::kSavedDesktop + DvDevModeW::kDmSize == 232);
static_assert(DvRecoveryRecord::kSavedDesktop + DvDevModeW::kDmPelsWidth == 336);
static_assert(DvRecoveryRecord::kSavedDesktop + DvDevModeW::kDmDisplayFrequency == 348);

// The frequency lies at 348 - 164 = 184 inside the mode and takes four bytes, so 188 is the
// smallest dmSize that covers it; 220 is the whole structure.
constexpr uint16_t kSavedDesktopMinDmSize = 188;
constexpr uint16_t kSavedDesktopMaxDmSize = 220;

// UTF-16 units of a wide text (wchar_t is UTF-16 on Windows and UTF-32 elsewhere).
std::vector<uint16_t> Utf16Units(std::wstring_view text) {
    std::vector<uint16_t> units;
    units.reserve(text.size());
    for (wchar_t c : text) {
        const auto code = static_cast<uint32_t>(c);
        if constexpr (sizeof(wchar_t) > 2) {
            if (code >= 0x10000 && code <= 0x10FFFF) {
                // A code point above 0xFFFF becomes a surrogate pair: 0x1F600 less 0x10000 is
                // 0xF600, whose upper bits 0x3D give 0xD83D and whose low ten bits 0x200 give
                // 0xDE00.
                units.push_back(static_cast<uint16_t>(0xD800 + ((code - 0x10000) >> 10)));
                units.push_back(static_cast<uint16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
                continue;
            }
            // Without this the cast below would keep only the low 16 bits: 0x110000 would become a
            // zero unit and end the text early.
            if (code > 0x10FFFF) {
                units.push_back(0xFFFD);
                continue;
            }
        }
        units.push_back(static_cast<uint16_t>(code));
    }
    return units;
}

// The text of a UTF-16 field, up to the first zero unit or the field's end.
std::wstring ReadUtf16(std::span<const std::byte> field) {
    DvLeReader reader(field);
    std::wstring text;
    for (size_t at = 0; at + 2 <= field.size(); at += 2) {
        const uint16_t unit = reader.U16(at);
        if (unit == 0) {
            break;
        }
        if constexpr (sizeof(wchar_t) > 2) {
            // The bound on at + 4 keeps a high surrogate in the field's last unit from causing a
            // read past the end.
            if (unit >= 0xD800 && unit <= 0xDBFF && at + 4 <= field.size()) {
                const uint16_t low = reader.U16(at + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    text.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
                    at += 2;
                    continue;
                }
            }
            // A surrogate without its partner turns into U+FFFD, so text read here need not write
            // back to the same bytes; record comparisons use the raw field for that reason or not,
            // but never this text.
            if (unit >= 0xD800 && unit <= 0xDFFF) {
                text.push_back(static_cast<wchar_t>(0xFFFD));
                continue;
            }
        }
        text.push_back(static_cast<wchar_t>(unit));
    }
    return text;
}

// Writes the text truncated to units - 1 units (a pair is never split), then zeros to the field's end.
void WriteUtf16(std::span<std::byte> field, std::wstring_view text) {
    std::vector<uint16_t> units = Utf16Units(text);
    // One unit is held back for the ending zero. The field must have at least two bytes, or the
    // subtraction wraps around.
    const size_t capacity = field.size() / 2 - 1;
    if (units.size() > capacity) {
        units.resize(capacity);
        // The cut may fall inside a pair: a high surrogate left as the last of 31 units is
        // dropped, leaving 30.
        if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) {
            units.pop_back();
        }
    }
    std::fill(field.begin(), field.end(), std::byte{0});
    DvLeWriter writer(field);
    for (size_t i = 0; i < units.size(); ++i) {
        writer.U16(2 * i, units[i]);
    }
}

// False means text fills the field to its last unit, which the setters cannot produce but bytes
// from a file can; Bind refuses such a record.
bool HasZeroUnit(std::span<const std::byte> field) {
    DvLeReader reader(field);
    for (size_t at = 0; at + 2 <= field.size(); at += 2) {
        if (reader.U16(at) == 0) {
            return true;
        }
    }
    return false;
}

// The field is cleared before the copy, so bytes must not overlap it: a field copied onto itself
// would end up zero.
void CopyInto(std::span<std::byte> field, std::span<const std::byte> bytes) {
    std::fill(field.begin(), field.end(), std::byte{0});
    std::copy_n(bytes.begin(), std::min(bytes.size(), field.size()), field.begin());
}

} // namespace

int DvRecoveryVersion(uint32_t magic) {
    switch (magic) {
    case kDvRecoveryMagicV1:
        return 1;
    case kDvRecoveryMagicV2:
        return 2;
    case kDvRecoveryMagicV3:
        return 3;
    default:
        return 0;
    }
}

// Takes input of any length without checking it. Empty input gives magic 0 and so version 0, which
// lets DvRecoveryBytesValid read the magic first and compare the length afterwards.
DvRecoveryRecord DvRecoveryRecord::FromBytes(std::span<const std::byte> bytes) noexcept {
    DvRecoveryRecord record;
    CopyInto(record.m_bytes, bytes);
    return record;
}

size_t DvRecoveryRecord::StoredLength() const noexcept {
    switch (Magic()) {
    case kDvRecoveryMagicV1:
        return kDvRecoveryBytesV1;
    case kDvRecoveryMagicV2:
        return kDvRecoveryBytesV2;
    default:
        return kDvRecoveryBytesV3;
    }
}

std::wstring DvRecoveryRecord::GdiName() const {
    return ReadUtf16(GdiNameBytes());
}

std::wstring DvRecoveryRecord::PhysicalPath() const {
    return ReadUtf16(PhysicalPathBytes());
}

void DvRecoveryRecord::SetGdiName(std::wstring_view name) noexcept {
    WriteUtf16(std::span<std::byte>(m_bytes).subspan(kGdiName, 2 * kGdiNameUnits), name);
}

void DvRecoveryRecord::SetPhysicalPath(std::wstring_view path) noexcept {
    WriteUtf16(std::span<std::byte>(m_bytes).subspan(kPhysicalPath, 2 * kPhysicalPathUnits), path);
}

// The span looks into this record's own bytes: it must not outlive the record, and it shows later
// changes made by the setters.
std::span<const std::byte> DvRecoveryRecord::GdiNameBytes() const noexcept {
    return std::span<const std::byte>(m_bytes).subspan(kGdiName, 2 * kGdiNameUnits);
}

std::span<const std::byte> DvRecoveryRecord::PhysicalPathBytes() const noexcept {
    return std::span<const std::byte>(m_bytes).subspan(kPhysicalPath, 2 * kPhysicalPathUnits);
}

bool DvRecoveryRecord::GdiNameTerminated() const noexcept {
    return HasZeroUnit(GdiNameBytes());
}

bool DvRecoveryRecord::PhysicalPathTerminated() const noexcept {
    return HasZeroUnit(PhysicalPathBytes());
}

std::span<const std::byte> DvRecoveryRecord::SavedHdr() const noexcept {
    return std::span<const std::byte>(m_bytes).subspan(kSavedHdr, kSavedHdrBytes);
}

void DvRecoveryRecord::SetSavedHdr(std::span<const std::byte> record) noexcept {
    CopyInto(std::span<std::byte>(m_bytes).subspan(kSavedHdr, kSavedHdrBytes), record);
}

std::span<const std::byte> DvRecoveryRecord::SavedColour() const noexcept {
    return std::span<const std::byte>(m_bytes).subspan(kSavedColour, kSavedColourBytes);
}

void DvRecoveryRecord::SetSavedColour(std::span<const std::byte> record) noexcept {
    CopyInto(std::span<std::byte>(m_bytes).subspan(kSavedColour, kSavedColourBytes), record);
}

DvDevModeW DvRecoveryRecord::SavedDesktop() const noexcept {
    return DvDevModeW::FromBytes(
        std::span<const std::byte>(m_bytes).subspan(kSavedDesktop, DvDevModeW::kSize));
}

void DvRecoveryRecord::SetSavedDesktop(const DvDevModeW& mode) noexcept {
    CopyInto(std::span<std::byte>(m_bytes).subspan(kSavedDesktop, DvDevModeW::kSize), mode.Bytes());
}

bool DvSavedDesktopRestorable(const DvDevModeW& saved) noexcept {
    // An all-zero mode, as in a fresh record, already fails on its dmSize of 0. Driver data is
    // refused because the record keeps 220 bytes and has no room for what would follow them.
    return saved.DmSize() >= kSavedDesktopMinDmSize && saved.DmSize() <= kSavedDesktopMaxDmSize &&
           saved.DmDriverExtra() == 0 && saved.Width() != 0 && saved.Height() != 0 && saved.Frequency() != 0;
}

// Only size and refresh rate are carried over, so other saved members, such as position or colour
// depth, are not requested. The values are copied unchecked; DvSavedDesktopRestorable is the test
// for zeros.
DvDevModeW DvDesktopModeForRestore(const DvDevModeW& saved) noexcept {
    DvDevModeW mode;
    // The new structure states its own full size: a saved dmSize of 188 still becomes 220 here.
    mode.SetDmSize(static_cast<uint16_t>(DvDevModeW::kSize));
    mode.SetDmFields(DvDevModeW::kFieldsSizeAndRefresh);
    mode.SetWidth(saved.Width());
    mode.SetHeight(saved.Height());
    mode.SetFrequency(saved.Frequency());
    return mode;
}

} // namespace SIGWEAVE
