/*
 * Exercises the lab's file and text helpers in-process: PNG, raw dumps and raw video going out and
 * back in, option parsing, escaping of foreign text, and the mapping from failures to exit
 * statuses. The file tests share a fixture that gives the running test a scratch folder; they
 * write a good or deliberately damaged file there, read it back through the code under test and
 * compare bytes or error text. Bad input is expected as LabInputError, and where one type covers
 * several causes the message is matched too, so that a refusal for the wrong reason fails.
 */
#include "lab/cli/command.h"
#include "lab/cli/lab_error.h"
#include "lab/cli/options.h"
#include "lab/cli/picture_file.h"
#include "lab/cli/png_io.h"
#include "lab/cli/raw_input.h"
#include "tests/native/lab/lab_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace SIGWEAVE::LAB {
namespace {

namespace fs = std::filesystem;

// Gives the running test its own scratch directory; the helpers below work on names relative to
// it, so they may be called only after SetUp has filled m_dir.
class LabIoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel runs of the binary apart, and the test name keeps tests
        // within one process apart, so no test finds another's leftovers.
        m_dir = fs::temp_directory_path() / ("sigweave-lab-io-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    std::string Path(const std::string& name) const { return (m_dir / name).string(); }
    // Fills a file with count copies of one byte; a count of 0 leaves an empty file. The stream is
    // a temporary, so it is flushed and closed before the function returns and the caller can read
    // the file at once.
    void WriteBytes(const std::string& name, size_t count, uint8_t value = 0) const {
        std::ofstream(Path(name), std::ios::binary) << std::string(count, static_cast<char>(value));
    }

    fs::path m_dir;
};

// Every byte value in every channel, so a gamma or colour conversion anywhere would show.
DvImage8 AllByteValues(uint32_t channels) {
    DvImage8 image{.width = 256, .height = 3, .channels = channels, .pixels = {}};
    for (uint32_t row = 0; row < 3; ++row) {
        for (uint32_t x = 0; x < 256; ++x) {
            for (uint32_t c = 0; c < channels; ++c) {
                // x alone runs through 0..255 in each row and channel, and the shift by 85 tells
                // channels and rows apart, so a swap shows too. The cast wraps modulo 256: row 2,
                // c 3, x 255 gives 255 + 85 * 5 = 680, stored as 168.
                image.pixels.push_back(static_cast<uint8_t>(x + 85 * (row + c)));
            }
        }
    }
    return image;
}

TEST_F(LabIoTest, PngRoundTripsEveryByteExactly) {
    // With four channels the alpha also takes each value, 0 included, so premultiplying by it or
    // dropping it would change the pixels.
    for (uint32_t channels : {3u, 4u}) {
        const DvImage8 image = AllByteValues(channels);
        WritePng(Path("p.png"), image);
        const DvImage8 back = ReadPng(Path("p.png"));
        EXPECT_EQ(back.width, 256u);
        EXPECT_EQ(back.height, 3u);
        EXPECT_EQ(back.channels, channels);
        EXPECT_EQ(back.pixels, image.pixels);
    }
}

// Writes a PNG of another layout with libpng directly (what other tools produce).
void WriteRawPng(const std::string& path, int colourType, int bitDepth, std::vector<uint8_t> row,
                 uint32_t width = 2) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on to fail at
    // its read.
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, width, 1, bitDepth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // libpng takes as many bytes as the header implies, so row must hold a full line: 2 grey
    // pixels of 8 bits need 2 bytes, 2 RGB pixels of 16 bits need 2 * 3 * 2 = 12.
    png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // libpng does not own a FILE handed to png_init_io, so it is closed here; closing also flushes
    // the last bytes before the test reads the file.
    std::fclose(file);
}

TEST_F(LabIoTest, GreyPngExpandsToRgbAnd16BitIsRefused) {
    WriteRawPng(Path("grey.png"), PNG_COLOR_TYPE_GRAY, 8, {7, 200});
    const DvImage8 grey = ReadPng(Path("grey.png"));
    EXPECT_EQ(grey.channels, 3u);
    EXPECT_EQ(grey.pixels, (std::vector<uint8_t>{7, 7, 7, 200, 200, 200}));

    // The file itself is valid, with 12 bytes for two 16-bit RGB pixels, so the bit depth is the
    // one ground for refusing it.
    WriteRawPng(Path("deep.png"), PNG_COLOR_TYPE_RGB, 16, std::vector<uint8_t>(12, 1));
    try {
        ReadPng(Path("deep.png"));
        FAIL() << "a 16-bit PNG was accepted";
    } catch (const LabInputError& error) {
        EXPECT_NE(std::string(error.what()).find("16-bit PNG is not an 8-bit picture"), std::string::npos);
    }
}

