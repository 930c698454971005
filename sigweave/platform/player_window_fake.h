// A player window port for tests: windows the test declares, each answering messages with a handler;
// a hung window times out (1460) and a destroyed one is no window (1400).
#pragma once

#include "sigweave/platform/player_window.h"

#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace SIGWEAVE {

class CDvFakePlayerWindow final : public IDvPlayerWindow {
public:
    // The reply of a window to (message, wParam, lParam).
    using Handler = std::function<uintptr_t(uint32_t message, uintptr_t wParam, intptr_t lParam)>;
    struct Sent {
        DvWindowHandle window;
        uint32_t message;
        uint32_t timeoutMs;
    };

    void AddWindow(DvWindowHandle window, Handler handler);
    void SetHung(DvWindowHandle window, bool hung);
    void DestroyWindow(DvWindowHandle window);
    std::vector<Sent> SentMessages();

    DvSentMessage SendWithTimeout(DvWindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                                  uint32_t timeoutMs) override;
    bool IsWindow(DvWindowHandle window) override;

private:
    struct Window {
        Handler handler;
        bool hung = false;
    };
    std::mutex m_lock;
    std::map<DvWindowHandle, Window> m_windows;
    std::vector<Sent> m_sent;
};

} // namespace SIGWEAVE
