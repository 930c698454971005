// sigweave-lab play on Dolby Vision files made here (x265 and the lab's RPU writer): the frames come out
// in display order with their own RPU's metadata, the DM bytes on the wire are what `sigweave-lab
// metadata` says for the blob of the same RPU, and every packed picture carries whole, CRC-correct
// packets; a broken RPU is a rejected frame with its reason, not a stop.
#include "lab/rpu/rpu_blob.h"
#include "lab/rpu/testing/rpu_writer.h"
#include "tests/native/lab/dv_test_files.h"
#include "tests/native/lab/lab_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

namespace SIGWEAVE::LAB {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using SIGWEAVE::testing::CTempFolder;
using SIGWEAVE::testing::RunLab;

// Frame f of a stream: its own L1 (so that a frame paired with the wrong RPU shows), a scene refresh
// every four frames, and the levels 2, 5, 6 and 254 besides. Only frame 0 carries the mapping; every
// later RPU reuses it (use_prev_vdr_rpu), so RPUs must be read in decode order, also those of frames
// skipped before --start.
std::vector<DvRpuFrame> StreamRpus(DvRpuFrame base, uint32_t frames) {
    std::vector<DvRpuFrame> rpus;
    for (uint32_t f = 0; f < frames; ++f) {
        DvRpuFrame rpu = base;
        rpu.colour->scene_refresh_flag = f % 4 == 0 ? 1 : 0;
        rpu.use_prev_vdr_rpu = f > 0;
        rpu.extensions = {RpuLevel1(static_cast<uint16_t>(f), static_cast<uint16_t>(2000 + 10 * f),
                                    static_cast<uint16_t>(1000 + f)),
                          RpuLevel2(2081, -1), RpuLevel5(0, 0, 0, 0), RpuLevel6(1000, 1, 1000, 400),
                          RpuLevel254(0, 2)};
        rpus.push_back(rpu);
    }
    return rpus;
}

size_t CountLines(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class PlayCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SIGWEAVE::testing::FindProgram("x265")) {
            GTEST_SKIP() << "x265 is not installed (scripts/packages.sh installs it)";
        }
    }

    fs::path Path(const std::string& name) const { return m_dir.Path() / name; }

    // sigweave-lab play with the arguments, on one CPU-model thread (the results do not depend on the
    // count), stopped as a hang after five minutes.
    static SIGWEAVE::testing::DvLabRun PlayRun(std::vector<std::string> args) {
        args.insert(args.begin(), "play");
        args.insert(args.end(), {"--threads", "1"});
        return RunLab(args, {.timeoutSeconds = 300});
    }

    json Play(const fs::path& file, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {file.string(), "--json", "--log-dir", Path("log").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto run = PlayRun(args);
        m_lastErr = run.err;
        m_lastStatus = run.status;
        return json::parse(run.out, nullptr, false);
    }

    // What `sigweave-lab metadata` says is sent for the blob of this RPU.
    std::string MetadataFinalHex(const DvRpuFrame& rpu, const std::string& name,
                                 const std::string& geometry = {}) {
        const std::vector<std::byte> blob = RpuMetadataBlob(rpu);
        {
            std::ofstream out(Path(name), std::ios::binary);
            out.write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
        }
        std::vector<std::string> args = {"metadata", Path(name).string(), "--json"};
        if (!geometry.empty()) {
            args.insert(args.end(), {"--geometry", geometry});
        }
        const auto run = RunLab(args);
        const json j = json::parse(run.out, nullptr, false);
        return j.is_object() ? j["final"]["hex"].get<std::string>() : "metadata failed: " + run.err;
    }

    // Every frame packed in `mode`, in display order, with its own RPU's levels, L1 and DM bytes.
    void ExpectFramesOf(const json& result, const std::vector<DvRpuFrame>& rpus, const std::string& mode) {
        ASSERT_TRUE(result.is_object()) << m_lastErr;
        EXPECT_EQ(result["rejected"], 0) << result.dump(1);
        EXPECT_EQ(result["frames"], rpus.size());
        ASSERT_EQ(result["perFrame"].size(), rpus.size());
        for (size_t f = 0; f < rpus.size(); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            const json& frame = result["perFrame"][f];
            EXPECT_EQ(frame["index"], f);
            EXPECT_NEAR(frame["pts"].get<double>(), static_cast<double>(f) / 24.0,
                        1e-3); // Matroska: milliseconds
            EXPECT_EQ(frame["mode"], mode);
            EXPECT_EQ(frame["levels"], json::array({1, 2, 5, 6, 254}));
            EXPECT_EQ(frame["l1"], (json{{"min", f}, {"max", 2000 + 10 * f}, {"avg", 1000 + f}}));
            EXPECT_EQ(frame["dmHex"], MetadataFinalHex(rpus[f], "frame" + std::to_string(f) + ".bin"));
            EXPECT_EQ(frame["sceneRefresh"], f % 4 == 0);
            EXPECT_GE(frame["packets"].get<int>(), 1);
            EXPECT_EQ(frame["crcOk"], true);
            EXPECT_TRUE(frame["rejection"].is_null()) << frame["rejection"];
        }
    }

    CTempFolder m_dir;
    std::string m_lastErr;
    int m_lastStatus = -1;
};

