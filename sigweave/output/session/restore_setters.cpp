/*
 * Writes the saved display state back in separate steps: a helper process that ends the driver's
 * Dolby Vision, the desktop mode, the output colour and the ACM/WCG preference. Success is decided
 * by polling the display afterwards, not by what a setter returned. The steps share the session,
 * whose re-binds can move the target between two polls, and its record, which is compared with the
 * journal on disk before colour, WCG and repeated mode writes. Order matters: the colour step
 * needs the saved desktop settled, and the WCG step expects Windows HDR to be back on if the
 * record says it was turned off.
 */
#include "sigweave/output/session/restore_setters.h"

#include "sigweave/base/names.h"
#include "sigweave/log/log.h"
#include "sigweave/output/colour/advanced_colour.h"
#include "sigweave/output/session/desktop_match.h"
#include "sigweave/output/session/helper_command_lines.h"
#include "sigweave/platform/display_api.h"
#include "sigweave/platform/display_records.h"
#include "sigweave/platform/processes.h"

#include <algorithm>

namespace SIGWEAVE {

// ---- the exit helper ----

namespace {

constexpr uint32_t kJobPollMs = 10;

// Ends what still runs in the helper's job and waits up to timeoutMs for it: true once nothing runs in it.
bool EndJob(DvSystem& system, DvKernelHandle job, uint32_t timeoutMs) {
    IDvProcesses& processes = *system.processes;
    uint32_t running = 0;
    // A job that is already empty is not terminated; after a helper that ended normally this is
    // the usual way out.
    if (processes.JobActiveProcesses(job, running) == kDvErrorSuccess && running == 0) {
        return true;
    }
    (void)processes.TerminateJob(job, kDvExitHelperEndedCode);
    // waited adds up the pauses, not real time. With timeoutMs at 100 the job is checked 11 times
    // with 10 pauses between, and with 0 it is checked once.
    for (uint32_t waited = 0;; waited += kJobPollMs) {
        // A failed query proves nothing about the job, so it counts as not ended.
        if (processes.JobActiveProcesses(job, running) != kDvErrorSuccess) {
            return false;
        }
        if (running == 0) {
            return true;
        }
        if (waited >= timeoutMs || system.clock == nullptr) {
            return false;
        }
        system.clock->SleepMs(kJobPollMs);
    }
}

} // namespace

// True means the helper ended within its wait; its exit code is not looked at, so the caller has
// to read the driver to learn whether Dolby Vision is off. False covers a helper that could not be
// started and one that overran, even if it was then ended. system.processes must be set, while log
// may be null.
bool StartExitHelper(DvSystem& system, uint32_t displayId, bool partner) {
    IDvProcesses& processes = *system.processes;
    std::wstring folder;
    std::wstring module;
    if (processes.SystemFolder(folder) != kDvErrorSuccess ||
        processes.LibraryModulePath(module) != kDvErrorSuccess) {
        return false;
    }
    const std::wstring rundll = folder + std::wstring(kDvRundllFileName);
    const std::wstring commandLine =
        DvRundllCommandLine(rundll, module, kDvExitHelperEntry, DvExitHelperArguments(displayId, partner));
    // The helper runs in a job of its own, and so does every process it starts (its partner): ending the
    // job ends them all, also a partner whose helper was ended while it waited for it, and a restorer that
    // dies leaves none of them running. Where the helper cannot have a job (Windows 7 runs no job inside
    // another), it starts without one: it is then still in the jobs this process is in.
    const CDvOwnedKernelHandle job(processes, processes.CreateKillOnCloseJob().handle);
    DvKernelHandle started = 0;
    // inJob records whether the job really holds the helper, and the clean-up below depends on it.
    // A failed start in the job falls through to the plain start.
    const bool inJob = job.Get() != 0 && processes.StartWaitableHelperInJob(rundll, commandLine, job.Get(),
                                                                            started) == kDvErrorSuccess;
    if (!inJob && processes.StartWaitableHelper(rundll, commandLine, started) != kDvErrorSuccess) {
        // Reset so that a failed start cannot leave a handle value behind for the owner below.
        started = 0;
    }
    const CDvOwnedKernelHandle process(processes, started);
    if (process.Get() == 0) {
        return false;
    }
    const uint32_t waitMs = partner ? kDvExitHelperPartnerWaitMs : kDvExitHelperWaitMs;
    const uint32_t wait = processes.Wait(process.Get(), waitMs);
    // A wait that failed is handled like one that timed out: in neither case is it known that the
    // helper has finished.
    if (wait != kDvWaitObject0) {
        // Its display request may still come, or its partner's: end them now, not during whatever the
        // caller does next.
        bool ended = inJob && EndJob(system, job.Get(), kDvExitHelperEndWaitMs);
        if (!ended) {
            // No job, or it could not be ended: the helper itself at least.
            (void)processes.Terminate(process.Get(), kDvExitHelperEndedCode);
            // With a job that could not be ended, the helper's own end is not enough, because a
            // partner may still run in it; hence ended stays false when inJob is set. The wait
            // comes first in the condition, so it happens either way.
            ended = processes.Wait(process.Get(), kDvExitHelperEndWaitMs) == kDvWaitObject0 && !inJob;
        }
        if (system.log != nullptr)
            system.log->Format("Dolby Vision output: exit helper%s still running after %u ms; %s.",
                               partner ? " partner" : "", waitMs, ended ? "ended it" : "could not end it");
        return false;
    }
    if (inJob) {
        // The helper ended; a process it started that did not (it could not end it) is ended now.
        (void)EndJob(system, job.Get(), kDvExitHelperEndWaitMs);
    }
    return true;
}

// Works on the display id held at the start and does not re-bind, so the caller binds the target
// beforehand. The helper's end only opens the polling; the driver's mode reading off or SDR is
// what returns true. A failed read merely uses up a poll.
bool EndDriverDv(CDvDisplaySession& session) {
    const uint32_t displayId = session.Target().displayId;
    session.Log().Format("Dolby Vision phase: driver exit helper begin, display %u.", displayId);
    if (!StartExitHelper(session.System(), displayId, false)) {
        return false;
    }
    for (uint32_t poll = 0; poll < kDvEndDriverDvPolls; ++poll) {
        // The pause comes before each poll but the first, so a driver that is already done costs
        // no delay and no time is lost after the last poll.
        if (poll > 0) {
            session.System().clock->SleepMs(kDvEndDriverDvPollMs);
        }
        DvNvHdrColorData hdr;
        if (DvReadDriverHdr(session.Driver(), displayId, hdr) == kDvNvOk && DvDriverHdrIsSdr(hdr.hdrMode)) {
            return true;
        }
    }
    return false;
}

// ---- the desktop mode reset ----

namespace {

constexpr uint32_t kResetPollMs = 50;
// 40 polls have 39 pauses of 50 ms between them, about 1.95 s plus the reads; the 60 of the
// special case come to about 2.95 s.
constexpr uint32_t kResetPolls = 40;
constexpr uint32_t kSpecialResetPolls = 60;

bool Is4k(uint32_t width, uint32_t height) {
    return width == 3840 && height == 2160;
}

// Both ends count: 23998 and 24002 lie within 23998 to 24002, 24003 does not. For the driver's
// refresh this gives 2 mHz of tolerance either side of 24.000 or 23.976 Hz.
bool In(uint32_t value, uint32_t low, uint32_t high) {
    return value >= low && value <= high;
}

// One mode reset with its probes. Run and ProbeOnce store their reading in m_last and At24000
// judges that reading, so it is meaningful only right after one of them; StillSdr reads the
// display afresh. The prober notes the target when the object is made, so the object must exist
// before the first Reset for a moved target to be noticed.
class CDvModeReset {
public:
    CDvModeReset(CDvDisplaySession& session, const DvDevModeW& saved, bool special)
        : m_session(session), m_saved(saved), m_special(special), m_prober(session) {}