TEST_F(LabIoTest, DamagedOrMissingPngIsAnInputError) {
    WritePng(Path("p.png"), AllByteValues(3));
    const std::vector<uint8_t> bytes = ReadFileBytes(Path("p.png"));
    // The first half still begins like a real PNG, so the reader gets past the signature and meets
    // the damage later, unlike text.png below, which fails at the signature.
    WriteFileBytes(Path("cut.png"), std::span(bytes).first(bytes.size() / 2));
    EXPECT_THROW(ReadPng(Path("cut.png")), LabInputError);
    EXPECT_THROW(ReadPng(Path("missing.png")), LabInputError);
    WriteBytes("text.png", 40, 'x');
    EXPECT_THROW(ReadPng(Path("text.png")), LabInputError);
    // A side above 16384 pixels is refused from the header, before anything is allocated for it.
    WriteRawPng(Path("wide.png"), PNG_COLOR_TYPE_GRAY, 8, std::vector<uint8_t>(20000, 1), 20000);
    // The message is checked because a failure later in the read would raise the same exception
    // type; "user limit" shows that the width was the cause.
    try {
        ReadPng(Path("wide.png"));
        ADD_FAILURE() << "a 20000-pixel-wide PNG was read";
    } catch (const LabInputError& error) {
        EXPECT_NE(std::string(error.what()).find("user limit"), std::string::npos) << error.what();
    }
}

// A dump is a 12-byte header of three little-endian 32-bit numbers (width, height, format)
// followed by 4 bytes per pixel. Whatever the order in the file, the picture comes out as R, G, B:
// 10, 20, 30, 255 in format 87 becomes 30, 20, 10, 255.
TEST_F(LabIoTest, RawDumpReadsBothChannelOrdersAndRoundTrips) {
    // 2x1 dump of format 87 (B, G, R, A).
    const std::vector<uint8_t> bgra = {2, 0, 0, 0, 1, 0, 0, 0, 87, 0, 0, 0, 10, 20, 30, 255, 40, 50, 60, 128};
    WriteFileBytes(Path("swv_frame.raw"), bgra);
    const DvPictureFile file = ReadPictureFile(Path("swv_frame.raw"), /*keepAlpha=*/true);
    EXPECT_EQ(file.kind, DvPictureFileKind::RawDump);
    EXPECT_EQ(file.dxgiFormat, kDxgiB8G8R8A8Unorm);
    EXPECT_EQ(file.image.pixels, (std::vector<uint8_t>{30, 20, 10, 255, 60, 50, 40, 128}));

    // Re-encoded as format 28 (R, G, B, A) it reads back as the same picture.
    WriteFileBytes(Path("again.raw"), EncodeRawDump(file.image));
    // Without keepAlpha the fourth byte of each pixel is dropped, so the same two pixels give 6
    // bytes instead of 8.
    const DvPictureFile again = ReadPictureFile(Path("again.raw"), /*keepAlpha=*/false);
    EXPECT_EQ(again.dxgiFormat, kDxgiR8G8B8A8Unorm);
    EXPECT_EQ(again.image.pixels, (std::vector<uint8_t>{30, 20, 10, 60, 50, 40}));
}

