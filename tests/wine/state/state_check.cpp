// Windows' colour state and the display-state snapshot over the production ports under Wine, and the
// colour exports of sigweave.dll. Wine answers every advanced-colour query with an error and has no
// NVIDIA driver; its set request is a stub that crashes the process, so nothing here ever calls a setter
// (the exports are only asked to report).
//
// Prints "ok: ..." / "FAIL: ..." lines; the exit code is the number of failures.
#include "sigweave.h"
#include "sigweave/context/platform_context.h"
#include "sigweave/output/colour/advanced_colour.h"
#include "sigweave/output/colour/display_state.h"
#include "sigweave/platform/display_api.h"
#include "sigweave/platform/nvapi/nvapi.h"

#include "../common/wine_check.h"

#include <cstdio>
#include <string>

using namespace SIGWEAVE;

using WINECHECK::Check;
using WINECHECK::g_failures;

namespace {

// The GDI name of the primary monitor as GetMonitorInfoW gives it.
std::wstring PrimaryName(IDvDisplayApi& display) {
    std::array<char16_t, kDvGdiNameUnits> units{};
    if (!display.GetMonitorDeviceName(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), units)) {
        return {};
    }
    return DvWideFromUnits(units);
}

void ColourState() {
    CDvPlatformContext platform({.nvapi = true, .display = true});
    IDvDisplayApi* const display = platform.System().display;
    CDvOutputContext output;
    CDvDisplaySession session(platform.System(), output);

    const std::wstring name = PrimaryName(*display);
    Check(!name.empty(), "the primary monitor has a GDI name: " + DvUtf8FromWide(name));

    DvAdvancedColourState state;
    state.hdrOn = true; // the failed read must not leave anything of a state behind
    Check(!ReadAdvancedColour(session, name, state), "ReadAdvancedColour fails on Wine's answer");
    Check(state.colourMode == kDvColourModeUnread && state.interfaceKind == 0 && !state.hdrOn &&
              !state.hdrSupported,
          "and reports the state unread (mode " + std::to_string(state.colourMode) + ")");
    int kind = 7;
    Check(AdvancedColourMode(session, name, kind) == kDvColourModeUnread && kind == 0,
          "AdvancedColourMode is -1 with no interface");
    Check(WindowsHdrOn(session, name) == -1, "WindowsHdrOn is -1");
    bool enabled = true;
    int mode = 0;
    const int wcg = ReadWcg(session, name, enabled, mode);
    Check(wcg == (session.Modern() ? -2 : -1),
          "ReadWcg reports unread for the build: " + std::to_string(wcg));

    // The snapshot: Windows unread, no driver: not one identifiable NVIDIA target; nothing written.
    DvDisplayState snapshot{};
    const int eligibility = SnapshotDisplayState(session, name, snapshot);
    Check(eligibility == kDvIneligibleTarget && std::string(snapshot.reason) == "target-unverified" &&
              snapshot.windowsColourMode == -1 && snapshot.colourSource == 0 && snapshot.driverHdrMode == -1,
          "SnapshotDisplayState: class " + std::to_string(eligibility) + " (" + snapshot.reason + ")");
    const std::string target(snapshot.target);
    Check(target == DvUtf8FromWide(name) + " [0000:0000]", "its target text is " + target);
}

template <class Fn>
Fn Export(HMODULE dll, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(dll, name)));
}

void Exports() {
    HMODULE dll = ::LoadLibraryW(WINECHECK::DllPath().c_str());
    Check(dll != nullptr, "sigweave.dll loads");
    if (dll == nullptr) {
        return;
    }
    using Fn = int32_t(SWV_CALL*)(void*, int32_t);
    const Fn windowsHdr = Export<Fn>(dll, "swv_windows_hdr");
    const Fn contentType = Export<Fn>(dll, "swv_content_type");
    Check(windowsHdr != nullptr && contentType != nullptr,
          "swv_windows_hdr and swv_content_type are exported");
    if (windowsHdr == nullptr || contentType == nullptr) {
        return;
    }
    void* const unknown = reinterpret_cast<void*>(static_cast<uintptr_t>(0x7FFF1230));
    void* const primary = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    Check(windowsHdr(nullptr, -1) == -1, "swv_windows_hdr of a null monitor is -1");
    Check(windowsHdr(unknown, -1) == -1, "swv_windows_hdr of an unknown monitor is -1");
    Check(windowsHdr(primary, -1) == -1, "swv_windows_hdr reports the primary monitor's state unread (-1)");
    Check(contentType(nullptr, -1) == -1, "swv_content_type of a null monitor is -1");
    Check(contentType(unknown, 7) == -1, "swv_content_type of an unknown monitor is -1");
    Check(contentType(primary, -1) == -1, "swv_content_type without the NVIDIA driver is -1");
}

} // namespace

int wmain() {
    ColourState();
    Exports();
    std::printf("%d failure(s)\n", g_failures);
    return g_failures;
}
