/*
 * Feeds synthetic metadata blobs to the frame pipeline and checks what it asks of the GPU, what it
 * logs and what status it reports. A typical test writes a blob from a description, may set frame
 * options, runs a frame, then reads the recorded pack calls, the captured log and the pipeline's
 * counters. The pipeline carries tables, metadata bytes, options, stream position and the last
 * status from frame to frame, so the order of frames within a test is part of what is checked. One
 * test stands outside the fixture and creates pipelines on the CPU model.
 */
#include "sigweave/render/frame_pipeline.h"

#include "fake_tunnel_device.h"
#include "log_capture.h"
#include "sigweave/gpu/model/model.h"
#include "sigweave/metadata/testing/blob_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace SIGWEAVE {
namespace {

using TEST::AsHandle;
using TEST::FakeHostDevice;
using TEST::LogCapture;

// Gives every test a fresh pipeline over a fake GPU, with a 3840x2160 target, a base picture of
// the same size and an enhancement picture of half that size in each direction. Faults are
// injected through host.state, which the fake GPU shares.
class FramePipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        pipeline = CDvFramePipeline::Create(TEST::MakeFakeGpu(host.state), DvGpuDevice{}, log.Log());
        // A fatal failure here keeps the test body from running, so the tests may use the pipeline
        // without checking it again.
        ASSERT_TRUE(pipeline);
        target = host.MakeTexture(3840, 2160, kDxgiFormatR8G8B8A8Unorm);
        base = host.MakeTexture(3840, 2160, kDxgiFormatP010);
        el = host.MakeTexture(1920, 1080, kDxgiFormatP010);
    }

    // Runs one frame. Only the declared picture size follows bw and bh; the texture behind it
    // stays 3840x2160, so a letterboxed or scaled case needs no texture of its own. A null rect
    // means the host gives no rectangle and the pipeline places the picture itself.
    bool Run(const std::vector<std::byte>& blob, uint32_t bw = 3840, uint32_t bh = 2160, bool withEl = false,
             const DvVideoRect* rect = nullptr) {
        DvDecoderPicture picture{AsHandle(base), 0, bw, bh};
        // Only the texture is filled in when the layer is present; its size stays zero, which
        // leaves the pipeline to derive it from the base picture.
        DvEnhancementInput enhancement;
        if (withEl) {
            enhancement.texture = AsHandle(el);
        }
        return pipeline->Run(blob, picture, AsHandle(target), enhancement, rect);
    }

    // Sends a complete, valid options record. The GUI peak of 300 differs from the 200 reported
    // when no options were set, so a status shows whether these options took effect. Fields not
    // named here stay zero.
    bool SetOptions(uint64_t streamId, double time, uint32_t fullFrame = 1) {
        DvFrameOptions o{};
        o.size = SWV_FRAME_OPTIONS_V1_SIZE;
        o.version = 1;
        o.presentationTime = time;
        o.streamId = streamId;
        o.fullFrameActiveArea = fullFrame;
        o.guiPeak = 300.0f;
        return pipeline->SetFrameOptions(&o);
    }

    // Reads the status of the last packed frame, so it must follow at least one successful Run.
    // The caller has to state the record size that matches the version. EXPECT is used because a
    // gtest ASSERT cannot stand in a function that returns a value.
    DvFrameStatus Status(uint32_t version = 2) {
        DvFrameStatus status{};
        status.size = version == 2 ? SWV_FRAME_STATUS_V2_SIZE : SWV_FRAME_STATUS_V1_SIZE;
        status.version = version;
        EXPECT_TRUE(pipeline->GetFrameStatus(&status));
        return status;
    }

    // The average PQ value is the one thing that varies, so two blobs from here share their
    // mapping but differ in their DM bytes.
    static std::vector<std::byte> Blob(uint16_t avgPq = 1000) {
        LAB::DvBlobDescription d = LAB::TypicalBlobDescription();
        d.extensions[0].level1.avg_pq = avgPq;
        return LAB::WriteMetadataBlob(d);
    }

    // Selects compose mode, where the enhancement layer can take part; the plain Blob() selects
    // reshape mode.
    static std::vector<std::byte> DualLayerBlob() {
        return LAB::WriteMetadataBlob(LAB::DualLayerMmrBlobDescription());
    }

    // Members are destroyed in reverse order, so the log and the host outlive the pipeline. That
    // order matters because the pipeline writes its summary line to the log when it is destroyed.
    LogCapture log;
    FakeHostDevice host;
    std::unique_ptr<CDvFramePipeline> pipeline;
    // Plain pointers to textures made by the host; nothing here frees them.
    TEST::FakeTexture* target = nullptr;
    TEST::FakeTexture* base = nullptr;
    TEST::FakeTexture* el = nullptr;
};