TEST_F(PlayCommandTest, Profile81FileFromX265PlaysInDisplayOrderWithTheDmBytesOfEachRpu) {
    const std::vector<DvRpuFrame> rpus = StreamRpus(Profile81Rpu(), 12);
    const fs::path file = Path("p81.hevc");
    ASSERT_EQ(SIGWEAVE::testing::MakeSingleLayerFile(m_dir.Path(), file, 128, 72, rpus), "");
    const json result = Play(file);
    EXPECT_EQ(m_lastStatus, 0) << m_lastErr;
    EXPECT_EQ(result["profile"], "8.1");
    EXPECT_EQ(result["file"], file.string());
    ExpectFramesOf(result, rpus, "reshape");
}

TEST_F(PlayCommandTest, Profile5FileFromX265) {
    const std::vector<DvRpuFrame> rpus = StreamRpus(Profile5Rpu(), 6);
    const fs::path file = Path("p5.hevc");
    ASSERT_EQ(SIGWEAVE::testing::MakeSingleLayerFile(m_dir.Path(), file, 128, 72, rpus, "5"), "");
    const json result = Play(file);
    EXPECT_EQ(m_lastStatus, 0) << m_lastErr;
    EXPECT_EQ(result["profile"], "5");
    ExpectFramesOf(result, rpus, "reshape");
}

// Like pack, no frame options unless asked: the level 5 block is then zeroed; with them it says where
// the picture lies in the output (here letterboxed by --rect).
TEST_F(PlayCommandTest, FrameOptionsOnlyWhenAskedAndThenTheActiveAreaOfTheRect) {
    const std::vector<DvRpuFrame> rpus = StreamRpus(Profile81Rpu(), 3);
    const fs::path file = Path("p81.hevc");
    ASSERT_EQ(SIGWEAVE::testing::MakeSingleLayerFile(m_dir.Path(), file, 128, 72, rpus), "");
    const std::vector<std::string> placed = {"--output", "128x96", "--rect", "0,12,128,84"};
    const json without = Play(file, placed);
    ASSERT_TRUE(without.is_object()) << m_lastErr;
    EXPECT_EQ(without["perFrame"][2]["dmHex"], MetadataFinalHex(rpus[2], "f2.bin"));
    std::vector<std::string> asked = placed;
    asked.push_back("--frame-options");
    const json with = Play(file, asked);
    ASSERT_TRUE(with.is_object()) << m_lastErr;
    EXPECT_EQ(with["perFrame"][2]["dmHex"], MetadataFinalHex(rpus[2], "f2.bin", "128,72,128,96,0,12,128,84"));
    EXPECT_NE(with["perFrame"][2]["dmHex"], without["perFrame"][2]["dmHex"]);
}

