// The sigweave-lab commands as a user runs them: the built binary on files in a temporary folder.
#include "lab/cli/picture_file.h"
#include "lab/cli/png_io.h"
#include "lab/streams/picture_generator.h"
#include "lab/streams/yuv_frame.h"
#include "sigweave/metadata/metadata.h"
#include "sigweave/metadata/testing/blob_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

extern char** environ;

namespace SIGWEAVE::LAB {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class LabCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("sigweave-lab-cmd-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string Path(const std::string& name) const { return (m_dir / name).string(); }

    // Runs sigweave-lab with the arguments, in the test's folder.
    RunResult Lab(std::vector<std::string> args,
                  const std::vector<std::string>& extraEnvironment = {}) const {
        std::vector<std::string> environment(extraEnvironment);
        for (char** entry = environ; *entry != nullptr; ++entry) {
            environment.emplace_back(*entry);
        }
        std::vector<char*> envp;
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        args.insert(args.begin(), SIGWEAVE_LAB_BINARY);
        args.insert(args.begin(), m_wrapper.begin(), m_wrapper.end());
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const std::string outPath = Path(".stdout");
        const std::string errPath = Path(".stderr");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, m_dir.c_str());
        pid_t pid = 0;
        RunResult result;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        result.out = Slurp(outPath);
        result.err = Slurp(errPath);
        return result;
    }

    void WriteBytes(const std::string& name, std::span<const std::byte> bytes) const {
        WriteFileBytes(Path(name), std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }

    // `count` frames of the gradient picture in the given layout.
    void WriteFrames(const std::string& name, uint32_t w, uint32_t h, DvRawFormat format, uint32_t count,
                     DvPicturePattern pattern = DvPicturePattern::Gradient) const {
        std::vector<std::byte> bytes;
        for (uint32_t f = 0; f < count; ++f) {
            const std::vector<std::byte> frame =
                EncodeRawFrame(GeneratePicture({.width = w, .height = h, .pattern = pattern}, f), format);
            bytes.insert(bytes.end(), frame.begin(), frame.end());
        }
        WriteBytes(name, bytes);
    }

    fs::path m_dir;
    std::vector<std::string> m_wrapper; // a program that runs the lab binary, e.g. a shell setting limits
};

std::string Hex(std::span<const uint8_t> bytes) {
    std::string text;
    char digits[3];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        text += digits;
    }
    return text;
}