    // Up to polls probes 50 ms apart; true at the first that verifies.
    bool Run(const char* label, uint32_t polls) {
        const uint64_t start = m_session.System().clock->TickMs();
        for (uint32_t i = 0; i < polls; ++i) {
            if (i > 0) {
                m_session.System().clock->SleepMs(kResetPollMs);
            }
            m_last = m_prober.Probe(m_session);
            const bool verified = Verifies(m_last);
            // Only the first, the last and the verifying probe are logged, which keeps a run of 60
            // polls to two lines at most.
            if (i == 0 || i + 1 == polls || verified) {
                LogProbe(label, m_session.System().clock->TickMs() - start, m_last);
            }
            if (verified) {
                return true;
            }
        }
        return false;
    }

    // One probe, logged with label; whether it verifies.
    bool ProbeOnce(const char* label) {
        const uint64_t start = m_session.System().clock->TickMs();
        m_last = m_prober.Probe(m_session);
        LogProbe(label, m_session.System().clock->TickMs() - start, m_last);
        return Verifies(m_last);
    }

    // The last probe shows the reset that landed at 24.000 Hz: every read done, the same target name and
    // id, no HDR, Windows at 3840x2160 23 or 24 Hz, the driver at 3840x2160 24.000 Hz.
    bool At24000() const {
        const DvDesktopProbe& p = m_last;
        return p.AllRead() && !m_prober.Changed() && DvDriverHdrIsSdr(p.hdrMode) &&
               Is4k(p.desktop.Width(), p.desktop.Height()) && In(p.desktop.Frequency(), 23, 24) &&
               Is4k(p.timing.hVisible, p.timing.vVisible) && In(p.timing.etc.rrx1k, 23998, 24002);
    }

