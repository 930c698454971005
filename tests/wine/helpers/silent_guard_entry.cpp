// A library with a DvGuard entry that never says it runs and never ends: what rundll32 amounts to when it
// stays on a message box in place of the guard (Windows' "entry not found"), holding what it inherited.
#include <windows.h>

extern "C" __declspec(dllexport) void CALLBACK DvGuardW(HWND, HINSTANCE, LPWSTR, int) {
    ::Sleep(INFINITE);
}