// One line on stderr, exit status 2, for every kind of bad input.
TEST_F(LabCommandsTest, BadInputIsOneLineAndExitTwo) {
    WriteBytes("blob.bin", WriteMetadataBlob(TypicalBlobDescription()));
    DvBlobDescription broken = TypicalBlobDescription();
    broken.layout.root_header_offset = 40;
    WriteBytes("broken.bin", WriteMetadataBlob(broken));
    WriteBytes("empty.bin", {});
    WriteFrames("two.p010", 128, 48, DvRawFormat::P010le, 2); // 6144 pixels: room for two packets
    WriteFrames("half.p010", 8, 4, DvRawFormat::P010le, 2);
    std::vector<std::byte> cut =
        EncodeRawFrame(GeneratePicture({.width = 128, .height = 48}, 0), DvRawFormat::P010le);
    cut.resize(cut.size() + 100); // a frame and a bit of the next
    WriteBytes("cut.p010", cut);
    const std::vector<uint8_t> dump = {16, 0, 0, 0, 8, 0, 0, 0, 28, 0, 0, 0, 1, 2, 3};
    WriteFileBytes(Path("cut.raw"), dump);
    std::ofstream(Path("bad.json")) << "{\"header\": ";
    std::ofstream(Path("typo.json")) << R"({"colour": {"source_max_pq": 5000, "sorce_min_pq": 1}})";

    const std::vector<std::string> pack = {"pack",   "--metadata", "blob.bin", "--base", "two.p010",
                                           "--size", "128x48",     "--out",    "o.png"};
    // The pack command line above with some options replaced or added (pairs of option and value).
    const auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = pack;
        for (size_t i = 0; i + 1 < extra.size(); i += 2) {
            const auto at = std::find(args.begin(), args.end(), extra[i]);
            if (at != args.end()) {
                *(at + 1) = extra[i + 1];
            } else {
                args.push_back(extra[i]);
                args.push_back(extra[i + 1]);
            }
        }
        return args;
    };
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"nosuch"}, "unknown command 'nosuch'"},
        {{"pack", "--base", "two.p010", "--size", "128x48", "--out", "o.png"}, "--metadata is required"},
        {with({"--metadata", "missing.bin"}), "missing.bin: cannot open"},
        {with({"--metadata", "empty.bin"}), "empty.bin: the metadata file is empty"},
        {with({"--base", "missing.p010"}), "missing.p010: cannot open"},
        {with({"--size", "15x8"}), "--size 15x8: a 4:2:0 picture needs an even width and height"},
        {with({"--size", "16"}), "--size '16' is not a size"},
        {with({"--size", "256x64"}), "less than one frame"}, // wrong size
        {with({"--size", "10x10"}),
         "the last frame is truncated, or the size or format is wrong"}, // 3 x 8 x 4 does not divide
        {with({"--base", "cut.p010"}), "not a whole number of frames"},  // truncated raw input
        {with({"--frames", "3"}), "two.p010: holds 2 frame(s), 3 asked for"},
        {with({"--format", "nv12"}), "--format 'nv12' is neither p010le nor yuv420p10le"},
        {with({"--format", "yuv420p10le"}), "above 10 bits (is the file really yuv420p10le?)"},
        {with({"--rect", "0,1,16,8"}), "--rect 0,1,16,8 must be a non-empty rectangle of even values"},
        {with({"--rect", "0,0,130,48"}), "inside the 128x48 output"},
        {with({"--enhancement", "half.p010"}), "--enhancement and --enhancement-size go together"},
        {with({"--enhancement", "two.p010", "--enhancement-size", "12x8"}),
         "--enhancement-size 12x8 must be the base layer's size or half of it"},
        {with({"--metadata", "broken.bin"}), "frame 0 was not packed"},
        {with({"--size", "32x8"}), "the 32x8 output has 256 pixels, a metadata packet needs 3072"},
        {with({"--output", "64x48"}), "the 64x48 output has 3072 pixels, the 129 metadata bytes need 6144"},
        {with({"--gui", "missing.png"}), "missing.png: cannot open"},
        // Refused from the option alone: an output this large would need gigabytes before the library
        // refuses it (textures have at most 16384 pixels per side).
        {with({"--output", "16386x16384"}), "--output 16386x16384: above 16384 pixels per side"},
        {with({"--size", "16386x8"}), "--size 16386x8: above 16384 pixels per side"},
        // A control character in a value or path is shown escaped, so the error stays one line.
        {with({"--size", "64\nx"}), "--size '64\\nx' is not a size"},
        {{"inspect", "a\r\nb.png"}, "a\\r\\nb.png: cannot open"},
        // An empty value is a bad value, not a missing option.
        {with({"--rect", ""}), "--rect '' is not a rectangle"},
        {with({"--output", ""}), "--output '' is not a size"},
        // Endless inputs are cut off instead of being read until memory runs out.
        {with({"--metadata", "/dev/zero"}), "/dev/zero: more than"},
        {with({"--gui", "/dev/zero"}), "/dev/zero: neither a PNG nor a raw frame dump"},
        {{"inspect", "/dev/zero"}, "/dev/zero: neither a PNG nor a raw frame dump"},
        {{"blob", "--from", "/dev/zero", "--out", "b.bin"}, "/dev/zero: more than"},
        {{"inspect", "missing.png"}, "missing.png: cannot open"},
        {{"inspect", "."}, ".: is a folder, not a file"},
        {with({"--metadata", "."}), ".: is a folder, not a file"},
        {{"inspect", "cut.raw"}, "needs 524 bytes, got 15 (truncated)"},
        {{"inspect", "two.p010"}, "neither a PNG nor a raw frame dump"},
        {{"inspect"}, "PICTURE is required"},
        {{"blob", "--from", "missing.json", "--out", "b.bin"}, "missing.json: cannot open"},
        {{"blob", "--from", "bad.json", "--out", "b.bin"}, "bad.json: not JSON"},
        {{"blob", "--from", "typo.json", "--out", "b.bin"}, "typo.json: colour.sorce_min_pq: unknown field"},
        {{"demo", "--frames", "0"}, "--frames"},
        {{"demo", "--bogus"}, "--bogus"},
    };
    for (const Case& c : cases) {
        const RunResult r = Lab(c.args);
        std::string command;
        for (const std::string& arg : c.args) {
            command += arg + " ";
        }
        EXPECT_EQ(r.status, 2) << command << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << command << "\nstderr: " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << command << "\nstderr: " << r.err;
        EXPECT_FALSE(fs::exists(Path("o.png"))) << command;
        fs::remove(Path("o.png"));
    }
}

