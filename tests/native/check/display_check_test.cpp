// The display check over the display lab: for every scenario the check's portable body, run over the lab
// player's ports as sigweave-check.exe runs over Windows', makes no display write, and its "state", "edid"
// and "mode" objects are what `sigweave-lab state`, `edid` and `mode` print for the same television.
#include "sigweave/check/check_report.h"
#include "sigweave/check/display_check.h"

#include "lab/display/lab_scenarios.h"
#include "lab/rig/lab_rig.h"
#include "platform/temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace SIGWEAVE {
namespace {

using nlohmann::json;
using SIGWEAVE::testing::CTempFolder;
using SIGWEAVE::testing::ReadAll;

// Check runs the display check in this process, and Lab starts the real lab program; both give
// parsed JSON, so whole objects can be compared once Without has taken out the keys that are not
// meant to match.
class DisplayCheckOnLab : public ::testing::Test {
protected:
    CTempFolder m_temp;

    // The arguments go to the shell unquoted so that they split into words; a path among them
    // needs its own quotes. Each call overwrites the same output file, so the result is parsed
    // before returning.
    json Lab(const std::string& arguments) const {
        const std::string out = (m_temp.Path() / ".out").string();
        const std::string command =
            std::string("'") + SIGWEAVE_LAB_BINARY + "' " + arguments + " >'" + out + "'";
        const int status = std::system(command.c_str());
        // std::system gives a wait status, not an exit code, so it has to be taken apart first. A
        // failure here is recorded but does not stop the function; output that is not JSON then
        // makes the parse throw.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
        return json::parse(ReadAll(out));
    }

    // Works on its own copy, so the caller's object keeps all its keys. Erasing a key that is
    // absent does nothing.
    static json Without(json object, std::initializer_list<const char*> keys) {
        for (const char* key : keys) {
            object.erase(key);
        }
        return object;
    }

    static json Check(CDvLabRig& rig, const DvCheckQuery& query, DvCheckReport* keep = nullptr) {
        // Hands over the lines logged so far and clears them, so each call returns only what was
        // added since the one before.
        const DvCheckReport report = DvRunDisplayCheck(rig.system, rig.context, query, [&rig] {
            std::vector<std::string> lines = rig.Lines();
            rig.ClearLines();
            return lines;
        });
        if (keep != nullptr) {
            *keep = report;
        }
        return json::parse(DvCheckReportJson(report, query));
    }
};

TEST_F(DisplayCheckOnLab, EveryScenarioWritesNothingAndAnswersAsTheLabCommands) {
    for (const DvLabScenario& scenario : DvLabScenarios()) {
        SCOPED_TRACE(std::string(scenario.name));
        const std::string name(scenario.name);
        CDvLabRig rig;
        ASSERT_TRUE(DvBuildLabScenario(name, rig.machine));
        // Forgets any writes recorded while the scenario was built, so the count below covers the
        // check alone.
        rig.machine.ClearWrites();
        DvCheckReport report;
        const json check = Check(rig, DvCheckQuery{}, &report);
        EXPECT_TRUE(rig.machine.Writes().empty()) << rig.machine.Writes().size() << " display writes";
        // A scenario without display paths must give an empty list, and there is then nothing to
        // compare with the lab.
        if (rig.machine.paths.empty()) {
            EXPECT_TRUE(check["displays"].empty());
            continue;
        }
        ASSERT_FALSE(check["displays"].empty());
        const json& first = check["displays"][0];
        EXPECT_EQ(first["state"], Lab("state --scenario " + name + " --json"));
        // The default query must lead to the same mode as an explicit 23.976. The log is dropped
        // on both sides, and fps and size on the check's side only.
        EXPECT_EQ(Without(first["mode"], {"fps", "size", "log"}),
                  Without(Lab("mode --scenario " + name + " --fps 23.976 --json"), {"log"}));
        if (report.displays[0].edid.read) {
            const std::string file = (m_temp.Path() / (name + ".bin")).string();
            // The stream is a temporary, so it is flushed and closed at the end of this statement,
            // before the lab program opens the file.
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(report.displays[0].edid.bytes.data()),
                       static_cast<std::streamsize>(report.displays[0].edid.bytes.size()));
            EXPECT_EQ(Without(first["edid"], {"read", "status", "kind"}), Lab("edid '" + file + "' --json"));
        }
    }
}

