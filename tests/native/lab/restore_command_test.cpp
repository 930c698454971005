// sigweave-lab restore as a user runs it: what the exit guard (and, after a kill, the explicit restore)
// does after a player died in Dolby Vision, in JSON and as a timeline, and its refusals of bad input.
#include "lab/lab_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

namespace SIGWEAVE::testing {
namespace {

// A non-zero exit status is recorded without stopping the helper; parsing goes on, and output that
// is not JSON throws, which gtest reports as a failed test. The ordered type keeps the keys as
// they were printed, which the comparison of key order below depends on.
nlohmann::ordered_json Json(const DvLabRun& run) {
    EXPECT_EQ(run.status, 0) << run.err;
    return nlohmann::ordered_json::parse(run.out);
}

// The kill falls in the guard's phase, so the log has to change phase between its third and fourth
// writes, and the final state must still equal the original.
TEST(RestoreCommand, AKillMidRestoreIsFinishedByTheExplicitRestore) {
    const nlohmann::ordered_json j = Json(RunLab(
        {"restore", "--left", "colour,desktop,dv", "--kill-at", "3", "--json"}, {.timeoutSeconds = 60}));
    // Compared as a vector, so the order of the keys counts as well as their names; a new key has
    // to be added at its printed place.
    const std::vector<std::string> keys = {"scenario", "left",        "writes",   "writeLog",
                                           "killedAt", "recoveredBy", "original", "final",
                                           "restored", "journal",     "log"};
    std::vector<std::string> got;
    for (const auto& [key, value] : j.items()) {
        got.push_back(key);
    }
    EXPECT_EQ(got, keys);
    EXPECT_EQ(j["scenario"], "default");
    EXPECT_EQ(j["left"], nlohmann::ordered_json::array({"colour", "desktop", "dv"}));
    EXPECT_EQ(j["killedAt"], 3);
    EXPECT_EQ(j["recoveredBy"], "explicit");
    EXPECT_EQ(j["restored"], true);
    EXPECT_EQ(j["final"], j["original"]);
    EXPECT_EQ(j["journal"], "absent");
    EXPECT_EQ(j["writes"], j["writeLog"].size());
    // A set drops repeats, so the comparison asks that both phases wrote something and that no
    // third phase did.
    std::set<std::string> phases;
    for (const auto& write : j["writeLog"]) {
        phases.insert(write["phase"].get<std::string>());
    }
    EXPECT_EQ(phases, (std::set<std::string>{"guard", "explicit"}));
    // The array counts from 0 and n from 1: writeLog[2] is write 3, the last before the kill, and
    // writeLog[3] is the first one after it.
    EXPECT_EQ(j["writeLog"][2]["n"], 3);
    EXPECT_EQ(j["writeLog"][3]["phase"], "explicit") << "the kill came right after write 3";
    std::set<std::string> processes;
    for (const auto& line : j["log"]) {
        processes.insert(line["process"].get<std::string>());
    }
    EXPECT_TRUE(processes.count("guard (next session)")) << j["log"].dump();
    EXPECT_TRUE(processes.count("explicit restore"));
    const nlohmann::ordered_json& original = j["original"];
    for (const char* key :
         {"outputColour", "desktop", "driverHdrMode", "outputMode", "timing", "windowsHdr", "wcg"}) {
        EXPECT_TRUE(original.contains(key)) << key;
    }
    EXPECT_EQ(original["timing"].size(), 7u);
}

TEST(RestoreCommand, ARefusedColourIsColourOnlyPending) {
    // Json still expects exit status 0 here: the colour left pending shows in the JSON, not in the
    // status.
    const nlohmann::ordered_json j = Json(
        RunLab({"restore", "--left", "colour,dv", "--colour-refused", "--json"}, {.timeoutSeconds = 60}));
    EXPECT_EQ(j["journal"], "colour-only-pending");
    EXPECT_EQ(j["restored"], false);
    EXPECT_TRUE(j["recoveredBy"].is_null());
    EXPECT_TRUE(j["killedAt"].is_null());
    EXPECT_EQ(j["final"]["driverHdrMode"], 0);
    EXPECT_EQ(j["final"]["timing"]["status"], j["original"]["timing"]["status"]);
}

TEST(RestoreCommand, TheTimelineEndsWithTheOutcome) {
    const DvLabRun run =
        RunLab({"restore", "--scenario", "windows-hdr-on", "--left", "windows-hdr,colour,dv"},
               {.timeoutSeconds = 60});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("-- guard\n"), std::string::npos);
    EXPECT_NE(run.out.find("-- exit helper\n"), std::string::npos);
    EXPECT_NE(run.out.find("restored: yes; journal absent; recovered by guard.\n"), std::string::npos)
        << run.out;
}

TEST(RestoreCommand, BadInputIsOneLine) {
    const std::vector<std::vector<std::string>> cases = {
        {"restore", "--left", "colour,bogus"},
        {"restore", "--left", "colour,colour"},
        {"restore"},
        {"restore", "--left", "dv", "--kill-at", "0"},
        {"restore", "--left", "dv", "--kill-at", "x"},
        {"restore", "--left", "dv", "--scenario", "no-such"},
        {"restore", "--left", "dv", "--scenario", "displayport"}};
    for (const auto& args : cases) {
        const DvLabRun run = RunLab(args, {.timeoutSeconds = 60});
        EXPECT_EQ(run.status, 2) << args.back();
        EXPECT_EQ(run.err.find("sigweave-lab restore"), 0u) << run.err;
        // The first newline must be the last character, so the message is one whole line. Empty
        // text would satisfy this comparison with npos on both sides, but it fails the prefix
        // check just above.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
}

} // namespace
} // namespace SIGWEAVE::testing
