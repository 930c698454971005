// Frame options and frame status records as a host passes them: the input is the host's record, in a
// buffer of exactly the length its size field announces (a read or write past it is an error the
// sanitizer reports). What is accepted
// obeys every documented range; the status is written only in the length the host's record announces.
#include "sigweave/render/frame_records.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace SIGWEAVE;
    // The first 8 bytes (size and version) are always read: a host gives at least that much.
    if (size < 8 || size > 2 * sizeof(DvFrameOptions)) {
        return 0;
    }
    uint32_t header[2];
    std::memcpy(header, data, sizeof header);
    const bool fits = header[0] >= 8 && header[0] <= size;
    const std::size_t length = fits ? header[0] : 0;
    std::vector<std::uint8_t> host(data, data + length);
    if (fits) {
        const auto accepted = DvReadFrameOptions(reinterpret_cast<const DvFrameOptions*>(host.data()));
        if (accepted) {
            const DvFrameOptions& o = accepted->options;
            const bool v1 = accepted->version == 1 && header[0] == SWV_FRAME_OPTIONS_V1_SIZE;
            const bool v2 = accepted->version == 2 && header[0] == SWV_FRAME_OPTIONS_V2_SIZE;
            if (!(v1 || v2) || !std::isfinite(o.guiPeak) || o.guiPeak < 10.0f || o.guiPeak > 1000.0f ||
                o.upgradeMode > 3 || o.referencePeakPq > 4095 || o.topLeft > 1 || o.fullFrameActiveArea > 1) {
                __builtin_trap();
            }
            if (v1 && (o.spareFlag != 0 || o.reserved1 != 0)) {
                __builtin_trap(); // version-2 fields stay zero for a version-1 record
            }
            if (std::memcmp(&o, data, header[0]) != 0) {
                __builtin_trap();
            }
        }
    }
    if (fits) {
        DvFrameStatus stored{};
        std::memset(&stored, 0xA5, sizeof stored);
        std::vector<std::uint8_t> status(data, data + length);
        if (DvWriteFrameStatus(stored, reinterpret_cast<DvFrameStatus*>(status.data()))) {
            const std::size_t written = header[0];
            if (written != SWV_FRAME_STATUS_V1_SIZE && written != SWV_FRAME_STATUS_V2_SIZE) {
                __builtin_trap();
            }
            if (written != length || std::memcmp(status.data(), data, 8) != 0) {
                __builtin_trap(); // size and version as the host set them
            }
        } else if (std::memcmp(status.data(), data, length) != 0) {
            __builtin_trap(); // a refused record is untouched
        }
    }
    return 0;
}
