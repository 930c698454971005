// The frame operations of CDvGpu run through on Wine's Direct3D 11. Every shader is a real no-op shader
// that Wine's own D3DCompile compiles (the real shaders run in real_shaders_test.cpp, with a real HLSL
// compiler); R16 texture arrays stand in for the decoder's P010 textures. What comes out is no picture, but
// the whole D3D11 sequence of each path runs and submits on a real runtime, and the recording device
// (recording_device.h) shows the planes and views each path makes: their sizes, formats and reuse, the
// decoder views, the composer line.
#include "sigweave/context/platform_context.h"
#include "sigweave/gpu/d3d11/cdv_gpu.h"
#include "sigweave/log/log.h"
#include "sigweave/metadata/composer_params.h"
#include "tests/wine/gpu/recording_device.h"
#include "tests/wine/gpu/test_textures.h"

#include <gtest/gtest.h>

#include <d3dcompiler.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace SIGWEAVE {
namespace {

// Returns the HRESULT of D3DCompile. The error blob argument is null, so a source that does not
// compile shows up as a failed HRESULT without the compiler's text. The entry point has to be
// called main, and the length passed leaves out the terminating null.
HRESULT CompileNoOp(const char* source, const char* profile, Com<ID3DBlob>& code) {
    return D3DCompile(source, std::strlen(source), "noop", nullptr, nullptr, "main", profile, 0, 0,
                      code.Put(), nullptr);
}

// Replaces the shader factory methods of CDvGpu and notes each object it makes under its
// DvShaderId. The recording contexts report shaders as raw pointers, so the tests look a pointer
// up in ids to learn which pass was bound.
class CDvNoOpShaders : public CDvGpu {
public:
    using CDvGpu::CDvGpu;

    // Which shader an object stands for.
    std::map<const void*, DvShaderId> ids;

protected:
    // A compile failure is returned before the device is asked for anything, so out stays
    // untouched then. One thread and an empty body are enough, because the tests look at bindings
    // and group counts and not at results.
    HRESULT CreateComputeShader(DvShaderId id, Com<ID3D11ComputeShader>& out) override {
        Com<ID3DBlob> code;
        HRESULT hr = CompileNoOp("[numthreads(1, 1, 1)] void main() {}", "cs_5_0", code);
        if (SUCCEEDED(hr)) {
            hr = Device()->CreateComputeShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr,
                                               out.Put());
            // The address is the key. If a shader made after a Reset lands on an address used
            // before, the assignment overwrites the old id, so the map still gives the id of the
            // newest object there.
            ids[out.Get()] = id;
        }
        return hr;
    }
    // The shader puts each vertex at the same point, so the triangle covers no pixels. Taking only
    // SV_VertexID, it needs no vertex buffer or input layout, which suits a draw of three bare
    // vertices.
    HRESULT CreateVertexShader(DvShaderId id, Com<ID3D11VertexShader>& out) override {
        Com<ID3DBlob> code;
        HRESULT hr =
            CompileNoOp("float4 main(uint id : SV_VertexID) : SV_Position { return float4(0, 0, 0, 1); }",
                        "vs_5_0", code);
        if (SUCCEEDED(hr)) {
            hr = Device()->CreateVertexShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr,
                                              out.Put());
            ids[out.Get()] = id;
        }
        return hr;
    }
    // Serves both pixel shaders the tests look for, CopyPS and GuiOverlayPS; the two get the same
    // code and can be told apart only through ids.
    HRESULT CreatePixelShader(DvShaderId id, Com<ID3D11PixelShader>& out) override {
        Com<ID3DBlob> code;
        HRESULT hr = CompileNoOp("float4 main() : SV_Target { return float4(0, 0, 0, 1); }", "ps_5_0", code);
        if (SUCCEEDED(hr)) {
            hr = Device()->CreatePixelShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr,
                                             out.Put());
            ids[out.Get()] = id;
        }
        return hr;
    }
};

// Size and format of one texture the GPU object created. The defaulted comparison lets a test
// compare the whole list with a vector, so order and count are checked along with the sizes.
struct Plane {
    uint32_t width;
    uint32_t height;
    DXGI_FORMAT format;

    bool operator==(const Plane&) const = default;
};

// googletest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the namespace of Plane. Without it a mismatch would be printed as raw bytes.
void PrintTo(const Plane& p, std::ostream* os) {
    *os << p.width << "x" << p.height << " fmt " << static_cast<int>(p.format);
}

constexpr DXGI_FORMAT R16 = DXGI_FORMAT_R16_UINT;
constexpr DXGI_FORMAT R32 = DXGI_FORMAT_R32_UINT;

// The user pointer must be the vector given to SetHostCallback, and that vector has to outlive the
// log that calls this. The level is ignored, so m_lines mixes lines of different levels.
void CaptureLine(void* user, int, const char* text) {
    static_cast<std::vector<std::string>*>(user)->emplace_back(text);
}

