// CDvGpu::Initialize past the shaders, on Wine's device. Wine cannot compile the shaders, so they are stood
// in (creation reports success without an object); everything else Initialize creates goes to Wine's real
// device through the recording device (recording_device.h), which keeps the descriptions it was handed and
// fails one chosen call.
// So the objects' descriptions, the creation order, the failure table and the release of everything
// created so far are checked against a real D3D11 runtime.
#include "sigweave/gpu/d3d11/cdv_gpu.h"
#include "sigweave/log/testing/captured_log.h"
#include "tests/wine/gpu/recording_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

namespace SIGWEAVE {
namespace {

// Every shader stood in: creation succeeds without an object, or fails with `failHr` for `failing`.
class CDvStandInShaders : public CDvGpu {
public:
    using CDvGpu::CDvGpu;

    // Empty means that no shader fails: an empty optional never compares equal to an id, so
    // StandIn then returns S_OK for every request.
    std::optional<DvShaderId> failing;
    // Read only when the requested id matches `failing`, so setting it alone changes nothing.
    HRESULT failHr = E_FAIL;
    // Ids in request order, including the one that fails, because StandIn records the id before it
    // picks the result.
    std::vector<DvShaderId> requested;

protected:
    // Shared by the three overrides below, so compute, vertex and pixel shaders land in one
    // sequence and their relative order can be compared as a single list.
    HRESULT StandIn(DvShaderId id) {
        requested.push_back(id);
        return failing == id ? failHr : S_OK;
    }
    // The output is cleared even on S_OK, so a caller that judged success by the pointer instead
    // of the HRESULT would see a failure here.
    HRESULT CreateComputeShader(DvShaderId id, Com<ID3D11ComputeShader>& out) override {
        out.Reset();
        return StandIn(id);
    }
    HRESULT CreateVertexShader(DvShaderId id, Com<ID3D11VertexShader>& out) override {
        out.Reset();
        return StandIn(id);
    }
    HRESULT CreatePixelShader(DvShaderId id, Com<ID3D11PixelShader>& out) override {
        out.Reset();
        return StandIn(id);
    }
};

// COM has no call that reads a reference count, but Release returns the count left after it. The
// AddRef first makes the pair neutral: with 3 references the count goes to 4, and Release returns
// 3.
ULONG References(ID3D11Device* device) {
    device->AddRef();
    return device->Release();
}

// Each test gets a fresh device, so reference counts taken in one test cannot be disturbed by
// objects left over from another.
class D3D11InitializeTest : public testing::Test {
protected:
    void SetUp() override {
        D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
        // The level list has a single entry, so creation fails rather than settling for a lower
        // feature level. The fatal assertion in SetUp also keeps the test body from running with a
        // null device.
        ASSERT_HRESULT_SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                                                   D3D11_SDK_VERSION, m_real.Put(), nullptr, nullptr))
            << "no D3D11 device (is DISPLAY set to a running Xvfb?)";
    }

    CDvCapturedLog m_log; // the GPU objects' failed calls and composer line
    Com<ID3D11Device> m_real;
};

