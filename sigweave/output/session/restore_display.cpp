/*
 * Puts a display back into the state its recovery record saved, in a fixed order of steps that
 * stops at the first failure. Run checks the journal and marker and binds the target, then ends
 * Dolby Vision, removes the tagged timing and restores driver HDR, desktop, colour, Windows HDR
 * and WCG before the last checks. A step with nothing to do returns true. Rebinds surround the
 * setters, since a display change can alter the target's id and name. The journal is cleared only
 * after verification, so a failed step leaves the record for another recovery.
 */
#include "sigweave/output/session/restore_display.h"

#include "sigweave/output/colour/advanced_colour.h"
#include "sigweave/output/journal/recovery_journal.h"
#include "sigweave/output/session/colour_restore_result.h"
#include "sigweave/output/session/restore_checks.h"
#include "sigweave/output/session/restore_reads.h"
#include "sigweave/output/session/restore_setters.h"
#include "sigweave/platform/display_api.h"
#include "sigweave/platform/display_records.h"

#include <optional>

namespace SIGWEAVE {

namespace {

// The first check comes at once and the other 39 after a pause each, so the sleeps add up to at
// most 39 x 50 = 1950 ms.
constexpr uint32_t kDesktopChecks = 40;
constexpr uint32_t kDesktopCheckMs = 50;

// A missing file and a missing folder both show that there is no marker; any other error leaves
// that open.
bool Absent(uint32_t error) {
    return error == kDvErrorFileNotFound || error == kDvErrorPathNotFound;
}

// The driver's HDR colour record of a set request: the saved record's fields with the mode to set.
DvNvHdrColorData HdrSetRequest(const DvRecoveryRecord& record, uint32_t mode) {
    // Fields are taken at fixed offsets in the saved little-endian bytes: the twelve 16-bit values
    // fill 16 to 39 (the last, i = 11, starts at 38), right before the format at 40. The saved
    // mode is left out, because the caller decides which one to set.
    DvLeReader saved(record.SavedHdr());
    DvNvHdrColorData data;
    data.version = kDvNvHdrColorDataVersion;
    data.cmd = kDvNvHdrCmdSet;
    data.hdrMode = mode;
    data.staticMetadataDescriptorId = saved.U32(12);
    for (std::size_t i = 0; i < 12; ++i) {
        data.masteringDisplayData[i] = saved.U16(16 + 2 * i);
    }
    data.hdrColorFormat = saved.U32(40);
    data.hdrDynamicRange = saved.U32(44);
    data.hdrBpc = saved.U32(48);
    return data;
}

// One restore of one session. Its references point into the session, so it must not outlive it,
// and its flags are not reset, so each restore needs a new object.
class CDvRestore {
public:
    CDvRestore(CDvDisplaySession& session, DvRestoreMode mode, bool* colourOnlyPending)
        : m_session(session), m_api(session.Driver()), m_system(session.System()),
          m_journal(session.Journal()), m_record(session.Record()), m_mode(mode),
          m_pendingOut(colourOnlyPending) {}

    bool Run() {
        // The order counts. A record that no longer equals the journal on disk is not acted on;
        // MarkerBlocks looks for an earlier attempt and so has to run before SaveAttempt notes
        // this one; and no setter runs until the attempt is noted. An explicit restore skips the
        // marker test, so it can retry a record that an automatic one refuses.
        if (!m_journal.MatchesDisk(m_record) || (m_mode == DvRestoreMode::Automatic && MarkerBlocks()) ||
            !m_journal.SaveAttempt(m_record)) {
            Log().Format("Dolby Vision output: recovery blocked; retaining state for explicit recovery, no "
                         "automatic retry.");
            return false;
        }
        bool passive = false;
        if (!m_session.BindTarget(passive)) {
            return Failed("physical display identity");
        }
        const DvDisplayIdentity& identity = m_session.Target();
        Log().Format("Dolby Vision output: recovery binding saved %ls/%u -> current %ls/%u, physical=%ls, "
                     "legacy=%d, passive=%d.",
                     m_record.GdiName().c_str(), m_record.DisplayId(), identity.gdiName.c_str(),
                     identity.displayId, identity.physicalPath.c_str(), m_record.Version() == 1 ? 1 : 0,
                     passive ? 1 : 0);
        if (passive) {
            return Passive();
        }
        // The && chain is both the order of the restore and its stop: a failed step keeps the
        // later ones from changing the display and Finish from clearing the journal.
        return EndDolbyVision() && RemoveTiming() && RestoreHdr() && RestoreDesktop() && RestoreColour() &&
               RestoreWindowsHdr() && FinalChecks() && Finish();
    }

private:
    DvLog& Log() { return *m_system.log; }
    // The target as last bound.
    const DvDisplayIdentity& Target() { return m_session.Target(); }
    // Id and Gdi ask the session at each call, so after a rebind the next call uses the new id and
    // name. A value kept across a rebind could name the wrong display.
    uint32_t Id() { return Target().displayId; }
    const std::wstring& Gdi() { return Target().gdiName; }
    // Bound is the check ahead of a setter or a closing read. BoundAfterOwnWrite follows a setter,
    // when a new id or name can come from the restore's own change.
    bool Bound() { return m_session.Rebind(DvRebindRule::Bound); }
    bool BoundAfterOwnWrite() { return m_session.Rebind(DvRebindRule::OwnedChange); }
    void Sleep(uint32_t ms) { m_system.clock->SleepMs(ms); }
    uint64_t Now() { return m_system.clock->TickMs(); }