// Puts a recording device between the GPU object and the real Wine device. Test textures are made
// directly on m_real, while what CDvGpu makes goes through m_device and is recorded. Forget marks
// the start of a frame; the Expect helpers then compare what was recorded since.
class D3D11FrameTest : public testing::Test {
protected:
    // The recorder's switches are set before Initialize, which is where the GPU object first meets
    // the device. A fatal failure here makes googletest skip the test body, though TearDown still
    // runs.
    void SetUp() override {
        D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
        ASSERT_HRESULT_SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                                                   D3D11_SDK_VERSION, m_real.Put(), nullptr, nullptr))
            << "no D3D11 device (is DISPLAY set to a running Xvfb?)";
        m_device = std::make_unique<CDvRecordingDevice>(m_real.Get());
        m_device->reportDoubles = TRUE; // the compose path needs it; Wine has none
        m_device->wrapContexts = true;
        const DvGpuInitResult init = m_gpu.Initialize(m_device.get());
        ASSERT_TRUE(init.ok) << init.errorText;
        ASSERT_TRUE(m_gpu.ComposerAvailable());
        // Drops the textures, views and context calls of the initialization, so that the first
        // frame's lists begin empty.
        Forget();
        m_log.SetHostCallback(&CaptureLine, &m_lines); // the frames' lines, not the initialization's
    }
    // Also runs after a SetUp that stopped early, so Reset may meet an object that was never
    // initialized.
    void TearDown() override { m_gpu.Reset(); }

    void Forget() {
        m_device->textures.clear();
        m_device->views.clear();
        m_device->renderTargetViews = 0;
        Deferred().Forget();
        Immediate().Forget();
    }
    CDvRecordingContext& Deferred() { return *m_device->deferred.Get(); }
    CDvRecordingContext& Immediate() { return *m_device->immediate.Get(); }
    // Recognises the lookup buffer by its size alone, 36864 bytes, so the number must follow that
    // buffer if it changes size. It counts map calls, a failing one included: the step in which
    // the lookup map fails still expects 1.
    size_t LookupUploads() {
        return static_cast<size_t>(
            std::count(Deferred().mappedBytes.begin(), Deferred().mappedBytes.end(), 36864u));
    }
    // A successful frame: one command list, finished without keeping deferred state, executed with the
    // player's state restored. A failed frame: finished and thrown away.
    void ExpectSubmitted(bool submitted) {
        // Comparing with a vector of one element checks the count and the flag together; a second
        // FinishCommandList or a TRUE flag would both fail here.
        EXPECT_EQ(Deferred().finishes, std::vector<BOOL>{FALSE});
        EXPECT_EQ(Immediate().executes, submitted ? std::vector<BOOL>{TRUE} : std::vector<BOOL>{});
    }
    // The full-screen draw of a pixel shader onto a width x height target.
    void ExpectFullscreenDraw(const DvDrawRecord& d, DvShaderId shader, uint32_t width, uint32_t height) {
        EXPECT_EQ(m_gpu.ids[d.vertexShader], DvShaderId::FullscreenVS);
        EXPECT_EQ(m_gpu.ids[d.pixelShader], shader);
        EXPECT_EQ(d.topology, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        EXPECT_NE(d.rasterizer, nullptr);
        // Stops this helper before viewports[0] is read from an empty list. An ASSERT returns from
        // the helper only, so the calling test carries on.
        ASSERT_EQ(d.viewports.size(), 1u);
        EXPECT_EQ(d.viewports[0].TopLeftX, 0.0f);
        EXPECT_EQ(d.viewports[0].TopLeftY, 0.0f);
        EXPECT_EQ(d.viewports[0].Width, static_cast<float>(width));
        EXPECT_EQ(d.viewports[0].Height, static_cast<float>(height));
        EXPECT_EQ(d.viewports[0].MinDepth, 0.0f);
        EXPECT_EQ(d.viewports[0].MaxDepth, 1.0f);
        EXPECT_EQ(d.renderTargets, 1u);
        EXPECT_FALSE(d.depthStencil);
        EXPECT_FALSE(d.blendState) << "default blend state";
        EXPECT_EQ(d.vertices, 3u);
        EXPECT_EQ(d.firstVertex, 0u);
        EXPECT_TRUE(d.srvsCleared) << "pixel-shader resources 0-1 unbound after the draw";
        EXPECT_TRUE(d.targetCleared) << "render target unbound after the draw";
    }

    // Created on m_real and not on the recorder, so these textures do not appear in Planes().
    Com<ID3D11Texture2D> Texture(uint32_t width, uint32_t height, DXGI_FORMAT format, UINT bind,
                                 uint32_t arraySize = 1) {
        return MakeTestTexture(m_real.Get(), width, height, format, bind, arraySize);
    }
    // A stand-in for a decoder texture array of two P010 pictures; the picture is in slice 1.
    DvDecoderPicture Decoder(uint32_t width, uint32_t height) {
        // m_decoders holds the reference for the rest of the test. The picture and the
        // p010StandIns list refer to the texture by address, which therefore has to stay valid and
        // unique. Using slice 1 of 2 exposes code that would always read slice 0.
        m_decoders.push_back(Texture(width, height, R16, D3D11_BIND_SHADER_RESOURCE, 2));
        m_device->p010StandIns.push_back(m_decoders.back().Get());
        return DvDecoderPicture{DvGpuTexture{m_decoders.back().Get()}, 1, width, height};
    }
    // The reference is kept in m_targets, so the target outlives the frames drawn onto it.
    // B8G8R8A8 with both bindings matches the packed picture that the overlay tests start from.
    DvGpuTexture BackBuffer(uint32_t width, uint32_t height) {
        m_targets.push_back(Texture(width, height, DXGI_FORMAT_B8G8R8A8_UNORM,
                                    D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE));
        return DvGpuTexture{m_targets.back().Get()};
    }

    // The planes created since the last Forget, in order; every one a plain default-usage texture with
    // shader-resource and unordered-access binding.
    std::vector<Plane> Planes() {
        // The checks on usage and binding run as a side effect of reading the list, so a call that
        // merely expects no planes also covers them if one turns up.
        std::vector<Plane> planes;
        for (const D3D11_TEXTURE2D_DESC& d : m_device->textures) {
            EXPECT_EQ(d.MipLevels, 1u);
            EXPECT_EQ(d.ArraySize, 1u);
            EXPECT_EQ(d.SampleDesc.Count, 1u);
            EXPECT_EQ(d.Usage, D3D11_USAGE_DEFAULT);
            EXPECT_EQ(d.BindFlags, UINT{D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS});
            EXPECT_EQ(d.CPUAccessFlags, 0u);
            planes.push_back({d.Width, d.Height, d.Format});
        }
        return planes;
    }
    // The views asked for on the decoder stand-ins: one-slice array views of the luma and chroma planes.
    void ExpectDecoderViews(size_t pictures, uint32_t slice) {
        // Views on other resources, such as the planes, are skipped. The formats must come in
        // order, luma then chroma for each picture: two pictures give R16, R16G16, R16, R16G16. A
        // missing, extra or swapped view changes the list and fails the comparison.
        std::vector<DXGI_FORMAT> formats;
        for (const CDvRecordingDevice::View& v : m_device->views) {
            if (std::find(m_device->p010StandIns.begin(), m_device->p010StandIns.end(), v.resource) ==
                m_device->p010StandIns.end()) {
                continue;
            }
            EXPECT_EQ(v.desc.ViewDimension, D3D11_SRV_DIMENSION_TEXTURE2DARRAY);
            EXPECT_EQ(v.desc.Texture2DArray.MostDetailedMip, 0u);
            EXPECT_EQ(v.desc.Texture2DArray.MipLevels, 1u);
            EXPECT_EQ(v.desc.Texture2DArray.FirstArraySlice, slice);
            EXPECT_EQ(v.desc.Texture2DArray.ArraySize, 1u);
            formats.push_back(v.desc.Format);
        }
        std::vector<DXGI_FORMAT> expected;
        for (size_t i = 0; i < pictures; ++i) {
            expected.push_back(R16);
            expected.push_back(DXGI_FORMAT_R16G16_UINT);
        }
        EXPECT_EQ(formats, expected);
    }
    // Counts matching lines and not lines in total, so other log output of a frame does not
    // disturb the check that the composer line is written once.
    size_t ComposerLines() const {
        size_t n = 0;
        for (const std::string& line : m_lines) {
            n += line.find("composer active") != std::string::npos ? 1 : 0;
        }
        return n;
    }

    // Members are destroyed in reverse order, so m_gpu goes before the log, the recorder and the
    // real device it uses. m_lines stands before m_platform because the log keeps a pointer to it
    // through the host callback.
    Com<ID3D11Device> m_real;
    std::unique_ptr<CDvRecordingDevice> m_device;
    // The GPU object's own log, over the platform's ports; what it forwards reaches m_lines.
    std::vector<std::string> m_lines;
    CDvPlatformContext m_platform;
    DvLog& m_log = m_platform.Log();
    CDvNoOpShaders m_gpu{m_log};
    std::vector<Com<ID3D11Texture2D>> m_decoders;
    std::vector<Com<ID3D11Texture2D>> m_targets;
    // One packet's worth of bytes: the limit tested elsewhere is five packets, and 5 x 128 = 640.
    const std::vector<uint8_t> m_packets = std::vector<uint8_t>(128, 0x5A);
    const std::unique_ptr<DvReshapeTables> m_tables = std::make_unique<DvReshapeTables>();
};

