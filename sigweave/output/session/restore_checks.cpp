/*
 * Measures a display against a recovery record by reads alone, with a failed read counting as a
 * no. FinalStateVerified looks at driver HDR and timing in each case, and at the rest where the
 * record says it was changed or captured. SdrVerified reuses it on a copy of the record rewritten
 * as an SDR one, and IsColourOnlyPending puts the marker, the settled desktop and a second binding
 * around SdrVerified.
 */
#include "sigweave/output/session/restore_checks.h"

#include "sigweave/base/byte_io.h"
#include "sigweave/output/colour/advanced_colour.h"
#include "sigweave/output/session/colour_restore_result.h"
#include "sigweave/output/session/desktop_match.h"

#include <algorithm>
#include <array>

namespace SIGWEAVE {

bool FinalStateVerified(CDvDisplaySession& session, const DvRecoveryRecord& record,
                        const DvDisplayIdentity& identity, bool lenientColour) {
    const CDvNvApi& api = session.Driver();
    DvNvHdrColorData hdr;
    DvNvTiming timing;
    if (DvReadDriverHdr(api, identity.displayId, hdr) != kDvNvOk || hdr.hdrMode == kDvNvHdrModeDolbyVision ||
        DvReadCurrentTiming(api, identity.displayId, timing) != kDvNvOk ||
        timing.etc.status == kDvNvTimingStatusHdmiVic) {
        return false;
    }
    // When the record turned Windows HDR off, Windows, the driver's HDR mode and the output mode
    // must all agree that HDR10 is back.
    if (record.WindowsHdrOff() != 0) {
        uint32_t output = 0;
        if (WindowsHdrOn(session, identity.gdiName) != 1 || hdr.hdrMode != kDvNvHdrModeUhda ||
            DvReadOutputMode(api, identity.displayId, output) != kDvNvOk || output != kDvNvOutputModeHdr10) {
            return false;
        }
    } else if (hdr.hdrMode != DvRestoredHdrMode(record.SavedHdrMode())) {
        return false;
    }
    if (record.ColourChanged() != 0) {
        // A lenient check still needs the colour to be readable; it only waives the comparison
        // with the saved one.
        DvNvColorData colour;
        if (DvReadOutputColour(api, identity.displayId, colour) != kDvNvOk ||
            (!lenientColour && !DvColourMatchesSaved(record, colour))) {
            return false;
        }
    }
    if (record.ModeChanged() != 0) {
        const DvDevModeW saved = record.SavedDesktop();
        DvDevModeW current;
        if (!DvSavedDesktopRestorable(saved) ||
            !DvReadCurrentDesktop(session.System(), identity.gdiName, current)) {
            return false;
        }
        if (!DesktopMatches(session, identity, DvDesktopModeForRestore(saved), current, nullptr)) {
            return false;
        }
    }
    if ((record.WcgFlags() & kDvWcgCaptured) != 0) {
        bool enabled = false;
        int mode = kDvColourModeUnread;
        const bool wasEnabled = (record.WcgFlags() & kDvWcgWasEnabled) != 0;
        const uint32_t snapshot = record.WcgSnapshotMode();
        // A snapshot of 1 or 2 stands for mode 0 or 1, so snapshot 2 demands mode 1; other values
        // demand no particular mode. HDR mode is refused unless the record has Windows HDR to
        // restore, and WCG mode must go with an enabled state.
        if (ReadWcg(session, identity.gdiName, enabled, mode) != 1 || mode < 0 || enabled != wasEnabled ||
            (mode == kDvColourModeWcg && !enabled) ||
            (mode == kDvColourModeHdr && record.WindowsHdrOff() == 0) ||
            ((snapshot == 1 || snapshot == 2) && mode != static_cast<int>(snapshot) - 1)) {
            return false;
        }
    }
    return true;
}

bool SdrVerified(CDvDisplaySession& session, const DvRecoveryRecord& record,
                 const DvDisplayIdentity& identity) {
    const int windows = WindowsHdrOn(session, identity.gdiName);
    DvNvHdrColorData hdr;
    const bool hdrRead = DvReadDriverHdr(session.Driver(), identity.displayId, hdr) == kDvNvOk;
    uint32_t output = 0;
    const int32_t outputStatus = DvReadOutputMode(session.Driver(), identity.displayId, output);
    session.Log().Format("DV SDR verification: Windows=%d driverRead=%d HDR=%d outputStatus=%d output=%d on "
                         "%ls/%u; no display changes.",
                         windows, hdrRead ? 1 : 0, hdrRead ? static_cast<int>(hdr.hdrMode) : -1, outputStatus,
                         static_cast<int>(output), identity.gdiName.c_str(), identity.displayId);
    // A negative answer from WindowsHdrOn is a failed read and is refused along with 1: SDR has to
    // be shown, not assumed.
    if (windows != 0 || !hdrRead || outputStatus != kDvNvOk || !DvDriverHdrIsSdr(hdr.hdrMode) ||
        output != kDvNvOutputModeSdr) {
        return false;
    }
    // The record as an SDR one: nothing of Windows HDR to restore, and the SDR mode the driver shows
    // (off or the SDR signalling) as its saved mode.
    DvRecoveryRecord sdr = record;
    sdr.SetWindowsHdrOff(false);
    std::array<std::byte, DvRecoveryRecord::kSavedHdrBytes> savedHdr{};
    std::copy(record.SavedHdr().begin(), record.SavedHdr().end(), savedHdr.begin());
    // Only the mode is replaced in the saved bytes. FinalStateVerified then compares the driver
    // with a mode that was just checked to be SDR.
    DvLeWriter(savedHdr).U32(DvRecoveryRecord::kHdrModeInHdr, hdr.hdrMode);
    sdr.SetSavedHdr(savedHdr);
    return FinalStateVerified(session, sdr, identity, true);
}

bool IsColourOnlyPending(CDvDisplaySession& session, const DvRecoveryRecord& record,
                         const DvDisplayIdentity& identity) {
    // ColourChanged must be exactly 1 here, while the other checks take any non-zero value as
    // changed.
    if (record.Version() == 1 || record.Version() == 0 || record.ColourChanged() != 1 ||
        record.WindowsHdrOff() != 0 || !DvDriverHdrIsSdr(record.SavedHdrMode())) {
        return false;
    }
    CDvRecoveryJournal& journal = session.Journal();
    DvRecoveryRecord marker;
    // The file checks come first, so another record's marker or a changed journal ends the test
    // before the display is read.
    if (!journal.ReadFile(journal.MarkerPath(), marker) || !DvSameOwnerAndTarget(marker, record) ||
        !journal.MatchesDisk(record)) {
        return false;
    }
    const DvDevModeW saved = record.SavedDesktop();
    if (!DvSavedDesktopRestorable(saved)) {
        return false;
    }
    DvNvTiming timing;
    if (!DesktopSettled(session, identity, DvDesktopModeForRestore(saved), timing) ||
        !SdrVerified(session, record, identity)) {
        return false;
    }
    DvDisplayIdentity again;
    bool passive = false;
    // The display could have been replaced or renamed during the reads, so the binding and the
    // journal are checked once more against the identity that was verified.
    return journal.Bind(session.Driver(), record, again, passive) && !passive &&
           again.displayId == identity.displayId && DvSameDisplayText(again.gdiName, identity.gdiName) &&
           DvSameDisplayText(again.physicalPath, identity.physicalPath) && journal.MatchesDisk(record);
}

} // namespace SIGWEAVE