TEST_F(FramePipelineTest, ASteadyStreamReusesTablesAndPacketsAndOneChangedByteReparses) {
    const auto blob = Blob();
    ASSERT_TRUE(Run(blob));
    ASSERT_TRUE(Run(blob));
    // Refers to the vector itself, so it stays valid while later frames append to it; a reference
    // to one element might not.
    auto& packs = host.state->packs;
    ASSERT_EQ(packs.size(), 2u);
    EXPECT_TRUE(packs[0].reshape);
    EXPECT_TRUE(packs[0].tablesChanged);
    EXPECT_FALSE(packs[1].tablesChanged);
    EXPECT_EQ(packs[0].packets, packs[1].packets);
    EXPECT_EQ(pipeline->SequenceNumber(), 0u);
    EXPECT_EQ(
        log.Count("Dolby Vision tunnel: first picture packed (3840x2160 into 3840x2160, reshape mode, 2 "
                  "packet(s), 129 metadata bytes, topLeft=0, scaled=0)."),
        1u);

    // 1000 is 0x3E8 and 1001 is 0x3E9, so only the low byte of the value changes. That is enough
    // to parse again, upload the tables and move the sequence number from 0 to 1.
    const auto changed = Blob(1001);
    ASSERT_TRUE(Run(changed));
    EXPECT_TRUE(packs[2].tablesChanged) << "a blob differing in one byte is parsed again";
    EXPECT_NE(packs[2].packets, packs[1].packets);
    EXPECT_EQ(pipeline->SequenceNumber(), 1u);
    EXPECT_EQ(log.Count("first picture packed"), 1u);
    EXPECT_EQ(pipeline->PackedCount(), 3u);
}

// Each of the 18 blobs has a new average PQ value (900 to 917), so each frame carries changed DM
// bytes. The first frame takes number 0, the sixteenth takes 15 and the seventeenth starts again
// at 0.
TEST_F(FramePipelineTest, TheSequenceNumberAdvancesOnEveryDmChangeAndWrapsFrom15To0) {
    std::vector<uint32_t> sequence;
    for (uint16_t i = 0; i < 18; ++i) {
        ASSERT_TRUE(Run(Blob(static_cast<uint16_t>(900 + i))));
        sequence.push_back(pipeline->SequenceNumber());
        // The second packet byte holds the number in both halves: 5 gives 0x55, 15 gives 0xFF, and
        // the wrap brings it back to 0x00.
        EXPECT_EQ(host.state->packs.back().packets[1], (sequence.back() << 4) | sequence.back()) << i;
    }
    EXPECT_EQ(sequence.front(), 0u);
    EXPECT_EQ(sequence[15], 15u);
    EXPECT_EQ(sequence[16], 0u);
    EXPECT_EQ(sequence[17], 1u);
}

TEST_F(FramePipelineTest, RejectedMetadataIsLoggedOnceAndCountedEveryFrame) {
    LAB::DvBlobDescription d = LAB::TypicalBlobDescription();
    d.header.bl_bit_depth = 8; // neither parser accepts it
    const auto blob = LAB::WriteMetadataBlob(d);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(Run(blob));
    }
    // Three refused frames leave one copy of each diagnostic line, while the counter below still
    // moves for each of them.
    EXPECT_EQ(log.Count("Dolby Vision metadata rejection: bytes="), 1u);
    EXPECT_EQ(log.Count("Dolby Vision rejected header: rpuProfile="), 1u);
    EXPECT_EQ(log.Count("Dolby Vision rejected mapping:"), 1u);
    EXPECT_EQ(log.Count("frame not packed (metadata missing or unreadable)"), 1u);
    EXPECT_EQ(pipeline->NotPackedCount(), 3u);
    EXPECT_TRUE(host.state->packs.empty());

    const std::vector<std::byte> tiny(10);
    EXPECT_FALSE(Run(tiny));
    EXPECT_EQ(log.Count("Dolby Vision metadata rejection:"), 1u)
        << "the rejection lines come once per pipeline";
    // Filled in by hand because Status() expects the call to succeed, and here it has to be
    // refused.
    DvFrameStatus status{};
    status.size = 48;
    status.version = 2;
    EXPECT_FALSE(pipeline->GetFrameStatus(&status)) << "no frame packed yet";
}

