// The picture path with the real shaders on Wine's Direct3D 11: sigweave.dll compiles its embedded HLSL
// at run time with a real HLSL compiler (Debian 13's d3dcompiler_47, vkd3d-shader, put into the prefix by
// scripts/hlsl-compiler.sh and chosen with WINEDLLOVERRIDES d3dcompiler_47=n; see
// real-shaders-under-wine.sh), packs demo streams into real back buffers through the exports a player
// calls, and every back buffer read back must equal, byte for byte, what the CPU model packs from the
// same frames, and decode on the tunnel inspector. Wine has no P010 textures: R16 stand-ins of the same
// memory layout take their place (p010_stand_in.h). Wine has no double-precision shaders either, so the
// compose path runs here with the luma composer only (its chroma composer stands in as a no-op) and only
// the luma bits of its pictures are compared.
//
// Each frame prints one line (stream, frame, bytes compared and differing, tunnel), so the run's output
// is the record of what was verified.
#include "lab/streams/demo_streams.h"
#include "lab/streams/stream_textures.h"
#include "lab/streams/yuv_frame.h"
#include "lab/tunnel/inspector.h"
#include "sigweave.h"
#include "sigweave/context/platform_context.h"
#include "sigweave/gpu/d3d11/cdv_gpu.h"
#include "sigweave/gpu/model/model.h"
#include "sigweave/log/log.h"
#include "sigweave/platform/win32/com.h"
#include "sigweave/render/frame_pipeline.h"
#include "tests/wine/gpu/p010_stand_in.h"
#include "tests/wine/gpu/recording_device.h"

#include <gtest/gtest.h>

#include <d3d11.h>
#include <d3dcompiler.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace SIGWEAVE {
namespace {

std::string g_dllPath;

using D3DCompileFn = HRESULT(WINAPI*)(LPCVOID, SIZE_T, LPCSTR, const D3D_SHADER_MACRO*, ID3DInclude*, LPCSTR,
                                      LPCSTR, UINT, UINT, ID3DBlob**, ID3DBlob**);

// The compiler the library will load (system32's d3dcompiler_47.dll), or null.
D3DCompileFn SystemCompiler() {
    static HMODULE module = LoadLibraryExW(L"d3dcompiler_47.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module
               ? reinterpret_cast<D3DCompileFn>(reinterpret_cast<void*>(GetProcAddress(module, "D3DCompile")))
               : nullptr;
}

HRESULT Compile(const char* source, const char* profile, Com<ID3DBlob>& code) {
    const D3DCompileFn compile = SystemCompiler();
    return compile ? compile(source, std::strlen(source), "inline", nullptr, nullptr, "main", profile, 0, 0,
                             code.Put(), nullptr)
                   : E_NOINTERFACE;
}

// Wine's own compiler rejects compute shaders; the real one compiles this.
bool RealCompilerLoaded() {
    Com<ID3DBlob> code;
    return SUCCEEDED(
        Compile("RWTexture2D<uint> o : register(u0);\n"
                "[numthreads(1, 1, 1)] void main(uint3 id : SV_DispatchThreadID) { o[id.xy] = 1; }",
                "cs_5_0", code));
}

struct Dll {
    HMODULE module = nullptr;
    decltype(&swv_create) create = nullptr;
    decltype(&swv_destroy) destroy = nullptr;
    decltype(&swv_render) render = nullptr;
    decltype(&swv_gui_texture) guiTexture = nullptr;
    decltype(&swv_finish) finish = nullptr;

    template <typename F>
    void Bind(F& f, const char* name) {
        f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }
    bool Load(const std::string& path) {
        module = LoadLibraryA(path.c_str());
        if (!module) {
            return false;
        }
        Bind(create, "swv_create");
        Bind(destroy, "swv_destroy");
        Bind(render, "swv_render");
        Bind(guiTexture, "swv_gui_texture");
        Bind(finish, "swv_finish");
        return create && destroy && render && guiTexture && finish;
    }
};

void KeepLine(void* user, int32_t, const char* text) {
    static_cast<std::vector<std::string>*>(user)->emplace_back(text);
}

Com<ID3D11Texture2D> Rgba(ID3D11Device* device, uint32_t w, uint32_t h, DXGI_FORMAT format) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = w;
    desc.Height = h;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    Com<ID3D11Texture2D> texture;
    EXPECT_HRESULT_SUCCEEDED(device->CreateTexture2D(&desc, nullptr, texture.Put()));
    return texture;
}

std::vector<uint8_t> ReadBack(ID3D11Device* device, ID3D11Texture2D* texture) {
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    Com<ID3D11Texture2D> staging;
    Com<ID3D11DeviceContext> immediate;
    device->GetImmediateContext(immediate.Put());
    if (FAILED(device->CreateTexture2D(&desc, nullptr, staging.Put()))) {
        return {};
    }
    immediate->CopyResource(staging.Get(), texture);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (FAILED(immediate->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped))) {
        return {};
    }
    std::vector<uint8_t> bytes(size_t{desc.Width} * desc.Height * 4);
    for (uint32_t y = 0; y < desc.Height; ++y) {
        std::memcpy(bytes.data() + size_t{y} * desc.Width * 4,
                    static_cast<const uint8_t*>(mapped.pData) + size_t{y} * mapped.RowPitch,
                    size_t{desc.Width} * 4);
    }
    immediate->Unmap(staging.Get(), 0);
    return bytes;
}

