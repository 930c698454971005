// The output exports of sigweave.dll, each by its name, under Wine: no NVIDIA driver and no readable
// Windows colour state, so every display answer is a refusal; nothing here can switch a display.
//
//   swv_output_check          the exports without a tunnel
//   swv_output_check tunnel   swv_output's refusals on a real tunnel (needs the real HLSL compiler, see
//                             with-hlsl-compiler.sh, so that swv_create can build its pipeline)
//
// Prints "ok: ..." / "FAIL: ..." lines; the exit code is the number of failures.
#include "../common/wine_check.h"

#include <d3d11.h>

#include "sigweave.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

using WINECHECK::Check;
using WINECHECK::g_failures;

namespace {

template <class Fn>
Fn Export(HMODULE dll, const char* name) {
    Fn fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(dll, name)));
    Check(fn != nullptr, std::string(name) + " is exported");
    return fn;
}

std::string LogText() {
    wchar_t programData[MAX_PATH] = {};
    const DWORD n = ::GetEnvironmentVariableW(L"PROGRAMDATA", programData, MAX_PATH);
    const std::wstring path = std::wstring(programData, n) + L"\\LumaForge\\mpv-dv.log";
    std::string text;
    if (FILE* file = ::_wfopen(path.c_str(), L"rb"); file != nullptr) {
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
            text.append(buffer, got);
        }
        std::fclose(file);
    }
    return text;
}

void PrintLine(void*, int32_t, const char* text) {
    std::printf("  log: %s\n", text);
    std::fflush(stdout);
}