TEST_F(PlayCommandTest, Profile7SpliceComposesTheEnhancementLayer) {
    const std::vector<DvRpuFrame> rpus = StreamRpus(Profile7Rpu(), 6);
    const fs::path file = Path("p7.hevc");
    ASSERT_EQ(SIGWEAVE::testing::MakeProfile7File(m_dir.Path(), file, 128, 72, rpus), "");
    const json result = Play(file);
    EXPECT_EQ(m_lastStatus, 0) << m_lastErr;
    EXPECT_EQ(result["profile"], "7");
    ExpectFramesOf(result, rpus, "compose-standard");
    const auto run = PlayRun({file.string(), "--log-dir", Path("log").string()});
    EXPECT_EQ(CountLines(run.out, " compose-standard yes "), rpus.size()) << run.out;
}

TEST_F(PlayCommandTest, MatroskaAndMp4CarryTheSameFramesAndStartSeeksToTheRightRpu) {
    const std::vector<DvRpuFrame> rpus = StreamRpus(Profile81Rpu(), 12);
    const fs::path raw = Path("p81.hevc");
    ASSERT_EQ(SIGWEAVE::testing::MakeSingleLayerFile(m_dir.Path(), raw, 128, 72, rpus, "8.1", 0), "");
    for (const char* name : {"p81.mkv", "p81.mp4"}) {
        SCOPED_TRACE(name);
        std::string log;
        ASSERT_EQ(
            SIGWEAVE::testing::RunTool({"ffmpeg", "-nostdin", "-y", "-v", "error", "-fflags", "+genpts", "-r",
                                        "24", "-i", raw.string(), "-c", "copy", Path(name).string()},
                                       60, &log),
            0)
            << log;
        ExpectFramesOf(Play(Path(name)), rpus, "reshape");
        EXPECT_EQ(m_lastStatus, 0) << m_lastErr;

        // From 0.3 s (between frames 7 and 8), three frames: 8, 9 and 10 with their own metadata.
        const json part = Play(Path(name), {"--start", "0.3", "--frames", "3"});
        ASSERT_EQ(part["perFrame"].size(), 3u) << m_lastErr;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(part["perFrame"][i]["index"], i);
            EXPECT_NEAR(part["perFrame"][i]["pts"].get<double>(), static_cast<double>(8 + i) / 24.0, 1e-3);
            EXPECT_EQ(part["perFrame"][i]["l1"]["min"], 8 + i);
        }
    }
}

TEST_F(PlayCommandTest, Profile7WithTheEnhancementLayerAsASecondTrack) {
    const std::vector<DvRpuFrame> rpus = StreamRpus(Profile7Rpu(), 6);
    const fs::path bl = Path("bl-rpu.hevc");
    const fs::path el = Path("el-track.hevc");
    ASSERT_EQ(SIGWEAVE::testing::MakeProfile7File(m_dir.Path(), bl, 128, 72, rpus, el), "");
    std::string log;
    ASSERT_EQ(
        SIGWEAVE::testing::RunTool({"ffmpeg",  "-nostdin", "-y", "-v", "error",     "-fflags",
                                    "+genpts", "-r",       "24", "-i", bl.string(), "-fflags",
                                    "+genpts", "-r",       "24", "-i", el.string(), "-map",
                                    "0",       "-map",     "1",  "-c", "copy",      Path("p7.mp4").string()},
                                   60, &log),
        0)
        << log;
    const json result = Play(Path("p7.mp4"));
    EXPECT_EQ(m_lastStatus, 0) << m_lastErr;
    EXPECT_EQ(result["profile"], "7");
    ExpectFramesOf(result, rpus, "compose-standard");
    // The text form names the two tracks, and every frame composed the enhancement layer.
    const auto run = PlayRun({Path("p7.mp4").string(), "--log-dir", Path("log").string()});
    EXPECT_NE(run.out.find("128x72 (two tracks)"), std::string::npos) << run.out;
    EXPECT_EQ(CountLines(run.out, " compose-standard yes "), rpus.size()) << run.out;
}

