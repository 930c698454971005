/*
 * Chooses the display mode for an entry, and supplies the steps for moving to it and confirming
 * it. SelectEntryMode turns frame rate, size request and capability word into a table row plus a
 * listed Windows refresh; the other functions take that row to test whether it is already active,
 * build the mode request, wait for the driver to report it, derive its full timing or pick the
 * twin row for a retry. Row indexes into kDvCtaTimings are the common currency, and driver reads
 * go through ReadTiming.
 */
#include "sigweave/output/mode/mode_selection.h"

#include "sigweave/output/display/capability_word.h"
#include "sigweave/platform/display_api.h"
#include "sigweave/platform/nvapi/colour_records.h"

#include "sigweave/log/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace SIGWEAVE {

namespace {

constexpr uint32_t kModeWaitPolls = 40;
constexpr uint32_t kPollIntervalMs = 100;
// Wide enough to accept either twin, as 59940 and 60000 differ by 60 and 23976 and 24000 by 24.
// The wait therefore shows that the size and approximate rate arrived, not which twin is running;
// MatchCtaTiming settles that.
constexpr int64_t kModeWaitToleranceMilliHz = 65;

std::string FormatLine(const char* format, ...) SWV_PRINTF_FORMAT(1, 2);
std::string FormatLine(const char* format, ...) {
    char text[kDvLogEntryChars + 1];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // Text longer than the buffer is cut to kDvLogEntryChars characters, and a formatting error
    // gives an empty string.
    return n < 0 ? std::string() : std::string(text);
}

double Hz(uint32_t milliHz) {
    return static_cast<double>(milliHz) / 1000.0;
}

// The first row of the given width (and height when non-zero) whose rate code is code.
std::optional<std::size_t> FindRow(uint32_t width, uint32_t height, int code) {
    for (std::size_t i = 0; i < kDvCtaTimings.size(); ++i) {
        const DvCtaTiming& row = kDvCtaTimings[i];
        if (row.hActive == width && (height == 0 || row.vActive == height) && RowRateCode(row) == code) {
            return i;
        }
    }
    return std::nullopt;
}

} // namespace

// Returns the driver's status code, which callers here compare with 0 for success. A driver
// without the GetTiming entry point is reported as a status too, so callers need no separate
// check.
int32_t ReadTiming(CDvDisplaySession& session, const DvNvTimingInput& input, DvNvTiming& timing) {
    const CDvNvApi& api = session.Driver();
    if (api.GetTiming == nullptr) {
        return kDvNvNoImplementation;
    }
    DvNvTimingInput request = input; // the driver takes a non-const pointer
    return api.GetTiming(session.Record().DisplayId(), &request, &timing);
}

bool ReadCurrentTiming(CDvDisplaySession& session, DvNvTiming& timing) {
    // Clearing first keeps values from an earlier read out of a record that is passed in again.
    timing = DvNvTiming{};
    return ReadTiming(session, DvMakeTimingInput(kDvNvTimingTypeCurrent), timing) == 0;
}

int FindWindowsRefresh(CDvDisplaySession& session, std::wstring_view gdiName, uint32_t width, uint32_t height,
                       int code) {
    if (!session.HasDisplay()) {
        return 0;
    }
    const int partner = PartnerRate(code);
    int remembered = 0;
    // Enumeration runs until the display API reports no further mode. An exact hit returns at
    // once, while a partner is only remembered because the exact rate may still follow: for code
    // 59, a list holding 60 and then 59 gives 59, and a list holding only 60 gives 60.
    for (uint32_t index = 0;; ++index) {
        DvDevModeW mode;
        mode.SetDmSize(static_cast<uint16_t>(DvDevModeW::kSize));
        if (!session.Display().EnumDisplaySettingsW(gdiName, index, mode)) {
            break;
        }
        if (mode.Width() != width || mode.Height() != height ||
            (mode.DisplayFlags() & DvDevModeW::kDisplayFlagInterlaced) != 0) {
            continue;
        }
        const uint32_t frequency = mode.Frequency();
        if (frequency == static_cast<uint32_t>(code)) {
            return code;
        }
        if (partner != 0 && frequency == static_cast<uint32_t>(partner)) {
            remembered = partner;
        }
    }
    return remembered;
}

