/*
 * Turns a list of change names into a bit mask and back, and stages on a lab machine what a dead
 * player leaves behind. DvLabSetOriginal comes first, so that Windows HDR or WCG is on when the
 * state is read; DvLeaveAsDiedPlayer then saves that state in the journal and only afterwards
 * alters the machine. All of them work on the machine's first path.
 */
#include "lab/restore/restore_scene.h"

#include "lab/display/lab_timing.h"

#include "sigweave/log/log.h"
#include "sigweave/output/colour/advanced_colour.h"
#include "sigweave/output/display/topology.h"
#include "sigweave/output/journal/recovery_journal.h"
#include "sigweave/output/session/restore_reads.h"
#include "sigweave/output/target/display_session.h"

#include <mutex>

namespace SIGWEAVE {

namespace {

// Index i stands for bit 1 << i, so the order must match DvLabLeftChange: "timing" is index 2 and
// kDvLabLeftTiming is 4.
constexpr std::string_view kNames[] = {"colour", "desktop", "timing", "dv", "wcg", "windows-hdr"};

} // namespace

std::vector<std::string_view> DvLabLeftChangeNames() {
    return {std::begin(kNames), std::end(kNames)};
}

// Collects one bit per word: "colour,dv" gives 1 | 8 = 9. The empty list is answered first, since
// the loop would take it for one empty word and refuse it.
std::optional<uint32_t> DvParseLabLeftList(std::string_view list, std::string& bad) {
    uint32_t left = 0;
    if (list.empty()) {
        return left;
    }
    std::size_t start = 0;
    // The comparison includes the size so that a trailing comma is refused: after "colour," start
    // is 7, equal to the size, and one more pass finds an empty word.
    while (start <= list.size()) {
        const std::size_t comma = list.find(',', start);
        const std::string_view word =
            list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        uint32_t bit = 0;
        for (std::size_t i = 0; i < std::size(kNames); ++i) {
            if (word == kNames[i]) {
                bit = 1u << i;
            }
        }
        // bit is still 0 when the word matched no name; a bit already in left means a repeat.
        if (bit == 0 || (left & bit) != 0) {
            bad = std::string(word);
            return std::nullopt;
        }
        left |= bit;
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return left;
}

// Follows the table and not the order of input, so "dv,colour" parsed and printed again comes back
// as "colour,dv". Bits beyond the table are dropped silently.
std::string DvLabLeftListText(uint32_t left) {
    std::string text;
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        if ((left & (1u << i)) != 0) {
            text += text.empty() ? "" : ",";
            text += kNames[i];
        }
    }
    return text;
}

// Only switches states on: one that the scenario already has on stays on even without its bit. A
// machine without paths is left as it is.
void DvLabSetOriginal(CDvLabMachine& machine, uint32_t left) {
    std::lock_guard lock(machine.Lock());
    if (machine.paths.empty()) {
        return;
    }
    DvLabTarget& tv = machine.targets[machine.paths.front().target];
    if ((left & kDvLabLeftWindowsHdr) != 0) {
        tv.hdrOn = true;
    }
    if ((left & kDvLabLeftWcg) != 0) {
        tv.wcgOn = true;
    }
}

// Every failure returns before the first change to the machine's fields, with the reason in error
// and ok still false.
DvLabLeftScene DvLeaveAsDiedPlayer(CDvLabMachine& machine, DvSystem& player, const CDvNvApi& api,
                                   uint32_t left) {
    DvLabLeftScene scene;
    if (machine.targets.empty() || machine.sources.empty() || machine.paths.empty()) {
        scene.error = "the scenario has no display";
        return scene;
    }
    const std::size_t sourceIndex = machine.paths.front().source;
    const std::size_t targetIndex = machine.paths.front().target;

    // What the entry's preflight reads and records.
    CDvRecoveryJournal journal(player);
    CDvOutputContext context;
    CDvDisplaySession colour(player, context);
    DvDisplayIdentity identity;
    identity.gdiName = machine.sources[sourceIndex].gdiName;
    identity.displayId = DvDisplayIdOfGdiName(api, identity.gdiName);
    if (identity.displayId == 0 || !FindPhysicalTarget(api, player, identity)) {
        scene.error = "the scenario's first display is not one HDMI television on the driver";
        return scene;
    }
    DvRecoveryRecord record = journal.NewRecord();
    DvSetRecordTarget(record, identity);
    DvNvHdrColorData hdr;
    DvDevModeW desktop;
    DvNvColorData outputColour;
    if (DvReadDriverHdr(api, identity.displayId, hdr) != kDvNvOk ||
        !DvReadCurrentDesktop(player, identity.gdiName, desktop) ||
        DvReadOutputColour(api, identity.displayId, outputColour) != kDvNvOk) {
        scene.error = "the scenario's television cannot be read";
        return scene;
    }
    record.SetSavedHdr(std::as_bytes(std::span(&hdr, 1)));
    record.SetSavedDesktop(desktop);
    bool wcgEnabled = false;
    int wcgMode = -1;
    // Counts as captured only with a result of 1 and a mode that is not negative, so the initial
    // -1 stands for a mode that was not read.
    const bool wcgCaptured = ReadWcg(colour, identity.gdiName, wcgEnabled, wcgMode) == 1 && wcgMode >= 0;
    if (wcgCaptured) {
        record.SetWcgFlags(kDvWcgCaptured | kDvWcgMaySet | (wcgEnabled ? kDvWcgWasEnabled : 0));
        // Stored one higher than the mode read, so mode 0 is saved as 1 and differs from a field
        // holding 0.
        record.SetWcgSnapshotMode(static_cast<uint32_t>(wcgMode) + 1);
    } else if ((left & kDvLabLeftWcg) != 0) {
        // A missing WCG state matters only when WCG is to be changed, because the record could not
        // then say what to put back.
        scene.error = "the scenario's WCG state cannot be read on the modern interface";
        return scene;
    }
    if ((left & kDvLabLeftColour) != 0) {
        record.SetSavedColour(std::as_bytes(std::span(&outputColour, 1)));
        record.SetColourChanged(true);
    }
    record.SetModeChanged((left & kDvLabLeftDesktop) != 0);
    // Both kinds put the tagged trial on the link below, so left = 8 alone also records a timing
    // change.
    record.SetTimingChanged((left & (kDvLabLeftTiming | kDvLabLeftDv)) != 0);
    record.SetWindowsHdrOff((left & kDvLabLeftWindowsHdr) != 0);
    // The record is written before any change, since a player that dies between the two would
    // otherwise leave changes that no journal mentions.
    if (!journal.Save(record)) {
        scene.error = "the journal could not be written";
        return scene;
    }

    // The changes, in the entry's order.
    std::lock_guard lock(machine.Lock());
    DvLabTarget& tv = machine.targets[targetIndex];
    DvLabSource& source = machine.sources[sourceIndex];
    if ((left & kDvLabLeftWindowsHdr) != 0) {
        tv.hdrOn = false;
    }
    if ((left & kDvLabLeftWcg) != 0) {
        tv.wcgOn = false;
    }
    if ((left & kDvLabLeftColour) != 0) {
        tv.colour.colorFormat = static_cast<uint8_t>(kDvNvColorFormatRgb);
        tv.colour.colorimetry = static_cast<uint8_t>(kDvNvColorimetryRgb);
        tv.colour.dynamicRange = static_cast<uint8_t>(kDvNvDynamicRangeVesa);
        tv.colour.bpc = kDvNvBpc8;
        tv.colour.colorSelectionPolicy = kDvNvColorSelectionPolicyUser;
    }
    if ((left & kDvLabLeftDesktop) != 0) {
        // The new rate has to differ from the present one: a desktop at 23 goes to 24, and one at
        // 24 or 60 goes to 23.
        const uint32_t hz = source.desktop.Frequency() == 23 ? 24 : 23;
        source.desktop.SetFrequency(hz);
        // Replaces the whole timing, tag included, so it must precede the next step, which sets
        // the HDMI_VIC tag; in the other order that tag would be lost.
        tv.timing = DvLabDesktopTiming(source.desktop);
    }
    if ((left & (kDvLabLeftTiming | kDvLabLeftDv)) != 0) {
        DvNvTiming trial = DvLabCurrentTiming(tv);
        trial.etc.status = kDvNvTimingStatusHdmiVic;
        tv.trialActive = true;
        tv.trialTiming = trial;
        tv.timing.tag = kDvNvTimingStatusHdmiVic;
    }
    if ((left & kDvLabLeftDv) != 0) {
        tv.hdrMode = kDvNvHdrModeDolbyVision;
        // The mode is booked to the player's process id, so player must be the system of the
        // process that the caller later ends.
        tv.dolbyVisionProcessId = player.processes->CurrentProcessId();
        tv.hdrColorFormat = kDvNvColorFormatRgb;
        tv.hdrDynamicRange = kDvNvDynamicRangeVesa;
        tv.hdrBpc = kDvNvBpc8;
    }
    scene.ok = true;
    return scene;
}

} // namespace SIGWEAVE
