// CDvGpu on Wine's Direct3D 11. Wine gives FL 11_1 devices with deferred contexts and command lists, but
// no double-precision shader support, no P010 textures, and a run-time compiler that rejects compute
// shaders. So these tests run for real what can run here: Initialize's failure handling end to end, the
// composer's feature query, plane management and the deferred context's submission and discard.
#include "sigweave/context/platform_context.h"
#include "sigweave/gpu/d3d11/cdv_gpu.h"
#include "sigweave/gpu/d3d11/d3d11_gpu.h"
#include "sigweave/gpu/d3d11/d3d11_resources.h"
#include "sigweave/log/log.h"
#include "sigweave/log/testing/captured_log.h"
#include "sigweave/metadata/composer_params.h"
#include "tests/wine/gpu/recording_device.h"
#include "tests/wine/gpu/test_textures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace SIGWEAVE {
namespace {

Com<ID3D11Device> CreateDevice(D3D_FEATURE_LEVEL level) {
    Com<ID3D11Device> device;
    for (D3D_DRIVER_TYPE type : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
        if (SUCCEEDED(D3D11CreateDevice(nullptr, type, nullptr, 0, &level, 1, D3D11_SDK_VERSION, device.Put(),
                                        nullptr, nullptr))) {
            return device;
        }
    }
    return {};
}

// References held on the device right now (each D3D11 child object holds one).
ULONG References(ID3D11Device* device) {
    device->AddRef();
    return device->Release();
}

// The cross-built sigweave.dll, from the command line (a Unix path is reached through drive Z:).
std::string g_dllPath;

// Reaches the parts of CDvGpu that a frame operation drives, on a device attached without shaders.
class CDvGpuProbe : public CDvGpu {
public:
    using CDvGpu::AttachDevice;
    using CDvGpu::CDvGpu;
    using CDvGpu::CreateComposerShaders;
    using CDvGpu::Deferred;
    using CDvGpu::Discard;
    using CDvGpu::Submit;

    // Shader creation stand-in: ids listed in `fail` fail with E_FAIL, the others succeed without an object
    // (Wine cannot compile compute shaders, so there is no real object to hand out).
    bool standIn = false;
    std::vector<DvShaderId> fail;
    std::vector<DvShaderId> requested;

protected:
    HRESULT CreateComputeShader(DvShaderId id, Com<ID3D11ComputeShader>& out) override {
        if (!standIn) {
            return CDvGpu::CreateComputeShader(id, out);
        }
        requested.push_back(id);
        out.Reset();
        for (DvShaderId failing : fail) {
            if (failing == id) {
                return E_FAIL;
            }
        }
        return S_OK;
    }
};

class D3D11GpuTest : public testing::Test {
protected:
    void SetUp() override {
        m_device = CreateDevice(D3D_FEATURE_LEVEL_11_0);
        ASSERT_TRUE(m_device) << "no D3D11 device (is DISPLAY set to a running Xvfb?)";
    }

    Com<ID3D11Texture2D> Texture(uint32_t width, uint32_t height, DXGI_FORMAT format, UINT bind,
                                 uint32_t arraySize = 1) {
        return MakeTestTexture(m_device.Get(), width, height, format, bind, arraySize);
    }

    // Reads texel (0, 0) of a 32-bit texture through a staging copy on the immediate context.
    uint32_t FirstTexel(ID3D11Texture2D* texture) {
        D3D11_TEXTURE2D_DESC desc{};
        texture->GetDesc(&desc);
        desc.Usage = D3D11_USAGE_STAGING;
        desc.BindFlags = 0;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        Com<ID3D11Texture2D> staging;
        EXPECT_HRESULT_SUCCEEDED(m_device->CreateTexture2D(&desc, nullptr, staging.Put()));
        Com<ID3D11DeviceContext> immediate;
        m_device->GetImmediateContext(immediate.Put());
        immediate->CopyResource(staging.Get(), texture);
        D3D11_MAPPED_SUBRESOURCE mapped{};
        EXPECT_HRESULT_SUCCEEDED(immediate->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped));
        const uint32_t texel = *static_cast<const uint32_t*>(mapped.pData);
        immediate->Unmap(staging.Get(), 0);
        return texel;
    }