TEST_F(D3D11FrameTest, ReshapePathMakesItsPlanesOnceAndSubmits) {
    struct Case {
        const char* name;
        uint32_t outW, outH;
        uint32_t placeX, placeY;
        DvRect mask;
        DvRect scaled;
        std::vector<Plane> planes;
    };
    // Planes are listed in creation order: the three canvas planes, the three unpacked picture
    // planes, the packed R32 plane, then the scaled planes if there are any. In the first case the
    // 32x16 picture placed at 8,4 gives the mask 8,4 to 40,20, as 8 + 32 = 40 and 4 + 16 = 20. In
    // the second the rectangle is 64x16, yet the scaled planes take the full 64x32 output size.
    const Case cases[] = {
        {"unscaled: the canvas is the back buffer",
         64,
         32,
         8,
         4,
         {8, 4, 40, 20},
         {},
         {{64, 32, R16},
          {32, 16, R16},
          {32, 16, R16},
          {32, 16, R16},
          {16, 8, R16},
          {16, 8, R16},
          {64, 32, R32}}},
        {"scaled: the canvas is the picture, scaled planes at the output size",
         64,
         32,
         0,
         0,
         {0, 8, 64, 24},
         {0, 8, 64, 24},
         {{32, 16, R16},
          {16, 8, R16},
          {16, 8, R16},
          {32, 16, R16},
          {16, 8, R16},
          {16, 8, R16},
          {64, 32, R32},
          {64, 32, R16},
          {32, 16, R16},
          {32, 16, R16}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case without planes. Otherwise planes left by the case before could be
        // reused and the expected creation list would come out short.
        m_gpu.Reset();
        ASSERT_TRUE(m_gpu.Initialize(m_device.get()).ok);
        Forget();
        const DvDecoderPicture picture = Decoder(32, 16);
        const DvGpuTexture back = BackBuffer(c.outW, c.outH);
        DvPackRequest request;
        request.mask = c.mask;
        request.scaled = c.scaled;
        request.packets = m_packets;
        ASSERT_TRUE(m_gpu.ReshapeAndPack(picture, c.placeX, c.placeY, *m_tables, request, back, true));
        EXPECT_EQ(Planes(), c.planes);
        ExpectDecoderViews(1, 1);
        EXPECT_EQ(m_device->renderTargetViews, 1);
        EXPECT_TRUE(m_gpu.TablesValid());
        // The canvas luma plane is created first, so planes[0] gives the expected canvas: 64x32
        // unscaled, 32x16 scaled.
        EXPECT_EQ(m_gpu.CanvasWidth(), c.planes[0].width);
        EXPECT_EQ(m_gpu.CanvasHeight(), c.planes[0].height);

        // The next frame of the same sizes makes no plane: only the two decoder views and the target view.
        Forget();
        ASSERT_TRUE(m_gpu.ReshapeAndPack(picture, c.placeX, c.placeY, *m_tables, request, back, false));
        EXPECT_TRUE(Planes().empty());
        ExpectDecoderViews(1, 1);
        EXPECT_EQ(m_device->renderTargetViews, 1);
    }
}

// The enhancement layer decides which extra planes are made. Each case checks a first frame on a
// fresh GPU object, then a second frame that must reuse what the first one made.
TEST_F(D3D11FrameTest, ComposePathPlanesFollowTheEnhancementLayerAndTheLineIsWrittenOnce) {
    struct Case {
        const char* name;
        uint32_t elW, elH; // 0: no EL picture
        uint8_t elResidual;
        uint8_t mmrCb, mmrCr;
        uint32_t originX, originY;
        std::vector<Plane> planes;
        const char* line;
    };
    // The two groups of three that each case begins with: the composed picture and the unpacked
    // base layer, both 64x32 with half-size chroma.
    const std::vector<Plane> composedAndBl = {{64, 32, R16}, {32, 16, R16}, {32, 16, R16},
                                              {64, 32, R16}, {32, 16, R16}, {32, 16, R16}};
    // Puts the case's enhancement-layer planes between the common ones and the packed plane. That
    // plane has the size of the 68x36 back buffer, not of the 64x32 picture.
    auto with = [&](std::vector<Plane> more) {
        std::vector<Plane> all = composedAndBl;
        all.insert(all.end(), more.begin(), more.end());
        all.push_back({68, 36, R32});
        return all;
    };
    // The line's fields follow from the inputs. MMR=1 appears when either chroma flag is set: Cb
    // in the first case, Cr in the third. An origin of 2,2 centres the 64x32 picture in 68x36, as
    // 2 + 64 + 2 = 68 and 2 + 32 + 2 = 36, and gives directPad=1. In the third case a 32x16 layer
    // is passed, but el_residual 0 turns it off.
    const Case cases[] = {
        {"half-size EL: unpacked, then each plane upsampled to twice its height", 32, 16, 1, 1, 0, 2, 2,
         with({{32, 16, R16}, {16, 8, R16}, {16, 8, R16}, {32, 32, R16}, {16, 16, R16}, {16, 16, R16}}),
         "Dolby Vision standard composer active (EL=1, EL1to1=0, MMR=1, directPad=1)."},
        {"full-size EL: read as it is", 64, 32, 1, 0, 0, 0, 0,
         with({{64, 32, R16}, {32, 16, R16}, {32, 16, R16}}),
         "Dolby Vision standard composer active (EL=1, EL1to1=1, MMR=0, directPad=0)."},
        {"EL given but not in use: ignored", 32, 16, 0, 0, 1, 0, 0, with({}),
         "Dolby Vision standard composer active (EL=0, EL1to1=0, MMR=1, directPad=0)."},
    };
    auto params = std::make_unique<DvComposerParams>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Besides dropping the planes, Reset has to let the composer line be written again,
        // because each case expects one line of its own from the same object.
        m_gpu.Reset();
        ASSERT_TRUE(m_gpu.Initialize(m_device.get()).ok);
        Forget();
        m_lines.clear();
        params->el_residual = c.elResidual;
        // Entry 0 stays zero in each case, so only the chroma entries decide the MMR value in the
        // expected line.
        params->mmr = {0, c.mmrCb, c.mmrCr};
        const DvDecoderPicture bl = Decoder(64, 32);
        const DvDecoderPicture el = Decoder(c.elW, c.elH);
        const DvGpuTexture back = BackBuffer(68, 36);
        DvPackRequest request;
        request.mask = {c.originX, c.originY, c.originX + 64, c.originY + 32};
        request.packets = m_packets;
        request.originX = c.originX;
        request.originY = c.originY;
        ASSERT_TRUE(m_gpu.ComposeAndPack(bl, &el, *params, request, back, true));
        EXPECT_EQ(Planes(), c.planes);
        // A layer that is passed but not in use gets no view at all, so only the base layer's two
        // views are expected then.
        ExpectDecoderViews(c.elResidual ? 2 : 1, 1);
        EXPECT_TRUE(m_gpu.TablesValid());
        EXPECT_TRUE(m_gpu.ComposerLogged());
        ASSERT_EQ(ComposerLines(), 1u);
        EXPECT_NE(std::find(m_lines.begin(), m_lines.end(), c.line), m_lines.end()) << m_lines.back();

        // Later frames, also without the EL and with other MMR flags, keep the planes and write no line.
        Forget();
        params->mmr = {0, 0, 0};
        // el_residual keeps the case's value here; the null picture alone leaves the layer out.
        // m_lines is not cleared, so the count of 1 below is still the line from the first frame.
        ASSERT_TRUE(m_gpu.ComposeAndPack(bl, nullptr, *params, request, back, true));
        EXPECT_TRUE(Planes().empty());
        EXPECT_EQ(ComposerLines(), 1u);
    }
}

TEST_F(D3D11FrameTest, RefusedFramesReturnFalseAndKeepThePlanesMadeSoFar) {
    auto params = std::make_unique<DvComposerParams>();
    params->el_residual = 1;
    const DvDecoderPicture bl = Decoder(64, 32);
    const DvGpuTexture back = BackBuffer(64, 32);
    // One byte over the limit of 5 x 128 = 640.
    const std::vector<uint8_t> tooMany(641, 0);
    struct Case {
        const char* name;
        DvDecoderPicture el; // width 0: none
        DvRect scaled;
        std::span<const uint8_t> packets;
        bool compose;
    };
    // For the 64x32 base layer the accepted layer sizes are 32x16 and 64x32, so 48x16 fits
    // neither. The rectangles break one rule each: a top edge of 7 is odd, and a right edge of 66
    // lies beyond the 64 wide output.
    const Case cases[] = {
        {"EL neither half nor full size", Decoder(48, 16), {}, m_packets, true},
        {"BL of odd width", {}, {}, m_packets, true},
        {"no packets", {}, {}, {}, false},
        {"more than five packets", {}, {}, tooMany, false},
        {"scaled rectangle with an odd edge", {}, {0, 7, 64, 24}, m_packets, false},
        {"scaled rectangle leaving the output", {}, {0, 8, 66, 24}, m_packets, false},
    };
    // There is no Reset between these cases, so planes made by one refused frame are still there
    // for the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DvPackRequest request;
        request.mask = {0, 0, 64, 32};
        request.scaled = c.scaled;
        request.packets = c.packets;
        DvDecoderPicture picture = bl;
        // The case is picked by its name, so the string here must match the table. If the two
        // drift apart, the width stays 64, the frame is accepted and the check below fails.
        if (std::string(c.name) == "BL of odd width") {
            picture.width = 63;
        }
        const bool packed = c.compose ? m_gpu.ComposeAndPack(picture, c.el.width ? &c.el : nullptr, *params,
                                                             request, back, true)
                                      : m_gpu.ReshapeAndPack(picture, 0, 0, *m_tables, request, back, true);
        EXPECT_FALSE(packed);
    }
    // What the refused frames made stays: the next good frame only adds what none of them reached.
    Forget();
    DvPackRequest request;
    request.mask = {0, 0, 64, 32};
    request.packets = m_packets;
    // An unscaled 64x32 frame needs canvas, picture and packed planes. Expecting none to be
    // created means the refused frames had already made them and that a refusal did not release
    // them.
    ASSERT_TRUE(m_gpu.ReshapeAndPack(bl, 0, 0, *m_tables, request, back, true));
    EXPECT_TRUE(Planes().empty());
}

