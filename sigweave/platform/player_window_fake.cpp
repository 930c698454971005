/*
 * Plays the host player's window from a map of declared windows, with one mutex over the map and
 * the record of sends. Each send is recorded first, then fails with 1400 for an undeclared window
 * or at once with 1460 for a hung one, or else returns the handler's reply.
 */
#include "sigweave/platform/player_window_fake.h"

namespace SIGWEAVE {
namespace {
constexpr uint32_t kErrorTimeout = 1460;             // ERROR_TIMEOUT
constexpr uint32_t kErrorInvalidWindowHandle = 1400; // ERROR_INVALID_WINDOW_HANDLE
} // namespace

void CDvFakePlayerWindow::AddWindow(DvWindowHandle window, Handler handler) {
    std::lock_guard lock(m_lock);
    // Replaces an existing entry whole, so adding a hung window again also clears its hung flag.
    m_windows[window] = {std::move(handler), false};
}

void CDvFakePlayerWindow::SetHung(DvWindowHandle window, bool hung) {
    std::lock_guard lock(m_lock);
    if (auto it = m_windows.find(window); it != m_windows.end()) {
        it->second.hung = hung;
    }
}

void CDvFakePlayerWindow::DestroyWindow(DvWindowHandle window) {
    std::lock_guard lock(m_lock);
    m_windows.erase(window);
}

std::vector<CDvFakePlayerWindow::Sent> CDvFakePlayerWindow::SentMessages() {
    std::lock_guard lock(m_lock);
    return m_sent;
}

DvSentMessage CDvFakePlayerWindow::SendWithTimeout(DvWindowHandle window, uint32_t message, uintptr_t wParam,
                                                   intptr_t lParam, uint32_t timeoutMs) {
    Handler handler;
    {
        std::lock_guard lock(m_lock);
        // Recorded before the lookup, so SentMessages also lists sends that failed.
        m_sent.push_back({window, message, timeoutMs});
        auto it = m_windows.find(window);
        if (it == m_windows.end()) {
            return {false, kErrorInvalidWindowHandle, 0};
        }
        if (it->second.hung) {
            return {false, kErrorTimeout, 0};
        }
        // Copied, so the call below stays valid if the window is destroyed or replaced once the
        // lock is released.
        handler = it->second.handler;
    }
    // The handler runs outside the lock: it may send again, as a window procedure can.
    return {true, 0, handler ? handler(message, wParam, lParam) : 0};
}

bool CDvFakePlayerWindow::IsWindow(DvWindowHandle window) {
    std::lock_guard lock(m_lock);
    return m_windows.count(window) != 0;
}

} // namespace SIGWEAVE
