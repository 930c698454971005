// Natively the production processes port is one simulated process in a kernel namespace of its own, so
// the exports behave as on Windows without touching any system-wide object.
#include "sigweave/platform/processes_fake.h"

#include <unistd.h>

namespace SIGWEAVE {

std::unique_ptr<IDvProcesses> DvCreatePlatformProcesses() {
    return std::make_unique<CDvFakeProcess>(std::make_shared<CDvFakeKernel>(),
                                            static_cast<uint32_t>(::getpid()), 1);
}

} // namespace SIGWEAVE
