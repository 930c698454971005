// sigweave-lab mode as a user runs it: the built binary against the display-lab scenarios.
#include "lab/display/lab_scenarios.h"
#include "lab/rig/lab_mode_selection.h"
#include "platform/temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace SIGWEAVE::LAB {
namespace {

using nlohmann::json;
using SIGWEAVE::testing::CTempFolder;
using SIGWEAVE::testing::ReadAll;

// What one run left behind; status stays -1 for a process that did not exit normally, such as one
// killed by a signal.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the built program through the shell and keeps its two streams apart, so that tests can
// require one of them to be empty. GoogleTest builds a new fixture for each test, and with it a
// new temporary folder.
class ModeCommand : public ::testing::Test {
protected:
    CTempFolder m_temp;

    std::string Path(const std::string& name) const { return (m_temp.Path() / name).string(); }

    // The shell splits and unquotes the arguments, while the program and the capture paths stand
    // in single quotes, so those paths must not contain one themselves. A second call overwrites
    // the files of the first; the result holds copies of the text.
    RunResult Lab(const std::string& arguments) const {
        const std::string command = std::string("'") + SIGWEAVE_LAB_BINARY + "' mode " + arguments + " >'" +
                                    Path(".out") + "' 2>'" + Path(".err") + "'";
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(Path(".out")), ReadAll(Path(".err"))};
    }

    // A refused mode also passes here: the selection ran, so the exit status is 0 and the refusal
    // is found in the JSON.
    json Json(const std::string& arguments) const {
        const RunResult run = Lab(arguments + " --json");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.err.empty()) << run.err;
        return json::parse(run.out);
    }
};

TEST_F(ModeCommand, JsonHasExactlyTheKeysOfWhatWouldGoOnTheWire) {
    const json j = Json("--scenario default --fps 59.94");
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.items()) {
        keys.push_back(key);
    }
    // The test is about the set of keys, so both lists are compared in alphabetical order.
    std::sort(keys.begin(), keys.end());
    const std::vector<std::string> expected = {"alreadySelected", "height",         "lastEntryResult", "log",
                                               "pixelClock",      "refreshMilliHz", "refused",         "row",
                                               "width",           "windowsRefresh"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(j["row"], 6);
    EXPECT_EQ(j["width"], 3840);
    EXPECT_EQ(j["height"], 2160);
    EXPECT_EQ(j["refreshMilliHz"], 59940);
    // In units of 10 kHz: the 59400 of 60 Hz divided by 1.001 is 59340.66, rounded to 59341.
    EXPECT_EQ(j["pixelClock"], 59341);
    // Windows names this rate by its whole part, so 59.94 Hz is 59 and not 60.
    EXPECT_EQ(j["windowsRefresh"], 59);
    EXPECT_EQ(j["alreadySelected"], false);
    EXPECT_TRUE(j["refused"].is_null());
    EXPECT_EQ(j["lastEntryResult"], 0);
    ASSERT_TRUE(j["log"].is_array());
    EXPECT_EQ(j["log"].back(),
              "Dolby Vision output: the TV's Dolby Vision block: VSVDB v2, 2160p60 yes, interface 2.");

    EXPECT_EQ(Json("--scenario default --fps 60")["alreadySelected"], true) << "the desktop runs row 7";
}

TEST_F(ModeCommand, TheMappingWithoutSwitchAndTheOptionThatAvoidsIt) {
    const json refused = Json("--scenario no-2160p60 --fps 59.94 --size 3840");
    // A refusal leaves row null and windowsRefresh 0; lastEntryResult 1 marks one made by the mode
    // selection, while 2 marks a display turned away before it.
    EXPECT_TRUE(refused["row"].is_null());
    EXPECT_EQ(refused["lastEntryResult"], 1);
    EXPECT_EQ(refused["windowsRefresh"], 0);
    const std::string line =
        "Dolby Vision output: 4K high-rate TV-led DV was not verified for this link (59.940 "
        "fps, VSVDB v2, legacy flag 0); mapping without a forced display switch.";
    EXPECT_EQ(refused["refused"], line);
    EXPECT_EQ(refused["log"].back(), line);

    // The same display, rate and size as above; only the option differs, and it turns the refusal
    // into row 14.
    const json option = Json("--scenario no-2160p60 --fps 59.94 --size 3840 --options 2");
    EXPECT_EQ(option["row"], 14);
    EXPECT_EQ(option["windowsRefresh"], 59);
    EXPECT_TRUE(option["refused"].is_null());
    EXPECT_EQ(option["lastEntryResult"], 0);

    const json size = Json("--scenario desktop-1080 --fps 23.976 --size -3840");
    EXPECT_EQ(size["row"], 0) << "23.976 Hz is no high rate: -3840 stays 3840";
}

