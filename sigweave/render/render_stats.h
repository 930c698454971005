// DvRenderStats: counts what happened to the frames of one pipeline and writes each kind of message
// once (or within a fixed budget), so that a 60 Hz stream never floods the log.
#pragma once

#include "sigweave/log/log.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace SIGWEAVE {

// Why a frame was not packed. The numbers are part of the log vocabulary and never change.
enum class DvFailureReason : uint32_t {
    MetadataUnreadable = 1,
    ComposerOutOfRange = 3,
    PictureUnavailable = 4,
    UnexpectedPicture = 5,
    TransportRejected = 6,
    PacketizationFailed = 7,
    GpuPackingFailed = 8,
};

// The text a reason is reported with; empty for a number that is not a reason.
std::string_view DvFailureReasonText(DvFailureReason reason);

class DvRenderStats {
public:
    // Lines of this many gaps or fewer get the back-after and still-without lines.
    static constexpr uint64_t kGapLineBudget = 20;
    // A run without the enhancement layer this long is reported once.
    static constexpr uint64_t kLongGapFrames = 48;

    explicit DvRenderStats(DvLogSink sink);

    void RecordRefusal(DvFailureReason reason);
    void RecordPacked() { ++m_packed; }
    void NoteComposition(bool reshape, bool signals, bool mmr);
    void RecordWithEnhancement();
    void RecordWithoutEnhancement();
    // Writes the summary line (nothing when no frame was seen) and resets every counter and flag.
    void Summarise();

    uint64_t Packed() const { return m_packed; }
    uint64_t NotPacked() const { return m_notPacked; }
    uint64_t WithEnhancement() const { return m_withEnhancement; }
    uint64_t WithoutEnhancement() const { return m_withoutEnhancement; }
    uint64_t Gaps() const { return m_gaps; }
    uint64_t LongestGap() const { return m_longestGap; }

private:
    void Write(DvLogLevel level, std::string_view text) const;

    DvLogSink m_sink;
    std::array<bool, 9> m_reasonReported{};
    uint64_t m_packed = 0;
    uint64_t m_notPacked = 0;
    bool m_compositionNoted = false;
    bool m_withoutNoted = false;
    bool m_withNoted = false;
    uint64_t m_withEnhancement = 0;
    uint64_t m_withoutEnhancement = 0;
    uint64_t m_currentGap = 0;
    uint64_t m_longestGap = 0;
    uint64_t m_gaps = 0;
};

} // namespace SIGWEAVE