// swv_output on a tunnel swv_create made: what it cannot ask for is refused with 4 and out 0, before any
// request (no line, nothing to switch), and a leave of nothing is 0.
int TunnelRefusals(HMODULE dll) {
    const auto create = Export<decltype(&swv_create)>(dll, "swv_create");
    const auto destroy = Export<decltype(&swv_destroy)>(dll, "swv_destroy");
    const auto output = Export<decltype(&swv_output)>(dll, "swv_output");
    const auto idle = Export<decltype(&swv_output_idle)>(dll, "swv_output_idle");
    if (create == nullptr || destroy == nullptr || output == nullptr || idle == nullptr) {
        return g_failures;
    }
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    ID3D11Device* device = nullptr;
    Check(SUCCEEDED(::D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                                        D3D11_SDK_VERSION, &device, nullptr, nullptr)),
          "a Direct3D 11 device");
    if (device == nullptr) {
        return g_failures;
    }
    const std::size_t logStart = LogText().size();
    swv_tunnel* tunnel = create(device, &PrintLine, nullptr, nullptr);
    Check(tunnel != nullptr, "swv_create makes a tunnel");
    if (tunnel == nullptr) {
        device->Release();
        return g_failures;
    }
    void* const primary = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    void* const unknown = reinterpret_cast<void*>(static_cast<uintptr_t>(0x7FFF1230));
    struct Case {
        const char* what;
        int32_t action;
        void* monitor;
        double fps;
        int32_t size;
    };
    const Case cases[] = {
        {"a null monitor", SWV_OUTPUT_ACTION_ENTER, nullptr, 23.976, 0},
        {"an unknown monitor", SWV_OUTPUT_ACTION_ENTER, unknown, 23.976, 0},
        {"fps NaN", SWV_OUTPUT_ACTION_ENTER, primary, std::numeric_limits<double>::quiet_NaN(), 0},
        {"fps 0", SWV_OUTPUT_ACTION_ENTER, primary, 0.0, 0},
        {"fps 500", SWV_OUTPUT_ACTION_ENTER, primary, 500.0, 0},
        {"size 1280", SWV_OUTPUT_ACTION_ENTER, primary, 23.976, 1280},
        {"a carrier nobody asked for", SWV_OUTPUT_ACTION_CARRIER, primary, 23.976, 0},
    };
    for (const Case& c : cases) {
        uint64_t out = 77;
        const int32_t status = output(tunnel, c.action, c.monitor, c.fps, c.size, &out);
        Check(status == SWV_OUTPUT_INVALID && out == 0, std::string("swv_output refuses ") + c.what + ": " +
                                                            std::to_string(status) + ", out " +
                                                            std::to_string(out));
    }
    Check(output(tunnel, SWV_OUTPUT_ACTION_LEAVE, primary, 23.976, 0, nullptr) == SWV_OUTPUT_OFF,
          "a leave with nothing asked is 0");
    Check(idle() == 1, "nothing was requested: the switch is idle");
    const std::string log = LogText().substr(logStart);
    Check(log.find("Dolby Vision tunnel: entering Dolby Vision output") == std::string::npos &&
              log.find("Dolby Vision tunnel: leaving Dolby Vision output.") == std::string::npos &&
              log.find("an exception escaped swv_output") == std::string::npos,
          "no refusal asked for output, left it, or threw");
    destroy(tunnel);
    device->Release();
    std::printf("%d failure(s)\n", g_failures);
    return g_failures;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    HMODULE dll = ::LoadLibraryW(WINECHECK::DllPath().c_str());
    Check(dll != nullptr, "sigweave.dll loads");
    if (dll == nullptr) {
        return 1;
    }
    if (argc > 1 && std::wstring(argv[1]) == L"tunnel") {
        return TunnelRefusals(dll);
    }
    const auto output = Export<int32_t(SWV_CALL*)(swv_tunnel*, int32_t, void*, double, int32_t, uint64_t*)>(
        dll, "swv_output");
    const auto idle = Export<int32_t(SWV_CALL*)()>(dll, "swv_output_idle");
    const auto check = Export<int32_t(SWV_CALL*)(void*, DvDisplayState*)>(dll, "swv_check_output");
    const auto poll = Export<int32_t(SWV_CALL*)(void*, int32_t, DvDisplayState*)>(dll, "swv_poll_output");
    const auto unknownSdr =
        Export<int32_t(SWV_CALL*)(void*, int32_t, char*, int32_t)>(dll, "swv_unknown_sdr");
    const auto leftover = Export<int32_t(SWV_CALL*)()>(dll, "swv_remove_leftover");
    const auto options = Export<void(SWV_CALL*)(int32_t, int32_t, int32_t)>(dll, "swv_set_options");
    if (output == nullptr || idle == nullptr || check == nullptr || poll == nullptr ||
        unknownSdr == nullptr || leftover == nullptr || options == nullptr) {
        return g_failures;
    }
    void* const primary = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    void* const unknown = reinterpret_cast<void*>(static_cast<uintptr_t>(0x7FFF1230));

    Check(idle() == 1, "swv_output_idle is 1 with no output switch");
    uint64_t out = 77;
    Check(output(nullptr, 1, primary, 23.976, 0, &out) == SWV_OUTPUT_OFF && out == 0,
          "swv_output without a tunnel is 0 and clears out");
    Check(output(nullptr, 1, primary, 23.976, 0, nullptr) == SWV_OUTPUT_OFF, "and takes a null out");

    DvDisplayState state{};
    Check(check(primary, nullptr) == -1, "swv_check_output with a null out is -1");
    Check(check(nullptr, &state) == 4 && std::string(state.reason) == "target-unavailable",
          "swv_check_output of a null monitor is 4, target-unavailable");
    Check(check(unknown, &state) == 4 && std::string(state.reason) == "target-unavailable",
          "swv_check_output of an unknown monitor is 4, target-unavailable");
    const int32_t now = check(primary, &state);
    Check(now == 4 && std::string(state.reason) == "target-unverified",
          "swv_check_output of the primary monitor without the driver: " + std::to_string(now) + " (" +
              state.reason + ")");

    Check(poll(primary, 0, nullptr) == -1, "swv_poll_output with a null out is -1");
    Check(poll(unknown, 0, &state) == 4 && std::string(state.reason) == "target-unavailable",
          "swv_poll_output of an unknown monitor is 4, target-unavailable");
    int32_t polled = poll(primary, 0, &state);
    Check(polled == -2 && std::string(state.reason) == "checking", "the first poll is -2, checking");
    for (int i = 0; i < 200 && polled == -2; ++i) {
        ::Sleep(25);
        polled = poll(primary, 0, &state);
    }
    Check(polled == 4 && std::string(state.reason) == "target-unverified",
          "the background query answers " + std::to_string(polled) + " (" + state.reason + ")");
    Check(poll(primary, 0, &state) == 4, "a second poll within 2 s answers from the cache");
    Check(poll(primary, 1, &state) == -2, "force starts a new query");

    char token[65] = {};
    std::string upper(64, 'A');
    Check(unknownSdr(nullptr, 0, nullptr, 0) == 1, "swv_unknown_sdr 0 clears with any monitor");
    Check(unknownSdr(nullptr, 3, nullptr, 0) == 1, "swv_unknown_sdr 3 does nothing and answers 1");
    Check(unknownSdr(primary, 1, nullptr, 65) == 0, "swv_unknown_sdr 1 refuses a null buffer");
    Check(unknownSdr(primary, 1, upper.data(), 65) == 0, "swv_unknown_sdr 1 refuses upper-case digits");
    Check(unknownSdr(primary, 2, token, 65) == 0, "swv_unknown_sdr 2 has no fingerprint to give");
    Check(unknownSdr(unknown, 1, token, 65) == 0, "swv_unknown_sdr 1 refuses an unknown monitor");
    Check(unknownSdr(primary, 9, token, 65) == 0, "swv_unknown_sdr refuses an unknown operation");

    Check(leftover() == 1, "swv_remove_leftover with no journal is 1");
    options(2, 0, 0);
    options(2, 5, 6);
    const std::string log = LogText();
    const std::string line = "Dolby Vision output: 1080p60 for TVs without 2160p60 Dolby Vision on.";
    const std::size_t first = log.find(line);
    Check(first != std::string::npos && log.find(line, first + 1) == std::string::npos,
          "swv_set_options logs the 1080p60 option once");
    Check(idle() == 1, "still idle: nothing made an output switch");

    // The helper entries rundll32 calls, run in this process with nothing to restore: they return.
    using Entry = void(SWV_CALL*)(void*, void*, const wchar_t*, int32_t);
    const auto restore = Export<Entry>(dll, "DvRestoreW");
    const auto guard = Export<Entry>(dll, "DvGuardW");
    const auto exitHelper = Export<Entry>(dll, "DvExitHelperW");
    if (restore != nullptr && guard != nullptr && exitHelper != nullptr) {
        const std::size_t before = LogText().size();
        restore(nullptr, nullptr, L"status", 0);
        restore(nullptr, nullptr, nullptr, 0);
        guard(nullptr, nullptr, L"", 0); // no player to wait for; no journal
        exitHelper(nullptr, nullptr, L"x", 0);
        const std::string lines = LogText().substr(before);
        Check(lines.find("DV recovery inspection: begin; read-only, no display/state changes.") !=
                  std::string::npos,
              "DvRestoreW status runs the inspection");
        Check(lines.find("internal error") == std::string::npos,
              "DvRestoreW, DvGuardW and DvExitHelperW return with nothing left, none stopped by an error");
    }

    std::printf("%d failure(s)\n", g_failures);
    return g_failures;
}