    // Windows HDR off and the driver's output mode SDR.
    bool StillSdr() {
        uint32_t output = 0;
        // Only an exact 0 counts as Windows HDR being off; every other answer, like a failed
        // driver read, stops the retry.
        return WindowsHdrOn(m_session, m_session.Target().gdiName) == 0 &&
               DvReadOutputMode(m_session.Driver(), m_session.Target().displayId, output) == kDvNvOk &&
               output == kDvNvOutputModeSdr;
    }

    // The reset itself: CDS_RESET | CDS_FULLSCREEN with the saved request, logged.
    bool Reset(const DvNvTiming& previous) {
        const DvDisplayIdentity& id = m_session.Target();
        m_session.Log().Format(
            "DV recovery phase: target mode reset begin, %ls/%u %lux%lu %lu Hz; previous NV=%u "
            "mHz tag=0x%08x.",
            id.gdiName.c_str(), id.displayId, static_cast<unsigned long>(m_saved.Width()),
            static_cast<unsigned long>(m_saved.Height()), static_cast<unsigned long>(m_saved.Frequency()),
            previous.etc.rrx1k, previous.etc.status);
        // The reset flag makes Windows set the mode even if it equals the current one. That is
        // needed when Windows already reports 23 Hz while the driver still runs 24.000 Hz. Without
        // a registry flag the stored settings are not rewritten.
        const int32_t rc = m_session.System().display->ChangeDisplaySettingsExW(
            id.gdiName, &m_saved, kDvCdsReset | kDvCdsFullscreen);
        m_session.Log().Format("DV recovery: target mode reset returned %ld; no custom-trial rollback.",
                               static_cast<long>(rc));
        // Any other result, a requested restart included, is a failure. Success only means the
        // request was accepted, so the caller still probes.
        return rc == kDvDispChangeSuccessful;
    }

private:
    bool Verifies(const DvDesktopProbe& p) const {
        // Only Dolby Vision is refused here, not HDR in general. A tagged timing fails whatever
        // its size and refresh.
        if (!p.AllRead() || p.hdrMode == kDvNvHdrModeDolbyVision ||
            p.timing.etc.status == kDvNvTimingStatusHdmiVic) {
            return false;
        }
        // In the special case the driver itself must be at 23.976 Hz: 23976 mHz passes and 24000
        // fails here, whatever the family rule in DesktopMatches would say about it.
        if (m_special &&
            !(Is4k(p.timing.hVisible, p.timing.vVisible) && In(p.timing.etc.rrx1k, 23974, 23978))) {
            return false;
        }
        // Hands over the probe's own timing, so desktop and refresh are judged from the same probe
        // and the driver is not asked again.
        return DesktopMatches(m_session, m_session.Target(), m_saved, p.desktop, &p.timing);
    }

