// The sigweave-lab commands as a user runs them: the built binary on files in a temporary folder.
#include "lab/cli/picture_file.h"
#include "lab/cli/png_io.h"
#include "lab/streams/picture_generator.h"
#include "lab/streams/yuv_frame.h"
#include "sigweave/metadata/metadata.h"
#include "sigweave/metadata/testing/blob_writer.h"
#include "tests/native/lab/lab_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

extern char** environ;

namespace SIGWEAVE::LAB {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using RunResult = SIGWEAVE::testing::DvLabRun;
using SIGWEAVE::testing::ReadAll;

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
        return SIGWEAVE::testing::RunLab(
            std::move(args),
            {.folder = m_dir, .inFolder = true, .wrapper = m_wrapper, .extraEnvironment = extraEnvironment});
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

// A PNG whose header says width x height, with a few bytes of image data (far fewer than the size needs).
std::vector<uint8_t> GiantPngHeader(uint32_t width, uint32_t height) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const auto chunk = [&](const char* type, std::vector<uint8_t> data) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            png.push_back(static_cast<uint8_t>(data.size() >> shift));
        }
        std::vector<uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        png.insert(png.end(), body.begin(), body.end());
        const uLong crc = crc32(0, body.data(), static_cast<uInt>(body.size()));
        for (int shift = 24; shift >= 0; shift -= 8) {
            png.push_back(static_cast<uint8_t>(crc >> shift));
        }
    };
    std::vector<uint8_t> ihdr;
    for (const uint32_t value : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            ihdr.push_back(static_cast<uint8_t>(value >> shift));
        }
    }
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0}); // 8-bit RGBA
    chunk("IHDR", ihdr);
    uint8_t zeros[64] = {};
    uLongf size = compressBound(sizeof zeros);
    std::vector<uint8_t> idat(size);
    compress(idat.data(), &size, zeros, sizeof zeros);
    idat.resize(size);
    chunk("IDAT", idat);
    chunk("IEND", {});
    return png;
}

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
    std::ofstream(Path("nul.json"), std::ios::binary) << std::string("{}\0garbage", 10);
    std::ofstream(Path("dup.json")) << R"({"colour": {"source_max_pq": 5000, "source_max_pq": 1}})";
    // 64 extension records 16 MiB apart: a 1 KB description of a 1 GB blob.
    json huge = {{"layout", {{"ext_at", 16777216}, {"ext_stride", 16777216}}}, {"ext_blocks", json::array()}};
    for (int i = 0; i < 64; ++i) {
        huge["ext_blocks"].push_back({{"level", 1}});
    }
    std::ofstream(Path("huge.json")) << huge.dump();
    WriteFrames("nine.p010", 128, 48, DvRawFormat::P010le, 9);
    WriteFileBytes(Path("giant.png"), GiantPngHeader(16384, 16384));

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
        // A GUI picture is checked from its header, before gigabytes are decoded.
        {with({"--gui", "giant.png"}), "giant.png: a PNG of 16384x16384 pixels, larger than 128x48"},
        // An odd output fails before packing, with the option's name (not as a failed frame).
        {with({"--output", "129x64"}), "--output 129x64: the packed picture needs an even width and height"},
        // The output is checked before the frames are packed (no progress lines, one error line).
        {with({"--base", "nine.p010", "--frames", "9", "--out", "missing/o.png"}),
         "missing/o.png: cannot create"},
        // Numbers are plain decimal.
        {with({"--frames", "010"}), "--frames: value '010' is not a decimal number"},
        {with({"--frames", "0x2"}), "is not a decimal number"},
        {with({"--frames", "abc"}), "is not a decimal number"},
        {with({"--frames", "1000001"}), "is not in 1..1000000"},
        {{"demo", "--threads", "08"}, "--threads: value '08' is not a decimal number"},
        {{"metadata", "blob.bin", "--sequence", "0x1"}, "is not a decimal number"},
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
        {{"metadata", "/dev/zero"}, "/dev/zero: more than 16777216 bytes"},
        {{"inspect", "missing.png"}, "missing.png: cannot open"},
        {{"inspect", "."}, ".: is a folder, not a file"},
        {with({"--metadata", "."}), ".: is a folder, not a file"},
        {{"inspect", "cut.raw"}, "needs 524 bytes, got 15 (truncated)"},
        {{"inspect", "two.p010"}, "neither a PNG nor a raw frame dump"},
        {{"inspect"}, "PICTURE is required"},
        {{"blob", "--from", "missing.json", "--out", "b.bin"}, "missing.json: cannot open"},
        {{"blob", "--from", "bad.json", "--out", "b.bin"}, "bad.json: not JSON"},
        {{"blob", "--from", "typo.json", "--out", "b.bin"}, "typo.json: colour.sorce_min_pq: unknown field"},
        {{"blob", "--from", "nul.json", "--out", "b.bin"}, "nul.json: not JSON (a NUL byte at offset 2)"},
        {{"blob", "--from", "dup.json", "--out", "b.bin"},
         "dup.json: duplicate key 'source_max_pq' in colour"},
        {{"blob", "--from", "huge.json", "--out", "b.bin"},
         "huge.json: the blob would be 1090519040 bytes, more than the 16777216 (16 MiB)"},
        // A geometry that cannot place the picture is the user's bad value.
        {{"metadata", "blob.bin", "--geometry", "0,0,0,0,0,0,0,0"},
         "--geometry 0,0,0,0,0,0,0,0: the source size SW,SH must not be zero"},
        {{"metadata", "blob.bin", "--geometry", "16,9,64,36,0,0,65,36"},
         "must lie inside the OW x OH output"},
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
        // One form for every command's line, as for its failures: "sigweave-lab <command>: ".
        const std::string prefix =
            c.args[0] == "nosuch" ? "sigweave-lab: " : "sigweave-lab " + c.args[0] + ": ";
        EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
        EXPECT_FALSE(fs::exists(Path("o.png"))) << command;
        fs::remove(Path("o.png"));
    }
}

