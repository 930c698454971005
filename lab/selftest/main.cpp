// sigweave-selftest.exe: the Direct3D 11 packing path checked against the CPU model on this machine.
//
// Creates a hardware device (or WARP with --warp, or when no hardware device can be had), runs the
// sample frames of the lab's demo streams through the library's frame pipeline twice, once on CDvGpu
// and once on the CPU model, reads the D3D11 back buffer back, compares it byte for byte with the
// model's, decodes it with the tunnel inspector, and blends a GUI into it on both. One line per case.
//
// Exit code: 0 every case identical and decodable; 1 a case differs or does not decode; 2 the device or
// the GPU object cannot be set up (the library's own log line says why); 64 bad command line.
#include "lab/streams/demo_streams.h"
#include "lab/streams/stream_textures.h"
#include "lab/tunnel/inspector.h"
#include "sigweave/context/platform_context.h"
#include "sigweave/gpu/d3d11/d3d11_gpu.h"
#include "sigweave/gpu/model/model.h"
#include "sigweave/log/log.h"
#include "sigweave/platform/win32/com.h"
#include "sigweave/render/frame_pipeline.h"

#include <d3d11.h>
#include <dxgi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace SIGWEAVE {
namespace {

constexpr int kExitDifference = 1;
constexpr int kExitCannotRun = 2;
constexpr int kExitUsage = 64;

// Defaults of a run without arguments; Main keeps frames within 1 to 1000.
struct Options {
    bool warp = false;
    bool uhd = false;
    uint32_t frames = 2;
};

// The library's log lines on the console, so a failed initialization says why.
void PrintLogLine(void*, int, const char* text) {
    // The text goes through %s, so a percent sign in a log line is printed and not taken as a
    // format.
    std::printf("log: %s\n", text);
}

// Owns the device and its immediate context for the whole run. RunStream borrows raw pointers from
// it, so it must outlive the pipelines.
struct Device {
    Com<ID3D11Device> device;
    Com<ID3D11DeviceContext> immediate;
    std::string description;
};

// Tries the driver types in order and returns the first that works. Each try starts with a fresh
// Device, so nothing of a failed one carries over; nullopt means that WARP failed too.
std::optional<Device> CreateDevice(bool warp) {
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    std::vector<D3D_DRIVER_TYPE> types;
    if (!warp) {
        types.push_back(D3D_DRIVER_TYPE_HARDWARE);
    }
    types.push_back(D3D_DRIVER_TYPE_WARP);
    for (D3D_DRIVER_TYPE type : types) {
        Device d;
        D3D_FEATURE_LEVEL level{};
        // The array is ordered from the highest level down, because D3D11 takes the first one it
        // can provide; the retry below depends on 11_0 being the second entry.
        HRESULT hr = D3D11CreateDevice(nullptr, type, nullptr, 0, levels, 2, D3D11_SDK_VERSION,
                                       d.device.Put(), &level, d.immediate.Put());
        if (FAILED(hr)) {
            // Windows 7 runtimes reject 11_1 in the list; ask for 11_0 alone.
            hr = D3D11CreateDevice(nullptr, type, nullptr, 0, levels + 1, 1, D3D11_SDK_VERSION,
                                   d.device.Put(), &level, d.immediate.Put());
        }
        // Both attempts for this type failed. The reason is printed and the loop goes on, which is
        // how a missing hardware device leads to WARP.
        if (FAILED(hr)) {
            std::printf("device: %s device not available (0x%08lx)\n",
                        type == D3D_DRIVER_TYPE_HARDWARE ? "hardware" : "WARP",
                        static_cast<unsigned long>(hr));
            continue;
        }
        // The name serves the report alone: if a DXGI step fails, this text stays and the device
        // is still used.
        char adapter[256] = "unknown adapter";
        Com<IDXGIDevice> dxgi;
        Com<IDXGIAdapter> dxgiAdapter;
        DXGI_ADAPTER_DESC desc{};
        if (SUCCEEDED(d.device.As(dxgi)) && SUCCEEDED(dxgi->GetAdapter(dxgiAdapter.Put())) &&
            SUCCEEDED(dxgiAdapter->GetDesc(&desc))) {
            WideCharToMultiByte(CP_UTF8, 0, desc.Description, -1, adapter, sizeof adapter, nullptr, nullptr);
        }
        // Zeroed first because the result of the query is ignored: if it fails, the line says
        // "no".
        D3D11_FEATURE_DATA_DOUBLES doubles{};
        (void)d.device->CheckFeatureSupport(D3D11_FEATURE_DOUBLES, &doubles, sizeof doubles);
        char line[512];
        std::snprintf(line, sizeof line, "%s device, feature level %x, %s, double-precision shaders %s",
                      type == D3D_DRIVER_TYPE_HARDWARE ? "hardware" : "WARP", static_cast<unsigned>(level),
                      adapter, doubles.DoublePrecisionFloatShaderOps ? "yes" : "no");
        d.description = line;
        return d;
    }
    return std::nullopt;
}

// A P010 texture holding one picture (codes << 6, luma rows then interleaved chroma rows).
Com<ID3D11Texture2D> CreateP010(ID3D11Device* device, const LAB::DvYuvFrame& frame) {
    // Must live until CreateTexture2D returns, since pSysMem points into it; D3D11 copies the data
    // during that call.
    const std::vector<std::byte> raw = LAB::EncodeRawFrame(frame, LAB::DvRawFormat::P010le);
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = frame.width;
    desc.Height = frame.height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_P010;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    D3D11_SUBRESOURCE_DATA initial{};
    initial.pSysMem = raw.data();
    // Two bytes per luma sample. A chroma row has half as many pairs of 4 bytes each, so the same
    // pitch fits both planes: 3840 pixels give 7680 bytes.
    initial.SysMemPitch = frame.width * 2;
    Com<ID3D11Texture2D> texture;
    if (FAILED(device->CreateTexture2D(&desc, &initial, texture.Put()))) {
        // An empty pointer is the failure signal; RunStream reports it as missing P010 support.
        return {};
    }
    return texture;
}

// Despite its name it makes a B, G, R, A texture, matching the model's format and the channel
// order given to the inspector. Without bgra the contents start undefined; with it, the vector
// must hold width × height × 4 bytes.
Com<ID3D11Texture2D> CreateRgba(ID3D11Device* device, uint32_t width, uint32_t height,
                                const std::vector<uint8_t>* bgra = nullptr) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    D3D11_SUBRESOURCE_DATA initial{};
    initial.pSysMem = bgra ? bgra->data() : nullptr;
    initial.SysMemPitch = width * 4;
    Com<ID3D11Texture2D> texture;
    if (FAILED(device->CreateTexture2D(&desc, bgra ? &initial : nullptr, texture.Put()))) {
        return {};
    }
    return texture;
}

