// CDvFramePipeline: turns one frame's metadata blob and decoded layers into one packed 8-bit RGB picture.
//
// Each stage is cached on the exact bytes of the blob: a stream whose metadata does not change costs a
// few byte comparisons and one copy of the display-management bytes per frame, besides the GPU passes,
// and allocates nothing. One pipeline per tunnel, used only on the render thread.
#pragma once

#include "sigweave/gpu/gpu.h"
#include "sigweave/log/log.h"
#include "sigweave/metadata/metadata.h"
#include "sigweave/render/frame_records.h"
#include "sigweave/render/render_stats.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace SIGWEAVE {

enum class DvComposeMode : uint32_t { Reshape = 1, ComposeStandard = 2 };

// The enhancement layer handed to Run: its P010 texture (null: none) and size; a width or height of 0
// stands for half the base layer's.
struct DvEnhancementInput {
    DvGpuTexture texture;
    uint32_t width = 0;
    uint32_t height = 0;
};

class CDvFramePipeline {
public:
    // Initializes the GPU object on the device and logs the outcome into log, which also takes the
    // pipeline's own lines and must outlive it. The statistics go to statsSink (empty: to log). Null
    // (logged) when the GPU object cannot be initialized.
    static std::unique_ptr<CDvFramePipeline> Create(std::unique_ptr<IDvGpu> gpu, DvGpuDevice device,
                                                    DvLog& log, DvLogSink statsSink = {});
    // Writes the summary line and releases the GPU object.
    ~CDvFramePipeline();
    CDvFramePipeline(const CDvFramePipeline&) = delete;
    CDvFramePipeline& operator=(const CDvFramePipeline&) = delete;

    // Packs one frame into target. False when the frame was refused (counted by reason, logged once).
    bool Run(DvMetadataBlob blob, const DvDecoderPicture& base, DvGpuTexture target,
             const DvEnhancementInput& enhancement, const DvVideoRect* videoRect);

    // Host frame options (apply from the next Run) and the status of the last packed frame.
    bool SetFrameOptions(const DvFrameOptions* options);
    bool GetFrameStatus(DvFrameStatus* status) const;

    // The GUI conversion of the last packed frame; its valid flag gates the GUI texture and overlay.
    const DvGuiConversion& CurrentGuiConversion() const { return m_currentGui; }
    // The GUI peak in use: the accepted frame options' value, or 200 cd/m2.
    float GuiPeak() const;
    uint64_t LastPacketCount() const { return m_lastPacketCount; }
    uint64_t PackedCount() const { return m_packedCount; }
    uint64_t NotPackedCount() const { return m_notPackedCount; }
    // Why the last refused frame was not packed (MetadataUnreadable before any refusal).
    DvFailureReason LastRefusal() const { return m_lastRefusal; }
    uint32_t SequenceNumber() const { return m_sequencer.Sequence(); }
    const DvMetadataPackets& CurrentPackets() const { return m_sequencer.Packets(); }
    const DvRenderStats& Stats() const { return m_stats; }
    IDvGpu& Gpu() { return *m_gpu; }
    // The log the pipeline was made with (the tunnel's; the render entry points log through it too).
    DvLog& Log() { return m_log; }

private:
    CDvFramePipeline(std::unique_ptr<IDvGpu> gpu, DvLog& log, DvLogSink statsSink);

    bool Refuse(DvFailureReason reason);
    void RecordEnhancementOutcome(bool elGiven, bool signals);
    bool Mmr() const;
    void LogRejection(const DvBlobReading& reading);

    std::unique_ptr<IDvGpu> m_gpu;
    DvLog& m_log;
    DvRenderStats m_stats;
    uint64_t m_packedCount = 0;
    uint64_t m_notPackedCount = 0;
    DvFailureReason m_lastRefusal = DvFailureReason::MetadataUnreadable;
    uint64_t m_lastPacketCount = 0;
    DvGuiConversion m_currentGui{};
    double m_primaries[9] = {};

    DvRpu m_mapping{};
    DvComposerParams m_params{};
    DvReshapeTables m_tables{};
    DvPacketSequencer m_sequencer;
    bool m_firstPictureLogged = false;
    bool m_rejectionLogged = false;

    DvAcceptedFrameOptions m_options{}; // version 0: none accepted yet
    DvFrameStatus m_status{};
    bool m_hasStatus = false;

    PositionJumpDetector m_jumpDetector;
    uint64_t m_streamId = 0;
    bool m_streamIdKnown = false;
    bool m_streamChange = false;

    // Mapping cache.
    std::vector<std::byte> m_mapKey;
    bool m_mapValid = false;
    bool m_mapElPresent = false;
    bool m_mapReshape = false;
    bool m_mapSignals = false;
    bool m_tablesPending = false; // the current tables have not been packed with yet

    // Display-management cache.
    std::vector<std::byte> m_dmKey;
    bool m_dmValid = false;
    uint32_t m_dmUpgradeMode = 0;
    uint32_t m_dmReferencePeak = 0;
    DvDmMetadata m_dm{};
    DvGuiConversion m_dmGui{};

    DvDmBytes m_sent; // this frame's copy of the DM bytes, as sent

    // The root, header and mapping of the current Run's blob, read once on a mapping cache miss for both
    // parsers, the rejection lines and the DM bytes. Fresh only within the Run that read it.
    DvBlobReading m_reading{};
    bool m_readingFresh = false;
};

} // namespace SIGWEAVE
