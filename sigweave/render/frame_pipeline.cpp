#include "sigweave/render/frame_pipeline.h"

#include "sigweave/log/log.h"
#include "sigweave/render/placement.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace SIGWEAVE {
namespace {

bool SameBytes(const std::vector<std::byte>& key, DvMetadataBlob blob) {
    // The empty test keeps memcmp from getting a null pointer, which is undefined even for zero
    // bytes.
    return key.size() == blob.size() &&
           (blob.empty() || std::memcmp(key.data(), blob.data(), blob.size()) == 0);
}

// Copies the bytes, because the blob is only a view of the caller's memory and the key is compared
// in later frames.
void StoreKey(std::vector<std::byte>& key, DvMetadataBlob blob) {
    key.assign(blob.begin(), blob.end());
}

} // namespace

// Returns null for a missing GPU or a failed Initialize. An unavailable composer is only logged,
// and the pipeline is still returned.
std::unique_ptr<CDvFramePipeline> CDvFramePipeline::Create(std::unique_ptr<IDvGpu> gpu, DvGpuDevice device,
                                                           DvLog& log, DvLogSink statsSink) {
    if (!gpu) {
        return nullptr;
    }
    // From here the pipeline owns the GPU, so the early return below also runs the destructor,
    // which resets it.
    std::unique_ptr<CDvFramePipeline> pipeline(
        new CDvFramePipeline(std::move(gpu), log, std::move(statsSink)));
    // The lines name the backend ("D3D11" on Windows), so the CPU model never claims to be Direct3D.
    const std::string backend(pipeline->m_gpu->BackendName());
    const DvGpuInitResult init = pipeline->m_gpu->Initialize(device);
    if (!init.ok) {
        log.Format("Dolby Vision tunnel: %s packing initialization failed (0x%08x): %s", backend.c_str(),
                   init.code, init.errorText.c_str());
        return nullptr;
    }
    if (pipeline->m_gpu->ComposerAvailable()) {
        log.Format("Dolby Vision tunnel: %s compute packing initialized (standard=%d).", backend.c_str(),
                   pipeline->m_gpu->ChromaComposerAvailable() ? 1 : 0);
    } else {
        const std::string reason(pipeline->m_gpu->ComposerUnavailableReason());
        log.Format("Dolby Vision tunnel: the composer is unavailable %s.", reason.c_str());
    }
    return pipeline;
}

// An empty statsSink falls back to the log's own sink.
CDvFramePipeline::CDvFramePipeline(std::unique_ptr<IDvGpu> gpu, DvLog& log, DvLogSink statsSink)
    : m_gpu(std::move(gpu)), m_log(log), m_stats(statsSink ? std::move(statsSink) : log.Sink()) {
    std::copy(std::begin(kDvBt709ToBt2020), std::end(kDvBt709ToBt2020), std::begin(m_primaries));
}

CDvFramePipeline::~CDvFramePipeline() {
    m_stats.Summarise();
    if (m_gpu) {
        m_gpu->Reset();
    }
}

// Version 0 means no options have been accepted yet, so the default peak applies.
float CDvFramePipeline::GuiPeak() const {
    return m_options.version != 0 ? m_options.options.guiPeak : kDefaultGuiPeak;
}

bool CDvFramePipeline::Refuse(DvFailureReason reason) {
    m_stats.RecordRefusal(reason);
    m_lastRefusal = reason;
    ++m_notPackedCount;
    return false;
}

// Counts only blobs that signal an enhancement layer; a layer given without the signal is not
// recorded.
void CDvFramePipeline::RecordEnhancementOutcome(bool elGiven, bool signals) {
    if (elGiven && signals) {
        m_stats.RecordWithEnhancement();
    } else if (signals) {
        m_stats.RecordWithoutEnhancement();
    }
}

// Reads m_params, so it is meaningful only after BuildComposerParams or on a mapping cache hit.
bool CDvFramePipeline::Mmr() const {
    return m_params.mmr[1] != 0 || m_params.mmr[2] != 0;
}

