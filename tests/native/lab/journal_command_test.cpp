// sigweave-lab journal: the built binary on journal files in a temporary folder.
#include "platform/temp_folder.h"

#include "sigweave/output/journal/recovery_record.h"
#include "tests/native/lab/lab_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace SIGWEAVE::LAB {
namespace {

using nlohmann::json;
using SIGWEAVE::testing::CTempFolder;

using RunResult = SIGWEAVE::testing::DvLabRun;

// Runs the built command on recovery records written byte by byte into a temporary folder, and
// judges it by exit status, standard output and standard error. A test fills a record, Write
// stores its first bytes under a name, and Lab starts the command in that folder. Status 0 means a
// valid record was shown, 1 an invalid record or output that could not be written, and 2 a path
// that could not be read as a regular file. The arguments pass through a shell, so tests put file
// names in single quotes.
class JournalCommand : public ::testing::Test {
protected:
    CTempFolder m_temp;

    std::string Path(const std::string& name) const { return (m_temp.Path() / name).string(); }

    RunResult Lab(const std::string& arguments, const std::string& out = {}) const {
        // Run in the folder (for relative names), and stopped when it hangs.
        return SIGWEAVE::testing::RunLabShell(
            "journal " + arguments,
            {.folder = m_temp.Path(), .inFolder = true, .output = out, .timeoutSeconds = 20});
    }

