// What an entry's mode selection would choose on a lab machine, without changing it: the product's own
// first steps of an entry (CDvOutput::Preview: the display-state snapshot, the driver, the display id,
// the physical target, the driver's HDR mode, the TV's Dolby Vision block, the current desktop and
// SelectEntryMode with the high-rate link proof), then IsAlreadySelected. Nothing is saved. For
// `sigweave-lab mode` and the tests.
#pragma once

#include "lab/rig/lab_rig.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace SIGWEAVE {

struct DvLabModeQuery {
    double fps = 0.0;
    int sizeRequest = 0;  // 0, 1920, 3840 or -3840
    uint32_t options = 0; // the options word of swv_set_options (2: the 1080p60 option)
};

struct DvLabModeReport {
    std::optional<std::size_t> row; // the CTA table row; nullopt when refused
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t refreshMilliHz = 0;
    uint32_t pixelClock = 0; // of the row, 10 kHz units
    int windowsRefresh = 0;  // 0: Windows does not list the mode
    bool alreadySelected = false;
    std::optional<std::string> refused; // the refusal's log line (nullopt also for a silent refusal)
    int lastEntryResult = 0;            // 1: mapped without a forced display switch; 2: display not eligible
    std::vector<std::string> log;       // the lines logged, in order
};

// Runs the selection on the rig's first active path (its source's GDI name), as the rig's player with
// the query's options word stored in its output context.
DvLabModeReport DvLabSelectEntryMode(CDvLabRig& rig, const DvLabModeQuery& query);

} // namespace SIGWEAVE