TEST_F(LabIoTest, MalformedRawDumpsAreRefusedWithTheReason) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    // In order: 11 bytes, one short of the header; a 2x1 picture that needs 12 + 2 * 4 = 20 bytes
    // but has 16; a complete file in an unsupported format; a zero width, refused rather than read
    // as an empty picture; and sides of 4294967295, whose byte count would overflow 64 bits, so
    // the size has to be judged without trusting that product.
    const Case cases[] = {
        {{2, 0, 0, 0, 1, 0, 0, 0, 28, 0, 0}, "too short"},
        {{2, 0, 0, 0, 1, 0, 0, 0, 28, 0, 0, 0, 1, 2, 3, 4}, "needs 20 bytes, got 16 (truncated)"},
        {{2, 0, 0, 0, 1, 0, 0, 0, 24, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, "DXGI format 24"},
        {{0, 0, 0, 0, 1, 0, 0, 0, 28, 0, 0, 0}, "0x1 pixels"},
        {{255, 255, 255, 255, 255, 255, 255, 255, 28, 0, 0, 0}, "too large"},
    };
    for (const Case& c : cases) {
        WriteFileBytes(Path("d.raw"), c.bytes);
        try {
            ReadPictureFile(Path("d.raw"), false);
            ADD_FAILURE() << "accepted: " << c.reason;
        } catch (const LabInputError& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
    }
}

TEST_F(LabIoTest, RawVideoFileChecksItsSizeAgainstTheFrameSize) {
    struct Case {
        uint32_t width, height;
        size_t fileBytes;
        const char* reason; // nullptr: accepted
    };
    // A 4x2 P010 frame has 8 luma and 4 chroma samples of 2 bytes, 24 bytes in all. The odd sizes
    // come with the byte count the same formula gives (5 * 2 * 3 = 30, 4 * 3 * 3 = 36), so that
    // parity alone refuses them; 23 and 47 are one byte short of one and two frames.
    const Case cases[] = {
        {4, 2, 48, nullptr},        // two frames of 24 bytes
        {5, 2, 30, "must be even"}, // odd width
        {4, 3, 36, "must be even"}, // odd height
        {4, 2, 0, "empty"},         //
        {4, 2, 23, "less than one frame"},
        {4, 2, 47, "not a whole number of frames"},
    };
    for (const Case& c : cases) {
        WriteBytes("in.yuv", c.fileBytes);
        try {
            CDvRawFrameFile file(Path("in.yuv"), DvRawFormat::P010le, c.width, c.height);
            // Reached only when the constructor accepted the file, as it throws on a bad size; for
            // a case with a reason, getting here is the failure.
            EXPECT_EQ(c.reason, nullptr) << "accepted " << c.fileBytes << " bytes";
            EXPECT_EQ(file.FrameCount(), 2u);
            // Frames count from 0, so with two frames index 2 is the first one past the end.
            EXPECT_THROW(file.ReadFrameBytes(2), LabInputError);
        } catch (const LabInputError& error) {
            // This must stop the test: a null reason passed to find below would be undefined
            // behaviour.
            ASSERT_NE(c.reason, nullptr) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
    }
    EXPECT_THROW(CDvRawFrameFile(Path("none.yuv"), DvRawFormat::P010le, 4, 2), LabInputError);
}

TEST_F(LabIoTest, RawVideoFileReadsFramesInOrder) {
    DvYuvFrame a = MakeYuvFrame(4, 2);
    DvYuvFrame b = MakeYuvFrame(4, 2);
    a.y.assign(8, 100);
    // 900 does not fit in 8 bits, so a reader that lost the high byte of a 10-bit sample would not
    // return it. The 8 samples are the luma of a 4x2 frame.
    b.y.assign(8, 900);
    std::vector<std::byte> bytes = EncodeRawFrame(a, DvRawFormat::Yuv420p10le);
    const std::vector<std::byte> second = EncodeRawFrame(b, DvRawFormat::Yuv420p10le);
    bytes.insert(bytes.end(), second.begin(), second.end());
    WriteFileBytes(Path("two.yuv"), std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    CDvRawFrameFile file(Path("two.yuv"), DvRawFormat::Yuv420p10le, 4, 2);
    // The second frame is read first, so the reader has to locate a frame by its index rather than
    // by where the last read stopped.
    EXPECT_EQ(file.ReadFrame(1).y, b.y);
    EXPECT_EQ(file.ReadFrame(0).y, a.y);
}

TEST(LabOptions, SizesAndRectanglesParseStrictly) {
    EXPECT_EQ(ParseSize("3840x2160", "--size").width, 3840u);
    EXPECT_EQ(ParseSize("3840x2160", "--size").height, 2160u);
    // Both sides must be there, non-zero, unsigned and within the limit, joined by one lower-case
    // x. "0x10" is therefore a zero width, not a hexadecimal number.
    for (const char* bad : {"", "3840", "3840x", "x2160", "3840X2160", "0x10", "-4x4", "4x4x4", "70000x1"}) {
        EXPECT_THROW(ParseSize(bad, "--size"), LabInputError) << bad;
    }
    // The four numbers are edges in the order left, top, right, bottom, not a corner and a size:
    // 280 is the top and 1880 the bottom.
    const DvRectArg rect = ParseRect("0,280,3840,1880", "--rect");
    EXPECT_EQ(rect.top, 280u);
    EXPECT_EQ(rect.bottom, 1880u);
    for (const char* bad : {"", "0,0,1", "0,0,1,2,3", "0,,1,2", "a,b,c,d", "0,0,1,2,"}) {
        EXPECT_THROW(ParseRect(bad, "--rect"), LabInputError) << bad;
    }
}

TEST(LabOptions, NumbersArePlainDecimal) {
    EXPECT_EQ(ParseDecimal("0", 0, 9, "--n"), 0u);
    // Both ends of the range are allowed; 1000001 below is the first value refused.
    EXPECT_EQ(ParseDecimal("1000000", 1, 1000000, "--n"), 1000000u);
    // Signs, spaces, exponents and leading zeros are refused rather than skipped or half read. The
    // last entry is beyond 64 bits, so it must be caught as an overflow instead of wrapping into
    // the range.
    for (const char* bad : {"", "010", "0x2", "abc", "+1", "-1", " 1", "1 ", "1e3", "99999999999999999999"}) {
        EXPECT_THROW(ParseDecimal(bad, 0, 1000000, "--n"), LabInputError) << bad;
    }
    try {
        (void)ParseDecimal("1000001", 1, 1000000, "--frames");
        ADD_FAILURE();
    } catch (const LabInputError& error) {
        EXPECT_STREQ(error.what(), "--frames '1000001' is not in 1..1000000");
    }
}

TEST(LabOptions, JsonTextKeepsUtf8AndEscapesOtherBytes) {
    struct Case {
        std::string text;
        std::string json;
    };
    // Valid UTF-8 passes through; a byte that is not part of a valid sequence becomes a visible
    // backslash, x and two hex digits. In "caf\xe9.png" the E9 would open a three-byte sequence,
    // but a full stop follows, so that one byte is escaped and ".png" stays.
    const Case cases[] = {
        {"plain/p.png", "plain/p.png"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x9e", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x9e"},
        {"caf\xe9.png", "caf\\xe9.png"},              // ISO 8859-1
        {"\xc0\xaf", "\\xc0\\xaf"},                   // overlong "/"
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},          // a UTF-16 surrogate
        {"\xe2\x82", "\\xe2\\x82"},                   // cut short
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}, // above U+10FFFF
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JsonText(c.text), c.json);
        // nlohmann's dump throws on invalid UTF-8 by default, so text that had skipped JsonText
        // could lose the whole JSON output.
        EXPECT_NO_THROW((void)nlohmann::json(JsonText(c.text)).dump()) << c.json;
    }
    EXPECT_EQ(CamelCaseKey("source_max_pq"), "sourceMaxPq");
    EXPECT_EQ(CamelCaseKey("signal_eotf_param0"), "signalEotfParam0");
}

