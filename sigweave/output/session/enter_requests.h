// The driver requests of a Dolby Vision entry besides the tagged timing (BuildTaggedTimingRequest,
// mode/cta_timing.h): the output colour to 8 bpc full-range RGB and the driver's Dolby Vision mode, and
// the test of a colour read for "RGB8 full".
#pragma once

#include "sigweave/output/journal/recovery_record.h"
#include "sigweave/platform/nvapi/colour_records.h"

namespace SIGWEAVE {

// A colour read (get) that shows 8 bpc, RGB, full range and the RGB colorimetry (0) or auto (255); the
// selection policy is not looked at.
bool DvIsRgb8Full(const DvNvColorData& colour);

// The colour set request: RGB, colorimetry RGB, full range, 8 bpc, user policy; the filler byte and the
// desktop colour depth as the colour just read has them.
DvNvColorData DvBuildColourRequest(const DvNvColorData& current);

// The Dolby Vision set request: HDR mode 7 with the static-metadata descriptor id and the twelve mastering
// values of the saved HDR state (the record's savedHdr), sent as RGB, full range, 8 bpc.
DvNvHdrColorData DvBuildDolbyVisionRequest(const DvRecoveryRecord& record);

} // namespace SIGWEAVE
