// CDvOutput::Enter: the preflight that proves the display eligible and in a known SDR state, the
// journal written before every kind of change, one attempt (output colour, desktop mode, tagged CTA
// timing, driver Dolby Vision) verified by reading the display back, the rollback through RestoreDisplay
// and the single retry at the partner rate.
//
// The current record changes only through Commit: a copy is changed and saved, and becomes the current
// record only once the journal holds it, so a failed save leaves the record equal to the disk and the
// rollback's MatchesDisk can still accept it.
#include "sigweave/output/session/dv_output.h"

#include "sigweave/output/colour/acm_guard.h"
#include "sigweave/output/colour/advanced_colour.h"
#include "sigweave/output/colour/display_state.h"
#include "sigweave/output/display/capability_word.h"
#include "sigweave/output/display/topology.h"
#include "sigweave/output/journal/recovery_journal.h"
#include "sigweave/output/mode/cta_timing.h"
#include "sigweave/output/mode/mode_selection.h"
#include "sigweave/output/mode/selection_on_driver.h"
#include "sigweave/output/session/enter_requests.h"
#include "sigweave/output/session/restore_checks.h"
#include "sigweave/output/session/restore_display.h"
#include "sigweave/output/session/restore_reads.h"
#include "sigweave/platform/display_api.h"
#include "sigweave/platform/display_records.h"
#include "sigweave/platform/nvapi/colour_records.h"
#include "sigweave/platform/nvapi/edid_records.h"
#include "sigweave/platform/nvapi/infoframe_records.h"
#include "sigweave/platform/nvapi/nvapi_table.h"
#include "sigweave/platform/nvapi/timing_records.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <span>
#include <string>