TEST_F(FramePipelineTest, StreamChangesAndPositionJumpsMarkSceneRefresh) {
    const auto blob = Blob();
    ASSERT_TRUE(Run(blob));
    // Read before any options are set, this shows the defaults: no refresh mark and a GUI peak of
    // 200.
    EXPECT_EQ(Status().sceneRefresh, 0u) << "no marking without frame options";
    EXPECT_EQ(Status().guiPeak, 200.0f);

    struct Step {
        double time;
        uint32_t refresh;
    };
    // New stream id: the change itself, then the detector's first position; then ordinary steps.
    const Step steps[] = {{10.0, 1}, {10.04, 1}, {10.08, 0}, {8.08, 1},
                          {9.58, 1}, {9.58, 1},  {9.62, 0},  {9.62, 0}};
    // Steps of 0.04 are ordinary playback, while 10.08 to 8.08 and 8.08 to 9.58 are jumps. The
    // repeated 9.58 right after a jump is still marked, but the repeated 9.62 after an ordinary
    // step is not, so a repeated position alone does not decide the mark.
    for (size_t i = 0; i < std::size(steps); ++i) {
        ASSERT_TRUE(SetOptions(42, steps[i].time));
        ASSERT_TRUE(Run(blob));
        EXPECT_EQ(Status().sceneRefresh, steps[i].refresh) << "step " << i;
        EXPECT_EQ(Status().guiPeak, 300.0f);
    }
    // The same id again is no change; another id is.
    ASSERT_TRUE(SetOptions(43, 9.66));
    // 9.66 is an ordinary 0.04 after 9.62, so only the new stream id can account for this mark.
    ASSERT_TRUE(Run(blob));
    EXPECT_EQ(Status().sceneRefresh, 1u);
    // In the steps above, the second frame of a new stream was marked for its first position. With
    // NaN there is no position to take, so this second frame of stream 43 stays unmarked.
    ASSERT_TRUE(SetOptions(43, std::numeric_limits<double>::quiet_NaN()));
    ASSERT_TRUE(Run(blob));
    EXPECT_EQ(Status().sceneRefresh, 0u) << "a non-finite position is ignored";
}

TEST_F(FramePipelineTest, RefusedOptionsKeepThePreviousOnes) {
    ASSERT_TRUE(SetOptions(1, 0.0));
    DvFrameOptions bad{};
    bad.size = 48;
    bad.version = 1;
    // Size and version are acceptable, so it is the peak of 5.0 that gets the record refused.
    // Neither the status nor GuiPeak() may pick up any of it.
    bad.guiPeak = 5.0f;
    EXPECT_FALSE(pipeline->SetFrameOptions(&bad));
    ASSERT_TRUE(Run(Blob()));
    EXPECT_EQ(Status().guiPeak, 300.0f);
    EXPECT_EQ(pipeline->GuiPeak(), 300.0f);
}

TEST_F(FramePipelineTest, ARefusedRecordWithANewStreamIdMarksNoStreamChange) {
    const auto blob = Blob();
    for (int i = 0; i < 3; ++i) { // the stream change, the detector's first position, then steady
        ASSERT_TRUE(SetOptions(1, 5.0 + 0.04 * i));
        ASSERT_TRUE(Run(blob));
    }
    ASSERT_EQ(Status().sceneRefresh, 0u);
    DvFrameOptions bad{};
    bad.size = SWV_FRAME_OPTIONS_V1_SIZE;
    bad.version = 1;
    bad.presentationTime = 5.12;
    bad.streamId = 2;
    bad.guiPeak = 300.0f;
    // The nonzero reserved field is what gets this record refused; its stream id and position
    // would otherwise be taken.
    bad.reserved0 = 1;
    EXPECT_FALSE(pipeline->SetFrameOptions(&bad));
    ASSERT_TRUE(Run(blob));
    EXPECT_EQ(Status().sceneRefresh, 0u);
    // Had the refused record left id 2 behind, returning to id 1 would count as another stream
    // change and mark this frame. The position goes from 5.08 to 5.12, so no jump can hide the
    // result.
    ASSERT_TRUE(SetOptions(1, 5.12));
    ASSERT_TRUE(Run(blob));
    EXPECT_EQ(Status().sceneRefresh, 0u) << "stream 1 is still the known one";
}