TEST_F(D3D11FrameTest, GuiOverlayDrawsWithOrWithoutTheWhiteGuiAndRefusesBadTextures) {
    const UINT bind = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    const Com<ID3D11Texture2D> packed = Texture(64, 32, DXGI_FORMAT_B8G8R8A8_UNORM, bind);
    const Com<ID3D11Texture2D> output = Texture(64, 32, DXGI_FORMAT_R8G8B8A8_UNORM, bind);
    const Com<ID3D11Texture2D> gui = Texture(64, 32, DXGI_FORMAT_R8G8B8A8_UNORM, bind);
    const Com<ID3D11Texture2D> white = Texture(64, 32, DXGI_FORMAT_R8G8B8A8_UNORM, bind);
    const Com<ID3D11Texture2D> small = Texture(62, 32, DXGI_FORMAT_R8G8B8A8_UNORM, bind);
    const Com<ID3D11Texture2D> deep = Texture(64, 32, DXGI_FORMAT_R10G10B10A2_UNORM, bind);
    DvGuiConversion conversion;
    // With a valid conversion, a refusal in the table comes from the textures or the packet count.
    conversion.valid = true;
    struct Case {
        const char* name;
        ID3D11Texture2D* packed;
        uint32_t packets;
        ID3D11Texture2D* gui;
        ID3D11Texture2D* white;
        ID3D11Texture2D* output;
        bool drawn;
        size_t views;
    };
    // The packet limit is tested from both sides, 5 drawn and 6 refused. Packed picture and output
    // may differ in channel order, since B8G8R8A8 onto R8G8B8A8 is drawn. A null white GUI is
    // allowed, a null GUI is not.
    const Case cases[] = {
        {"GUI alpha as coverage", packed.Get(), 5, gui.Get(), nullptr, output.Get(), true, 2},
        {"coverage from the GUI over white", packed.Get(), 1, gui.Get(), white.Get(), output.Get(), true, 3},
        {"six packets", packed.Get(), 6, gui.Get(), nullptr, output.Get(), false, 0},
        {"output is the packed picture", packed.Get(), 1, gui.Get(), nullptr, packed.Get(), false, 0},
        {"sizes differ", packed.Get(), 1, gui.Get(), nullptr, small.Get(), false, 0},
        {"10-bit output", packed.Get(), 1, gui.Get(), nullptr, deep.Get(), false, 0},
        {"no GUI", packed.Get(), 1, nullptr, nullptr, output.Get(), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Forget();
        EXPECT_EQ(m_gpu.OverlayGui(DvGpuTexture{c.packed}, c.packets, DvGpuTexture{c.gui},
                                   DvGpuTexture{c.white}, DvGpuTexture{c.output}, conversion, 200.0f),
                  c.drawn);
        // A refused overlay must leave no view behind, so the checks have to come before the first
        // view is created. A drawn one makes a view per input: packed picture and GUI, plus the
        // GUI over white when given.
        EXPECT_EQ(m_device->views.size(), c.views);
        EXPECT_EQ(m_device->renderTargetViews, c.drawn ? 1 : 0);
    }
}

// One expected compute dispatch. The masks name exact slots, so a resource bound to the wrong
// register fails even when the number of bindings is right.
struct Pass {
    DvShaderId shader;
    UINT x, y;
    unsigned srvs; // bound SRV slots, bit i for ti
    unsigned uavs; // bound UAV slots, bit i for ui
    UINT constantBytes;
};

TEST_F(D3D11FrameTest, EveryPassIsBoundDispatchedAndUnboundAsDescribed) {
    using enum DvShaderId;
    struct Case {
        const char* name;
        bool compose;
        uint32_t blW, blH, elW, elH; // elW 0: no EL
        uint32_t outW, outH;
        uint32_t originX, originY; // unscaled: picture origin (compose) or placement (reshape)
        DvRect scaled;
        std::vector<Pass> passes;
    };
    // Group counts are sizes divided by the group size and rounded up. Packing 68x36 takes 5x3
    // groups, since 68 / 16 = 4.25 and 36 / 16 = 2.25. The upsampler covers 32x32 in 4x4 groups,
    // so 8 pixels each. Without an enhancement layer t1 of the luma pass and t3 and t4 of the
    // chroma pass stay unbound: 0b111 becomes 0b101 and 0b111111 becomes 0b100111.
    const Case cases[] = {
        {"reshape, placed",
         false,
         32,
         16,
         0,
         0,
         64,
         32,
         8,
         4,
         {},
         {{UnpackP010CS, 2, 1, 0b11, 0b111, 32},
          {ReshapeCS, 4, 2, 0b1111, 0b111, 32},
          {PackCS, 4, 2, 0b111, 0b1, 688}}},
        {"reshape, scaled",
         false,
         32,
         16,
         0,
         0,
         64,
         32,
         0,
         0,
         {0, 8, 64, 24},
         {{UnpackP010CS, 2, 1, 0b11, 0b111, 32},
          {ReshapeCS, 2, 1, 0b1111, 0b111, 32},
          {ScaleCS, 4, 2, 0b1111, 0b111, 32},
          {PackCS, 4, 2, 0b111, 0b1, 688}}},
        {"compose, half-size EL",
         true,
         64,
         32,
         32,
         16,
         68,
         36,
         2,
         2,
         {},
         {{UnpackP010CS, 4, 2, 0b11, 0b111, 32},
          {UnpackP010CS, 2, 1, 0b11, 0b111, 32},
          {ElUpsampleCS, 4, 4, 0b1, 0b1, 16},
          {ElUpsampleCS, 2, 2, 0b1, 0b1, 16},
          {ElUpsampleCS, 2, 2, 0b1, 0b1, 16},
          {ComposeLumaCS, 4, 2, 0b111, 0b1, 16},
          {ComposeChromaCS, 4, 2, 0b111111, 0b11, 432},
          {PackCS, 5, 3, 0b111, 0b1, 688}}},
        {"compose, no EL",
         true,
         64,
         32,
         0,
         0,
         64,
         32,
         0,
         0,
         {},
         {{UnpackP010CS, 4, 2, 0b11, 0b111, 32},
          {ComposeLumaCS, 4, 2, 0b101, 0b1, 16},
          {ComposeChromaCS, 4, 2, 0b100111, 0b11, 432},
          {PackCS, 4, 2, 0b111, 0b1, 688}}},
    };
    auto params = std::make_unique<DvComposerParams>();
    // Stays set for the case without a layer too, which shows that a null picture is enough to
    // leave it out.
    params->el_residual = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DvDecoderPicture bl = Decoder(c.blW, c.blH);
        const DvDecoderPicture el = c.elW ? Decoder(c.elW, c.elH) : DvDecoderPicture{};
        const DvGpuTexture back = BackBuffer(c.outW, c.outH);
        DvPackRequest request;
        // A scaled frame uses its rectangle as the mask. Otherwise the mask is the picture at its
        // origin: 32x16 at 8,4 gives 8,4 to 40,20.
        request.mask = c.scaled.Present()
                           ? c.scaled
                           : DvRect{c.originX, c.originY, c.originX + c.blW, c.originY + c.blH};
        request.scaled = c.scaled;
        request.packets = m_packets;
        // The compose path reads the origin from the request, while the reshape path takes its
        // placement as arguments.
        if (c.compose) {
            request.originX = c.originX;
            request.originY = c.originY;
        }
        Forget();
        const bool packed =
            c.compose ? m_gpu.ComposeAndPack(bl, c.elW ? &el : nullptr, *params, request, back, true)
                      : m_gpu.ReshapeAndPack(bl, c.originX, c.originY, *m_tables, request, back, true);
        ASSERT_TRUE(packed);

        const std::vector<DvDispatchRecord>& seen = Deferred().dispatches;
        // Must be fatal, because the loop below indexes the expected passes by the number of
        // recorded ones.
        ASSERT_EQ(seen.size(), c.passes.size());
        for (size_t i = 0; i < seen.size(); ++i) {
            SCOPED_TRACE(i);
            const Pass& want = c.passes[i];
            EXPECT_EQ(m_gpu.ids[seen[i].shader], want.shader);
            EXPECT_EQ(seen[i].x, want.x);
            EXPECT_EQ(seen[i].y, want.y);
            EXPECT_EQ(seen[i].z, 1u);
            EXPECT_EQ(seen[i].srvMask, want.srvs);
            EXPECT_EQ(seen[i].uavMask, want.uavs);
            EXPECT_EQ(seen[i].constantBytes, want.constantBytes);
            EXPECT_TRUE(seen[i].constantsWritten) << "constants written whole before the dispatch";
            EXPECT_TRUE(seen[i].srvsCleared) << "SRV slots 0-7 cleared after the dispatch";
            EXPECT_TRUE(seen[i].uavsCleared) << "UAV slots 0-2 cleared after the dispatch";
        }
        // The compute passes end in the packed plane; this single draw carries it onto the back
        // buffer, whose size the viewport must have.
        ASSERT_EQ(Deferred().draws.size(), 1u);
        const DvDrawRecord& copy = Deferred().draws[0];
        ExpectFullscreenDraw(copy, CopyPS, c.outW, c.outH);
        EXPECT_EQ(copy.srvMask, 0b1u) << "the packed plane as t0";
        EXPECT_EQ(LookupUploads(), 1u);
        // On a deferred context Direct3D 11 requires the first map of a dynamic buffer in a
        // command list to discard its old contents.
        for (D3D11_MAP type : Deferred().mapTypes) {
            EXPECT_EQ(type, D3D11_MAP_WRITE_DISCARD);
        }
        ExpectSubmitted(true);
    }
}