    // Records a clear of `texture` to an opaque colour on the deferred context of `gpu`.
    void RecordClear(CDvGpuProbe& gpu, ID3D11Texture2D* texture, float red, float green) {
        Com<ID3D11RenderTargetView> view;
        ASSERT_HRESULT_SUCCEEDED(m_device->CreateRenderTargetView(texture, nullptr, view.Put()));
        const float colour[4] = {red, green, 0.0f, 1.0f};
        gpu.Deferred()->ClearRenderTargetView(view.Get(), colour);
    }

    CDvCapturedLog m_log; // the GPU objects' lines, where a test does not read them
    Com<ID3D11Device> m_device;
};

// The compute shaders cannot be had here: Wine's D3DCompile rejects them. On a machine where they
// compile, the failure test below has nothing to show.
bool ComputeShadersCompile() {
    std::span<const uint8_t> code;
    CDvCapturedLog log;
    return SUCCEEDED(DvShaderBytecode(DvShaderId::UnpackP010CS, code, log.Log()));
}

TEST_F(D3D11GpuTest, InitializeRefusesMissingDeviceAndLowFeatureLevel) {
    struct Case {
        const char* name;
        Com<ID3D11Device> device;
        uint32_t code;
        const char* text;
    };
    Com<ID3D11Device> level101 = CreateDevice(D3D_FEATURE_LEVEL_10_1);
    ASSERT_TRUE(level101) << "Wine gives feature level 10_1 devices on request";
    const Case cases[] = {
        {"no device", Com<ID3D11Device>(), 0x80070057u, "no device"},
        {"10_1", level101, 0x887A0004u, "feature level 11_0 is required for compute shaders"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ULONG before = c.device ? References(c.device.Get()) : 0;
        CDvGpu gpu(m_log.Log());
        const DvGpuInitResult result = gpu.Initialize(c.device.Get());
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.errorText, c.text);
        if (c.device) {
            EXPECT_EQ(References(c.device.Get()), before) << "nothing stays allocated";
        }
    }
}

TEST_F(D3D11GpuTest, ShaderCompileFailureFailsInitializeAndReleasesEverything) {
    if (ComputeShadersCompile()) {
        GTEST_SKIP() << "this machine compiles compute shaders; the failure path cannot be shown";
    }
    std::span<const uint8_t> code;
    const HRESULT compileHr = DvShaderBytecode(DvShaderId::UnpackP010CS, code, m_log.Log());
    ASSERT_TRUE(FAILED(compileHr));

    const ULONG before = References(m_device.Get());
    std::unique_ptr<IDvGpu> gpu = CreateD3D11Gpu(m_log.Log());
    for (int attempt = 0; attempt < 2; ++attempt) { // the object stays reusable after a failure
        SCOPED_TRACE(attempt);
        const DvGpuInitResult result = gpu->Initialize(DvGpuDevice{m_device.Get()});
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.code, static_cast<uint32_t>(compileHr))
            << "the compiler's HRESULT is the result code";
        EXPECT_EQ(result.errorText, "cannot create the packing shaders");
        EXPECT_EQ(References(m_device.Get()), before) << "device, contexts and every object are released";
        EXPECT_FALSE(gpu->ComposerAvailable());
        EXPECT_FALSE(gpu->TablesValid());
        EXPECT_TRUE(gpu->ComposerUnavailableReason().empty());
    }
}