    // The names come from the session after the probe's re-bind, so a target that moved shows its
    // new name. An unread HDR mode is printed as -1, since 0 would look like "off".
    void LogProbe(const char* label, uint64_t ms, const DvDesktopProbe& p) const {
        const DvDisplayIdentity& id = m_session.Target();
        m_session.Log().Format(
            "DV recovery desktop %s at %llu ms: target=%ls/%u physical=%ls, bound=%d GDI-read=%d GDI=%lux%lu "
            "%lu Hz, "
            "NV-HDR-read=%d mode=%d, NV-timing-read=%d NV=%ux%u %u mHz tag=0x%08x.",
            label, static_cast<unsigned long long>(ms), id.gdiName.c_str(), id.displayId,
            id.physicalPath.c_str(), p.bound ? 1 : 0, p.gdiRead ? 1 : 0,
            static_cast<unsigned long>(p.desktop.Width()), static_cast<unsigned long>(p.desktop.Height()),
            static_cast<unsigned long>(p.desktop.Frequency()), p.hdrRead ? 1 : 0,
            p.hdrRead ? static_cast<int>(p.hdrMode) : -1, p.timingRead ? 1 : 0,
            static_cast<unsigned>(p.timing.hVisible), static_cast<unsigned>(p.timing.vVisible),
            p.timing.etc.rrx1k, p.timing.etc.status);
    }

    CDvDisplaySession& m_session;
    DvDevModeW m_saved;
    bool m_special;
    CDvDesktopProber m_prober;
    DvDesktopProbe m_last;
};

} // namespace

// Sets the saved mode and polls until it verifies. Only the special case gets a second try, and
// only while the display shows the one known wrong outcome, 24.000 Hz without HDR, on an unmoved
// target with the journal unchanged. No path calls Reset more than twice. previous is the timing
// from before the reset; it selects the special case and goes into the log.
bool ResetTargetMode(CDvDisplaySession& session, const DvDevModeW& saved, const DvNvTiming& previous) {
    if (!session.Rebind(DvRebindRule::Bound)) {
        return false;
    }
    // Saved 3840x2160 at 23 Hz with a previous link timing of 24000 mHz is special. The same
    // desktop with a previous timing of 23976 mHz is not: it gets 40 polls and no retry.
    const bool special = Is4k(saved.Width(), saved.Height()) && saved.Frequency() == 23 &&
                         Is4k(previous.hVisible, previous.vVisible) && In(previous.etc.rrx1k, 23998, 24002);
    CDvModeReset reset(session, saved, special);
    if (!reset.Reset(previous)) {
        return false;
    }
    if (reset.Run("first reset", special ? kSpecialResetPolls : kResetPolls)) {
        return true;
    }
    // A retry would be another write, so it is considered only if the journal on disk still equals
    // the record being restored.
    if (!special || !reset.At24000() || !session.Journal().MatchesDisk(session.Record())) {
        return false;
    }
    session.System().clock->SleepMs(kResetPollMs);
    // The first reset may have landed late; probing again before each further step avoids
    // resetting a display that is already right.
    if (reset.ProbeOnce("before retry")) {
        return true;
    }
    // If either condition fails, only the test is skipped. The probe that follows may still
    // verify; otherwise the same conditions end the attempt there.
    if (reset.At24000() && reset.StillSdr()) {
        const int32_t rc =
            session.System().display->ChangeDisplaySettingsExW(session.Target().gdiName, &saved, kDvCdsTest);
        session.Log().Format("DV recovery: exact desktop mode test returned %ld on %ls/%u.",
                             static_cast<long>(rc), session.Target().gdiName.c_str(),
                             session.Target().displayId);
        if (rc != kDvDispChangeSuccessful || !session.Journal().MatchesDisk(session.Record())) {
            return false;
        }
    }
    if (reset.ProbeOnce("after test")) {
        return true;
    }
    // Evaluated left to right, with the write last: the display's state, a fresh bind of the
    // target, the journal, then Reset. Moving Reset forward would write before the target and the
    // journal were confirmed again.
    if (!reset.At24000() || !reset.StillSdr() || !session.Rebind(DvRebindRule::Bound) ||
        !session.Journal().MatchesDisk(session.Record()) || !reset.Reset(previous)) {
        return false;
    }
    return reset.Run("guarded retry", kResetPolls);
}

// ---- the output colour ----

namespace {

// These limits all count from the moment the CDvColourRestore object is made, not from the set. A
// set made at 200 ms therefore leaves about 1700 ms for reading back, one made at 500 ms about
// 1400 ms.
constexpr uint64_t kColourBeforeSetMs = 550;
constexpr uint64_t kColourAfterSetMs = 1900;
constexpr uint64_t kColourRepeatFromMs = 950;
constexpr uint64_t kColourRepeatUntilMs = 1750;
constexpr uint32_t kColourPauseMs = 75;

// Restores the colour under one running clock: BeforeSet waits for a steady display and the
// driver's consent, Set writes, AfterSet reads back and may write once more. They communicate
// through m_result. Each Probe overwrites its reading and text, while supportedStatus and
// setStatus last until the next query or set.
class CDvColourRestore {
public:
    explicit CDvColourRestore(CDvDisplaySession& session)
        : m_session(session), m_saved(DvDesktopModeForRestore(session.Record().SavedDesktop())),
          m_t0(session.System().clock->TickMs()) {}

