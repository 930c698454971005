// The GPU port: what the frame pipeline asks of the GPU for one tunnel.
//
// One object per tunnel implements IDvGpu. On Windows it is the Direct3D 11 object (gpu/d3d11/); natively it
// is the CPU model (gpu/model/), which runs the same shader arithmetic on images in memory. Both make the
// same checks and fail the same way, so the frame pipeline runs unchanged on either.
//
// Textures are lent for one call through DvGpuTexture, an opaque handle the backend understands:
//   - D3D11: an ID3D11Texture2D* (the decoder's P010 texture array, the back buffer, the GUI textures);
//   - CPU model: a DvModelTexture* (gpu/model/model.h).
// The caller keeps ownership; the backend takes no reference beyond the call.
//
// Each object logs (failed calls, the composer line) into the log it is made with: its tunnel's, which
// outlives it. Everything here runs on the render thread only; the port has no lock.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace SIGWEAVE {

// Records of the metadata module (sigweave/metadata/metadata.h); only referenced here.
struct DvComposerParams;
struct DvReshapeTables;
struct DvSignalColour;

// ---------------------------------------------------------------------------------------------------
// Handles and records
// ---------------------------------------------------------------------------------------------------

// A texture lent to the GPU object (see the header comment). A null native pointer stands for "none".
struct DvGpuTexture {
    void* native = nullptr;

    explicit operator bool() const { return native != nullptr; }
};

// The device a backend is initialized with: ID3D11Device* for D3D11; ignored by the CPU model (which takes
// its settings, such as double-precision support, from its own constructor).
struct DvGpuDevice {
    void* native = nullptr;
};

// Texture formats the picture path meets. Anything else is Other and fails every format check.
enum class DvTextureFormat : uint32_t {
    Other = 0,
    P010 = 1,          // decoder picture: 10-bit codes in the top bits of 16-bit samples, 4:2:0
    B8G8R8A8Unorm = 2, // back buffer / GUI, bytes in memory B, G, R, A
    R8G8B8A8Unorm = 3, // back buffer / GUI, bytes in memory R, G, B, A
};

// What a backend reports about a texture (D3D11: from GetDesc).
struct DvTextureDesc {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t arraySize = 0;
    uint32_t sampleCount = 0;
    DvTextureFormat format = DvTextureFormat::Other;
};

// One decoded picture: a P010 texture array, the slice of the picture in it, and its size in luma samples.
struct DvDecoderPicture {
    DvGpuTexture texture;
    uint32_t slice = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Half-open rectangle in output pixels. Present when left < right and top < bottom.
struct DvRect {
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;

    bool Present() const { return left < right && top < bottom; }
};

// Metadata packets travel in 128-byte units; at most 640 bytes (five packets) fit the packing constants.
inline constexpr uint32_t kDvPacketBytes = 128;
inline constexpr uint32_t kDvMaxPacketBytes = 640;
// Each packet is sent three times: 3 × 1024 bits, one bit per pixel.
inline constexpr uint32_t kDvPixelsPerPacket = 3072;

// What the packer writes and where (filled by the frame pipeline).
struct DvPackRequest {
    DvRect mask;                      // output rectangle that shows the picture; black outside
    std::span<const uint8_t> packets; // the frame's packets, 128 bytes each (1..640 bytes)
    DvRect scaled;                    // resize target of the composed picture; empty: placed unscaled
    uint8_t topLeft = 0;              // 1: chroma sited on even picture rows; 0: between rows
    uint32_t originX = 0;             // output position of the composed picture when unscaled
    uint32_t originY = 0;
};

// Colour conversion of the player's GUI into the signal's codes (GUI overlay).
struct DvGuiConversion {
    float toSource[9] = {}; // linear BT.709 GUI RGB -> linear signal RGB, row-major
    float toCodes[9] = {};  // PQ-encoded signal RGB -> normalised signal codes, row-major
    float offset[3] = {};   // normalised code offsets added after toCodes
    bool valid = false;
};

// BT.709 -> BT.2020 primaries (ITU-R BT.2087, four decimals), row-major; what the tunnel passes below.
inline constexpr double kDvBt709ToBt2020[9] = {0.6274, 0.3293, 0.0433, 0.0691, 0.9195,
                                               0.0114, 0.0164, 0.0880, 0.8956};

// Builds the GUI conversion from the frame's colour metadata. Never fails loudly: a singular or
// non-finite matrix, or a selector other than 0 and 2, gives valid == false.
DvGuiConversion ComputeGuiConversion(const DvSignalColour& colour, const double (&primaries709To2020)[9]);

// Outcome of Initialize. code is an HRESULT-style value (0 on success).
struct DvGpuInitResult {
    bool ok = false;
    uint32_t code = 0;
    std::string errorText;
};

// ---------------------------------------------------------------------------------------------------
// The port
// ---------------------------------------------------------------------------------------------------

class IDvGpu {
public:
    virtual ~IDvGpu() = default;