    // Returns false each time, so a step can log and stop the chain in one return statement.
    bool Failed(const char* step) {
        Log().Format(
            "Dolby Vision output: recovery FAILED at %s; state retained, later display changes cancelled.",
            step);
        return false;
    }

    // Step 2: an earlier restore of this very record began and never completed, or the marker cannot
    // be told apart from one.
    bool MarkerBlocks() {
        DvRecoveryRecord marker;
        const std::wstring path = m_journal.MarkerPath();
        if (!m_journal.ReadFile(path, marker)) {
            // An unreadable marker blocks unless the file is known to be missing, because it may
            // stand for an unfinished attempt.
            DvFileAttributes attributes;
            return !Absent(m_system.files->GetAttributes(path, attributes));
        }
        if (marker.Magic() != m_record.Magic()) {
            return true;
        }
        // Process id and start time together tell the owner from a later process that got the same
        // id. A readable marker of another owner or display does not block.
        const bool sameRecord = marker.OwnerPid() == m_record.OwnerPid() &&
                                marker.OwnerStartTime() == m_record.OwnerStartTime() &&
                                marker.DisplayId() == m_record.DisplayId();
        return sameRecord && std::equal(marker.GdiNameBytes().begin(), marker.GdiNameBytes().end(),
                                        m_record.GdiNameBytes().begin(), m_record.GdiNameBytes().end());
    }

    // Step 5: a legacy record found by display id under another GDI name is only read, never written.
    bool Passive() {
        const DvDisplayIdentity first = Target();
        // Only an explicit restore may close such a record, and only when the full state, colour
        // included, already holds; an automatic one goes straight to the failure below.
        if (m_mode == DvRestoreMode::Explicit && FinalStateVerified(m_session, m_record, first, false)) {
            DvDisplayIdentity second;
            bool passive = false;
            // The state is verified twice with a new binding in between, so a display swapped
            // during the first reads does not get the journal cleared.
            if (!m_journal.Bind(m_api, m_record, second, passive) || second.displayId != first.displayId ||
                !DvSameDisplayText(second.physicalPath, first.physicalPath) ||
                !DvSameDisplayText(second.gdiName, first.gdiName)) {
                return Failed("legacy display changed during verification");
            }
            if (!FinalStateVerified(m_session, m_record, second, false)) {
                return Failed("legacy final state changed during verification");
            }
            Log().Format(
                "Dolby Vision output: legacy alias changed; complete final state verified without display "
                "writes.");
            return m_journal.Clear(m_record);
        }
        return Failed("legacy alias changed; read-only final state not verified");
    }

    // Step 6: the driver's Dolby Vision state, ended from the exit helper process.
    bool EndDolbyVision() {
        DvNvHdrColorData hdr;
        if (DvReadDriverHdr(m_api, Id(), hdr) != kDvNvOk) {
            return Failed("read driver HDR");
        }
        // Any other mode is left for RestoreHdr, which compares it with the saved one.
        if (hdr.hdrMode != kDvNvHdrModeDolbyVision) {
            return true;
        }
        if (!Bound()) {
            return Failed("display changed before restore setter");
        }
        const uint64_t start = Now();
        const bool ended = EndDriverDv(m_session);
        Log().Format("Dolby Vision output: driver %s its Dolby Vision state (%llu ms).",
                     ended ? "ended" : "did NOT end", static_cast<unsigned long long>(Now() - start));
        if (!ended) {
            return Failed("driver exit");
        }
        // The display may come back under another id or name after the driver's exit, so the
        // target is bound again before the next step uses them.
        if (!BoundAfterOwnWrite()) {
            return Failed("display identity after driver exit");
        }
        return true;
    }

