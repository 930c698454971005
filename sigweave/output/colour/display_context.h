// What the Windows colour, ACM guard and display-state operations reach: the system's display and
// driver ports and clock, the log, and the process's cached Windows build class. Non-owning: the
// caller keeps all of them alive for the call.
#pragma once

#include "sigweave/log/log.h"
#include "sigweave/output/colour/windows_build.h"
#include "sigweave/platform/display_api.h"
#include "sigweave/platform/ports.h"

namespace SIGWEAVE {

struct DvDisplayContext {
    DvSystem& system; // display (without it every read is unread), nvapi and clock where used
    DvLog& log;
    CDvWindowsBuild& build;

    IDvDisplayApi& Display() const { return *system.display; }
    bool Modern() const { return system.display != nullptr && build.IsModern(*system.display); }
};

} // namespace SIGWEAVE
