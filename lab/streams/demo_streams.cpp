/*
 * Turns the demo settings into a list of sample streams and writes the metadata blob for one frame
 * of a stream. DemoStreams settles sizes, patterns and metadata once, at 640x360 or 3840x2160;
 * DemoStreamBlob then serialises that metadata, varied by scene when metadataPerScene is set. The
 * scene number comes from stream.base through the picture generator's own helpers, so picture and
 * metadata change on the same frame.
 */
#include "lab/streams/demo_streams.h"

namespace SIGWEAVE::LAB {

namespace {

// Even value nearest below.
uint32_t Even(uint64_t value) {
    return static_cast<uint32_t>(value & ~uint64_t{1});
}

DvDemoStream Stream(std::string name, std::string mode, uint32_t bw, uint32_t bh, uint32_t ow, uint32_t oh,
                    uint32_t frames, DvBlobDescription metadata) {
    DvDemoStream s;
    s.name = std::move(name);
    s.expectedMode = std::move(mode);
    s.base = DvPictureSpec{.width = bw, .height = bh, .pattern = DvPicturePattern::Gradient};
    s.outputWidth = ow;
    s.outputHeight = oh;
    s.frames = frames;
    s.metadata = std::move(metadata);
    return s;
}

} // namespace

std::vector<DvDemoStream> DemoStreams(const DvDemoSettings& settings) {
    const uint32_t w = settings.uhd ? 3840 : 640;
    const uint32_t h = settings.uhd ? 2160 : 360;
    const uint32_t n = settings.frames;
    std::vector<DvDemoStream> streams;

    streams.push_back(Stream("bl-polynomial", "reshape", w, h, w, h, n, TypicalBlobDescription()));

    DvDemoStream dual =
        Stream("dual-mmr-nlq", "compose-standard", w, h, w, h, n, DualLayerMmrBlobDescription());
    dual.enhancement = DvPictureSpec{.width = w, .height = h, .pattern = DvPicturePattern::Residual};
    streams.push_back(dual);

    // The copy is taken after dual.enhancement is set, because the next lines write through that
    // optional: 640x360 becomes an enhancement layer of 320x180.
    DvDemoStream half = dual;
    half.name = "el-half-size";
    half.enhancement->width = w / 2;
    half.enhancement->height = h / 2;
    streams.push_back(half);

    // 3840x1600 in 3840x2160: 2.4:1, placed by the pipeline at rows 280..1879.
    const uint32_t lh = Even(uint64_t{w} * 1600 / 3840);
    streams.push_back(Stream("letterbox", "reshape", w, lh, w, h, n, TypicalBlobDescription()));

    streams.push_back(Stream("scaled", "reshape", w / 2, h / 2, w, h, n, TypicalBlobDescription()));

    DvDemoStream scenes = Stream("scene-changes", "reshape", w, h, w, h, n, TypicalBlobDescription());
    scenes.base.pattern = DvPicturePattern::FlatField;
    scenes.base.sceneLength = settings.sceneLength;
    scenes.metadataPerScene = true;
    streams.push_back(scenes);
    return streams;
}

std::vector<std::byte> DemoStreamBlob(const DvDemoStream& stream, uint64_t frameIndex) {
    if (!stream.metadataPerScene) {
        return WriteMetadataBlob(stream.metadata);
    }
    DvBlobDescription d = stream.metadata;
    const uint64_t scene = SceneOf(stream.base, frameIndex);
    // With sceneLength 4 the flag is 1 on frames 0, 4 and 8.
    d.colour.scene_refresh_flag = IsSceneStart(stream.base, frameIndex) ? 1 : 0;
    for (DvExtensionRecord& record : d.extensions) {
        // max_pq stays in 1800..2999 and avg_pq in 600..1399, so the average is below the maximum
        // for any scene; scene 1 gives 2011 and 697.
        if (record.level == 1) {
            // A brighter or darker scene: its own min/max/avg.
            record.level1.max_pq = static_cast<uint16_t>(1800 + (scene * 211) % 1200);
            record.level1.avg_pq = static_cast<uint16_t>(600 + (scene * 97) % 800);
        }
    }
    return WriteMetadataBlob(d);
}

} // namespace SIGWEAVE::LAB