// Compares the cheap desktop fields first and asks the driver only when they agree. The driver
// check is still needed, because the Windows mode says nothing about porches, totals or pixel
// clock. An out-of-range row makes at() throw.
bool IsAlreadySelected(CDvDisplaySession& session, std::size_t row, const DvDevModeW& savedDesktop) {
    const DvCtaTiming& cta = kDvCtaTimings.at(row);
    if (savedDesktop.Width() != cta.hActive || savedDesktop.Height() != cta.vActive) {
        return false;
    }
    const int code = RowRateCode(cta);
    if (code == 0 || savedDesktop.Frequency() != static_cast<uint32_t>(code)) {
        return false;
    }
    DvNvTiming current;
    if (!ReadCurrentTiming(session, current)) {
        return false;
    }
    return MatchCtaTiming(current) == row;
}

DvDevModeW BuildModeRequest(const DvDevModeW& savedDesktop, std::size_t row, int windowsRefresh) {
    const DvCtaTiming& cta = kDvCtaTimings.at(row);
    // Starting from the saved desktop keeps its remaining members, while the field mask limits the
    // request to size and refresh.
    DvDevModeW request = savedDesktop;
    request.SetDmSize(static_cast<uint16_t>(DvDevModeW::kSize));
    request.SetWidth(cta.hActive);
    request.SetHeight(cta.vActive);
    request.SetFrequency(static_cast<uint32_t>(windowsRefresh));
    request.SetDmFields(DvDevModeW::kFieldsSizeAndRefresh);
    return request;
}

bool WaitForMode(CDvDisplaySession& session, std::size_t row) {
    const DvCtaTiming& cta = kDvCtaTimings.at(row);
    // Each round sleeps before it reads, so with a clock the wait takes at least 100 ms and gives
    // up after about 4 seconds. Without a clock the 40 reads follow each other with no pause. A
    // failed read just uses up one round.
    for (uint32_t poll = 0; poll < kModeWaitPolls; ++poll) {
        if (session.System().clock != nullptr) {
            session.System().clock->SleepMs(kPollIntervalMs);
        }
        DvNvTiming current;
        if (ReadCurrentTiming(session, current) && current.hVisible == cta.hActive &&
            current.vVisible == cta.vActive &&
            std::llabs(static_cast<int64_t>(current.etc.rrx1k) - static_cast<int64_t>(cta.refreshMilliHz)) <=
                kModeWaitToleranceMilliHz) {
            return true;
        }
    }
    return false;
}