// End to end through the DLL: swv_create on Wine's device refuses the tunnel, logs the failure line
// through the host's callback, and leaves no reference on the host's device.
TEST_F(D3D11GpuTest, DllRefusesTheTunnelWithTheInitializationFailureLine) {
    if (g_dllPath.empty()) {
        GTEST_SKIP() << "no sigweave.dll path given";
    }
    if (ComputeShadersCompile()) {
        GTEST_SKIP() << "this machine compiles compute shaders; the failure path cannot be shown";
    }
    HMODULE dll = LoadLibraryA(g_dllPath.c_str());
    ASSERT_NE(dll, nullptr) << g_dllPath;
    using CreateFn = void*(__cdecl*)(void*, void (*)(void*, int32_t, const char*), void (*)(void*), void*);
    auto create = reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(dll, "swv_create")));
    ASSERT_NE(create, nullptr);

    std::span<const uint8_t> code;
    const HRESULT compileHr = DvShaderBytecode(DvShaderId::UnpackP010CS, code, m_log.Log());
    char expected[160];
    std::snprintf(
        expected, sizeof expected,
        "Dolby Vision tunnel: D3D11 packing initialization failed (0x%08x): cannot create the packing "
        "shaders",
        static_cast<unsigned>(compileHr));

    const ULONG before = References(m_device.Get());
    std::vector<std::string> lines;
    auto record = [](void* user, int32_t, const char* text) {
        static_cast<std::vector<std::string>*>(user)->emplace_back(text);
    };
    EXPECT_EQ(create(m_device.Get(), record, nullptr, &lines), nullptr);
    EXPECT_EQ(References(m_device.Get()), before);
    bool found = false;
    for (const std::string& line : lines) {
        found = found || line.find(expected) != std::string::npos;
    }
    EXPECT_TRUE(found) << "missing: " << expected << " (" << lines.size() << " lines logged)";
    FreeLibrary(dll);
}

TEST_F(D3D11GpuTest, ComposerCreationFollowsShadersAndTheDeviceDoubleSupport) {
    D3D11_FEATURE_DATA_DOUBLES doubles{};
    ASSERT_HRESULT_SUCCEEDED(m_device->CheckFeatureSupport(D3D11_FEATURE_DOUBLES, &doubles, sizeof doubles));
    if (doubles.DoublePrecisionFloatShaderOps) {
        GTEST_SKIP() << "this device runs double-precision shaders";
    }
    struct Case {
        const char* name;
        bool standIn;
        std::vector<DvShaderId> fail;
        const char* reason;
        std::vector<DvShaderId> requested; // checked with the stand-in only
    };
    const Case cases[] = {
        // Wine's device reports no double-precision support: ComposeChromaCS is never asked for.
        {"no doubles",
         true,
         {},
         "(no double-precision composer support)",
         {DvShaderId::ElUpsampleCS, DvShaderId::ComposeLumaCS}},
        {"upsampler fails",
         true,
         {DvShaderId::ElUpsampleCS},
         "(cannot create the composer shaders)",
         {DvShaderId::ElUpsampleCS}},
        {"luma composer fails",
         true,
         {DvShaderId::ComposeLumaCS},
         "(cannot create the composer shaders)",
         {DvShaderId::ElUpsampleCS, DvShaderId::ComposeLumaCS}},
        // The real compiler here: the first composer shader fails to compile.
        {"Wine's compiler", false, {}, "(cannot create the composer shaders)", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDvGpuProbe gpu(m_log.Log());
        ASSERT_HRESULT_SUCCEEDED(gpu.AttachDevice(m_device.Get()));
        gpu.standIn = c.standIn;
        gpu.fail = c.fail;
        gpu.CreateComposerShaders();
        EXPECT_FALSE(gpu.ComposerAvailable());
        EXPECT_FALSE(gpu.ChromaComposerAvailable());
        EXPECT_EQ(gpu.ComposerUnavailableReason(), c.reason);
        if (c.standIn) {
            EXPECT_EQ(gpu.requested, c.requested);
        }
        gpu.Reset();
        EXPECT_TRUE(gpu.ComposerUnavailableReason().empty());
    }
}

TEST_F(D3D11GpuTest, EnsurePlaneKeepsSameSizeAndRecreatesOnChange) {
    const ULONG before = References(m_device.Get());
    CDvGpuProbe gpu(m_log.Log());
    ASSERT_HRESULT_SUCCEEDED(gpu.AttachDevice(m_device.Get()));
    DvPlane plane;
    ASSERT_TRUE(gpu.EnsurePlane(plane, 7, 5, DXGI_FORMAT_R16_UINT, true));
    ID3D11Texture2D* const first = plane.texture.Get();
    D3D11_TEXTURE2D_DESC desc{};
    first->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 7u);
    EXPECT_EQ(desc.Height, 5u);
    EXPECT_EQ(desc.BindFlags, UINT{D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS});
    EXPECT_TRUE(plane.srv && plane.uav);

    EXPECT_TRUE(gpu.EnsurePlane(plane, 7, 5, DXGI_FORMAT_R16_UINT, true));
    EXPECT_EQ(plane.texture.Get(), first) << "same size: the texture is kept";

    EXPECT_TRUE(gpu.EnsurePlane(plane, 7, 5, DXGI_FORMAT_R16_UINT, false));
    EXPECT_FALSE(plane.uav) << "without a UAV now";
    EXPECT_TRUE(gpu.EnsurePlane(plane, 8, 5, DXGI_FORMAT_R16_UINT, false));
    EXPECT_EQ(plane.width, 8u);

    EXPECT_FALSE(gpu.EnsurePlane(plane, 0, 5, DXGI_FORMAT_R16_UINT, true));
    EXPECT_FALSE(plane.texture || plane.srv || plane.uav);
    EXPECT_EQ(plane.width, 0u);

    // A creation failure (P010 with a UAV: refused by Wine, and by Windows drivers) leaves it released.
    EXPECT_FALSE(gpu.EnsurePlane(plane, 4, 4, DXGI_FORMAT_P010, true));
    EXPECT_FALSE(plane.texture);

    ASSERT_TRUE(gpu.EnsurePlane(plane, 4, 4, DXGI_FORMAT_R16_UINT, true));
    plane.Release();
    gpu.Reset();
    EXPECT_EQ(References(m_device.Get()), before);
}