    // Steps 7 and 8: the tagged timing. A trial whose timing never showed its tag (or lost it) is still a
    // trial: the revert or reset runs whenever the journal says a trial was requested, not only when the
    // first read is tagged.
    bool RemoveTiming() {
        if (m_record.TimingChanged() == 0) {
            return true;
        }
        DvNvTiming timing;
        if (DvReadCurrentTiming(m_api, Id(), timing) != kDvNvOk) {
            return Failed("read timing");
        }
        // Kept for the revert below, where it decides whether a refused revert is a failure or may
        // just mean that no trial was left.
        const bool tagged = timing.etc.status == kDvNvTimingStatusHdmiVic;
        // There are two ways out of the tagged timing: ResetTargetMode with the saved desktop when
        // a record of version 2 or later changed the mode, otherwise a revert of the trial.
        // RestoreDesktop still runs after either and skips its switch when the desktop already
        // matches.
        if (m_record.Version() >= 2 && m_record.ModeChanged() != 0) {
            const DvDevModeW saved = m_record.SavedDesktop();
            if (!DvSavedDesktopRestorable(saved)) {
                return Failed("invalid saved target mode");
            }
            if (!ResetTargetMode(m_session, DvDesktopModeForRestore(saved), timing)) {
                return Failed("verify target desktop timing");
            }
            Log().Format("DV recovery: original target desktop and untagged timing verified.");
        } else {
            Log().Format("Dolby Vision phase: restore timing begin, display %u.", Id());
            if (!Bound()) {
                return Failed("display changed before restore setter");
            }
            // The driver call takes ids by pointer with a count, so the id goes into a local and
            // the count is 1.
            uint32_t displayId = Id();
            const int32_t rc = m_api.RevertCustomDisplayTrial != nullptr
                                   ? m_api.RevertCustomDisplayTrial(&displayId, 1)
                                   : kDvNvNoImplementation;
            Log().Format("Dolby Vision output: reverted the HDMI_VIC timing (%d).", rc);
            if (rc != kDvNvOk) {
                if (tagged) {
                    return Failed("timing");
                }
                // No tag was on the link: there may have been no trial left to revert. The check below
                // decides whether the timing is the untagged one.
                Log().Format("Dolby Vision output: no tagged timing was on the link; the revert's answer is "
                             "left to the timing check.");
            }
            if (!BoundAfterOwnWrite()) {
                return Failed("display identity after trial restore");
            }
        }
        DvNvTiming after;
        // Whichever way was taken, and even after a refused revert, it is a new read without the
        // tag that lets the restore go on.
        if (!Bound() || DvReadCurrentTiming(m_api, Id(), after) != kDvNvOk ||
            after.etc.status == kDvNvTimingStatusHdmiVic) {
            return Failed("verify timing");
        }
        return true;
    }

