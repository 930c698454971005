// sigweave-lab edid as a user runs it: the built binary on EDID files (binary and hex dumps) in a
// temporary folder.
#include "lab/edid/edid_builder.h"
#include "tests/native/lab/lab_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace SIGWEAVE::LAB {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using EdidRun = SIGWEAVE::testing::DvLabRun;

// Each test gets a folder of its own, made in SetUp and deleted with its contents in TearDown. The
// helpers chain: Write puts a file there and returns its full path, which goes straight into the
// arguments of Lab, and Lab returns the exit status and both output streams as strings.
class LabEdidCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart, and the test name
        // keeps the tests of one process apart.
        m_dir = fs::temp_directory_path() / ("sigweave-lab-edid-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string Path(const std::string& name) const { return (m_dir / name).string(); }

    // The stream is a temporary that is destroyed at the end of its statement, so the content is
    // flushed and the file closed before the path is returned and another process opens it. Binary
    // mode keeps line ends as given.
    std::string Write(const std::string& name, const std::string& content) const {
        std::ofstream(Path(name), std::ios::binary) << content;
        return Path(name);
    }
    std::string Write(const std::string& name, const std::vector<std::byte>& bytes) const {
        // The length is passed explicitly because an EDID contains zero bytes, at which a C string
        // would end.
        return Write(name, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }

    // With an empty outPath, stdout is caught in the test folder and returned in out. With a path,
    // stdout goes there and out stays empty. A later run overwrites the caught files, but earlier
    // results hold their own copies.
    EdidRun Lab(std::vector<std::string> args, const std::string& outPath = {}) const {
        args.insert(args.begin(), "edid");
        return SIGWEAVE::testing::RunLab(std::move(args), {.folder = m_dir, .output = outPath});
    }

    // Bad input means exit status 2, nothing on stdout and exactly one newline on stderr. The
    // mentioned text ties the refusal to the intended cause, so a refusal for another reason does
    // not pass.
    void ExpectBadInput(const EdidRun& run, const std::string& mentions) const {
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(mentions), std::string::npos) << run.err;
    }

    fs::path m_dir;
};

// The hex dump as edid-decode prints it: 16 lowercase bytes a line, a blank line between blocks.
std::string EdidDecodeHex(const std::vector<std::byte>& bytes) {
    std::string text;
    // Two digits and the terminating zero need three of the four characters.
    char digits[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(digits, sizeof digits, "%02x", std::to_integer<unsigned>(bytes[i]));
        text += digits;
        // Bytes 15, 31 and so on end a line, and the others are followed by a space.
        text += (i % 16 == 15) ? "\n" : " ";
        // A blank line only separates blocks: 256 bytes get one after byte 127 and none after byte
        // 255.
        if (i % 128 == 127 && i + 1 < bytes.size()) {
            text += "\n";
        }
    }
    return text;
}