TEST_F(FramePipelineTest, PlacementReachesThePackRequest) {
    const auto blob = Blob();
    // Letterboxed 3840x1600: unscaled, reshape mode places the picture itself.
    ASSERT_TRUE(Run(blob, 3840, 1600));
    // Refers to an element of the recorded calls, so it has to be read before the next Run, which
    // may move the vector's storage.
    const auto& letterbox = host.state->packs.back();
    // The 560 spare rows are split evenly: (2160 - 1600) / 2 = 280 above, and 280 + 1600 = 1880 is
    // where the picture ends.
    EXPECT_EQ(letterbox.mask.top, 280u);
    EXPECT_EQ(letterbox.mask.bottom, 1880u);
    EXPECT_FALSE(letterbox.scaled.Present());
    EXPECT_EQ(letterbox.placementY, 280u);
    EXPECT_EQ(letterbox.originY, 0u) << "reshape mode: origin (0, 0)";

    // 1920x1080 into 2160: scaled to the full target, placed at (0, 0).
    ASSERT_TRUE(Run(blob, 1920, 1080));
    const auto& scaled = host.state->packs.back();
    EXPECT_TRUE(scaled.scaled.Present());
    EXPECT_EQ(scaled.scaled.right, 3840u);
    EXPECT_EQ(scaled.placementX, 0u);

    // A host rectangle with an odd coordinate refuses the frame (reason 5).
    const DvVideoRect odd{1, 0, 3840, 2160};
    EXPECT_FALSE(Run(blob, 3840, 2160, false, &odd));
    EXPECT_EQ(log.Count("frame not packed (unexpected picture size or format)"), 1u);
}

TEST_F(FramePipelineTest, ActiveAreaAndTopLeftFollowTheFrameOptions) {
    DvFrameOptions o{};
    o.size = 48;
    o.version = 1;
    o.guiPeak = 200.0f;
    o.topLeft = 1;
    // Asks for the picture's own active area instead of the whole frame, so the 280 rows above and
    // below the picture appear in the status.
    o.fullFrameActiveArea = 0;
    ASSERT_TRUE(pipeline->SetFrameOptions(&o));
    ASSERT_TRUE(Run(Blob(), 3840, 1600));
    const DvFrameStatus status = Status();
    EXPECT_EQ(status.activeArea[2], 280u) << "top offset of the letterbox";
    EXPECT_EQ(status.activeArea[3], 280u);
    EXPECT_EQ(host.state->packs.back().topLeft, 1);
    EXPECT_EQ(status.mode, 1u);

    // The options set above are still in force with topLeft = 1, so the 0 here comes from the
    // scaling and not from a reset.
    ASSERT_TRUE(Run(Blob(), 1920, 1080));
    EXPECT_EQ(host.state->packs.back().topLeft, 0) << "scaled pictures never get top-left siting";
}

TEST_F(FramePipelineTest, TheEnhancementLayerTakesPartOnlyInComposeMode) {
    ASSERT_TRUE(Run(Blob(), 3840, 2160, true));
    EXPECT_FALSE(host.state->packs.back().withEnhancement);
    EXPECT_EQ(Status().enhancementComposed, 0u) << "reshape mode never composes the enhancement layer";

    const auto dual = DualLayerBlob();
    ASSERT_TRUE(Run(dual, 3840, 2160, true));
    const auto& composed = host.state->packs.back();
    EXPECT_FALSE(composed.reshape);
    ASSERT_TRUE(composed.withEnhancement);
    EXPECT_EQ(composed.enhancement.width, 1920u) << "width 0 stands for half the base layer's";
    EXPECT_EQ(composed.originX, 0u);
    EXPECT_EQ(Status().enhancementComposed, 1u);
    EXPECT_EQ(Status().mode, 2u);

    // The same blob without the layer: its presence is part of the cache key.
    ASSERT_TRUE(Run(dual, 3840, 2160, false));
    // The layer was dropped, so the cached entry for the same bytes cannot be reused and the
    // tables are uploaded again.
    EXPECT_TRUE(host.state->packs.back().tablesChanged);
    EXPECT_FALSE(host.state->packs.back().withEnhancement);
    // Three frames were packed, but the reshape frame counts on neither side: the enhancement
    // statistics cover compose mode only.
    EXPECT_EQ(pipeline->Stats().WithEnhancement(), 1u);
    EXPECT_EQ(pipeline->Stats().WithoutEnhancement(), 1u);
    EXPECT_EQ(log.Count("Dolby Vision tunnel: composing without the enhancement layer."), 1u);
}