// The texture's bytes, width × 4 per row, through a staging copy.
std::vector<uint8_t> ReadBack(const Device& d, ID3D11Texture2D* texture) {
    D3D11_TEXTURE2D_DESC desc{};
    // Starting from the source's description keeps size and format equal, which CopyResource
    // requires. The usage, bind, CPU access and misc fields are then changed, as a staging texture
    // may have no bind flags.
    texture->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    Com<ID3D11Texture2D> staging;
    if (FAILED(d.device->CreateTexture2D(&desc, nullptr, staging.Put()))) {
        // An empty result marks a failure; Compare then reports that the sizes differ, so the case
        // fails instead of passing unseen.
        return {};
    }
    d.immediate->CopyResource(staging.Get(), texture);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // With no flags, Map waits until the GPU has finished the copy, and with it the drawing queued
    // before.
    if (FAILED(d.immediate->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped))) {
        return {};
    }
    // Four bytes per pixel are assumed here and in the row copy, so this fits 32-bit formats and
    // not P010.
    std::vector<uint8_t> bytes(size_t{desc.Width} * desc.Height * 4);
    for (uint32_t y = 0; y < desc.Height; ++y) {
        // RowPitch may be larger than width × 4, so rows are copied one at a time and the driver's
        // padding is left out. The result is packed as tightly as the model's bytes.
        std::memcpy(bytes.data() + size_t{y} * desc.Width * 4,
                    static_cast<const uint8_t*>(mapped.pData) + size_t{y} * mapped.RowPitch,
                    size_t{desc.Width} * 4);
    }
    d.immediate->Unmap(staging.Get(), 0);
    return bytes;
}

