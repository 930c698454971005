// The output exports of sigweave.dll, each by its name, under Wine: no NVIDIA driver and no readable
// Windows colour state, so every display answer is a refusal; nothing here can switch a display.
//
// Prints "ok: ..." / "FAIL: ..." lines; the exit code is the number of failures.
#include "sigweave.h"

#include "../common/wine_check.h"

#include <cstdio>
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

} // namespace

int wmain() {
    HMODULE dll = ::LoadLibraryW(WINECHECK::DllPath().c_str());
    Check(dll != nullptr, "sigweave.dll loads");
    if (dll == nullptr) {
        return 1;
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
        restore(nullptr, nullptr, L"status", 0);
        restore(nullptr, nullptr, nullptr, 0);
        guard(nullptr, nullptr, L"", 0); // no player to wait for; no journal
        exitHelper(nullptr, nullptr, L"x", 0);
        Check(true, "DvRestoreW, DvGuardW and DvExitHelperW return with nothing left");
    }

    std::printf("%d failure(s)\n", g_failures);
    return g_failures;
}