TEST_F(FramePipelineTest, APackingFailureInvalidatesTheMappingCache) {
    const auto blob = Blob();
    ASSERT_TRUE(Run(blob));
    // From here the fake reports each pack as failed. The tables from the first frame are already
    // cached, so without the invalidation the later successful frame would find them and report no
    // change.
    host.state->packResult = false;
    EXPECT_FALSE(Run(blob));
    EXPECT_FALSE(Run(blob));
    EXPECT_EQ(log.Count("frame not packed (GPU packing failed)"), 1u);
    host.state->packResult = true;
    ASSERT_TRUE(Run(blob));
    EXPECT_TRUE(host.state->packs.back().tablesChanged) << "the tables are uploaded again after a failure";
    const DvFrameStatus status = Status(1);
    EXPECT_EQ(status.size, 40u);
    EXPECT_EQ(pipeline->NotPackedCount(), 2u);
}

TEST_F(FramePipelineTest, ARefusedFrameCountsItsReasonAndLeavesTheLastStatus) {
    LAB::DvBlobDescription outOfRange = LAB::DualLayerMmrBlobDescription();
    outOfRange.mapping.nlq[1].nlq_offset = 1024; // parses, but no composer parameters can be built
    LAB::DvBlobDescription badExtensions = LAB::TypicalBlobDescription();
    badExtensions.layout.root_num_ext_blocks = 1000; // the mapping reads, the DM bytes cannot be built
    LAB::DvBlobDescription twoLevel5 = LAB::TypicalBlobDescription();
    twoLevel5.extensions.push_back(LAB::ExtLevel5(0, 0, 140, 140)); // the active area cannot be placed
    struct Case {
        const char* name;
        std::vector<std::byte> blob;
        const char* reason;
    };
    const Case cases[] = {
        {"composer parameters", LAB::WriteMetadataBlob(outOfRange), "composer coefficients out of range"},
        {"DM build", LAB::WriteMetadataBlob(badExtensions), "transport metadata rejected"},
        {"active area", LAB::WriteMetadataBlob(twoLevel5), "transport metadata rejected"},
    };
    // With fullFrame at 0 the picture's active area has to go into the DM bytes, which is what the
    // third case cannot do.
    ASSERT_TRUE(SetOptions(5, 1.0, 0));
    ASSERT_TRUE(Run(Blob(), 3840, 1600));
    const DvFrameStatus before = Status();
    const size_t packs = host.state->packs.size();
    for (const Case& c : cases) {
        // The packed frame was letterboxed and these are full height, so a status written by a
        // refused frame would differ in its active area.
        EXPECT_FALSE(Run(c.blob, 3840, 2160, true)) << c.name;
        // The second and third cases share a reason, and the count of 1 holds for both: a reason
        // already logged is not logged again.
        EXPECT_EQ(log.Count(std::string("frame not packed (") + c.reason + ")"), 1u) << c.name;
        const DvFrameStatus after = Status();
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0)
            << c.name << ": the status is the last packed frame's";
    }
    EXPECT_EQ(host.state->packs.size(), packs);
    EXPECT_EQ(pipeline->NotPackedCount(), 3u);
    EXPECT_EQ(pipeline->PackedCount(), 1u);
}

TEST_F(FramePipelineTest, ABlobWhoseTablesFailToBuildDoesNotLeaveTheEarlierEntryBehind) {
    // A residual-carrying dual-layer blob, then one without residual whose parameters are out of range:
    // the first blob's next frame must compose with the enhancement layer again, from freshly built tables.
    const auto dual = DualLayerBlob();
    LAB::DvBlobDescription broken = LAB::DualLayerMmrBlobDescription();
    broken.header.disable_residual_flag = 1;
    broken.mapping.nlq[2].nlq_offset = 1024;
    ASSERT_TRUE(Run(dual, 3840, 2160, true));
    ASSERT_TRUE(host.state->packs.back().withEnhancement);
    EXPECT_FALSE(Run(LAB::WriteMetadataBlob(broken), 3840, 2160, true));
    ASSERT_TRUE(Run(dual, 3840, 2160, true));
    // The failed blob lies between two uses of the same one. A leftover entry would match here and
    // report unchanged tables, or carry over the broken blob's lack of residual and drop the
    // layer.
    EXPECT_TRUE(host.state->packs.back().tablesChanged);
    EXPECT_TRUE(host.state->packs.back().withEnhancement);
    EXPECT_EQ(Status().enhancementComposed, 1u);
}