TEST_F(D3D11GpuTest, DiscardedWorkNeverReachesTheImmediateContext) {
    CDvGpuProbe gpu(m_log.Log());
    ASSERT_HRESULT_SUCCEEDED(gpu.AttachDevice(m_device.Get()));
    Com<ID3D11Texture2D> discarded = Texture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
    Com<ID3D11Texture2D> submitted = Texture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);

    RecordClear(gpu, discarded.Get(), 1.0f, 0.0f);
    gpu.Discard();
    RecordClear(gpu, submitted.Get(), 0.0f, 1.0f);
    EXPECT_TRUE(gpu.Submit());

    EXPECT_EQ(FirstTexel(discarded.Get()), 0u) << "the discarded clear ran";
    EXPECT_EQ(FirstTexel(submitted.Get()), 0xFF00FF00u) << "the next command list holds only its own work";
}

TEST_F(D3D11GpuTest, FailedFrameDiscardsWhatItRecorded) {
    // Wine has no P010 textures: a 16-bit texture array stands in for the decoder's, and the frame fails
    // when it asks for the chroma view, after recording has begun. The clear recorded before the call
    // stands for the frame's earlier work; none of it may reach the immediate context.
    CDvGpuProbe gpu(m_log.Log());
    ASSERT_HRESULT_SUCCEEDED(gpu.AttachDevice(m_device.Get()));
    Com<ID3D11Texture2D> earlier = Texture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
    Com<ID3D11Texture2D> later = Texture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
    Com<ID3D11Texture2D> decoder = Texture(64, 32, DXGI_FORMAT_R16_UINT, D3D11_BIND_SHADER_RESOURCE, 2);
    Com<ID3D11Texture2D> backBuffer =
        Texture(64, 32, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);

    DvDecoderPicture bl;
    bl.texture.native = decoder.Get();
    bl.slice = 1;
    bl.width = 64;
    bl.height = 32;
    const std::vector<uint8_t> packets(128, 0x5A);
    DvPackRequest request;
    request.mask = {0, 0, 64, 32};
    request.packets = packets;
    DvReshapeTables tables{};

    RecordClear(gpu, earlier.Get(), 1.0f, 0.0f);
    EXPECT_FALSE(gpu.ReshapeAndPack(bl, 0, 0, tables, request, DvGpuTexture{backBuffer.Get()}, true));
    EXPECT_FALSE(gpu.TablesValid());
    RecordClear(gpu, later.Get(), 0.0f, 1.0f);
    EXPECT_TRUE(gpu.Submit());

    EXPECT_EQ(FirstTexel(earlier.Get()), 0u) << "work recorded before the failure reached the GPU";
    EXPECT_EQ(FirstTexel(later.Get()), 0xFF00FF00u);
    EXPECT_EQ(gpu.LastFailure().hr, E_INVALIDARG) << gpu.LastFailure().call;
}

