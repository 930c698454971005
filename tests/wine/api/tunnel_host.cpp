// A Windows program that loads sigweave.dll the way the player does and checks the tunnel exports.
//
//   swv_tunnel_host exports      every tunnel export by name; version 8 before any tunnel; swv_create(null)
//                                gives null without a log line; null tunnels are refused
//   swv_tunnel_host ownership    creates a tunnel on a Direct3D 11 device (taking the output ownership),
//                                then starts "second" and expects it to get no tunnel
//   swv_tunnel_host second       (started by "ownership") swv_create on its own device: null, and its log
//                                callback is never called
//
// Prints "ok: ..." / "FAIL: ..." lines; the exit code is the number of failures.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "../common/wine_check.h"

#include <d3d11.h>

#include "sigweave.h"

#include <atomic>
#include <cstdio>
#include <string>

using WINECHECK::Check;
using WINECHECK::DllPath;
using WINECHECK::g_failures;
using WINECHECK::OwnPath;

namespace {

using ApiVersionFn = int32_t(__cdecl*)(void);
using CreateFn = swv_tunnel*(__cdecl*)(void*, swv_log_callback, swv_state_callback, void*);
using DestroyFn = void(__cdecl*)(swv_tunnel*);
using RenderFn = int32_t(__cdecl*)(swv_tunnel*, const uint8_t*, size_t, const DvLayerDesc*,
                                   const DvLayerDesc*, void*, int32_t, const DvVideoRect*);
using GuiTextureFn = int32_t(__cdecl*)(swv_tunnel*, void**);
using FinishFn = int32_t(__cdecl*)(swv_tunnel*, int32_t, void*);
using SetOptionsFn = int32_t(__cdecl*)(swv_tunnel*, const DvFrameOptions*);
using GetStatusFn = int32_t(__cdecl*)(swv_tunnel*, DvFrameStatus*);

// Keeps sigweave.dll loaded for its own lifetime. Pointers from Get are valid only that long, so
// each test holds one CDll until its last call into the DLL.
struct CDll {
    HMODULE module = nullptr;
    CDll() { module = ::LoadLibraryW(DllPath().c_str()); }
    ~CDll() {
        if (module != nullptr) {
            ::FreeLibrary(module);
        }
    }
    template <class Fn>
    Fn Get(const char* name) const {
        // Gives null for a missing export, which callers must test before calling. The step
        // through void* avoids a compiler warning about casting between unrelated function types.
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
    }
};

// Atomic, so the callback may count from whichever thread it is called on.
std::atomic<int> g_logCalls{0};
// Counts both outcomes of the GPU set-up, the success line as well as the failure line.
std::atomic<int> g_initFailureLines{0};

// Every line raises the first counter; a line that holds one of the two set-up messages also
// raises the second, by one at most. The text must not be null, because a std::string is built
// from it.
void __cdecl CountingLog(void*, int32_t, const char* text) {
    ++g_logCalls;
    if (std::string(text).find("Dolby Vision tunnel: D3D11 packing initialization failed") !=
            std::string::npos ||
        std::string(text).find("Dolby Vision tunnel: D3D11 compute packing initialized") !=
            std::string::npos) {
        ++g_initFailureLines;
    }
}

// Tries the GPU first and then WARP, Microsoft's software renderer, so a machine without a usable
// GPU can still run the test. The caller owns the returned reference and releases it; null means
// that both failed.
ID3D11Device* CreateDevice() {
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    for (D3D_DRIVER_TYPE type : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
        ID3D11Device* device = nullptr;
        if (SUCCEEDED(::D3D11CreateDevice(nullptr, type, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &device,
                                          nullptr, nullptr))) {
            return device;
        }
    }
    return nullptr;
}

// Needs no device: it looks up the exports and then calls them with a null tunnel. The order
// matters, as the version is asked before the first swv_create.
int Exports() {
    CDll dll;
    Check(dll.module != nullptr, "sigweave.dll loads");
    // Stops at one failure instead of adding one for each export that cannot be found.
    if (dll.module == nullptr) {
        return g_failures;
    }
    for (const char* name : {"swv_api_version", "swv_create", "swv_destroy", "swv_render", "swv_gui_texture",
                             "swv_finish", "swv_set_frame_options", "swv_get_frame_status", "swv_log"}) {
        Check(dll.Get<FARPROC>(name) != nullptr, std::string("exports ") + name);
    }
    auto version = dll.Get<ApiVersionFn>("swv_api_version");
    auto create = dll.Get<CreateFn>("swv_create");
    auto destroy = dll.Get<DestroyFn>("swv_destroy");
    auto render = dll.Get<RenderFn>("swv_render");
    auto guiTexture = dll.Get<GuiTextureFn>("swv_gui_texture");
    auto finish = dll.Get<FinishFn>("swv_finish");
    auto setOptions = dll.Get<SetOptionsFn>("swv_set_frame_options");
    auto getStatus = dll.Get<GetStatusFn>("swv_get_frame_status");
    // The loop has already counted missing exports, so this only prevents a call through a null
    // pointer.
    if (version == nullptr || create == nullptr || destroy == nullptr || render == nullptr ||
        guiTexture == nullptr || finish == nullptr || setOptions == nullptr || getStatus == nullptr) {
        return g_failures;
    }
    Check(version() == 8, "swv_api_version() is 8 before any tunnel");
    Check(create(nullptr, &CountingLog, nullptr, nullptr) == nullptr, "swv_create(null) gives null");
    Check(g_logCalls.load() == 0, "swv_create(null) logs nothing");
    // Nothing is returned, so coming back from the call is the whole test.
    destroy(nullptr);
    // The out arguments point to real variables, so the null tunnel is what the calls below have
    // to refuse.
    void* gui = reinterpret_cast<void*>(1);
    DvFrameOptions options{};
    DvFrameStatus status{};
    Check(render(nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr) == 0,
          "swv_render(null) gives 0");
    Check(guiTexture(nullptr, &gui) == 0, "swv_gui_texture(null) gives 0");
    Check(finish(nullptr, 0, nullptr) == 0, "swv_finish(null) gives 0");
    Check(setOptions(nullptr, &options) == 0, "swv_set_frame_options(null) gives 0");
    Check(getStatus(nullptr, &status) == 0, "swv_get_frame_status(null) gives 0");
    // The counter is never reset, so zero here covers all the calls since the start of the test.
    Check(g_logCalls.load() == 0, "null tunnels are refused without a log line");
    return g_failures;
}

// Runs while the parent is still inside Ownership and holds the output. Its failure count becomes
// the exit code, which is all the parent reads.
int Second() {
    CDll dll;
    auto create = dll.Get<CreateFn>("swv_create");
    auto version = dll.Get<ApiVersionFn>("swv_api_version");
    if (create == nullptr || version == nullptr) {
        // A failed check raises the count, so the parent sees a non-zero exit code and does not
        // take the early return for a pass.
        Check(false, "second process: sigweave.dll and its exports load");
        return g_failures;
    }
    ID3D11Device* device = CreateDevice();
    Check(device != nullptr, "second process: a Direct3D 11 device");
    if (device == nullptr) {
        return g_failures;
    }
    swv_tunnel* tunnel = create(device, &CountingLog, nullptr, nullptr);
    Check(tunnel == nullptr, "second process: no tunnel while the first process owns the output");
    // Tells a refusal over ownership from a failed GPU set-up: both can give null, but the set-up
    // would have logged a line.
    Check(g_logCalls.load() == 0, "second process: its log callback is never called");
    Check(version() == 8, "second process: swv_api_version still answers");
    device->Release();
    return g_failures;
}

// Creates first, runs the second process to its end and only then destroys, so the second attempt
// falls wholly within the first tunnel's lifetime.
int Ownership() {
    CDll dll;
    auto create = dll.Get<CreateFn>("swv_create");
    auto destroy = dll.Get<DestroyFn>("swv_destroy");
    if (create == nullptr || destroy == nullptr) {
        Check(false, "sigweave.dll and its exports load");
        return g_failures;
    }
    ID3D11Device* device = CreateDevice();
    Check(device != nullptr, "a Direct3D 11 device");
    if (device == nullptr) {
        return g_failures;
    }
    // Wine cannot compile the compute shaders, so creation may fail after the ownership was taken; the
    // callback shows that this process got past the ownership step either way.
    swv_tunnel* tunnel = create(device, &CountingLog, nullptr, nullptr);
    // Exactly one of the two set-up lines must have come. The tunnel pointer is not checked, as
    // null is allowed here.
    Check(g_initFailureLines.load() == 1,
          "first process: creation got past the ownership and logged the GPU outcome");

    // CreateProcessW finds the program by parsing this text, since no application name is given,
    // so the quotes protect a path with spaces. It may also write into the buffer, which therefore
    // has to be a modifiable string.
    std::wstring command = L"\"" + OwnPath() + L"\" second";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                          nullptr, &startup, &info);
    Check(started != FALSE, "the second process starts");
    if (started) {
        ::WaitForSingleObject(info.hProcess, 60000);
        // Starts at 1, so an unread code fails. If the 60 s run out, the code read is STILL_ACTIVE
        // (259), which fails as well.
        DWORD code = 1;
        ::GetExitCodeProcess(info.hProcess, &code);
        Check(code == 0, "the second process passed its checks");
        ::CloseHandle(info.hThread);
        ::CloseHandle(info.hProcess);
    }
    // The tunnel may be null, which swv_destroy accepts. It goes before the device it was created
    // on, and both go before the CDll destructor unloads the library.
    destroy(tunnel);
    device->Release();
    return g_failures;
}

} // namespace

// The mode "second" is left out of the usage text because it only makes sense when "ownership"
// starts it.
int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"exports") {
        return Exports();
    }
    if (mode == L"ownership") {
        return Ownership();
    }
    if (mode == L"second") {
        return Second();
    }
    std::printf("usage: swv_tunnel_host exports|ownership\n");
    // Non-zero, so a mistyped mode is not reported as a passed test.
    return 100;
}