// pack -> inspect gives back exactly the DM bytes the metadata module builds for the blob, and both raw
// layouts of the same picture pack to the same bytes.
TEST_F(LabCommandsTest, PackThenInspectRoundTripsTheDmBytes) {
    const std::vector<std::byte> blob = WriteMetadataBlob(TypicalBlobDescription());
    WriteBytes("blob.bin", blob);
    WriteFrames("in.p010", 128, 64, DvRawFormat::P010le, 2);
    WriteFrames("in.yuv", 128, 64, DvRawFormat::Yuv420p10le, 2);

    const RunResult packed = Lab({"pack", "--metadata", "blob.bin", "--base", "in.p010", "--size", "128x64",
                                  "--frames", "2", "--out", "p.png"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    const RunResult raw = Lab({"pack", "--metadata", "blob.bin", "--base", "in.yuv", "--size", "128x64",
                               "--format", "yuv420p10le", "--frames", "2", "--raw", "--out", "p.raw"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(ReadPictureFile(Path("p.png"), false).image.pixels,
              ReadPictureFile(Path("p.raw"), false).image.pixels);

    // No frame options: the DM bytes are those of the blob with the level 5 block zeroed.
    DvDmMetadata dm = BuildDmMetadata(blob, 0, 0);
    ASSERT_TRUE(dm.valid);
    ASSERT_TRUE(ApplyActiveArea(dm.bytes, std::nullopt));
    for (const char* picture : {"p.png", "p.raw"}) {
        const RunResult inspected = Lab({"inspect", picture, "--json"});
        ASSERT_EQ(inspected.status, 0) << inspected.err;
        const json report = json::parse(inspected.out);
        EXPECT_EQ(report["dm_bytes"], Hex(dm.bytes.Span())) << picture;
        EXPECT_TRUE(report["ok"].get<bool>());
        EXPECT_EQ(report["packets"].size(), 2u);
    }
    // The metadata command reports the same bytes as the ones that will be sent.
    const RunResult metadata = Lab({"metadata", "blob.bin", "--json"});
    ASSERT_EQ(metadata.status, 0) << metadata.err;
    EXPECT_EQ(json::parse(metadata.out)["final"]["hex"], Hex(dm.bytes.Span()));
}

// The library's own SWV_DUMP_AT dump of a packed frame is what `pack --raw` writes for that frame, and
// inspect reads it.
TEST_F(LabCommandsTest, LibraryFrameDumpMatchesPackRawAndInspects) {
    WriteBytes("blob.bin", WriteMetadataBlob(TypicalBlobDescription()));
    WriteFrames("in.p010", 128, 64, DvRawFormat::P010le, 3);
    const RunResult dumped = Lab({"pack", "--metadata", "blob.bin", "--base", "in.p010", "--size", "128x64",
                                  "--frames", "3", "--out", "p.png"},
                                 {"SWV_DUMP_AT=2", "TMP=" + m_dir.string()});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    ASSERT_TRUE(fs::exists(Path("swv_frame.raw")));
    const RunResult second = Lab({"pack", "--metadata", "blob.bin", "--base", "in.p010", "--size", "128x64",
                                  "--frames", "2", "--raw", "--out", "second.raw"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(ReadFileBytes(Path("swv_frame.raw")), ReadFileBytes(Path("second.raw")));

    const RunResult inspected = Lab({"inspect", "swv_frame.raw", "--json"});
    ASSERT_EQ(inspected.status, 0) << inspected.err;
    const json report = json::parse(inspected.out);
    EXPECT_EQ(report["picture"]["kind"], "raw");
    EXPECT_EQ(report["picture"]["dxgi_format"], 28);
}

TEST_F(LabCommandsTest, PackHonoursRectangleFrameOptionsEnhancementLayerAndGui) {
    WriteBytes("dual.bin", WriteMetadataBlob(DualLayerMmrBlobDescription()));
    WriteFrames("bl.p010", 64, 32, DvRawFormat::P010le, 1);
    WriteFrames("el.p010", 32, 16, DvRawFormat::P010le, 1, DvPicturePattern::Residual);
    // Half the output is covered by an opaque GUI; the metadata rows stay readable under it.
    DvImage8 gui{128, 64, 4, std::vector<uint8_t>(128 * 64 * 4, 0)};
    for (size_t i = 0; i < gui.pixels.size() / 2; i += 4) {
        gui.pixels[i] = 255;
        gui.pixels[i + 3] = 255;
    }
    WritePng(Path("gui.png"), gui);

    const RunResult r = Lab({"pack",       "--metadata", "dual.bin",      "--base",  "bl.p010",
                             "--size",     "64x32",      "--enhancement", "el.p010", "--enhancement-size",
                             "32x16",      "--output",   "128x64",        "--rect",  "0,8,64,40",
                             "--top-left", "--gui",      "gui.png",       "--out",   "p.png",
                             "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json result = json::parse(r.out);
    EXPECT_EQ(result["mode"], "compose-standard");
    EXPECT_EQ(result["enhancement_composed"], 1);
    EXPECT_EQ(result["scene_refresh"], 1); // frame options set: a new stream
    // The level 5 block describes the rectangle in the 128x64 output.
    EXPECT_EQ(result["active_area"], json::parse("[0, 64, 8, 24]"));
    EXPECT_TRUE(result["gui"].get<bool>());

    const RunResult inspected = Lab({"inspect", "p.png", "--json"});
    ASSERT_EQ(inspected.status, 0) << inspected.err;
    const json report = json::parse(inspected.out);
    EXPECT_EQ(report["stats"]["active_area"],
              json::parse(R"({"left": 0, "top": 8, "right": 64, "bottom": 40})"));
    EXPECT_EQ(report["dm"]["scene_refresh_flag"], 1);
}

// A television must not take damaged metadata: one flipped bit in one repeat, or in all three.
TEST_F(LabCommandsTest, InspectFindsDamagedPackets) {
    WriteBytes("blob.bin", WriteMetadataBlob(TypicalBlobDescription()));
    WriteFrames("in.p010", 128, 64, DvRawFormat::P010le, 1);
    ASSERT_EQ(Lab({"pack", "--metadata", "blob.bin", "--base", "in.p010", "--size", "128x64", "--raw",
                   "--out", "p.raw"})
                  .status,
              0);
    const std::vector<uint8_t> good = ReadFileBytes(Path("p.raw"));
    struct Case {
        std::vector<uint32_t> pixels; // pixel indices whose parity is flipped
        const char* problem;
    };
    // Pixel 40 carries bit 40 of packet 0's first repeat; +1024 and +2048 are the same bit repeated.
    const Case cases[] = {{{1024 + 40}, "repeats differ"}, {{40, 1024 + 40, 2048 + 40}, "CRC"}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        for (uint32_t pixel : c.pixels) {
            bytes[kDumpHeaderBytes + 4 * pixel + 1] ^= 1; // G bit 0: Y bit 4, the pixel's parity flips
        }
        WriteFileBytes(Path("bad.raw"), bytes);
        const RunResult r = Lab({"inspect", "bad.raw", "--json"});
        EXPECT_EQ(r.status, 1) << c.problem;
        const json report = json::parse(r.out);
        EXPECT_FALSE(report["ok"].get<bool>());
        EXPECT_NE(report["problem"].get<std::string>().find(c.problem), std::string::npos)
            << report["problem"];
    }
}

// inspect reads a picture from a pipe (e.g. `inspect <(ssh host cat swv_frame.raw)`) as from a file.
TEST_F(LabCommandsTest, InspectReadsAPictureFromAPipe) {
    WriteBytes("blob.bin", WriteMetadataBlob(TypicalBlobDescription()));
    WriteFrames("in.p010", 128, 48, DvRawFormat::P010le, 1);
    for (const char* picture : {"p.png", "p.raw"}) {
        std::vector<std::string> args = {"pack",   "--metadata", "blob.bin", "--base", "in.p010",
                                         "--size", "128x48",     "--out",    picture};
        if (std::string_view(picture).ends_with(".raw")) {
            args.push_back("--raw");
        }
        ASSERT_EQ(Lab(args).status, 0) << picture;
        const RunResult direct = Lab({"inspect", picture, "--json"});
        ASSERT_EQ(direct.status, 0) << picture << "\n" << direct.err;

        fs::remove(Path("pipe"));
        ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
        m_wrapper = {"/bin/sh", "-c", std::string("cat ") + picture + " > pipe & exec \"$0\" \"$@\""};
        const RunResult piped = Lab({"inspect", "pipe", "--json"});
        m_wrapper.clear();
        // Had the command not opened the pipe, this releases the writer waiting for a reader.
        const int release = ::open(Path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
        if (release >= 0) {
            ::close(release);
        }
        ASSERT_EQ(piped.status, 0) << picture << "\n" << piped.err;
        json a = json::parse(direct.out);
        json b = json::parse(piped.out);
        a.erase("picture");
        b.erase("picture");
        EXPECT_EQ(a, b) << picture;
    }
}

// A write that fails half-way (here: the file size limit) leaves neither a partial file nor a damaged
// earlier one behind.
TEST_F(LabCommandsTest, AFailedWriteLeavesNoPartialFile) {
    WriteBytes("blob.bin", WriteMetadataBlob(TypicalBlobDescription()));
    WriteFrames("two.p010", 128, 48, DvRawFormat::P010le, 1);
    std::ofstream(Path("d.json")) << "{}";
    const std::vector<std::string> pack = {"pack",     "--metadata", "blob.bin", "--base",
                                           "two.p010", "--size",     "128x48"};
    struct Case {
        std::vector<std::string> args;
        std::string target;
        bool existing; // the target holds an earlier result that must survive
    };
    std::vector<Case> cases = {
        {pack, "o.png", false},
        {pack, "o.raw", false},
        {pack, "old.png", true},
        {{"blob", "--from", "d.json"}, "o.bin", false},
        {{"blob", "--from", "d.json"}, "old.bin", true},
    };
    // Files above one 512-byte block cannot be written; the ignored signal makes the write fail instead.
    m_wrapper = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\""};
    for (Case& c : cases) {
        if (c.existing) {
            std::ofstream(Path(c.target)) << "earlier";
        }
        c.args.insert(c.args.end(), {"--out", c.target});
        if (c.target.ends_with(".raw")) {
            c.args.push_back("--raw");
        }
        const auto names = [&] {
            std::set<std::string> list = {".stdout", ".stderr"}; // the command's own output
            for (const fs::directory_entry& entry : fs::directory_iterator(m_dir)) {
                list.insert(entry.path().filename().string());
            }
            return list;
        };
        const std::set<std::string> before = names();
        const RunResult r = Lab(c.args);
        EXPECT_EQ(r.status, 2) << c.target << "\n" << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.target << "\n" << r.err;
        EXPECT_EQ(names(), before) << c.target;
        if (c.existing) {
            EXPECT_EQ(Slurp(Path(c.target)), "earlier") << c.target;
        } else {
            EXPECT_FALSE(fs::exists(Path(c.target))) << c.target;
        }
    }
}

TEST_F(LabCommandsTest, InspectOfAPictureWithoutTunnelReportsFailure) {
    WritePng(Path("grey.png"), DvImage8{64, 64, 3, std::vector<uint8_t>(64 * 64 * 3, 128)});
    const RunResult r = Lab({"inspect", "grey.png", "--json"});
    EXPECT_EQ(r.status, 1) << r.err;
    const json report = json::parse(r.out);
    EXPECT_FALSE(report["ok"].get<bool>());
    EXPECT_FALSE(report["problem"].get<std::string>().empty());
}

TEST_F(LabCommandsTest, DemoPacksEveryStreamWithCorrectCrcs) {
    const RunResult r = Lab({"demo", "--frames", "5", "--scene-length", "2", "--out", "pictures", "--json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const json result = json::parse(r.out);
    ASSERT_EQ(result["streams"].size(), 6u);
    for (const json& stream : result["streams"]) {
        const std::string name = stream["stream"];
        EXPECT_TRUE(stream["crc_all_ok"].get<bool>()) << name << ": " << stream["problem"];
        EXPECT_EQ(stream["packed"], 5) << name;
        EXPECT_EQ(stream["mode"], stream["expected_mode"]) << name;
        EXPECT_TRUE(fs::exists(m_dir / "pictures" / (name + ".png"))) << name;
        if (name == "letterbox") {
            EXPECT_EQ(stream["active_area"], json::parse(R"(["0,0,46,48"])"));
        }
        if (name == "scene-changes") {
            // Scenes start at frames 0, 2, 4; frame 1 is also marked (the new stream's first position).
            EXPECT_EQ(stream["scene_refreshes"], 4);
            EXPECT_GE(stream["sequence_numbers"].size(), 4u);
        }
        if (name == "dual-mmr-nlq" || name == "el-half-size") {
            EXPECT_EQ(stream["enhancement_composed"], 5) << name;
        }
    }
    // Long runs show progress on stderr, not on stdout.
    EXPECT_EQ(r.err.find("frame"), std::string::npos) << r.err; // 5 frames is not a long run
}

} // namespace
} // namespace SIGWEAVE::LAB