TEST_F(FramePipelineTest, TablesBuiltForARefusedFrameAreUploadedByTheNextPackedOne) {
    // A blob whose DM bytes have no room for a level 5 block: refused while the video rectangle is
    // signalled, packed once the whole frame is. Its tables were built on the refused frame and have
    // never reached the GPU, so the packed frame must upload them.
    LAB::DvBlobDescription crowded = LAB::TypicalBlobDescription();
    crowded.mapping.curves[1].poly_coef[0][0] += 1; // a mapping of its own
    crowded.extensions = {LAB::ExtLevel1(0, 2081, 1000), LAB::ExtLevel9(0), LAB::ExtLevel11(1, 0, 0)};
    // Repeated level 9 blocks fill the list up to its limit, leaving no slot for the level 5 block
    // that signals an active area.
    while (crowded.extensions.size() < kMaxExtensionBlocks) {
        crowded.extensions.push_back(LAB::ExtLevel9(0));
    }
    const auto blob = LAB::WriteMetadataBlob(crowded);
    // Puts another blob's tables on the GPU first, so packing the crowded blob without an upload
    // would use the wrong ones.
    ASSERT_TRUE(Run(Blob()));
    ASSERT_TRUE(SetOptions(3, 1.0, 0));
    EXPECT_FALSE(Run(blob));
    EXPECT_EQ(log.Count("frame not packed (transport metadata rejected)"), 1u);
    // Only the active area choice changes, from the picture's own to the whole frame; the blob
    // stays the same and its mapping is already built. Whether tables need uploading therefore has
    // to be tracked apart from whether they were just parsed.
    ASSERT_TRUE(SetOptions(3, 1.04, 1));
    ASSERT_TRUE(Run(blob));
    EXPECT_TRUE(host.state->packs.back().tablesChanged);
    ASSERT_TRUE(Run(blob));
    EXPECT_FALSE(host.state->packs.back().tablesChanged) << "uploaded once";
}

TEST_F(FramePipelineTest, ARepeatedComposeBlobKeepsComposingTheEnhancementLayer) {
    const auto dual = DualLayerBlob();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Run(dual, 3840, 2160, true));
        const auto& pack = host.state->packs.back();
        // Only the first frame uploads tables. The later ones reuse the cached entry, so the
        // decision to compose with the layer has to survive a cache hit.
        EXPECT_EQ(pack.tablesChanged, i == 0) << i;
        EXPECT_TRUE(pack.withEnhancement) << i;
        EXPECT_EQ(Status().enhancementComposed, 1u) << i;
    }
    EXPECT_EQ(pipeline->Stats().WithEnhancement(), 3u);
    EXPECT_EQ(log.Count("Dolby Vision tunnel: composing base and enhancement layers with MMR chroma."), 1u);
    EXPECT_EQ(log.Count("Dolby Vision tunnel: composing with the enhancement layer."), 1u);
}

TEST_F(FramePipelineTest, ChangedDmOptionValuesRebuildTheDmBytesOfTheSameBlob) {
    const auto blob = Blob();
    ASSERT_TRUE(SetOptions(9, 1.0));
    ASSERT_TRUE(Run(blob));
    ASSERT_TRUE(Run(blob)); // past the stream change and the detector's first position
    ASSERT_TRUE(Run(blob));
    EXPECT_EQ(Status().addedDefaultBlocks, 0u);
    // Taken from the third, steady frame, so the difference found later comes from the options and
    // not from a refresh mark.
    const auto plainPackets = host.state->packs.back().packets;
    const uint32_t sequence = pipeline->SequenceNumber();

    DvFrameOptions o{};
    o.size = SWV_FRAME_OPTIONS_V1_SIZE;
    o.version = 1;
    // Time, stream, active area and peak repeat what SetOptions sent, which leaves the upgrade
    // mode as the only change.
    o.presentationTime = 1.0;
    o.streamId = 9;
    o.fullFrameActiveArea = 1;
    o.guiPeak = 300.0f;
    o.upgradeMode = 2; // the blob has no level 254: the default blocks are added
    ASSERT_TRUE(pipeline->SetFrameOptions(&o));
    ASSERT_TRUE(Run(blob));
    const DvFrameStatus upgraded = Status();
    EXPECT_EQ(upgraded.addedDefaultBlocks, 1u);
    EXPECT_EQ(upgraded.carriesLevel254, 1u);
    EXPECT_EQ(upgraded.sourceHadLevel254, 0u);
    EXPECT_FALSE(host.state->packs.back().tablesChanged) << "the mapping does not depend on the DM options";
    EXPECT_NE(host.state->packs.back().packets, plainPackets);
    // The added blocks change the DM bytes, so the number moves on by one, modulo 16.
    EXPECT_EQ(pipeline->SequenceNumber(), (sequence + 1) % 16);
}