// One rule for text the lab did not write: nothing in it can end the line, start a terminal escape (C0
// ESC or C1 CSI) or turn the direction of what follows; other text, UTF-8 included, stands as it is.
TEST(LabText, OneRuleEscapesWhatCouldActOnTheTerminal) {
    struct Case {
        std::string text;
        std::string line;
    };
    const Case cases[] = {
        {"plain/p.png caf\xc3\xa9 \xe2\x82\xac", "plain/p.png caf\xc3\xa9 \xe2\x82\xac"},
        {"a\nb\rc\td", "a\\nb\\rc\\x09d"},
        {"\x1b[31mX\x7f", "\\x1b[31mX\\x7f"},
        {"\xc2\x80 \xc2\x9b"
         "2J \xc2\x9f \xc2\xa0",
         "\\u0080 \\u009b2J \\u009f \xc2\xa0"}, // C1; no-break space stays
        {"\xe2\x80\xaa \xe2\x80\xae \xe2\x80\xa9 \xe2\x80\xaf", "\\u202a \\u202e \xe2\x80\xa9 \xe2\x80\xaf"},
        {"\xe2\x81\xa5 \xe2\x81\xa6 \xe2\x81\xa9 \xe2\x81\xaa", "\xe2\x81\xa5 \\u2066 \\u2069 \xe2\x81\xaa"},
        {"caf\xe9 \xc2 \xe2\x80", "caf\\xe9 \\xc2 \\xe2\\x80"}, // not UTF-8, cut short
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OneLine(c.text), c.line) << c.line;
    }
    // JSON keeps the values and writes the same characters as escapes the reader reads back.
    const std::string hidden = "e\n\x1b[31m\xc2\x9b\xe2\x80\xae\xe2\x81\xa7"
                               "caf\xc3\xa9";
    const nlohmann::ordered_json document = {{"path", hidden}, {"list", {hidden}}};
    // An indent of -1 writes the document on one line and 2 spreads it over several, which is why
    // HiddenCharacterAt lets the line feed through.
    for (const int indent : {-1, 2}) {
        const std::string out = JsonOutput(document, indent);
        EXPECT_EQ(SIGWEAVE::testing::HiddenCharacterAt(out), std::string::npos) << out;
        EXPECT_NE(out.find("\\u009b\\u202e\\u2067"), std::string::npos) << out;
        EXPECT_EQ(nlohmann::ordered_json::parse(out), document);
    }
}