    DvColourRestoreResult Run() {
        // When the time runs out, the text left by the last attempt is the reason the caller gets.
        if (!BeforeSet()) {
            return m_result;
        }
        // BeforeSet also returns true for a colour that is already right; nothing is written then.
        if (m_result.Restored()) {
            return m_result;
        }
        if (!m_session.Journal().MatchesDisk(m_session.Record())) {
            m_result.text = DvColourRestoreText::TargetRecheckFailed;
            return m_result;
        }
        Set();
        // Read back even if the set reported an error, because the colour on the link decides.
        if (AfterSet()) {
            return m_result;
        }
        // With the colour readable, the last probe would report a mere mismatch, so the driver's
        // refusal replaces that text. If the colour could not be read, the probe's own reason
        // stays.
        if (m_result.setStatus != kDvNvOk && m_result.getOk) {
            m_result.text = m_result.setStatus == kDvNvNotSupported ? DvColourRestoreText::NotSupported
                                                                    : DvColourRestoreText::SetFailed;
        }
        return m_result;
    }

private:
    uint64_t Elapsed() const { return m_session.System().clock->TickMs() - m_t0; }

    // One colour probe: re-bind, settle, read the colour; logs it and sets the result's text.
    bool Probe(const char* label, bool allowOwnedChange) {
        // Before the set the target must still be bound as it was. Afterwards the program's own
        // write may have altered it, so owned changes are allowed.
        m_result.bound = m_session.Rebind(allowOwnedChange ? DvRebindRule::OwnedChange : DvRebindRule::Bound);
        // Cleared before the bind is examined, so a failed bind or an unsettled desktop cannot
        // carry over values from the probe before it.
        m_result.getOk = false;
        m_result.actual = DvNvColorData{};
        m_result.getStatus = kDvColourStatusNotAsked;
        m_result.milliHz = 0;
        m_result.tag = 0;
        DvNvTiming timing{};
        DvDevModeW desktop;
        m_settled = false;
        if (m_result.bound) {
            m_settled = DesktopSettled(m_session, m_session.Target(), m_saved, timing, &desktop);
            m_result.milliHz = timing.etc.rrx1k;
            m_result.tag = timing.etc.status;
            // The colour is asked for only on a settled desktop, since a value read during a mode
            // change says nothing about the final state.
            if (m_settled) {
                m_result.getStatus =
                    DvReadOutputColour(m_session.Driver(), m_session.Target().displayId, m_result.actual);
                m_result.getOk = m_result.getStatus == kDvNvOk;
            }
        }
        const DvRecoveryRecord& r = m_session.Record();
        const DvNvColorData& a = m_result.actual;
        const DvDisplayIdentity& id = m_session.Target();
        // In this line "refresh" is the outcome of the re-bind and "mode" tells whether the
        // desktop settled; neither is a rate or a mode number.
        m_session.Log().Format(
            "DV colour %s: target=%ls GDI=%ls id=%u %lux%lu Win32Hz=%lu mHz=%u tag=0x%08x refresh=%d mode=%d "
            "GET=%d "
            "expected format/bpc/range/policy/colorimetry/depth=%u/%d/%u/%d/%u/%d actual=%u/%d/%u/%d/%u/%d "
            "at %llu "
            "ms.",
            label, id.physicalPath.c_str(), id.gdiName.c_str(), id.displayId,
            static_cast<unsigned long>(desktop.Width()), static_cast<unsigned long>(desktop.Height()),
            static_cast<unsigned long>(desktop.Frequency()), m_result.milliHz, m_result.tag,
            m_result.bound ? 1 : 0, m_settled ? 1 : 0, m_result.getStatus,
            static_cast<unsigned>(r.SavedColourFormat()), r.SavedBpc(),
            static_cast<unsigned>(r.SavedDynamicRange()), r.SavedPolicy(),
            static_cast<unsigned>(r.SavedColorimetry()), static_cast<int>(DvSavedColourRecord(r).depth),
            static_cast<unsigned>(a.colorFormat), static_cast<int>(a.bpc),
            static_cast<unsigned>(a.dynamicRange), static_cast<int>(a.colorSelectionPolicy),
            static_cast<unsigned>(a.colorimetry), static_cast<int>(a.depth),
            static_cast<unsigned long long>(Elapsed()));
        // The earliest stage that failed names the text, so an unsettled timing is not reported as
        // a failed colour read.
        if (!m_result.bound) {
            m_result.text = DvColourRestoreText::TargetRecheckFailed;
        } else if (!m_settled) {
            m_result.text = DvColourRestoreText::TimingUnsettled;
        } else if (!m_result.getOk) {
            m_result.text = DvColourRestoreText::GetFailed;
        } else if (DvColourMatchesSaved(r, a)) {
            m_result.text = DvColourRestoreText::Restored;
        } else {
            m_result.text = DvColourRestoreText::Mismatch;
        }
        // True means the colour was read, not that it is right: a mismatch returns true as well,
        // and callers check Restored() separately.
        return m_settled && m_result.getOk;
    }