// "identical", or how many bytes differ and where the first one is.
std::string Compare(const std::vector<uint8_t>& gpu, const std::vector<uint8_t>& model, uint32_t width) {
    // Checked first because the loop below indexes both vectors with one counter. A failed
    // ReadBack also ends up here, with 0 bytes on the D3D11 side.
    if (gpu.size() != model.size()) {
        return "sizes differ (" + std::to_string(gpu.size()) + " vs " + std::to_string(model.size()) +
               " bytes)";
    }
    size_t differing = 0;
    size_t first = 0;
    for (size_t i = 0; i < gpu.size(); ++i) {
        if (gpu[i] != model[i]) {
            // The increment comes after the test, so first is set at the first mismatch and kept
            // from then on.
            if (differing++ == 0) {
                first = i;
            }
        }
    }
    if (differing == 0) {
        return "identical";
    }
    // Turns the byte index into a pixel: at width 4, byte 30 is pixel 7, at (3, 1), and its bytes
    // start at 28. Alpha is compared but not printed, so a difference in alpha alone shows equal
    // triples.
    const size_t pixel = first / 4;
    const size_t base = pixel * 4;
    char text[256];
    std::snprintf(text, sizeof text,
                  "%zu bytes differ, first at pixel (%zu, %zu): D3D11 B,G,R=%u,%u,%u model %u,%u,%u",
                  differing, pixel % width, pixel / width, gpu[base], gpu[base + 1], gpu[base + 2],
                  model[base], model[base + 1], model[base + 2]);
    return text;
}

// A translucent GUI panel over black, premultiplied, in B, G, R, A bytes: a bar across the top rows
// (over the metadata) and a box in the middle.
std::vector<uint8_t> GuiPicture(uint32_t width, uint32_t height) {
    // Zero bytes are fully transparent pixels, so the parts outside the bar and the box need no
    // further work.
    std::vector<uint8_t> bytes(size_t{width} * height * 4, 0);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const bool bar = y < 8;
            const bool box = x > width / 4 && x < width * 3 / 4 && y > height / 3 && y < height * 2 / 3;
            if (!bar && !box) {
                continue;
            }
            // Alpha is 160 in the bar and rises from left to right in the box, so the blend is
            // tested at many strengths. At width 1920 it runs from 111 at x = 481 to 207 at x =
            // 1439.
            const uint8_t alpha = bar ? 160 : static_cast<uint8_t>(64 + (x * 191) / width);
            uint8_t* p = bytes.data() + (size_t{y} * width + x) * 4;
            // Premultiplied: each colour is scaled by alpha and rounded down, so none exceeds it.
            // In the bar, B, G, R become 25, 125, 144.
            p[0] = static_cast<uint8_t>(alpha * 40 / 255);  // B
            p[1] = static_cast<uint8_t>(alpha * 200 / 255); // G
            p[2] = static_cast<uint8_t>(alpha * 230 / 255); // R
            p[3] = alpha;
        }
    }
    return bytes;
}

// The two sides of the comparison. They must get the same calls in the same order, or a difference
// could come from the input and not from the packing.
struct Pipelines {
    std::unique_ptr<CDvFramePipeline> d3d11;
    std::unique_ptr<CDvFramePipeline> model;
};