TEST_F(PlayCommandTest, ABrokenRpuIsARejectedFrameWithItsReasonAndTheOthersStillPlay) {
    std::vector<DvRpuFrame> rpus = StreamRpus(Profile7Rpu(), 5);
    const fs::path file = Path("p7.hevc");
    ASSERT_EQ(SIGWEAVE::testing::MakeProfile7File(m_dir.Path(), file, 128, 72, rpus), "");
    // Flip one bit of frame 2's stored CRC in the file.
    std::string bytes = SIGWEAVE::testing::ReadAll(file);
    const std::vector<uint8_t> nal = WriteRpuNal(rpus[2]);
    const size_t at = bytes.find(std::string(nal.begin(), nal.end()));
    ASSERT_NE(at, std::string::npos);
    bytes[at + nal.size() - 2] ^= 0x01;
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    const json result = Play(file);
    EXPECT_EQ(m_lastStatus, 1) << "a rejected frame is exit status 1";
    ASSERT_TRUE(result.is_object()) << m_lastErr;
    EXPECT_EQ(result["frames"], 4);
    EXPECT_EQ(result["rejected"], 1);
    const json& broken = result["perFrame"][2];
    EXPECT_TRUE(broken["dmHex"].is_null());
    EXPECT_EQ(broken["packets"], 0);
    EXPECT_EQ(broken["crcOk"], false);
    const std::string rejection = broken["rejection"].get<std::string>();
    EXPECT_EQ(rejection.rfind("RPU refused: CRC mismatch (stored ", 0), 0u) << rejection;
    EXPECT_NE(rejection.find("Dolby Vision tunnel: frame not packed (metadata missing or unreadable); the "
                             "previous frame is repeated."),
              std::string::npos)
        << rejection;
    for (size_t f : {0u, 1u, 3u, 4u}) {
        EXPECT_EQ(result["perFrame"][f]["crcOk"], true) << f;
        EXPECT_EQ(result["perFrame"][f]["l1"]["min"], f);
    }

    // The text form says the same, with the totals and the PNGs asked for.
    const auto run = PlayRun({file.string(), "--out", Path("pictures").string(), "--png", "1,3"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("total: 5 frame(s), 4 packed, 1 rejected, 2 scene refresh(es)"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("RPU refused: CRC mismatch"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::exists(Path("pictures") / "frame-1.png"));
    EXPECT_TRUE(fs::exists(Path("pictures") / "frame-3.png"));
    EXPECT_FALSE(fs::exists(Path("pictures") / "frame-2.png"));
}

TEST_F(PlayCommandTest, AFileThatIsNoVideoAndAnOutputTooLargeAreBadInput) {
    {
        std::ofstream out(Path("notes.txt"));
        out << "not a video\n";
    }
    // An output no texture can hold is refused before anything is allocated for it.
    const std::vector<DvRpuFrame> rpus = StreamRpus(Profile81Rpu(), 1);
    ASSERT_EQ(SIGWEAVE::testing::MakeSingleLayerFile(m_dir.Path(), Path("one.hevc"), 128, 72, rpus), "");
    const auto huge = PlayRun({Path("one.hevc").string(), "--output", "16386x16386"});
    EXPECT_EQ(huge.status, 2) << huge.err;
    EXPECT_NE(huge.err.find("above 16384 pixels per side"), std::string::npos) << huge.err;
    for (const fs::path& file : {Path("notes.txt"), Path("missing.mkv")}) {
        const auto run = PlayRun({file.string()});
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.err.rfind("sigweave-lab play: " + file.string() + ": ", 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

} // namespace
} // namespace SIGWEAVE::LAB
