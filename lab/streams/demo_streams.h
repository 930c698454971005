// The sample streams of `sigweave-lab demo`: each one a picture recipe for the base layer (and the
// enhancement layer), the output size, and metadata per frame from the blob writer.
//
//   bl-polynomial   base layer only, polynomial curves: the reshape path
//   dual-mmr-nlq    dual layer, MMR chroma and an NLQ residual, EL at the base layer's size
//   el-half-size    the same metadata with an EL of half the base layer's size (1920x1080 under 2160p)
//   letterbox       a 2.4:1 picture (3840x1600) in a 16:9 output, with an active-area (level 5) block
//   scaled          a 1080p picture scaled to the 2160p output
//   scene-changes   a new scene every N frames: new level 1 metadata and the scene-refresh flag
//
// Sizes are 3840x2160 outputs with --uhd, otherwise a sixth of that (640x360) so the demo takes seconds.
#pragma once

#include "lab/streams/picture_generator.h"
#include "sigweave/metadata/testing/blob_writer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace SIGWEAVE::LAB {

struct DvDemoSettings {
    bool uhd = false;
    uint32_t frames = 12;     // frames per stream
    uint32_t sceneLength = 4; // frames per scene of the scene-changes stream
};

struct DvDemoStream {
    std::string name;
    std::string expectedMode; // "reshape" or "compose-standard"
    DvPictureSpec base;
    std::optional<DvPictureSpec> enhancement;
    uint32_t outputWidth = 0;
    uint32_t outputHeight = 0;
    uint32_t frames = 0;
    DvBlobDescription metadata; // frame 0's; the scene-changes stream varies it per scene
    bool metadataPerScene = false;
};

std::vector<DvDemoStream> DemoStreams(const DvDemoSettings& settings);

// The metadata blob of one frame of a stream.
std::vector<std::byte> DemoStreamBlob(const DvDemoStream& stream, uint64_t frameIndex);

} // namespace SIGWEAVE::LAB