// Copies the bytes instead of casting the pointer, which avoids alignment and aliasing trouble.
// The division drops an incomplete trailing float; the 3096 kernel bytes give exactly 774 values.
std::vector<float> AsFloats(const std::vector<uint8_t>& bytes) {
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

TEST_F(D3D11InitializeTest, CreatesEveryObjectAsDescribedAndReleasesItOnReset) {
    // Taken before anything is created on the device, as the baseline for the leak check at the
    // end of the test.
    const ULONG before = References(m_real.Get());
    CDvRecordingDevice device(m_real.Get());
    // The answer to the doubles query is fixed here, so the expected shader list does not depend
    // on what the machine's GPU supports.
    device.reportDoubles = FALSE;
    CDvStandInShaders gpu(m_log.Log());
    const DvGpuInitResult result = gpu.Initialize(&device);
    ASSERT_TRUE(result.ok) << result.errorText;
    EXPECT_EQ(result.code, 0u);

    EXPECT_EQ(device.deferredFlags, std::vector<UINT>{0u});
    const std::vector<DvShaderId> shaders = {
        DvShaderId::UnpackP010CS, DvShaderId::ScaleCS,      DvShaderId::ReshapeCS,
        DvShaderId::PackCS,       DvShaderId::FullscreenVS, DvShaderId::CopyPS,
        DvShaderId::GuiOverlayPS, DvShaderId::ElUpsampleCS, DvShaderId::ComposeLumaCS};
    EXPECT_EQ(gpu.requested, shaders) << "no ComposeChromaCS without double-precision support";
    EXPECT_EQ(device.features, std::vector<D3D11_FEATURE>{D3D11_FEATURE_DOUBLES});
    EXPECT_FALSE(gpu.ComposerAvailable());
    EXPECT_EQ(gpu.ComposerUnavailableReason(), "(no double-precision composer support)");

    ASSERT_EQ(device.rasterizers.size(), 1u);
    const D3D11_RASTERIZER_DESC& r = device.rasterizers[0];
    EXPECT_EQ(r.FillMode, D3D11_FILL_SOLID);
    EXPECT_EQ(r.CullMode, D3D11_CULL_NONE);
    EXPECT_FALSE(r.FrontCounterClockwise);
    EXPECT_EQ(r.DepthBias, 0);
    EXPECT_EQ(r.DepthBiasClamp, 0.0f);
    EXPECT_EQ(r.SlopeScaledDepthBias, 0.0f);
    EXPECT_TRUE(r.DepthClipEnable);
    EXPECT_FALSE(r.ScissorEnable);
    EXPECT_FALSE(r.MultisampleEnable);
    EXPECT_FALSE(r.AntialiasedLineEnable);

    // Lookup buffer, the ten constant buffers in their order, the kernel buffer.
    struct Expected {
        UINT bytes;
        D3D11_USAGE usage;
        UINT bind;
        UINT cpu;
    };
    const UINT cb = D3D11_BIND_CONSTANT_BUFFER;
    const UINT srv = D3D11_BIND_SHADER_RESOURCE;
    const UINT write = D3D11_CPU_ACCESS_WRITE;
    const D3D11_USAGE dyn = D3D11_USAGE_DYNAMIC;
    // The position in this table is the creation index used by the rest of the file: 0 is the
    // lookup buffer, 1 to 10 the constant buffers, 11 the kernel. D3D11 requires constant buffer
    // sizes in multiples of 16, which each one keeps, for example 432 = 27 * 16 and 688 = 43 * 16.
    const Expected expected[] = {
        {36864, dyn, srv, write}, {16, dyn, cb, write},  {16, dyn, cb, write},
        {16, dyn, cb, write},     {16, dyn, cb, write},  {432, dyn, cb, write},
        {32, dyn, cb, write},     {32, dyn, cb, write},  {32, dyn, cb, write},
        {688, dyn, cb, write},    {144, dyn, cb, write}, {3096, D3D11_USAGE_IMMUTABLE, srv, 0},
    };
    // Fatal on a mismatch, because the loop and the later uses of index 11 would otherwise read
    // past the end.
    ASSERT_EQ(device.buffers.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const D3D11_BUFFER_DESC& d = device.buffers[i].desc;
        EXPECT_EQ(d.ByteWidth, expected[i].bytes);
        EXPECT_EQ(d.Usage, expected[i].usage);
        EXPECT_EQ(d.BindFlags, expected[i].bind);
        EXPECT_EQ(d.CPUAccessFlags, expected[i].cpu);
        EXPECT_EQ(d.MiscFlags, 0u);
        // An immutable buffer cannot be written after creation, so its contents must be supplied
        // with the create call; the dynamic ones are filled later through a map.
        EXPECT_EQ(device.buffers[i].initial.empty(), i != 11) << "only the kernel has initial data";
    }
    // Kernel: phase p, tap k at 6p + k; phases 0 and 128 pick one sample, phase 64 is the half-way blend.
    const std::vector<float> kernel = AsFloats(device.buffers[11].initial);
    // 774 is 129 phases of 6 taps, phases 0 to 128 inclusive. Phase 64 therefore starts at 6 * 64
    // = 384, and phase 128 at 768, which leaves exactly the last 6 values.
    ASSERT_EQ(kernel.size(), 774u);
    const std::vector<float> phase0(kernel.begin(), kernel.begin() + 6);
    const std::vector<float> phase64(kernel.begin() + 384, kernel.begin() + 390);
    const std::vector<float> phase128(kernel.begin() + 768, kernel.end());
    // The single sample moves from tap 3 at phase 0 to tap 2 at phase 128. The phase 64 taps are
    // symmetric and sum to 1 (2 * 0.5625 - 2 * 0.0625), so a flat area keeps its level. These
    // values are exact in binary, so plain equality is enough.
    EXPECT_EQ(phase0, (std::vector<float>{0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(phase64, (std::vector<float>{0, -0.0625f, 0.5625f, 0.5625f, -0.0625f, 0}));
    EXPECT_EQ(phase128, (std::vector<float>{0, 0, 1, 0, 0, 0}));

    // The lookup view over the lookup buffer, the kernel view over the kernel buffer.
    ASSERT_EQ(device.views.size(), 2u);
    struct ExpectedView {
        ID3D11Buffer* buffer;
        DXGI_FORMAT format;
        UINT elements;
    };
    // Element counts are the buffer sizes divided by the 4 bytes of either format: 36864 / 4 =
    // 9216 and 3096 / 4 = 774, so each view covers its whole buffer.
    const ExpectedView expectedViews[] = {{device.created[0], DXGI_FORMAT_R32_SINT, 9216},
                                          {device.created[11], DXGI_FORMAT_R32_FLOAT, 774}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const CDvRecordingDevice::View& v = device.views[i];
        // Compares pointers, so a view made over another buffer of the same size would still be
        // caught.
        EXPECT_EQ(v.resource, static_cast<ID3D11Resource*>(expectedViews[i].buffer));
        EXPECT_EQ(v.desc.Format, expectedViews[i].format);
        EXPECT_EQ(v.desc.ViewDimension, D3D11_SRV_DIMENSION_BUFFER);
        EXPECT_EQ(v.desc.Buffer.FirstElement, 0u);
        EXPECT_EQ(v.desc.Buffer.NumElements, expectedViews[i].elements);
    }

    // Called explicitly while `gpu` and `device` are both alive, so the counts below show what
    // Reset released and not what a destructor did.
    gpu.Reset();
    EXPECT_EQ(device.refs, 1u) << "the device reference is released";
    EXPECT_EQ(References(m_real.Get()), before) << "every object made on the device is released";
}

TEST_F(D3D11InitializeTest, DoublePrecisionSupportAddsTheChromaComposer) {
    CDvRecordingDevice device(m_real.Get());
    device.reportDoubles = TRUE;
    CDvStandInShaders gpu(m_log.Log());
    ASSERT_TRUE(gpu.Initialize(&device).ok);
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(gpu.requested.empty());
    EXPECT_EQ(gpu.requested.back(), DvShaderId::ComposeChromaCS);
    EXPECT_TRUE(gpu.ComposerAvailable());
    EXPECT_TRUE(gpu.ComposerUnavailableReason().empty());

    // A failing chroma composer leaves Initialize successful with the composer off.
    CDvStandInShaders failing(m_log.Log());
    failing.failing = DvShaderId::ComposeChromaCS;
    // The same recording device serves a second object, and `failHr` keeps its default E_FAIL. The
    // failure shows up only in the composer's reason text, not in the result.
    ASSERT_TRUE(failing.Initialize(&device).ok);
    EXPECT_FALSE(failing.ComposerAvailable());
    EXPECT_EQ(failing.ComposerUnavailableReason(), "(cannot create the composer shaders)");
}

TEST_F(D3D11InitializeTest, EachCreationFailureGivesItsCodeAndTextAndReleasesEverything) {
    constexpr HRESULT kOutOfMemory = E_OUTOFMEMORY;
    constexpr auto kRemoved = static_cast<HRESULT>(0x887A0005); // DXGI_ERROR_DEVICE_REMOVED
    // Each row sets exactly one of `deviceFailure` and `shader`, so the expected code and text can
    // be tied to a single failing step.
    struct Case {
        const char* name;
        std::optional<CDvRecordingDevice::Failure> deviceFailure;
        std::optional<DvShaderId> shader;
        uint32_t code;
        const char* text;
    };
    // The number in a Failure counts calls of that one kind from zero, matching the creation order
    // checked in the first test: buffer 1 is the first constant buffer, buffer 10 the last, buffer
    // 11 the kernel, and view 1 the kernel's. Inserting a buffer in Initialize shifts these
    // indices. The two kernel rows expect E_FAIL although another code is injected, since that
    // step reports its own code; the other rows expect the injected one.
    const Case cases[] = {
        {"deferred context",
         CDvRecordingDevice::Failure{DvDeviceCall::CreateDeferredContext, 0, kOutOfMemory},
         {},
         static_cast<uint32_t>(kOutOfMemory),
         "cannot create a deferred context"},
        {"first packing shader",
         {},
         DvShaderId::UnpackP010CS,
         static_cast<uint32_t>(kRemoved),
         "cannot create the packing shaders"},
        {"last packing shader",
         {},
         DvShaderId::GuiOverlayPS,
         static_cast<uint32_t>(kRemoved),
         "cannot create the packing shaders"},
        {"rasterizer state",
         CDvRecordingDevice::Failure{DvDeviceCall::CreateRasterizerState, 0, kRemoved},
         {},
         static_cast<uint32_t>(kRemoved),
         "cannot create rasterizer state"},
        {"lookup buffer",
         CDvRecordingDevice::Failure{DvDeviceCall::CreateBuffer, 0, kOutOfMemory},
         {},
         static_cast<uint32_t>(kOutOfMemory),
         "cannot create buffers"},
        {"lookup view",
         CDvRecordingDevice::Failure{DvDeviceCall::CreateShaderResourceView, 0, kRemoved},
         {},
         static_cast<uint32_t>(kRemoved),
         "cannot create buffers"},
        {"first constant buffer",
         CDvRecordingDevice::Failure{DvDeviceCall::CreateBuffer, 1, kRemoved},
         {},
         static_cast<uint32_t>(kRemoved),
         "cannot create buffers"},
        {"GUI constant buffer",
         CDvRecordingDevice::Failure{DvDeviceCall::CreateBuffer, 10, kOutOfMemory},
         {},
         static_cast<uint32_t>(kOutOfMemory),
         "cannot create buffers"},
        {"kernel buffer",
         CDvRecordingDevice::Failure{DvDeviceCall::CreateBuffer, 11, kOutOfMemory},
         {},
         static_cast<uint32_t>(E_FAIL),
         "cannot create the scaling kernel"},
        {"kernel view",
         CDvRecordingDevice::Failure{DvDeviceCall::CreateShaderResourceView, 1, kRemoved},
         {},
         static_cast<uint32_t>(E_FAIL),
         "cannot create the scaling kernel"},
    };
    // Measured once outside the loop, so every case must bring the device back to the same count;
    // a leak in one row also fails the rows after it.
    const ULONG before = References(m_real.Get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDvRecordingDevice device(m_real.Get());
        device.fail = c.deviceFailure;
        CDvStandInShaders gpu(m_log.Log());
        gpu.failing = c.shader;
        // Set for every row, but it has an effect only in those that name a shader.
        gpu.failHr = kRemoved;
        const DvGpuInitResult result = gpu.Initialize(&device);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.errorText, c.text);
        EXPECT_FALSE(gpu.ComposerAvailable());
        EXPECT_TRUE(gpu.ComposerUnavailableReason().empty());
        // The doubles query follows all the steps in the table, so an empty list shows that
        // Initialize stopped early.
        EXPECT_TRUE(device.features.empty()) << "nothing after the failed step ran";
        // No Reset is called and `gpu` is still in scope, so Initialize itself must have undone
        // its work before returning the failure.
        EXPECT_EQ(device.refs, 1u) << "the device reference is released";
        EXPECT_EQ(References(m_real.Get()), before) << "every object created so far is released";
    }
}

} // namespace
} // namespace SIGWEAVE
