// sigweave-lab display [--scenario NAME] [--fps F] [--size 0|1920|3840|-3840] [--edid FILE] [--kill-at N]
//                      [--json]
//
// What the library would do to a television, before it does it: runs one output session of a player on
// a display-lab scenario — the entry at the frame rate (the player answering the SDR carrier request at
// once), a few frames' time in Dolby Vision, the leave — and prints every process's lines, every
// display write and how the display ended. --edid puts the user's own television into the scenario.
// --kill-at N kills the player right after the session's N-th display write; its exit guard then
// restores from disk alone, and when the guard finds the restore blocked, the explicit restore runs as a
// user would. Exit status 0 when the display ended as it was (or with only its original output colour
// pending, which the next session takes over), 1 otherwise, 2 for bad input.
#include "lab/cli/cli_parse.h"
#include "lab/cli/command.h"
#include "lab/cli/edid_file.h"
#include "lab/cli/lab_error.h"
#include "lab/cli/machine_state_json.h"
#include "lab/cli/options.h"
#include "lab/cli/picture_file.h"

#include "lab/display/lab_scenarios.h"
#include "lab/session/display_session_run.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace SIGWEAVE::LAB {
namespace {

// The lab computer's drive for one run: a new private folder under the temporary folder, removed after.
class CRunDrive {
public:
    // Uses TMPDIR when it is set and not empty, otherwise /tmp. If creation fails the constructor
    // throws, so the destructor never runs and nothing is removed.
    CRunDrive() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/sigweave-display-XXXXXX";
        // mkdtemp replaces the six X characters inside the string itself, which is why it needs
        // the writable data() pointer, and creates the folder with access for the owner only.
        if (mkdtemp(pattern.data()) == nullptr) {
            // A runtime_error is not a LabInputError, so RunLabCommand lets it pass and does not
            // report it as bad input.
            throw std::runtime_error("cannot create a folder for the lab's drive under " + pattern);
        }
        m_path = pattern;
    }
    // Runs on normal return and while an exception unwinds. The error_code overload keeps a failed
    // removal from throwing out of the destructor.
    ~CRunDrive() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // Each object owns its folder; a copy would delete the same folder a second time, possibly
    // while the other was still using it.
    CRunDrive(const CRunDrive&) = delete;
    CRunDrive& operator=(const CRunDrive&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Writes null for a missing value so that the key is still present in the output. Both branches
// are spelled as JSON values because the conditional operator needs a common type.
nlohmann::ordered_json Nullable(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// Keys appear in the order they are assigned here. Optional parts such as entered and killedAt
// become null when absent, so a consumer can rely on the same set of keys for every run.
nlohmann::ordered_json ToJson(const std::string& scenario, double fps, int size,
                              const DvLabDisplayReport& r) {
    nlohmann::ordered_json j;
    j["scenario"] = JsonText(scenario);
    j["fps"] = fps;
    j["size"] = size;
    j["statuses"] = nlohmann::ordered_json::array();
    for (const std::string& status : r.statuses) {
        j["statuses"].push_back(JsonText(status));
    }
    if (r.entered) {
        j["entered"] = {{"row", r.entered->row},
                        {"width", r.entered->width},
                        {"height", r.entered->height},
                        {"refreshMilliHz", r.entered->refreshMilliHz},
                        {"pixelClock", r.entered->pixelClock},
                        {"tag", r.entered->tag}};
    } else {
        j["entered"] = nullptr;
    }
    // writes is only the count; the entries themselves go into writeLog. The process id, detail
    // and result of a write appear in the text report alone.
    j["writes"] = r.writes.size();
    nlohmann::ordered_json writeLog = nlohmann::ordered_json::array();
    for (const DvLabDisplayWrite& w : r.writes) {
        writeLog.push_back({{"n", w.n}, {"call", JsonText(w.call)}, {"phase", w.phase}});
    }
    j["writeLog"] = std::move(writeLog);
    j["killedAt"] = r.killedAt ? nlohmann::ordered_json(*r.killedAt) : nlohmann::ordered_json(nullptr);
    j["recoveredBy"] = Nullable(r.recoveredBy);
    j["original"] = MachineStateJson(r.original);
    j["final"] = MachineStateJson(r.final);
    j["restored"] = r.restored;
    j["journal"] = r.journal;
    nlohmann::ordered_json log = nlohmann::ordered_json::array();
    for (const DvLabDisplayLine& line : r.log) {
        log.push_back({{"process", JsonText(line.process)}, {"line", JsonText(line.line)}});
    }
    j["log"] = std::move(log);
    return j;
}

void PrintText(const std::string& scenario, double fps, int size, const DvLabDisplayReport& r) {
    std::printf("scenario %s, %.3f fps, size request %d\n", OneLine(scenario).c_str(), fps, size);
    std::printf("before: %s\n", MachineStateText(r.original).c_str());
    // Starts empty so that the first named process gets a heading. A heading is printed whenever
    // the name changes, so lines from A, A, B, A give the headings A, B, A and the log keeps its
    // order.
    std::string process;
    for (const DvLabDisplayLine& line : r.log) {
        if (line.process != process) {
            process = line.process;
            std::printf("%s:\n", OneLine(process).c_str());
        }
        std::printf("  %s\n", OneLine(line.line).c_str());
    }
    std::printf("display writes: %zu\n", r.writes.size());
    for (const DvLabDisplayWrite& w : r.writes) {
        std::printf("  %3llu %-9s pid %-5u %s %s -> %lld\n", static_cast<unsigned long long>(w.n),
                    w.phase.c_str(), w.processId, OneLine(w.call).c_str(), OneLine(w.detail).c_str(),
                    static_cast<long long>(w.result));
    }
    if (r.entered) {
        // The report holds scaled integers: 23976 millihertz prints as 23.976 Hz, and a pixel
        // clock of 59400 prints as 594.00 MHz.
        std::printf("entered: row %zu, %ux%u at %.3f Hz, pixel clock %.2f MHz, tag 0x%04x\n", r.entered->row,
                    r.entered->width, r.entered->height, r.entered->refreshMilliHz / 1000.0,
                    r.entered->pixelClock / 100.0, r.entered->tag);
    } else {
        std::printf("entered: no\n");
    }
    if (r.killedAt) {
        std::printf("killed: right after display write %llu\n", static_cast<unsigned long long>(*r.killedAt));
    }
    std::printf("recovered by: %s\n", r.recoveredBy ? r.recoveredBy->c_str() : "-");
    std::printf("after: %s\n", MachineStateText(r.final).c_str());
    std::printf("outcome: %s; journal %s\n",
                r.restored ? "the display is as it was" : "the display is NOT as it was", r.journal.c_str());
    // Lists the rules broken during the session one per line. The exit status is decided
    // separately, from restored and journal.
    for (const std::string& violation : r.violations) {
        std::printf("safety rule broken: %s\n", OneLine(violation).c_str());
    }
}

void PrintScenarios() {
    for (const DvLabScenario& scenario : DvLabScenarios()) {
        // Name and description are turned into std::string so that printf receives null-terminated
        // text.
        std::printf("%-22s %s\n", std::string(scenario.name).c_str(),
                    std::string(scenario.description).c_str());
    }
}

int RunDisplay(std::span<const std::string> args) {
    CLI::App app{"Runs one output session of a player on a display-lab scenario (enter Dolby Vision, a few "
                 "frames, leave) and shows what the library did to the television.",
                 "display"};
    ConfigureLabApp(app);
    // The frame rate and size stay text until the command body runs: ParseFps interprets the
    // first, and the second is matched against a fixed list of spellings.
    std::string scenario = "default", fpsText = "23.976", sizeText = "0", edidPath;
    // Zero can only mean that --kill-at was not given, because the option's range starts at 1.
    uint64_t killAt = 0;
    bool json = false;
    app.add_option("--scenario", scenario,
                   "display-lab scenario, or 'list' to name them: " + DvLabScenarioNames());
    app.add_option("--fps", fpsText, "the video's frame rate in Hz (default 23.976)");
    app.add_option("--size", sizeText,
                   "size request: 0 automatic, 1920, 3840, or -3840 (3840 with the 1080p fallbacks)")
        ->check(CLI::IsMember({"0", "1920", "3840", "-3840"}));
    app.add_option("--edid", edidPath,
                   "your television's EDID (binary or hex dump, as `edid` reads it) in place of "
                   "the scenario's");
    app.add_option("--kill-at", killAt,
                   "kill the player right after the session's N-th display write (N >= 1)")
        ->check(CLI::Range(uint64_t{1}, uint64_t{1000000}));
    app.add_flag("--json", json, "print one JSON object");
    app.footer(
        "writeLog phase: enter, rollback (the entry undoing a failed attempt), leave, guard (the exit guard\n"
        "after the player ended), explicit (the explicit restore a user runs). journal: absent, present or\n"
        "colour-only-pending (everything restored but the original output colour, which the next session\n"
        "takes over).\n"
        "Exit status: 0 the display ended as it was (or colour-only-pending), 1 it did not (or the output\n"
        "could not be written), 2 bad input (an unknown scenario, a bad option, an unreadable EDID).");
    if (auto exit = ParseLabCommandLine(app, args)) {
        return *exit;
    }
    return RunLabCommand("display", [&] {
        // Handled before the lookup, which would otherwise take "list" for a scenario name. It
        // returns without reading the frame rate or the EDID file.
        if (scenario == "list") {
            PrintScenarios();
            return kExitOk;
        }
        // Checked before the drive is created, so a mistyped name leaves nothing behind in the
        // temporary folder.
        if (DvFindLabScenario(scenario) == nullptr) {
            throw LabInputError("unknown scenario '" + OneLine(scenario) +
                                "' (one of: " + DvLabScenarioNames() + "; or list)");
        }
        DvLabDisplayRequest request;
        request.scenario = scenario;
        request.fps = ParseFps(fpsText);
        // The conversion cannot fail: the text is either the default "0" or one of the four
        // spellings IsMember accepts. "03840" is refused there, since the comparison is by text.
        request.sizeRequest = std::stoi(sizeText);
        request.killAt = killAt;
        // Without --edid the request's edid is left untouched and the scenario's own television is
        // used.
        if (!edidPath.empty()) {
            const EdidInput input = DecodeEdidFile(ReadFileBytes(edidPath, kMaxInputFileBytes));
            // The decoded bytes are converted one at a time because the request takes uint8_t
            // elements.
            std::vector<uint8_t> edid(input.bytes.size());
            for (std::size_t i = 0; i < edid.size(); ++i) {
                edid[i] = static_cast<uint8_t>(input.bytes[i]);
            }
            // The test is on the decoded length, not the file size, since a hex dump has more
            // characters than bytes. 127 bytes are refused and 128 pass.
            if (edid.size() < 128) {
                throw LabInputError(edidPath + ": " + std::to_string(edid.size()) +
                                    " bytes is shorter than one EDID block (128)");
            }
            request.edid = std::move(edid);
        }
        // Created only once all input has been accepted. It is a local of the command body, so the
        // folder exists for the whole session and is removed on every way out, including the throw
        // below.
        const CRunDrive drive;
        const DvLabDisplayReport report = DvLabRunDisplaySession(drive.Path(), request);
        // A session that could not be run is not the user's bad input, so it is thrown as a
        // runtime_error and gets past the LabInputError handler.
        if (!report.error.empty()) {
            throw std::runtime_error(report.error);
        }
        if (json) {
            std::printf("%s\n",
                        JsonOutput(ToJson(scenario, request.fps, request.sizeRequest, report)).c_str());
        } else {
            PrintText(scenario, request.fps, request.sizeRequest, report);
        }
        // The conditional binds more loosely than ||, so this reads as (restored or
        // colour-only-pending) ? kExitOk : kExitFailure. A pending colour counts as success even
        // when restored is false.
        return report.restored || report.journal == "colour-only-pending" ? kExitOk : kExitFailure;
    });
}

const LabCommandRegistration kRegistration{
    "display", "run one output session on a display-lab scenario: what the library would do to a television",
    &RunDisplay};

} // namespace
} // namespace SIGWEAVE::LAB
