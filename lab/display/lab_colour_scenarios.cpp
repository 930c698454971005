/*
 * Puts a lab machine into particular colour states. A scenario first builds a named base and then
 * changes the machine's fields or adds faults to it. The two fault helpers can also be used alone
 * on a machine that is already set up.
 */
#include "lab/display/lab_colour_scenarios.h"

#include "lab/display/lab_scenarios.h"

#include <vector>

namespace SIGWEAVE {

void DvLabFailAdvancedColourQueries(CDvLabMachine& machine) {
    for (const DvLabCall call : {DvLabCall::GetAdvancedColorInfo, DvLabCall::GetAdvancedColorInfo2}) {
        DvLabFault fault;
        fault.call = call;
        // Occurrence 0 keeps the fault in place for every call, and the status set below answers
        // in place of the query.
        fault.occurrence = 0;
        fault.status = kDvErrorNotSupported;
        machine.AddFault(fault);
    }
}

void DvLabHideDxgiOutputs(CDvLabMachine& machine) {
    DvLabFault fault;
    fault.call = DvLabCall::DxgiOutputs;
    fault.occurrence = 0;
    // No status is set, so the walk runs normally and its list is emptied afterwards.
    fault.after = [](CDvLabMachine&, void* answer) {
        if (answer != nullptr) {
            static_cast<std::vector<DvDxgiOutputDesc>*>(answer)->clear();
        }
    };
    machine.AddFault(fault);
}

void DvLabLegacyWindows(CDvLabMachine& machine) {
    (void)DvBuildLabScenario("default", machine);
    machine.windowsBuild = kDvLabLegacyWindowsBuild;
    machine.ubr = 5247;
}

void DvLabColourUnread(CDvLabMachine& machine) {
    (void)DvBuildLabScenario("default", machine);
    DvLabFailAdvancedColourQueries(machine);
}

void DvLabColourUnknown(CDvLabMachine& machine) {
    DvLabColourUnread(machine);
    DvLabHideDxgiOutputs(machine);
}

void DvLabDolbyVisionOn(CDvLabMachine& machine) {
    (void)DvBuildLabScenario("default", machine);
    machine.targets[0].hdrMode = kDvLabHdrModeDolbyVision;
}

void DvLabHdr5994(CDvLabMachine& machine) {
    (void)DvBuildLabScenario("windows-hdr-on", machine);
    DvLabSource& source = machine.sources[0];
    source.desktop = DvLabDesktopMode(3840, 2160, 59);
    // The registry mode is kept equal to the desktop mode, so both name 59 Hz, while the timing
    // below holds 59940, the rate in thousandths of a hertz.
    source.registry = source.desktop;
    source.hdrSwitchDropsFractionalRate = true;
    machine.targets[0].timing = {3840, 2160, 59940, 0};
}

} // namespace SIGWEAVE
