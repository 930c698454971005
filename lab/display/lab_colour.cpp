/*
 * Moves a desktop off 59 Hz after an HDR switch: a source that shows the target and has the drop
 * flag takes its own listed 60 Hz mode, and the link timings of the targets it feeds follow.
 */
#include "lab/display/lab_colour.h"

#include <algorithm>

namespace SIGWEAVE {

void DvLabAfterHdrSwitch(CDvLabMachine& machine, std::size_t t) {
    for (const DvLabPath& path : machine.paths) {
        if (path.target != t) {
            continue;
        }
        DvLabSource& source = machine.sources[path.source];
        if (!source.hdrSwitchDropsFractionalRate || source.desktop.Frequency() != 59) {
            continue;
        }
        const auto sixty =
            std::find_if(source.modes.begin(), source.modes.end(), [&](const DvDevModeW& mode) {
                return mode.Width() == source.desktop.Width() && mode.Height() == source.desktop.Height() &&
                       mode.Frequency() == 60;
            });
        // Without a listed 60 Hz mode of that size, desktop and timings stay as they were.
        if (sixty != source.modes.end()) {
            source.desktop = *sixty;
            for (const std::size_t shown : machine.TargetsOfName(source.gdiName)) {
                machine.targets[shown].timing = DvLabDesktopTiming(*sixty);
            }
        }
    }
}

} // namespace SIGWEAVE
