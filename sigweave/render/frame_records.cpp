/*
 * Checks and copies the records exchanged with the host, whose leading size and version fields
 * decide how many bytes may be touched. Both directions read those 8 bytes first and accept known
 * pairs, then copy exactly the announced size.
 */
#include "sigweave/render/frame_records.h"

#include <cmath>
#include <cstring>

namespace SIGWEAVE {

std::optional<DvAcceptedFrameOptions> DvReadFrameOptions(const DvFrameOptions* host) {
    if (host == nullptr) {
        return std::nullopt;
    }
    uint32_t header[2];
    std::memcpy(header, host, sizeof header);
    const uint32_t size = header[0];
    const uint32_t version = header[1];
    if (!((version == 1 && size == SWV_FRAME_OPTIONS_V1_SIZE) ||
          (version == 2 && size == SWV_FRAME_OPTIONS_V2_SIZE))) {
        return std::nullopt;
    }
    DvAcceptedFrameOptions accepted;
    // For version 1 this fills 48 bytes, and the version-2 fields keep their initial zeros.
    std::memcpy(&accepted.options, host, size);
    const DvFrameOptions& o = accepted.options;
    // NaN compares false with both limits, so the finite test is what rejects it.
    if (!std::isfinite(o.guiPeak) || o.guiPeak < 10.0f || o.guiPeak > 1000.0f) {
        return std::nullopt;
    }
    if (o.upgradeMode > 3 || o.referencePeakPq > 4095 || o.topLeft > 1 || o.fullFrameActiveArea > 1 ||
        o.reserved0 != 0) {
        return std::nullopt;
    }
    if (version == 2 && (o.spareFlag > 1 || o.reserved1 != 0)) {
        return std::nullopt;
    }
    accepted.version = version;
    return accepted;
}

bool DvWriteFrameStatus(const DvFrameStatus& stored, DvFrameStatus* host) {
    if (host == nullptr) {
        return false;
    }
    uint32_t header[2];
    std::memcpy(header, host, sizeof header);
    // Works on a copy, so the stored record keeps its own size and version whichever layout the
    // host asked for.
    DvFrameStatus out = stored;
    if (header[1] == 1 && header[0] == SWV_FRAME_STATUS_V1_SIZE) {
        out.size = SWV_FRAME_STATUS_V1_SIZE;
        out.version = 1;
        std::memcpy(host, &out, SWV_FRAME_STATUS_V1_SIZE);
        return true;
    }
    if (header[1] == 2 && header[0] == SWV_FRAME_STATUS_V2_SIZE) {
        out.size = SWV_FRAME_STATUS_V2_SIZE;
        out.version = 2;
        std::memcpy(host, &out, SWV_FRAME_STATUS_V2_SIZE);
        return true;
    }
    return false;
}

} // namespace SIGWEAVE
