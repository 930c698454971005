/*
 * Turns per-frame reports into a few log lines and a closing summary. The Record methods raise the
 * counters, while flags and the gap budget decide whether a line is written. A gap is a run of
 * consecutive frames without the enhancement layer: RecordWithoutEnhancement opens and extends it,
 * RecordWithEnhancement closes it. Summarise reports the totals and starts everything afresh with
 * the same sink.
 */
#include "sigweave/render/render_stats.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>

namespace SIGWEAVE {

std::string_view DvFailureReasonText(DvFailureReason reason) {
    switch (reason) {
    case DvFailureReason::MetadataUnreadable:
        return "metadata missing or unreadable";
    case DvFailureReason::ComposerOutOfRange:
        return "composer coefficients out of range";
    case DvFailureReason::PictureUnavailable:
        return "decoded picture unavailable";
    case DvFailureReason::UnexpectedPicture:
        return "unexpected picture size or format";
    case DvFailureReason::TransportRejected:
        return "transport metadata rejected";
    case DvFailureReason::PacketizationFailed:
        return "metadata packetization failed";
    case DvFailureReason::GpuPackingFailed:
        return "GPU packing failed";
    }
    // Reached only by a number outside the enumeration; with no default case, compilers can warn
    // when a new reason lacks its text.
    return {};
}

DvRenderStats::DvRenderStats(DvLogSink sink) : m_sink(std::move(sink)) {}

void DvRenderStats::Write(DvLogLevel level, std::string_view text) const {
    if (m_sink) {
        m_sink(level, text);
    }
}

void DvRenderStats::RecordRefusal(DvFailureReason reason) {
    ++m_notPacked;
    const auto index = static_cast<size_t>(reason);
    // The reason's number is the array index, so the nine slots cover numbers up to 8. A larger
    // one is counted but not logged, and a new reason needs a larger array.
    if (index >= m_reasonReported.size() || m_reasonReported[index]) {
        return;
    }
    m_reasonReported[index] = true;
    std::string line = "Dolby Vision tunnel: frame not packed (";
    line += DvFailureReasonText(reason);
    line += "); the previous frame is repeated.";
    Write(DvLogLevel::Warning, line);
}

void DvRenderStats::NoteComposition(bool reshape, bool signals, bool mmr) {
    if (m_compositionNoted) {
        return;
    }
    m_compositionNoted = true;
    // Reshaping takes precedence: signals and mmr are ignored then.
    if (reshape) {
        Write(DvLogLevel::Debug, "Dolby Vision tunnel: reshaping the base layer alone.");
        return;
    }
    std::string line = "Dolby Vision tunnel: composing ";
    line += signals ? "base and enhancement layers" : "the base layer";
    line += " with ";
    line += mmr ? "MMR" : "polynomial";
    line += " chroma.";
    Write(DvLogLevel::Debug, line);
}

void DvRenderStats::RecordWithEnhancement() {
    ++m_withEnhancement;
    if (!m_withNoted) {
        m_withNoted = true;
        Write(DvLogLevel::Info, "Dolby Vision tunnel: composing with the enhancement layer.");
    }
    if (m_currentGap != 0) {
        // m_gaps already includes the gap that ends here, so the 20th gap still gets its line and
        // the 21st does not.
        if (m_gaps <= kGapLineBudget) {
            char line[128];
            std::snprintf(line, sizeof line,
                          "Dolby Vision tunnel: enhancement layer back after %" PRIu64
                          " frame(s) without it.",
                          m_currentGap);
            Write(DvLogLevel::Info, line);
        }
        m_currentGap = 0;
    }
}

void DvRenderStats::RecordWithoutEnhancement() {
    ++m_withoutEnhancement;
    if (!m_withoutNoted) {
        m_withoutNoted = true;
        Write(DvLogLevel::Warning, "Dolby Vision tunnel: composing without the enhancement layer.");
    }
    // The old value is tested, so a gap counts from its first frame. The sequence without,
    // without, with, without gives two gaps, the longest of 2 frames.
    if (m_currentGap++ == 0) {
        ++m_gaps;
    }
    if (m_currentGap > m_longestGap) {
        m_longestGap = m_currentGap;
    }
    // Equality, not >=, limits this to one line per gap, at its 48th frame.
    if (m_currentGap == kLongGapFrames && m_gaps <= kGapLineBudget) {
        Write(DvLogLevel::Warning,
              "Dolby Vision tunnel: still without the enhancement layer after 48 frames.");
    }
}

void DvRenderStats::Summarise() {
    if (m_packed != 0 || m_notPacked != 0) {
        char line[384];
        int used =
            std::snprintf(line, sizeof line,
                          "Dolby Vision tunnel summary: %" PRIu64 " renders packed, %" PRIu64 " not packed",
                          m_packed, m_notPacked);
        auto append = [&](const char* format, auto... values) {
            // snprintf returns the length it wanted to write, so used can pass the buffer's size
            // after truncation. This test then stops further appends and keeps the remaining size
            // from wrapping.
            if (used >= 0 && static_cast<size_t>(used) < sizeof line) {
                used +=
                    std::snprintf(line + used, sizeof line - static_cast<size_t>(used), format, values...);
            }
        };
        if (m_withEnhancement != 0 || m_withoutEnhancement != 0) {
            append(", %" PRIu64 " with the enhancement layer, %" PRIu64 " without", m_withEnhancement,
                   m_withoutEnhancement);
            if (m_withoutEnhancement != 0) {
                append(" (%" PRIu64 " gap(s), longest %" PRIu64 " frames)", m_gaps, m_longestGap);
            }
        }
        append("%s", ".");
        Write(DvLogLevel::Info, line);
    }
    // The sink is moved out first because the assignment below replaces every member, the sink
    // included. This reset also happens when no summary was written.
    DvLogSink sink = std::move(m_sink);
    *this = DvRenderStats(std::move(sink));
}

} // namespace SIGWEAVE