    // Step 9: the driver's HDR mode as saved (Dolby Vision read as off), or Windows HDR found already on.
    bool RestoreHdr() {
        DvNvHdrColorData hdr;
        if (DvReadDriverHdr(m_api, Id(), hdr) != kDvNvOk) {
            return Failed("read restored HDR");
        }
        // Windows HDR may be on again although the record turned it off. An answer of 1 has to
        // pass the checks below and then skips the driver setter; 0 falls through to the saved
        // driver mode, and RestoreWindowsHdr turns HDR on later; a negative answer is a failed
        // read and stops the restore.
        if (m_record.WindowsHdrOff() != 0) {
            const int windows = WindowsHdrOn(m_session, Gdi());
            if (windows < 0) {
                return Failed("read original Windows HDR");
            }
            if (windows == 1) {
                uint32_t output = 0;
                const int32_t outputStatus = DvReadOutputMode(m_api, Id(), output);
                DvNvTiming timing;
                const bool timingRead = DvReadCurrentTiming(m_api, Id(), timing) == kDvNvOk;
                Log().Format(
                    "Dolby Vision output: original HDR check Windows=%d driver=%d output=%d status=%d "
                    "timingRead=%d tag=0x%08x.",
                    windows, static_cast<int>(hdr.hdrMode), static_cast<int>(output), outputStatus,
                    timingRead ? 1 : 0, timing.etc.status);
                // Windows reporting HDR as on is not enough: the driver mode, the output mode and
                // an untagged timing must agree, or a half-restored link would pass as finished.
                if (!timingRead || outputStatus != kDvNvOk || hdr.hdrMode != kDvNvHdrModeUhda ||
                    output != kDvNvOutputModeHdr10 || timing.etc.status == kDvNvTimingStatusHdmiVic) {
                    return Failed("verify original Windows HDR");
                }
                Log().Format(
                    "Dolby Vision output: original Windows HDR already restored; no intermediate HDR-off "
                    "request.");
                // Makes RestoreWindowsHdr verify the whole HDR state again, since the steps in
                // between can change the display.
                m_hdrAlreadyOn = true;
                return true;
            }
        }
        const uint32_t target = DvRestoredHdrMode(m_record.SavedHdrMode());
        if (hdr.hdrMode == target) {
            return true;
        }
        Log().Format("Dolby Vision phase: restore driver HDR begin, display %u, mode %d.", Id(),
                     static_cast<int>(target));
        if (!Bound()) {
            return Failed("display changed before restore setter");
        }
        DvNvHdrColorData request = HdrSetRequest(m_record, target);
        const int32_t set =
            m_api.HdrColorControl != nullptr ? m_api.HdrColorControl(Id(), &request) : kDvNvNoImplementation;
        Log().Format("Dolby Vision output: restoring HDR mode %d (%d).", static_cast<int>(target), set);
        bool queried = false;
        // This value marks a read that was not made, so the log tells a refused set or a lost
        // binding from a failed read.
        int32_t get = kDvColourStatusNotAsked;
        DvNvHdrColorData observed;
        // An accepted set does not prove the mode, so it is read back, using the id from the new
        // binding.
        if (set == kDvNvOk && BoundAfterOwnWrite()) {
            queried = true;
            get = DvReadDriverHdr(m_api, Id(), observed);
        }
        const bool readOk = queried && get == kDvNvOk;
        Log().Format(
            "Dolby Vision output: HDR verification set=%d queried=%d get=%d requested=%d observed=%d.", set,
            queried ? 1 : 0, get, static_cast<int>(target), readOk ? static_cast<int>(observed.hdrMode) : -1);
        if (set == kDvNvOk && readOk && observed.hdrMode == target) {
            return true;
        }
        // readOk at this point means that the set was accepted but another mode came back. Active
        // Windows HDR gets its own message because the user can turn it off; the step fails either
        // way.
        if (readOk) {
            const int windows = WindowsHdrOn(m_session, Gdi());
            if (windows == 1 || observed.hdrMode == kDvNvHdrModeUhda) {
                Log().Format(
                    "Dolby Vision output: recovery blocked because Windows HDR is currently active "
                    "(Windows=%d observed=%d requested=%d); turn off Windows HDR or confirm current desktop "
                    "is normal.",
                    windows, static_cast<int>(observed.hdrMode), static_cast<int>(target));
                return Failed("driver HDR (Windows HDR active)");
            }
        }
        return Failed("driver HDR");
    }

