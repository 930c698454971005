#include "sigweave/output/session/enter_requests.h"

#include "sigweave/base/byte_io.h"

#include <cstddef>

namespace SIGWEAVE {

namespace {

// Where the saved HDR state keeps what the request copies (the driver's HDR colour record, version 2).
constexpr std::size_t kHdrDescriptorId = 12;
constexpr std::size_t kHdrMastering = 16;
constexpr uint8_t kColorimetryAuto = 0xFF;

} // namespace

bool DvIsRgb8Full(const DvNvColorData& colour) {
    return colour.bpc == kDvNvBpc8 && colour.colorFormat == kDvNvColorFormatRgb &&
           colour.dynamicRange == kDvNvDynamicRangeVesa &&
           (colour.colorimetry == kDvNvColorimetryRgb || colour.colorimetry == kColorimetryAuto);
}

DvNvColorData DvBuildColourRequest(const DvNvColorData& current) {
    DvNvColorData request;
    request.version = kDvNvColorDataVersion;
    request.size = kDvNvColorDataSize;
    request.cmd = kDvNvColorCmdSet;
    request.colorFormat = kDvNvColorFormatRgb;
    request.colorimetry = kDvNvColorimetryRgb;
    request.dynamicRange = kDvNvDynamicRangeVesa;
    request.reserved1 = current.reserved1;
    request.bpc = kDvNvBpc8;
    request.colorSelectionPolicy = kDvNvColorSelectionPolicyUser;
    request.depth = current.depth;
    return request;
}

DvNvHdrColorData DvBuildDolbyVisionRequest(const DvRecoveryRecord& record) {
    DvLeReader saved(record.SavedHdr());
    DvNvHdrColorData request;
    request.version = kDvNvHdrColorDataVersion;
    request.cmd = kDvNvHdrCmdSet;
    request.hdrMode = kDvNvHdrModeDolbyVision;
    request.staticMetadataDescriptorId = saved.U32(kHdrDescriptorId);
    for (std::size_t i = 0; i < 12; ++i) {
        request.masteringDisplayData[i] = saved.U16(kHdrMastering + 2 * i);
    }
    request.hdrColorFormat = kDvNvColorFormatRgb;
    request.hdrDynamicRange = kDvNvDynamicRangeVesa;
    request.hdrBpc = kDvNvBpc8;
    return request;
}

} // namespace SIGWEAVE