TEST_F(LabEdidCommandTest, JsonHasTheEvidenceFieldsAndTheByteCount) {
    const EdidRun run = Lab({Write("tv.bin", DvLabDolbyTelevisionEdid()), "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const json j = json::parse(run.out);
    const std::vector<std::string> keys = {
        "valid",          "rgb50",      "rgb60",  "scdc",         "dolbyBlocks",       "vsvdbVersion",
        "vsvdbInterface", "maxTmdsMhz", "maxFrl", "baseDeclared", "effectiveDeclared", "eeodbCount",
        "reason",         "bytes"};
    // The equal count together with the lookups below proves that the key set is exact: a missing
    // key and an additional one both fail.
    ASSERT_EQ(j.size(), keys.size()) << j.dump();
    for (const std::string& key : keys) {
        EXPECT_TRUE(j.contains(key)) << key;
    }
    for (const char* flag : {"valid", "rgb50", "rgb60", "scdc"}) {
        // The type is checked separately so that a number such as 1 does not pass for a flag.
        EXPECT_TRUE(j[flag].is_boolean()) << flag;
        EXPECT_TRUE(j[flag].get<bool>()) << flag;
    }
    EXPECT_EQ(j["dolbyBlocks"], 1);
    EXPECT_EQ(j["vsvdbVersion"], 2);
    EXPECT_EQ(j["vsvdbInterface"], 2);
    EXPECT_EQ(j["maxTmdsMhz"], 600);
    EXPECT_EQ(j["maxFrl"], 3);
    // 256 bytes are two blocks of 128, the base block and one extension. With no HF-EEODB count
    // the effective size equals the declared one.
    EXPECT_EQ(j["baseDeclared"], 256);
    EXPECT_EQ(j["effectiveDeclared"], 256);
    EXPECT_EQ(j["eeodbCount"], 0);
    EXPECT_EQ(j["reason"], "EDID parsed; require the requested RGB video mode");
    EXPECT_EQ(j["bytes"], 256);
}

TEST_F(LabEdidCommandTest, HexDumpsReadAsTheBinary) {
    // A 340 MHz set returned with 128 bytes of FF padding: a result other than the default one.
    const std::vector<std::byte> edid = CDvEdidBuilder()
                                            .Add(CDvCtaBlock().Video({96}).HdmiVsdb(340).DolbyVsvdb({}))
                                            .Trailing(128, 0xFF)
                                            .Build();
    const EdidRun binary = Lab({Write("tv.bin", edid), "--json"});
    ASSERT_EQ(binary.status, 0) << binary.err;
    EXPECT_EQ(json::parse(binary.out)["reason"], "RGB high-rate TMDS/FRL/SCDC capability unverified");
    // 384 is the 256 bytes of the base block and one extension plus the 128 bytes of padding, so
    // the padding counts as bytes read.
    EXPECT_EQ(json::parse(binary.out)["bytes"], 384);

    // The same digits without any separator: 384 bytes become one line of 768 digits.
    std::string run;
    for (char c : EdidDecodeHex(edid)) {
        if (c != ' ' && c != '\n') {
            run += c;
        }
    }
    std::string scattered; // upper case, CRLF and tabs at odd places
    for (std::size_t i = 0; i < run.size(); ++i) {
        scattered += static_cast<char>(std::toupper(static_cast<unsigned char>(run[i])));
        // Breaks follow digits 3, 10, 17 and so on, and tabs digits 5, 16, 27. Digit 10 is the
        // first half of byte 5, so a separator also falls between the two digits of one byte.
        // Where both conditions hold, as at digit 38, the line break wins.
        scattered += i % 7 == 3 ? "\r\n" : (i % 11 == 5 ? "\t " : "");
    }
    const std::pair<const char*, std::string> dumps[] = {
        {"edid-decode.txt", EdidDecodeHex(edid)}, {"run.txt", run + "\n"}, {"scattered.txt", scattered}};
    for (const auto& [name, text] : dumps) {
        SCOPED_TRACE(name);
        const EdidRun hex = Lab({Write(name, text), "--json"});
        ASSERT_EQ(hex.status, 0) << hex.err;
        // Comparing the whole output also covers the byte count, which must be that of the decoded
        // EDID and not that of the text file.
        EXPECT_EQ(hex.out, binary.out);
    }
}

// A hex dump as users save it: edid-decode's whole output (its hex part is the dump), and the same dump
// written by Windows editors and shells (UTF-8 with a byte-order mark, UTF-16 in either byte order).
TEST_F(LabEdidCommandTest, SavedDumpsReadAsTheBinary) {
    const std::vector<std::byte> edid = DvLabHdmi14TelevisionEdid();
    const EdidRun binary = Lab({Write("tv.bin", edid), "--json"});
    ASSERT_EQ(binary.status, 0) << binary.err;

    const std::string hex = EdidDecodeHex(edid);
    std::string crlf;
    for (char c : hex) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    // Puts the byte-order mark first and widens each character with a zero byte, which is valid
    // UTF-16 only because the dump is plain ASCII. The braces matter: they build a string of two
    // characters, where parentheses would select the constructor that takes a count.
    const auto utf16 = [](const std::string& text, bool little) {
        std::string out = little ? "\xff\xfe" : "\xfe\xff";
        for (char c : text) {
            out += little ? std::string{c, '\0'} : std::string{'\0', c};
        }
        return out;
    };
    // The heading and the decoded text contain letters that are also hex digits, such as the B and
    // E of "Base EDID", so equal output shows that neither is read as data.
    const std::pair<const char*, std::string> dumps[] = {
        {"edid-decode.txt", "edid-decode (hex):\n\n" + hex +
                                "\n----------------\n\nBlock 0, Base EDID:\n  EDID Structure Version & "
                                "Revision: 1.3\n  Manufacturer: GSM\n"},
        {"utf8-bom.txt", "\xef\xbb\xbf" + crlf},
        {"utf16le.txt", utf16(crlf, true)},
        {"utf16be.txt", utf16(hex, false)},
    };
    for (const auto& [name, text] : dumps) {
        SCOPED_TRACE(name);
        const EdidRun run = Lab({Write(name, text), "--json"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, binary.out);
    }
    // Reads the file the loop left in the folder, this time without --json, since the text output
    // names the form of the input.
    const EdidRun textRun = Lab({Path("utf16le.txt")});
    EXPECT_NE(textRun.out.find("(hex dump)"), std::string::npos) << textRun.out;
}

TEST_F(LabEdidCommandTest, EdidDecodeOutputOfTheLargestEdidIsRead) {
    // 32768 bytes by an HF-EEODB of 255 extensions: edid-decode's output of it, decoded text included,
    // is about 2 MB.
    CDvEdidBuilder builder;
    // The base block declares one extension, and the HF-EEODB in that first extension raises the
    // count to 255.
    builder.DeclaredExtensions(1).Add(CDvCtaBlock().Eeodb(255).Video({96, 97}).HdmiVsdb(340).DolbyVsvdb({}));
    // Adds 254 extensions to the one above. With the base block that makes 256 blocks of 128
    // bytes, or 32768.
    for (int block = 2; block <= 255; ++block) {
        builder.Add(CDvCtaBlock().Colorimetry());
    }
    const std::vector<std::byte> edid = builder.Build();
    ASSERT_EQ(edid.size(), 32768u);
    const EdidRun binary = Lab({Write("tv.bin", edid), "--json"});
    ASSERT_EQ(binary.status, 0) << binary.err;
    // Guards the premise: had the HF-EEODB been ignored, the comparison below would no longer be
    // about the largest EDID.
    ASSERT_EQ(json::parse(binary.out)["effectiveDeclared"], 32768);

    std::string decoded;
    // The hex part is only about 96 KiB (three characters a byte), so nearly all of the 2 MiB is
    // text after the dashes.
    while (decoded.size() < (std::size_t{2} << 20)) {
        decoded += "  Colorimetry Data Block:\n    BT2020YCC\n    BT2020RGB\n";
    }
    const EdidRun run = Lab(
        {Write("tv.txt", "edid-decode (hex):\n\n" + EdidDecodeHex(edid) + "\n----------------\n\n" + decoded),
         "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, binary.out);
}

TEST_F(LabEdidCommandTest, TextNamesTheVerdictAndTheTrailingRepeat) {
    // Some televisions' EDIDs come back as two copies of themselves.
    std::vector<std::byte> twice = DvLabDolbyTelevisionEdid();
    // The copy is needed because a vector may not insert a range of its own elements into itself.
    const std::vector<std::byte> once = twice;
    twice.insert(twice.end(), once.begin(), once.end());
    const EdidRun run = Lab({Write("twice.bin", twice)});
    // A refused EDID is still a result: the file could be read, so the status is 0 and the refusal
    // appears in the text.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("verdict: nonuniform EDID trailing data\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("a repeat of the declared blocks"), std::string::npos) << run.out;
    // Its blocks list 2160p50/60 but are never read: the text must not say the television lacks them.
    EXPECT_NE(
        run.out.find("structure: invalid (refused; what follows is only what was read before the refusal)\n"
                     "video: VIC 96"),
        std::string::npos)
        << run.out;
}

// A size the EDID does not let the library determine is said so, never shown as "0 bytes".
TEST_F(LabEdidCommandTest, TextSaysWhatSizeWasNotDetermined) {
    std::vector<std::byte> cut = DvLabDolbyTelevisionEdid();
    cut.resize(128); // declares one extension, holds none
    const EdidRun run = Lab({Write("cut.bin", cut)});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("declared: base 256 bytes, effective not determined: fewer bytes than declared, "
                           "HF-EEODB none\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("0 bytes"), std::string::npos) << run.out;
}

TEST_F(LabEdidCommandTest, BadInputIsOneLineAndExitTwo) {
    ExpectBadInput(Lab({Write("letter.txt", "00 ff ff ff ff ff ff 0g\n")}), "line 1, column 23");
    ExpectBadInput(Lab({Write("odd.txt", "00 ff f\n")}), "odd number of hex digits");
    ExpectBadInput(Lab({Write("blank.txt", " \n\n")}), "no hex digits");
    // Text is a dump even with characters beyond ASCII, and an empty file holds no EDID: neither is
    // taken for a binary EDID and judged.
    ExpectBadInput(Lab({Write("utf8.txt", "00 ff ff \xc3\x97 ff\n")}), "'\xc3\x97' at line 1, column 10");
    ExpectBadInput(Lab({Write("utf16.txt", std::string("\xff\xfe"
                                                       "0\0"
                                                       "0\0"
                                                       "\xd7\0",
                                                       8))}),
                   "not a hex digit");
    ExpectBadInput(Lab({Write("empty.bin", "")}), "empty");
    // Only a file that begins with the EDID header is binary: a dump with one stray byte is malformed
    // hex, and so is a binary EDID whose header is damaged.
    const std::string dump = EdidDecodeHex(DvLabDolbyTelevisionEdid());
    const std::pair<std::string, const char*> stray[] = {
        {dump + "\xa0", "malformed hex: byte 0xa0 at line 18, column 1"},
        {dump + std::string(1, '\0'), "malformed hex: byte 0x00 at line 18, column 1"},
        {dump + "\x1a", "malformed hex: byte 0x1a at line 18, column 1"}, // a DOS end-of-file mark
        {"\x9b" + dump, "malformed hex: byte 0x9b at line 1, column 1"},
        {std::string("\0\xff\xff\xff\xff\xff\xff", 7),
         "malformed hex: byte 0x00 at line 1, column 1"}, // a header cut short
    };
    for (const auto& [text, message] : stray) {
        ExpectBadInput(Lab({Write("stray.txt", text)}), message);
    }
    std::vector<std::byte> damaged = DvLabDolbyTelevisionEdid();
    damaged[7] = std::byte{0x01};
    ExpectBadInput(Lab({Write("damaged.bin", damaged)}), "malformed hex: byte 0x00 at line 1, column 1");
    // Only edid-decode's own output ends its dump at the line of dashes.
    ExpectBadInput(Lab({Write("dashes.txt", "00 ff\n----------------\n")}), "'-' at line 2, column 1");
    ExpectBadInput(Lab({Write("header.txt", "edid-decode (hex):\n\n----------------\n")}), "no hex digits");
    ExpectBadInput(Lab({Path("missing.bin")}), "missing.bin");
    fs::create_directories(Path("folder"));
    ExpectBadInput(Lab({Path("folder")}), "not a regular file");
    ExpectBadInput(Lab({}), "edid");
}

TEST_F(LabEdidCommandTest, OutputThatCannotBeWrittenIsAFailure) {
    // On Linux, writes to this device fail as if the disk were full. Systems without it skip the
    // test.
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    const EdidRun run = Lab({Write("tv.bin", DvLabDolbyTelevisionEdid()), "--json"}, "/dev/full");
    // The input was good and the run itself failed, hence 1 and not the 2 of bad input.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("cannot write the output"), std::string::npos) << run.err;
}

} // namespace
} // namespace SIGWEAVE::LAB