// Tries two sources in turn: the driver's EDID timing for the row, then the current timing,
// adjusted where possible. Either way a timing is returned only if MatchCtaTiming gives exactly
// this row, so callers can rely on it; otherwise the result is empty.
std::optional<DvNvTiming> DeriveCtaTiming(CDvDisplaySession& session, std::size_t row) {
    const DvCtaTiming& cta = kDvCtaTimings.at(row);
    DvNvTiming edid;
    const DvNvTimingInput edidInput = DvMakeTimingInput(kDvNvTimingTypeEdid, cta.hActive, cta.vActive,
                                                        static_cast<float>(cta.refreshMilliHz) / 1000.0f);
    if (ReadTiming(session, edidInput, edid) == 0 && MatchCtaTiming(edid) == row) {
        return edid;
    }

    DvNvTiming current;
    if (!ReadCurrentTiming(session, current)) {
        return std::nullopt;
    }
    DvNvTiming candidate = current;
    // Adjusting is allowed only when active size and totals already agree, which is the case
    // between twins. Going from 60 to 59.94 Hz at 3840x2160 keeps 4400x2250 and changes the clock
    // from 59400 to 59341. Borders and the interlaced flag are left alone, so a timing that has
    // them set still fails the match below.
    if (MatchCtaTiming(candidate) != row && candidate.hVisible == cta.hActive &&
        candidate.vVisible == cta.vActive && candidate.hTotal == cta.hTotal &&
        candidate.vTotal == cta.vTotal) {
        candidate.hFrontPorch = cta.hFrontPorch;
        candidate.hSyncWidth = cta.hSync;
        candidate.vFrontPorch = cta.vFrontPorch;
        candidate.vSyncWidth = cta.vSync;
        candidate.pclk = cta.pixelClock;
        candidate.etc.rrx1k = cta.refreshMilliHz;
        // Adding 500 rounds to the nearest whole hertz: 59940 gives 60 and 23976 gives 24, unlike
        // the rate codes 59 and 23.
        candidate.etc.rr = static_cast<uint16_t>((cta.refreshMilliHz + 500) / 1000);
        session.Log().Format("Dolby Vision output: timing set to %.3f Hz (pixel clock %u0 kHz).",
                             Hz(cta.refreshMilliHz), candidate.pclk);
    }
    if (MatchCtaTiming(candidate) == row) {
        return candidate;
    }
    session.Log().Format(
        "Dolby Vision output: rejected CTA candidate %ux%u %.3f Hz, pixel clock %u, total %ux%u, porch %u/%u "
        "sync %u/%u border %u/%u interlaced %u status 0x%08x; wanted %ux%u %.3f Hz.",
        candidate.hVisible, candidate.vVisible, Hz(candidate.etc.rrx1k), candidate.pclk, candidate.hTotal,
        candidate.vTotal, candidate.hFrontPorch, candidate.vFrontPorch, candidate.hSyncWidth,
        candidate.vSyncWidth, candidate.hBorder, candidate.vBorder, candidate.interlaced,
        candidate.etc.status, cta.hActive, cta.vActive, Hz(cta.refreshMilliHz));
    // The untouched current timing is logged as well, since the candidate above may already carry
    // values written from the table.
    session.Log().Format(
        "Dolby Vision output: pre-colour timing snapshot %ux%u %.3f Hz, pixel clock %u, total %ux%u "
        "status 0x%08x "
        "(not the rejected candidate).",
        current.hVisible, current.vVisible, Hz(current.etc.rrx1k), current.pclk, current.hTotal,
        current.vTotal, current.etc.status);
    return std::nullopt;
}

// Moves a failed attempt to the twin rate at the same size, for example from 60 to 59.94 Hz. Codes
// 25 and 50 have no twin, so they yield no retry.
std::optional<DvModeChoice> SelectRetryRow(CDvDisplaySession& session, std::wstring_view gdiName,
                                           std::size_t failedRow, int code) {
    const DvCtaTiming& failed = kDvCtaTimings.at(failedRow);
    const int partner = PartnerRate(code);
    if (partner == 0) {
        return std::nullopt;
    }
    const std::optional<std::size_t> row = FindRow(failed.hActive, failed.vActive, partner);
    if (!row) {
        return std::nullopt;
    }
    DvModeChoice choice;
    choice.row = *row;
    // This lookup accepts partners as well, so a retry at 60 can come back with 59 if that is all
    // Windows lists, or with 0 if neither is listed. The choice is returned in each case.
    choice.windowsRefresh = FindWindowsRefresh(session, gdiName, failed.hActive, failed.vActive, partner);
    session.Log().Format("Dolby Vision output: retrying %ux%u at %.3f Hz after %.3f Hz failed.",
                         failed.hActive, failed.vActive, Hz(kDvCtaTimings[*row].refreshMilliHz),
                         Hz(failed.refreshMilliHz));
    return choice;
}