    // Step 10: the desktop mode.
    bool RestoreDesktop() {
        if (m_record.ModeChanged() == 0) {
            return true;
        }
        const DvDevModeW saved = m_record.SavedDesktop();
        if (!DvSavedDesktopRestorable(saved)) {
            return Failed("invalid saved desktop");
        }
        // The same request serves the switch and the comparisons in this step, so what is asked
        // for and what is tested cannot differ.
        const DvDevModeW request = DvDesktopModeForRestore(saved);
        Log().Format(
            "Dolby Vision phase: restore desktop begin, %lux%lu %lu Hz (saved dmSize %u, request %u).",
            static_cast<unsigned long>(request.Width()), static_cast<unsigned long>(request.Height()),
            static_cast<unsigned long>(request.Frequency()), static_cast<unsigned>(saved.DmSize()),
            static_cast<unsigned>(request.DmSize()));
        DvDevModeW current;
        if (!DvReadCurrentDesktop(m_system, Gdi(), current)) {
            return Failed("read desktop mode");
        }
        // RemoveTiming may already have brought this desktop back; a match avoids a second mode
        // switch.
        if (DesktopMatches(m_session, Target(), request, current, nullptr)) {
            Log().Format("Dolby Vision output: desktop mode already restored; no extra mode switch.");
            return true;
        }
        if (!Bound()) {
            return Failed("display changed before restore setter");
        }
        // CDS_FULLSCREEN makes the change temporary: Windows does not store the mode in the
        // registry.
        const int32_t rc = m_system.display->ChangeDisplaySettingsExW(Gdi(), &request, kDvCdsFullscreen);
        Log().Format("Dolby Vision output: restored the desktop mode (%ld).", static_cast<long>(rc));
        if (rc == kDvDispChangeSuccessful) {
            for (uint32_t check = 0; check < kDesktopChecks; ++check) {
                if (check > 0) {
                    Sleep(kDesktopCheckMs);
                }
                // The new mode can show late and the switch can rename the display, so each check
                // rebinds before it reads. An accepted call whose desktop does not match in time
                // ends in the same failure as a refused one.
                if (BoundAfterOwnWrite() && DvReadCurrentDesktop(m_system, Gdi(), current) &&
                    DesktopMatches(m_session, Target(), request, current, nullptr)) {
                    return true;
                }
            }
        }
        return Failed("desktop mode");
    }

    // Step 11: the output colour; a colour that is only missing is remembered for the end.
    bool RestoreColour() {
        if (m_record.ColourChanged() == 0) {
            return true;
        }
        m_colour = RestoreOutputColour(m_session);
        if (m_colour.Restored()) {
            return true;
        }
        // The colour can wait for the end only if the target is bound, the colour was readable and
        // no Windows HDR has to come back; IsColourOnlyPending refuses a record with Windows HDR
        // to restore.
        if (!m_colour.bound || !m_colour.getOk || m_record.WindowsHdrOff() != 0) {
            DvLogColourRestoreResult(Log(), kDvColourKindHard, m_colour, Id(), m_record);
            Log().Format(
                "Dolby Vision output: recovery FAILED at %.*s; state retained, later display changes "
                "cancelled.",
                static_cast<int>(DvColourRestoreTextName(m_colour.text).size()),
                DvColourRestoreTextName(m_colour.text).data());
            return false;
        }
        // This is not a failure yet: the WCG step may still alter the colour, and Finish judges
        // what is left.
        m_colourPending = true;
        return true;
    }

    // Step 12: Windows HDR back on.
    bool RestoreWindowsHdr() {
        if (m_record.WindowsHdrOff() == 0) {
            return true;
        }
        const int windows = WindowsHdrOn(m_session, Gdi());
        if (windows < 0) {
            return Failed("read final Windows HDR");
        }
        if (!Bound()) {
            return Failed("display changed before final Windows HDR");
        }
        if (windows == 1) {
            Log().Format("Dolby Vision output: Windows HDR %s (%s).", "already on, no extra toggle", "ok");
        } else {
            // The setter is handed the binding check so that it can confirm the target itself. The
            // rebind after it picks up a new id or name.
            const bool on = SetWindowsHdrVerified(m_session, Gdi(), 1, [this] { return Bound(); });
            Log().Format("Dolby Vision output: Windows HDR %s (%s).", "back on", on ? "ok" : "failed");
            if (!on || !BoundAfterOwnWrite()) {
                return Failed("Windows HDR");
            }
        }
        // RestoreHdr sent no driver request in this case, so its check is repeated now that the
        // desktop and colour steps have run: Windows, driver, output and timing must still agree
        // on HDR10.
        if (m_hdrAlreadyOn) {
            DvNvHdrColorData hdr;
            uint32_t output = 0;
            DvNvTiming timing;
            if (WindowsHdrOn(m_session, Gdi()) != 1 || DvReadDriverHdr(m_api, Id(), hdr) != kDvNvOk ||
                hdr.hdrMode != kDvNvHdrModeUhda || DvReadOutputMode(m_api, Id(), output) != kDvNvOk ||
                output != kDvNvOutputModeHdr10 || DvReadCurrentTiming(m_api, Id(), timing) != kDvNvOk ||
                timing.etc.status == kDvNvTimingStatusHdmiVic) {
                return Failed("verify final Windows HDR");
            }
        }
        return true;
    }

