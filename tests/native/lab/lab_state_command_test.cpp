// sigweave-lab state, run as a program on the display-lab scenarios.
#include "tests/native/lab/lab_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <regex>
#include <string>

namespace SIGWEAVE::LAB {
namespace {

using StateRun = SIGWEAVE::testing::DvLabRun;

// Runs the command with stderr folded into the output.
StateRun State(const std::string& arguments) {
    // The arguments are spliced into a shell command, so quoting in them works as on a command
    // line. Because both streams share one file, run.out also holds the error text and run.err
    // stays empty.
    return SIGWEAVE::testing::RunLabShell("state " + arguments, {.errIntoOut = true});
}

// For runs that must succeed. Since stderr is folded in, a stray warning would break the parse,
// which throws and fails the test.
nlohmann::ordered_json StateJson(const std::string& arguments) {
    const StateRun run = State(arguments + " --json");
    EXPECT_EQ(run.status, 0) << run.out;
    return nlohmann::ordered_json::parse(run.out);
}

TEST(LabStateCommand, PrintsTheRecordByNameAndTheFingerprint) {
    const nlohmann::ordered_json j = StateJson("--scenario default");
    std::vector<std::string> keys;
    // ordered_json keeps the keys as they were printed, so the comparison below fixes their order
    // as well as their names.
    for (const auto& item : j.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"eligibility", "colourSource", "windowsColourMode",
                                              "driverHdrMode", "driverOutputMode", "dxgiColourSpace",
                                              "target", "reason", "fingerprint", "authorized"}));
    EXPECT_EQ(j["eligibility"], 0);
    EXPECT_EQ(j["reason"], "sdr-verified");
    // The raw pattern stands for \\.\DISPLAY1, a space and two groups of four lower-case hex
    // digits in brackets.
    EXPECT_TRUE(std::regex_match(j["target"].get<std::string>(),
                                 std::regex(R"(\\\\\.\\DISPLAY1 \[[0-9a-f]{4}:[0-9a-f]{4}\])")))
        << j["target"];
    EXPECT_TRUE(j["fingerprint"].is_null());
    // Null means that authorization was not requested; a request with nothing to vouch for gives
    // false, as the --authorize test shows.
    EXPECT_TRUE(j.contains("authorized") && j.at("authorized").is_null()) << "not asked";
}

TEST(LabStateCommand, ClassifiesTheScenarios) {
    const std::pair<const char*, const char*> cases[] = {
        {"acm-on", "sdr-acm-verified"},
        {"windows-hdr-on", "windows-hdr-on"},
        {"clone", "target-unverified"},
        {"displayport", "target-unverified"},
        {"dolby-vision-on", "output-state-conflict"},
        {"colour-unread", "sdr-fallback-verified"},
        {"colour-unknown", "hdr-state-unknown-eligible"},
    };
    for (const auto& [scenario, reason] : cases) {
        EXPECT_EQ(StateJson(std::string("--scenario ") + scenario)["reason"], reason) << scenario;
    }
}

TEST(LabStateCommand, AuthorizeVouchesForTheFingerprint) {
    const nlohmann::ordered_json before = StateJson("--scenario colour-unknown");
    // Must stop the test when it fails: the fingerprint can be null, as for the default scenario,
    // and reading null as a string throws.
    ASSERT_TRUE(before["fingerprint"].is_string());
    EXPECT_TRUE(std::regex_match(before["fingerprint"].get<std::string>(), std::regex("[0-9a-f]{64}")));
    const nlohmann::ordered_json after = StateJson("--scenario colour-unknown --authorize");
    EXPECT_EQ(after["eligibility"], 0);
    EXPECT_EQ(after["reason"], "sdr-manual-authorized");
    EXPECT_EQ(after["colourSource"], 3);
    // The two values come from separate processes, so the fingerprint must depend on the display
    // state and not on anything particular to a run, and authorizing must not alter it.
    EXPECT_EQ(after["fingerprint"], before["fingerprint"]);
    EXPECT_EQ(after.at("authorized"), true);
    // Nothing to vouch for on a verified display: the snapshot stands.
    const nlohmann::ordered_json verified = StateJson("--scenario default --authorize");
    EXPECT_EQ(verified["reason"], "sdr-verified");
    EXPECT_EQ(verified.at("authorized"), false);
}

// The lab's option conventions hold here as in every command: a repeated option takes its last value, and
// --help says what the enumerated numbers of the record mean.
TEST(LabStateCommand, FollowsTheLabsOptionConventions) {
    // If the first value won, the reason would be target-unverified, the result for clone.
    const nlohmann::ordered_json last = StateJson("--scenario clone --scenario windows-hdr-on");
    EXPECT_EQ(last["reason"], "windows-hdr-on");
    const StateRun help = State("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* meaning :
         {"4 target-unverified", "3 SDR verified by fallback", "-2 ambiguous", "2 HDR10",
          "Exit status: 0 the snapshot was taken", "2 bad input (an unknown scenario"}) {
        EXPECT_NE(help.out.find(meaning), std::string::npos) << meaning << " in\n" << help.out;
    }
}

TEST(LabStateCommand, RefusesAnUnknownScenarioInOneLine) {
    const StateRun run = State("--scenario no-such-tv --json");
    EXPECT_EQ(run.status, 2);
    // A position of 0 means that the output starts with this text; the rest of the scenario list
    // is left open so that it can grow.
    EXPECT_EQ(run.out.find("sigweave-lab state: unknown scenario 'no-such-tv' (one of: default, "), 0u)
        << run.out;
    // Even with --json a refusal is one plain line, not a JSON document.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
    EXPECT_EQ(State("").status, 2); // --scenario is required
}

} // namespace
} // namespace SIGWEAVE::LAB