    // Sends the complete saved colour with the query command, so the driver answers for the
    // current timing without changing the output. A missing entry point gives a status that
    // BeforeSet reports as a failed query.
    int32_t AskSupported() {
        DvNvColorData request = DvSavedColourRecord(m_session.Record());
        request.cmd = kDvNvColorCmdIsSupportedColor;
        m_result.supportedStatus =
            m_session.Driver().ColorControl != nullptr
                ? m_session.Driver().ColorControl(m_session.Target().displayId, &request)
                : kDvNvNoImplementation;
        m_session.Log().Format("DV colour IS_SUPPORTED_COLOR=%d target=%ls/%u mHz=%u tag=0x%08x at %llu ms.",
                               m_result.supportedStatus, m_session.Target().physicalPath.c_str(),
                               m_session.Target().displayId, m_result.milliHz, m_result.tag,
                               static_cast<unsigned long long>(Elapsed()));
        return m_result.supportedStatus;
    }

    // Only writes and keeps the status; a repeated set replaces the first one's status. Both
    // callers compare the journal with the record directly before calling it.
    void Set() {
        DvNvColorData request = DvSavedColourRecord(m_session.Record());
        request.cmd = kDvNvColorCmdSet;
        m_result.setStatus = m_session.Driver().ColorControl != nullptr
                                 ? m_session.Driver().ColorControl(m_session.Target().displayId, &request)
                                 : kDvNvNoImplementation;
        m_session.Log().Format("DV colour SET=%d target=%ls/%u mHz=%u tag=0x%08x at %llu ms.",
                               m_result.setStatus, m_session.Target().physicalPath.c_str(),
                               m_session.Target().displayId, m_result.milliHz, m_result.tag,
                               static_cast<unsigned long long>(Elapsed()));
    }

