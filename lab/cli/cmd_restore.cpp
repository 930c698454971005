// sigweave-lab restore [--scenario NAME] --left LIST [--colour-refused] [--kill-at N] [--json]
//
// What the exit guard does after a crash. The scenario's machine and the journal on disk are set as a
// player that died in Dolby Vision leaves them: the changes in LIST made (colour, desktop, timing, dv,
// wcg, windows-hdr; dv is the driver's mode 7 with its tagged timing), the journal written before them,
// the player's process ended (by force). Its exit guard, a rundll32 process it started, then restores
// from the files on disk alone, through the exit helper processes where the driver's Dolby Vision must
// end. --colour-refused makes the driver refuse the colour restore (-104). --kill-at N kills the process
// that makes the N-th display write of the run right after that write; when a guard then finds the
// restore blocked, the explicit restore (DvRestoreW without argument) runs as a user would.
//
// The run takes place on a drive of its own in a temporary folder, removed at the end.
#include "lab/cli/cli_parse.h"
#include "lab/cli/command.h"
#include "lab/cli/lab_error.h"
#include "lab/cli/machine_state_json.h"
#include "lab/cli/text_output.h"

#include "lab/display/display_lab.h"
#include "lab/display/lab_computer.h"
#include "lab/display/lab_life.h"
#include "lab/restore/restore_entries.h"
#include "lab/restore/restore_scene.h"
#include "lab/rig/lab_rig.h"
#include "sigweave/output/journal/recovery_journal.h"
#include "sigweave/output/session/helper_command_lines.h"
#include "sigweave/output/session/output_ownership.h"
#include "sigweave/platform/posix/posix_files.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace SIGWEAVE::LAB {
namespace {

// Used twice: as the process id the rig gives the player, and as the key that labels the player's
// lines in the shared log. Both must stay the same number.
constexpr uint32_t kPlayerId = 4242;

// A folder of its own under the temporary folder, removed with everything in it.
class CScratchFolder {
public:
    CScratchFolder() {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string, and it holds the real folder name afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "sigweave-restore-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder for the lab's drive");
        }
        m_path = pattern;
    }
    ~CScratchFolder() {
        std::error_code ignored;
        // The overload with an error code is used because a destructor must not throw. A folder
        // that cannot be removed is left behind without a message.
        std::filesystem::remove_all(m_path, ignored);
    }
    // Two copies would both remove the same folder, the first while the other is still in use.
    CScratchFolder(const CScratchFolder&) = delete;
    CScratchFolder& operator=(const CScratchFolder&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

struct LogLine {
    std::string process;
    std::string line;
};

// One display write made after the player's own. `phase` is "guard" for writes made before the
// follow-up runs start and "explicit" for later ones.
struct WriteEntry {
    uint64_t n = 0;
    std::string call;
    std::string phase;
};

// Everything both printers need, copied out of the simulated machine before it goes away with Run.
// `restored` is not stored: each printer gets it by comparing `original` with `final`.
struct RestoreReport {
    std::string scenario;
    uint32_t left = 0;
    std::vector<WriteEntry> writes;
    std::optional<uint64_t> killedAt;
    // Empty while the journal is still on disk, since the recovery is then not complete.
    std::optional<std::string> recoveredBy;
    DvLabMachineState original;
    DvLabMachineState final;
    std::string journal;
    std::vector<LogLine> log;
};

// The process a rundll32 run was, by its entry.
std::string ProcessName(const DvLabRun& run) {
    if (run.entry == L"DvGuard") {
        return "guard";
    }
    if (run.entry == L"DvExitHelper") {
        // Both kinds of exit helper use the same entry; only the word "partner" in the arguments
        // tells them apart.
        return run.arguments.find(L"partner") != std::wstring::npos ? "exit helper (partner)" : "exit helper";
    }
    if (run.entry == L"DvRestore") {
        return "explicit restore";
    }
    // An entry not known here is shown under its own name, so a new one still appears in the log.
    return DvUtf8FromWide(run.entry);
}

// Finds the text anywhere inside a line, not only at its start.
bool Contains(const std::vector<std::string>& lines, std::string_view needle) {
    for (const std::string& line : lines) {
        if (line.find(needle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Builds the scenario, lets a player make its changes and die, waits for the guard, and after a
// kill that left the journal behind runs the next session's guard and perhaps the explicit
// restore. The report is read from the machine, the journal and the log file afterwards. Throws
// when the scenario cannot be set up; a restore that fails is a result, not an error.
RestoreReport Run(const std::string& scenario, uint32_t left, bool colourRefused, uint64_t killAt) {
    RestoreReport report;
    report.scenario = scenario;
    report.left = left;
    // Declared before the drive and the rig, so it is destroyed after them and the folder outlives
    // everything that uses it.
    CScratchFolder scratch;
    // The drive maps C:\ProgramData to this folder, which is why it must exist before the rig
    // starts writing there.
    std::filesystem::create_directories(scratch.Path() / "C" / "ProgramData");
    CDvPosixFiles drive(scratch.Path());
    CDvLabRig rig(&drive, L"C:\\ProgramData", kPlayerId);
    CDvLabComputer& computer = rig.computer;
    CDvLabMachine& machine = rig.machine;
    if (!rig.Build(scenario)) {
        throw LabInputError("unknown scenario '" + scenario + "' (known: " + DvLabScenarioNames() + ")");
    }
    if (machine.paths.empty()) {
        throw LabInputError("scenario '" + scenario + "' has no display");
    }
    rig.RunMachineOnComputerTime();
    rig.RegisterLibraryEntries();
    // The first path's display is the one compared before and after, and the one --colour-refused
    // acts on.
    const std::size_t target = machine.paths.front().target;

    // The player: takes the output ownership, starts its exit guard, enters, dies.
    CDvLabSystemProcess& player = rig.player;
    CDvOutputOwnership ownership(player.KernelProcess());
    // The order matters: the guard is started with the ownership already taken, and the mark below
    // is set before the display is touched, as with a player that dies before it could restore.
    if (!ownership.Acquire() || !DvLabStartExitGuard(player, ownership)) {
        throw std::runtime_error("the player could not start its exit guard");
    }
    ownership.SetRestored(false);
    // The original must be set and read before the player changes anything; it is the reference
    // that the final state is compared with.
    DvLabSetOriginal(machine, left);
    report.original = DvLabReadState(machine, target);
    {
        // The driver interface belongs to the player and lives only in this block, so it is gone
        // before the player is killed.
        CDvNvApi api;
        if (!api.Acquire(player.Display())) {
            throw LabInputError("scenario '" + scenario +
                                "' has no NVIDIA driver for the player to enter with");
        }
        const DvLabLeftScene scene = DvLeaveAsDiedPlayer(machine, player.System(), api, left);
        if (!scene.ok) {
            throw LabInputError("scenario '" + scenario + "': " + scene.error);
        }
    }
    // Set after the player's changes, so that the refusal meets the restore and not the player's
    // own colour write.
    if (colourRefused) {
        std::lock_guard lock(machine.Lock());
        machine.targets[target].colourSettable = false;
    }
    // Drops the player's writes, so that the list, the guard's count and the --kill-at number
    // cover the restore alone.
    machine.ClearWrites();
    if (killAt > 0) {
        // Armed before the player is killed, because its death is what sets the guard to work;
        // later the N-th write could already have passed.
        machine.KillAtWrite(killAt);
    }
    player.Kill(1);
    // Waits until the guard and the helpers have ended. Reading the journal or the writes earlier
    // would race with them.
    computer.JoinPrograms();

    // The player is dead, so a separate process is needed to look at the journal and to start the
    // later runs.
    CDvLabSystemProcess tools(computer, 7);
    CDvRecoveryJournal journal(tools.System());
    // Gathers the lines anew on each call, because every program started later adds a run.
    const auto lines = [&] {
        std::vector<std::string> all;
        for (const DvLabRun& run : computer.Runs()) {
            all.insert(all.end(), run.lines.begin(), run.lines.end());
        }
        return all;
    };
    const std::size_t guardWrites = machine.Writes().size();
    // A kill at write 5 never happens when the guard makes only 3 writes; the run then counts as
    // undisturbed and killedAt stays empty.
    const bool killed = killAt > 0 && guardWrites >= killAt;
    if (killed) {
        report.killedAt = killAt;
    }
    // Both conditions are needed: a journal left without a kill, as after a refused colour
    // restore, is reported as it stands and starts no further runs.
    if (!journal.IsAbsent() && killed) {
        // The next session's guard finds what the dead restore left: blocked by its marker.
        const std::wstring rundll32 = computer.Rundll32Path();
        // Starts one library entry through rundll32, waits for it and closes its handle, then
        // waits for whatever it started itself. When the start fails nothing runs, and the journal
        // still shows the old state.
        const auto start = [&](std::wstring_view entry, std::wstring_view arguments) {
            DvKernelHandle process = 0;
            if (tools.KernelProcess().StartWaitableHelper(
                    rundll32, DvRundllCommandLine(rundll32, computer.LibraryPath(), entry, arguments),
                    process) == kDvErrorSuccess) {
                (void)tools.KernelProcess().Wait(process, kDvWaitInfinite);
                tools.KernelProcess().CloseHandle(process);
            }
            computer.JoinPrograms();
        };
        const std::size_t before = lines().size();
        start(kDvGuardEntry, L"0");
        const std::vector<std::string> after = lines();
        // Keeps the lines added by the second guard: with 12 lines before and 20 after, the last
        // 8. A "blocked" line of the first guard must not set off the explicit restore.
        const std::vector<std::string> second(after.begin() + static_cast<std::ptrdiff_t>(before),
                                              after.end());
        if (!journal.IsAbsent() && Contains(second, "recovery blocked")) {
            start(kDvRestoreEntry, L"");
        }
    }

    for (const DvLabWrite& write : machine.Writes()) {
        // The list's size before the insertion is this write's position. With guardWrites at 3,
        // the entries at positions 0, 1 and 2 belong to the guard and the rest to the later runs.
        report.writes.push_back({write.number, DvLabCallName(write.call),
                                 report.writes.size() < guardWrites ? "guard" : "explicit"});
    }
    // The timeline: the shared log file, every process's lines in the order they were written.
    std::map<uint32_t, std::string> names{{kPlayerId, "player"}};
    bool guardSeen = false;
    for (const DvLabRun& run : computer.Runs()) {
        const std::string name = ProcessName(run);
        // The first guard keeps the plain name; a further one is marked as the next session's, so
        // that their lines can be told apart.
        names[run.processId] = name == "guard" && guardSeen ? "guard (next session)" : name;
        guardSeen = guardSeen || name == "guard";
    }
    std::vector<std::byte> file;
    // A file that cannot be read leaves the timeline empty; the rest of the report does not depend
    // on it.
    if (drive.Read(L"C:\\ProgramData\\LumaForge\\mpv-dv.log", file) == kDvErrorSuccess) {
        std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
        while (!text.empty()) {
            const std::size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            // A last line without a line feed is taken too, and the empty view ends the loop.
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            // "YYYY-MM-DD HH:MM:SS.mmm [pid] text"
            const std::size_t open = line.find(" [");
            // The search for the closing bracket starts at the opening one. In " [4242] text" they
            // are found at 0 and 6, so the number has 6 - 0 - 2 = 4 characters and the text starts
            // at 8. A line without both marks is skipped.
            const std::size_t close = line.find("] ", open == std::string_view::npos ? 0 : open);
            if (open == std::string_view::npos || close == std::string_view::npos) {
                continue;
            }
            const uint32_t pid = static_cast<uint32_t>(
                std::strtoul(std::string(line.substr(open + 2, close - open - 2)).c_str(), nullptr, 10));
            const auto name = names.find(pid);
            // Process ids not among the runs still get a label, such as "process 7", so their
            // lines are not lost.
            report.log.push_back({name != names.end() ? name->second : "process " + std::to_string(pid),
                                  std::string(line.substr(close + 2))});
        }
    }
    report.final = DvLabReadState(machine, target);
    const std::vector<std::string> all = lines();
    if (journal.IsAbsent()) {
        report.journal = "absent";
        // Who recovered is known only from this exact log sentence. If the library's wording
        // changes, an explicit restore would be reported as the guard's.
        const bool explicitRun = Contains(all, "Dolby Vision output: restore on request: restored.");
        report.recoveredBy = explicitRun ? "explicit" : "guard";
    } else {
        // The last colour result line says whether only the original colour is missing.
        std::string kind;
        // Each match overwrites the one before, so the last result counts. The prefix is 27
        // characters long, and the word after it, up to the next space or the end of the line, is
        // the kind. Without such a line the kind stays empty and the journal is reported as
        // "present".
        for (const std::string& line : all) {
            if (line.rfind("DV colour recovery result: ", 0) == 0) {
                kind = line.substr(27, line.find(' ', 27) - 27);
            }
        }
        report.journal = kind == "colour-only-pending" ? "colour-only-pending" : "present";
    }
    return report;
}

nlohmann::ordered_json ToJson(const RestoreReport& r) {
    nlohmann::ordered_json j;
    j["scenario"] = JsonText(r.scenario);
    nlohmann::ordered_json left = nlohmann::ordered_json::array();
    const std::vector<std::string_view> names = DvLabLeftChangeNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Bit i of the mask stands for the i-th name: a mask of 5 lists names 0 and 2. The order
        // of the names and of the bits must therefore stay the same.
        if ((r.left & (1u << i)) != 0) {
            left.push_back(std::string(names[i]));
        }
    }
    j["left"] = left;
    j["writes"] = r.writes.size();
    nlohmann::ordered_json writes = nlohmann::ordered_json::array();
    for (const WriteEntry& w : r.writes) {
        writes.push_back({{"n", w.n}, {"call", w.call}, {"phase", w.phase}});
    }
    j["writeLog"] = writes;
    j["killedAt"] = r.killedAt ? nlohmann::ordered_json(*r.killedAt) : nlohmann::ordered_json(nullptr);
    j["recoveredBy"] =
        r.recoveredBy ? nlohmann::ordered_json(*r.recoveredBy) : nlohmann::ordered_json(nullptr);
    j["original"] = MachineStateJson(r.original);
    j["final"] = MachineStateJson(r.final);
    // Compares the whole recorded state, so one differing setting is enough for false, even when
    // the journal is gone.
    j["restored"] = r.final == r.original;
    j["journal"] = r.journal;
    nlohmann::ordered_json log = nlohmann::ordered_json::array();
    for (const LogLine& line : r.log) {
        log.push_back({{"process", line.process}, {"line", JsonText(line.line)}});
    }
    j["log"] = log;
    return j;
}

void PrintText(const RestoreReport& r) {
    const std::string left = DvLabLeftListText(r.left);
    std::printf("scenario %s; the player died (ended by force) with %s left on the display.\n",
                OneLine(r.scenario).c_str(), left.empty() ? "nothing" : left.c_str());
    std::printf("before: %s\n", OneLine(DvLabDescribe(r.original)).c_str());
    // The process name is printed only when it changes, which groups neighbouring lines and keeps
    // the order of the log. A process whose lines are interrupted by another gets a second
    // heading.
    std::string process;
    for (const LogLine& line : r.log) {
        if (line.process != process) {
            process = line.process;
            std::printf("-- %s\n", process.c_str());
        }
        std::printf("   %s\n", OneLine(line.line).c_str());
    }
    for (const WriteEntry& w : r.writes) {
        std::printf("write %llu (%s): %s\n", static_cast<unsigned long long>(w.n), w.phase.c_str(),
                    w.call.c_str());
    }
    if (r.killedAt) {
        std::printf("killed: the process that made write %llu died right after it.\n",
                    static_cast<unsigned long long>(*r.killedAt));
    }
    std::printf("after: %s\n", OneLine(DvLabDescribe(r.final)).c_str());
    std::printf("restored: %s; journal %s; recovered by %s.\n", r.final == r.original ? "yes" : "no",
                r.journal.c_str(), r.recoveredBy ? r.recoveredBy->c_str() : "nobody");
}

int RunRestore(std::span<const std::string> args) {
    CLI::App app{
        "Sets a display-lab scenario as a player that died in Dolby Vision leaves it, and runs its exit "
        "guard (and, when that finds the restore blocked, the explicit restore) from the files on disk.",
        "restore"};
    ConfigureLabApp(app);
    std::string scenario = "default";
    std::string leftList;
    bool colourRefused = false;
    // 0 means no kill. The option accepts numbers from 1 on, so 0 can come only from leaving it
    // out.
    uint64_t killAt = 0;
    bool json = false;
    app.add_option("--scenario", scenario, "display-lab scenario (" + DvLabScenarioNames() + ")");
    app.add_option(
           "--left", leftList,
           "the changes the player left, comma-separated: colour, desktop, timing, dv, wcg, windows-hdr "
           "(dv: the driver's mode 7 with its tagged timing); empty for none")
        ->required();
    app.add_flag("--colour-refused", colourRefused, "the driver refuses the colour restore (-104)");
    app.add_option("--kill-at", killAt,
                   "kill the restoring process right after the N-th display write of the run")
        ->check(DecimalIn(1, 1000000));
    app.add_flag("--json", json, "print one JSON object");
    if (auto exit = ParseLabCommandLine(app, args)) {
        return *exit;
    }
    return RunLabCommand("restore", [&] {
        std::string bad;
        // `bad` receives the item that was refused, for the message. An empty list is valid and
        // gives the mask 0, so the optional is tested and not its value.
        const std::optional<uint32_t> left = DvParseLabLeftList(leftList, bad);
        if (!left) {
            throw LabInputError(
                "--left: '" + bad +
                "' is not one change or is repeated (colour, desktop, timing, dv, wcg, windows-hdr)");
        }
        const RestoreReport report = Run(scenario, *left, colourRefused, killAt);
        if (json) {
            std::printf("%s\n", JsonOutput(ToJson(report)).c_str());
        } else {
            PrintText(report);
        }
        // The exit status says that the run took place, not that the display was restored; a
        // script has to read `restored` and `journal` from the output.
        return kExitOk;
    });
}

// The command table reaches RunRestore through this object; no other line here refers to it.
const LabCommandRegistration kRegistration{
    "restore", "what the exit guard restores after a player died in Dolby Vision", &RunRestore};

} // namespace
} // namespace SIGWEAVE::LAB
