// The EDID builder: a plausible base block (header, a 1080p60 preferred timing, range limits and the
// monitor name) and CTA-861 extension blocks assembled from named data blocks.
#include "lab/edid/edid_builder.h"

#include <algorithm>
#include <stdexcept>

namespace SIGWEAVE::LAB {
namespace {

// Assembles an EDID in memory as 128-byte blocks. CDvCtaBlock gathers data blocks in m_data
// through chained calls, and Bytes() lays them out behind a four-byte header. CDvEdidBuilder keeps
// the base block, the finished extension blocks, trailing bytes and intentional deviations, and
// BuildBytes() joins them. The extension count, base checksum and broken checksums are settled
// only there, so they can be requested at any point in the chain. The order of Add calls is the
// order of the blocks.
constexpr std::size_t kBlock = 128;

// Data block tags (header bits 7-5).
constexpr uint8_t kTagVideo = 2;
constexpr uint8_t kTagVendor = 3;
constexpr uint8_t kTagExtended = 7;

// Descriptors start at byte 54, so the third is at 54 + 2 x 18 = 90.
constexpr std::size_t kNameDescriptor = 90; // the third 18-byte descriptor

// Overwrites bytes in place; the caller keeps offset plus byte count within 128.
void Put(DvEdidBlockBytes& b, std::size_t offset, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Bytes not written here stay zero, including the extension count at 126 and the checksum at 127,
// which BuildBytes fills in.
DvEdidBlockBytes DefaultBaseBlock() {
    DvEdidBlockBytes b{};
    Put(b, 0, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}); // header
    // Three five-bit letters, A = 1, high byte first: 0x4EF6 holds 19, 23, 22, which is S, W, V.
    Put(b, 8, {0x4E, 0xF6});                                     // manufacturer "SWV"
    Put(b, 10, {0x01, 0x00});                                    // product code; serial number 0
    // The year is stored as an offset from 1990: 0x23 is 35, giving 2025.
    Put(b, 16, {0x01, 0x23});                                    // week 1 of 2025
    Put(b, 18, {0x01, 0x03});                                    // EDID 1.3 (as HDMI asks)
    Put(b, 20, {0x80});                                          // digital input
    Put(b, 21, {0x8E, 0x50});                                    // 142 x 80 cm
    // Gamma is stored as value x 100 - 100: 0x78 is 120, giving 2.20.
    Put(b, 23, {0x78});                                          // gamma 2.2
    Put(b, 24, {0x0F}); // RGB colour, sRGB, preferred timing, continuous frequency
    Put(b, 25, {0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54}); // sRGB chromaticity
    Put(b, 35, {0x21, 0x08, 0x00});                                           // established timings
    // Eight two-byte entries; the pair 01 01 marks an entry as unused, so zeros would not do here.
    for (std::size_t i = 38; i < 54; ++i) {
        b[i] = 0x01; // no standard timings
    }
    // Detailed timing: 1920x1080 at 60 Hz, 148.5 MHz, 1420 x 800 mm.
    Put(b, 54,
        {0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58, 0x2C, 0x45, 0x00, 0x8C, 0x20, 0x53, 0x00, 0x00,
         0x1E});
    // Range limits: 24-120 Hz, 15-135 kHz, 600 MHz.
    Put(b, 72,
        {0x00, 0x00, 0x00, 0xFD, 0x00, 0x18, 0x78, 0x0F, 0x87, 0x3C, 0x00, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20,
         0x20});
    // The monitor name at 90 (written by WriteName), then a dummy descriptor at 108.
    Put(b, 108, {0x00, 0x00, 0x00, 0x10, 0x00});
    return b;
}

// Rewrites all 13 text bytes, so nothing of an earlier name remains. A shorter name ends with 0x0A
// and is padded with spaces: "sigweave TV" has 11 characters, so 0x0A goes to index 11 and 0x20 to
// index 12. A 13-character name has no terminator.
void WriteName(DvEdidBlockBytes& b, const std::string& name) {
    const uint8_t tag[] = {0x00, 0x00, 0x00, 0xFC, 0x00};
    std::copy(std::begin(tag), std::end(tag), b.begin() + kNameDescriptor);
    for (std::size_t i = 0; i < 13; ++i) {
        uint8_t c = 0x20;
        if (i < name.size()) {
            c = static_cast<uint8_t>(name[i]);
        } else if (i == name.size()) {
            c = 0x0A;
        }
        b[kNameDescriptor + 5 + i] = c;
    }
}

} // namespace

// Adds up the first 127 bytes and ignores the old byte 127, so it can be run again after any
// change to the block.
void FixEdidChecksum(std::span<uint8_t, 128> block) {
    uint8_t sum = 0;
    for (std::size_t i = 0; i + 1 < kBlock; ++i) {
        sum = static_cast<uint8_t>(sum + block[i]);
    }
    // A sum of 0x30 gives 0xD0; a sum of 0 gives 0x100, which the cast turns into 0.
    block[kBlock - 1] = static_cast<uint8_t>(0x100 - sum);
}

CDvCtaBlock& CDvCtaBlock::Revision(uint8_t revision) {
    m_revision = revision;
    return *this;
}

CDvCtaBlock& CDvCtaBlock::EndOffset(uint8_t offset) {
    m_endOffset = offset;
    return *this;
}

CDvCtaBlock& CDvCtaBlock::Tag(uint8_t tag) {
    m_tag = tag;
    return *this;
}

// The other data block methods all end here, so the 31-byte limit also covers payloads resized to
// a caller's length.
CDvCtaBlock& CDvCtaBlock::DataBlock(uint8_t tag, std::span<const uint8_t> payload) {
    if (payload.size() > 31 || tag > 7) {
        throw std::length_error("a CTA data block holds at most 31 payload bytes under a tag of 0-7");
    }
    // The tag takes the top three bits and the length the low five: tag 2 with 8 bytes gives 0x48.
    m_data.push_back(static_cast<uint8_t>((std::size_t{tag} << 5) | payload.size()));
    m_data.insert(m_data.end(), payload.begin(), payload.end());
    return *this;
}

CDvCtaBlock& CDvCtaBlock::Video(std::initializer_list<uint8_t> shortDescriptors) {
    return DataBlock(kTagVideo, std::span(shortDescriptors.begin(), shortDescriptors.size()));
}

// The clock is divided as an integer, so 340 is stored as 68 and a remainder is dropped. One byte
// holds values up to 1279 MHz.
CDvCtaBlock& CDvCtaBlock::HdmiVsdb(uint32_t maxTmdsMhz) {
    // OUI 00-0C-03, physical address 1.0.0.0, deep colour 30/36 bits, Max_TMDS_Clock in 5 MHz.
    const uint8_t payload[] = {0x03, 0x0C, 0x00, 0x10, 0x00, 0x38, static_cast<uint8_t>(maxTmdsMhz / 5)};
    return DataBlock(kTagVendor, payload);
}

CDvCtaBlock& CDvCtaBlock::HdmiForumVsdb(const DvHdmiForumVsdb& vsdb) {
    // OUI C4-5D-D8, version, Max_TMDS_Character_Rate in 5 MHz, SCDC_Present (bit 7), Max_FRL_Rate (bits 7-4).
    std::vector<uint8_t> payload = {0xD8,
                                    0x5D,
                                    0xC4,
                                    vsdb.version,
                                    static_cast<uint8_t>(vsdb.maxTmdsMhz / 5),
                                    static_cast<uint8_t>(vsdb.scdc ? 0x80 : 0x00),
                                    static_cast<uint8_t>(vsdb.maxFrl << 4)};
    // A length above 7 pads with zeros, a smaller one cuts fields off the end, and one above 31
    // makes DataBlock throw.
    payload.resize(vsdb.length, 0);
    return DataBlock(kTagVendor, payload);
}

// With version 2 the fifth payload byte is 0x40 | 0x08 | 0x02 = 0x4A, or 0x48 without 2160p60.
// Interface 2 turns 0x74 into 0x76. Another version number changes only its own bits; the layout
// stays the same.
CDvCtaBlock& CDvCtaBlock::DolbyVsvdb(const DvDolbyVsvdb& vsvdb) {
    // Extended tag 1 (vendor-specific video), OUI 00-D0-46, then the version-2 layout: version, DM
    // version and 2160p60, target minimum luminance, target maximum luminance with the interface,
    // chromaticities.
    std::vector<uint8_t> payload = {
        0x01,
        0x46,
        0xD0,
        0x00,
        static_cast<uint8_t>(vsvdb.version << 5 | 0x08 | (vsvdb.supports2160p60 ? 0x02 : 0x00)),
        0x03,
        static_cast<uint8_t>(0x74 | (vsvdb.interface & 3)),
        0x82,
        0x5E,
        0x6D,
        0x95};
    payload.resize(vsvdb.length, 0);
    return DataBlock(kTagExtended, payload);
}

// The count is written as given and is not tied to the number of blocks added to the builder.
CDvCtaBlock& CDvCtaBlock::Eeodb(uint8_t extensionCount) {
    const uint8_t payload[] = {0x78, extensionCount};
    return DataBlock(kTagExtended, payload);
}

CDvCtaBlock& CDvCtaBlock::Colorimetry() {
    const uint8_t payload[] = {0x05, 0xC0, 0x00}; // BT.2020 YCC and RGB
    return DataBlock(kTagExtended, payload);
}

DvEdidBlockBytes CDvCtaBlock::Bytes() const {
    // 128 bytes less the four-byte header and the checksum leave 123 for data blocks.
    if (m_data.size() > kBlock - 5) {
        throw std::length_error("the CTA data blocks do not fit into one extension block");
    }
    DvEdidBlockBytes b{};
    b[0] = m_tag;
    b[1] = m_revision;
    // An override changes only this byte; the data blocks are still copied in full from byte 4.
    b[2] = m_endOffset.value_or(static_cast<uint8_t>(4 + m_data.size()));
    b[3] = 0xB0; // underscan, YCbCr 4:4:4 and 4:2:2, no native detailed timings
    std::copy(m_data.begin(), m_data.end(), b.begin() + 4);
    FixEdidChecksum(b);
    return b;
}

CDvEdidBuilder::CDvEdidBuilder() : m_base(DefaultBaseBlock()) {
    WriteName(m_base, "sigweave TV");
}

CDvEdidBuilder& CDvEdidBuilder::Name(const std::string& monitorName) {
    WriteName(m_base, monitorName.substr(0, 13));
    return *this;
}

CDvEdidBuilder& CDvEdidBuilder::DeclaredExtensions(uint8_t count) {
    m_declaredExtensions = count;
    return *this;
}

// Takes the block's bytes now, so later changes to the CDvCtaBlock have no effect; data that does
// not fit throws here.
CDvEdidBuilder& CDvEdidBuilder::Add(const CDvCtaBlock& block) {
    return Add(block.Bytes());
}

CDvEdidBuilder& CDvEdidBuilder::Add(const DvEdidBlockBytes& block) {
    m_extensions.push_back(block);
    FixEdidChecksum(m_extensions.back());
    return *this;
}

CDvEdidBuilder& CDvEdidBuilder::Trailing(std::size_t count, uint8_t fill) {
    m_trailing.insert(m_trailing.end(), count, fill);
    return *this;
}

CDvEdidBuilder& CDvEdidBuilder::TrailingBytes(std::span<const uint8_t> bytes) {
    m_trailing.insert(m_trailing.end(), bytes.begin(), bytes.end());
    return *this;
}

// Block 0 is the base block and 1 the first extension. The index is checked only when the EDID is
// built, and naming a block twice adds 2.
CDvEdidBuilder& CDvEdidBuilder::BreakChecksum(std::size_t block) {
    m_brokenChecksums.push_back(block);
    return *this;
}

// An offset beyond 127 throws std::out_of_range. Values at 126 and 127 are replaced by BuildBytes,
// and a later Name overwrites its own descriptor.
CDvEdidBuilder& CDvEdidBuilder::HeaderByte(std::size_t offset, uint8_t value) {
    m_base.at(offset) = value;
    return *this;
}

std::vector<uint8_t> CDvEdidBuilder::BuildBytes() const {
    // Works on a copy, so the builder can be changed and built again.
    DvEdidBlockBytes base = m_base;
    base[126] = m_declaredExtensions.value_or(static_cast<uint8_t>(m_extensions.size()));
    // Must follow the extension count, which is part of the sum.
    FixEdidChecksum(base);
    std::vector<uint8_t> out(base.begin(), base.end());
    for (const DvEdidBlockBytes& block : m_extensions) {
        out.insert(out.end(), block.begin(), block.end());
    }
    for (std::size_t block : m_brokenChecksums) {
        // For block 1 this is byte 128 + 127 = 255. Trailing bytes are not appended yet, so an
        // index past the last block throws instead of changing them.
        out.at(block * kBlock + kBlock - 1) += 1;
    }
    out.insert(out.end(), m_trailing.begin(), m_trailing.end());
    return out;
}

std::vector<std::byte> CDvEdidBuilder::Build() const {
    const std::vector<uint8_t> bytes = BuildBytes();
    std::vector<std::byte> out(bytes.size());
    std::transform(bytes.begin(), bytes.end(), out.begin(), [](uint8_t b) { return std::byte{b}; });
    return out;
}

// The data blocks take 9 + 8 + 8 + 4 + 12 = 41 bytes, so the end offset is 45. The name uses all
// 13 characters.
std::vector<std::byte> DvLabDolbyTelevisionEdid() {
    return CDvEdidBuilder()
        .Name("DV TV HDMI2.1")
        .Add(CDvCtaBlock()
                 .Video({16, 4, 31, 93, 94, 95, 96, 97})
                 .HdmiVsdb(340)
                 .HdmiForumVsdb({.maxTmdsMhz = 600, .scdc = true, .maxFrl = 3})
                 .Colorimetry()
                 .DolbyVsvdb({.version = 2, .interface = 2}))
        .Build();
}

std::vector<std::byte> DvLabHdmi14TelevisionEdid() {
    return CDvEdidBuilder()
        .Name("DV TV HDMI1.4")
        .Add(CDvCtaBlock()
                 .Video({16, 4, 31, 93, 94, 95, 96, 97})
                 .HdmiVsdb(340)
                 .DolbyVsvdb({.version = 2, .interface = 2, .supports2160p60 = false}))
        .Build();
}

} // namespace SIGWEAVE::LAB
