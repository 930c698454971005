// The production driver and display ports under Wine (no NVIDIA driver; one display path; advanced
// colour requests unsupported; the set request is a stub that crashes, so no setter is ever called).
//
// Prints "ok: ..." / "FAIL: ..." lines; the exit code is the number of failures.
#include "sigweave/context/platform_context.h"
#include "sigweave/output/display/topology.h"
#include "sigweave/platform/display_api.h"
#include "sigweave/platform/nvapi/nvapi.h"

#include "../common/wine_check.h"

#include <cstdio>
#include <string>

using namespace SIGWEAVE;

using WINECHECK::Check;
using WINECHECK::g_failures;

namespace {

// One leftover pointer is enough to make this false, so a table that was only half cleared after a
// failed Acquire is caught as well.
bool Empty(const CDvNvApi& api) {
    return !api.initialized && api.module == nullptr && api.queryInterface == nullptr &&
           api.Initialize == nullptr && api.Unload == nullptr && api.GetDisplayIdByDisplayName == nullptr &&
           api.HdrColorControl == nullptr && api.ColorControl == nullptr && api.GetOutputMode == nullptr &&
           api.GetTiming == nullptr && api.TryCustomDisplay == nullptr &&
           api.RevertCustomDisplayTrial == nullptr && api.GetDriverAndBranchVersion == nullptr &&
           api.GetEdidData == nullptr && api.InfoFrameControl == nullptr;
}

// The same table and port serve both Acquire attempts, so the second one meets whatever the first
// left behind. Both run before the planted copy is loaded into the process.
void Driver() {
    const std::unique_ptr<IDvNvApiModule> module = DvCreatePlatformNvApiModule();
    CDvNvApi api;
    Check(!api.Acquire(*module), "Acquire without the driver in the system folder answers false");
    Check(Empty(api), "the failed Acquire leaves the table empty");
    Check(!api.Acquire(*module), "a second Acquire in the process still answers false");
    Check(Empty(api), "and still leaves the table empty");

    // The planted copy beside this program was reachable by the default search all along.
    HMODULE planted = ::LoadLibraryW(L"nvapi64.dll");
    // Without this control the failures above could just mean that no such file was there to find.
    // The module stays loaded, so the next check also shows that the port does not settle for a
    // module of that name already in the process.
    Check(planted != nullptr,
          "control: the planted nvapi64.dll beside the program loads by the default search");
    Check(module->LoadModule() == nullptr, "the driver port still finds no module (system folder only)");
}

// Each step feeds the next: path 0 gives the ids for the name queries, and the GDI name read from
// its source becomes the reference that the later calls must agree with.
void Display() {
    CDvPlatformContext platform({.display = true});
    IDvDisplayApi* const display = platform.System().display;
    Check(display != nullptr, "the platform has a display port");
    // Check only prints and counts, so the function has to leave by itself before the null port is
    // used.
    if (display == nullptr) {
        return;
    }

    uint32_t pathCount = 0;
    uint32_t modeCount = 0;
    const uint32_t sizesRc =
        display->GetDisplayConfigBufferSizes(kDvQdcOnlyActivePaths, pathCount, modeCount);
    Check(sizesRc == 0 && pathCount >= 1, "GetDisplayConfigBufferSizes: rc " + std::to_string(sizesRc) +
                                              ", " + std::to_string(pathCount) + " paths");

    std::vector<DvDisplayConfigPathInfo> paths(pathCount);
    std::vector<DvDisplayConfigModeInfo> modes(modeCount);
    // The counts go in as the capacity of the arrays and come back as the entries written, hence
    // copies. The sizes call may promise more than the query delivers, so it is held to at least 1
    // and the query to exactly 1.
    uint32_t pathsWritten = pathCount;
    uint32_t modesWritten = modeCount;
    const uint32_t queryRc = display->QueryDisplayConfig(kDvQdcOnlyActivePaths, pathsWritten, paths.data(),
                                                         modesWritten, modes.data());
    Check(queryRc == 0 && pathsWritten == 1, "QueryDisplayConfig: rc " + std::to_string(queryRc) + ", " +
                                                 std::to_string(pathsWritten) + " path(s)");
    // Everything below reads paths[0], which does not exist when the count was 0 and holds no real
    // path when nothing was written.
    if (pathsWritten == 0) {
        return;
    }
    DvDisplayConfigSourceDeviceName source;
    source.header.adapterId = paths[0].sourceInfo.adapterId;
    source.header.id = paths[0].sourceInfo.id;
    const uint32_t sourceRc = display->GetSourceName(source);
    const std::wstring gdiName = DvWideFromUnits(source.viewGdiDeviceName);
    // rfind with position 0 can match only at the start, so this is a prefix test: \\.\DISPLAY1
    // passes, whatever number follows.
    Check(sourceRc == 0 && gdiName.rfind(L"\\\\.\\DISPLAY", 0) == 0,
          "GetSourceName: rc " + std::to_string(sourceRc) + ", " + DvUtf8FromWide(gdiName));

    DvDisplayConfigTargetDeviceName target;
    target.header.adapterId = paths[0].targetInfo.adapterId;
    target.header.id = paths[0].targetInfo.id;
    const uint32_t targetRc = display->GetTargetName(target);
    Check(targetRc == 0 && target.monitorDevicePath[0] != 0,
          "GetTargetName: rc " + std::to_string(targetRc) +
              " (path: " + DvUtf8FromWide(DvWideFromUnits(target.monitorDevicePath)) + ")");

    // Advanced colour belongs to the target, so the ids come from targetInfo, not from sourceInfo
    // as for the GDI name.
    DvDisplayConfigGetAdvancedColorInfo legacy;
    legacy.header.adapterId = paths[0].targetInfo.adapterId;
    legacy.header.id = paths[0].targetInfo.id;
    const uint32_t legacyRc = display->GetAdvancedColorInfo(legacy);
    Check(legacyRc != 0, "the legacy advanced-colour read fails under Wine: rc " + std::to_string(legacyRc));
    DvDisplayConfigGetAdvancedColorInfo2 modern;
    // The copy brings the target's ids but also the legacy request's type and size, so both must
    // be overwritten after it, not before.
    modern.header = legacy.header;
    modern.header.type = kDvDeviceInfoGetAdvancedColorInfo2;
    modern.header.size = sizeof(modern);
    const uint32_t modernRc = display->GetAdvancedColorInfo2(modern);
    Check(modernRc != 0, "the modern advanced-colour read fails under Wine: rc " + std::to_string(modernRc));

    // The structure's size has to be set before the call, since Windows uses it to tell which
    // version of the structure it may fill.
    DvDevModeW current;
    current.SetDmSize(static_cast<uint16_t>(DvDevModeW::kSize));
    const bool currentOk = display->EnumDisplaySettingsW(gdiName, kDvEnumCurrentSettings, current);
    Check(currentOk && current.Width() > 0 && current.Height() > 0,
          "EnumDisplaySettingsW current: " + std::to_string(current.Width()) + "x" +
              std::to_string(current.Height()) + "@" + std::to_string(current.Frequency()));
    DvDevModeW first;
    first.SetDmSize(static_cast<uint16_t>(DvDevModeW::kSize));
    Check(display->EnumDisplaySettingsW(gdiName, 0, first), "EnumDisplaySettingsW lists mode 0");
    // A caller that lists modes counts up from 0 until the answer is false, so an index far past
    // the end must not succeed.
    DvDevModeW past;
    past.SetDmSize(static_cast<uint16_t>(DvDevModeW::kSize));
    Check(!display->EnumDisplaySettingsW(gdiName, 100000, past),
          "EnumDisplaySettingsW past the list answers false");

    DvDisplayDevice adapter;
    const bool adapterOk = display->EnumDisplayDevicesW(L"", 0, adapter, 0);
    Check(adapterOk && DvWideFromUnits(adapter.deviceName) == gdiName,
          "EnumDisplayDevicesW adapter 0 is " + DvUtf8FromWide(DvWideFromUnits(adapter.deviceName)));

    // The primary monitor has its origin at 0,0. Comparing its name with that of path 0 works
    // because there is only one display.
    std::array<char16_t, 32> monitorName{};
    HMONITOR monitor = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    const bool monitorOk = display->GetMonitorDeviceName(monitor, monitorName);
    Check(monitorOk && DvWideFromUnits(monitorName) == gdiName,
          "GetMonitorInfoW of the primary monitor gives " + DvUtf8FromWide(DvWideFromUnits(monitorName)));

    std::vector<DvDxgiOutputDesc> outputs;
    bool current1 = false;
    const int32_t dxgiRc = display->DxgiOutputs(outputs, current1);
    // The size is tested before outputs[0] is read, so an empty list fails the check instead of
    // reading out of range.
    Check(dxgiRc == 0 && outputs.size() == 1 && DvWideFromUnits(outputs[0].deviceName) == gdiName,
          "DxgiOutputs: hr " + std::to_string(dxgiRc) + ", " + std::to_string(outputs.size()) + " output(s)");

    DvOsVersion version;
    const int32_t versionRc = display->RtlGetVersion(version);
    Check(versionRc == 0 && version.major >= 6 && version.build > 0,
          "RtlGetVersion: " + std::to_string(version.major) + "." + std::to_string(version.minor) +
              " build " + std::to_string(version.build));
    uint32_t ubrType = 0;
    std::vector<std::byte> ubr;
    const uint32_t ubrRc = display->ReadUbr(ubrType, ubr);
    // A failed read passes, but a successful one must give type 4 and exactly 4 bytes: rc 2
    // passes, rc 0 with 8 bytes does not.
    Check(ubrRc != 0 || (ubrType == 4 && ubr.size() == 4),
          "ReadUbr: rc " + std::to_string(ubrRc) + ", type " + std::to_string(ubrType));

    const std::string abc = "abc";
    std::array<std::byte, 32> digest{};
    // The span covers the three letters without the terminating zero, which would change the
    // digest. Looking at the first two bytes and the last also catches a digest that is cut short
    // or reversed.
    const uint32_t hashRc = display->Sha256(std::as_bytes(std::span(abc.data(), abc.size())), digest);
    Check(hashRc == 0 && std::to_integer<int>(digest[0]) == 0xBA && std::to_integer<int>(digest[1]) == 0x78 &&
              std::to_integer<int>(digest[31]) == 0xAD,
          "Sha256(\"abc\") is ba7816bf...f20015ad");

    // The portable topology over the production port: one path, no NVIDIA display id.
    CDvNvApi api; // not acquired: no driver here
    DvDisplayPathList list;
    const bool enumerated = EnumerateDisplayPaths(api, platform.System(), list);
    Check(enumerated && list.size() == 1 && list[0].gdiName == gdiName && list[0].displayId == 0,
          "EnumerateDisplayPaths: " + std::to_string(list.size()) + " path(s)");
    // An empty list passes here because the check above has already counted it, and the test keeps
    // list[0] from being read.
    Check(list.empty() || !IsUniqueHdmiTarget(list, list[0]),
          "without the driver no path is a unique HDMI target");
}

} // namespace

// Display runs even when Driver had failures, so one run reports both. An exit code of 0 means
// that no check failed.
int wmain() {
    Driver();
    Display();
    std::printf("%d failure(s)\n", g_failures);
    return g_failures;
}
