// sigweave-lab metadata, run as a program on blobs written by the blob writer.
#include "metadata/metadata_test_support.h"
#include "platform/temp_folder.h"
#include "tests/native/lab/lab_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

namespace SIGWEAVE::TEST {
namespace {

using RunResult = SIGWEAVE::testing::DvLabRun;

// Each test writes its blobs and the program's stderr into a folder of its own, removed at its end: fixed
// names in the shared temp folder would collide with another run's (another user's, another checkout's)
// files, or read a stale stderr file left by one.
class LabMetadataCommand : public ::testing::Test {
protected:
    std::string Dir() const { return m_folder.Path().string(); }

    // Returns the path unquoted; callers put it in single quotes because the arguments go through
    // a shell.
    std::string WriteBlob(const std::string& name, const LAB::DvBlobDescription& description) {
        const std::string path = Dir() + "/" + name + ".bin";
        const std::vector<std::byte> blob = LAB::WriteMetadataBlob(description);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the program opens the file. Binary mode keeps bytes that look like line ends from
        // being translated.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
        return path;
    }

    RunResult Run(const std::string& arguments) {
        return SIGWEAVE::testing::RunLabShell("metadata " + arguments, {.folder = m_folder.Path()});
    }

    nlohmann::json RunJson(const std::string& arguments) {
        // Uses EXPECT below because gtest's ASSERT macros need a function returning void. If the
        // program fails and prints nothing, the parse throws and the test fails, with stderr
        // already reported.
        const RunResult result = Run(arguments + " --json");
        EXPECT_EQ(result.status, 0) << result.err;
        return nlohmann::json::parse(result.out);
    }

