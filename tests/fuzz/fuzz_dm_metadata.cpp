// BuildDmMetadata in every upgrade mode, then the per-frame steps on its bytes.
#include "sigweave/metadata/metadata.h"

#include <cstddef>
#include <cstdint>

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
        for (std::size_t at = kDmHeaderSize; at + 5 <= dm.bytes.size();) {
            const std::size_t length = (std::size_t{dm.bytes[at]} << 24) |
                                       (std::size_t{dm.bytes[at + 1]} << 16) |
                                       (std::size_t{dm.bytes[at + 2]} << 8) | dm.bytes[at + 3];
            level5 += dm.bytes[at + 4] == 5 ? 1 : 0;
            at += 5 + length;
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
        (void)FindActiveArea(frame.Span());
    }
    return 0;
}