    // Steps 13 and 14: the ACM/WCG preference, then the final checks of timing and desktop.
    bool FinalChecks() {
        if (!RestoreWcg(m_session)) {
            return Failed("original WCG preference");
        }
        if (!Bound()) {
            return Failed("final display identity");
        }
        // Timing and desktop were verified in their own steps, but the colour, Windows HDR and WCG
        // steps have run since and may have disturbed them, so both are read again.
        if (m_record.TimingChanged() != 0) {
            DvNvHdrColorData hdr;
            DvNvTiming timing;
            if (DvReadDriverHdr(m_api, Id(), hdr) != kDvNvOk || hdr.hdrMode == kDvNvHdrModeDolbyVision ||
                DvReadCurrentTiming(m_api, Id(), timing) != kDvNvOk ||
                timing.etc.status == kDvNvTimingStatusHdmiVic) {
                return Failed("final non-DV timing");
            }
        }
        if (m_record.ModeChanged() != 0) {
            const DvDevModeW saved = m_record.SavedDesktop();
            DvDevModeW current;
            if (!DvSavedDesktopRestorable(saved) || !DvReadCurrentDesktop(m_system, Gdi(), current) ||
                !DesktopMatches(m_session, Target(), DvDesktopModeForRestore(saved), current, nullptr)) {
                return Failed("final original desktop");
            }
        }
        return true;
    }

    // Steps 15 to 17: the colour after ACM, colour-only-pending, and the journal cleared.
    bool Finish() {
        // With kDvWcgMaySet in the record, the result from RestoreColour may be out of date after
        // the WCG step. A new read replaces it and can turn it either way: a missing colour may be
        // back, or a restored one gone.
        if (m_record.ColourChanged() != 0 && (m_record.WcgFlags() & kDvWcgMaySet) != 0) {
            DvNvColorData colour;
            m_colour.getStatus = DvReadOutputColour(m_api, Id(), colour);
            m_colour.getOk = m_colour.getStatus == kDvNvOk;
            if (!m_colour.getOk) {
                return Failed("read output colour after ACM");
            }
            m_colour.actual = colour;
            m_colourPending = !DvColourMatchesSaved(m_record, colour);
            if (!m_colourPending) {
                m_colour.text = DvColourRestoreText::Restored;
                DvLogColourRestoreResult(Log(), kDvColourKindRestored, m_colour, Id(), m_record);
            }
        } else if (m_record.ColourChanged() != 0 && !m_colourPending) {
            // Without that flag the result of RestoreColour stands, and only its log line is still
            // to be written.
            DvLogColourRestoreResult(Log(), kDvColourKindRestored, m_colour, Id(), m_record);
        }
        if (m_colourPending) {
            const bool pending = IsColourOnlyPending(m_session, m_record, Target());
            DvLogColourRestoreResult(Log(), pending ? kDvColourKindPending : kDvColourKindHard, m_colour,
                                     Id(), m_record);
            if (!pending) {
                return Failed("verify output colour after ACM");
            }
            // A caller without a pointer cannot be told about the missing colour, so it gets a
            // failure. With a pointer, true together with the flag means that only the colour is
            // missing. The journal is kept in both cases.
            if (m_pendingOut == nullptr) {
                return false;
            }
            *m_pendingOut = true;
            return true;
        }
        // Clear's answer is the result, so a journal that cannot be cleared turns a verified
        // restore into a false one.
        return m_journal.Clear(m_record);
    }

    CDvDisplaySession& m_session;
    const CDvNvApi& m_api;
    DvSystem& m_system;
    CDvRecoveryJournal& m_journal;
    DvRecoveryRecord& m_record;
    DvRestoreMode m_mode;
    bool* m_pendingOut;
    bool m_hdrAlreadyOn = false;
    // Set by RestoreColour when the colour is still missing, and worked out anew by Finish when it
    // reads the colour again.
    bool m_colourPending = false;
    DvColourRestoreResult m_colour;
};

} // namespace

bool RestoreDisplay(CDvDisplaySession& session, DvRestoreMode mode, bool* colourOnlyPending) {
    // Cleared before the run, so the flag is true only when this restore ended with the colour
    // pending. The pointer may be null.
    if (colourOnlyPending != nullptr) {
        *colourOnlyPending = false;
    }
    return CDvRestore(session, mode, colourOnlyPending).Run();
}

} // namespace SIGWEAVE