// A command's escaping exception is one line and exit 1; out of memory says so. A frame the library
// swallowed an exception for is a failure of the run (1), a refused input is bad input (2), and the
// library's words for the GPU and the repeated frame are not used where neither exists.
TEST(LabCommand, FailuresBecomeOneLineAndTheRightExitStatus) {
    // Catches what the command writes to stderr by pointing descriptor 2 at a temporary file
    // during the call, then puts the old descriptor back. The text goes up to 4096 bytes; the exit
    // status comes back through the reference.
    const auto stderrOf = [](const LabCommand& command, int& status) {
        // Text still buffered from before must leave now, or it would land in the capture; the
        // flush after the call likewise has to come before descriptor 2 is restored.
        std::fflush(stderr);
        const int saved = ::dup(2);
        std::FILE* capture = std::tmpfile();
        ::dup2(::fileno(capture), 2);
        status = RunLabCommandGuarded(command, {});
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        std::rewind(capture);
        std::string text(4096, '\0');
        text.resize(std::fread(text.data(), 1, text.size(), capture));
        std::fclose(capture);
        return text;
    };
    int status = 0;
    const LabCommand oom{"pack", "", [](std::span<const std::string>) -> int { throw std::bad_alloc(); }};
    EXPECT_EQ(stderrOf(oom, status), "sigweave-lab pack: out of memory\n");
    EXPECT_EQ(status, kExitFailure);
    const LabCommand failed{
        "demo", "", [](std::span<const std::string>) -> int { throw std::runtime_error("two\nlines"); }};
    EXPECT_EQ(stderrOf(failed, status), "sigweave-lab demo: two\\nlines\n");
    EXPECT_EQ(status, kExitFailure);

    const std::string wall =
        "Dolby Vision tunnel: an exception escaped swv_render; swallowed at the C API boundary.";
    EXPECT_THROW(ThrowFrameNotPacked(0, wall), std::runtime_error);
    try {
        // EXPECT_THROW above also accepts a derived type, so the call is repeated with the
        // LabInputError handler first to tell bad input from a failed run.
        ThrowFrameNotPacked(0, wall);
    } catch (const LabInputError&) {
        ADD_FAILURE() << "an exception in the library is no bad input";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "frame 0 was not packed: the library failed (out of memory or an internal error)");
    }
    try {
        ThrowFrameNotPacked(
            0, "Dolby Vision tunnel: frame not packed (GPU packing failed); the previous frame is "
               "repeated.");
    } catch (const LabInputError&) {
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "frame 0 was not packed: packing on the CPU model failed");
    }
    // Here the cause lies in the input, so the type is LabInputError; the words in the parentheses
    // are kept and the remark about the repeated frame is dropped.
    try {
        ThrowFrameNotPacked(3, "Dolby Vision tunnel: frame not packed (metadata missing or unreadable); the "
                               "previous frame is repeated.");
    } catch (const LabInputError& error) {
        EXPECT_STREQ(error.what(), "frame 3 was not packed: metadata missing or unreadable");
    }
}

// Outputs are replaced through a temporary file; what the target names stays what it was: a symbolic
// link keeps pointing at its file (which gets the new bytes), a device is written, never replaced.
TEST_F(LabIoTest, WrittenFilesReplaceWhatTheTargetNames) {
    const std::vector<uint8_t> bytes = {1, 2, 3};
    std::ofstream(Path("real.bin")) << "earlier";
    // The relative target resolves against the link's own folder, so it means real.bin in m_dir
    // whatever the working directory is.
    fs::create_symlink("real.bin", Path("link.bin"));
    WriteFileBytes(Path("link.bin"), bytes);
    EXPECT_TRUE(fs::is_symlink(Path("link.bin")));
    // The 3 new bytes replace the 7 of "earlier" entirely; a write without truncation would leave
    // a tail.
    EXPECT_EQ(ReadFileBytes(Path("real.bin")), bytes);

    // Renaming a temporary file over this path would turn the device into a regular file, so it
    // has to be opened and written in place.
    WriteFileBytes("/dev/null", bytes);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    WriteFileBytes(Path("new.bin"), bytes);
    EXPECT_EQ(ReadFileBytes(Path("new.bin")), bytes);
    size_t entries = 0;
    for ([[maybe_unused]] const fs::directory_entry& entry : fs::directory_iterator(m_dir)) {
        ++entries;
    }
    EXPECT_EQ(entries, 3u); // real.bin, link.bin, new.bin: no temporary file is left
}

} // namespace
} // namespace SIGWEAVE::LAB
