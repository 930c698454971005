// CDvOutput: the Dolby Vision output of one process on one display — whether it is entered, whether a
// failed restore blocked further changes, and the current recovery record of the session. Only the
// output worker thread uses it. Enter switches the display into verified Dolby Vision output (output
// colour, desktop mode, tagged CTA timing, driver Dolby Vision), journalling every kind of change before
// it is made and rolling back through RestoreDisplay when a step cannot be verified; Leave restores
// what the entry changed.
#pragma once

#include "sigweave/base/devmode.h"
#include "sigweave/output/journal/recovery_record.h"
#include "sigweave/output/mode/mode_selection.h"
#include "sigweave/output/target/display_session.h"
#include "sigweave/output/target/output_context.h"
#include "sigweave/platform/ports.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace SIGWEAVE {

// Why the last entry did not switch the display (lastEntryResult).
inline constexpr int kDvEntryResultNone = 0;
// Mapped without a forced display switch (4K high-rate Dolby Vision not verified for the link).
inline constexpr int kDvEntryResultMappedWithoutSwitch = 1;
// Refused before or while signalling: the display state was not acceptable.
inline constexpr int kDvEntryResultStateRejected = 2;

// How an entry reaches the player; they run on the entering thread. An absent stillWanted or
// followRename answers true; an absent prepareSdrCarrier fails the carrier step.
struct DvEnterCallbacks {
    // Asked before each display write and before the retry: false stops the entry.
    std::function<bool()> stillWanted;
    // Asks the player to show an SDR picture at the Dolby Vision mode's size; true once it is shown.
    std::function<bool(unsigned width, unsigned height)> prepareSdrCarrier;
    // At every target confirmation: the GDI name the journal held before and the one bound now (equal
    // when nothing was renamed); false stops the entry.
    std::function<bool(std::wstring_view oldName, std::wstring_view newName)> followRename;
};

// What the first steps of an entry choose (the preflight up to and with the mode selection: the state
// snapshot, the driver, the display id, the physical target, the driver's HDR state, the Dolby Vision
// block, the current desktop and SelectEntryMode with the high-rate proof), for tools that show it.
struct DvEntryPreview {
    bool selected = false;
    DvModeChoice choice;                // the row and Windows refresh, when selected
    DvDevModeW desktop;                 // the current desktop the selection read, when selected
    std::optional<std::string> refusal; // the refusal's log line; none when selected or refused silently
    int lastEntryResult = 0;            // kDvEntryResult*
};

class CDvOutput {
public:
    // system has clock, files, environment, processes, nvapi, display and log; it and context outlive the
    // output.
    CDvOutput(DvSystem& system, CDvOutputContext& context) : m_system(system), m_context(context) {}

    // Switches the display (a GDI device name) into verified Dolby Vision output for fps, with the size
    // request of SelectEntryMode (0, 1920, 3840 or -3840). True when the display is in verified Dolby
    // Vision output (at once when already entered); false leaves the display as it was, or — when the
    // rollback could not be verified — sets Blocked. LastEntryResult tells a refusal's kind.
    bool Enter(std::wstring_view display, double fps, int sizeRequest,
               const DvEnterCallbacks& callbacks = {});

    // Runs those first steps of Enter on display and stops after the mode selection: nothing on the
    // display or on disk changes. The output's record is left as the preflight filled it.
    DvEntryPreview Preview(std::wstring_view display, double fps, int sizeRequest);

    // 0, or why the last Enter did not switch the display (kDvEntryResult*): the process's, kept on its
    // output context. Written by Enter, read by any thread.
    int LastEntryResult() const { return m_context.LastEntryResult().load(); }
    // The timing row the link runs in Dolby Vision (kDvCtaTimings), while entered.
    std::optional<std::size_t> EnteredRow() const { return m_entered ? m_row : std::nullopt; }
    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }
    uint32_t RefreshMilliHz() const { return m_refreshMilliHz; }

    // Restores the display from the current record (automatic mode, colour-only-pending accepted) and
    // logs how it left. True when nothing was entered or the restore succeeded; a failure (or no driver)
    // blocks every later change of this output.
    bool Leave();

    // While entered, whether the link still runs what the entry verified: the driver answers, the
    // journal's target is unchanged, WCG stayed off where it was captured (else one "DV ACM guard:" line),
    // the timing is the entered CTA row with its HDMI_VIC tag, and the driver shows Dolby Vision in 8-bit
    // full-range RGB. True when not entered.
    bool LinkStillValid();

    bool Entered() const { return m_entered; }
    bool Blocked() const { return m_blocked; }
    // The display session the output holds; its record is the current record: built and changed by the
    // enter sequence, restored by Leave.
    CDvDisplaySession& Session() { return m_session; }
    DvRecoveryRecord& Record() { return m_session.Record(); }
    // Set by the enter sequence once the display is in Dolby Vision.
    void SetEntered(bool entered) { m_entered = entered; }
    // Set when a restore of this output failed.
    void Block() { m_blocked = true; }

private:
    friend class CDvEntry;

    DvSystem& m_system;
    CDvOutputContext& m_context; // the Windows build class and the SDR authorisation the entry reports to
    CDvDisplaySession m_session{m_system, m_context};
    bool m_entered = false;
    bool m_blocked = false;
    std::optional<std::size_t> m_row;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_refreshMilliHz = 0;
};

// What a previous session left: nothing on disk → true; a journal whose owner still runs → false (another
// player owns the output); otherwise the display is restored in automatic mode (colour-only-pending not
// accepted) and the result returned. False also when the journal cannot be read or the driver is absent.
bool CheckPreviousSession(DvSystem& system, CDvOutputContext& context);

// The GDI name of the display the journal names when all that is left of a previous session is its
// original output colour (colour-only-pending): the journal loads, the driver is there, its target
// binds without passive and IsColourOnlyPending holds. Empty otherwise (also without a journal).
std::wstring ColourPendingDisplay(DvSystem& system, CDvOutputContext& context);

// ColourPendingDisplay equals display (without case).
bool ColourPendingFor(DvSystem& system, CDvOutputContext& context, std::wstring_view display);

} // namespace SIGWEAVE
