// Natively there is no NVIDIA driver and no Windows display stack: the driver port finds no module and
// there is no production display port. Tests and the lab use the display lab (lab/display/).
#include "sigweave/platform/display_api.h"
#include "sigweave/platform/nvapi/nvapi_table.h"

namespace SIGWEAVE {

namespace {

class CDvAbsentNvApiModule final : public IDvNvApiModule {
public:
    void* LoadModule() override { return nullptr; }
    DvNvQueryInterfaceFn QueryInterfaceEntry(void*) override { return nullptr; }
};

} // namespace

std::unique_ptr<IDvNvApiModule> DvCreatePlatformNvApiModule() {
    return std::make_unique<CDvAbsentNvApiModule>();
}

std::unique_ptr<IDvDisplayApi> DvCreatePlatformDisplayApi() {
    return nullptr;
}

} // namespace SIGWEAVE
