// CDvMediaReader: the frames of a Dolby Vision HEVC file (Matroska, MP4 or raw HEVC) in display order,
// each with the RPU of its access unit and, for a dual-layer stream, its decoded enhancement-layer
// picture, both as P010 textures of the CPU model. FFmpeg's libavformat demuxes, libavcodec decodes (a
// second decoder for the enhancement layer) and libswscale converts to P010; this header names none of
// them.
//
// The RPU and the enhancement layer are taken from the stream, not from the decoder (whose own RPU
// parser in FFmpeg 5.1 refuses or misreads parts of the syntax): the RPU NAL units
// (type 62) and the wrapped enhancement-layer units (type 63) of each access unit, or the packets of a
// second HEVC track, which is the enhancement layer. A frame is paired with its access unit through the
// packet's timestamp, which the decoders carry through their reordering.
#pragma once

#include "lab/rpu/rpu_parser.h"
#include "sigweave/gpu/model/model.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace SIGWEAVE::LAB {

struct DvMediaInfo {
    std::string container; // the demuxer's name ("matroska,webm", "mov,mp4,m4a,3gp,3g2,mj2", "hevc")
    uint32_t width = 0, height = 0;
    bool dualTrack = false;               // the enhancement layer is a second track
    std::optional<std::string> dvProfile; // from the Dolby Vision configuration record ("8.1", "7", ...)
    std::string transfer;                 // the base layer's transfer ("smpte2084", "arib-std-b67", ...)
    uint64_t frameCount = 0;              // as the container says (0: unknown)
};

struct DvMediaFrame {
    uint64_t index = 0;       // display order, 0 for the first frame read
    double pts = 0;           // seconds
    std::vector<uint8_t> rpu; // the RPU NAL unit (header and emulation-prevention bytes); empty: none
    // The RPU as the lab's parser read it. RPUs are parsed in decode order, as they arrive, also those
    // of frames skipped before the start: a later RPU may reuse the mapping of an earlier one.
    std::optional<DvRpuParseResult> parsed;
    bool enhancement = false;        // an enhancement-layer picture is in the enhancement texture
    bool enhancementMissing = false; // the access unit carried enhancement-layer units but no picture
                                     // came out of them
};

class CDvMediaReader {
public:
    // Opens the file; throws LabInputError when it cannot be read or has no HEVC video stream. From
    // startSeconds on (a seek to the key frame before it, then frames before it are skipped).
    CDvMediaReader(const std::string& path, double startSeconds);
    ~CDvMediaReader();
    CDvMediaReader(const CDvMediaReader&) = delete;
    CDvMediaReader& operator=(const CDvMediaReader&) = delete;

    const DvMediaInfo& Info() const;
    // The next frame: the base layer into `base`, the enhancement layer into `enhancement` (each is
    // remade when the picture's size changes). False at the end. Throws std::runtime_error when the file
    // cannot be decoded.
    bool Next(DvMediaFrame& frame, DvModelTexture& base, DvModelTexture& enhancement);
    // FFmpeg's last error message for the file, if any.
    std::string LastLibraryMessage() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The FFmpeg libraries this build links ("libavformat 59.27.100, ...").
std::string MediaLibraryVersions();

} // namespace SIGWEAVE::LAB
