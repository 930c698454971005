// sigweave-lab mode --scenario NAME --fps F [--size 0|1920|3840|-3840] [--options N] [--json]
//
// Runs the mode selection of a Dolby Vision entry against a display-lab scenario and prints what would go
// on the wire (the CTA timing row, the Windows refresh, whether the link already runs it), or why nothing
// would, with the lines the library logged. It changes nothing: the selection only reads the simulated
// driver and Windows. A refusal is a result (exit 0); a bad option is bad input (one line on stderr,
// exit 2).
#include "lab/cli/cli_parse.h"
#include "lab/cli/command.h"
#include "lab/cli/lab_error.h"
#include "lab/cli/options.h"

#include "lab/display/lab_scenarios.h"
#include "lab/rig/lab_mode_selection.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace SIGWEAVE::LAB {
namespace {

nlohmann::ordered_json ToJson(const DvLabModeReport& r) {
    nlohmann::ordered_json j;
    j["row"] = r.row ? nlohmann::ordered_json(*r.row) : nlohmann::ordered_json(nullptr);
    j["width"] = r.width;
    j["height"] = r.height;
    j["refreshMilliHz"] = r.refreshMilliHz;
    j["pixelClock"] = r.pixelClock;
    j["windowsRefresh"] = r.windowsRefresh;
    j["alreadySelected"] = r.alreadySelected;
    j["refused"] = r.refused ? nlohmann::ordered_json(JsonText(*r.refused)) : nlohmann::ordered_json(nullptr);
    j["lastEntryResult"] = r.lastEntryResult;
    nlohmann::ordered_json log = nlohmann::ordered_json::array();
    for (const std::string& line : r.log) {
        log.push_back(JsonText(line));
    }
    j["log"] = std::move(log);
    return j;
}

void PrintText(const DvLabModeReport& r) {
    if (r.row) {
        std::printf("row %zu: %ux%u at %.3f Hz, pixel clock %.2f MHz\n", *r.row, r.width, r.height,
                    r.refreshMilliHz / 1000.0, r.pixelClock / 100.0);
        if (r.windowsRefresh != 0) {
            std::printf("Windows refresh: %d\n", r.windowsRefresh);
        } else {
            std::printf(
                "Windows refresh: not listed (the entry goes on only if the mode is already selected)\n");
        }
        std::printf("already selected: %s\n", r.alreadySelected ? "yes" : "no");
    } else {
        std::printf("refused: %s\n", r.refused ? OneLine(*r.refused).c_str() : "(without a message)");
        if (r.lastEntryResult == 1) {
            std::printf("last entry result: 1 (mapping without a forced display switch)\n");
        } else if (r.lastEntryResult == 2) {
            std::printf("last entry result: 2 (the display state is not eligible; see sigweave-lab state)\n");
        }
    }
    std::printf("log:\n");
    for (const std::string& line : r.log) {
        std::printf("  %s\n", OneLine(line).c_str());
    }
}

int RunMode(std::span<const std::string> args) {
    CLI::App app{"Shows the mode and timing a Dolby Vision entry would select on a display-lab scenario, "
                 "changing nothing.",
                 "mode"};
    ConfigureLabApp(app);
    std::string scenario, fpsText, sizeText = "0";
    uint32_t options = 0;
    bool json = false;
    app.add_option("--scenario", scenario, "display-lab scenario: " + DvLabScenarioNames())->required();
    app.add_option("--fps", fpsText, "the video's frame rate in Hz (for example 23.976)")->required();
    app.add_option("--size", sizeText,
                   "size request: 0 automatic, 1920, 3840, or -3840 (3840 with the 1080p fallbacks)")
        ->check(CLI::IsMember({"0", "1920", "3840", "-3840"}));
    app.add_option("--options", options,
                   "options word of swv_set_options (2: 1080p60 for TVs without 2160p60)")
        ->check(DecimalIn(0, UINT32_MAX));
    app.add_flag("--json", json, "print one JSON object");
    app.footer(
        "row: the CTA timing table row; refreshMilliHz: its refresh in mHz; pixelClock: its pixel clock in\n"
        "units of 10 kHz (59400: 594 MHz); windowsRefresh: the Windows refresh listed for it, 0 when none.\n"
        "lastEntryResult: 1 mapped without a forced display switch (the 4K high-rate link not verified),\n"
        "2 the display state is not eligible (see sigweave-lab state), 0 otherwise.\n"
        "Exit status: 0 the selection ran (a refusal is a result), 1 the output could not be written,\n"
        "2 bad input (an unknown scenario, a bad option).");
    if (auto exit = ParseLabCommandLine(app, args)) {
        return *exit;
    }
    return RunLabCommand("mode", [&] {
        if (DvFindLabScenario(scenario) == nullptr) {
            throw LabInputError("unknown scenario '" + OneLine(scenario) +
                                "' (one of: " + DvLabScenarioNames() + ")");
        }
        DvLabModeQuery query;
        query.fps = ParseFps(fpsText);
        query.sizeRequest = std::stoi(sizeText);
        query.options = options;
        CDvLabRig rig; // the log goes nowhere on disk: the lines are kept and shown with the report
        DvBuildLabScenario(scenario, rig.machine);
        const DvLabModeReport report = DvLabSelectEntryMode(rig, query);
        if (json) {
            std::printf("%s\n", JsonOutput(ToJson(report)).c_str());
        } else {
            PrintText(report);
        }
        return kExitOk;
    });
}

const LabCommandRegistration kRegistration{
    "mode", "show the mode and timing an entry would select on a display-lab scenario", &RunMode};

} // namespace
} // namespace SIGWEAVE::LAB