// A TV whose Dolby Vision block lacks 2160p60 gets 3840x2160 at 50/59.94/60 Hz only through the link
// proof: its EDID's rates and bandwidth, then the driver's CTA timing. The help lists the scenario.
TEST_F(ModeCommand, TheHighRateLinkProofRunsToTheDriversCtaTiming) {
    const std::pair<const char*, int> cases[] = {{"50", 5}, {"59.94", 6}, {"60", 7}};
    for (const auto& [fps, row] : cases) {
        const json j = Json(std::string("--scenario high-rate-proof --size 3840 --fps ") + fps);
        EXPECT_EQ(j["row"], row) << fps << ": " << j.dump();
        EXPECT_EQ(j["lastEntryResult"], 0) << fps;
        const std::vector<std::string> log = j["log"];
        // Must stop the test on a short log, because log[1] and log.back() are read next without a
        // check.
        ASSERT_GE(log.size(), 3u) << fps;
        EXPECT_NE(log[1].find("2160p60 no"), std::string::npos) << log[1];
        EXPECT_NE(log.back().find("verified from active EDID, bandwidth, Windows mode and driver CTA"),
                  std::string::npos)
            << fps << ": " << log.back();
    }
    const RunResult help = Lab("--help");
    EXPECT_NE(help.out.find("high-rate-proof"), std::string::npos) << help.out;
}

// An entry takes the display-state snapshot before it selects a mode: a television that `state` calls
// ineligible gets no mode (the entry's rejection line, lastEntryResult 2), whatever its timings offer.
TEST_F(ModeCommand, AnIneligibleDisplayGetsNoModeAsStateSaysWhy) {
    // The reasons match those the state command gives for the same scenarios, so the two commands
    // have to agree on why a display is ineligible.
    const std::pair<const char*, const char*> cases[] = {
        {"windows-hdr-on", "windows-hdr-on"},
        {"hdr-5994", "windows-hdr-on"},
        {"clone", "target-unverified"},
        {"displayport", "target-unverified"},
        {"dolby-vision-on", "output-state-conflict"},
        {"colour-unknown", "hdr-state-unknown-eligible"},
    };
    for (const auto& [scenario, reason] : cases) {
        const json j = Json(std::string("--scenario ") + scenario + " --fps 59.94");
        EXPECT_TRUE(j["row"].is_null()) << scenario;
        EXPECT_EQ(j["lastEntryResult"], 2) << scenario;
        ASSERT_TRUE(j["refused"].is_string()) << scenario;
        const std::string line = j["refused"];
        // rfind with position 0 can match only at the start, so this tests for a prefix; the
        // details in the parentheses vary by scenario and are spelled out once below.
        EXPECT_EQ(line.rfind(std::string("DV entry rejected before display changes: ") + reason + " (", 0),
                  0u)
            << scenario << ": " << line;
        EXPECT_EQ(j["log"].back(), line) << scenario;
    }
    const json hdr = Json("--scenario windows-hdr-on --fps 24");
    EXPECT_EQ(hdr["refused"], "DV entry rejected before display changes: windows-hdr-on (Windows=2 source=1 "
                              "driverHDR=-1 output=-1 DXGI=-1 target=\\\\.\\DISPLAY1 [0000:0000]).");
    // Eligible classes go on to the selection.
    for (const char* scenario : {"acm-on", "colour-unread", "legacy-windows"}) {
        // Row 1 is the 24 Hz mode, next to row 0 for 23.976; reaching it shows that the snapshot
        // let the display through to the selection.
        EXPECT_EQ(Json(std::string("--scenario ") + scenario + " --fps 24")["row"], 1) << scenario;
    }
}

// The selection only reads the lab machine: no scenario, rate or size makes it write.
TEST(ModeSelection, ChangesNothingOnTheMachine) {
    for (const DvLabScenario& scenario : DvLabScenarios()) {
        for (const double fps : {23.976, 50.0, 59.94, 60.0}) {
            for (const int size : {0, 1920, 3840, -3840}) {
                // A new rig for each combination, so that a recorded write can come only from this
                // scenario, rate and size. Building the scenario comes before the check too, so it
                // must not record writes either.
                CDvLabRig machineRig;
                CDvLabMachine& machine = machineRig.machine;
                ASSERT_TRUE(DvBuildLabScenario(scenario.name, machine));
                (void)DvLabSelectEntryMode(machineRig, {fps, size, 2});
                EXPECT_TRUE(machine.Writes().empty()) << scenario.name << " " << fps << " " << size;
            }
        }
    }
}

