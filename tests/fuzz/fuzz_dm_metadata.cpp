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
        // Bytes the builder produced are always well formed for the per-frame steps.
        DvDmBytes frame = dm.bytes;
        if (!ApplyActiveArea(frame, std::nullopt)) {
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
