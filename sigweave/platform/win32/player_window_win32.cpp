// The player window port on Windows: user32's SendMessageTimeoutW and IsWindow.
#include "sigweave/platform/player_window.h"

#include "sigweave/platform/win32/windows_api.h"

namespace SIGWEAVE {
namespace {

HWND AsWindow(DvWindowHandle window) {
    return reinterpret_cast<HWND>(window);
}

class CDvWin32PlayerWindow final : public IDvPlayerWindow {
public:
    DvSentMessage SendWithTimeout(DvWindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                                  uint32_t timeoutMs) override {
        DWORD_PTR reply = 0;
        ::SetLastError(ERROR_SUCCESS);
        // Blocks until the window answers or the time runs out; with SMTO_ABORTIFHUNG it gives up
        // early if the receiving thread appears hung. Returns 0 on failure or timeout.
        const LRESULT sent = ::SendMessageTimeoutW(AsWindow(window), message, wParam, lParam,
                                                   SMTO_ABORTIFHUNG, timeoutMs, &reply);
        DvSentMessage result;
        result.sent = sent != 0;
        // The last error was cleared before the call, so a code left by earlier work is not
        // reported here.
        result.error = sent != 0 ? 0 : static_cast<uint32_t>(::GetLastError());
        // The window's own answer. It can be 0 for a delivered message, so test sent first.
        result.reply = reply;
        return result;
    }

    bool IsWindow(DvWindowHandle window) override { return ::IsWindow(AsWindow(window)) != FALSE; }
};

} // namespace

std::unique_ptr<IDvPlayerWindow> DvCreatePlatformPlayerWindow() {
    return std::make_unique<CDvWin32PlayerWindow>();
}

} // namespace SIGWEAVE