// How many bytes differ (every byte, or only the luma bits of each pixel), the first differing pixel, and
// the largest difference of the link's 12-bit Y and of its C without the metadata bit.
struct Difference {
    size_t bytes = 0;
    std::string first;
    int worstY = 0;
    int worstC = 0;
};

Difference Compare(const std::vector<uint8_t>& gpu, const std::vector<uint8_t>& model, uint32_t width,
                   bool lumaOnly, bool bgra) {
    Difference d;
    if (gpu.size() != model.size()) {
        d.bytes = std::max(gpu.size(), model.size());
        d.first = "sizes differ";
        return d;
    }
    const size_t r = bgra ? 2 : 0; // the bytes of red and blue
    const size_t b = bgra ? 0 : 2;
    for (size_t p = 0; p * 4 < gpu.size(); ++p) {
        const uint8_t* g = gpu.data() + p * 4;
        const uint8_t* m = model.data() + p * 4;
        size_t differing = 0;
        if (lumaOnly) {
            differing = (g[1] != m[1] ? 1 : 0) + ((g[b] & 15) != (m[b] & 15) ? 1 : 0);
        } else {
            for (size_t i = 0; i < 4; ++i) {
                differing += g[i] != m[i] ? 1 : 0;
            }
        }
        if (differing == 0) {
            continue;
        }
        const LAB::DvLinkSample gs = LAB::DecodeLinkPixel(g[r], g[1], g[b]);
        const LAB::DvLinkSample ms = LAB::DecodeLinkPixel(m[r], m[1], m[b]);
        d.worstY = std::max(d.worstY, std::abs(gs.y - ms.y));
        d.worstC = std::max(d.worstC, std::abs((gs.c & ~1) - (ms.c & ~1)));
        if (d.bytes == 0) {
            char text[160];
            std::snprintf(text, sizeof text, "first at (%zu, %zu): D3D11 Y %u C %u, model Y %u C %u",
                          p % width, p / width, gs.y, gs.c, ms.y, ms.c);
            d.first = text;
        }
        d.bytes += differing;
    }
    return d;
}

// A translucent GUI (premultiplied R, G, B, A bytes): a bar over the top rows, where the metadata is, and
// a box with a coverage ramp in the middle.
std::vector<uint8_t> GuiPicture(uint32_t w, uint32_t h) {
    std::vector<uint8_t> bytes(size_t{w} * h * 4, 0);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const bool bar = y < 12 && x < w - 7;
            const bool box = x > w / 4 && x < w * 3 / 4 && y > h / 3 && y < h * 2 / 3;
            if (!bar && !box) {
                continue;
            }
            const auto alpha = static_cast<uint8_t>(bar ? 160 : 1 + (x * 254) / w);
            uint8_t* p = bytes.data() + (size_t{y} * w + x) * 4;
            p[0] = static_cast<uint8_t>(alpha * 230 / 255);
            p[1] = static_cast<uint8_t>(alpha * 200 / 255);
            p[2] = static_cast<uint8_t>(alpha * 40 / 255);
            p[3] = alpha;
        }
    }
    return bytes;
}