// Both caches key on every byte of the blob. The blob ends with the last byte of a level 10 record (the
// high byte of the blue y denominator): set, the DM bytes cannot be built, and the mapping is parsed
// again although it reads the same.
TEST_F(FramePipelineTest, BlobsDifferingOnlyInTheirLastByteShareNoCache) {
    LAB::DvBlobDescription d = LAB::TypicalBlobDescription();
    DvExtLevel10 display{};
    display.target_display_index = 1;
    display.target_max_pq = 2081;
    display.target_min_pq = 62;
    display.primaries = LAB::Bt2020Primaries();
    d.extensions.push_back(LAB::ExtLevel10(display));
    d.layout.ext_stride = 76; // records back to back: nothing follows the last one
    const auto blob = LAB::WriteMetadataBlob(d);
    auto other = blob;
    // Guards the premise that the blob ends in the denominator's high byte. Setting it turns
    // 0x00007fff (32767) into 0x01007fff (16809983).
    ASSERT_EQ(other.back(), std::byte{0});
    other.back() = std::byte{1}; // denominator 0x01007fff

    ASSERT_TRUE(Run(blob));
    EXPECT_FALSE(Run(other)) << "the DM bytes of this blob are its own";
    EXPECT_EQ(log.Count("frame not packed (transport metadata rejected)"), 1u);
    // The refused blob has taken the first one's place in the mapping cache, so going back uploads
    // the tables again; the frame after that reuses them.
    ASSERT_TRUE(Run(blob));
    EXPECT_TRUE(host.state->packs.back().tablesChanged) << "the mapping was parsed for the other blob";
    ASSERT_TRUE(Run(blob));
    EXPECT_FALSE(host.state->packs.back().tablesChanged);
    EXPECT_EQ(pipeline->PackedCount(), 3u);
}

// Upgrade mode 3 adds the default blocks to a blob with a level 2 record only once the reference peak
// reaches the source's maximum (3079 here): moving the peak alone rebuilds the DM bytes each way.
TEST_F(FramePipelineTest, TheReferencePeakAloneRebuildsTheDmBytesOfTheSameBlob) {
    const auto blob = Blob();
    // Holds every other field fixed, so the peak is the only input that moves between calls.
    auto setPeak = [&](uint32_t peak) {
        DvFrameOptions o{};
        o.size = SWV_FRAME_OPTIONS_V1_SIZE;
        o.version = 1;
        o.presentationTime = 1.0;
        o.streamId = 4;
        o.fullFrameActiveArea = 1;
        o.guiPeak = 300.0f;
        o.upgradeMode = 3;
        o.referencePeakPq = peak;
        return pipeline->SetFrameOptions(&o);
    };
    ASSERT_TRUE(setPeak(3078));
    ASSERT_TRUE(Run(blob));
    ASSERT_TRUE(Run(blob)); // past the stream change
    EXPECT_EQ(Status().addedDefaultBlocks, 0u);
    const auto plainPackets = host.state->packs.back().packets;

    ASSERT_TRUE(setPeak(3079));
    ASSERT_TRUE(Run(blob));
    EXPECT_EQ(Status().addedDefaultBlocks, 1u);
    EXPECT_EQ(Status().carriesLevel254, 1u);
    EXPECT_TRUE(host.state->packs.back().packets != plainPackets) << "new DM bytes were sent";
    EXPECT_FALSE(host.state->packs.back().tablesChanged);

    // Going back one step below the threshold has to remove the blocks again, so the added state
    // cannot stick to the blob.
    ASSERT_TRUE(setPeak(3078));
    ASSERT_TRUE(Run(blob));
    EXPECT_EQ(Status().addedDefaultBlocks, 0u);
    EXPECT_EQ(Status().carriesLevel254, 0u);
}