    // Until 550 ms: true when the set may go ahead (or the colour is already restored), false when the
    // time ran out.
    bool BeforeSet() {
        while (Elapsed() < kColourBeforeSetMs) {
            if (Probe("before SET", false)) {
                if (m_result.Restored()) {
                    return true;
                }
                // Kept here because the second probe overwrites m_result.
                const uint32_t firstMilliHz = m_result.milliHz;
                const int32_t supported = AskSupported();
                // Not final: the loop asks again until the time is up, as the answer can change
                // once the timing does.
                if (supported == kDvNvNotSupported) {
                    m_result.text = DvColourRestoreText::NotSupported;
                } else if (supported != kDvNvOk) {
                    m_result.text = DvColourRestoreText::SupportQueryFailed;
                } else {
                    const bool read = Probe("before SET commit", false);
                    // Two probes must agree on the refresh around the support query. With 60000
                    // mHz first and 59940 second, the driver's answer was for another timing, so
                    // the loop starts over.
                    if (read && m_result.milliHz == firstMilliHz) {
                        return true;
                    }
                    // The colour was readable but the refresh moved, so the probe's text is
                    // replaced. If the probe itself failed, its own reason is kept.
                    if (m_result.getOk) {
                        m_result.text = DvColourRestoreText::TimingUnsettled;
                    }
                }
            }
            // Not cut to the limit: a pause begun at 540 ms ends at about 615, and the loop then
            // stops without another probe.
            m_session.System().clock->SleepMs(kColourPauseMs);
        }
        return false;
    }

    // Until 1900 ms: true when the colour reads restored.
    bool AfterSet() {
        bool repeated = false;
        while (Elapsed() < kColourAfterSetMs) {
            const bool read = Probe("after SET", true);
            if (read && m_result.Restored()) {
                return true;
            }
            const uint64_t now = Elapsed();
            // One repeat at most, and only inside the window. Its upper end fits the limit below:
            // 1750 ms plus the 75 ms pause is 1825, and another 75 ms in reserve makes exactly
            // 1900.
            if (!repeated && read && now >= kColourRepeatFromMs && now <= kColourRepeatUntilMs &&
                m_session.Journal().MatchesDisk(m_session.Record())) {
                // Marked before the outcome is known, so a repeat that is abandoned halfway is not
                // attempted again.
                repeated = true;
                const uint32_t milliHz = m_result.milliHz;
                const uint32_t displayId = m_session.Target().displayId;
                m_session.System().clock->SleepMs(kColourPauseMs);
                const bool again = Probe("before retry", true);
                // The set is repeated only if refresh and display id stayed the same across the
                // pause and enough time is left to read the result.
                if (again && m_result.milliHz == milliHz && m_session.Target().displayId == displayId &&
                    Elapsed() + kColourPauseMs <= kColourAfterSetMs) {
                    if (m_result.Restored()) {
                        return true;
                    }
                    // The journal is compared again because the pause, the probe and the query
                    // have passed since the last comparison.
                    if (AskSupported() == kDvNvOk && m_session.Journal().MatchesDisk(m_session.Record())) {
                        Set();
                    }
                }
            }
            // Read anew, since the repeat above may have used up most of the time.
            const uint64_t elapsed = Elapsed();
            if (elapsed >= kColourAfterSetMs) {
                break;
            }
            // The last pause is shortened to end at the limit: at 1860 ms it is 40 ms, not 75.
            m_session.System().clock->SleepMs(
                static_cast<uint32_t>(std::min<uint64_t>(kColourPauseMs, kColourAfterSetMs - elapsed)));
        }
        return false;
    }

