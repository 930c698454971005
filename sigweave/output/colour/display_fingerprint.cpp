#include "sigweave/output/colour/display_fingerprint.h"

#include "sigweave/output/display/topology.h"

#include <array>
#include <cstddef>
#include <vector>

namespace SIGWEAVE {

namespace {

// Appends wide text as UTF-16 (one unit per wchar_t on Windows; pairs above U+FFFF elsewhere).
void AppendUtf16(std::u16string& out, std::wstring_view text) {
    for (const wchar_t c : text) {
        const auto code = static_cast<uint32_t>(c);
        if (code > 0xFFFFu && code <= 0x10FFFFu) {
            const uint32_t v = code - 0x10000u;
            out.push_back(static_cast<char16_t>(0xD800u + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00u + (v & 0x3FFu)));
        } else {
            out.push_back(static_cast<char16_t>(code > 0xFFFFu ? 0xFFFDu : code));
        }
    }
}

void AppendAscii(std::u16string& out, std::string_view text) {
    for (const char c : text) {
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    }
}

// One field: "<units>:<value>|".
void AppendField(std::u16string& out, const std::u16string& value) {
    AppendAscii(out, std::to_string(value.size()));
    out.push_back(u':');
    out += value;
    out.push_back(u'|');
}

std::u16string Wide(std::wstring_view text) {
    std::u16string units;
    AppendUtf16(units, text);
    return units;
}

std::u16string Ascii(std::string_view text) {
    std::u16string units;
    AppendAscii(units, text);
    return units;
}

std::u16string Decimal(uint64_t value) {
    return Ascii(std::to_string(value));
}

} // namespace

bool DvGatherFingerprintInputs(CDvDisplaySession& session, std::wstring_view gdiName,
                               const DvFingerprintTarget& target, DvFingerprintInputs& inputs) {
    const CDvNvApi& api = session.Driver();
    inputs = DvFingerprintInputs{};
    inputs.physicalPath.assign(target.physicalPath);
    inputs.edidManufactureId = target.edidManufactureId;
    inputs.edidProductCodeId = target.edidProductCodeId;
    inputs.connectorInstance = target.connectorInstance;

    if (api.GetDriverAndBranchVersion == nullptr) {
        return false;
    }
    DvNvDriverVersion driver;
    if (api.GetDriverAndBranchVersion(&driver.driverVersion, driver.branch) != kDvNvOk ||
        driver.driverVersion == 0) {
        return false;
    }
    std::size_t branchLength = 0;
    while (branchLength < kDvNvBranchTextSize && driver.branch[branchLength] != '\0') {
        ++branchLength;
    }
    if (branchLength == kDvNvBranchTextSize) {
        return false; // not terminated within its 64 bytes
    }
    inputs.driverVersion = driver.driverVersion;
    inputs.branch.assign(driver.branch, branchLength);

    IDvDisplayApi& display = session.Display();
    bool adapterFound = false;
    for (uint32_t index = 0; index < kDvFingerprintAdapterScan && !adapterFound; ++index) {
        DvDisplayDevice device;
        if (!display.EnumDisplayDevicesW(std::wstring_view{}, index, device, 0)) {
            break;
        }
        const std::wstring name = DvWideFromUnits(device.deviceName);
        const std::wstring id = DvWideFromUnits(device.deviceId);
        const std::wstring key = DvWideFromUnits(device.deviceKey);
        if (DvSameDisplayText(name, gdiName) && !id.empty() && !key.empty()) {
            inputs.adapterDeviceId = id;
            inputs.adapterDeviceKey = key;
            adapterFound = true;
        }
    }
    if (!adapterFound) {
        return false;
    }
    if (display.RtlGetVersion(inputs.windows) != 0) {
        return false;
    }
    uint32_t type = 0;
    std::vector<std::byte> data;
    if (display.ReadUbr(type, data) != 0 || type != kDvRegDword || data.size() != 4) {
        return false;
    }
    inputs.ubr = static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
                 (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
    return true;
}

std::u16string DvFingerprintText(const DvFingerprintInputs& inputs) {
    std::u16string text(kDvFingerprintTag);
    AppendField(text, Wide(inputs.physicalPath));
    AppendField(text, Decimal(inputs.edidManufactureId));
    AppendField(text, Decimal(inputs.edidProductCodeId));
    AppendField(text, Decimal(inputs.connectorInstance));
    AppendField(text, Decimal(inputs.driverVersion));
    AppendField(text, Wide(inputs.adapterDeviceId));
    AppendField(text, Wide(inputs.adapterDeviceKey));
    AppendField(text, Ascii(inputs.branch));
    AppendField(text, Decimal(inputs.windows.major));
    AppendField(text, Decimal(inputs.windows.minor));
    AppendField(text, Decimal(inputs.windows.build));
    AppendField(text, Decimal(inputs.ubr));
    return text;
}

std::string DvFingerprintDigest(IDvDisplayApi& display, std::u16string_view text) {
    std::vector<std::byte> bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<std::byte>(unit & 0xFF));
        bytes.push_back(static_cast<std::byte>(unit >> 8));
    }
    std::array<std::byte, 32> digest{};
    if (display.Sha256(bytes, digest) != 0) {
        return {};
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (const std::byte b : digest) {
        hex.push_back(kHex[static_cast<unsigned>(b) >> 4]);
        hex.push_back(kHex[static_cast<unsigned>(b) & 0xF]);
    }
    return hex;
}

} // namespace SIGWEAVE
