// The Win32 graphics adapters port: one DXGI 1.1 factory walk.
#include "sigweave/platform/graphics_adapters.h"

#include "sigweave/platform/win32/windows_api.h"

#include <dxgi1_6.h>

#include "sigweave/platform/win32/com.h"

#include <cstring>

namespace SIGWEAVE {

namespace {

static_assert(sizeof(DXGI_ADAPTER_DESC1::Description) == sizeof(DvGraphicsAdapter::description));
static_assert(sizeof(DXGI_OUTPUT_DESC::DeviceName) == sizeof(DvGraphicsOutput::deviceName));

class CDvWin32GraphicsAdapters final : public IDvGraphicsAdapters {
public:
    int32_t WalkAdapters(std::vector<DvGraphicsAdapter>& adapters) override {
        adapters.clear();
        Com<IDXGIFactory1> factory;
        const HRESULT created =
            ::CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(factory.Put()));
        if (FAILED(created)) {
            return created;
        }
        for (UINT a = 0; a < kDvMaxAdapters; ++a) {
            Com<IDXGIAdapter1> adapter;
            if (FAILED(factory->EnumAdapters1(a, adapter.Put()))) {
                break; // DXGI_ERROR_NOT_FOUND: no more
            }
            DvGraphicsAdapter entry;
            DXGI_ADAPTER_DESC1 desc{};
            if (SUCCEEDED(adapter->GetDesc1(&desc))) {
                std::memcpy(entry.description.data(), desc.Description, sizeof(desc.Description));
                entry.vendorId = desc.VendorId;
                entry.deviceId = desc.DeviceId;
                entry.flags = desc.Flags;
                entry.dedicatedVideoMemory = desc.DedicatedVideoMemory;
            }
            LARGE_INTEGER version{};
            entry.driverVersionResult = adapter->CheckInterfaceSupport(__uuidof(IDXGIDevice), &version);
            if (SUCCEEDED(entry.driverVersionResult)) {
                entry.driverVersion = static_cast<uint64_t>(version.QuadPart);
            }
            for (UINT o = 0; o < kDvMaxAdapterOutputs; ++o) {
                Com<IDXGIOutput> output;
                if (FAILED(adapter->EnumOutputs(o, output.Put()))) {
                    break;
                }
                DvGraphicsOutput out;
                DXGI_OUTPUT_DESC outputDesc{};
                if (SUCCEEDED(output->GetDesc(&outputDesc))) {
                    std::memcpy(out.deviceName.data(), outputDesc.DeviceName, sizeof(outputDesc.DeviceName));
                    out.monitor = reinterpret_cast<uintptr_t>(outputDesc.Monitor);
                }
                entry.outputs.push_back(out);
            }
            adapters.push_back(std::move(entry));
        }
        return 0;
    }
};

} // namespace

std::unique_ptr<IDvGraphicsAdapters> DvCreatePlatformGraphicsAdapters() {
    return std::make_unique<CDvWin32GraphicsAdapters>();
}

} // namespace SIGWEAVE
