// BuildDmMetadata in every upgrade mode, then the per-frame steps on its bytes. Whatever the builder
// accepts, its blocks walk exactly to the end of its bytes, the active-area steps take it, and its
// packets (types, sequence, lengths, CRCs) reassemble to the same bytes.
#include "sigweave/metadata/metadata.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using namespace SIGWEAVE;

std::uint32_t BigEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The DM bytes the packets carry, or nothing when a packet is malformed.
bool Reassemble(const DvMetadataPackets& packets, std::uint32_t sequence, std::vector<std::uint8_t>& out) {
    out.clear();
    const std::size_t count = packets.Count();
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = packets.bytes.data() + i * kPacketSize;
        const std::uint8_t type = count == 1 ? 0x00 : i == 0 ? 0x40 : i + 1 == count ? 0xC0 : 0x80;
        if ((p[0] & 0xC0) != type || p[1] != (sequence << 4 | sequence) || p[2] != 0 ||
            Crc32Mpeg2({p, kPacketCrcOffset}) != BigEndian32(p + kPacketCrcOffset)) {
            return false;
        }
        std::size_t from = 3;
        if (i == 0) {
            total = std::size_t{p[3]} << 8 | p[4];
            from = 5;
        }
        const std::size_t take = std::min(kPacketCrcOffset - from, total - out.size());
        out.insert(out.end(), p + from, p + from + take);
        for (std::size_t k = from + take; k < kPacketCrcOffset; ++k) {
            if (p[k] != 0) {
                return false; // zero fill
            }
        }
    }
    return out.size() == total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace SIGWEAVE;
    const DvMetadataBlob blob = MakeMetadataBlob(data, size);
    for (std::uint32_t mode = 0; mode <= 3; ++mode) {
        const DvDmMetadata dm = BuildDmMetadata(blob, mode, mode == 3 ? 4095 : 0);
        if (!dm.valid) {
            continue;
        }
        if (dm.bytes.size() < kDmHeaderSize || dm.bytes[kDmBlockCountOffset] > 36) {
            __builtin_trap();
        }
        // Bytes the builder produced are well formed for the per-frame steps, except that a blob may
        // carry several level 5 records, which the active-area step refuses.
        std::size_t level5 = 0;
        std::size_t at = kDmHeaderSize;
        for (; at + 5 <= dm.bytes.size();) {
            const std::size_t length = (std::size_t{dm.bytes[at]} << 24) |
                                       (std::size_t{dm.bytes[at + 1]} << 16) |
                                       (std::size_t{dm.bytes[at + 2]} << 8) | dm.bytes[at + 3];
            level5 += dm.bytes[at + 4] == 5 ? 1 : 0;
            at += 5 + length;
        }
        if (at != dm.bytes.size()) {
            __builtin_trap(); // the blocks end exactly at the end of the bytes
        }
        DvDmBytes frame = dm.bytes;
        if (ApplyActiveArea(frame, std::nullopt) != (level5 <= 1)) {
            __builtin_trap();
        }
        ForceSceneRefresh(frame);
        DvMetadataPackets packets;
        if (!PacketizeMetadata(frame.Span(), mode, packets) || packets.Count() < 1 || packets.Count() > 5) {
            __builtin_trap();
        }
        std::vector<std::uint8_t> carried;
        const auto span = frame.Span();
        if (!Reassemble(packets, mode, carried) ||
            !std::equal(carried.begin(), carried.end(), span.begin(), span.end())) {
            __builtin_trap();
        }
        if (level5 == 1 && !FindActiveArea(frame.Span())) {
            __builtin_trap();
        }
        (void)FindActiveArea(frame.Span());
    }
    return 0;
}