// Reports the first unreadable blob only, so a bad stream does not fill the log with every frame.
void CDvFramePipeline::LogRejection(const DvBlobReading& reading) {
    if (m_rejectionLogged) {
        return;
    }
    m_rejectionLogged = true;
    for (const std::string& line : FormatRejectionReport(reading)) {
        m_log.Format("%s", line.c_str());
    }
}

// Returns true only if the target was packed. The order matters: later steps patch and send what
// earlier ones built, and state that must survive a refused frame is cleared only at the end.
bool CDvFramePipeline::Run(DvMetadataBlob blob, const DvDecoderPicture& base, DvGpuTexture target,
                           const DvEnhancementInput& enhancement, const DvVideoRect* videoRect) {
    // 1-3: the pictures.
    if (!base.texture || !target) {
        return Refuse(DvFailureReason::PictureUnavailable);
    }
    DvTextureDesc targetDesc;
    if (!m_gpu->DescribeTexture(target, targetDesc)) {
        return Refuse(DvFailureReason::PictureUnavailable);
    }
    const uint32_t W = targetDesc.width;
    const uint32_t H = targetDesc.height;
    const uint32_t bw = base.width;
    const uint32_t bh = base.height;
    if (bw == 0 || bh == 0) {
        return Refuse(DvFailureReason::UnexpectedPicture);
    }

    // 4-6: placement.
    const std::optional<DvPlacement> placement = DvPlacePicture(bw, bh, W, H, videoRect);
    if (!placement) {
        return Refuse(DvFailureReason::UnexpectedPicture);
    }
    const DvVideoRect& rect = placement->rect;
    const bool scaled = placement->scaled;
    const bool elGiven = static_cast<bool>(enhancement.texture);

    // 7: mapping, cached on the blob's bytes and the enhancement layer's presence.
    // The reading of this frame's blob, made on a mapping cache miss; it lives in the pipeline rather than
    // on the stack (about 5 KB) and is never used past this Run, whose blob it points into.
    m_readingFresh = false;
    DvComposeMode mode = DvComposeMode::Reshape;
    // The layer's presence is part of the key because el_residual is cleared when no layer came,
    // so the same blob gives different parameters with and without one.
    if (m_mapValid && m_mapElPresent == elGiven && SameBytes(m_mapKey, blob)) {
        // The statistics are noted on a hit too, so they count frames and not parses.
        if (m_mapReshape) {
            m_stats.NoteComposition(true, false, false);
        } else {
            mode = DvComposeMode::ComposeStandard;
            RecordEnhancementOutcome(elGiven, m_mapSignals);
            m_stats.NoteComposition(false, m_mapSignals, Mmr());
        }
    } else {
        // The cached tables are about to be overwritten: until this parse succeeds they describe nothing.
        m_mapValid = false;
        bool signals = false;
        // One reading of the root, header and mapping serves both parsers, the rejection lines and the
        // DM bytes below.
        m_reading = ReadBlobRegions(blob);
        m_readingFresh = true;
        // Reshape is tried first; a blob is parsed for composing only if that fails.
        DvRpu reshape = ParseReshapeMapping(m_reading);
        if (reshape.valid) {
            m_mapping = reshape;
            m_stats.NoteComposition(true, false, false);
            if (!BuildComposerParams(m_mapping, m_params) || !BuildReshapeLut(m_params, m_tables)) {
                return Refuse(DvFailureReason::ComposerOutOfRange);
            }
        } else {
            DvRpu compose = ParseComposeMapping(m_reading);
            if (!compose.valid) {
                LogRejection(m_reading);
                return Refuse(DvFailureReason::MetadataUnreadable);
            }
            m_mapping = compose;
            // Taken before el_residual is cleared below, so the statistics still know that the
            // blob asked for a layer that did not come.
            signals = compose.el_residual;
            if (!elGiven) {
                m_mapping.el_residual = false;
            }
            if (!BuildComposerParams(m_mapping, m_params)) {
                return Refuse(DvFailureReason::ComposerOutOfRange);
            }
            mode = DvComposeMode::ComposeStandard;
            RecordEnhancementOutcome(elGiven, signals);
            m_stats.NoteComposition(false, signals, Mmr());
        }
        // The key is stored only once every table is built; a refusal above leaves the cache
        // invalid and the next frame parses again.
        StoreKey(m_mapKey, blob);
        m_mapElPresent = elGiven;
        m_mapReshape = mode == DvComposeMode::Reshape;
        m_mapSignals = signals;
        m_mapValid = true;
        m_tablesPending = true;
    }

    // 8-9: display-management bytes, cached on the blob's bytes and the two option values.
    const bool haveOptions = m_options.version != 0;
    const uint32_t upgradeMode = haveOptions ? m_options.options.upgradeMode : 0;
    const uint32_t referencePeak = haveOptions ? m_options.options.referencePeakPq : 0;
    // Kept apart from the mapping cache so that a changed option rebuilds these bytes without
    // touching the mapping or its GPU tables.
    if (!(m_dmValid && m_dmUpgradeMode == upgradeMode && m_dmReferencePeak == referencePeak &&
          SameBytes(m_dmKey, blob))) {
        m_dmValid = false;
        // On a mapping hit m_reading still points into an earlier frame's blob, so the bytes are
        // then built from the blob itself.
        m_dm = m_readingFresh ? BuildDmMetadata(m_reading, upgradeMode, referencePeak)
                              : BuildDmMetadata(blob, upgradeMode, referencePeak);
        if (!m_dm.valid) {
            return Refuse(DvFailureReason::TransportRejected);
        }
        m_dmGui = ComputeGuiConversion(m_dm.signal_colour, m_primaries);
        StoreKey(m_dmKey, blob);
        m_dmUpgradeMode = upgradeMode;
        m_dmReferencePeak = referencePeak;
        m_dmValid = true;
    }
    // A working copy: the active area and scene refresh below change only this frame's bytes, and
    // the cached ones stay clean for the next.
    m_sent = m_dm.bytes;

    // 10: active area.
    std::optional<DvActiveAreaGeometry> geometry;
    // Without options, or with fullFrameActiveArea set, the geometry stays empty; ApplyActiveArea
    // runs either way.
    if (haveOptions && m_options.options.fullFrameActiveArea == 0) {
        geometry = DvActiveAreaGeometry{bw, bh, W, H, rect.left, rect.top, rect.right, rect.bottom};
    }
    if (!ApplyActiveArea(m_sent, geometry)) {
        return Refuse(DvFailureReason::TransportRejected);
    }

    // 11: scene refresh.
    bool sceneRefresh = false;
    if (haveOptions) {
        // A stream change forces the refresh without asking the jump detector. The flag outlives
        // refused frames, so the first packed frame of a stream carries it. A presentation time
        // that is not finite is not checked for jumps.
        if (m_streamChange) {
            sceneRefresh = true;
        } else if (std::isfinite(m_options.options.presentationTime) &&
                   m_jumpDetector.Check(m_options.options.presentationTime)) {
            sceneRefresh = true;
        }
        if (sceneRefresh) {
            ForceSceneRefresh(m_sent);
        }
    }

    // 12: packets and their sequence number.
    if (m_sequencer.Update(m_sent.Span()) == DvPacketSequencer::Result::Failed) {
        return Refuse(DvFailureReason::PacketizationFailed);
    }
    const DvMetadataPackets& packets = m_sequencer.Packets();

    // 13: the pack request.
    const bool reshapeMode = mode == DvComposeMode::Reshape;
    DvPackRequest request;
    request.mask = DvRect{rect.left, rect.top, rect.right, rect.bottom};
    request.packets = packets.bytes.Span();
    if (scaled) {
        request.scaled = request.mask;
    }
    // Only the value 1 with an unscaled picture selects top left; anything else gives 0.
    request.topLeft = (!scaled && haveOptions && m_options.options.topLeft == 1) ? 1 : 0;
    // Composing takes the offset from the request, reshaping as arguments below. An unscaled
    // picture at left 0, top 140 gives originY 140 here or y 140 there.
    if (!scaled && !reshapeMode) {
        request.originX = rect.left;
        request.originY = rect.top;
    }

    // 14: pack. Tables built on a frame refused after the mapping stage have not reached the GPU yet:
    // they count as changed until a frame is packed with them.
    const bool tablesChanged = m_tablesPending;
    bool packed = false;
    bool enhancementComposed = false;
    if (reshapeMode) {
        const uint32_t x = scaled ? 0 : rect.left;
        const uint32_t y = scaled ? 0 : rect.top;
        packed = m_gpu->ReshapeAndPack(base, x, y, m_tables, request, target, tablesChanged);
    } else {
        DvDecoderPicture el;
        const DvDecoderPicture* elPicture = nullptr;
        if (elGiven && m_mapping.el_residual) {
            el.texture = enhancement.texture;
            el.slice = 0;
            // A size of 0 means half the base picture: 3840x2160 gives 1920x1080.
            el.width = enhancement.width != 0 ? enhancement.width : bw / 2;
            el.height = enhancement.height != 0 ? enhancement.height : bh / 2;
            elPicture = &el;
            enhancementComposed = true;
        }
        packed = m_gpu->ComposeAndPack(base, elPicture, m_params, request, target, tablesChanged);
    }
    if (!packed) {
        m_mapValid = false; // the next frame parses and uploads again
        return Refuse(DvFailureReason::GpuPackingFailed);
    }

    // 15: success.
    if (!m_firstPictureLogged) {
        m_log.Format("Dolby Vision tunnel: first picture packed (%ux%u into %ux%u, %s mode, %zu packet(s), "
                     "%zu metadata "
                     "bytes, topLeft=%d, scaled=%d).",
                     bw, bh, W, H, reshapeMode ? "reshape" : "compose-standard",
                     packets.bytes.size() / kPacketSize, m_sent.size(), static_cast<int>(request.topLeft),
                     scaled ? 1 : 0);
    }
    DvFrameStatus status{};
    status.size = SWV_FRAME_STATUS_V1_SIZE;
    status.version = 1;
    status.sourceHadLevel254 = m_dm.source_had_level254 ? 1 : 0;
    status.addedDefaultBlocks = m_dm.added_v4_blocks ? 1 : 0;
    // True when the level came with the source or was among the added blocks.
    status.carriesLevel254 = (m_dm.source_had_level254 || m_dm.added_v4_blocks) ? 1 : 0;
    status.enhancementComposed = enhancementComposed ? 1 : 0;
    // Read back from the bytes sent, so it shows what the packets carry. Note the order left,
    // right, top, bottom; without an area the four stay 0.
    if (const std::optional<DvActiveArea> area = FindActiveArea(m_sent.Span())) {
        status.activeArea[0] = area->left;
        status.activeArea[1] = area->right;
        status.activeArea[2] = area->top;
        status.activeArea[3] = area->bottom;
    }
    status.sceneRefresh = sceneRefresh ? 1 : 0;
    status.guiPeak = GuiPeak();
    status.mode = static_cast<uint32_t>(mode);
    status.reserved = 0;
    m_status = status;
    m_hasStatus = true;

    // Cleared only here, so a refused frame hands its table upload and scene refresh on to the
    // next.
    m_tablesPending = false;
    m_streamChange = false;
    m_stats.RecordPacked();
    m_firstPictureLogged = true;
    ++m_packedCount;
    m_lastPacketCount = packets.Count();
    m_currentGui = m_dmGui;
    return true;
}

// Options that are not accepted return false and leave the previous ones in force.
bool CDvFramePipeline::SetFrameOptions(const DvFrameOptions* options) {
    const std::optional<DvAcceptedFrameOptions> accepted = DvReadFrameOptions(options);
    if (!accepted) {
        return false;
    }
    // The first accepted options count as a stream change even with id 0, thanks to
    // m_streamIdKnown. The detector is reset so that times of two streams are not compared.
    if (!m_streamIdKnown || accepted->options.streamId != m_streamId) {
        m_jumpDetector.Reset();
        m_streamId = accepted->options.streamId;
        m_streamIdKnown = true;
        m_streamChange = true;
    }
    m_options = *accepted;
    return true;
}

// Describes the last packed frame, even if later ones were refused. Before the first success it
// returns false and leaves the caller's structure alone.
bool CDvFramePipeline::GetFrameStatus(DvFrameStatus* status) const {
    if (!m_hasStatus) {
        return false;
    }
    return DvWriteFrameStatus(m_status, status);
}

} // namespace SIGWEAVE