TEST_F(FramePipelineTest, CreationLogsTheGpuOutcome) {
    FakeHostDevice failing;
    // The code and the text given here both have to appear in the log line, and Create has to
    // return no pipeline.
    failing.state->init = {false, 0x887A0004u, "feature level 11_0 is required for compute shaders"};
    EXPECT_FALSE(CDvFramePipeline::Create(TEST::MakeFakeGpu(failing.state), DvGpuDevice{}, log.Log()));
    EXPECT_EQ(
        log.Count("Dolby Vision tunnel: D3D11 packing initialization failed (0x887a0004): feature level 11_0 "
                  "is required for compute shaders"),
        1u);
    // So far only the pipeline from SetUp has been created successfully, hence one line. The check
    // comes before the next creation, which succeeds too.
    EXPECT_EQ(log.Count("Dolby Vision tunnel: D3D11 compute packing initialized (standard=1)."), 1u);
    FakeHostDevice noComposer;
    noComposer.state->composerAvailable = false;
    // A missing composer does not make creation fail: a pipeline is still returned and the log
    // says what is unavailable.
    EXPECT_TRUE(CDvFramePipeline::Create(TEST::MakeFakeGpu(noComposer.state), DvGpuDevice{}, log.Log()));
    EXPECT_EQ(
        log.Count("Dolby Vision tunnel: the composer is unavailable (no double-precision composer support)."),
        1u);
}

// The creation lines name the backend: on the CPU model nothing claims to be Direct3D 11.
TEST(FramePipelineBackend, TheCpuModelIsNotCalledD3D11InTheCreationLines) {
    // Uses its own log and no fixture, because SetUp would already have written a D3D11 line and
    // the count of 0 at the end could not hold.
    LogCapture log;
    EXPECT_TRUE(CDvFramePipeline::Create(std::make_unique<CDvModelGpu>(), DvGpuDevice{}, log.Log()));
    EXPECT_FALSE(CDvFramePipeline::Create(
        std::make_unique<CDvModelGpu>(DvModelGpuOptions{.featureLevel = 0xa100}), DvGpuDevice{}, log.Log()));
    EXPECT_EQ(log.Count("Dolby Vision tunnel: CPU model compute packing initialized (standard=1)."), 1u);
    EXPECT_EQ(log.Count("Dolby Vision tunnel: CPU model packing initialization failed (0x"), 1u);
    EXPECT_EQ(log.Count("D3D11"), 0u);
}

TEST_F(FramePipelineTest, StatisticsLinesReachTheHostAtTheirLevels) {
    // The statistics log through the typed sink: the level comes from the kind of line, not its words.
    ASSERT_TRUE(Run(DualLayerBlob(), 3840, 2160, false));
    ASSERT_TRUE(Run(Blob()));
    EXPECT_FALSE(Run(std::vector<std::byte>(4)));
    // Destroying the pipeline writes the summary, so the lines are collected only after this.
    pipeline.reset();
    struct Expected {
        const char* text;
        int level;
    };
    const Expected expected[] = {
        {"Dolby Vision tunnel: composing base and enhancement layers with MMR chroma.", kHostLevelDebug},
        {"Dolby Vision tunnel: composing without the enhancement layer.", kHostLevelWarning},
        {"Dolby Vision tunnel: frame not packed (metadata missing or unreadable); the previous frame is "
         "repeated.",
         kHostLevelWarning},
        {"Dolby Vision tunnel summary: 2 renders packed, 1 not packed, 0 with the enhancement layer, 1 "
         "without (1 gap(s), longest 1 frames).",
         kHostLevelInfo},
    };
    const auto lines = log.Lines();
    for (const Expected& e : expected) {
        // Compares whole lines, unlike log.Count, which also finds a text inside a longer line.
        const auto it = std::find_if(lines.begin(), lines.end(),
                                     [&](const LogCapture::Line& line) { return line.text == e.text; });
        ASSERT_NE(it, lines.end()) << e.text;
        EXPECT_EQ(it->level, e.level) << e.text;
    }
}

TEST_F(FramePipelineTest, DestructionWritesTheSummary) {
    ASSERT_TRUE(Run(Blob()));
    EXPECT_FALSE(Run(std::vector<std::byte>(4)));
    pipeline.reset();
    // The full stop directly after the second count matters: with no compose frame in the run, the
    // summary leaves out the enhancement layer part.
    EXPECT_EQ(log.Count("Dolby Vision tunnel summary: 1 renders packed, 1 not packed."), 1u);
}

} // namespace
} // namespace SIGWEAVE
