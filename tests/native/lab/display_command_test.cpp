// sigweave-lab display as a user runs it: the built binary on the display-lab scenarios.
#include "lab_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace SIGWEAVE::testing {
namespace {

using nlohmann::json;

TEST(DisplayCommand, JsonHasExactlyTheKeysAndTheSessionEndsAsItBegan) {
    const DvLabRun run = RunLab({"display", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The ordered type keeps the keys as printed, while plain json would sort them by name; the
    // comparison below therefore checks their order as well as their presence.
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(run.out);
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"scenario", "fps", "size", "statuses", "entered", "writes",
                                              "writeLog", "killedAt", "recoveredBy", "original", "final",
                                              "restored", "journal", "log"}));
    EXPECT_EQ(j["scenario"], "default");
    EXPECT_EQ(j["fps"], 23.976);
    EXPECT_EQ(j["size"], 0);
    // The same rate in another unit: 23.976 Hz is 23976 millihertz.
    EXPECT_EQ(j["entered"]["refreshMilliHz"], 23976);
    EXPECT_EQ(j["entered"]["tag"], 0x1B00);
    // The count must agree with the log itself, whose entries are numbered from 1, so that
    // --kill-at can be matched to an entry.
    EXPECT_EQ(j["writes"], j["writeLog"].size());
    EXPECT_EQ(j["writeLog"][0]["n"], 1);
    // Without --kill-at no write is cut off: the key is still printed, as null, and the player
    // undoes its own changes.
    EXPECT_EQ(j["killedAt"], nullptr);
    EXPECT_EQ(j["recoveredBy"], "leave");
    EXPECT_EQ(j["restored"], true);
    EXPECT_EQ(j["journal"], "absent");
    EXPECT_EQ(j["original"], j["final"]);
    for (const char* key :
         {"outputColour", "desktop", "driverHdrMode", "outputMode", "timing", "windowsHdr", "wcg"}) {
        EXPECT_TRUE(j["original"].contains(key)) << key;
    }
    EXPECT_EQ(j["log"][0]["process"], "player");
}

TEST(DisplayCommand, AKilledPlayerIsRecoveredByItsGuard) {
    const DvLabRun run =
        RunLab({"display", "--scenario", "desktop-refused-once", "--kill-at", "2", "--json"});
    // The kill is part of the scenario, so the command still succeeds; what counts is that the
    // last write was made in the guard's phase and the display is restored.
    ASSERT_EQ(run.status, 0) << run.err;
    const json j = json::parse(run.out);
    EXPECT_EQ(j["killedAt"], 2);
    EXPECT_EQ(j["recoveredBy"], "guard");
    EXPECT_EQ(j["restored"], true);
    EXPECT_EQ(j["writeLog"].back()["phase"], "guard");
}

TEST(DisplayCommand, TimelineListAndBadInput) {
    // Without --json the same command prints readable text, so this part searches for phrases.
    DvLabRun run = RunLab({"display", "--scenario", "dolby-vision-on"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("display writes: 0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("outcome: the display is as it was"), std::string::npos);

    run = RunLab({"display", "--scenario", "list"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("desktop-refused-once"), std::string::npos);

    // Each argument list must end in status 2 with the subcommand named on the error stream. A
    // kill at 0 is refused because writes count from 1.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"display", "--scenario", "nope"},
                                               {"display", "--fps", "-1"},
                                               {"display", "--size", "1280"},
                                               {"display", "--kill-at", "0"},
                                               {"display", "--edid", "/nonexistent/tv.bin"}}) {
        run = RunLab(args);
        EXPECT_EQ(run.status, 2) << args.back();
        EXPECT_NE(run.err.find("sigweave-lab display"), std::string::npos) << run.err;
    }
}

} // namespace
} // namespace SIGWEAVE::testing