    SIGWEAVE::testing::CTempFolder m_folder;
};

TEST_F(LabMetadataCommand, ReportsEveryStageOfAnAcceptedBlob) {
    LAB::DvBlobDescription description = LAB::TypicalBlobDescription();
    description.extensions = {LAB::ExtLevel1(0, 2081, 1000), LAB::ExtLevel5(0, 0, 140, 140)};
    const std::string path = WriteBlob("accepted", description);
    // These options have to match the arguments of the library calls below, as the expected values
    // are computed with the same mode, sequence and geometry.
    const nlohmann::json j =
        RunJson("'" + path + "' --upgrade-mode 1 --sequence 5 --geometry 1920,1080,3840,2160,0,0,3840,2160");

    // Writes the same description again to run the stages in-process, so the command is checked
    // against the library and not against fixed hex.
    const std::vector<std::byte> blob = LAB::WriteMetadataBlob(description);
    const DvDmMetadata dm = BuildDmMetadata(View(blob), 1, 0);
    // ApplyActiveArea changes the bytes it is given, and dm.bytes is still needed as the expected
    // output of the earlier stage. The packets are then made from the changed bytes, so this order
    // matters.
    DvDmBytes finalBytes = dm.bytes;
    ASSERT_TRUE(ApplyActiveArea(finalBytes, DvActiveAreaGeometry{1920, 1080, 3840, 2160, 0, 0, 3840, 2160}));
    DvMetadataPackets packets;
    ASSERT_TRUE(PacketizeMetadata(finalBytes.Span(), 5, packets));

    EXPECT_EQ(j["bytes"], blob.size());
    EXPECT_EQ(j["reshapeAccepted"], true);
    EXPECT_EQ(j["composeAccepted"], true);
    EXPECT_EQ(j["mode"], "reshape");
    EXPECT_EQ(j["rejection"], nlohmann::json::array());
    EXPECT_EQ(j["dm"]["valid"], true);
    EXPECT_EQ(j["dm"]["hex"], Hex(dm.bytes.Span()));
    EXPECT_EQ(j["dm"]["sourceHadLevel254"], false);
    EXPECT_EQ(j["dm"]["addedDefaultBlocks"], true);
    EXPECT_EQ(j["dm"]["sourceMaxPq"], 3079);
    EXPECT_EQ(j["final"]["valid"], true);
    EXPECT_EQ(j["final"]["hex"], Hex(finalBytes.Span()));
    // The picture is scaled from 1080 to 2160 lines, a factor of 2, so the source offsets of 140
    // become 280.
    EXPECT_EQ(j["final"]["activeArea"], (nlohmann::json{0, 0, 280, 280}));
    EXPECT_EQ(j["packets"]["sequence"], 5);
    EXPECT_EQ(j["packets"]["count"], packets.Count());
    EXPECT_EQ(j["packets"]["hex"], Hex(packets.bytes.Span()));
}

TEST_F(LabMetadataCommand, WithoutGeometryZeroesTheActiveArea) {
    LAB::DvBlobDescription description = LAB::DualLayerMmrBlobDescription();
    // Non-zero offsets are needed here: they show that the source's values are cleared, not passed
    // through, when no geometry is given.
    description.extensions = {LAB::ExtLevel5(1, 2, 3, 4)};
    const nlohmann::json j = RunJson("'" + WriteBlob("dual", description) + "'");
    EXPECT_EQ(j["mode"], "compose-standard");
    // Failing the reshape check does not reject the blob by itself; a compose mode is still
    // chosen.
    EXPECT_EQ(j["reshapeAccepted"], false);
    EXPECT_EQ(j["final"]["activeArea"], (nlohmann::json{0, 0, 0, 0}));
    EXPECT_EQ(j["packets"]["sequence"], 0);
    EXPECT_EQ(j["packets"]["count"], 1);
}

TEST_F(LabMetadataCommand, ARejectedBlobIsAResultNotAnError) {
    LAB::DvBlobDescription description = LAB::TypicalBlobDescription();
    // Two separate faults: the 8-bit value fails the header check and appears in the message as
    // 10/8/12, while the 10-bit signal makes the DM metadata invalid. RunJson still expects exit
    // status 0.
    description.header.el_bit_depth = 8;
    description.colour.signal_bit_depth = 10;
    const nlohmann::json j = RunJson("'" + WriteBlob("rejected", description) + "'");
    EXPECT_EQ(j["mode"], nullptr);
    EXPECT_EQ(j["reshapeAccepted"], false);
    EXPECT_EQ(j["composeAccepted"], false);
    // Stops the test on a wrong count, because indexing a const JSON array past its end is
    // undefined.
    ASSERT_EQ(j["rejection"].size(), 3u);
    EXPECT_EQ(j["rejection"][1], "Dolby Vision rejected header: rpuProfile=1 coefType=0 denom=23 "
                                 "bitsBL/EL/VDR=10/8/12 residualDisabled=1 ext=0/0.");
    EXPECT_EQ(j["dm"]["valid"], false);
    EXPECT_EQ(j["final"]["valid"], false);
    // Later stages follow from the invalid DM: with no final bytes there is no active area and
    // there are no packets, and both are reported as null.
    EXPECT_EQ(j["final"]["activeArea"], nullptr);
    EXPECT_EQ(j["packets"], nullptr);
}

TEST_F(LabMetadataCommand, BadInputIsOneLineAndExitTwo) {
    const std::string path = WriteBlob("bad-input", LAB::TypicalBlobDescription());
    // The numeric rows sit just past their limits: sequence 16, mode 4 and peak 4096. Mode 4 is
    // refused here although BuildDmMetadata itself accepts it and adds nothing. Geometry needs
    // exactly eight numbers, so three, nine and a non-numeric eighth all fail. The last row leaves
    // out the blob path altogether.
    const std::string cases[] = {
        "'" + Dir() + "/missing.bin'",
        "'" + Dir() + "'", // a folder, not a file
        "'" + path + "' --geometry 1,2,3",
        "'" + path + "' --geometry 1,2,3,4,5,6,7,8,9",
        "'" + path + "' --geometry 1,2,3,4,5,6,7,x",
        "'" + path + "' --geometry ''", // an empty value is not "no geometry"
        "'" + path + "' --sequence 16",
        "'" + path + "' --upgrade-mode 4",
        "'" + path + "' --reference-peak 4096",
        "'" + path + "' --frobnicate",
        "",
    };
    for (const std::string& arguments : cases) {
        const RunResult result = Run(arguments);
        EXPECT_EQ(result.status, 2) << arguments;
        EXPECT_TRUE(result.out.empty()) << arguments;
        // Counting line ends checks that the message is exactly one finished line: an empty stderr
        // or a usage text of several lines would both fail.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1)
            << arguments << ": " << result.err;
    }
}

} // namespace
} // namespace SIGWEAVE::TEST