// Works in stages: validate rate and size, pick a width, settle whether a high rate is allowed at
// that width, then look up the row and the Windows refresh. Later stages rely on code being
// non-zero and w being 1920 or 3840.
DvEntryMode SelectEntryMode(CDvDisplaySession& session, const DvEntryModeRequest& request) {
    DvEntryMode result;
    // Logs the line before moving it into the result, so the log and the stored refusal carry the
    // same text.
    const auto refuse = [&](DvEntryModeOutcome outcome, std::string line) {
        session.Log().Format("%s", line.c_str());
        result.outcome = outcome;
        result.refusal = std::move(line);
        return result;
    };

    const int code = RateCode(request.fps);
    result.code = code;
    if (code == 0) {
        return refuse(DvEntryModeOutcome::Refused,
                      FormatLine("Dolby Vision output: no Dolby Vision timing for %.3f fps.", request.fps));
    }
    const int r = request.sizeRequest;
    if (r != 0 && r != 1920 && r != 3840 && r != -3840) {
        return refuse(DvEntryModeOutcome::Refused,
                      FormatLine("Dolby Vision output: unsupported size request %d.", r));
    }

    const bool desktop1080 = request.desktop.Width() == 1920 && request.desktop.Height() == 1080;
    const bool desktop2160 = request.desktop.Width() == 3840 && request.desktop.Height() == 2160;
    // A size of 0 follows the desktop: 1920 on a 1920x1080 desktop, otherwise 3840. The sign of
    // -3840 is dropped here and matters again below, where it permits falling back to 1920.
    uint32_t w = r != 0 ? static_cast<uint32_t>(std::abs(r)) : (desktop1080 ? 1920u : 3840u);

    const uint32_t vsvdbVersion = CapabilityVsvdbVersion(request.capabilityWord);
    const bool legacy2160p60 = CapabilitySupports2160p60(request.capabilityWord);
    bool unverified = false;
    if (code == 50 || code == 59 || code == 60) {
        // The 2160p60 flag settles the matter only for versions below 3. Otherwise the rate starts
        // as unverified, and only version 2 at width 3840 can still be cleared, through the
        // callback.
        const bool verified = vsvdbVersion < 3 && legacy2160p60;
        if (!verified) {
            unverified = true;
            if (vsvdbVersion == 2 && w == 3840) {
                const int windowsRefresh = FindWindowsRefresh(session, request.gdiName, 3840, 2160, code);
                const bool supported =
                    request.verifyHighRateLink &&
                    request.verifyHighRateLink(request.capabilityWord, code, windowsRefresh);
                result.askedHighRateLink = true;
                // The callback may take a while or touch the display, so the target is checked
                // before its answer is used. This exit sets the outcome without a log line or
                // refusal text.
                if (!session.TargetUnchanged()) {
                    result.outcome = DvEntryModeOutcome::Refused;
                    return result;
                }
                unverified = !supported;
            }
            // With a 1920x1080 desktop, a -3840 request drops to 1920 without needing
            // allow1080p60, because the check below applies only while the width is still 3840.
            if (desktop1080 && r == -3840 && unverified) {
                w = 1920;
            }
            if (unverified && w == 3840) {
                if (!request.allow1080p60) {
                    return refuse(
                        DvEntryModeOutcome::MappedWithoutSwitch,
                        FormatLine("Dolby Vision output: 4K high-rate TV-led DV was not verified for this "
                                   "link (%.3f fps, VSVDB v%u, legacy flag %u); mapping without a forced "
                                   "display switch.",
                                   request.fps, vsvdbVersion, legacy2160p60 ? 1u : 0u));
                }
                w = 1920;
            }
        }
    }

    // An unverified rate has reached width 1920 by this point, so it needs no fallback. An
    // explicit 3840 gets none either: only -3840, or size 0 on a desktop that is neither 1920x1080
    // nor 3840x2160, may change size.
    const bool fallback = !unverified && (r == -3840 || (r == 0 && !desktop1080 && !desktop2160));
    // Every rate code has a row at both widths.
    std::size_t row = *FindRow(w, 0, code);
    int windowsRefresh = FindWindowsRefresh(session, request.gdiName, w, kDvCtaTimings[row].vActive, code);
    // Example: -3840 at 24 fps with neither 24 nor 23 listed at 3840x2160 moves from row 1 to row
    // 9, the 1920x1080 row at 24 Hz.
    if (windowsRefresh == 0 && fallback) {
        row = *FindRow(1920, 1080, code);
        windowsRefresh = FindWindowsRefresh(session, request.gdiName, 1920, 1080, code);
    }
    // Selected does not promise a listed mode: windowsRefresh is still 0 when no matching Windows
    // mode was found, and the caller has to look at it.
    result.outcome = DvEntryModeOutcome::Selected;
    result.choice = {row, windowsRefresh};
    return result;
}

} // namespace SIGWEAVE
