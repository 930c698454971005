#include "sigweave/api/exception_wall.h"

#include "sigweave/api/production_system.h"
#include "sigweave/log/log.h"

namespace SIGWEAVE {

void DvLogWallLine(DvLog& log, const char* name) noexcept {
    try {
        log.Format("Dolby Vision tunnel: an exception escaped %s; swallowed at the C API boundary.", name);
    } catch (...) {
        // Nothing may leave the wall, not even the log's own failure.
    }
}

void DvLogWallLine(const char* name) noexcept {
    try {
        DvLogWallLine(DvProcessLog(), name);
    } catch (...) {
        // Building the production context failed: there is no log to write to.
    }
}

} // namespace SIGWEAVE
