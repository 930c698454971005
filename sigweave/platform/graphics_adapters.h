// The graphics adapters port: one DXGI 1.1 factory walk over the adapters and their outputs, with what
// the system report and the GPU monitor export read of them.
//
// Thin: the walk itself and the records Windows fills, the platform's own result codes; which adapters
// count and how they are reported stay in sigweave/diagnostics/. Windows:
// sigweave/platform/win32/graphics_adapters_win32.cpp; natively a fake with the adapters a test gives
// (graphics_adapters_fake.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace SIGWEAVE {

// DXGI_ADAPTER_FLAG_SOFTWARE: the basic render driver and other software adapters.
inline constexpr uint32_t kDvAdapterFlagSoftware = 2;

// Vendor ids.
inline constexpr uint32_t kDvVendorNvidia = 0x10DE;
inline constexpr uint32_t kDvVendorAmd = 0x1002;
inline constexpr uint32_t kDvVendorIntel = 0x8086;

// The walk's bounds: adapters and outputs per adapter past these are not enumerated.
inline constexpr uint32_t kDvMaxAdapters = 32;
inline constexpr uint32_t kDvMaxAdapterOutputs = 32;

struct DvGraphicsOutput {
    std::array<char16_t, 32> deviceName{}; // DXGI_OUTPUT_DESC.DeviceName: the GDI device name
    uintptr_t monitor = 0;                 // DXGI_OUTPUT_DESC.Monitor (HMONITOR)
};

struct DvGraphicsAdapter {
    std::array<char16_t, 128> description{}; // DXGI_ADAPTER_DESC1.Description: not zero-terminated if full
    uint32_t vendorId = 0;
    uint32_t deviceId = 0;
    uint32_t flags = 0;                // DXGI_ADAPTER_FLAG_*
    uint64_t dedicatedVideoMemory = 0; // bytes
    int32_t driverVersionResult = 0;   // HRESULT of CheckInterfaceSupport(IDXGIDevice)
    uint64_t driverVersion = 0;        // the user-mode driver version when that succeeded
    std::vector<DvGraphicsOutput> outputs;
};

class IDvGraphicsAdapters {
public:
    virtual ~IDvGraphicsAdapters() = default;
    // CreateDXGIFactory1, then EnumAdapters1 (GetDesc1, CheckInterfaceSupport) and each adapter's
    // EnumOutputs (GetDesc) until they report no more. The HRESULT of creating the factory (0 when
    // created: adapters then holds every adapter in enumeration order).
    [[nodiscard]] virtual int32_t WalkAdapters(std::vector<DvGraphicsAdapter>& adapters) = 0;
};

// The platform's own adapters port (DXGI on Windows; natively none: nullptr).
[[nodiscard]] std::unique_ptr<IDvGraphicsAdapters> DvCreatePlatformGraphicsAdapters();

} // namespace SIGWEAVE