// Every failed call is logged with its name and code, once: CDvGpu and the resource port share the checker,
// and the same failure repeated (as on every frame of a lost device) adds no line until another came between.
TEST_F(D3D11GpuTest, FailedCallsAreLoggedOnceWithTheirNameAndCode) {
    std::vector<std::string> lines;
    // The checker and the resource port log into the log they are made with: this test's own, over the
    // platform's ports.
    CDvPlatformContext context;
    DvLog& log = context.Log();
    log.SetHostCallback(
        [](void* user, int32_t, const char* text) {
            static_cast<std::vector<std::string>*>(user)->emplace_back(text);
        },
        &lines);
    auto count = [&lines](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };

    // A render target of an unknown format: the device refuses it, each time with the same code.
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = 4;
    desc.Height = 4;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.SampleDesc.Count = 1;
    desc.Format = DXGI_FORMAT_UNKNOWN;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    Com<ID3D11Texture2D> refused;
    const HRESULT hr = m_device->CreateTexture2D(&desc, nullptr, refused.Put());
    ASSERT_TRUE(FAILED(hr));
    char expected[96];
    std::snprintf(expected, sizeof expected, "Dolby Vision tunnel: D3D11 CreateTexture2D failed (0x%08x).",
                  static_cast<unsigned>(hr));
    CDvD3D11Resources resources(m_device.Get(), log);
    EXPECT_FALSE(resources.CreateTexture(DvTextureUsage::RenderTarget, 4, 4, DXGI_FORMAT_UNKNOWN));
    EXPECT_FALSE(resources.CreateTexture(DvTextureUsage::RenderTarget, 4, 4, DXGI_FORMAT_UNKNOWN));
    EXPECT_EQ(count(expected), 1) << "the repeated failure is logged once";

    CDvD3D11Check check(log);
    EXPECT_TRUE(check.Check(S_OK, "Map"));
    EXPECT_FALSE(check.Check(E_INVALIDARG, "Map"));
    EXPECT_FALSE(check.Check(E_INVALIDARG, "Map"));
    EXPECT_FALSE(check.Check(E_OUTOFMEMORY, "Map"));
    EXPECT_FALSE(check.Check(E_INVALIDARG, "Map"));
    EXPECT_EQ(check.Last().hr, E_INVALIDARG);
    EXPECT_EQ(count("Dolby Vision tunnel: D3D11 Map failed (0x80070057)."), 2);
    EXPECT_EQ(count("Dolby Vision tunnel: D3D11 Map failed (0x8007000e)."), 1);
    // The compiler logs its own failures in detail: remembered, no second line.
    EXPECT_FALSE(check.CheckLogged(E_FAIL, "D3DCompile"));
    EXPECT_EQ(check.Last().hr, E_FAIL);
    EXPECT_EQ(count("Dolby Vision tunnel: D3D11 D3DCompile failed (0x80004005)."), 0);
}

