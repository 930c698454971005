/*
 * Gathers what the driver, Windows and the entry's own preview say about each active display path,
 * then inspects the recovery journal. The driver is acquired first because enumeration and the
 * later reads use its table; if that or the enumeration fails, the failure is logged and the check
 * goes on. Log lines are collected after the shared steps, after each display and after the
 * journal, so each collection must directly follow the work it belongs to.
 */
#include "sigweave/check/display_check.h"

#include "sigweave/log/log.h"
#include "sigweave/output/display/capability_word.h"
#include "sigweave/output/journal/recovery_journal.h"
#include "sigweave/output/mode/cta_timing.h"
#include "sigweave/output/mode/mode_selection.h"
#include "sigweave/output/session/dv_output.h"
#include "sigweave/output/session/helper_entries.h"
#include "sigweave/output/target/display_session.h"
#include "sigweave/platform/nvapi/nvapi.h"

namespace SIGWEAVE {
namespace {

// Without a driver or display id both reads get the no-entry-point status. Leaving 0 would make
// the report say that the display lacks Dolby Vision, not that it was never asked.
void CheckDriverFacts(const CDvNvApi& api, bool driver, DvCheckDisplay& d) {
    if (!driver || d.identity.displayId == 0) {
        d.capabilityStatus = kEdidStatusNoEntryPoint;
        d.edid.status = kEdidStatusNoEntryPoint;
        return;
    }
    if (api.GetHdrCapabilities != nullptr) {
        DvNvHdrCapabilities caps;
        // NVAPI reads the version field to learn the structure's layout, so it must be set before
        // the call.
        caps.version = kDvNvHdrCapabilitiesVersion3;
        d.capabilityStatus = api.GetHdrCapabilities(d.identity.displayId, &caps);
        if (d.capabilityStatus == kDvNvOk) {
            d.capabilityWord = DolbyVisionCapabilityWord(caps);
        }
    } else {
        d.capabilityStatus = kEdidStatusNoEntryPoint;
    }
    d.edid.read =
        ReadActiveEdid(api.GetEdidData, d.identity.displayId, d.edid.bytes, d.edid.kind, d.edid.status);
    if (d.edid.read) {
        d.edid.evidence = ParseEdidEvidence(d.edid.bytes);
    }
}

// The entry's first steps up to and with the mode selection, as the entry runs them; nothing changes.
void CheckMode(DvSystem& system, CDvOutputContext& context, const DvCheckQuery& query, DvCheckDisplay& d) {
    CDvOutput output(system, context);
    const DvEntryPreview preview = output.Preview(d.identity.gdiName, query.fps, query.sizeRequest);
    // Copied before the refusal test, so a refused display carries it too; its row then stays
    // empty and its sizes 0.
    d.mode.lastEntryResult = preview.lastEntryResult;
    if (!preview.selected) {
        d.mode.refused = preview.refusal;
        return;
    }
    const DvCtaTiming& row = kDvCtaTimings.at(preview.choice.row);
    d.mode.row = preview.choice.row;
    d.mode.width = row.hActive;
    d.mode.height = row.vActive;
    d.mode.refreshMilliHz = row.refreshMilliHz;
    d.mode.pixelClock = row.pixelClock;
    d.mode.windowsRefresh = preview.choice.windowsRefresh;
    d.mode.alreadySelected = IsAlreadySelected(output.Session(), preview.choice.row, preview.desktop);
}

} // namespace

DvCheckReport DvRunDisplayCheck(DvSystem& system, CDvOutputContext& context, const DvCheckQuery& query,
                                const std::function<std::vector<std::string>()>& takeLines) {
    DvCheckReport report;
    // Stored before any preview runs, because Preview receives the frame rate and size but not the
    // options.
    context.Options().Store(query.options);
    CDvDisplaySession session(system, context);
    report.driver = session.AcquireDriver();
    if (!report.driver) {
        system.log->Format("Dolby Vision output: NVAPI is not available (no NVIDIA card or driver).");
    }
    DvDisplayPathList paths;
    report.pathsRead = system.display != nullptr && EnumerateDisplayPaths(session.Driver(), system, paths);
    if (!report.pathsRead) {
        system.log->Format("Dolby Vision output: the active display paths cannot be read.");
    }
    report.log = takeLines();

    for (const DvDisplayIdentity& identity : paths) {
        DvCheckDisplay d;
        d.identity = identity;
        d.nvidia = identity.displayId != 0;
        // Uniqueness depends on the other paths, so the whole list is passed.
        d.uniqueHdmi = IsUniqueHdmiTarget(paths, identity);
        CheckDriverFacts(session.Driver(), report.driver, d);
        DvSnapshotDetail detail;
        (void)SnapshotDisplayState(session, identity.gdiName, d.state, &detail);
        d.fingerprint = detail.fingerprint;
        CheckMode(system, context, query, d);
        // Must come before the move below, which gives d away.
        d.log = takeLines();
        report.displays.push_back(std::move(d));
    }

    CDvRecoveryJournal journal(system);
    report.journalPresent = !journal.IsAbsent();
    if (report.journalPresent) {
        DvInspectRecovery(system, context);
    } else {
        system.log->Format("DV recovery inspection: no saved state; nothing to restore.");
    }
    report.recovery = takeLines();
    return report;
}

} // namespace SIGWEAVE