    // Creates every object (shaders, buffers, kernel). On failure everything is released again and the
    // result carries the code and one of the fixed error texts ("no device", "feature level 11_0 is
    // required for compute shaders", ...). The composer's own outcome never fails it.
    virtual DvGpuInitResult Initialize(DvGpuDevice device) = 0;

    // Releases everything; clears the canvas size, tablesValid, composerLogged and the reason.
    virtual void Reset() = 0;

    // What does the packing, as the frame pipeline's lines name it: "D3D11" for the Direct3D 11 object,
    // "CPU model" for the model. Portable code names the backend only through this.
    virtual std::string_view BackendName() const = 0;

    // The compose path is usable (its three shaders exist).
    virtual bool ComposerAvailable() const = 0;
    // Why not: "(no double-precision composer support)" or "(cannot create the composer shaders)";
    // empty when available.
    virtual std::string_view ComposerUnavailableReason() const = 0;
    // ComposeChromaCS exists (the "standard=%d" value of the initialization line).
    virtual bool ChromaComposerAvailable() const = 0;

    // The lookup buffer holds the tables of the last successful upload. The frame operations upload when
    // their tablesChanged argument is true or this is false, then set it.
    virtual bool TablesValid() const = 0;

    // Size and format of a texture; false for a null or unknown handle.
    virtual bool DescribeTexture(DvGpuTexture texture, DvTextureDesc& desc) const = 0;

    // Compose path: BL (+ optional EL) through the composer tables and MMR, then scale and pack into the
    // back buffer. el may be null. False: nothing reached the back buffer.
    virtual bool ComposeAndPack(const DvDecoderPicture& bl, const DvDecoderPicture* el,
                                const DvComposerParams& params, const DvPackRequest& request,
                                DvGpuTexture backBuffer, bool tablesChanged) = 0;

    // Reshape path: the BL through three 1024-entry code tables placed at (placementX, placementY) on the
    // canvas, then scale and pack. False: nothing reached the back buffer.
    virtual bool ReshapeAndPack(const DvDecoderPicture& bl, uint32_t placementX, uint32_t placementY,
                                const DvReshapeTables& tables, const DvPackRequest& request,
                                DvGpuTexture backBuffer, bool tablesChanged) = 0;

    // Blends the GUI (rendered over black, premultiplied; optionally also over white) into a packed picture,
    // keeping every metadata pixel's parity. guiPeak in cd/m² (200 when the player set none).
    virtual bool OverlayGui(DvGpuTexture packed, uint32_t packetCount, DvGpuTexture gui,
                            DvGpuTexture guiOnWhite, DvGpuTexture output, const DvGuiConversion& conversion,
                            float guiPeak) = 0;

    // The resource operations (layer caches, render targets, copies, read-backs) are a port of their own:
    // IDvGpuResources in sigweave/gpu/gpu_resources.h.
};

} // namespace SIGWEAVE