// The resource port on the player's device: render targets, clears, copies and staging read-backs run on
// Wine's immediate context for real (P010 layer textures cannot be created here).
TEST_F(D3D11GpuTest, ResourcePortCreatesClearsCopiesAndReadsBack) {
    const ULONG before = References(m_device.Get());
    {
        std::unique_ptr<IDvGpuResources> resources = CreateD3D11Resources(m_device.Get(), m_log.Log());
        const DvGpuTexture target =
            resources->CreateTexture(DvTextureUsage::RenderTarget, 6, 4, kDxgiFormatR8G8B8A8Unorm);
        const DvGpuTexture copy =
            resources->CreateTexture(DvTextureUsage::RenderTarget, 6, 4, kDxgiFormatR8G8B8A8Unorm);
        ASSERT_TRUE(target && copy);
        DvResourceDesc desc;
        ASSERT_TRUE(resources->Describe(target, desc));
        EXPECT_EQ(desc.width, 6u);
        EXPECT_EQ(desc.height, 4u);
        EXPECT_EQ(desc.dxgiFormat, kDxgiFormatR8G8B8A8Unorm);
        EXPECT_TRUE(resources->OnDevice(target));
        EXPECT_EQ(
            resources->CreateTexture(DvTextureUsage::RenderTarget, 0, 4, kDxgiFormatR8G8B8A8Unorm).native,
            nullptr);

        const DvGpuView view = resources->CreateRenderTargetView(target);
        ASSERT_TRUE(view);
        const float colour[4] = {1.0f, 0.0f, 1.0f, 1.0f};
        resources->ClearRenderTarget(view, colour);
        resources->ReleaseView(view);
        resources->CopyWhole(copy, target);

        const DvGpuTexture staging = resources->CreateStagingCopy(copy);
        ASSERT_TRUE(staging);
        DvMappedTexture mapped;
        ASSERT_TRUE(resources->MapForRead(staging, mapped));
        ASSERT_GE(mapped.rowPitch, 24u);
        for (uint32_t y = 0; y < 4; ++y) {
            for (uint32_t x = 0; x < 6; ++x) {
                const uint8_t* p = mapped.data + y * mapped.rowPitch + x * 4;
                EXPECT_EQ((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3],
                          0xFF00FFFFu)
                    << x << "," << y;
            }
        }
        resources->Unmap(staging);

        // A texture of another device is not on this one.
        Com<ID3D11Device> other = CreateDevice(D3D_FEATURE_LEVEL_11_0);
        ASSERT_TRUE(other);
        CDvD3D11Resources foreign(other.Get(), m_log.Log());
        EXPECT_FALSE(foreign.OnDevice(target));

        resources->ReleaseTexture(staging);
        resources->ReleaseTexture(copy);
        resources->ReleaseTexture(target);
    }
    EXPECT_EQ(References(m_device.Get()), before) << "textures, views and the port's references are released";
}

