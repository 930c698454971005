/*
 * Asks the output code which mode it would pick for a frame rate and size, and flattens the answer
 * into a report with the log lines. The rig keeps two traces of the query: its log mark has moved
 * and the options word stays in its context.
 */
#include "lab/rig/lab_mode_selection.h"

#include "sigweave/output/mode/cta_timing.h"
#include "sigweave/output/mode/mode_selection.h"
#include "sigweave/output/session/dv_output.h"

namespace SIGWEAVE {

DvLabModeReport DvLabSelectEntryMode(CDvLabRig& rig, const DvLabModeQuery& query) {
    // Hides only the player's earlier lines; those of past rundll32 runs still appear in the
    // report's log.
    rig.ClearLines();
    DvLabModeReport report;
    if (rig.machine.paths.empty()) {
        report.refused = "Dolby Vision output: no active display.";
        rig.log.Format("%s", report.refused->c_str());
        report.log = rig.Lines();
        return report;
    }
    const std::wstring gdiName = rig.machine.sources.at(rig.machine.paths[0].source).gdiName;
    // The options reach Preview through the shared context and not as an argument, so they are
    // stored before the call.
    rig.context.Options().Store(query.options);
    CDvOutput output(rig.system, rig.context);
    const DvEntryPreview preview = output.Preview(gdiName, query.fps, query.sizeRequest);
    report.lastEntryResult = preview.lastEntryResult;
    if (preview.selected) {
        const DvCtaTiming& row = kDvCtaTimings.at(preview.choice.row);
        report.row = preview.choice.row;
        report.width = row.hActive;
        report.height = row.vActive;
        report.refreshMilliHz = row.refreshMilliHz;
        report.pixelClock = row.pixelClock;
        report.windowsRefresh = preview.choice.windowsRefresh;
        report.alreadySelected = IsAlreadySelected(output.Session(), preview.choice.row, preview.desktop);
    } else {
        report.refused = preview.refusal;
    }
    report.log = rig.Lines();
    return report;
}

} // namespace SIGWEAVE
