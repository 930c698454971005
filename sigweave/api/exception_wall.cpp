#include "sigweave/api/exception_wall.h"

#include "sigweave/log/log.h"

namespace SIGWEAVE {

void DvLogWallLine(const char* name) noexcept {
    try {
        DvLogFormat("Dolby Vision tunnel: an exception escaped %s; swallowed at the C API boundary.", name);
    } catch (...) {
        // Nothing may leave the wall, not even the log's own failure.
    }
}

} // namespace SIGWEAVE