// --help says what the numbers mean (the pixel clock is in units of 10 kHz) and the exit statuses.
TEST_F(ModeCommand, HelpSaysTheUnitsAndTheExitStatuses) {
    const RunResult help = Lab("--help");
    EXPECT_EQ(help.status, 0);
    // The first text contains a line break, so it also fixes where the help wraps; rewrapping that
    // paragraph means changing this string.
    for (const char* text : {"pixelClock: its pixel clock in\nunits of 10 kHz (59400: 594 MHz)",
                             "Exit status: 0 the selection ran (a refusal is a result)", "2 bad input"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text << " in\n" << help.out;
    }
}

TEST_F(ModeCommand, TheTextFormSaysTheRowOrTheRefusal) {
    RunResult run = Lab("--scenario default --fps 23.976");
    ASSERT_EQ(run.status, 0) << run.err;
    // The text form converts the clock to MHz: 29670 units of 10 kHz print as 296.70.
    EXPECT_NE(run.out.find("row 0: 3840x2160 at 23.976 Hz, pixel clock 296.70 MHz"), std::string::npos)
        << run.out;
    // 23.95 is only 0.026 away from 23.976 but is not rounded to it. The refusal is a result, so
    // the exit status is still 0.
    run = Lab("--scenario default --fps 23.95");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("refused: Dolby Vision output: no Dolby Vision timing for 23.950 fps."),
              std::string::npos)
        << run.out;
}

TEST_F(ModeCommand, BadInputIsOneLineOnStderrAndExitTwo) {
    // Covers a missing required option, an unknown scenario, and rates, sizes and option bits that
    // are malformed or out of range. The quotes around ' 24' are for the shell, so that the space
    // reaches the program; 4294967296 is 2^32, one more than 32 bits hold.
    const char* const cases[] = {
        "--scenario nowhere --fps 24",
        "--scenario default",
        "--fps 24",
        "--scenario default --fps abc",
        "--scenario default --fps 0",
        "--scenario default --fps -24",
        "--scenario default --fps nan",
        "--scenario default --fps 24x",
        "--scenario default --fps 024", // plain decimal as every lab number: no leading zero
        "--scenario default --fps 1e2",
        "--scenario default --fps .5",
        "--scenario default --fps 24.",
        "--scenario default --fps ' 24'",
        "--scenario default --fps 24 --size 720",
        "--scenario default --fps 24 --options 0x2",
        "--scenario default --fps 24 --options 4294967296",
    };
    for (const char* arguments : cases) {
        const RunResult run = Lab(arguments);
        EXPECT_EQ(run.status, 2) << arguments;
        // Nothing may reach stdout on bad input, so a script reading it never takes an error for a
        // result.
        EXPECT_TRUE(run.out.empty()) << arguments << ": " << run.out;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << arguments << ": " << run.err;
    }
    // A rate that is no plain decimal and one out of range are told apart; an unknown scenario is named
    // with the list, as state names it.
    EXPECT_EQ(
        Lab("--scenario default --fps 1e2").err,
        "sigweave-lab mode: --fps '1e2' is not a plain decimal frame rate (digits, optionally a point and "
        "more digits, for example 23.976)\n");
    // All four are well-formed decimals, so the range check has to catch them: a 1 with 400 zeros
    // is beyond the largest double (about 1.8e308), and the last, about 1e-401, is below the
    // smallest and would become 0.
    for (const std::string& fps : {std::string("0"), std::string("0.0"), "1" + std::string(400, '0'),
                                   "0." + std::string(400, '0') + "1"}) {
        EXPECT_EQ(Lab("--scenario default --fps " + fps).err,
                  "sigweave-lab mode: --fps '" + fps +
                      "' is out of range (a frame rate above 0 that a double holds)\n");
    }
    EXPECT_EQ(
        Lab("--scenario nowhere --fps 24")
            .err.rfind("sigweave-lab mode: unknown scenario 'nowhere' (one of: default, desktop-1080, ", 0),
        0u);
    // Above 0 and exact in a double, so 0.5 is valid input; having no timing for it is a refusal
    // with exit status 0, not an error with 2.
    EXPECT_EQ(Json("--scenario default --fps 0.5")["refused"],
              "Dolby Vision output: no Dolby Vision timing for 0.500 fps.");
}

} // namespace
} // namespace SIGWEAVE::LAB