// Runs one stream; returns the number of failed cases.
int RunStream(const Device& d, const LAB::DvDemoStream& stream, uint32_t frames, uint64_t streamId,
              DvLog& log) {
    // Discards what the pipelines send to this sink; log is still handed over separately, and Main
    // prints its lines.
    const DvLogSink quiet = [](DvLogLevel, std::string_view) {};
    Pipelines p;
    p.d3d11 = CDvFramePipeline::Create(CreateD3D11Gpu(log), DvGpuDevice{d.device.Get()}, log, quiet);
    if (!p.d3d11) {
        // Negative, to keep it apart from a count of failed cases; Main ends the whole run on it.
        return -1;
    }
    DvModelGpuOptions modelOptions;
    // hardware_concurrency may return 0 when the number is unknown, so the lower bound keeps one
    // thread; more than 8 are not asked for.
    modelOptions.threads = std::clamp<uint32_t>(std::thread::hardware_concurrency(), 1, 8);
    p.model = CDvFramePipeline::Create(CreateDvModelGpu(modelOptions, &log), DvGpuDevice{}, log, quiet);
    if (!p.model) {
        std::printf("FAIL %s: the CPU model pipeline cannot be created\n", stream.name.c_str());
        // Counts as one failed case. The frames of this stream are skipped, but Main goes on with
        // the next one.
        return 1;
    }
    const uint32_t w = stream.outputWidth;
    const uint32_t h = stream.outputHeight;
    int failures = 0;
    // The model's textures live for the whole stream and are refilled per frame, while the D3D11
    // input textures are created anew each time.
    DvModelTexture modelBase = DvModelTexture::MakeP010(stream.base.width, stream.base.height);
    std::optional<DvModelTexture> modelEl;
    if (stream.enhancement) {
        modelEl = DvModelTexture::MakeP010(stream.enhancement->width, stream.enhancement->height);
    }
    DvModelTexture modelTarget = DvModelTexture::MakeRgba(DvTextureFormat::B8G8R8A8Unorm, w, h);
    // One back buffer serves all frames of the stream, so after a refused Run it may still hold an
    // older picture.
    Com<ID3D11Texture2D> target = CreateRgba(d.device.Get(), w, h);
    if (!target) {
        std::printf("FAIL %s: cannot create a %ux%u back buffer\n", stream.name.c_str(), w, h);
        return 1;
    }

    // Stops at the smaller of the requested count and the stream's own length.
    for (uint32_t f = 0; f < frames && f < stream.frames; ++f) {
        const std::string name = stream.name + " frame " + std::to_string(f);
        // Both pipelines get this same struct. Time advances by 1/24 second per frame, and
        // streamId stays constant within the stream.
        DvFrameOptions options{};
        options.size = SWV_FRAME_OPTIONS_V1_SIZE;
        options.version = 1;
        options.presentationTime = f / 24.0;
        options.streamId = streamId;
        options.guiPeak = 200.0f;
        (void)p.d3d11->SetFrameOptions(&options);
        (void)p.model->SetFrameOptions(&options);
        const std::vector<std::byte> blob = LAB::DemoStreamBlob(stream, f);

        // Generated once and given to both sides, so their inputs come from the same samples.
        const LAB::DvYuvFrame base = LAB::GeneratePicture(stream.base, f);
        LAB::FillModelP010(modelBase, base);
        Com<ID3D11Texture2D> gpuBase = CreateP010(d.device.Get(), base);
        Com<ID3D11Texture2D> gpuEl;
        // For a stream without an enhancement layer both inputs stay default-constructed, and Run
        // gets them like that.
        DvEnhancementInput modelElInput;
        DvEnhancementInput gpuElInput;
        if (stream.enhancement) {
            const LAB::DvYuvFrame el = LAB::GeneratePicture(*stream.enhancement, f);
            LAB::FillModelP010(*modelEl, el);
            gpuEl = CreateP010(d.device.Get(), el);
            modelElInput = {modelEl->Handle(), el.width, el.height};
            gpuElInput = {DvGpuTexture{gpuEl.Get()}, el.width, el.height};
        }
        // Without its input textures the D3D11 side cannot run, so the frame counts as one failure
        // and neither pipeline is run on it.
        if (!gpuBase || (stream.enhancement && !gpuEl)) {
            std::printf("FAIL %s: this device cannot create P010 textures\n", name.c_str());
            ++failures;
            continue;
        }
        const DvDecoderPicture modelPicture{modelBase.Handle(), 0, base.width, base.height};
        const DvDecoderPicture gpuPicture{DvGpuTexture{gpuBase.Get()}, 0, base.width, base.height};
        // The two calls stand in separate statements so that a refusal by the model does not keep
        // the D3D11 side from running; the message below names both outcomes.
        const bool modelPacked =
            p.model->Run(blob, modelPicture, modelTarget.Handle(), modelElInput, nullptr);
        const bool gpuPacked =
            p.d3d11->Run(blob, gpuPicture, DvGpuTexture{target.Get()}, gpuElInput, nullptr);
        if (!modelPacked || !gpuPacked) {
            std::printf("FAIL %s: not packed (D3D11 %s, model %s)\n", name.c_str(),
                        gpuPacked ? "packed" : "refused", modelPacked ? "packed" : "refused");
            ++failures;
            // Goes no further, because the targets need not hold this frame and a comparison would
            // mean nothing.
            continue;
        }
        const std::vector<uint8_t> gpuBytes = ReadBack(d, target.Get());
        const std::string comparison = Compare(gpuBytes, modelTarget.bytes, w);
        // The tunnel is decoded from the D3D11 bytes, which shows that the picture can be read in
        // its own right and does not merely match the model.
        const LAB::DvRgbPicture received{w, h, 0, LAB::DvChannelOrder::Bgra, gpuBytes};
        const LAB::DvTunnelInspection inspection = LAB::InspectTunnel(received);
        // Starts from whether there are packets: with an empty list the loop would not run and a
        // plain true would pass a picture without metadata.
        bool crcOk = !inspection.packets.empty();
        for (const LAB::DvInspectedPacket& packet : inspection.packets) {
            crcOk = crcOk && packet.crcOk && packet.repeatsAgree;
        }
        // All three are needed: two equal pictures could still both carry a tunnel that does not
        // decode.
        const bool ok = comparison == "identical" && inspection.complete && crcOk;
        // The strings built inside the argument list live until printf returns, so their c_str()
        // pointers stay valid for the call.
        std::printf("%s %s (%ux%u > %ux%u, %s): %s; tunnel %s, %zu packet(s)%s\n", ok ? "PASS" : "FAIL",
                    name.c_str(), stream.base.width, stream.base.height, w, h, stream.expectedMode.c_str(),
                    comparison.c_str(),
                    inspection.complete ? "decoded" : ("not decoded: " + inspection.error).c_str(),
                    inspection.packets.size(), crcOk ? ", CRC ok" : ", CRC or repeats wrong");
        failures += ok ? 0 : 1;

        // The GUI blended into the packed picture, on both.
        if (f == 0) {
            // Done for frame 0 alone, as a case of its own: a stream that runs n frames can report
            // up to n + 1 failures. The same picture goes to both sides.
            const std::vector<uint8_t> gui = GuiPicture(w, h);
            DvModelTexture modelGui = DvModelTexture::MakeRgba(DvTextureFormat::B8G8R8A8Unorm, w, h);
            modelGui.bytes = gui;
            DvModelTexture modelOut = DvModelTexture::MakeRgba(DvTextureFormat::B8G8R8A8Unorm, w, h);
            Com<ID3D11Texture2D> gpuGui = CreateRgba(d.device.Get(), w, h, &gui);
            Com<ID3D11Texture2D> gpuOut = CreateRgba(d.device.Get(), w, h);
            // Both overlays get the same packet count, taken from the D3D11 pipeline, so they work
            // from the same idea of how much metadata the picture holds.
            const auto packets = static_cast<uint32_t>(p.d3d11->LastPacketCount());
            // Each side blends over its own packed target into a separate output, which leaves the
            // packed picture unchanged as the source.
            const bool modelBlended = p.model->Gpu().OverlayGui(
                modelTarget.Handle(), packets, modelGui.Handle(), DvGpuTexture{}, modelOut.Handle(),
                p.model->CurrentGuiConversion(), p.model->GuiPeak());
            // The checks run from left to right, so a texture that could not be created skips
            // OverlayGui and is reported as refused.
            const bool gpuBlended =
                gpuGui && gpuOut &&
                p.d3d11->Gpu().OverlayGui(DvGpuTexture{target.Get()}, packets, DvGpuTexture{gpuGui.Get()},
                                          DvGpuTexture{}, DvGpuTexture{gpuOut.Get()},
                                          p.d3d11->CurrentGuiConversion(), p.d3d11->GuiPeak());
            if (!modelBlended || !gpuBlended) {
                std::printf("FAIL %s GUI: not blended (D3D11 %s, model %s)\n", name.c_str(),
                            gpuBlended ? "blended" : "refused", modelBlended ? "blended" : "refused");
                ++failures;
                continue;
            }
            const std::vector<uint8_t> blended = ReadBack(d, gpuOut.Get());
            const std::string guiComparison = Compare(blended, modelOut.bytes, w);
            const LAB::DvTunnelInspection after =
                LAB::InspectTunnel(LAB::DvRgbPicture{w, h, 0, LAB::DvChannelOrder::Bgra, blended});
            // The GUI's bar covers the top rows, where the metadata is. Equal dmBytes before and
            // after show that the overlay left the payload readable and unchanged.
            const bool guiOk =
                guiComparison == "identical" && after.complete && after.dmBytes == inspection.dmBytes;
            std::printf("%s %s GUI overlay: %s; metadata %s\n", guiOk ? "PASS" : "FAIL", name.c_str(),
                        guiComparison.c_str(),
                        after.complete && after.dmBytes == inspection.dmBytes ? "kept" : "damaged");
            failures += guiOk ? 0 : 1;
        }
    }
    return failures;
}

