// Builds EDIDs block by block for the tests and the display lab's televisions, so that a fixture reads as
// what it is ("a base block and one CTA extension with a 600 MHz HDMI Forum VSDB and a Dolby VSVDB")
// instead of a wall of hex. Checksums are computed when the EDID is built; everything a broken EDID
// needs can be set on purpose (wrong extension count, wrong CTA revision or end offset, bad checksum,
// trailing bytes).
//
//   const std::vector<std::byte> edid =
//       CDvEdidBuilder()
//           .Add(CDvCtaBlock().Video({16, 96, 97}).HdmiVsdb(340).HdmiForumVsdb({.maxTmdsMhz = 600, .scdc =
//           true})
//                    .DolbyVsvdb({.version = 2, .interface = 2}))
//           .Build();
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace SIGWEAVE::LAB {

using DvEdidBlockBytes = std::array<uint8_t, 128>;

struct DvHdmiForumVsdb {
    uint32_t maxTmdsMhz = 0; // Max_TMDS_Character_Rate x 5 MHz (0: at most 340 MHz)
    bool scdc = false;       // SCDC_Present
    uint8_t maxFrl = 0;      // Max_FRL_Rate, 0-15
    uint8_t version = 1;
    uint8_t length = 7; // payload bytes after the header (at least 7)
};

struct DvDolbyVsvdb {
    uint8_t version = 2;   // 0-7, bits 7-5 of byte 5
    uint8_t interface = 2; // version 2: bits 1-0 of byte 7 (0/1 low-latency only, 2/3 with the standard one)
    uint8_t length = 11;   // payload bytes after the header (a real version 2 block has 11)
    bool supports2160p60 = true; // Supports_2160p60, bit 1 of byte 5
};

// One CTA-861 extension block: the header (tag 2, revision, end offset, flags) and its data blocks.
class CDvCtaBlock {
public:
    CDvCtaBlock& Revision(uint8_t revision);
    // Writes `offset` as the data-block end (byte 2) instead of the one the data blocks give.
    CDvCtaBlock& EndOffset(uint8_t offset);
    CDvCtaBlock& Tag(uint8_t tag); // another extension tag (the parser skips blocks that are not CTA)

    CDvCtaBlock& Video(std::initializer_list<uint8_t> shortDescriptors);
    CDvCtaBlock& HdmiVsdb(uint32_t maxTmdsMhz);
    CDvCtaBlock& HdmiForumVsdb(const DvHdmiForumVsdb& vsdb);
    CDvCtaBlock& DolbyVsvdb(const DvDolbyVsvdb& vsvdb);
    CDvCtaBlock& Eeodb(uint8_t extensionCount); // HF-EEODB; belongs first in block 1
    CDvCtaBlock& Colorimetry();                 // an extended block the parser only steps over
    // Any data block: the tag (0-7) and its payload (the header is computed from the payload's length).
    CDvCtaBlock& DataBlock(uint8_t tag, std::span<const uint8_t> payload);

    // The 128 bytes, checksum included; throws std::length_error when the data blocks do not fit.
    [[nodiscard]] DvEdidBlockBytes Bytes() const;

private:
    uint8_t m_tag = 0x02;
    uint8_t m_revision = 3;
    std::optional<uint8_t> m_endOffset;
    std::vector<uint8_t> m_data;
};

class CDvEdidBuilder {
public:
    CDvEdidBuilder();

    CDvEdidBuilder& Name(const std::string& monitorName); // monitor name descriptor, up to 13 characters
    // Writes `count` as the base block's extension count instead of the number of blocks added.
    CDvEdidBuilder& DeclaredExtensions(uint8_t count);
    CDvEdidBuilder& Add(const CDvCtaBlock& block);
    CDvEdidBuilder& Add(const DvEdidBlockBytes& block); // a raw extension block (its checksum is fixed)
    // `count` bytes of `fill` after the blocks (a driver returning more than the EDID declares).
    CDvEdidBuilder& Trailing(std::size_t count, uint8_t fill);
    CDvEdidBuilder& TrailingBytes(std::span<const uint8_t> bytes);
    // Adds 1 to the byte after the checksum is computed, so block `block` no longer sums to 0.
    CDvEdidBuilder& BreakChecksum(std::size_t block);
    CDvEdidBuilder& HeaderByte(std::size_t offset, uint8_t value); // for a broken header

    [[nodiscard]] std::vector<std::byte> Build() const;
    [[nodiscard]] std::vector<uint8_t> BuildBytes() const;

private:
    DvEdidBlockBytes m_base{};
    std::optional<uint8_t> m_declaredExtensions;
    std::vector<DvEdidBlockBytes> m_extensions;
    std::vector<uint8_t> m_trailing;
    std::vector<std::size_t> m_brokenChecksums;
};

// Sets byte 127 so that the block sums to 0 modulo 256.
void FixEdidChecksum(std::span<uint8_t, 128> block);

// The display lab's televisions.
// A current Dolby Vision television on HDMI 2.1: 256 bytes, 2160p50/60 listed, HDMI VSDB 340 MHz, HDMI
// Forum VSDB 600 MHz with SCDC and FRL 6 Gbit/s x 4 lanes, one Dolby VSVDB version 2 with the standard
// interface.
[[nodiscard]] std::vector<std::byte> DvLabDolbyTelevisionEdid();
// An HDMI 1.4-class Dolby Vision set: the same, but only an HDMI VSDB of 340 MHz (no HDMI Forum VSDB),
// and its Dolby VSVDB does not claim 2160p60.
[[nodiscard]] std::vector<std::byte> DvLabHdmi14TelevisionEdid();

} // namespace SIGWEAVE::LAB