// Blobs and descriptions may come from a pipe (a process substitution, /dev/stdin): each command reads
// them as it reads the same file.
TEST_F(LabCommandsTest, BlobsAndDescriptionsComeFromAPipe) {
    WriteBytes("blob.bin", WriteMetadataBlob(TypicalBlobDescription()));
    WriteFrames("in.p010", 128, 48, DvRawFormat::P010le, 1);
    std::ofstream(Path("d.json")) << R"({"colour": {"source_max_pq": 3079}})";
    struct Case {
        const char* input;
        std::vector<std::string> args; // "IN" stands for the input
    };
    const Case cases[] = {
        {"blob.bin", {"metadata", "IN", "--json"}},
        {"blob.bin",
         {"pack", "--metadata", "IN", "--base", "in.p010", "--size", "128x48", "--out", "p.png", "--json"}},
        {"d.json", {"blob", "--from", "IN", "--out", "d.bin", "--json"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        std::replace(args.begin(), args.end(), std::string("IN"), std::string(c.input));
        const RunResult direct = Lab(args);
        ASSERT_EQ(direct.status, 0) << args[0] << ": " << direct.err;
        std::replace(args.begin(), args.end(), std::string(c.input), std::string("/dev/stdin"));
        m_wrapper = {"/bin/sh", "-c", std::string("cat ") + c.input + " | \"$0\" \"$@\""};
        const RunResult piped = Lab(args);
        m_wrapper.clear();
        EXPECT_EQ(piped.status, 0) << args[0] << ": " << piped.err;
        EXPECT_EQ(piped.out, direct.out) << args[0];
    }
}

// Descriptions far deeper or longer than any real one (a 1.2 MB file nested 200,000 deep, an array of
// 200,000 records) are refused as bad input while they are read, before memory or time is spent on them.
// The timeout only keeps a run that would spend them from hanging the suite.
TEST_F(LabCommandsTest, BlobRefusesDescriptionsDeeperOrLongerThanAnyRealOne) {
    const auto repeat = [](std::string_view piece, std::size_t count) {
        std::string text;
        text.reserve(piece.size() * count);
        for (std::size_t i = 0; i < count; ++i) {
            text += piece;
        }
        return text;
    };
    std::ofstream(Path("deep.json")) << repeat(R"({"a":)", 200000) << "0" << repeat("}", 200000);
    std::ofstream(Path("long.json")) << R"({"ext_blocks": [)" << repeat(R"({"level": 1}, )", 200000)
                                     << R"({"level": 1}]})";
    const std::pair<const char*, const char*> cases[] = {
        {"deep.json", "deep.json: a.a.a.a.a.a.a.a.a.a.a.a.a.a.a: nested deeper than 16 levels"},
        {"long.json", "long.json: ext_blocks: more than 64 values in an array"},
    };
    for (const auto& [file, message] : cases) {
        const RunResult r =
            SIGWEAVE::testing::RunLab({"blob", "--from", file, "--out", "b.bin"},
                                      {.folder = m_dir, .inFolder = true, .timeoutSeconds = 120});
        EXPECT_EQ(r.status, 2) << file << ": " << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(Path("b.bin")));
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
        EXPECT_EQ(report["dmBytes"], Hex(dm.bytes.Span())) << picture;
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
    EXPECT_EQ(report["picture"]["dxgiFormat"], 28);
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
    EXPECT_EQ(result["enhancementComposed"], 1);
    EXPECT_EQ(result["sceneRefresh"], 1); // frame options set: a new stream
    // The level 5 block describes the rectangle in the 128x64 output.
    EXPECT_EQ(result["activeArea"], json::parse("[0, 64, 8, 24]"));
    EXPECT_TRUE(result["gui"].get<bool>());

    const RunResult inspected = Lab({"inspect", "p.png", "--json"});
    ASSERT_EQ(inspected.status, 0) << inspected.err;
    const json report = json::parse(inspected.out);
    EXPECT_EQ(report["stats"]["activeArea"],
              json::parse(R"({"left": 0, "top": 8, "right": 64, "bottom": 40})"));
    EXPECT_EQ(report["dm"]["sceneRefreshFlag"], 1);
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
            list.erase("sigweave-log"); // the library's log folder
            return list;
        };
        const std::set<std::string> before = names();
        const RunResult r = Lab(c.args);
        EXPECT_EQ(r.status, 2) << c.target << "\n" << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.target << "\n" << r.err;
        EXPECT_EQ(names(), before) << c.target;
        if (c.existing) {
            EXPECT_EQ(ReadAll(Path(c.target)), "earlier") << c.target;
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

// demo checks every input before it creates anything: a log folder it refuses leaves no --out folder.
TEST_F(LabCommandsTest, DemoRefusesItsInputsBeforeCreatingAnything) {
    fs::create_directories(m_dir / "victim");
    fs::create_directory_symlink(m_dir / "victim", m_dir / "link");
    std::ofstream(Path("file")) << "x";
    fs::create_directories(m_dir / "open");
    fs::permissions(m_dir / "open", fs::perms::all);
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--log-dir", "link"}, "link: is a symbolic link"},
        {{"--log-dir", "file"}, "file: exists and is not a folder"},
        {{"--log-dir", "open"}, "open: the folder belongs to another user or others may write into it"},
        {{"--log-dir", "file/logs"}, "file/logs: cannot create the folder"},
        {{"--out", "file/pictures"}, "file/pictures: cannot create the folder"},
    };
    for (const auto& [extra, message] : cases) {
        std::vector<std::string> args = {"demo", "--frames", "1", "--out", "fresh/pictures"};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = Lab(args);
        EXPECT_EQ(r.status, 2) << extra[1] << ": " << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(m_dir / "fresh")) << extra[1];
    }
    EXPECT_TRUE(fs::is_empty(m_dir / "victim"));
}

TEST_F(LabCommandsTest, DemoPacksEveryStreamWithCorrectCrcs) {
    const RunResult r = Lab({"demo", "--frames", "5", "--scene-length", "2", "--out", "pictures", "--json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const json result = json::parse(r.out);
    ASSERT_EQ(result["streams"].size(), 6u);
    for (const json& stream : result["streams"]) {
        const std::string name = stream["stream"];
        EXPECT_TRUE(stream["crcAllOk"].get<bool>()) << name << ": " << stream["problem"];
        EXPECT_EQ(stream["packed"], 5) << name;
        EXPECT_EQ(stream["mode"], stream["expectedMode"]) << name;
        EXPECT_TRUE(fs::exists(m_dir / "pictures" / (name + ".png"))) << name;
        if (name == "letterbox") {
            EXPECT_EQ(stream["activeArea"], json::parse("[[0, 0, 46, 48]]"));
        }
        if (name == "scene-changes") {
            // Scenes start at frames 0, 2, 4; frame 1 is also marked (the new stream's first position).
            EXPECT_EQ(stream["sceneRefreshes"], 4);
            EXPECT_GE(stream["sequenceNumbers"].size(), 4u);
        }
        if (name == "dual-mmr-nlq" || name == "el-half-size") {
            EXPECT_EQ(stream["enhancementComposed"], 5) << name;
        }
    }
    // Long runs show progress on stderr, not on stdout.
    EXPECT_EQ(r.err.find("frame"), std::string::npos) << r.err; // 5 frames is not a long run
}

// A path that is not UTF-8 is written escaped in the JSON of every command; a legal name of up to 255
// bytes is writable although the temporary file beside it needs a suffix.
// A path the user gives reaches the terminal escaped by the one rule, in every command's text, JSON and
// error output: a newline, ESC, a C1 CSI, a right-to-left override and a byte outside UTF-8 in a name.
TEST_F(LabCommandsTest, PathsReachTheTerminalEscapedByOneRule) {
    WriteBytes("blob.bin", WriteMetadataBlob(TypicalBlobDescription()));
    WriteFrames("in.p010", 128, 48, DvRawFormat::P010le, 1);
    std::ofstream(Path("d.json")) << "{}";
    const std::string name = "e\n\x1b[31mX\xc2\x9b\xe2\x80\xae\xff";
    const std::string shown = "e\\n\\x1b[31mX\\u009b\\u202e\\xff";
    const std::vector<std::string> pack = {"pack",    "--metadata", "blob.bin", "--base",
                                           "in.p010", "--size",     "128x48",   "--out"};
    struct Case {
        std::vector<std::string> args;
        std::string says; // in the text output
    };
    const Case cases[] = {
        {{"blob", "--from", "d.json", "--out", name + ".bin"}, shown + ".bin: "},
        {{pack.begin(), pack.end()}, ""}, // completed below
        {{"inspect", name + ".png"}, shown + ".png: PNG 128x48"},
        {{"demo", "--frames", "1", "--out", name}, "pictures: " + shown + "/<stream>.png"},
    };
    for (Case c : cases) {
        if (c.args[0] == "pack") {
            c.args.push_back(name + ".png");
            c.says = shown + ".png: 128x48 1 frame(s)";
        }
        const RunResult text = Lab(c.args);
        ASSERT_EQ(text.status, 0) << c.args[0] << ": " << text.err;
        EXPECT_EQ(SIGWEAVE::testing::HiddenCharacterAt(text.out), std::string::npos) << text.out;
        EXPECT_NE(text.out.find(c.says), std::string::npos) << text.out;
        c.args.push_back("--json");
        const RunResult j = Lab(c.args);
        ASSERT_EQ(j.status, 0) << c.args[0] << ": " << j.err;
        EXPECT_EQ(SIGWEAVE::testing::HiddenCharacterAt(j.out), std::string::npos) << j.out;
        const std::string value = "e\n\x1b[31mX\xc2\x9b\xe2\x80\xae\\xff"; // the byte as \xff
        EXPECT_NE(j.out.find("\\u009b\\u202e"), std::string::npos) << j.out;
        const json parsed = json::parse(j.out);
        const std::string path = c.args[0] == "inspect" ? parsed["picture"]["path"]
                                 : c.args[0] == "demo"  ? parsed["streams"][0]["png"]
                                                        : parsed["out"];
        EXPECT_EQ(path.substr(0, value.size()), value) << c.args[0];
    }
    for (const std::vector<std::string>& args : {std::vector<std::string>{"inspect", "missing-" + name},
                                                 {"metadata", "missing-" + name},
                                                 {"blob", "--from", "missing-" + name, "--out", "b.bin"},
                                                 {"edid", "missing-" + name}}) {
        const RunResult r = Lab(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(SIGWEAVE::testing::HiddenCharacterAt(r.err), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("missing-" + shown), std::string::npos) << r.err;
    }
}

TEST_F(LabCommandsTest, OutputNamesThatAreNotUtf8OrNearTheLimitAreWritten) {
    WriteBytes("blob.bin", WriteMetadataBlob(TypicalBlobDescription()));
    WriteFrames("in.p010", 128, 48, DvRawFormat::P010le, 1);
    std::ofstream(Path("d.json")) << "{}";
    const std::vector<std::string> pack = {"pack",    "--metadata", "blob.bin", "--base",
                                           "in.p010", "--size",     "128x48"};
    const std::string latin1 = "caf\xe9.png"; // "café" in ISO 8859-1
    struct Case {
        std::vector<std::string> args;
        std::string file;      // that must exist afterwards
        const char* key;       // the JSON key naming it ("" for no JSON)
        std::string jsonValue; // what that key holds
    };
    std::vector<Case> cases = {
        {pack, latin1, "out", "caf\\xe9.png"},
        {pack, std::string(251, 'p') + ".png", "", ""},
        {pack, std::string(251, 'r') + ".raw", "", ""},
        {{"blob", "--from", "d.json"}, "\xff.bin", "out", "\\xff.bin"},
        {{"blob", "--from", "d.json"}, std::string(255, 'b'), "", ""},
    };
    for (Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--out", c.file});
        if (c.file.ends_with(".raw")) {
            args.push_back("--raw");
        }
        if (*c.key != '\0') {
            args.push_back("--json");
        }
        const RunResult r = Lab(args);
        ASSERT_EQ(r.status, 0) << c.file << "\n" << r.err;
        EXPECT_TRUE(fs::exists(Path(c.file))) << c.file;
        if (*c.key != '\0') {
            EXPECT_EQ(json::parse(r.out)[c.key], c.jsonValue) << r.out;
        }
    }
    const RunResult inspected = Lab({"inspect", latin1, "--json"});
    ASSERT_EQ(inspected.status, 0) << inspected.err;
    EXPECT_EQ(json::parse(inspected.out)["picture"]["path"], "caf\\xe9.png");
    const RunResult demo = Lab({"demo", "--frames", "1", "--out", "d\xe9mo", "--json"});
    ASSERT_EQ(demo.status, 0) << demo.err;
    EXPECT_EQ(json::parse(demo.out)["streams"][0]["png"], "d\\xe9mo/bl-polynomial.png");
}

// The library's log goes to a folder of the user (beside --out, or --log-dir), created private; a link
// planted in the shared temp folder, or where the log folder would be, is never followed.
TEST_F(LabCommandsTest, TheLibraryLogStaysWhereItsUserControlsIt) {
    WriteBytes("blob.bin", WriteMetadataBlob(TypicalBlobDescription()));
    WriteFrames("in.p010", 128, 48, DvRawFormat::P010le, 1);
    fs::create_directories(m_dir / "shared");
    fs::create_directories(m_dir / "victim");
    fs::create_directory_symlink(m_dir / "victim", m_dir / "shared" / "sigweave-drives");
    // The shared temp folder is the default place of the library's files; no drive root is given.
    const std::vector<std::string> environment = {"TMPDIR=" + Path("shared"), "TMP=" + Path("shared"),
                                                  "SIGWEAVE_DRIVE_ROOT=", "PROGRAMDATA="};
    const std::vector<std::string> pack = {"pack",   "--metadata", "blob.bin", "--base", "in.p010",
                                           "--size", "128x48",     "--frames", "1"};
    const auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = pack;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    fs::create_directories(m_dir / "out");
    const RunResult r = Lab(with({"--out", "out/p.png"}), environment);
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path log = m_dir / "out" / "sigweave-log" / "C" / "ProgramData" / "LumaForge" / "mpv-dv.log";
    EXPECT_TRUE(fs::exists(log));
    EXPECT_EQ(fs::status(m_dir / "out" / "sigweave-log").permissions() & fs::perms::all,
              fs::perms::owner_all);
    const RunResult own = Lab(with({"--out", "p.png", "--log-dir", "logs"}), environment);
    ASSERT_EQ(own.status, 0) << own.err;
    EXPECT_TRUE(fs::exists(m_dir / "logs" / "C" / "ProgramData" / "LumaForge" / "mpv-dv.log"));
    const RunResult demo = Lab({"demo", "--frames", "1", "--out", "pictures"}, environment);
    ASSERT_EQ(demo.status, 0) << demo.err;
    EXPECT_TRUE(
        fs::exists(m_dir / "pictures" / "sigweave-log" / "C" / "ProgramData" / "LumaForge" / "mpv-dv.log"));

    // A link where the log folder would be is refused, not followed.
    fs::create_directories(m_dir / "other");
    fs::create_directory_symlink(m_dir / "victim", m_dir / "other" / "sigweave-log");
    const RunResult planted = Lab(with({"--out", "other/p.png"}), environment);
    EXPECT_EQ(planted.status, 2);
    EXPECT_NE(planted.err.find("other/sigweave-log: is a symbolic link"), std::string::npos) << planted.err;
    EXPECT_TRUE(fs::is_empty(m_dir / "victim"));
}

// Frame options as a player sets them: the video rectangle's active area with the default chroma siting;
// without --frame-options, pack is a host that sets none (the level 5 block is zeroed).
TEST_F(LabCommandsTest, FrameOptionsSignalTheActiveAreaOfALetterbox) {
    WriteBytes("blob.bin", WriteMetadataBlob(TypicalBlobDescription()));
    WriteFrames("wide.p010", 128, 32, DvRawFormat::P010le, 1);
    const std::vector<std::string> pack = {"pack",        "--metadata", "blob.bin", "--base", "wide.p010",
                                           "--size",      "128x32",     "--output", "128x64", "--rect",
                                           "0,16,128,48", "--out",      "p.png",    "--json"};
    struct Case {
        std::vector<std::string> extra;
        const char* activeArea;
        int sceneRefresh; // frame options make the first frame a new stream's
    };
    const Case cases[] = {
        {{}, "[0, 0, 0, 0]", 0},
        {{"--frame-options"}, "[0, 0, 16, 16]", 1},
        {{"--frame-options", "--full-frame-active-area"}, "[0, 0, 0, 0]", 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = pack;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = Lab(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const json result = json::parse(r.out);
        EXPECT_EQ(result["activeArea"], json::parse(c.activeArea)) << args.size();
        EXPECT_EQ(result["sceneRefresh"], c.sceneRefresh) << args.size();
    }
}

// Raw frames are read by position: a FIFO is refused up front, never opened (which would wait forever).
TEST_F(LabCommandsTest, RawInputsThatAreNotFilesAreRefusedUpFront) {
    WriteBytes("blob.bin", WriteMetadataBlob(TypicalBlobDescription()));
    WriteFrames("in.p010", 128, 48, DvRawFormat::P010le, 1);
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    m_wrapper = {"/usr/bin/timeout", "20"};
    const std::vector<std::string> cases[] = {
        {"--base", "fifo"},
        {"--base", "in.p010", "--enhancement", "fifo", "--enhancement-size", "128x48"},
        {"--base", "/dev/null"},
    };
    for (const std::vector<std::string>& extra : cases) {
        std::vector<std::string> args = {"pack",   "--metadata", "blob.bin", "--size",
                                         "128x48", "--out",      "o.png"};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = Lab(args);
        EXPECT_EQ(r.status, 2) << extra[1] << "\n" << r.err;
        EXPECT_NE(r.err.find(": not a regular file"), std::string::npos) << r.err;
    }
}

// SIGINT, SIGTERM and SIGHUP remove the temporary output file before ending the process.
TEST_F(LabCommandsTest, AnInterruptedRunLeavesNoPartialFile) {
    WriteBytes("blob.bin", WriteMetadataBlob(TypicalBlobDescription()));
    WriteFrames("in.p010", 128, 48, DvRawFormat::P010le, 1);
    // 20000 frames take minutes; the signal comes once the temporary file is there.
    const RunResult probe =
        Lab({"pack", "--metadata", "blob.bin", "--base", "in.p010", "--size", "128x48", "--out", "o.png"});
    ASSERT_EQ(probe.status, 0) << probe.err;
    fs::remove(Path("o.png"));
    std::vector<std::byte> frames;
    WriteFrames("long.p010", 128, 48, DvRawFormat::P010le, 1);
    const std::vector<uint8_t> one = ReadFileBytes(Path("long.p010"));
    {
        std::ofstream out(Path("long.p010"), std::ios::binary);
        for (int i = 0; i < 20000; ++i) {
            out.write(reinterpret_cast<const char*>(one.data()), static_cast<std::streamsize>(one.size()));
        }
    }
    const auto partials = [&] {
        std::vector<std::string> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(m_dir)) {
            if (entry.path().filename().string().ends_with(".partial")) {
                found.push_back(entry.path().filename().string());
            }
        }
        return found;
    };
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        std::vector<std::string> args = {
            SIGWEAVE_LAB_BINARY, "pack",  "--metadata", "blob.bin", "--base", "long.p010", "--size", "128x48",
            "--frames",          "20000", "--out",      "o.png"};
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, signal); // as a shell starts a job: the signal's default action
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, m_dir.c_str());
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        bool seen = false;
        for (int wait = 0; wait < 2000 && !seen; ++wait) {
            seen = !partials().empty();
            if (!seen) {
                ::usleep(10000);
            }
        }
        ::kill(pid, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(seen) << "no temporary file while packing (signal " << signal << ")";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal;
        EXPECT_TRUE(partials().empty()) << signal;
        EXPECT_FALSE(fs::exists(Path("o.png")));
    }
}

// The metadata command names the reason of a rejection.
TEST_F(LabCommandsTest, MetadataNamesTheReasonOfARejection) {
    json level8 = {{"ext_blocks", json::array()}};
    for (int i = 0; i < 25; ++i) {
        level8["ext_blocks"].push_back({{"level", 8}});
    }
    json descending = {{"mapping", {{"curves", {{{"pivots", {1023, 0}}}}}}}};
    struct Case {
        json description;
        const char* line;
    };
    const Case cases[] = {
        {level8, "display-management metadata: rejected (the extension blocks do not fit into the 512 bytes "
                 "of display-management metadata: block 25 of 25 (level 8) does not)"},
        {descending, "composer tables: curve Y: pivots not ascending (pivot 1 is 0 after 1023)"},
    };
    for (const Case& c : cases) {
        std::ofstream(Path("d.json")) << c.description.dump();
        ASSERT_EQ(Lab({"blob", "--from", "d.json", "--out", "d.bin"}).status, 0);
        const RunResult r = Lab({"metadata", "d.bin"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    }
}

// One JSON style (camelCase keys, numbers as numbers), --help with the defaults, and a repeated option
// takes its last value in every command.
TEST_F(LabCommandsTest, CommandsShareOneJsonStyleAndOneOptionStyle) {
    WriteBytes("blob.bin", WriteMetadataBlob(TypicalBlobDescription()));
    WriteFrames("in.p010", 128, 48, DvRawFormat::P010le, 1);
    std::ofstream(Path("d.json")) << "{}";
    const std::vector<std::vector<std::string>> commands = {
        {"pack", "--metadata", "blob.bin", "--base", "in.p010", "--size", "16x16", "--size", "128x48",
         "--out", "x.png", "--out", "p.png", "--json", "--json"},
        {"inspect", "p.png", "--json"},
        {"blob", "--from", "d.json", "--out", "x.bin", "--out", "d.bin", "--json"},
        {"metadata", "blob.bin", "--sequence", "3", "--sequence", "2", "--json"},
        {"demo", "--frames", "1", "--out", "x", "--out", "pictures", "--json"},
    };
    const std::function<void(const json&, const std::string&)> checkKeys = [&](const json& value,
                                                                               const std::string& where) {
        if (value.is_object()) {
            for (const auto& [key, item] : value.items()) {
                EXPECT_EQ(key.find('_'), std::string::npos) << where << "." << key;
                checkKeys(item, where + "." + key);
            }
        } else if (value.is_array()) {
            for (const json& item : value) {
                checkKeys(item, where);
            }
        }
    };
    for (const std::vector<std::string>& args : commands) {
        const RunResult r = Lab(args);
        ASSERT_EQ(r.status, 0) << args[0] << "\n" << r.err;
        checkKeys(json::parse(r.out), args[0]);
    }
    EXPECT_TRUE(fs::exists(Path("p.png")) && fs::exists(Path("d.bin")) && fs::exists(Path("pictures")));
    EXPECT_FALSE(fs::exists(Path("x.png")) || fs::exists(Path("x.bin")) || fs::exists(Path("x")));
    EXPECT_EQ(json::parse(Lab({"metadata", "blob.bin", "--sequence", "3", "--sequence", "2", "--json"})
                              .out)["packets"]["sequence"],
              2);
    // The demo's active area is numbers, as pack's.
    const json demo = json::parse(Lab({"demo", "--frames", "1", "--out", "pictures", "--json"}).out);
    for (const json& stream : demo["streams"]) {
        for (const json& area : stream["activeArea"]) {
            EXPECT_TRUE(area.is_array()) << area;
        }
    }
    // Help shows the defaults and what enumerated values mean.
    const RunResult help = Lab({"pack", "--help"});
    EXPECT_NE(help.out.find("=p010le"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("yuv420p10le (Y, Cb, Cr planes"), std::string::npos) << help.out;
    EXPECT_NE(Lab({"demo", "--help"}).out.find("=12"), std::string::npos);
    EXPECT_NE(Lab({"metadata", "--help"}).out.find("0 never"), std::string::npos);
}

} // namespace
} // namespace SIGWEAVE::LAB
