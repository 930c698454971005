// The tunnel's hold on the host's device (sigweave/api/win32/host_device_d3d11.cpp) on Wine's device:
// adoption takes one reference on the device and one on its immediate context and gives both back, also
// when it runs out of memory halfway.
#include "sigweave/gpu/host_device.h"
#include "sigweave/log/testing/captured_log.h"
#include "sigweave/platform/win32/com.h"

#include <gtest/gtest.h>

#include <d3d11.h>

#include <cstdlib>
#include <new>

// Allocation failure on request: once armed, the n-th allocation from then on throws. Replaces the global
// operator new of this test program only (the default operator delete frees what malloc gave).
namespace {
int g_allocationsUntilFailure = -1; // -1: never fail
}

void* operator new(std::size_t size) {
    if (g_allocationsUntilFailure == 0) {
        g_allocationsUntilFailure = -1;
        throw std::bad_alloc();
    }
    if (g_allocationsUntilFailure > 0) {
        --g_allocationsUntilFailure;
    }
    if (void* p = std::malloc(size != 0 ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace SIGWEAVE {
namespace {

ULONG References(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

TEST(D3D11HostDevice, AdoptionHoldsDeviceAndContextAndGivesThemBackEvenWhenOutOfMemory) {
    D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    Com<ID3D11Device> device;
    Com<ID3D11DeviceContext> context;
    ASSERT_HRESULT_SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                                               D3D11_SDK_VERSION, device.Put(), nullptr, context.Put()))
        << "no D3D11 device (is DISPLAY set to a running Xvfb?)";
    const ULONG deviceBefore = References(device.Get());
    const ULONG contextBefore = References(context.Get());

    CDvCapturedLog log; // the tunnel's log the device's objects are made with
    // Fail the first allocation, then the second, ... until adoption gets through.
    for (int failAt = 0;; ++failAt) {
        SCOPED_TRACE(failAt);
        std::unique_ptr<IDvTunnelDevice> adopted;
        bool threw = false;
        g_allocationsUntilFailure = failAt;
        try {
            adopted = DvAdoptHostDevice(device.Get(), log.Log());
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        g_allocationsUntilFailure = -1;
        if (threw) {
            EXPECT_EQ(References(device.Get()), deviceBefore)
                << "a failed adoption keeps no device reference";
            EXPECT_EQ(References(context.Get()), contextBefore) << "nor a context reference";
            ASSERT_LT(failAt, 16) << "adoption keeps allocating";
            continue;
        }
        ASSERT_TRUE(adopted);
        EXPECT_TRUE(adopted->HasImmediateContext());
        EXPECT_EQ(adopted->Device().native, static_cast<void*>(device.Get()));
        EXPECT_GT(References(device.Get()), deviceBefore);
        EXPECT_GT(References(context.Get()), contextBefore);
        adopted->ReleaseContext();
        adopted.reset();
        EXPECT_EQ(References(device.Get()), deviceBefore);
        EXPECT_EQ(References(context.Get()), contextBefore);
        EXPECT_GT(failAt, 0) << "adoption allocates";
        break;
    }
}

} // namespace
} // namespace SIGWEAVE
