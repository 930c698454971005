// Natively there are no threads of other processes to walk and no DXGI: the diagnostics and adapter
// ports are absent, and the code behind them reports what it cannot read.
#include "sigweave/platform/diagnostics_port.h"
#include "sigweave/platform/graphics_adapters.h"

namespace SIGWEAVE {

std::unique_ptr<IDvDiagnostics> DvCreatePlatformDiagnostics() {
    return nullptr;
}

std::unique_ptr<IDvGraphicsAdapters> DvCreatePlatformGraphicsAdapters() {
    return nullptr;
}

} // namespace SIGWEAVE