// What the resource port asks the device for (P010 textures cannot be made here, but what is asked for is
// seen): the layer cache and upload textures and the render targets, the staging copy, the region copy of
// a decoder slice, and the map types.
TEST_F(D3D11GpuTest, ResourcePortAsksForTheDescribedTexturesCopiesAndMaps) {
    CDvRecordingDevice device(m_device.Get());
    device.wrapContexts = true;
    CDvD3D11Resources resources(&device, m_log.Log());
    const UINT srv = D3D11_BIND_SHADER_RESOURCE;
    const UINT rt = D3D11_BIND_RENDER_TARGET;
    struct Case {
        const char* name;
        DvTextureUsage usage;
        uint32_t format;
        DXGI_FORMAT made;
        D3D11_USAGE use;
        UINT bind;
        UINT cpu;
    };
    const Case cases[] = {
        {"layer cache", DvTextureUsage::LayerP010, kDxgiFormatR8G8B8A8Unorm, DXGI_FORMAT_P010,
         D3D11_USAGE_DEFAULT, srv, 0},
        {"layer upload", DvTextureUsage::UploadP010, kDxgiFormatR8G8B8A8Unorm, DXGI_FORMAT_P010,
         D3D11_USAGE_DYNAMIC, srv, D3D11_CPU_ACCESS_WRITE},
        {"RGBA target", DvTextureUsage::RenderTarget, kDxgiFormatR8G8B8A8Unorm, DXGI_FORMAT_R8G8B8A8_UNORM,
         D3D11_USAGE_DEFAULT, rt | srv | D3D11_BIND_UNORDERED_ACCESS, 0},
        {"BGRA target", DvTextureUsage::RenderTarget, kDxgiFormatB8G8R8A8Unorm, DXGI_FORMAT_B8G8R8A8_UNORM,
         D3D11_USAGE_DEFAULT, rt | srv, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.textures.clear();
        const DvGpuTexture texture = resources.CreateTexture(c.usage, 64, 32, c.format);
        ASSERT_EQ(device.textures.size(), 1u);
        const D3D11_TEXTURE2D_DESC& d = device.textures[0];
        EXPECT_EQ(d.Width, 64u);
        EXPECT_EQ(d.Height, 32u);
        EXPECT_EQ(d.MipLevels, 1u);
        EXPECT_EQ(d.ArraySize, 1u);
        EXPECT_EQ(d.SampleDesc.Count, 1u);
        EXPECT_EQ(d.Format, c.made);
        EXPECT_EQ(d.Usage, c.use);
        EXPECT_EQ(d.BindFlags, c.bind);
        EXPECT_EQ(d.CPUAccessFlags, c.cpu);
        EXPECT_EQ(d.MiscFlags, 0u);
        resources.ReleaseTexture(texture); // none for P010 here
    }

    // A staging copy keeps the source's shape: here a decoder-like two-slice array.
    const Com<ID3D11Texture2D> decoder = Texture(64, 32, DXGI_FORMAT_R16_UINT, srv, 2);
    device.textures.clear();
    const DvGpuTexture staging = resources.CreateStagingCopy(DvGpuTexture{decoder.Get()});
    ASSERT_TRUE(staging);
    ASSERT_EQ(device.textures.size(), 1u);
    const D3D11_TEXTURE2D_DESC& d = device.textures[0];
    EXPECT_EQ(d.Width, 64u);
    EXPECT_EQ(d.Height, 32u);
    EXPECT_EQ(d.ArraySize, 2u);
    EXPECT_EQ(d.Format, DXGI_FORMAT_R16_UINT);
    EXPECT_EQ(d.Usage, D3D11_USAGE_STAGING);
    EXPECT_EQ(d.BindFlags, 0u);
    EXPECT_EQ(d.CPUAccessFlags, UINT{D3D11_CPU_ACCESS_READ});
    EXPECT_EQ(d.MiscFlags, 0u);

    // The region (0, 0)-(48, 16) of subresource 1 (slice 1) into subresource 0 at (0, 0).
    const Com<ID3D11Texture2D> cache = Texture(48, 16, DXGI_FORMAT_R16_UINT, srv);
    resources.CopyRegion(DvGpuTexture{cache.Get()}, DvGpuTexture{decoder.Get()}, 1, 48, 16);
    ASSERT_EQ(device.immediate->copies.size(), 1u);
    const CDvRecordingContext::Copy& copy = device.immediate->copies[0];
    EXPECT_EQ(copy.destinationSub, 0u);
    EXPECT_EQ(copy.x + copy.y + copy.z, 0u);
    EXPECT_EQ(copy.sourceSub, 1u);
    ASSERT_TRUE(copy.hasBox);
    EXPECT_EQ(copy.box.left + copy.box.top + copy.box.front, 0u);
    EXPECT_EQ(copy.box.right, 48u);
    EXPECT_EQ(copy.box.bottom, 16u);
    EXPECT_EQ(copy.box.back, 1u);

    // Reads map for reading, uploads for writing with discard.
    D3D11_TEXTURE2D_DESC upload{};
    cache->GetDesc(&upload);
    upload.Usage = D3D11_USAGE_DYNAMIC;
    upload.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    Com<ID3D11Texture2D> dynamicTexture;
    ASSERT_HRESULT_SUCCEEDED(m_device->CreateTexture2D(&upload, nullptr, dynamicTexture.Put()));
    DvMappedTexture mapped;
    ASSERT_TRUE(resources.MapForRead(staging, mapped));
    resources.Unmap(staging);
    ASSERT_TRUE(resources.MapForWrite(DvGpuTexture{dynamicTexture.Get()}, mapped));
    EXPECT_NE(mapped.data, nullptr);
    EXPECT_GE(mapped.rowPitch, 96u);
    resources.Unmap(DvGpuTexture{dynamicTexture.Get()});
    ASSERT_EQ(device.immediate->textureMaps.size(), 2u);
    EXPECT_EQ(device.immediate->textureMaps[0].type, D3D11_MAP_READ);
    EXPECT_EQ(device.immediate->textureMaps[1].type, D3D11_MAP_WRITE_DISCARD);
    EXPECT_EQ(device.immediate->textureMaps[0].subresource + device.immediate->textureMaps[1].subresource,
              0u);
    resources.ReleaseTexture(staging);
}

} // namespace
} // namespace SIGWEAVE

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc > 1) {
        SIGWEAVE::g_dllPath = argv[1][0] == '/' ? std::string("Z:") + argv[1] : std::string(argv[1]);
    }
    return RUN_ALL_TESTS();
}