    CDvDisplaySession& m_session;
    DvDevModeW m_saved;
    uint64_t m_t0;
    bool m_settled = false;
    DvColourRestoreResult m_result;
};

} // namespace

DvColourRestoreResult RestoreOutputColour(CDvDisplaySession& session) {
    // With a saved desktop that cannot be restored there is no mode to settle on, so the default
    // result is returned and the driver is neither asked nor written.
    if (!DvSavedDesktopRestorable(session.Record().SavedDesktop())) {
        return {};
    }
    return CDvColourRestore(session).Run();
}

// ---- ACM/WCG ----

bool RestoreWcg(CDvDisplaySession& session) {
    const DvRecoveryRecord& record = session.Record();
    const uint32_t flags = record.WcgFlags();
    // Without this flag the record gives no leave to touch the preference, so there is nothing to
    // restore and the step counts as done.
    if ((flags & kDvWcgMaySet) == 0) {
        return true;
    }
    const bool expectedEnabled = (flags & kDvWcgWasEnabled) != 0;
    int expectedMode = -1; // any mode but HDR
    // Windows HDR turned off for the session outranks the snapshot: HDR must be the active mode
    // again. Otherwise snapshot values 1 and 2 stand for modes 0 and 1, and any other value leaves
    // the mode open except for HDR.
    if (record.WindowsHdrOff() != 0) {
        expectedMode = kDvColourModeHdr;
    } else if (record.WcgSnapshotMode() == 1 || record.WcgSnapshotMode() == 2) {
        expectedMode = static_cast<int>(record.WcgSnapshotMode()) - 1;
    }
    constexpr uint32_t kPolls = 12;
    constexpr uint32_t kPollMs = 50;
    // Three matching polls in a row are required, so one passing reading does not end the restore.
    // An untouched display passes at the third poll, after 100 ms of pauses; if the setter runs in
    // the first poll, success comes at the fourth at the earliest.
    constexpr uint32_t kRun = 3;
    uint32_t run = 0;
    bool setterRan = false;
    for (uint32_t poll = 0; poll < kPolls; ++poll) {
        if (poll > 0) {
            session.System().clock->SleepMs(kPollMs);
        }
        const bool bound = session.Rebind(setterRan ? DvRebindRule::OwnedChange : DvRebindRule::Bound);
        bool enabled = false;
        int mode = kDvColourModeUnread;
        const int read = bound ? ReadWcg(session, session.Target().gdiName, enabled, mode) : -1;
        const bool modeOk = expectedMode >= 0 ? mode == expectedMode : mode != kDvColourModeHdr;
        // WCG as the active mode contradicts a preference expected to be off, so it fails even if
        // the enabled flag already reads off.
        const bool match = bound && read == 1 && enabled == expectedEnabled &&
                           (mode != kDvColourModeWcg || expectedEnabled) && modeOk;
        run = match ? run + 1 : 0;
        if (poll == 0 || run == kRun) {
            session.Log().Format("DV ACM recovery: expected enabled=%d mode=%d, read=%d enabled=%d mode=%d, "
                                 "target=%ls/%u.",
                                 expectedEnabled ? 1 : 0, expectedMode, read, enabled ? 1 : 0, mode,
                                 session.Target().gdiName.c_str(), session.Target().displayId);
        }
        if (run == kRun) {
            return true;
        }
        // The setter runs once at most, and only for a wrong preference that was really read. If
        // just the mode differs, for example because HDR is not back yet, the loop keeps waiting,
        // since the setter is given only the enabled state.
        if (!setterRan && read == 1 &&
            (enabled != expectedEnabled || (mode == kDvColourModeWcg && !expectedEnabled))) {
            // Last check before the write: a changed journal or a lost target ends the step with
            // nothing written.
            if (!session.Journal().MatchesDisk(record) || !session.Rebind(DvRebindRule::Bound)) {
                return false;
            }
            // The setter reads Windows' paths itself; the target is bound again right before its write.
            const bool verified = SetWcg(session, session.Target().gdiName, expectedEnabled,
                                         [&session] { return session.Rebind(DvRebindRule::Bound); });
            // Set even if the setter could not verify its write. From here on re-binds accept
            // owned changes, and the remaining polls decide the result.
            setterRan = true;
            session.Log().Format("DV ACM recovery: SET_WCG_STATE requested=%d verified immediately=%d.",
                                 expectedEnabled ? 1 : 0, verified ? 1 : 0);
        }
    }
    // The polls ran out before three matches in a row; a match that began only in the last two
    // polls is not enough.
    return false;
}

} // namespace SIGWEAVE