// The tunnel the television decodes: complete, every packet's CRC right and its three repeats equal.
std::string InspectLink(const std::vector<uint8_t>& bytes, uint32_t w, uint32_t h, bool bgra,
                        std::vector<uint8_t>* dm = nullptr) {
    const LAB::DvTunnelInspection inspection = LAB::InspectTunnel(
        LAB::DvRgbPicture{w, h, 0, bgra ? LAB::DvChannelOrder::Bgra : LAB::DvChannelOrder::Rgba, bytes});
    if (!inspection.complete) {
        return "not decoded: " + inspection.error;
    }
    for (const LAB::DvInspectedPacket& packet : inspection.packets) {
        if (!packet.crcOk || !packet.repeatsAgree) {
            return "a packet's CRC or repeats are wrong";
        }
    }
    if (dm) {
        dm->assign(inspection.dmBytes.begin(), inspection.dmBytes.end());
    }
    return "decoded, " + std::to_string(inspection.packets.size()) + " packet(s), CRC ok";
}

LAB::DvDemoStream FindStream(const std::vector<LAB::DvDemoStream>& streams, const std::string& name) {
    for (const LAB::DvDemoStream& s : streams) {
        if (s.name == name) {
            return s;
        }
    }
    ADD_FAILURE() << "no demo stream " << name;
    return {};
}

class RealShadersTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(RealCompilerLoaded())
            << "system32's d3dcompiler_47.dll does not compile compute shaders: the real HLSL compiler is "
               "not installed in this prefix (scripts/hlsl-compiler.sh install PREFIX) or not chosen "
               "(WINEDLLOVERRIDES d3dcompiler_47=n)";
        D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
        ASSERT_HRESULT_SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                                                   D3D11_SDK_VERSION, m_device.Put(), nullptr, nullptr))
            << "no D3D11 device (is DISPLAY set to a running Xvfb?)";
        ASSERT_TRUE(DvInstallP010StandIns(m_device.Get()));
        m_log.SetHostCallback(&KeepLine, &m_lines);
        LAB::DvDemoSettings settings;
        settings.frames = 4;
        settings.sceneLength = 2;
        m_streams = LAB::DemoStreams(settings);
    }
    void TearDown() override {
        if (HasFailure()) {
            for (const std::string& line : m_lines) {
                std::printf("  log: %s\n", line.c_str());
            }
        }
    }

    std::unique_ptr<CDvFramePipeline> ModelPipeline() {
        return CDvFramePipeline::Create(CreateDvModelGpu(DvModelGpuOptions{}, &m_log), DvGpuDevice{}, m_log,
                                        [](DvLogLevel, std::string_view) {});
    }

    // A P010 texture (a stand-in) of `slices` pictures, slice `picture` holding the frame as a decoder
    // writes it and the others a grey picture.
    Com<ID3D11Texture2D> P010(const LAB::DvYuvFrame& frame, uint32_t slices = 1, uint32_t picture = 0) {
        const std::vector<std::byte> raw = LAB::EncodeRawFrame(frame, LAB::DvRawFormat::P010le);
        const std::vector<std::byte> grey(raw.size(), std::byte{0x80});
        std::vector<D3D11_SUBRESOURCE_DATA> initial(slices);
        for (uint32_t i = 0; i < slices; ++i) {
            initial[i] = {i == picture ? raw.data() : grey.data(), frame.width * 2, 0};
        }
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = frame.width;
        desc.Height = frame.height;
        desc.MipLevels = 1;
        desc.ArraySize = slices;
        desc.Format = DXGI_FORMAT_P010;
        desc.SampleDesc.Count = 1;
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        Com<ID3D11Texture2D> texture;
        EXPECT_HRESULT_SUCCEEDED(m_device->CreateTexture2D(&desc, initial.data(), texture.Put()));
        return texture;
    }

    Com<ID3D11Device> m_device;
    std::vector<std::string> m_lines;
    CDvPlatformContext m_platform;
    DvLog& m_log = m_platform.Log();
    std::vector<LAB::DvDemoStream> m_streams;
};

