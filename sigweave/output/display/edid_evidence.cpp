// Reading the active EDID from the driver and parsing it into the link evidence.
#include "sigweave/output/display/edid_evidence.h"

#include "sigweave/base/byte_io.h"

#include <algorithm>
#include <array>

namespace SIGWEAVE {
namespace {

constexpr std::array<uint8_t, 8> kEdidHeader = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

constexpr std::size_t kExtensionCountOffset = 126;
constexpr uint8_t kCtaExtensionTag = 0x02;
constexpr uint8_t kMinCtaRevision = 3;
constexpr std::size_t kCtaDataStart = 4; // the first data block follows the 4-byte CTA header

// CTA data block tags (header bits 7-5) and the extended tags used.
constexpr uint8_t kTagVideo = 2;
constexpr uint8_t kTagVendor = 3;
constexpr uint8_t kTagExtended = 7;
constexpr uint8_t kExtendedTagVendorVideo = 0x01;
constexpr uint8_t kExtendedTagEeodb = 0x78;

constexpr uint8_t kVic2160p50 = 96;
constexpr uint8_t kVic2160p60 = 97;

// IEEE OUIs as the data blocks store them, low byte first.
constexpr std::array<uint8_t, 3> kOuiHdmi = {0x03, 0x0C, 0x00};      // 00-0C-03
constexpr std::array<uint8_t, 3> kOuiHdmiForum = {0xD8, 0x5D, 0xC4}; // C4-5D-D8
constexpr std::array<uint8_t, 3> kOuiDolby = {0x46, 0xD0, 0x00};     // 00-D0-46

// One CTA data block: its bytes, the header being byte 0. Every byte read is inside the block.
class CDvDataBlock {
public:
    explicit CDvDataBlock(std::span<const std::byte> bytes) noexcept : m_bytes(bytes) {}
    [[nodiscard]] std::size_t Length() const noexcept { return m_bytes.size() - 1; } // L of the header
    [[nodiscard]] uint8_t At(std::size_t i) const noexcept { return DvLeReader(m_bytes).U8(i); }
    [[nodiscard]] bool HasOui(std::size_t at, const std::array<uint8_t, 3>& oui) const noexcept {
        return Length() >= at + 2 && At(at) == oui[0] && At(at + 1) == oui[1] && At(at + 2) == oui[2];
    }

private:
    std::span<const std::byte> m_bytes;
};

// Takes one data block into the evidence. Returns false when the walk has to stop (the reason is set).
bool TakeDataBlock(const CDvDataBlock& block, DvEdidEvidence& e) noexcept {
    const uint8_t tag = block.At(0) >> 5;
    const std::size_t length = block.Length();
    if (tag == kTagVideo) {
        for (std::size_t i = 1; i <= length; ++i) {
            e.rgb50 = e.rgb50 || block.At(i) == kVic2160p50;
            e.rgb60 = e.rgb60 || block.At(i) == kVic2160p60;
        }
    } else if (tag == kTagVendor && length > 2) {
        if (block.HasOui(1, kOuiHdmi) && length > 6) {
            e.maxTmdsMhz = std::max<uint32_t>(e.maxTmdsMhz, block.At(7) * 5u);
        } else if (block.HasOui(1, kOuiHdmiForum) && length > 6 && block.At(4) == 1) {
            e.maxTmdsMhz = std::max<uint32_t>(e.maxTmdsMhz, block.At(5) * 5u);
            e.scdc = e.scdc || (block.At(6) & 0x80) != 0;
            e.maxFrl = std::max<uint32_t>(e.maxFrl, block.At(7) >> 4);
        }
    } else if (tag == kTagExtended && length > 3 && block.At(1) == kExtendedTagVendorVideo &&
               block.HasOui(2, kOuiDolby)) {
        ++e.dolbyBlocks;
        if (length <= 10) {
            e.reason = kEdidReasonTruncatedDolby;
            return false;
        }
        e.vsvdbVersion = block.At(5) >> 5;
        e.vsvdbInterface = e.vsvdbVersion == 2 ? (block.At(7) & 3u) : 0u;
    }
    return true;
}

// Walks the data blocks of one CTA extension block (128 bytes). Returns false when the parse has to stop.
bool TakeCtaBlock(std::span<const std::byte> cta, DvEdidEvidence& e) noexcept {
    DvLeReader reader(cta);
    if (reader.U8(1) < kMinCtaRevision) {
        e.reason = kEdidReasonCtaRevision;
        return false;
    }
    const std::size_t end = reader.U8(2);
    if (end >= kEdidBlockSize) {
        e.reason = kEdidReasonCtaBoundary;
        return false;
    }
    // 0 and 4 mean no data blocks; so do 1-3, which would end inside the header: nothing is walked then.
    for (std::size_t at = kCtaDataStart; at < end;) {
        const std::size_t length = reader.U8(at) & 31u;
        if (length >= end - at) { // the block's last byte, at + length, would lie at or past `end`
            e.reason = kEdidReasonTruncatedBlock;
            return false;
        }
        if (!TakeDataBlock(CDvDataBlock(cta.subspan(at, length + 1)), e)) {
            return false;
        }
        at += length + 1;
    }
    return reader.Ok();
}

// HF-EEODB: the first data block of a CTA block 1 of revision 3 or later may override the base block's
// extension count. Returns the override's count, or 0.
uint32_t EeodbCount(std::span<const std::byte> edid) noexcept {
    DvLeReader reader(edid);
    if (reader.U8(kExtensionCountOffset) == 0 || edid.size() < 2 * kEdidBlockSize) {
        return 0;
    }
    const std::size_t b = kEdidBlockSize;
    const bool eeodb = reader.U8(b) == kCtaExtensionTag && reader.U8(b + 1) > 2 &&
                       static_cast<int8_t>(reader.U8(b + 2)) > 6 && reader.U8(b + 4) == 0xE2 &&
                       reader.U8(b + 5) == kExtendedTagEeodb;
    const uint8_t count = reader.U8(b + 6);
    return eeodb && reader.Ok() ? count : 0;
}

} // namespace

DvEdidEvidence ParseEdidEvidence(std::span<const std::byte> bytes) noexcept {
    DvEdidEvidence e;
    const std::size_t n = bytes.size();
    if (n < kEdidBlockSize || n > kEdidMaxBytes || n % kEdidBlockSize != 0) {
        return e;
    }
    DvLeReader reader(bytes);
    for (std::size_t i = 0; i < kEdidHeader.size(); ++i) {
        if (reader.U8(i) != kEdidHeader[i]) {
            e.reason = kEdidReasonInvalidHeader;
            return e;
        }
    }

    e.baseDeclared = (std::size_t{reader.U8(kExtensionCountOffset)} + 1) * kEdidBlockSize;
    std::size_t declared = e.baseDeclared;
    e.eeodbCount = EeodbCount(bytes);
    if (e.eeodbCount != 0) {
        declared = (std::size_t{e.eeodbCount} + 1) * kEdidBlockSize;
    }
    if (n < declared) {
        e.reason = kEdidReasonExtensionCount;
        return e;
    }
    e.effectiveDeclared = declared;

    if (n > declared) {
        const uint8_t first = reader.U8(declared);
        if (first != 0x00 && first != 0xFF) {
            e.reason = kEdidReasonUnadvertisedTrailing;
            return e;
        }
        for (std::size_t i = declared + 1; i < n; ++i) {
            if (reader.U8(i) != first) {
                e.reason = kEdidReasonNonuniformTrailing;
                return e;
            }
        }
    }

    const std::size_t blocks = declared / kEdidBlockSize;
    for (std::size_t block = 0; block < blocks; ++block) {
        uint8_t sum = 0;
        for (std::size_t i = 0; i < kEdidBlockSize; ++i) {
            sum = static_cast<uint8_t>(sum + reader.U8(block * kEdidBlockSize + i));
        }
        if (sum != 0) {
            e.reason = kEdidReasonChecksum;
            return e;
        }
    }

    if (blocks == 1) {
        e.valid = true;
        e.reason = kEdidReasonDolbyAbsent;
        return e;
    }
    for (std::size_t block = 1; block < blocks; ++block) {
        const std::span<const std::byte> extension = bytes.subspan(block * kEdidBlockSize, kEdidBlockSize);
        if (DvLeReader(extension).U8(0) != kCtaExtensionTag) {
            continue;
        }
        if (!TakeCtaBlock(extension, e)) {
            return e;
        }
    }
    if (!reader.Ok()) { // cannot happen: every offset above lies below n
        e.reason = kEdidReasonIncomplete;
        return e;
    }

    e.valid = true;
    if (e.dolbyBlocks != 1) {
        e.reason = kEdidReasonDolbyAbsent;
    } else if (e.vsvdbVersion != 2) {
        e.reason = kEdidReasonVersionMismatch;
    } else if (e.vsvdbInterface <= 1) {
        e.reason = kEdidReasonLowLatencyOnly;
    } else if (e.maxTmdsMhz >= 594 && e.maxTmdsMhz <= 600) {
        e.reason = e.scdc ? kEdidReasonRgbVerified : kEdidReasonRgbUnverified;
    } else {
        e.reason = e.scdc && e.maxFrl > 1 ? kEdidReasonRgbVerified : kEdidReasonRgbUnverified;
    }
    return e;
}

int EdidTrailingFirst(std::span<const std::byte> bytes, const DvEdidEvidence& evidence) noexcept {
    if (evidence.effectiveDeclared == 0 || evidence.effectiveDeclared >= bytes.size()) {
        return -1;
    }
    return std::to_integer<int>(bytes[evidence.effectiveDeclared]);
}

bool ReadActiveEdid(DvNvGetEdidDataFn getEdidData, uint32_t displayId, std::vector<std::byte>& bytes,
                    uint32_t& kind, int32_t& status) {
    bytes.clear();
    kind = kDvNvEdidKindDefault;
    if (getEdidData == nullptr) {
        status = kEdidStatusNoEntryPoint;
        return false;
    }

    DvNvEdidData query;
    query.version = kDvNvEdidDataVersion1;
    uint32_t firstKind = kDvNvEdidKindDefault;
    status = getEdidData(displayId, &query, &firstKind);
    kind = firstKind;
    const std::size_t size = query.sizeOfEdid;
    if (status != 0 || size < kEdidBlockSize || size > kEdidMaxBytes || size % kEdidBlockSize != 0 ||
        firstKind > kDvNvEdidKindLast) {
        return false;
    }

    std::vector<std::byte> buffer(size, std::byte{0});
    DvNvEdidData data;
    data.version = kDvNvEdidDataVersion1;
    data.edid = reinterpret_cast<uint8_t*>(buffer.data());
    data.sizeOfEdid = query.sizeOfEdid;
    uint32_t secondKind = kDvNvEdidKindDefault;
    status = getEdidData(displayId, &data, &secondKind);
    kind = secondKind;
    const bool kindsAgree =
        secondKind == firstKind || firstKind == kDvNvEdidKindDefault || secondKind == kDvNvEdidKindDefault;
    if (status != 0 || data.sizeOfEdid != size || data.edid != reinterpret_cast<uint8_t*>(buffer.data()) ||
        secondKind > kDvNvEdidKindLast || !kindsAgree) {
        return false;
    }
    bytes = std::move(buffer);
    return true;
}

} // namespace SIGWEAVE
