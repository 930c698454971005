/*
 * Works on raw EDID bytes in two directions. Stamping packs an identity into the base block and
 * repairs the checksum; building a television then unpacks the same bytes into the ids, name and
 * paths Windows would show. A caller that wants its own identity must stamp first, since the
 * Windows view is worked out once from the bytes as given.
 */
#include "lab/display/lab_television.h"

#include "lab/edid/edid_builder.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace SIGWEAVE {

namespace {

constexpr std::size_t kBlock = 128;
constexpr std::size_t kDescriptors = 54; // four 18-byte descriptors from byte 54
constexpr uint8_t kMonitorNameTag = 0xFC;

// The three letters of bytes 8-9 (five bits each, 1 = 'A', big-endian).
std::wstring PnpLetters(const std::vector<uint8_t>& edid) {
    // For GSM the bytes are 0x1E 0x6D, packed 0x1E6D, and the three groups are 7, 19 and 13.
    const unsigned packed = (unsigned{edid[8]} << 8) | edid[9];
    std::wstring letters;
    for (const unsigned shift : {10u, 5u, 0u}) {
        letters.push_back(static_cast<wchar_t>(L'A' - 1 + ((packed >> shift) & 31)));
    }
    return letters;
}

// The monitor-name descriptor's text (up to 13 characters, ended by a line feed), empty without one.
std::wstring MonitorName(const std::vector<uint8_t>& edid) {
    // The starts are 54, 72, 90 and 108; the last descriptor ends at 126, just before the
    // extension count and the checksum.
    for (std::size_t at = kDescriptors; at + 18 <= kBlock - 2; at += 18) {
        if (edid[at] == 0 && edid[at + 1] == 0 && edid[at + 3] == kMonitorNameTag) {
            std::wstring name;
            for (std::size_t i = at + 5; i < at + 18 && edid[i] != 0x0A; ++i) {
                name.push_back(static_cast<wchar_t>(edid[i]));
            }
            while (!name.empty() && name.back() == L' ') {
                name.pop_back();
            }
            return name;
        }
    }
    return {};
}

} // namespace

std::vector<uint8_t> DvLabStampEdidIdentity(std::span<const std::byte> edid,
                                            const DvLabTvIdentity& identity) {
    std::vector<uint8_t> bytes(edid.size());
    std::transform(edid.begin(), edid.end(), bytes.begin(),
                   [](std::byte b) { return std::to_integer<uint8_t>(b); });
    if (bytes.size() < kBlock) {
        return bytes;
    }
    unsigned packed = 0;
    // The mask keeps a character outside A-Z from spilling into its neighbour's five bits.
    for (const char letter : identity.manufacturer) {
        packed = (packed << 5) | (static_cast<unsigned>(letter - 'A' + 1) & 31);
    }
    bytes[8] = static_cast<uint8_t>(packed >> 8);
    bytes[9] = static_cast<uint8_t>(packed);
    bytes[10] = static_cast<uint8_t>(identity.productCode);
    bytes[11] = static_cast<uint8_t>(identity.productCode >> 8);
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[12 + i] = static_cast<uint8_t>(identity.serial >> (8 * i));
    }
    // Runs last, because the checksum covers the bytes written above.
    LAB::FixEdidChecksum(std::span<uint8_t, kBlock>(bytes.data(), kBlock));
    return bytes;
}

DvLabTv DvLabTelevision(std::vector<uint8_t> edid, uint32_t uid) {
    DvLabTv tv;
    // A shorter EDID leaves the ids, name and paths at their defaults but is still stored below.
    if (edid.size() >= kBlock) {
        // Windows reports the two manufacturer bytes read little-endian, the product code as stored.
        tv.edidManufactureId = static_cast<uint16_t>(edid[8] | (edid[9] << 8));
        tv.edidProductCodeId = static_cast<uint16_t>(edid[10] | (edid[11] << 8));
        tv.friendlyName = MonitorName(edid);
        // Four hex digits and the terminator; a 16-bit code never needs more. 0x83D1 from GSM
        // gives the id GSM83D1.
        wchar_t product[5];
        std::swprintf(product, std::size(product), L"%04X", static_cast<unsigned>(tv.edidProductCodeId));
        const std::wstring pnpId = PnpLetters(edid) + product;
        tv.devicePath = L"\\\\?\\DISPLAY#" + pnpId + L"#5&1a2b3c4d&0&UID" + std::to_wstring(uid) +
                        L"#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";
        tv.monitorDeviceId = L"MONITOR\\" + pnpId + L"\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0001";
    }
    // Moved only now, since everything above still reads the bytes.
    tv.edid = std::move(edid);
    return tv;
}

} // namespace SIGWEAVE
