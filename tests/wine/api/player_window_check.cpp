// The Win32 player window port under Wine: IsWindow, and SendMessageTimeoutW's reply, and its error for a
// window that is gone.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "../common/wine_check.h"

#include "sigweave/platform/player_window.h"

#include <memory>

using WINECHECK::Check;
using WINECHECK::g_failures;

namespace {

// WM_APP and the values just above it are reserved for an application's own messages, so no system
// message can be taken for this one.
constexpr UINT kQuestion = WM_APP + 7;

// Answers the question with the sum of both parameters, so 40 and 2 give 42, which shows that both
// arrive. Everything else must reach DefWindowProcW, because CreateWindowExW fails when
// WM_NCCREATE is not accepted.
LRESULT CALLBACK Answer(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kQuestion) {
        return static_cast<LRESULT>(wParam + static_cast<WPARAM>(lParam));
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

int wmain() {
    using namespace SIGWEAVE;
    const std::unique_ptr<IDvPlayerWindow> port = DvCreatePlatformPlayerWindow();

    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &Answer;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"SwvPlayerWindowCheck";
    Check(::RegisterClassW(&windowClass) != 0, "a window class");
    // The window belongs to this thread, so a send from here calls Answer directly and no message
    // loop is needed.
    HWND window = ::CreateWindowExW(0, windowClass.lpszClassName, L"check", 0, 0, 0, 10, 10, HWND_MESSAGE,
                                    nullptr, windowClass.hInstance, nullptr);
    Check(window != nullptr, "a message-only window");
    const auto handle = reinterpret_cast<DvWindowHandle>(window);

    Check(port->IsWindow(handle), "IsWindow of a live window");
    // 42 can only come from Answer, since default handling of an unknown message replies 0.
    const DvSentMessage sent = port->SendWithTimeout(handle, kQuestion, 40, 2, 1000);
    Check(sent.sent && sent.error == 0 && sent.reply == 42, "the window's reply comes back");

    ::DestroyWindow(window);
    Check(!port->IsWindow(handle), "IsWindow of a destroyed window");
    // The same stale handle value is sent to again, so the only thing that changed since the
    // successful send is the window's end.
    const DvSentMessage gone = port->SendWithTimeout(handle, kQuestion, 40, 2, 1000);
    Check(!gone.sent && gone.error == ERROR_INVALID_WINDOW_HANDLE, "a destroyed window: 1400");
    return g_failures;
}
