// Natively there is no player window: the production port knows none.
#include "sigweave/platform/player_window.h"

namespace SIGWEAVE {
namespace {

constexpr uint32_t kErrorInvalidWindowHandle = 1400;

class CDvNoPlayerWindow final : public IDvPlayerWindow {
public:
    DvSentMessage SendWithTimeout(DvWindowHandle, uint32_t, uintptr_t, intptr_t, uint32_t) override {
        return {false, kErrorInvalidWindowHandle, 0};
    }
    bool IsWindow(DvWindowHandle) override { return false; }
};

} // namespace

std::unique_ptr<IDvPlayerWindow> DvCreatePlatformPlayerWindow() {
    return std::make_unique<CDvNoPlayerWindow>();
}

} // namespace SIGWEAVE
