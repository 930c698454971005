// DvColourRestoreResult: what the timed restore of the original output colour found, and the one log
// line that reports it ("DV colour recovery result").
#pragma once

#include "sigweave/output/journal/recovery_record.h"
#include "sigweave/platform/nvapi/colour_records.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace SIGWEAVE {

class DvLog;

// The outcome's text, in the order a restore can reach them.
enum class DvColourRestoreText {
    TargetRecheckFailed, // "target-recheck-failed": the target did not re-bind (the initial text)
    TimingUnsettled,     // "colour-timing-unsettled": the desktop and timing were not settled
    GetFailed,           // "colour-get-failed"
    Mismatch,            // "colour-mismatch": read, but not the saved colour
    Restored,            // "colour-restored"
    NotSupported,        // "colour-not-supported": the driver answered -104
    SupportQueryFailed,  // "colour-support-query-failed"
    SetFailed,           // "colour-set-failed"
};
std::string_view DvColourRestoreTextName(DvColourRestoreText text);

// Statuses that were never obtained.
inline constexpr int32_t kDvColourStatusNotAsked = -9999;

struct DvColourRestoreResult {
    DvColourRestoreText text = DvColourRestoreText::TargetRecheckFailed;
    int32_t supportedStatus = kDvColourStatusNotAsked; // the last is-supported query
    int32_t setStatus = kDvColourStatusNotAsked;       // the last set
    int32_t getStatus = kDvColourStatusNotAsked;       // the last colour read
    uint32_t milliHz = 0;                              // refresh (rrx1k) of the last timing read
    uint32_t tag = 0;                                  // status word of the last timing read
    bool bound = false;                                // the target was bound at the last probe
    bool getOk = false;                                // the last colour read succeeded
    DvNvColorData actual{};                            // the last colour read

    bool Restored() const { return text == DvColourRestoreText::Restored; }
};

// The output colour equals the saved one in format, dynamic range, bits per component and selection
// policy (colorimetry and depth are not compared).
bool DvColourMatchesSaved(const DvRecoveryRecord& record, const DvNvColorData& colour);
// The saved output colour as a driver record (version word and size set for the driver).
DvNvColorData DvSavedColourRecord(const DvRecoveryRecord& record);

// Kinds of the result line.
inline constexpr std::string_view kDvColourKindHard = "hard";
inline constexpr std::string_view kDvColourKindPending = "colour-only-pending";
inline constexpr std::string_view kDvColourKindRestored = "colour-restored";

// "DV colour recovery result: <kind> <text> <display id> <rrx1k> <tag> <supported> <set> <get> <bound>
// <getOk> <saved format,bpc,range,policy,colorimetry,depth> <actual ...>".
std::string DvColourRestoreLine(std::string_view kind, const DvColourRestoreResult& result,
                                uint32_t displayId, const DvRecoveryRecord& record);
void DvLogColourRestoreResult(DvLog& log, std::string_view kind, const DvColourRestoreResult& result,
                              uint32_t displayId, const DvRecoveryRecord& record);

} // namespace SIGWEAVE
