// The player window port: messages to the host player's window, as the output code reaches it.
//
// Thin: one user32 call each, the platform's own results, no retries. Windows: user32; natively a fake.
#pragma once

#include <cstdint>
#include <memory>

namespace SIGWEAVE {

// A window handle value (HWND on Windows); 0 is no window.
using DvWindowHandle = uintptr_t;

struct DvSentMessage {
    bool sent = false;  // SendMessageTimeoutW returned non-zero
    uint32_t error = 0; // its last-error code when not sent (1460: timed out)
    uintptr_t reply = 0;
};

class IDvPlayerWindow {
public:
    virtual ~IDvPlayerWindow() = default;
    // SendMessageTimeoutW with SMTO_ABORTIFHUNG and the given time-out.
    [[nodiscard]] virtual DvSentMessage SendWithTimeout(DvWindowHandle window, uint32_t message,
                                                        uintptr_t wParam, intptr_t lParam,
                                                        uint32_t timeoutMs) = 0;
    // IsWindow.
    [[nodiscard]] virtual bool IsWindow(DvWindowHandle window) = 0;
};

// Fresh instance of the platform's own player window port (user32 on Windows; natively a port that knows
// no window: every send fails with 1400, ERROR_INVALID_WINDOW_HANDLE).
[[nodiscard]] std::unique_ptr<IDvPlayerWindow> DvCreatePlatformPlayerWindow();

} // namespace SIGWEAVE