// The reshape path through the DLL's exports: swv_render packs each frame (the base layer handed over as
// P010 planes in memory), swv_finish completes it into the back buffer, on one frame of each stream with
// the GUI that the player drew into swv_gui_texture's texture.
TEST_F(RealShadersTest, DllPacksTheReshapeStreamsAsTheModelDoes) {
    ASSERT_FALSE(g_dllPath.empty()) << "usage: sigweave_real_shaders_wine_tests SIGWEAVE_DLL";
    Dll dll;
    ASSERT_TRUE(dll.Load(g_dllPath)) << g_dllPath;

    struct Case {
        const char* stream;
        DXGI_FORMAT format;
        uint32_t frames;
        uint32_t guiFrame; // no GUI when >= frames
        std::optional<DvVideoRect> rect;
        bool decoderTexture = false; // the base layer as slice 1 of a P010 texture array, else P010 planes
    };
    const Case cases[] = {
        {"bl-polynomial", DXGI_FORMAT_B8G8R8A8_UNORM, 2, 1, {}},
        {"letterbox", DXGI_FORMAT_B8G8R8A8_UNORM, 2, 0, {}},
        {"bl-polynomial", DXGI_FORMAT_R8G8B8A8_UNORM, 2, 9, {}, true},
        {"scaled", DXGI_FORMAT_R8G8B8A8_UNORM, 2, 1, {}},
        // Scaled into a video rectangle with bars above and below, which the scaler paints black.
        {"scaled", DXGI_FORMAT_B8G8R8A8_UNORM, 1, 1, DvVideoRect{0, 40, 640, 320}},
        {"scene-changes", DXGI_FORMAT_B8G8R8A8_UNORM, 4, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream);
        const LAB::DvDemoStream stream = FindStream(m_streams, c.stream);
        ASSERT_EQ(stream.expectedMode, "reshape");
        const uint32_t w = stream.outputWidth;
        const uint32_t h = stream.outputHeight;
        const bool bgra = c.format == DXGI_FORMAT_B8G8R8A8_UNORM;
        const DvTextureFormat modelFormat =
            bgra ? DvTextureFormat::B8G8R8A8Unorm : DvTextureFormat::R8G8B8A8Unorm;

        std::vector<std::string> tunnelLines;
        swv_tunnel* tunnel = dll.create(m_device.Get(), &KeepLine, nullptr, &tunnelLines);
        ASSERT_NE(tunnel, nullptr) << (tunnelLines.empty() ? "no line" : tunnelLines.back());
        std::unique_ptr<CDvFramePipeline> model = ModelPipeline();
        ASSERT_TRUE(model);

        Com<ID3D11Texture2D> back = Rgba(m_device.Get(), w, h, c.format);
        DvModelTexture modelBase = DvModelTexture::MakeP010(stream.base.width, stream.base.height);
        DvModelTexture modelVideo = DvModelTexture::MakeRgba(modelFormat, w, h);
        DvModelTexture modelBack = DvModelTexture::MakeRgba(modelFormat, w, h);
        for (uint32_t f = 0; f < c.frames; ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            const std::vector<std::byte> blob = LAB::DemoStreamBlob(stream, f);
            const LAB::DvYuvFrame base = LAB::GeneratePicture(stream.base, f);
            const std::vector<std::byte> raw = LAB::EncodeRawFrame(base, LAB::DvRawFormat::P010le);
            DvLayerDesc layer{};
            Com<ID3D11Texture2D> decoder;
            if (c.decoderTexture) {
                decoder = P010(base, 2, 1);
                ASSERT_TRUE(decoder);
                layer.kind = SWV_LAYER_TEXTURE;
                layer.texture = decoder.Get();
                layer.arraySlice = 1;
            } else {
                layer.kind = SWV_LAYER_P010_PLANES;
                layer.planes[0] = raw.data();
                layer.planes[1] = raw.data() + size_t{base.width} * 2 * base.height;
                layer.pitches[0] = layer.pitches[1] = int64_t{base.width} * 2;
            }
            layer.width = base.width;
            layer.height = base.height;
            const auto* metadata = reinterpret_cast<const uint8_t*>(blob.data());
            const DvVideoRect* rect = c.rect ? &*c.rect : nullptr;
            ASSERT_EQ(dll.render(tunnel, metadata, blob.size(), &layer, nullptr, back.Get(), 0, rect), 1)
                << (tunnelLines.empty() ? "no line" : tunnelLines.back());

            LAB::FillModelP010(modelBase, base);
            ASSERT_TRUE(model->Run(MakeMetadataBlob(metadata, blob.size()),
                                   DvDecoderPicture{modelBase.Handle(), 0, base.width, base.height},
                                   modelVideo.Handle(), DvEnhancementInput{}, rect));

            const bool withGui = f == c.guiFrame;
            if (withGui) {
                void* guiTexture = nullptr;
                ASSERT_EQ(dll.guiTexture(tunnel, &guiTexture), 1);
                const std::vector<uint8_t> gui = GuiPicture(w, h);
                Com<ID3D11DeviceContext> immediate;
                m_device->GetImmediateContext(immediate.Put());
                immediate->UpdateSubresource(static_cast<ID3D11Texture2D*>(guiTexture), 0, nullptr,
                                             gui.data(), w * 4, 0);
                DvModelTexture modelGui = DvModelTexture::MakeRgba(DvTextureFormat::R8G8B8A8Unorm, w, h);
                modelGui.bytes = gui;
                ASSERT_TRUE(model->Gpu().OverlayGui(
                    modelVideo.Handle(), static_cast<uint32_t>(model->LastPacketCount()), modelGui.Handle(),
                    DvGpuTexture{}, modelBack.Handle(), model->CurrentGuiConversion(), model->GuiPeak()));
            } else {
                modelBack.bytes = modelVideo.bytes;
            }
            ASSERT_EQ(dll.finish(tunnel, withGui ? 1 : 0, back.Get()), 1);

            const std::vector<uint8_t> bytes = ReadBack(m_device.Get(), back.Get());
            const Difference d = Compare(bytes, modelBack.bytes, w, false, bgra);
            std::vector<uint8_t> dm;
            const std::string link = InspectLink(bytes, w, h, bgra, &dm);
            std::vector<uint8_t> modelDm;
            (void)InspectLink(modelBack.bytes, w, h, bgra, &modelDm);
            std::printf(
                "%s%s%s frame %u%s (%ux%u > %ux%u): %zu bytes compared, %zu differ%s%s%s; tunnel %s\n",
                c.stream, c.rect ? " in a video rectangle" : "",
                c.decoderTexture ? " from a decoder texture" : "", f, withGui ? " + GUI" : "",
                stream.base.width, stream.base.height, w, h, bytes.size(), d.bytes, d.bytes ? ", " : "",
                d.first.c_str(),
                d.bytes ? (", worst Y " + std::to_string(d.worstY) + " C " + std::to_string(d.worstC)).c_str()
                        : "",
                link.c_str());
            if (withGui) {
                // The GPU's pow is not the C library's (both sRGB and PQ go through it): a code may be one
                // off, as on lavapipe; every metadata bit must still be the model's.
                EXPECT_LE(d.worstY, 1) << d.first;
                EXPECT_LE(d.worstC, 2) << d.first;
            } else {
                EXPECT_EQ(d.bytes, 0u) << d.first;
            }
            EXPECT_EQ(link.rfind("decoded", 0), 0u) << link;
            EXPECT_EQ(dm, modelDm) << "the metadata the television reads";
        }
        dll.destroy(tunnel);
    }
    EXPECT_GT(DvP010ChromaViewsMade(), 0u) << "the chroma of the P010 stand-ins was never viewed";
}

