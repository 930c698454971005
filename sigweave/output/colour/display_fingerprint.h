// The fingerprint that binds a user's SDR authorisation to one display on one machine state: the
// physical target, the adapter, the NVIDIA driver and the Windows build. A driver or Windows update
// gives another fingerprint, so the user is asked again.
//
// The text is a fixed 21-character tag followed by twelve fields, each "<UTF-16 units>:<value>|"; the
// fingerprint is the SHA-256 of the text's UTF-16LE bytes as 64 lowercase hexadecimal digits.
#pragma once

#include "sigweave/output/target/display_session.h"
#include "sigweave/platform/nvapi/nvapi.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace SIGWEAVE {

// The product's own tag at the start of every fingerprint text.
inline constexpr std::u16string_view kDvFingerprintTag = u"lumaforge|sdrauth|r1|";
static_assert(kDvFingerprintTag.size() == 21);

inline constexpr uint32_t kDvFingerprintAdapterScan = 64; // EnumDisplayDevicesW entries looked at
inline constexpr uint32_t kDvRegDword = 4;                // REG_DWORD

struct DvFingerprintInputs {
    std::wstring physicalPath;
    uint16_t edidManufactureId = 0;
    uint16_t edidProductCodeId = 0;
    uint32_t connectorInstance = 0;
    uint32_t driverVersion = 0;
    std::wstring adapterDeviceId;
    std::wstring adapterDeviceKey;
    std::string branch; // the driver's branch text (8-bit)
    DvOsVersion windows;
    uint32_t ubr = 0;
};

// The physical target's part of the inputs.
struct DvFingerprintTarget {
    std::wstring_view physicalPath;
    uint16_t edidManufactureId = 0;
    uint16_t edidProductCodeId = 0;
    uint32_t connectorInstance = 0;
};

// Gathers the driver (the session's table, acquired), adapter and Windows parts for the display gdiName.
// False when any is missing: the driver version (non-zero, branch text terminated within its 64 bytes),
// an adapter among the first 64 whose name is gdiName with a device id and key, the Windows version, or
// a 4-byte REG_DWORD "UBR".
bool DvGatherFingerprintInputs(CDvDisplaySession& session, std::wstring_view gdiName,
                               const DvFingerprintTarget& target, DvFingerprintInputs& inputs);

// The fingerprint text (UTF-16).
std::u16string DvFingerprintText(const DvFingerprintInputs& inputs);

// SHA-256 of the text's UTF-16LE bytes through the display port, as 64 lowercase hex digits; empty
// when the hash fails.
std::string DvFingerprintDigest(IDvDisplayApi& display, std::u16string_view text);

} // namespace SIGWEAVE