// Returns the exit code, so a caller can report and leave in one statement. It prints to stderr,
// apart from the results on stdout.
int Usage(const char* message) {
    std::fprintf(stderr, "sigweave-selftest: %s\nusage: sigweave-selftest [--warp] [--uhd] [--frames N]\n",
                 message);
    return kExitUsage;
}

int Main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--warp") {
            options.warp = true;
        } else if (arg == "--uhd") {
            options.uhd = true;
        } else if (arg == "--frames" && i + 1 < argc) {
            // Reached only when a value follows; a --frames at the very end falls through to the
            // unknown-argument message.
            char* end = nullptr;
            const unsigned long n = std::strtoul(argv[++i], &end, 10);
            // Together these reject "12x", where end stops at the x, an empty value, which parses
            // as 0, and "-1", which strtoul wraps to a huge number above the limit.
            if (!end || *end != '\0' || n < 1 || n > 1000) {
                return Usage("--frames takes a number from 1 to 1000");
            }
            options.frames = static_cast<uint32_t>(n);
        } else if (arg == "--help" || arg == "-h") {
            // Reuses the usage text but ignores its return value, so asking for help exits with 0.
            Usage("checks the Direct3D 11 packing against the CPU model");
            return 0;
        } else {
            return Usage(("unknown argument: " + std::string(arg)).c_str());
        }
    }
    // The tool's own context: the platform's clock, files and environment and a log over them, handed to
    // the pipelines and echoed to stdout.
    CDvPlatformContext context;
    DvLog& log = context.Log();
    // Set before any device or pipeline exists, so that messages from a failed setup reach the
    // console as well.
    log.SetHostCallback(&PrintLogLine, nullptr);
    const std::optional<Device> device = CreateDevice(options.warp);
    if (!device) {
        std::printf("CANNOT RUN: no Direct3D 11 device of feature level 11_0\n");
        return kExitCannotRun;
    }
    std::printf("device: %s\n", device->description.c_str());

    LAB::DvDemoSettings settings;
    settings.uhd = options.uhd;
    settings.frames = options.frames;
    int failures = 0;
    // Counts up once per stream, so the pipelines see a different id for each and none gets 0.
    uint64_t streamId = 1;
    for (const LAB::DvDemoStream& stream : LAB::DemoStreams(settings)) {
        const int result = RunStream(*device, stream, options.frames, streamId++, log);
        // A negative result ends the run at once, even if earlier streams had failures; their
        // lines are already printed, but the exit code is then 2.
        if (result < 0) {
            std::printf("CANNOT RUN: the Direct3D 11 packing could not be initialized on this device\n");
            return kExitCannotRun;
        }
        failures += result;
    }
    std::printf("%s: %d case(s) failed\n", failures == 0 ? "all cases identical" : "DIFFERENCES", failures);
    // The count itself is not returned, since 2 or 64 failures would look like the other exit
    // codes.
    return failures == 0 ? 0 : kExitDifference;
}

} // namespace
} // namespace SIGWEAVE

int main(int argc, char** argv) {
    // An exception derived from std::exception, such as a failed allocation, becomes exit code 2
    // with its message, so it is not mistaken for a difference between the pictures.
    try {
        return SIGWEAVE::Main(argc, argv);
    } catch (const std::exception& e) {
        std::printf("CANNOT RUN: %s\n", e.what());
        return SIGWEAVE::kExitCannotRun;
    }
}