TEST_F(DisplayCheckOnLab, ModeFollowsTheFrameRateSizeAndOptions) {
    struct Case {
        double fps;
        int size;
        uint32_t options;
        const char* args;
    };
    // The text must repeat the numbers beside it, since one side gets the numbers and the other
    // the text. A size or options value of 0 is left out and relies on the command's defaults.
    const Case cases[] = {{23.976, 0, 0, "--fps 23.976"},
                          {59.94, 3840, 0, "--fps 59.94 --size 3840"},
                          {50, -3840, 2, "--fps 50 --size -3840 --options 2"},
                          {60, 1920, 0, "--fps 60 --size 1920"}};
    for (const DvLabScenario& scenario : DvLabScenarios()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(scenario.name) + " " + c.args);
            // A new rig for each case, so no state carries over from the previous rate or size.
            CDvLabRig rig;
            ASSERT_TRUE(DvBuildLabScenario(scenario.name, rig.machine));
            const json check = Check(rig, DvCheckQuery{c.fps, c.size, c.options});
            if (check["displays"].empty()) {
                continue;
            }
            EXPECT_EQ(Without(check["displays"][0]["mode"], {"fps", "size", "log"}),
                      Without(Lab("mode --scenario " + std::string(scenario.name) + " " + c.args + " --json"),
                              {"log"}));
        }
    }
}

TEST(DisplayCheckReport, OutsideTextCannotForgeLinesAndJsonReadsItBack) {
    DvCheckReport report;
    report.pathsRead = true;
    DvCheckDisplay display;
    // The line break is followed by text shaped like a line of the report itself; printed raw, it
    // would read as a genuine one.
    display.identity.gdiName = L"\\\\.\\DISPLAY1\nNVIDIA driver: available";
    display.identity.displayId = 7;
    // Mixes an escape character, quotes, a backslash, a valid two-byte UTF-8 letter and the byte
    // 0xff, which cannot occur in UTF-8.
    display.mode.refused = "refused \x1b[2J \"quoted\" \\ caf\xc3\xa9 \xff";
    display.log = {"line\rover"};
    report.displays.push_back(display);
    const std::string text = DvCheckReportText(report, DvCheckQuery{});
    for (char c : text) {
        // The cast matters where char is signed: the byte 0xc3 would be -61 there and fail the
        // comparison, although it is part of a valid letter.
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
    }
    EXPECT_EQ(text.find("\nNVIDIA driver: available"), std::string::npos);
    // The break must survive as a visible backslash and n, so the text is kept but stays on its
    // line.
    EXPECT_NE(text.find("DISPLAY1\\nNVIDIA"), std::string::npos);
    EXPECT_NE(text.find("caf\xc3\xa9 \\xff"), std::string::npos);

    const json j = json::parse(DvCheckReportJson(report, DvCheckQuery{}));
    EXPECT_EQ(j["displays"][0]["gdiName"], "\\\\.\\DISPLAY1\nNVIDIA driver: available");
    // Everything valid reads back unchanged through JSON's own escapes. Only the byte 0xff
    // differs: it comes back as the four characters \xff, because JSON text has to be valid UTF-8.
    EXPECT_EQ(j["displays"][0]["mode"]["refused"], "refused \x1b[2J \"quoted\" \\ caf\xc3\xa9 \\xff");
    EXPECT_EQ(j["displays"][0]["mode"]["log"][0], "line\rover");
    // The device prefix is gone, and the line break, colon and spaces each became an underscore,
    // hence the two in a row after "driver". The display id 7 closes the name.
    EXPECT_EQ(DvCheckEdidFileName(display), "DISPLAY1_NVIDIA_driver__available-7.bin");
}

} // namespace
} // namespace SIGWEAVE
