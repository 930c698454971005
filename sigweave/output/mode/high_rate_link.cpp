/*
 * Decides whether a 3840x2160 high-rate mode may be used, by passing a request through successive
 * gates. VerifyHighRateLink runs them in order: the capability word and listed Windows mode, the
 * caller's EDID check, then the driver's own timing matched against the CTA table. The target is
 * checked again along the way, because evidence gathered for one display says nothing about
 * another.
 */
#include "sigweave/output/mode/high_rate_link.h"

#include "sigweave/output/display/capability_word.h"

#include "sigweave/log/log.h"

#include <optional>

namespace SIGWEAVE {

namespace {

constexpr uint32_t kActiveCandidateMilliHz = 59940;

void LogNoOverride(CDvDisplaySession& session) {
    session.Log().Format(
        "Dolby Vision output: v2 EDID mode did not match driver CTA timing or target changed; no "
        "high-rate override.");
}

} // namespace

bool HighRateLinkPrecheck(CDvDisplaySession& session, uint32_t capabilityWord, int windowsRefresh) {
    if (CapabilityVsvdbVersion(capabilityWord) == 2 && CapabilityHasStandardInterface(capabilityWord) &&
        windowsRefresh != 0 && session.TargetUnchanged()) {
        return true;
    }
    session.Log().Format(
        "Dolby Vision output: v2 high-rate preflight has no standard interface, listed Windows mode or "
        "stable target.");
    return false;
}

bool ConfirmHighRateCtaTiming(CDvDisplaySession& session, int code, int windowsRefresh) {
    const uint32_t displayId = session.Record().DisplayId();
    std::optional<std::size_t> wanted;
    // The loop ends as soon as wanted is set, so the lowest matching row is used. A code without a
    // 3840-wide row leaves it empty and the proof fails before the driver is asked.
    for (std::size_t i = 0; i < kDvCtaTimings.size() && !wanted; ++i) {
        if (kDvCtaTimings[i].hActive == 3840 && RowRateCode(kDvCtaTimings[i]) == code) {
            wanted = i;
        }
    }
    if (!wanted) {
        return false;
    }
    const DvCtaTiming& row = kDvCtaTimings[*wanted];
    DvNvTiming edid;
    if (ReadTiming(session,
                   DvMakeTimingInput(kDvNvTimingTypeEdid, 3840, 2160,
                                     static_cast<float>(row.refreshMilliHz) / 1000.0f),
                   edid) != 0) {
        return false;
    }

    std::optional<std::size_t> candidate = MatchCtaTiming(edid);
    bool fromActive = false;
    // The active timing is consulted only when the EDID timing matched no row but still has the
    // right size. Requiring code == windowsRefresh rules out a mode found through its partner:
    // code 59 with only 60 listed does not get this second chance.
    if (!candidate && code == windowsRefresh && row.refreshMilliHz == kActiveCandidateMilliHz &&
        edid.hVisible == 3840 && edid.vVisible == row.vActive) {
        DvNvTiming current;
        const bool read = ReadCurrentTiming(session, current);
        // The refresh must be exactly 59940 here, since MatchCtaTiming alone would also take a
        // reading near 60000. An empty match never equals wanted, which holds a row by now.
        if (read && current.etc.rrx1k == kActiveCandidateMilliHz && MatchCtaTiming(current) == wanted) {
            candidate = wanted;
            fromActive = true;
        } else {
            if (!read) {
                // After a failed read the record is reset, so the log line shows default values
                // and not whatever the call left behind.
                current = DvNvTiming{};
            }
            session.Log().Format(
                "[cta-active-v1] active CTA 59.940 Hz unverified: id=%u read=%d total=%ux%u pclk=%u "
                "rrx1k=%u.",
                displayId, read ? 1 : 0, current.hTotal, current.vTotal, current.pclk, current.etc.rrx1k);
        }
    }
    if (!candidate) {
        LogNoOverride(session);
        return false;
    }

    const DvCtaTiming& found = kDvCtaTimings[*candidate];
    const int foundCode = RowRateCode(found);
    // An EDID match can land on the twin row: with code 60, a driver timing equal to the 59.94 row
    // still passes. Code 50 has partner 0, which is no row's code, so only a 50 Hz row will do.
    // The target check comes last and covers the driver reads above.
    if (found.hActive != 3840 || found.vActive != 2160 ||
        (foundCode != code && foundCode != PartnerRate(code)) || !session.TargetUnchanged()) {
        LogNoOverride(session);
        return false;
    }
    if (fromActive) {
        session.Log().Format(
            "[cta-active-v1] verified active CTA 3840x2160 59.940 Hz on id=%u; EDID candidate "
            "total=%ux%u pclk=%u "
            "rrx1k=%u.",
            displayId, edid.hTotal, edid.vTotal, edid.pclk, edid.etc.rrx1k);
    }
    session.Log().Format(
        "Dolby Vision output: v2 4K high-rate TV-led capability verified from active EDID, bandwidth, "
        "Windows mode and driver CTA; legacy zero flag is not used as a veto.");
    return true;
}

bool VerifyHighRateLink(CDvDisplaySession& session, uint32_t capabilityWord, int code, int windowsRefresh,
                        const DvHighRateEdidCheckFn& edidCheck) {
    if (!HighRateLinkPrecheck(session, capabilityWord, windowsRefresh)) {
        return false;
    }
    // An empty callback counts as missing evidence and fails the proof. The target is checked
    // after the callback returns, so a display that changed while the EDID was being examined is
    // caught before the driver is queried.
    if (!edidCheck || !edidCheck(capabilityWord, code) || !session.TargetUnchanged()) {
        return false;
    }
    return ConfirmHighRateCtaTiming(session, code, windowsRefresh);
}

} // namespace SIGWEAVE
