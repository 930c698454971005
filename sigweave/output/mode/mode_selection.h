// The choice of the desktop mode and driver timing for a Dolby Vision entry: which table row and
// Windows refresh an entry uses, whether the row is already on the link, the Windows mode request, the
// wait for the driver to reach the mode, the exact table timing derived from the driver's own, and the
// row of the single retry.
//
// Nothing here changes the display. Each rule runs on a display session bound to the entry's target:
// the driver's timing reads go to the record's display id through the session's driver table (status -3
// without the entry point), the Windows mode list to the session's display port, the polls sleep on its
// clock and the lines go to its log.
#pragma once

#include "sigweave/base/devmode.h"
#include "sigweave/log/log.h"
#include "sigweave/output/mode/cta_timing.h"
#include "sigweave/output/target/display_session.h"
#include "sigweave/platform/nvapi/timing_records.h"
#include "sigweave/platform/ports.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace SIGWEAVE {

// NvAPI_DISP_GetTiming on the record's display id: the driver status, 0 = success (timing filled).
int32_t ReadTiming(CDvDisplaySession& session, const DvNvTimingInput& input, DvNvTiming& timing);

// Reads the driver's current timing; false when the driver cannot answer.
bool ReadCurrentTiming(CDvDisplaySession& session, DvNvTiming& timing);

// The Windows refresh to select for width x height at a rate code: the code itself when Windows lists
// a progressive mode at it, else its partner when listed, else 0.
int FindWindowsRefresh(CDvDisplaySession& session, std::wstring_view gdiName, uint32_t width, uint32_t height,
                       int code);

// True when the saved desktop already has the row's size and refresh code and the driver's current
// timing is that row.
bool IsAlreadySelected(CDvDisplaySession& session, std::size_t row, const DvDevModeW& savedDesktop);

// The desktop mode to apply (ChangeDisplaySettingsExW with CDS_FULLSCREEN): the saved desktop with the
// row's size and the Windows refresh.
DvDevModeW BuildModeRequest(const DvDevModeW& savedDesktop, std::size_t row, int windowsRefresh);

// Polls the current timing (40 x 100 ms) until it has the row's size and a refresh within 65 mHz of the
// row's. True when reached; after the last poll the caller verifies whatever the link shows.
bool WaitForMode(CDvDisplaySession& session, std::size_t row);

// The driver timing equal to the row: the driver's EDID timing when it is the row, else the current
// timing with the row's porches, syncs, pixel clock and refresh when its active size and totals are the
// row's. nullopt (logged when a candidate was rejected) is a recoverable failure.
std::optional<DvNvTiming> DeriveCtaTiming(CDvDisplaySession& session, std::size_t row);

struct DvModeChoice {
    std::size_t row = 0;
    int windowsRefresh = 0; // 0: Windows does not list the mode
};

// The row of the single retry after a failed, fully restored attempt at failedRow: the same size at the
// partner code, with its Windows refresh. Logs the retry line; nullopt when the code has no partner.
std::optional<DvModeChoice> SelectRetryRow(CDvDisplaySession& session, std::wstring_view gdiName,
                                           std::size_t failedRow, int code);

// ---- entry mode ----

// The proof that the link carries 3840x2160 at 50, 59.94 or 60 Hz as 8-bit RGB:
// (capability word, rate code, Windows refresh code found for 3840x2160) -> verified.
using DvVerifyHighRateLinkFn = std::function<bool(uint32_t capabilityWord, int code, int windowsRefresh)>;

struct DvEntryModeRequest {
    double fps = 0.0;
    int sizeRequest = 0;         // 0 automatic, 1920, 3840, or -3840 (3840 with the 1080p fallbacks)
    DvDevModeW desktop;          // the current desktop (the saved desktop of the entry)
    uint32_t capabilityWord = 0; // the TV's Dolby Vision capability word
    std::wstring gdiName;
    bool allow1080p60 = false;                 // the 1080p60 option of the output context
    DvVerifyHighRateLinkFn verifyHighRateLink; // absent: never verified
};

enum class DvEntryModeOutcome : int {
    Selected = 0,
    Refused = 1,             // no timing for the frame rate (logged)
    MappedWithoutSwitch = 2, // 4K high-rate not verified and no 1080p fallback: the entry's result 1
};

struct DvEntryMode {
    DvEntryModeOutcome outcome = DvEntryModeOutcome::Refused;
    DvModeChoice choice;            // valid when Selected
    int code = 0;                   // RateCode(fps)
    bool askedHighRateLink = false; // the link proof ran (and the target check right after it)
    std::string refusal;            // the refusal's log line, empty when Selected or refused silently
};

// When the link proof was asked, the session's target must still be unchanged right after it, before
// its answer is used; otherwise the selection is refused without a message (outcome Refused, no
// refusal line, not the mapping without a switch).
DvEntryMode SelectEntryMode(CDvDisplaySession& session, const DvEntryModeRequest& request);

} // namespace SIGWEAVE
