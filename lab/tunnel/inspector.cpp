/*
 * Recovers metadata hidden in the pixel parity of a packed RGB picture. InspectTunnel reads one
 * bit per pixel through MetadataBitAt, SampleAt and ReadPixel, builds 128-byte packets, checks
 * them and joins their payloads, and then DecodeDmBytes parses the joined bytes into a header and
 * blocks. The first failed check ends the packet loop with a message in error, but whatever was
 * collected so far is still returned and decoded. DecodeDmBytes also works alone on bytes from
 * elsewhere.
 */
#include "lab/tunnel/inspector.h"

#include "sigweave/metadata/packets.h"

#include <algorithm>
#include <bit>

namespace SIGWEAVE::LAB {
namespace {

// One packet is 128 bytes, or 1024 bits, sent three times in a row at one bit per pixel: 3 x 1024
// = 3072.
constexpr uint32_t kPacketPixels = 3072;
constexpr uint32_t kPacketBits = 1024;

uint16_t Be16(std::span<const uint8_t> b, std::size_t at) {
    return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

uint32_t Be32(std::span<const uint8_t> b, std::size_t at) {
    return (static_cast<uint32_t>(Be16(b, at)) << 16) | Be16(b, at + 2);
}

// Adds named values according to the block's level. A field is added only if the payload reaches
// it, so a short payload yields fewer fields rather than an error, and an unknown level yields
// none while its raw payload is kept.
void DecodeFields(DvDmBlock& block) {
    std::span<const uint8_t> p(block.payload);
    auto u16 = [&](const char* name, std::size_t at) {
        if (at + 2 <= p.size()) {
            block.fields.emplace_back(name, Be16(p, at));
        }
    };
    auto u8 = [&](const char* name, std::size_t at) {
        if (at < p.size()) {
            block.fields.emplace_back(name, p[at]);
        }
    };
    switch (block.level) {
    case 1:
        u16("min_pq", 0), u16("max_pq", 2), u16("avg_pq", 4);
        break;
    case 2:
        u16("target_max_pq", 0), u16("trim_slope", 2), u16("trim_offset", 4), u16("trim_power", 6);
        u16("trim_chroma_weight", 8), u16("trim_saturation_gain", 10);
        if (p.size() >= 14) {
            // Read as signed here: 0xFFFF becomes -1.
            block.fields.emplace_back("ms_weight", static_cast<int16_t>(Be16(p, 12)));
        }
        break;
    case 3:
        u16("min_pq_offset", 0), u16("max_pq_offset", 2), u16("avg_pq_offset", 4);
        break;
    case 4:
        u16("anchor_pq", 0), u16("anchor_power", 2);
        break;
    case 5:
        u16("left_offset", 0), u16("right_offset", 2), u16("top_offset", 4), u16("bottom_offset", 6);
        break;
    case 8:
        // The one-byte index at the front puts the 16-bit fields that follow at odd offsets.
        u8("target_display_index", 0), u16("trim_slope", 1), u16("trim_offset", 3), u16("trim_power", 5);
        u16("trim_chroma_weight", 7), u16("trim_saturation_gain", 9), u16("ms_weight", 11);
        u16("target_mid_contrast", 13), u16("clip_trim", 15);
        break;
    case 9:
        u8("source_primary_index", 0);
        break;
    case 10:
        u8("target_display_index", 0), u16("target_max_pq", 1), u16("target_min_pq", 3);
        u8("target_primary_index", 5);
        break;
    case 11:
        u8("content_type", 0);
        // The second byte is split: 0x58 gives whitepoint 5 from the high nibble and flag 1 from
        // bit 3.
        if (p.size() >= 2) {
            block.fields.emplace_back("whitepoint", p[1] >> 4);
            block.fields.emplace_back("reference_mode_flag", (p[1] & 8) != 0 ? 1 : 0);
        }
        break;
    case 254:
        u8("dm_mode", 0), u8("dm_version_index", 1);
        break;
    case 255:
        u8("dm_run_mode", 0), u8("dm_run_version", 1);
        break;
    default:
        break;
    }
}

} // namespace

// Blue supplies the low nibble of both 12-bit values. For r=0x80, g=0x12, b=0x3A, y is 0x12A and c
// is 0x803; the three bytes have 1 + 2 + 4 = 7 set bits, so parity is 1.
DvLinkSample DecodeLinkPixel(uint8_t r, uint8_t g, uint8_t b) {
    DvLinkSample s;
    s.y = static_cast<uint16_t>(g * 16 + (b & 15));
    s.c = static_cast<uint16_t>(r * 16 + (b >> 4));
    s.parity = static_cast<uint8_t>(
        std::popcount(static_cast<unsigned>(r) << 16 | static_cast<unsigned>(g) << 8 | b) & 1);
    return s;
}

bool ReadPixel(const DvRgbPicture& picture, uint32_t x, uint32_t y, std::array<uint8_t, 3>& rgb) {
    if (x >= picture.width || y >= picture.height) {
        return false;
    }
    const std::size_t pitch =
        picture.rowPitch != 0 ? picture.rowPitch : static_cast<std::size_t>(picture.width) * 4;
    const std::size_t at = static_cast<std::size_t>(y) * pitch + static_cast<std::size_t>(x) * 4;
    // Tested per pixel, so a buffer that is too short still gives its leading pixels, and a last
    // row without pitch padding is accepted.
    if (at + 4 > picture.bytes.size()) {
        return false;
    }
    const uint8_t* p = picture.bytes.data() + at;
    if (picture.order == DvChannelOrder::Bgra) {
        rgb = {p[2], p[1], p[0]};
    } else {
        rgb = {p[0], p[1], p[2]};
    }
    return true;
}

DvLinkSample SampleAt(const DvRgbPicture& picture, uint32_t x, uint32_t y) {
    std::array<uint8_t, 3> rgb{};
    if (!ReadPixel(picture, x, y, rgb)) {
        // An unreadable pixel gives an all-zero sample, so its metadata bit reads as 0 and cannot
        // be told from a real 0.
        return {};
    }
    return DecodeLinkPixel(rgb[0], rgb[1], rgb[2]);
}

uint8_t MetadataBitAt(const DvRgbPicture& picture, uint32_t index) {
    // Guards the modulo and division below. In a picture 3840 wide, index 5000 is column 1160 of
    // row 1.
    if (picture.width == 0) {
        return 0;
    }
    return SampleAt(picture, index % picture.width, index / picture.width).parity;
}

DvDmView DecodeDmBytes(std::span<const uint8_t> dm) {
    DvDmView v;
    // The fixed header takes bytes 0..70; with fewer, the view keeps its defaults and headerValid
    // stays false.
    if (dm.size() < 71) {
        return v;
    }
    v.headerValid = true;
    v.sceneRefresh = dm[1];
    // Two 3x3 matrices of signed 16-bit values sit at bytes 2..19 and 32..49, with the three
    // 32-bit offsets between them at 20..31.
    for (std::size_t i = 0; i < 9; ++i) {
        v.yccToRgb[i] = static_cast<int16_t>(Be16(dm, 2 + 2 * i));
        v.rgbToLms[i] = static_cast<int16_t>(Be16(dm, 32 + 2 * i));
    }
    for (std::size_t i = 0; i < 3; ++i) {
        v.yccToRgbOffset[i] = Be32(dm, 20 + 4 * i);
    }
    v.signalEotf = Be16(dm, 50);
    v.signalEotfParam0 = Be16(dm, 52);
    v.signalEotfParam1 = Be16(dm, 54);
    v.signalEotfParam2 = Be32(dm, 56);
    v.signalBitDepth = dm[60];
    v.signalColorSpace = dm[61];
    v.signalChromaFormat = dm[62];
    v.signalFullRange = dm[63];
    v.sourceMinPq = Be16(dm, 64);
    v.sourceMaxPq = Be16(dm, 66);
    v.sourceDiagonal = Be16(dm, 68);
    v.blockCount = dm[70];
    std::size_t at = 71;
    for (uint32_t n = 0; n < v.blockCount; ++n) {
        // at never passes dm.size(), so the subtraction cannot wrap. The 5 bytes are the 32-bit
        // length and the level.
        if (dm.size() - at < 5) {
            return v;
        }
        DvDmBlock block;
        block.length = Be32(dm, at);
        block.level = dm[at + 4];
        // The length comes from the data and may be close to 2^32, so it is compared with the
        // bytes left instead of being added to at. An early return keeps the blocks already read
        // and leaves blocksComplete false.
        if (block.length > dm.size() - at - 5) {
            return v;
        }
        block.payload.assign(dm.begin() + static_cast<std::ptrdiff_t>(at + 5),
                             dm.begin() + static_cast<std::ptrdiff_t>(at + 5 + block.length));
        DecodeFields(block);
        v.blocks.push_back(std::move(block));
        // The length is taken from the stored element because block has been moved from.
        at += 5 + v.blocks.back().length;
    }
    // Bytes left over after the announced blocks also make this false.
    v.blocksComplete = at == dm.size();
    return v;
}

DvTunnelInspection InspectTunnel(const DvRgbPicture& picture, uint32_t maxPackets) {
    DvTunnelInspection result;
    const uint64_t pixels = static_cast<uint64_t>(picture.width) * picture.height;
    uint32_t expectedLength = 0;
    for (uint32_t k = 0; k < maxPackets; ++k) {
        // All three repeats must fit. A 640x360 picture has 230400 pixels, room for 75 packets.
        if (static_cast<uint64_t>(k + 1) * kPacketPixels > pixels) {
            result.error = "the picture ends before packet " + std::to_string(k);
            break;
        }
        DvInspectedPacket packet;
        packet.repeatsAgree = true;
        for (uint32_t bit = 0; bit < kPacketBits; ++bit) {
            const uint32_t base = k * kPacketPixels + bit;
            const uint8_t first = MetadataBitAt(picture, base);
            // The repeats are only compared, not used to correct anything: the bytes always come
            // from the first one.
            if (MetadataBitAt(picture, base + kPacketBits) != first ||
                MetadataBitAt(picture, base + 2 * kPacketBits) != first) {
                packet.repeatsAgree = false;
            }
            // Bits arrive most significant first: bit 10 lands in byte 1 with mask 0x20.
            packet.bytes[bit >> 3] =
                static_cast<uint8_t>(packet.bytes[bit >> 3] | (first << (7 - (bit & 7))));
        }
        packet.type = static_cast<uint8_t>(packet.bytes[0] >> 6);
        // Like repeatsAgree and sequenceNibblesAgree, this is reported to the caller but does not
        // stop the run.
        packet.typeByteClean = (packet.bytes[0] & 0x3F) == 0;
        packet.sequence = static_cast<uint8_t>(packet.bytes[1] & 15);
        packet.sequenceNibblesAgree = (packet.bytes[1] >> 4) == (packet.bytes[1] & 15);
        packet.crcStored = Be32(packet.bytes, 124);
        // The CRC covers bytes 0..123; the stored value occupies the last four, 124..127.
        packet.crcComputed = Crc32Mpeg2(std::span<const uint8_t>(packet.bytes.data(), 124));
        packet.crcOk = packet.crcStored == packet.crcComputed;
        const bool headed = packet.type == 0 || packet.type == 1;
        if (headed) {
            packet.dmLength = Be16(packet.bytes, 3);
        }
        // Stored before the checks, so the packet that ends the run can still be examined.
        result.packets.push_back(packet);

        // The CRC comes first so that a damaged packet is reported as such, and not as a wrong
        // type or sequence.
        if (!packet.crcOk) {
            result.error = "packet " + std::to_string(k) + " fails its CRC";
            break;
        }
        if (k == 0 && !headed) {
            result.error = "the first packet is not an only or first packet";
            break;
        }
        if (k > 0 && headed) {
            result.error = "packet " + std::to_string(k) + " starts a new run";
            break;
        }
        if (k > 0 && packet.sequence != result.packets[0].sequence) {
            result.error = "packet " + std::to_string(k) + " has another sequence number";
            break;
        }
        if (headed) {
            expectedLength = packet.dmLength;
        }
        // Packets of type 0 and 1 carry a two-byte length at offset 3, so their payload starts at
        // 5 and holds 119 bytes, against 121 in the others. 300 DM bytes travel as 119 + 121 + 60.
        const std::size_t start = headed ? 5 : 3;
        // Cannot wrap: expectedLength is set by packet 0 alone, and take never exceeds what is
        // left.
        const std::size_t left = expectedLength - result.dmBytes.size();
        const std::size_t take = std::min<std::size_t>(124 - start, left);
        result.dmBytes.insert(result.dmBytes.end(), packet.bytes.begin() + static_cast<std::ptrdiff_t>(start),
                              packet.bytes.begin() + static_cast<std::ptrdiff_t>(start + take));
        if (packet.type == 0 || packet.type == 3) {
            // An announced length of 0 does not count as complete.
            result.complete = result.dmBytes.size() == expectedLength && expectedLength > 0;
            if (!result.complete) {
                result.error = "the packets carry fewer DM bytes than announced";
            }
            break;
        }
        if (k + 1 == maxPackets) {
            result.error = "no last packet within " + std::to_string(maxPackets) + " packets";
        }
    }
    // Runs after a failure too, so dm may describe a truncated run; complete tells the two cases
    // apart.
    result.dm = DecodeDmBytes(result.dmBytes);
    return result;
}

} // namespace SIGWEAVE::LAB