    // The length cuts the record short to imitate older versions and torn files. It must not
    // exceed the size of Bytes(), since that many bytes are read from the record.
    void Write(const std::string& name, const DvRecoveryRecord& record, size_t length) const {
        SIGWEAVE::testing::WriteAll(
            m_temp.Path() / name, std::string(reinterpret_cast<const char*>(record.Bytes().data()), length));
    }
};

// Fills the fields of every version whatever the magic says, with non-zero values, so a test can
// tell a field read from the file from one left at its preset.
DvRecoveryRecord SampleRecord(uint32_t magic) {
    DvRecoveryRecord r;
    r.SetMagic(magic);
    r.SetOwnerPid(1234);
    r.SetOwnerStartTime(133'000'000'000'000'000ull);
    r.SetDisplayId(0x80061087);
    r.SetGdiName(L"\\\\.\\DISPLAY2");
    // Byte 8 is the one the command prints as savedHdrMode.
    std::array<std::byte, 52> hdr{};
    hdr[8] = std::byte{4};
    r.SetSavedHdr(hdr);
    // The command reads single bytes of this block: the 2 in byte 9 comes out as colorimetry and
    // the 3 in byte 12 as bpc.
    std::array<std::byte, 24> colour{};
    colour[8] = std::byte{1};
    colour[9] = std::byte{2};
    colour[10] = std::byte{1};
    colour[12] = std::byte{3};
    colour[16] = std::byte{1};
    r.SetSavedColour(colour);
    // Only two of the four change flags are set, so the expected output holds both ones and zeros
    // and a mix-up between the pairs shows.
    r.SetColourChanged(true);
    r.SetTimingChanged(true);
    DvDevModeW mode;
    mode.SetDmSize(220);
    mode.SetWidth(3840);
    mode.SetHeight(2160);
    mode.SetFrequency(60);
    r.SetSavedDesktop(mode);
    r.SetPhysicalPath(L"\\\\?\\DISPLAY#ABC1234#4&1f#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}");
    r.SetEdidManufactureId(0x1E6D);
    r.SetEdidProductCodeId(0x7777);
    r.SetConnectorInstance(3);
    r.SetWcgFlags(7);
    r.SetWcgSnapshotMode(2);
    return r;
}

TEST_F(JournalCommand, PrintsEveryFieldOfEachVersionWithThePresetsBeyondItsLength) {
    // Each version keeps the layout of the one before and adds to its end. The two flags say which
    // additions the cut file still contains.
    struct Case {
        uint32_t magic;
        size_t length;
        int version;
        bool identity; // physical identity read from the file
        bool wcg;      // WCG capture read from the file
    };
    // Version 2 adds 264 bytes to the 384 of version 1, and version 3 adds 8 more.
    const Case cases[] = {{kDvRecoveryMagicV1, 384, 1, false, false},
                          {kDvRecoveryMagicV2, 648, 2, true, false},
                          {kDvRecoveryMagicV3, 656, 3, true, true}};
    for (const Case& c : cases) {
        // The full sample's bytes cut to the version's length: what lies beyond must not show.
        Write("state.bin", SampleRecord(c.magic), c.length);
        const RunResult r = Lab("'" + Path("state.bin") + "' --json");
        // ASSERT stops here because parsing the output of a failed run would throw and hide the
        // error text.
        ASSERT_EQ(r.status, 0) << r.err;
        const json j = json::parse(r.out);
        EXPECT_EQ(j["valid"], true);
        EXPECT_EQ(j["bytes"], c.length);
        EXPECT_EQ(j["version"], c.version);
        EXPECT_EQ(j["ownerPid"], 1234);
        EXPECT_EQ(j["ownerStartTime"], 133'000'000'000'000'000ull);
        EXPECT_EQ(j["displayId"], 0x80061087u);
        EXPECT_EQ(j["gdiName"], "\\\\.\\DISPLAY2");
        EXPECT_EQ(j["savedHdrMode"], 4);
        EXPECT_EQ(j["colourChanged"], 1);
        EXPECT_EQ(j["timingChanged"], 1);
        EXPECT_EQ(j["modeChanged"], 0);
        EXPECT_EQ(j["windowsHdrOff"], 0);
        EXPECT_EQ(j["savedColour"],
                  json::parse(R"({"format":1,"colorimetry":2,"dynamicRange":1,"bpc":3,"policy":1})"));
        EXPECT_EQ(j["savedDesktop"],
                  json::parse(R"({"width":3840,"height":2160,"frequency":60,"restorable":true})"));
        EXPECT_EQ(j["physicalPath"],
                  c.identity ? "\\\\?\\DISPLAY#ABC1234#4&1f#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}" : "");
        // Fields beyond the version's length must read as zero, although the sample they were cut
        // from had other values.
        EXPECT_EQ(j["edidManufactureId"], c.identity ? 0x1E6D : 0);
        EXPECT_EQ(j["edidProductCodeId"], c.identity ? 0x7777 : 0);
        EXPECT_EQ(j["connectorInstance"], c.identity ? 3 : 0);
        EXPECT_EQ(j["wcgFlags"], c.wcg ? 7 : 0);
        EXPECT_EQ(j["wcgSnapshotMode"], c.wcg ? 2 : 0);
        // The keys in the record's order, as every command keeps its own (not sorted).
        std::vector<std::string> keys;
        // The plain json type sorts its keys, so the order can only be checked with a second parse
        // into the type that keeps it.
        const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(r.out);
        for (const auto& item : ordered.items()) {
            keys.push_back(item.key());
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"valid",
                                                  "bytes",
                                                  "version",
                                                  "ownerPid",
                                                  "ownerStartTime",
                                                  "displayId",
                                                  "gdiName",
                                                  "physicalPath",
                                                  "savedHdrMode",
                                                  "colourChanged",
                                                  "timingChanged",
                                                  "modeChanged",
                                                  "windowsHdrOff",
                                                  "savedColour",
                                                  "savedDesktop",
                                                  "edidManufactureId",
                                                  "edidProductCodeId",
                                                  "connectorInstance",
                                                  "wcgFlags",
                                                  "wcgSnapshotMode"}));

        // The same file without --json gives the text form, which must succeed for each version
        // too.
        const RunResult text = Lab("'" + Path("state.bin") + "'");
        EXPECT_EQ(text.status, 0);
        EXPECT_NE(text.out.find("3840x2160 at 60 Hz (restorable)"), std::string::npos) << text.out;
    }
}

TEST_F(JournalCommand, InvalidFileIsExitOneAndUnreadableIsExitTwo) {
    DvRecoveryRecord torn = SampleRecord(kDvRecoveryMagicV3);
    // 500 bytes would be more than enough for version 1, but the magic says version 3, which needs
    // 656. The magic therefore decides the length required.
    Write("torn.bin", torn, 500);
    const RunResult invalid = Lab("'" + Path("torn.bin") + "' --json");
    EXPECT_EQ(invalid.status, 1);
    // An invalid record still gives JSON on standard output, unlike an unreadable path, which
    // prints nothing there.
    const json j = json::parse(invalid.out);
    EXPECT_EQ(j["valid"], false);
    EXPECT_EQ(j["bytes"], 500);

    SIGWEAVE::testing::WriteAll(m_temp.Path() / "long.bin", std::string(100'000, '\0'));
    const RunResult longer = Lab("'" + Path("long.bin") + "' --json");
    EXPECT_EQ(longer.status, 1);
    // The count is 657 and not 100000: reading stops one byte past the longest record, which is
    // enough to know that the file is too long.
    EXPECT_EQ(json::parse(longer.out)["bytes"], 657);

    // The second name is the temporary folder itself, which exists but cannot be read as a file.
    for (const std::string& name : {std::string("missing.bin"), std::string(".")}) {
        const RunResult r = Lab("'" + Path(name) + "' --json");
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_EQ(r.out, "") << name;
        // One line break means one line of explanation, with no usage text or stack of messages.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST_F(JournalCommand, ReadsTheFileNamedOnThisMachine) {
    // Names that are legal here but mean something else as Windows paths (a drive, a folder separator),
    // and a name that is not UTF-8: the command reads the file the user named.
    for (const std::string name : {"n\xffu.bin", "C:state.bin", "a\\b.bin"}) {
        SCOPED_TRACE(name);
        Write(name, SampleRecord(kDvRecoveryMagicV3), kDvRecoveryBytesV3);
        // The bare name is passed instead of the full path. It works because the command runs
        // inside the folder, and the single quotes keep the shell from touching the backslash.
        const RunResult r = Lab("'" + name + "' --json");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(json::parse(r.out)["ownerPid"], 1234);
    }
}

TEST_F(JournalCommand, NonRegularFilesAreRefusedUpFront) {
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    // Opening the FIFO for reading would block without a writer, and /dev/zero never ends, so the
    // type has to be checked before any reading.
    for (const std::string& path : {Path("fifo"), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        const RunResult r = Lab("'" + path + "' --json");
        EXPECT_EQ(r.status, 2); // a FIFO without a writer used to wait forever (timeout: 124)
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
    }
}

TEST_F(JournalCommand, NamesFromTheFileCannotWriteToTheTerminal) {
    // The file comes from another machine: a line break or escape sequence in its names stays visible
    // text, one line per field.
    DvRecoveryRecord r = SampleRecord(kDvRecoveryMagicV3);
    // The line break would forge an extra output line, and the escape sequence after it clears a
    // terminal's screen.
    r.SetGdiName(L"\\\\.\\DISPLAY2\n\x1b[2J");
    r.SetPhysicalPath(L"\r\x1b]0;title\x07");
    Write("state.bin", r, kDvRecoveryBytesV3);
    const RunResult text = Lab("'" + Path("state.bin") + "'");
    ASSERT_EQ(text.status, 0) << text.err;
    // The line break is missing from this search because the text form uses it between fields. The
    // comparison of line counts at the end covers it.
    EXPECT_EQ(text.out.find_first_of("\r\x1b\x07"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("GDI name '\\\\.\\DISPLAY2\\n\\x1b[2J'"), std::string::npos) << text.out;
    const RunResult j = Lab("'" + Path("state.bin") + "' --json");
    ASSERT_EQ(j.status, 0) << j.err;
    // Parsing undoes JSON's escapes, so the name must come back exactly as stored, control
    // characters included.
    EXPECT_EQ(json::parse(j.out)["gdiName"], "\\\\.\\DISPLAY2\n\x1b[2J"); // JSON escapes them itself
    // An ordinary record of the same version gives the normal number of lines. A name whose line
    // break got through would add one.
    Write("plain.bin", SampleRecord(kDvRecoveryMagicV3), kDvRecoveryBytesV3);
    const std::string usual = Lab("'" + Path("plain.bin") + "'").out;
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'),
              std::count(usual.begin(), usual.end(), '\n'));
}

TEST_F(JournalCommand, OutputThatCannotBeWrittenIsAFailure) {
    // Every write to this Linux device fails as if the disk were full. Systems without it skip the
    // test.
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    Write("state.bin", SampleRecord(kDvRecoveryMagicV3), kDvRecoveryBytesV3);
    // Only standard output goes to the device, so the error message can still be captured and
    // checked.
    const RunResult r = Lab("'" + Path("state.bin") + "' --json", "/dev/full");
    EXPECT_EQ(r.status, 1); // a valid record is exit 0 only when it was shown
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("cannot write the output"), std::string::npos) << r.err;
}

} // namespace
} // namespace SIGWEAVE::LAB
