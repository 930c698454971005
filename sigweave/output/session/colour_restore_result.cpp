/*
 * Compares the display's output colour with the one saved in the recovery record, rebuilds the
 * saved colour as a driver record, and writes a restore's outcome as one log line. The saved
 * colour is a raw byte block; some fields are read through the record's accessors and others
 * straight from byte offsets, so both must agree on the layout. Nothing here calls the driver or
 * changes the record.
 */
#include "sigweave/output/session/colour_restore_result.h"

#include "sigweave/base/byte_io.h"
#include "sigweave/log/log.h"

#include <cstdio>

namespace SIGWEAVE {

std::string_view DvColourRestoreTextName(DvColourRestoreText text) {
    switch (text) {
    case DvColourRestoreText::TargetRecheckFailed:
        return "target-recheck-failed";
    case DvColourRestoreText::TimingUnsettled:
        return "colour-timing-unsettled";
    case DvColourRestoreText::GetFailed:
        return "colour-get-failed";
    case DvColourRestoreText::Mismatch:
        return "colour-mismatch";
    case DvColourRestoreText::Restored:
        return "colour-restored";
    case DvColourRestoreText::NotSupported:
        return "colour-not-supported";
    case DvColourRestoreText::SupportQueryFailed:
        return "colour-support-query-failed";
    case DvColourRestoreText::SetFailed:
        return "colour-set-failed";
    }
    // Reached for a value outside the enumeration; it gives the same text as a result that was not
    // updated.
    return "target-recheck-failed";
}

bool DvColourMatchesSaved(const DvRecoveryRecord& record, const DvNvColorData& colour) {
    // The driver record's bpc and policy are cast so that they compare as signed values with the
    // saved ones.
    return colour.colorFormat == record.SavedColourFormat() &&
           colour.dynamicRange == record.SavedDynamicRange() &&
           static_cast<int32_t>(colour.bpc) == record.SavedBpc() &&
           static_cast<int32_t>(colour.colorSelectionPolicy) == record.SavedPolicy();
}

DvNvColorData DvSavedColourRecord(const DvRecoveryRecord& record) {
    DvLeReader saved(record.SavedColour());
    DvNvColorData colour;
    // Version and size come from constants, not from the saved block, which is read from offset 6
    // on: single bytes at 6 to 11, then 32-bit little-endian words at 12, 16 and 20.
    colour.version = kDvNvColorDataVersion;
    colour.size = kDvNvColorDataSize;
    colour.cmd = saved.U8(6);
    colour.reserved0 = saved.U8(7);
    colour.colorFormat = saved.U8(8);
    colour.colorimetry = saved.U8(9);
    colour.dynamicRange = saved.U8(10);
    colour.reserved1 = saved.U8(11);
    colour.bpc = saved.U32(12);
    colour.colorSelectionPolicy = saved.U32(16);
    colour.depth = saved.U32(20);
    return colour;
}

std::string DvColourRestoreLine(std::string_view kind, const DvColourRestoreResult& result,
                                uint32_t displayId, const DvRecoveryRecord& record) {
    const DvNvColorData& a = result.actual;
    char line[512];
    // A string_view need not end in a null, so each is printed with an explicit length. A line
    // longer than 511 characters is cut.
    std::snprintf(line, sizeof(line),
                  "DV colour recovery result: %.*s %.*s %u %u %u %d %d %d %d %d %u,%d,%u,%d,%u,%d "
                  "%u,%d,%u,%d,%u,%d",
                  static_cast<int>(kind.size()), kind.data(),
                  static_cast<int>(DvColourRestoreTextName(result.text).size()),
                  DvColourRestoreTextName(result.text).data(), displayId, result.milliHz, result.tag,
                  result.supportedStatus, result.setStatus, result.getStatus, result.bound ? 1 : 0,
                  result.getOk ? 1 : 0, static_cast<unsigned>(record.SavedColourFormat()), record.SavedBpc(),
                  static_cast<unsigned>(record.SavedDynamicRange()), record.SavedPolicy(),
                  static_cast<unsigned>(record.SavedColorimetry()),
                  static_cast<int>(DvLeReader(record.SavedColour()).I32(20)),
                  static_cast<unsigned>(a.colorFormat), static_cast<int>(a.bpc),
                  static_cast<unsigned>(a.dynamicRange), static_cast<int>(a.colorSelectionPolicy),
                  static_cast<unsigned>(a.colorimetry), static_cast<int>(a.depth));
    return line;
}

void DvLogColourRestoreResult(DvLog& log, std::string_view kind, const DvColourRestoreResult& result,
                              uint32_t displayId, const DvRecoveryRecord& record) {
    // Passed as an argument and not as the format, so a percent sign in the kind is printed as it
    // is.
    log.Format("%s", DvColourRestoreLine(kind, result, displayId, record).c_str());
}

} // namespace SIGWEAVE
