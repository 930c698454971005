/*
 * Checks the counters a tunnel keeps about its frames and the log lines made from them. Record
 * calls raise the counters and write a line at chosen moments; a run of frames without the
 * enhancement layer forms a gap, which ends when a frame with it arrives. Summarise writes the
 * totals and then starts everything afresh. Expected texts are compared in full or by a
 * distinctive part, so a changed wording fails here.
 */
#include "sigweave/render/render_stats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace SIGWEAVE {
namespace {

struct Line {
    DvLogLevel level;
    std::string text;
};

class RenderStatsTest : public ::testing::Test {
protected:
    // Declared before stats because the callback of stats appends here: members are built in this
    // order and destroyed in reverse, so the vector exists for as long as stats does.
    std::vector<Line> lines;
    DvRenderStats stats{[this](DvLogLevel level, std::string_view text) {
        lines.push_back({level, std::string(text)});
    }};

    // Counts matching lines, not matches: a line that contains the text twice still adds 1.
    size_t Count(std::string_view needle) const {
        size_t n = 0;
        for (const auto& line : lines) {
            n += line.text.find(needle) != std::string::npos ? 1 : 0;
        }
        return n;
    }
};

TEST_F(RenderStatsTest, EachRefusalReasonIsReportedOnceAndCountedEveryTime) {
    for (int i = 0; i < 10; ++i) {
        stats.RecordRefusal(DvFailureReason::TransportRejected);
    }
    stats.RecordRefusal(DvFailureReason::PictureUnavailable);
    stats.RecordRefusal(DvFailureReason::PictureUnavailable);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, DvLogLevel::Warning);
    EXPECT_EQ(lines[0].text, "Dolby Vision tunnel: frame not packed (transport metadata rejected); the "
                             "previous frame is repeated.");
    EXPECT_EQ(lines[1].text, "Dolby Vision tunnel: frame not packed (decoded picture unavailable); the "
                             "previous frame is repeated.");
    // 10 + 2 refusals are counted although only two lines were written.
    EXPECT_EQ(stats.NotPacked(), 12u);
}

TEST_F(RenderStatsTest, OnlyTheFirstCompositionNoteIsWritten) {
    stats.NoteComposition(false, true, true);
    stats.NoteComposition(true, false, false);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, DvLogLevel::Debug);
    EXPECT_EQ(lines[0].text, "Dolby Vision tunnel: composing base and enhancement layers with MMR chroma.");

    // A stats object writes a single note, so each further wording needs an object of its own.
    DvRenderStats other([this](DvLogLevel level, std::string_view text) {
        lines.push_back({level, std::string(text)});
    });
    other.NoteComposition(false, false, false);
    other.NoteComposition(false, true, true);
    DvRenderStats reshape([this](DvLogLevel level, std::string_view text) {
        lines.push_back({level, std::string(text)});
    });
    // The first argument wins: with it set, the text is that of reshaping alone, whatever the
    // other two say.
    reshape.NoteComposition(true, true, true);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].text, "Dolby Vision tunnel: composing the base layer with polynomial chroma.");
    EXPECT_EQ(lines[2].text, "Dolby Vision tunnel: reshaping the base layer alone.");
}

TEST_F(RenderStatsTest, AStreamAlwaysWithoutTheEnhancementLayer) {
    for (int i = 0; i < 100; ++i) {
        stats.RecordPacked();
        stats.RecordWithoutEnhancement();
        // i starts at 0, so 46 is the 47th frame and still silent, and 47 is the 48th, where the
        // line must appear.
        if (i == 46) {
            EXPECT_EQ(Count("after 48 frames"), 0u);
        }
        if (i == 47) {
            EXPECT_EQ(Count("after 48 frames"), 1u);
        }
    }
    EXPECT_EQ(Count("Dolby Vision tunnel: composing without the enhancement layer."), 1u);
    EXPECT_EQ(Count("Dolby Vision tunnel: still without the enhancement layer after 48 frames."), 1u);
    lines.clear();
    // The layer never came back, yet the summary counts the open gap: 1 gap of 100 frames.
    stats.Summarise();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, DvLogLevel::Info);
    EXPECT_EQ(lines[0].text,
              "Dolby Vision tunnel summary: 100 renders packed, 0 not packed, 0 with the enhancement "
              "layer, 100 without (1 gap(s), longest 100 frames).");
}

TEST_F(RenderStatsTest, GapsAreReportedWhenTheLayerComesBack) {
    auto run = [&](int without) {
        for (int i = 0; i < without; ++i) {
            stats.RecordWithoutEnhancement();
        }
        stats.RecordWithEnhancement();
    };
    // This first frame with the layer makes the total 1 + 2 = 3; the two runs add 3 + 5 = 8
    // without it.
    stats.RecordWithEnhancement();
    run(3);
    run(5);
    EXPECT_EQ(Count("Dolby Vision tunnel: composing with the enhancement layer."), 1u);
    EXPECT_EQ(Count("Dolby Vision tunnel: enhancement layer back after 3 frame(s) without it."), 1u);
    EXPECT_EQ(Count("Dolby Vision tunnel: enhancement layer back after 5 frame(s) without it."), 1u);
    EXPECT_EQ(stats.Gaps(), 2u);
    EXPECT_EQ(stats.LongestGap(), 5u);
    stats.RecordPacked();
    lines.clear();
    stats.Summarise();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text,
              "Dolby Vision tunnel summary: 1 renders packed, 0 not packed, 3 with the enhancement "
              "layer, 8 without (2 gap(s), longest 5 frames).");
}

TEST_F(RenderStatsTest, GapLinesStopAfterTheBudgetButCountingGoesOn) {
    for (int gap = 1; gap <= 25; ++gap) {
        // 48 frames are just enough to trigger the "still without" line in each gap, so both kinds
        // of line are put to the test.
        for (int i = 0; i < 48; ++i) {
            stats.RecordWithoutEnhancement();
        }
        stats.RecordWithEnhancement();
    }
    EXPECT_EQ(Count("enhancement layer back after 48"), 20u);
    // The needle ends in "frames.", which the lines for a returning layer do not contain, as they
    // say "frame(s)". Each kind of line therefore stops at 20 separately, while all 25 gaps are
    // counted.
    EXPECT_EQ(Count("after 48 frames."), 20u);
    EXPECT_EQ(stats.Gaps(), 25u);
    EXPECT_EQ(stats.WithoutEnhancement(), 25u * 48u);
}

TEST_F(RenderStatsTest, SummaryOmitsTheEnhancementPartForReshapeAndNothingForAnEmptyTunnel) {
    stats.Summarise();
    EXPECT_TRUE(lines.empty());
    for (int i = 0; i < 500; ++i) {
        stats.RecordPacked();
    }
    stats.Summarise();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Dolby Vision tunnel summary: 500 renders packed, 0 not packed.");
    // The summary resets everything: the once-only lines come again, a second summary is silent.
    stats.Summarise();
    stats.RecordRefusal(DvFailureReason::GpuPackingFailed);
    stats.RecordRefusal(DvFailureReason::GpuPackingFailed);
    // One line is the summary and the other the first refusal after the reset; the second refusal
    // with the same reason adds none.
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(stats.Packed(), 0u);
}

} // namespace
} // namespace SIGWEAVE