namespace SIGWEAVE {

namespace {

// The loops sleep between reads and not before the first, so 25 polls sleep at most 24 x 100 ms =
// 2.4 s, 30 polls 2.9 s and 8 polls 0.7 s, plus the time of the reads themselves.
constexpr uint32_t kPollMs = 100;
constexpr uint32_t kOutputModePolls = 25;
constexpr uint32_t kTaggedTimingPolls = 30;
constexpr uint32_t kRetrySettlePolls = 8;
constexpr std::size_t kMode7FirstValueLimit = 31;
constexpr uint32_t kHdrCapabilityDolbyVision = 0x20;

// An attempt's result.
constexpr int kEntered = 0;
// The failure may depend on the timing row, so after a complete rollback Run may try the partner
// rate.
constexpr int kRetryable = 1;
// A failure that another rate is not expected to cure, such as a lost target or a failed journal
// save: Run rolls back and stops.
constexpr int kFailed = 2;

std::span<const std::byte> Bytes(const DvNvHdrColorData& hdr) {
    return std::as_bytes(std::span(&hdr, 1));
}
std::span<const std::byte> Bytes(const DvNvColorData& colour) {
    return std::as_bytes(std::span(&colour, 1));
}

double Hz(uint32_t milliHz) {
    return milliHz / 1000.0;
}

// VELMOR_DV_MODE7_FIRST as 8-bit text: "<default>" when unset, empty or longer than 31 characters.
std::string Mode7FirstValue(IDvEnvironment* environment) {
    const std::optional<std::wstring> value =
        environment != nullptr ? environment->GetVariable(L"VELMOR_DV_MODE7_FIRST") : std::nullopt;
    if (!value || value->empty() || value->size() > kMode7FirstValueLimit) {
        return "<default>";
    }
    std::string text;
    for (const wchar_t unit : *value) {
        // Works on single wchar_t units and turns anything outside ASCII into a question mark, so
        // the result fits the 8-bit log line.
        text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return text;
}

bool Mode7FirstOff(const std::string& value) {
    std::string lower;
    for (const char c : value) {
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    // The text "<default>" is none of these words, so an unset, empty or overlong variable leaves
    // the mode-7-first order on, and so does an unknown word.
    return lower == "0" || lower == "off" || lower == "false";
}

// The entry without callbacks of a preview: it never reaches a step that asks them.
const DvEnterCallbacks kNoCallbacks{};

} // namespace

// One entry or preview, living for a single call of CDvOutput. It keeps references to the output,
// the session and the caller's callbacks, which must all outlive it. SelectMode reads the display
// and chooses a row, Preflight captures what a restore needs, PrepareJournal stores it, Attempt
// writes to the display and Rollback undoes it. Results leave through the output's fields, the
// last entry result and the return value.
class CDvEntry {
public:
    CDvEntry(CDvOutput& output, std::wstring_view display, const DvEnterCallbacks& callbacks)
        : m_output(output), m_session(output.m_session), m_system(output.m_system),
          m_log(*output.m_system.log), m_journal(m_session.Journal()), m_callbacks(callbacks),
          m_record(m_session.Record()), m_gdiName(display), m_api(m_session.Driver()) {
        // confirmTarget: the re-bind follows a rename of the same target (journal first), then the
        // player's rename hook, then whether the entry is still wanted.
        DvTargetConfirmation confirmation;
        confirmation.rule = DvRebindRule::FollowRename;
        confirmation.followRename = m_callbacks.followRename;
        confirmation.stillWanted = m_callbacks.stillWanted;
        m_session.SetConfirmation(std::move(confirmation));
    }

    // The confirmation's callables are the caller's: they do not outlive the entry.
    ~CDvEntry() { m_session.SetConfirmation({}); }
    CDvEntry(const CDvEntry&) = delete;
    CDvEntry& operator=(const CDvEntry&) = delete;

    bool Run(double fps, int sizeRequest);
    DvEntryPreview Preview(double fps, int sizeRequest);

private:
    CDvDisplaySession& Colour() { return m_session; }
    // The target's display id (the record is reset by a verified rollback; confirmTarget keeps the id).
    uint32_t Id() const { return m_displayId; }
    void SetResult(int result) { m_output.m_context.LastEntryResult().exchange(result); }
    // An absent callback means that the entry is still wanted.
    bool StillWanted() { return !m_callbacks.stillWanted || m_callbacks.stillWanted(); }
    bool TargetUnchanged() { return m_session.TargetUnchanged(); }

    // ---- the record ----
    // Saves a changed copy of the current record and makes it current once the journal holds it.
    template <typename Change>
    bool Commit(Change change) {
        DvRecoveryRecord next = m_record;
        change(next);
        if (!m_journal.Save(next)) {
            return false;
        }
        m_record = next;
        return true;
    }

    // ---- reads ----
    bool ReadColour(DvNvColorData& colour) {
        // Reset first because Attempt reuses one variable for several reads, and no field of an
        // earlier reading should go to the driver with the next request.
        colour = DvNvColorData{};
        colour.cmd = kDvNvColorCmdGet;
        return DvReadOutputColour(m_api, Id(), colour) == kDvNvOk;
    }
    bool ReadHdr(DvNvHdrColorData& hdr) {
        hdr = DvNvHdrColorData{};
        return DvReadDriverHdr(m_api, Id(), hdr) == kDvNvOk;
    }
    bool ReadTiming(DvNvTiming& timing) { return DvReadCurrentTiming(m_api, Id(), timing) == kDvNvOk; }
    bool ReadDesktop(DvDevModeW& desktop) { return DvReadCurrentDesktop(m_system, m_gdiName, desktop); }
    int Snapshot() { return SnapshotDisplayState(m_session, m_gdiName, m_snapshot); }

    bool ConfirmTarget();
    bool Guard(std::string_view label) {
        bool switchedOff = false;
        const bool ok = AcmGuard(m_session, label, switchedOff);
        m_gdiName = m_record.GdiName(); // the guard's confirmations may have followed a rename
        // Stays set once a guard has switched something off, so the carrier step in Attempt sees
        // it even when a later guard had nothing to do.
        m_acmDisabled = m_acmDisabled || switchedOff;
        return ok;
    }

    bool Preflight(double fps, int sizeRequest);
    bool SelectMode(double fps, int sizeRequest);
    // Logs a refusal of the mode selection's steps and keeps its line; false.
    bool Refuse(const char* format, ...) SWV_PRINTF_FORMAT(2, 3);
    bool PrepareJournal();
    bool WindowsHdrOffRule();
    bool CarryOriginalColour();
    int Attempt(std::size_t row, int winRate);
    int DriverDvStep(const char* label);
    int TaggedTimingStep(std::size_t row);
    bool RetryAfterSettledDesktop();
    bool Rollback();
    void LogInfoFrame(const char* label);

    CDvOutput& m_output;
    CDvDisplaySession& m_session;
    DvSystem& m_system;
    DvLog& m_log;
    CDvRecoveryJournal& m_journal;
    const DvEnterCallbacks& m_callbacks;
    // Being a reference, it lets SelectMode's new record and Commit's copies land in the session's
    // own record, and the session is what RestoreDisplay is given.
    DvRecoveryRecord& m_record; // the session's
    std::wstring m_gdiName;
    uint32_t m_displayId = 0;
    const CDvNvApi& m_api; // the session's
    DvDisplayState m_snapshot = DvClearedDisplayState();
    // Read by SelectMode before anything is changed. Mode requests are built from it, and the
    // retry waits until the desktop equals it again.
    DvDevModeW m_savedDesktop;
    DvModeChoice m_choice;
    int m_code = 0;
    double m_fps = 0.0;
    uint64_t m_start = 0;
    // What the WCG capture read (ReadWcg): its result, enabled and mode.
    int m_wcgRead = -1;
    // This value and the mode count only when m_wcgRead is 1.
    bool m_wcgEnabled = false;
    int m_wcgMode = 0;
    bool m_acmDisabled = false;
    // The two requests stay unmodified once built: each write hands the driver a local copy.
    DvNvCustomDisplay m_taggedRequest{};
    DvNvHdrColorData m_dvRequest{};
    // Filled by SelectMode's eligibility read and handed on to Preflight as the first saved HDR
    // state.
    DvNvHdrColorData m_preflightHdr{};
    // The refusal line that Preview returns; it stays empty when a step refuses without a message.
    std::optional<std::string> m_refusal;
};

bool CDvEntry::Refuse(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    // A line longer than 1023 characters is cut here, so the log and m_refusal hold the same
    // shortened text.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    m_log.Format("%s", line);
    m_refusal = line;
    return false;
}

// Runs the same selection as a real entry, so both apply the same eligibility rules, and stops
// before the journal is saved or the display written. It can still replace the session's current
// record, because SelectMode starts a new one.
DvEntryPreview CDvEntry::Preview(double fps, int sizeRequest) {
    SetResult(kDvEntryResultNone);
    DvEntryPreview preview;
    preview.selected = SelectMode(fps, sizeRequest);
    if (preview.selected) {
        preview.choice = m_choice;
        preview.desktop = m_savedDesktop;
    } else {
        preview.refusal = m_refusal;
    }
    // Read last, so that it includes a result SelectMode has set, such as the rejected state or
    // the mapping without a switch.
    preview.lastEntryResult = m_output.LastEntryResult();
    return preview;
}

bool CDvEntry::ConfirmTarget() {
    const bool confirmed = m_session.ConfirmTarget();
    // Copied whether or not the confirmation succeeded, since a rename may have been followed
    // before a later part of the confirmation failed.
    m_gdiName = m_record.GdiName(); // the display name the rest of the entry uses
    return confirmed;
}

// Captures first and writes afterwards. A refusal before the first attempt needs no Rollback, as
// this entry has not yet written to the display. A failed attempt is rolled back at once, and at
// most one more attempt follows, at the partner rate.
bool CDvEntry::Run(double fps, int sizeRequest) {
    // Set when a restore failed or an earlier journal could not be dealt with. It is tested before
    // m_entered, so a blocked output refuses even while it counts as entered.
    if (m_output.m_blocked) {
        return false;
    }
    // An output that is already entered reports success without looking at the new frame rate or
    // size.
    if (m_output.m_entered) {
        return true;
    }
    SetResult(kDvEntryResultNone);
    m_fps = fps;
    if (!Preflight(fps, sizeRequest) || !PrepareJournal()) {
        return false;
    }

    // The record as the journal holds it before the first attempt, for the retry.
    const DvRecoveryRecord beforeAttempt = m_record;
    const std::size_t failedRow = m_choice.row;
    const int result = Attempt(m_choice.row, m_choice.windowsRefresh);
    if (result == kEntered) {
        return true;
    }
    if (!Rollback()) {
        return false;
    }
    // The cheap tests come first. The last one may poll for a while, so it is reached only when
    // the failure allows a retry, the rate has a partner and the entry is still wanted.
    if (result != kRetryable || PartnerRate(m_code) == 0 || !StillWanted() || !RetryAfterSettledDesktop()) {
        return false;
    }
    const std::optional<DvModeChoice> retry = SelectRetryRow(m_session, m_gdiName, failedRow, m_code);
    if (!retry) {
        return false;
    }
    // A verified rollback resets the record, so the captured originals are put back and saved
    // before anything is written again. The changed flags return to their values from before the
    // first attempt, which keeps a carried colour marked as changed.
    m_record = beforeAttempt;
    if (!m_journal.Save(m_record)) {
        return false;
    }
    if (Attempt(retry->row, retry->windowsRefresh) == kEntered) {
        return true;
    }
    // The result is not needed, since the entry has failed either way; a failed restore still
    // blocks the output inside Rollback.
    Rollback();
    return false;
}

// Reads the display, fills a new record with its identity and picks the row, without writing to
// the display. The order matters: the driver must be acquired before its table is used, and the
// display id must be stored before the HDR and capability reads, which go through Id(). Preflight
// continues from the record, the HDR state and the desktop left here.
bool CDvEntry::SelectMode(double fps, int sizeRequest) {
    if (Snapshot() != 0) {
        SetResult(kDvEntryResultStateRejected);
        return Refuse(
            "DV entry rejected before display changes: %s (Windows=%d source=%d driverHDR=%d output=%d "
            "DXGI=%d target=%s).",
            m_snapshot.reason, m_snapshot.windowsColourMode, m_snapshot.colourSource,
            m_snapshot.driverHdrMode, m_snapshot.driverOutputMode, m_snapshot.dxgiColourSpace,
            m_snapshot.target);
    }
    if (!m_session.AcquireDriver()) {
        return Refuse("Dolby Vision output: NVAPI is not available (no NVIDIA card or driver).");
    }
    m_record = m_journal.NewRecord();
    m_record.SetGdiName(m_gdiName);

    DvDisplayIdentity identity;
    identity.gdiName = m_gdiName;
    identity.displayId = DvDisplayIdOfGdiName(m_api, m_gdiName);
    if (identity.displayId == 0) {
        const std::string name = DvUtf8FromWide(m_gdiName);
        return Refuse("Dolby Vision output: %s is not an NVIDIA display.", name.c_str());
    }
    m_record.SetDisplayId(identity.displayId);
    m_displayId = identity.displayId;
    if (!FindPhysicalTarget(m_api, m_system, identity)) {
        return Refuse(
            "Dolby Vision output: physical HDMI target is unavailable, cloned or ambiguous; no display "
            "changes.");
    }
    m_record.SetPhysicalPath(identity.physicalPath);
    m_record.SetEdidManufactureId(identity.edidManufactureId);
    m_record.SetEdidProductCodeId(identity.edidProductCodeId);
    m_record.SetConnectorInstance(identity.connectorInstance);
    m_log.Format("Dolby Vision output: physical target %ls on %ls/%u.", identity.physicalPath.c_str(),
                 identity.gdiName.c_str(), identity.displayId);

    DvNvHdrColorData& hdr = m_preflightHdr;
    // A failed read and a display already in Dolby Vision are refused alike: this reading is the
    // basis of the saved state, and a rollback must not lead back into Dolby Vision.
    if (!ReadHdr(hdr) || hdr.hdrMode == kDvNvHdrModeDolbyVision) {
        return Refuse("Dolby Vision output: display state is unknown or already owned by another renderer.");
    }
    DvNvHdrCapabilities caps;
    caps.version = kDvNvHdrCapabilitiesVersion3;
    // A missing entry point, a failed call and capabilities without the word all end as nullopt,
    // and so in the same refusal.
    const std::optional<uint32_t> word =
        m_api.GetHdrCapabilities != nullptr && m_api.GetHdrCapabilities(Id(), &caps) == kDvNvOk
            ? DolbyVisionCapabilityWord(caps)
            : std::nullopt;
    if (!word) {
        return Refuse("Dolby Vision output: the display does not report Dolby Vision.");
    }
    // A block below version 2 skips the interface test; from version 2 on, the standard interface
    // must be present. A version 1 display therefore passes whatever its interface bits say.
    if (CapabilityVsvdbVersion(*word) >= 2 && !CapabilityHasStandardInterface(*word)) {
        return Refuse("Dolby Vision output: the display supports only low-latency Dolby Vision.");
    }
    m_log.Format("Dolby Vision output: the TV's Dolby Vision block: VSVDB v%u, 2160p60 %s, interface %u.",
                 CapabilityVsvdbVersion(*word), CapabilitySupports2160p60(*word) ? "yes" : "no",
                 CapabilityInterface(*word));

    if (!ReadDesktop(m_savedDesktop)) {
        return false; // an unreadable desktop refuses without a message
    }
    DvEntryModeRequest request;
    request.fps = fps;
    request.sizeRequest = sizeRequest;
    request.desktop = m_savedDesktop;
    request.capabilityWord = *word;
    request.gdiName = m_gdiName;
    request.allow1080p60 = m_output.m_context.Options().Option1080p60();
    const DvEntryMode mode = SelectEntryModeOnDriver(m_session, request);
    // SelectMode returns false here just as for an ordinary refusal, so the last entry result is
    // what tells the two apart.
    if (mode.outcome == DvEntryModeOutcome::MappedWithoutSwitch) {
        SetResult(kDvEntryResultMappedWithoutSwitch);
    }
    if (mode.outcome != DvEntryModeOutcome::Selected) {
        if (!mode.refusal.empty()) {
            m_refusal = mode.refusal; // SelectEntryMode logged it
        }
        return false;
    }
    m_choice = mode.choice;
    m_code = mode.code;
    return true;
}

// Adds to the selection what a real entry needs before it may write: a desktop that can be
// restored, the saved HDR and WCG state, and a second proof of SDR. This method only fills the
// record in memory; PrepareJournal saves it afterwards.
bool CDvEntry::Preflight(double fps, int sizeRequest) {
    if (!SelectMode(fps, sizeRequest)) {
        return false;
    }
    DvNvHdrColorData hdr = m_preflightHdr;
    // A desktop the restore could not put back is never changed.
    if (!DvSavedDesktopRestorable(m_savedDesktop)) {
        m_log.Format("Dolby Vision output: the current desktop mode cannot be restored later (dmSize %u, "
                     "%lux%lu %lu Hz); no display changes.",
                     m_savedDesktop.DmSize(), static_cast<unsigned long>(m_savedDesktop.Width()),
                     static_cast<unsigned long>(m_savedDesktop.Height()),
                     static_cast<unsigned long>(m_savedDesktop.Frequency()));
        return false;
    }
    m_record.SetSavedDesktop(m_savedDesktop);

    // savedHdr and the start of the timed part.
    m_record.SetSavedHdr(Bytes(hdr));
    // The duration logged at the end of Attempt counts from here. It leaves out the selection, but
    // after a retry it includes the first attempt and its rollback.
    m_start = m_system.clock->TickMs();

    // The final SDR check.
    if (Snapshot() != 0 || !TargetUnchanged()) {
        SetResult(kDvEntryResultStateRejected);
        m_log.Format("DV entry stopped at final SDR check: %s; no display changes.", m_snapshot.reason);
        return false;
    }

    // Windows HDR must be off: the driver's output mode settles on SDR.
    int outputMode = -1;
    // outputMode keeps the last successful reading and stays -1 when every read failed, so an
    // unreadable mode is refused below just like a wrong one.
    for (uint32_t poll = 0; poll < kOutputModePolls; ++poll) {
        if (poll > 0) {
            m_system.clock->SleepMs(kPollMs);
        }
        uint32_t value = 0;
        if (DvReadOutputMode(m_api, Id(), value) == kDvNvOk) {
            outputMode = static_cast<int>(value);
            if (value == kDvNvOutputModeSdr) {
                break;
            }
        }
    }
    if (outputMode != 0) {
        SetResult(kDvEntryResultStateRejected);
        m_log.Format("Dolby Vision output: requires Windows HDR off (output mode %d).", outputMode);
        WindowsHdrOffRule();
        return false;
    }
    if (!ReadHdr(hdr)) {
        m_log.Format("Dolby Vision output: cannot read the HDR state.");
        WindowsHdrOffRule();
        return false;
    }
    // Replaces the state saved above with one read after the output mode had settled; this later
    // reading is the one that reaches the journal.
    m_record.SetSavedHdr(Bytes(hdr));

    // The ACM/WCG capture.
    m_wcgRead = ReadWcg(Colour(), m_gdiName, m_wcgEnabled, m_wcgMode);
    // Of the results of ReadWcg, -2 stops the entry and 1 means that a capture was made. The
    // others are logged, and the entry goes on without WCG flags from this capture.
    if (m_wcgRead == -2) {
        SetResult(kDvEntryResultStateRejected);
        m_log.Format("DV ACM guard: modern target preference could not be captured; no display changes.");
        return false;
    }
    if (m_wcgRead == 1) {
        // Refused before any WCG state is put into the record. No line is logged; the caller sees
        // the rejected state in the last entry result.
        if (m_wcgMode == 2) {
            SetResult(kDvEntryResultStateRejected);
            return false;
        }
        if (!TargetUnchanged()) {
            return false;
        }
        // The original state goes into the record before a guard can change it. The mode is stored
        // one higher than it was read: 0 becomes 1 and 1 becomes 2.
        m_record.SetWcgFlags(kDvWcgCaptured | kDvWcgMaySet | (m_wcgEnabled ? kDvWcgWasEnabled : 0));
        m_record.SetWcgSnapshotMode(static_cast<uint32_t>(m_wcgMode + 1));
        m_log.Format("DV ACM guard: captured WCG enabled=%d mode=%d before display changes.",
                     m_wcgEnabled ? 1 : 0, m_wcgMode);
    } else {
        m_log.Format(
            "DV ACM guard: independent WCG unavailable (%d); existing legacy/unknown policy retained.",
            m_wcgRead);
    }
    return true;
}

// The restore that a refusal after Windows HDR was switched off owes the display. This version never
// switches Windows HDR off, so the record never asks for it; the rule stays for a record that does.
bool CDvEntry::WindowsHdrOffRule() {
    if (m_record.WindowsHdrOff() == 0) {
        return true;
    }
    if (!RestoreDisplay(m_session, DvRestoreMode::Automatic)) {
        // Makes Run refuse at its start from now on, so no new entry captures a half-restored
        // display as its original state.
        m_output.m_blocked = true;
        return false;
    }
    return true;
}

// Stores the record before the first write. A journal that is already there holds originals still
// to be restored, so it may be replaced only after CarryOriginalColour has taken its colour over.
bool CDvEntry::PrepareJournal() {
    const bool earlier = !m_journal.IsAbsent();
    if (earlier && !CarryOriginalColour()) {
        m_output.m_blocked = true;
        return false;
    }
    if (!m_journal.Save(m_record)) {
        // The output is blocked only if an earlier journal existed, because its restore is still
        // owed. Without one, this entry has changed nothing that would need the journal.
        if (earlier) {
            m_output.m_blocked = true;
        }
        WindowsHdrOffRule();
        return false;
    }
    return true;
}

// Accepts an earlier journal only when the output colour is all that is left to restore on this
// same display. The old record must load, bind to a target that is not passive and has this
// entry's display name, and pass the colour-only test. Any failure returns false, and the caller
// then blocks the output.
bool CDvEntry::CarryOriginalColour() {
    DvRecoveryRecord old;
    if (!m_journal.Load(old)) {
        return false;
    }
    DvDisplayIdentity identity;
    bool passive = false;
    if (!m_journal.Bind(m_api, old, identity, passive) || passive ||
        !DvSameDisplayText(m_gdiName, identity.gdiName)) {
        return false;
    }
    if (!IsColourOnlyPending(m_session, old, identity) || !TargetUnchanged()) {
        return false;
    }
    // The old record is saved again and the marker deleted before its values are used. If either
    // step fails, m_record has not been touched yet.
    if (!m_journal.Save(old) || m_system.files->Delete(m_journal.MarkerPath()) != kDvErrorSuccess) {
        return false;
    }
    // The colour now on the link may be one that an earlier entry set, so the original has to come
    // from the old record. Marking it as changed keeps Attempt from saving the current colour over
    // it.
    m_record.SetSavedDesktop(old.SavedDesktop());
    m_record.SetSavedColour(old.SavedColour());
    m_record.SetColourChanged(true);
    m_log.Format("DV entry: carried original output colour from verified SDR, format=%u bpc=%d range=%u "
                 "policy=%d.",
                 old.SavedColourFormat(), old.SavedBpc(), old.SavedDynamicRange(), old.SavedPolicy());
    return true;
}

// Writes the output colour, then the desktop mode, then the tagged timing and driver Dolby Vision
// in the order the environment chooses. Colour, mode and timing changes are noted in the journal
// before their write, and the target is confirmed before each write made here. A failing step
// returns at once and leaves the undoing to Run; kRetryable is kept for failures that another rate
// might avoid.
int CDvEntry::Attempt(std::size_t row, int winRate) {
    const DvCtaTiming& timing = kDvCtaTimings.at(row);
    // Set afresh from the capture for each attempt, so what a guard did in the first attempt does
    // not carry into the retry.
    m_acmDisabled = m_wcgRead == 1 && (m_wcgEnabled || m_wcgMode == 1);
    if (!Guard("before-colour")) {
        return kFailed;
    }

    // The output colour.
    DvNvColorData colour;
    if (ReadColour(colour)) {
        m_log.Format("Dolby Vision output: output colour before: policy %d (0 user), format %d (0 RGB), "
                     "colorimetry %u (0 RGB), bpc %d (2 = 8), range %d (0 full).",
                     static_cast<int>(colour.colorSelectionPolicy), colour.colorFormat, colour.colorimetry,
                     static_cast<int>(colour.bpc), colour.dynamicRange);
    }
    // Reads again instead of using the values logged above. A failed read skips the change here;
    // the colour read after the desktop step must then succeed and show RGB8 full, or the attempt
    // fails.
    if (ReadColour(colour) && !DvIsRgb8Full(colour)) {
        // Only the first colour is an original. When the record already holds one, such as a
        // carried colour, this save is skipped and the journal keeps the older value.
        if (m_record.ColourChanged() == 0 && !Commit([&](DvRecoveryRecord& next) {
                next.SetSavedColour(Bytes(colour));
                next.SetColourChanged(true);
            })) {
            return kFailed;
        }
        m_log.Format(
            "Dolby Vision phase: enter output colour begin, display %u, RGB8 full colorimetry=0 (was "
            "policy=%d colorimetry=%u).",
            Id(), static_cast<int>(colour.colorSelectionPolicy), colour.colorimetry);
        // Confirmed directly before the write, because the target could have moved or been renamed
        // while the colour was read and the journal saved.
        if (!ConfirmTarget()) {
            return kFailed;
        }
        DvNvColorData request = DvBuildColourRequest(colour);
        const int32_t status = m_api.ColorControl(Id(), &request);
        m_log.Format(
            "Dolby Vision output: output colour (policy %d, format %d, colorimetry %u, bpc %d, range %d) "
            "to 8 bpc full-range RGB (%d).",
            static_cast<int>(colour.colorSelectionPolicy), colour.colorFormat, colour.colorimetry,
            static_cast<int>(colour.bpc), colour.dynamicRange, status);
        // Confirmed after the write as well, so that the following steps do not build on a colour
        // that was set on a display no longer bound.
        if (status != kDvNvOk || !ConfirmTarget()) {
            return kFailed;
        }
    }

    // The desktop mode.
    const bool selected = IsAlreadySelected(m_session, row, m_savedDesktop);
    m_log.Format("Dolby Vision output: selected %ux%u %.3f Hz for %.3f fps (desktop %lux%lu %lu Hz, "
                 "alreadySelected=%d).",
                 timing.hActive, timing.vActive, Hz(timing.refreshMilliHz), m_fps,
                 static_cast<unsigned long>(m_savedDesktop.Width()),
                 static_cast<unsigned long>(m_savedDesktop.Height()),
                 static_cast<unsigned long>(m_savedDesktop.Frequency()), selected ? 1 : 0);
    if (!selected) {
        // Tested only when a switch is needed, since a row already on the link does not depend on
        // the Windows list. The partner rate may be listed, hence a retryable failure.
        if (winRate == 0) {
            m_log.Format("Dolby Vision output: the selected mode is not listed by Windows.");
            return kRetryable;
        }
        // Noted before the switch, so that if the process ends in between, the journal already
        // asks for the mode to be restored.
        if (!Commit([](DvRecoveryRecord& next) { next.SetModeChanged(true); })) {
            return kFailed;
        }
        m_log.Format("Dolby Vision phase: enter desktop begin, %ux%u %d Hz.", timing.hActive, timing.vActive,
                     winRate);
        if (!ConfirmTarget()) {
            return kFailed;
        }
        const DvDevModeW request = BuildModeRequest(m_savedDesktop, row, winRate);
        // Without a display port the result is -1, which takes the same path as a refusal by
        // Windows.
        const int32_t result =
            m_system.display != nullptr
                ? m_system.display->ChangeDisplaySettingsExW(m_gdiName, &request, kDvCdsFullscreen)
                : -1;
        m_log.Format("Dolby Vision output: desktop to %ux%u %d Hz (%ld).", timing.hActive, timing.vActive,
                     winRate, static_cast<long>(result));
        if (result != 0) {
            // Windows did not change the desktop: the journal says so again before the rollback reads it.
            if (!Commit([](DvRecoveryRecord& next) { next.SetModeChanged(false); })) {
                return kFailed;
            }
            return kRetryable;
        }
        if (!ConfirmTarget()) {
            return kFailed;
        }
        // The return value is not used: a mode that was not reached shows up in the timing
        // derivation and in the final link check.
        WaitForMode(m_session, row);
    }

    // A mode switch can change the output format, so the colour must be proved again. The check
    // also runs when no switch was needed, and here a failed read ends the attempt.
    if (!ReadColour(colour)) {
        return kFailed;
    }
    m_log.Format(
        "Dolby Vision output: colour after desktop selection policy=%d format=%d colorimetry=%u bpc=%d "
        "range=%d.",
        static_cast<int>(colour.colorSelectionPolicy), colour.colorFormat, colour.colorimetry,
        static_cast<int>(colour.bpc), colour.dynamicRange);
    if (!DvIsRgb8Full(colour)) {
        m_log.Format(
            "Dolby Vision output: selected desktop did not retain RGB8 full (colorimetry=%u); stopping "
            "before DV signalling.",
            colour.colorimetry);
        return kFailed;
    }
    if (!Guard("after-desktop")) {
        return kFailed;
    }
    // Has to follow the mode switch, because the result is built from the driver's timing data for
    // the display as it runs now.
    const std::optional<DvNvTiming> derived = DeriveCtaTiming(m_session, row);
    if (!derived) {
        return kRetryable;
    }

    // The SDR carrier the player shows before the signalling, when Windows' colour was switched.
    if (m_record.WindowsHdrOff() != 0 || m_acmDisabled) {
        const int hdrOff = m_record.WindowsHdrOff();
        const int acm = m_acmDisabled ? 1 : 0;
        m_log.Format("Dolby Vision output: requesting pre-signal SDR carrier rebind (windowsHdrOff=%d, "
                     "acmDisabled=%d).",
                     hdrOff, acm);
        DvNvTiming current{};
        // Each condition is evaluated only if those before it held. The player shows its carrier
        // first; then the entry, the target, Windows HDR and WCG are checked again, and last the
        // driver must still run this very row. An absent prepareSdrCarrier callback makes the
        // attempt fail.
        const bool prepared =
            m_callbacks.prepareSdrCarrier && m_callbacks.prepareSdrCarrier(timing.hActive, timing.vActive) &&
            StillWanted() && ConfirmTarget() && WindowsHdrOn(Colour(), m_gdiName) == 0 &&
            Guard("after-carrier-rebind") && ReadTiming(current) && MatchCtaTiming(current) == row;
        if (!prepared) {
            m_log.Format(
                "Dolby Vision output: SDR carrier preparation failed or became stale before signalling.");
            return kFailed;
        }
        // The carrier step ran code outside this class, so the colour proved before it is proved
        // again.
        if (!ReadColour(colour) || !DvIsRgb8Full(colour)) {
            return kFailed;
        }
        m_log.Format("Dolby Vision output: SDR carrier acknowledged before tagged timing and driver DV "
                     "(windowsHdrOff=%d, acmDisabled=%d).",
                     hdrOff, acm);
    }

    // The last check while the display is still plain SDR. A rejected snapshot and a lost target
    // both set the rejected state and end the attempt without a retry.
    if (Snapshot() != 0 || !ConfirmTarget()) {
        SetResult(kDvEntryResultStateRejected);
        m_log.Format("DV entry stopped before signalling: %s.", m_snapshot.reason);
        return kFailed;
    }

    // This request and the Dolby Vision request are complete before the first signalling write, so
    // the steps below depend only on stored values and not on a new reading of the timing.
    m_taggedRequest = BuildTaggedTimingRequest(timing, *derived);
    if (!Commit([](DvRecoveryRecord& next) { next.SetTimingChanged(true); })) {
        return kFailed;
    }
    m_dvRequest = DvBuildDolbyVisionRequest(m_record);

    const std::string value = Mode7FirstValue(m_system.environment);
    const bool mode7First = !Mode7FirstOff(value);
    m_log.Format("Dolby Vision output: signalling order mode7-first=%s (VELMOR_DV_MODE7_FIRST=%s).",
                 mode7First ? "on" : "off", value.c_str());
    // Each step stops the signalling at its first failure: nothing more is written to a display in an
    // unverified state, and the rollback takes over.
    int result = kEntered;
    // In this order the tagged timing comes second and may make the driver leave mode 7, so the
    // mode is read back and written once more if it is gone. In the other order mode 7 is written
    // last and needs no such fallback.
    if (mode7First) {
        result = DriverDvStep("mode7-first");
        if (result == kEntered) {
            result = TaggedTimingStep(row);
        }
        if (result == kEntered) {
            DvNvHdrColorData hdr;
            const bool read = ReadHdr(hdr);
            if (read && hdr.hdrMode == kDvNvHdrModeDolbyVision) {
                m_log.Format(
                    "Dolby Vision output: mode7-first verified: driver retained mode 7 after tagged timing.");
            } else {
                m_log.Format(
                    "Dolby Vision output: mode7-first fallback: driver dropped mode 7 after tagged timing "
                    "(observed hdrMode=%d); re-applying mode 7.",
                    read ? static_cast<int>(hdr.hdrMode) : -1);
                result = DriverDvStep("mode7-first-fallback");
            }
        }
    } else {
        result = TaggedTimingStep(row);
        if (result == kEntered) {
            result = DriverDvStep("legacy-order");
        }
    }
    if (result != kEntered) {
        return result;
    }

    DvNvHdrColorData hdr;
    // The guard may itself disturb the driver's mode, so the HDR state is read after it. The
    // reading also supplies the format, bpc and range checked below.
    if (!Guard("after-driver-dv") || !ReadHdr(hdr) || hdr.hdrMode != kDvNvHdrModeDolbyVision) {
        m_log.Format(
            "DV ACM guard: WCG did not stay off or disabling it invalidated driver DV; rolling back.");
        return kFailed;
    }

    // The link as it runs now.
    DvDevModeW desktop;
    const bool desktopRead = ReadDesktop(desktop);
    const bool desktopOk =
        desktopRead && desktop.Width() == timing.hActive && desktop.Height() == timing.vActive;
    DvNvTiming link{};
    const bool linkRead = ReadTiming(link);
    // The driver must show the tag, the active size and this very row, and Windows must agree on
    // the desktop size. A tagged timing of the partner row does not pass.
    const bool linkOk = linkRead && IsHdmiVicTagged(link) && link.hVisible == timing.hActive &&
                        link.vVisible == timing.vActive && MatchCtaTiming(link) == row && desktopOk;
    const bool colourOk = hdr.hdrColorFormat == kDvNvColorFormatRgb && hdr.hdrBpc == kDvNvBpc8 &&
                          hdr.hdrDynamicRange == kDvNvDynamicRangeVesa;
    if (!linkOk || !colourOk) {
        m_log.Format(
            "Dolby Vision output: rejected unsafe link (actual %ux%u %.3f Hz, expected %ux%u %.3f Hz, tag "
            "0x%04x, colour %d/%d/%d, desktop %lux%lu).",
            link.hVisible, link.vVisible, Hz(link.etc.rrx1k), timing.hActive, timing.vActive,
            Hz(timing.refreshMilliHz), link.etc.status, static_cast<int>(hdr.hdrColorFormat),
            static_cast<int>(hdr.hdrBpc), static_cast<int>(hdr.hdrDynamicRange),
            static_cast<unsigned long>(desktop.Width()), static_cast<unsigned long>(desktop.Height()));
        // With desktop and colour right, the fault lies in the timing or its tag, which the
        // partner rate may cure. A failed desktop read counts as a wrong desktop and so ends in
        // kFailed.
        return desktopOk && colourOk ? kRetryable : kFailed;
    }

    // Published only after the checks above have passed, so these fields describe a link that was
    // read back. After a retry they hold the partner row and not the one first selected.
    m_output.m_row = row;
    m_output.m_width = timing.hActive;
    m_output.m_height = timing.vActive;
    m_output.m_refreshMilliHz = timing.refreshMilliHz;
    m_output.m_entered = true;
    m_log.Format(
        "Dolby Vision output: entered at %ux%u %.3f Hz (%llu ms in Enter); the driver sends format %d (0 "
        "RGB), bpc %d (2 = 8), range %d (0 full).",
        timing.hActive, timing.vActive, Hz(timing.refreshMilliHz),
        static_cast<unsigned long long>(m_system.clock->TickMs() - m_start),
        static_cast<int>(hdr.hdrColorFormat), static_cast<int>(hdr.hdrBpc),
        static_cast<int>(hdr.hdrDynamicRange));
    LogInfoFrame("after-enter");
    return kEntered;
}

// Writes the Dolby Vision request and accepts it only when the driver reads back mode 7. A moved
// target or an unsuitable Windows mode gives kFailed; a refused call or a mode that did not take
// gives kRetryable. Attempt may call it twice, the second time as the fallback after the tagged
// timing.
int CDvEntry::DriverDvStep(const char* label) {
    m_log.Format("Dolby Vision phase: enter driver DV begin (%s), display %u.", label, Id());
    if (!ConfirmTarget()) {
        return kFailed;
    }
    int interfaceKind = 0;
    const int windows = AdvancedColourMode(Colour(), m_gdiName, interfaceKind);
    // 0 goes on. 1 goes on only if the snapshot also had 1, and -1 only if the snapshot's
    // colourSource was 3. 2 and -2 stop the step. A value outside -2 to 2, such as 3, goes on.
    const bool go = windows == 0 || (windows == 1 && m_snapshot.windowsColourMode == 1) ||
                    (windows == -1 && m_snapshot.colourSource == 3) ||
                    (windows != 1 && windows != 2 && windows != -1 && windows != -2);
    if (!go) {
        SetResult(kDvEntryResultStateRejected);
        m_log.Format("DV entry stopped before driver DV: Windows mode changed or became unknown (%d).",
                     windows);
        return kFailed;
    }
    // Reading Windows' mode walked the topology again: the target is confirmed once more right before
    // the write.
    if (!ConfirmTarget()) {
        return kFailed;
    }
    // A copy, because the driver gets a writable pointer and the fallback needs the request
    // unchanged.
    DvNvHdrColorData request = m_dvRequest;
    const int32_t status = m_api.HdrColorControl(Id(), &request);
    m_log.Format("Dolby Vision phase: enter driver DV returned (%d).", status);
    if (status == kDvNvOk) {
        // A target that moved away is not retried at another rate: the rollback alone runs.
        if (!ConfirmTarget()) {
            return kFailed;
        }
        // A successful status is not enough: the mode is read back once, right away and without
        // polling.
        DvNvHdrColorData hdr;
        if (ReadHdr(hdr) && hdr.hdrMode == kDvNvHdrModeDolbyVision) {
            return kEntered;
        }
    }
    m_log.Format("Dolby Vision output: the driver did not enter mode 7 (%d).", status);
    return kRetryable;
}

// Asks the driver for the tagged timing and polls until the link shows the HDMI_VIC tag. The first
// tagged reading ends the loop: it leads either to kEntered or, when the checks after it fail, to
// kFailed.
int CDvEntry::TaggedTimingStep(std::size_t row) {
    m_log.Format("Dolby Vision phase: enter tagged timing begin, display %u.", Id());
    if (!ConfirmTarget()) {
        return kFailed;
    }
    uint32_t ids[1] = {Id()};
    DvNvCustomDisplay request = m_taggedRequest;
    const int32_t status = m_api.TryCustomDisplay(ids, 1, &request);
    m_log.Format("Dolby Vision phase: enter tagged timing returned (%d).", status);
    if (status != kDvNvOk) {
        m_log.Format("Dolby Vision output: the driver rejected the HDMI_VIC timing (%d).", status);
        return kRetryable;
    }
    for (uint32_t poll = 0; poll < kTaggedTimingPolls; ++poll) {
        if (poll > 0) {
            m_system.clock->SleepMs(kPollMs);
        }
        DvNvTiming timing{};
        // An unreadable or untagged timing can occur while the driver is still switching, so it
        // costs one poll and not the attempt.
        if (!ReadTiming(timing) || !IsHdmiVicTagged(timing)) {
            continue;
        }
        DvNvTiming again{};
        // The guard may change the WCG state and with it the link, so the timing is read anew
        // after it and must still be tagged and match this row. The reading that ended the wait is
        // not relied on.
        if (ConfirmTarget() && Guard("after-tagged-timing") && ReadTiming(again) && IsHdmiVicTagged(again) &&
            MatchCtaTiming(again) == row) {
            return kEntered;
        }
        m_log.Format("DV ACM guard: pure SDR did not retain the tagged timing; rolling back.");
        return kFailed;
    }
    m_log.Format("Dolby Vision output: the HDMI_VIC timing was not applied.");
    // The driver accepted the request, but no poll saw the tag within about 2.9 s of sleeps. The
    // partner rate may still work.
    return kRetryable;
}

// Returns whether a retry may start, not merely whether the restore worked. A restore that left
// the colour pending, or a record that had Windows HDR switched off, gives false without blocking
// the output; a failed restore also blocks it.
bool CDvEntry::Rollback() {
    bool colourOnlyPending = false;
    // Read before the restore, since a verified one resets the record and this flag with it.
    const bool hdrOff = m_record.WindowsHdrOff() != 0;
    if (!RestoreDisplay(m_session, DvRestoreMode::Automatic, &colourOnlyPending)) {
        m_output.m_blocked = true;
        return false;
    }
    return !colourOnlyPending && !hdrOff;
}

// Waits until one and the same poll finds the saved desktop, SDR output and an untagged timing, so
// that the retry starts from the state the first attempt had. The display may lag behind a
// finished restore, hence up to eight polls.
bool CDvEntry::RetryAfterSettledDesktop() {
    for (uint32_t poll = 0; poll < kRetrySettlePolls; ++poll) {
        if (poll > 0) {
            m_system.clock->SleepMs(kPollMs);
        }
        // Asked in each poll, so an entry that is no longer wanted ends without waiting for the
        // rest.
        if (!StillWanted()) {
            return false;
        }
        DvDevModeW desktop;
        uint32_t outputMode = 1;
        DvNvTiming timing{};
        // The frequency must equal the saved one exactly: a desktop saved at 60 Hz and read back
        // as 59 Hz does not count as settled here.
        if (ReadDesktop(desktop) && desktop.Width() == m_savedDesktop.Width() &&
            desktop.Height() == m_savedDesktop.Height() &&
            desktop.Frequency() == m_savedDesktop.Frequency() &&
            DvReadOutputMode(m_api, Id(), outputMode) == kDvNvOk && outputMode == kDvNvOutputModeSdr &&
            ReadTiming(timing) && !IsHdmiVicTagged(timing)) {
            return true;
        }
    }
    m_log.Format(
        "Dolby Vision output: the desktop did not settle after rollback; skipping the timing retry.");
    return false;
}

// Reads the AVI InfoFrame for the log alone. It returns nothing, so a missing entry point or a
// failed call leaves the finished entry as it is.
void CDvEntry::LogInfoFrame(const char* label) {
    if (m_api.InfoFrameControl == nullptr) {
        m_log.Format("Dolby Vision output: AVI InfoFrame (%s): unsupported on this driver.", label);
        return;
    }
    DvNvInfoFrameData data;
    data.cmd = kDvNvInfoFrameCmdGetDefault;
    data.type = kDvNvInfoFrameTypeAvi;
    const int32_t status = m_api.InfoFrameControl(Id(), &data);
    if (status != kDvNvOk) {
        m_log.Format("Dolby Vision output: AVI InfoFrame (%s): unavailable (status=%d).", label, status);
        return;
    }
    const uint32_t w0 = data.video[0];
    const uint32_t w1 = data.video[1];
    // The fields are cut from packed words by shift and mask. A mask of 0x7 keeps three bits, so a
    // shifted value ending in binary 1101 gives 5. VIC and content type need no shift, as they are
    // masked straight from their words.
    m_log.Format(
        "Dolby Vision output: AVI InfoFrame (%s): words %08x %08x: VIC=%u colorSpace=%u colorimetry=%u/%u "
        "rgbRange=%u itContent=%u contentType=%u.",
        label, w0, w1, w0 & kDvNvAviVicMask, (w0 >> kDvNvAviColorSpaceShift) & 0x7u,
        (w0 >> kDvNvAviColorimetryShift) & 0x7u, (w0 >> kDvNvAviExtendedColorimetryShift) & 0xFu,
        (w0 >> kDvNvAviRgbQuantizationShift) & 0x7u, (w0 & kDvNvAviItContentMask) >> kDvNvAviItContentShift,
        w1 & kDvNvAviContentTypeMask);
}

// The entry object lives for this call alone, and its destructor clears the session's confirmation
// on success and failure alike. What lasts is held by the output and the session.
bool CDvOutput::Enter(std::wstring_view display, double fps, int sizeRequest,
                      const DvEnterCallbacks& callbacks) {
    CDvEntry entry(*this, display, callbacks);
    return entry.Run(fps, sizeRequest);
}

// Passes an object of static lifetime because the entry stores only a reference to the callbacks;
// a temporary would be gone before Preview runs.
DvEntryPreview CDvOutput::Preview(std::wstring_view display, double fps, int sizeRequest) {
    CDvEntry entry(*this, display, kNoCallbacks);
    return entry.Preview(fps, sizeRequest);
}

} // namespace SIGWEAVE