// An upload is recorded into the frame's command list, so it reaches the buffer only if that list
// is executed. The steps follow uploads and TablesValid through frames that succeed and frames
// that are thrown away.
TEST_F(D3D11FrameTest, TablesAreUploadedWhenChangedOrNoLongerKnownToBeInTheBuffer) {
    const DvDecoderPicture bl = Decoder(32, 16);
    const DvGpuTexture back = BackBuffer(32, 16);
    DvPackRequest good;
    good.mask = {0, 0, 32, 16};
    good.packets = m_packets;
    DvPackRequest noPackets = good;
    noPackets.packets = {};
    struct Step {
        const char* name;
        const DvPackRequest* request;
        bool tablesChanged;
        std::optional<UINT> failMap;
        bool packed;
        size_t uploads;
        bool tablesValid;
    };
    // The order matters, since each step starts from the state the one before left. Step 3 uploads
    // but its list is dropped, so the tables no longer count as valid; step 4 therefore uploads
    // again although the caller reports no change. In step 6 the failing map is the 688-byte
    // constant buffer of the pack pass, which comes after the upload.
    const Step steps[] = {
        {"new tables", &good, true, {}, true, 1, true},
        {"same tables", &good, false, {}, true, 0, true},
        {"new tables, the frame fails after the upload", &noPackets, true, {}, false, 1, false},
        {"same tables again: the discarded upload is redone", &good, false, {}, true, 1, true},
        {"new tables, the lookup map fails", &good, true, 36864u, false, 1, true},
        {"new tables, a constant-buffer map after the upload fails", &good, true, 688u, false, 1, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        Forget();
        // Makes the map of a buffer of exactly this size fail; an empty value lets the maps
        // through.
        Deferred().failMapOfBytes = step.failMap;
        EXPECT_EQ(m_gpu.ReshapeAndPack(bl, 0, 0, *m_tables, *step.request, back, step.tablesChanged),
                  step.packed);
        Deferred().failMapOfBytes.reset();
        EXPECT_EQ(LookupUploads(), step.uploads);
        EXPECT_EQ(m_gpu.TablesValid(), step.tablesValid);
        ExpectSubmitted(step.packed);
    }
}

TEST_F(D3D11FrameTest, GuiOverlayIsOneFullscreenDrawWithItsConstants) {
    const UINT bind = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    const Com<ID3D11Texture2D> packed = Texture(64, 32, DXGI_FORMAT_B8G8R8A8_UNORM, bind);
    const Com<ID3D11Texture2D> output = Texture(64, 32, DXGI_FORMAT_B8G8R8A8_UNORM, bind);
    const Com<ID3D11Texture2D> gui = Texture(64, 32, DXGI_FORMAT_R8G8B8A8_UNORM, bind);
    const Com<ID3D11Texture2D> white = Texture(64, 32, DXGI_FORMAT_R8G8B8A8_UNORM, bind);
    DvGuiConversion conversion;
    conversion.valid = true;
    // The cast gives both list elements the same type; a bare nullptr beside a texture pointer
    // would leave the type of the list undeducible.
    for (ID3D11Texture2D* onWhite : {static_cast<ID3D11Texture2D*>(nullptr), white.Get()}) {
        SCOPED_TRACE(onWhite ? "with the GUI over white" : "GUI alpha");
        Forget();
        ASSERT_TRUE(m_gpu.OverlayGui(DvGpuTexture{packed.Get()}, 1, DvGpuTexture{gui.Get()},
                                     DvGpuTexture{onWhite}, DvGpuTexture{output.Get()}, conversion, 200.0f));
        EXPECT_TRUE(Deferred().dispatches.empty());
        ASSERT_EQ(Deferred().draws.size(), 1u);
        const DvDrawRecord& d = Deferred().draws[0];
        ExpectFullscreenDraw(d, DvShaderId::GuiOverlayPS, 64, 32);
        // The GUI over white sits in t2. Without it that slot has to stay empty, while the packed
        // picture and the GUI fill t0 and t1.
        EXPECT_EQ(d.srvMask, onWhite ? 0b111u : 0b011u);
        EXPECT_EQ(d.constantBytes, 144u);
        EXPECT_TRUE(d.constantsWritten);
        ExpectSubmitted(true);
    }
}

} // namespace
} // namespace SIGWEAVE
