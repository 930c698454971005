// The production driver port: nvapi64.dll, loaded from the system folder once per process and never
// freed (the driver keeps state per process, and entry points handed out earlier must stay valid).
#include "sigweave/platform/nvapi/nvapi_table.h"

#include "sigweave/platform/win32/windows_api.h"

#include <mutex>

namespace SIGWEAVE {

namespace {

class CDvWin32NvApiModule final : public IDvNvApiModule {
public:
    void* LoadModule() override {
        static std::once_flag once;
        static HMODULE module = nullptr;
        // Only the system folder is searched: a nvapi64.dll planted beside the player or in the
        // current folder is never loaded.
        std::call_once(
            once, [] { module = ::LoadLibraryExW(L"nvapi64.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); });
        return module;
    }

    DvNvQueryInterfaceFn QueryInterfaceEntry(void* module) override {
        if (module == nullptr) {
            return nullptr;
        }
        return reinterpret_cast<DvNvQueryInterfaceFn>(
            reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), "nvapi_QueryInterface")));
    }
};

} // namespace

std::unique_ptr<IDvNvApiModule> DvCreatePlatformNvApiModule() {
    return std::make_unique<CDvWin32NvApiModule>();
}

} // namespace SIGWEAVE
