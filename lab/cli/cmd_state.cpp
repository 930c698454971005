// sigweave-lab state --scenario NAME [--authorize] [--json]
//
// Takes the display-state snapshot of a lab scenario's television as swv_check_output does (the
// monitor's GDI name, then the snapshot), and prints its class, the readings behind it and the
// fingerprint. --authorize first vouches for the display's fingerprint as a player would through
// swv_unknown_sdr: it fetches the last snapshot's fingerprint (operation 2) and authorises it
// (operation 1), then takes the snapshot again. The snapshot changes nothing on the lab machine.
#include "lab/cli/cli_parse.h"
#include "lab/cli/command.h"
#include "lab/cli/lab_error.h"

#include "lab/rig/lab_rig.h"
#include "sigweave/output/colour/display_state.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace SIGWEAVE::LAB {
namespace {

// What one run yields: TakeSnapshot fills it and ToJson or PrintText reads it. The log callback
// holds the report's address while the snapshot runs, so the object must not move during that
// time.
struct StateReport {
    DvDisplayState state{};
    // Empty when the last snapshot formed none; shown as null in the JSON and as "none" in the
    // text.
    std::string fingerprint;
    // Tells "not asked" from "asked and refused": PrintText prints the authorized line only when
    // this is set.
    bool authorizeAsked = false;
    bool authorized = false; // the store took the fingerprint
    std::vector<std::string> log;
};

// What the record's numbers mean, for --help.
constexpr char kFooter[] =
    "eligibility: 0 eligible SDR (sdr-verified, sdr-acm-verified, sdr-fallback-verified,\n"
    "  sdr-manual-authorized), 1 windows-hdr-on, 2 wcg-output-unverified, 3 output-state-conflict,\n"
    "  4 target-unverified, 5 hdr-state-unknown-eligible (eligible once the fingerprint is vouched for),\n"
    "  -1 color-state-unavailable.\n"
    "colourSource: 1 modern query, 2 legacy query, 3 SDR verified by fallback (Windows state unread),\n"
    "  0 unread.\n"
    "windowsColourMode: 0 SDR, 1 WCG, 2 HDR, -1 unread, -2 ambiguous.\n"
    "driverHdrMode: 0 off, 2 HDR10, 4 SDR signalling, 7 Dolby Vision, -1 unread.\n"
    "driverOutputMode: 0 SDR, 1 HDR10, -1 unread.\n"
    "dxgiColourSpace: 0 sRGB, 2 HDR10, -1 other or not determined.\n"
    "fingerprint: formed only when Windows' state is unread and DXGI finds no SDR output (null otherwise).\n"
    "authorized: with --authorize, whether the fingerprint was vouched for (null without --authorize).\n"
    "Exit status: 0 the snapshot was taken (whatever its class), 1 the output could not be written,\n"
    "2 bad input (an unknown scenario, a bad option).";

StateReport TakeSnapshot(const std::string& scenario, bool authorize) {
    // The log goes nowhere on disk: the lines are kept and shown with the text output.
    CDvLabRig rig;
    if (!DvBuildLabScenario(scenario, rig.machine)) {
        throw LabInputError("unknown scenario '" + scenario + "' (one of: " + DvLabScenarioNames() + ")");
    }
    StateReport report;

    // The monitor of the television's source, as the player hands it to swv_check_output.
    std::array<char16_t, kDvGdiNameUnits> units{};
    if (!rig.process.GetMonitorDeviceName(CDvLabMachine::MonitorHandle(0), units)) {
        report.state = DvClearedDisplayState();
        report.state.eligibility = kDvIneligibleTarget;
        DvSetStateText(report.state.reason, "target-unavailable");
        return report;
    }
    const std::wstring name = DvWideFromUnits(units);
    DvSnapshotDetail detail;
    (void)SnapshotDisplayState(rig.session, name, report.state, &detail);
    if (authorize) {
        report.authorizeAsked = true;
        DvSdrAuthorization& authorization = rig.context.Authorization();
        std::array<char, kDvFingerprintChars + 1> token{};
        if (authorization.FetchLast(name, rig.clock.TickMs(), token) &&
            authorization.Authorize(name, std::string_view(token.data(), kDvFingerprintChars))) {
            report.authorized = true;
            (void)SnapshotDisplayState(rig.session, name, report.state, &detail);
        }
    }
    report.fingerprint = detail.fingerprint;
    report.log = rig.Lines();
    return report;
}

// The record's fields by name, in the record's order, then the fingerprint and, with --authorize, whether
// it was vouched for (null without --authorize).
nlohmann::ordered_json ToJson(const StateReport& r) {
    nlohmann::ordered_json j;
    j["eligibility"] = r.state.eligibility;
    j["colourSource"] = r.state.colourSource;
    j["windowsColourMode"] = r.state.windowsColourMode;
    j["driverHdrMode"] = r.state.driverHdrMode;
    j["driverOutputMode"] = r.state.driverOutputMode;
    j["dxgiColourSpace"] = r.state.dxgiColourSpace;
    j["target"] = JsonText(r.state.target);
    j["reason"] = std::string(r.state.reason);
    j["fingerprint"] =
        r.fingerprint.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(r.fingerprint);
    j["authorized"] =
        r.authorizeAsked ? nlohmann::ordered_json(r.authorized) : nlohmann::ordered_json(nullptr);
    return j;
}

void PrintText(const StateReport& r) {
    std::printf("eligibility: %d (%s)\n", r.state.eligibility, OneLine(r.state.reason).c_str());
    std::printf("target: %s\n", OneLine(r.state.target).c_str());
    std::printf("colour source: %d\n", r.state.colourSource);
    std::printf("windows colour mode: %d\n", r.state.windowsColourMode);
    std::printf("driver HDR mode: %d\n", r.state.driverHdrMode);
    std::printf("driver output mode: %d\n", r.state.driverOutputMode);
    std::printf("DXGI colour space: %d\n", r.state.dxgiColourSpace);
    std::printf("fingerprint: %s\n", r.fingerprint.empty() ? "none" : r.fingerprint.c_str());
    if (r.authorizeAsked) {
        std::printf("authorized: %s\n", r.authorized ? "yes" : "no (the snapshot formed no fingerprint)");
    }
    for (const std::string& line : r.log) {
        std::printf("log: %s\n", OneLine(line).c_str());
    }
}

int RunState(std::span<const std::string> args) {
    CLI::App app{"Takes the display-state snapshot of a display-lab scenario's television.", "state"};
    ConfigureLabApp(app);
    std::string scenario;
    bool authorize = false;
    bool json = false;
    app.add_option("--scenario", scenario, "display-lab scenario (" + DvLabScenarioNames() + ")")->required();
    app.add_flag("--authorize", authorize, "vouch for the display's fingerprint first, then snapshot again");
    app.add_flag("--json", json, "print one JSON object");
    app.footer(kFooter);
    if (auto exit = ParseLabCommandLine(app, args)) {
        return *exit;
    }
    return RunLabCommand("state", [&] {
        const StateReport report = TakeSnapshot(scenario, authorize);
        if (json) {
            std::printf("%s\n", JsonOutput(ToJson(report)).c_str());
        } else {
            PrintText(report);
        }
        return kExitOk;
    });
}

// The constructor of this static object adds the command to LabCommands() during start-up, and
// main then finds it by the name "state".
const LabCommandRegistration kRegistration{
    "state", "snapshot a lab television's display state and eligibility", &RunState};

} // namespace
} // namespace SIGWEAVE::LAB