// The library's GPU object with every shader compiled by the real compiler, except the chroma composer
// (double precision, which neither this compiler nor Wine's device has): a no-op stands in for it.
class CDvLumaComposerGpu final : public CDvGpu {
public:
    using CDvGpu::CDvGpu;

protected:
    HRESULT CreateComputeShader(DvShaderId id, Com<ID3D11ComputeShader>& out) override {
        if (id != DvShaderId::ComposeChromaCS) {
            return CDvGpu::CreateComputeShader(id, out);
        }
        Com<ID3DBlob> code;
        HRESULT hr = Compile("[numthreads(8, 8, 1)] void main() {}", "cs_5_0", code);
        if (SUCCEEDED(hr)) {
            hr = Device()->CreateComputeShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr,
                                               out.Put());
        }
        return hr;
    }
};

// The compose path as far as it runs here: the dual-layer streams (EL at the base layer's size and at
// half of it, so ElUpsampleCS runs too) composed by ComposeLumaCS and packed; the luma bits of every pixel
// (G and the low half of B) must equal the model's.
TEST_F(RealShadersTest, LumaComposerMatchesTheModel) {
    CDvRecordingDevice device(m_device.Get());
    device.reportDoubles = TRUE; // the compose path asks for it; the chroma composer is the no-op
    std::unique_ptr<CDvFramePipeline> gpu =
        CDvFramePipeline::Create(std::make_unique<CDvLumaComposerGpu>(m_log), DvGpuDevice{&device}, m_log,
                                 [](DvLogLevel, std::string_view) {});
    ASSERT_TRUE(gpu);
    ASSERT_TRUE(gpu->Gpu().ComposerAvailable()) << gpu->Gpu().ComposerUnavailableReason();

    for (const char* name : {"dual-mmr-nlq", "el-half-size"}) {
        SCOPED_TRACE(name);
        const LAB::DvDemoStream stream = FindStream(m_streams, name);
        ASSERT_EQ(stream.expectedMode, "compose-standard");
        ASSERT_TRUE(stream.enhancement);
        std::unique_ptr<CDvFramePipeline> model = ModelPipeline();
        ASSERT_TRUE(model);
        const uint32_t w = stream.outputWidth;
        const uint32_t h = stream.outputHeight;
        Com<ID3D11Texture2D> back = Rgba(m_device.Get(), w, h, DXGI_FORMAT_B8G8R8A8_UNORM);
        DvModelTexture modelBack = DvModelTexture::MakeRgba(DvTextureFormat::B8G8R8A8Unorm, w, h);
        for (uint32_t f = 0; f < 2; ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            const std::vector<std::byte> blob = LAB::DemoStreamBlob(stream, f);
            const DvMetadataBlob metadata =
                MakeMetadataBlob(reinterpret_cast<const uint8_t*>(blob.data()), blob.size());
            const LAB::DvYuvFrame base = LAB::GeneratePicture(stream.base, f);
            const LAB::DvYuvFrame el = LAB::GeneratePicture(*stream.enhancement, f);
            Com<ID3D11Texture2D> gpuBase = P010(base);
            Com<ID3D11Texture2D> gpuEl = P010(el);
            ASSERT_TRUE(gpuBase && gpuEl);
            ASSERT_TRUE(gpu->Run(metadata,
                                 DvDecoderPicture{DvGpuTexture{gpuBase.Get()}, 0, base.width, base.height},
                                 DvGpuTexture{back.Get()},
                                 DvEnhancementInput{DvGpuTexture{gpuEl.Get()}, el.width, el.height}, nullptr))
                << (m_lines.empty() ? "no line" : m_lines.back());

            DvModelTexture modelBase = LAB::ToModelP010(base);
            DvModelTexture modelEl = LAB::ToModelP010(el);
            ASSERT_TRUE(model->Run(metadata, DvDecoderPicture{modelBase.Handle(), 0, base.width, base.height},
                                   modelBack.Handle(),
                                   DvEnhancementInput{modelEl.Handle(), el.width, el.height}, nullptr));
            const std::vector<uint8_t> bytes = ReadBack(m_device.Get(), back.Get());
            const Difference d = Compare(bytes, modelBack.bytes, w, true, true);
            std::printf(
                "%s frame %u (%ux%u + EL %ux%u > %ux%u): luma of %zu pixels compared, %zu bytes differ%s%s\n",
                name, f, base.width, base.height, el.width, el.height, w, h, bytes.size() / 4, d.bytes,
                d.bytes ? ", " : "", d.first.c_str());
            EXPECT_EQ(d.bytes, 0u) << d.first;
        }
    }
}

} // namespace
} // namespace SIGWEAVE

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc > 1) {
        SIGWEAVE::g_dllPath = argv[1];
    }
    return RUN_ALL_TESTS();
}
