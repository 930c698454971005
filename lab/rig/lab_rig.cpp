/*
 * Assembles a simulated computer and its player, runs library entries in further processes, and
 * gives access to the journal and the log lines. New processes and launchers draw their ids from
 * one counter, while the journal methods share a single tools process.
 */
#include "lab/rig/lab_rig.h"

#include "lab/display/lab_scenarios.h"
#include "lab/restore/restore_entries.h"
#include "sigweave/output/journal/recovery_journal.h"
#include "sigweave/output/session/helper_command_lines.h"

#include <algorithm>

namespace SIGWEAVE {

// Members are built in declaration order: m_refusingFiles comes before computer, which may be
// handed it, and computer and player come before the references that bind to their parts.
CDvLabRig::CDvLabRig(IDvFiles* drive, std::wstring programData, uint32_t processId)
    : computer(drive != nullptr ? *drive : m_refusingFiles, std::move(programData)),
      player(computer, processId), machine(computer.Machine()), process(player.Display()),
      clock(computer.Clock()), environment(player.Environment()), system(player.System()), log(player.Log()),
      m_drive(drive != nullptr ? *drive : m_refusingFiles) {}

bool CDvLabRig::Build(std::string_view scenario) {
    return DvBuildLabScenario(scenario, machine);
}

void CDvLabRig::RegisterLibraryEntries() {
    DvRegisterLibraryEntries(computer);
}

// The counter is raised before use, so the first id is 9004 and the next 9008; RunEntry's
// launchers take theirs from the same sequence.
std::unique_ptr<CDvLabSystemProcess> CDvLabRig::NewProcess() {
    auto created = std::make_unique<CDvLabSystemProcess>(computer, m_nextId += 4);
    created->Display().RequireRebind(true);
    return created;
}

bool CDvLabRig::RunEntry(const std::wstring& entry, const std::wstring& arguments) {
    CDvLabSystemProcess launcher(computer, m_nextId += 4);
    DvKernelHandle started = 0;
    const std::wstring rundll32 = computer.Rundll32Path();
    // 0 means started; with any other result there is no handle to wait for or close.
    if (launcher.KernelProcess().StartWaitableHelper(
            rundll32, DvRundllCommandLine(rundll32, computer.LibraryPath(), entry, arguments), started) !=
        0) {
        return false;
    }
    const bool ended = launcher.KernelProcess().Wait(started, kDvWaitInfinite) == kDvWaitObject0;
    launcher.KernelProcess().CloseHandle(started);
    // The wait above covers only the entry's own process, so programs it started are joined here,
    // before the caller looks at their results.
    computer.JoinPrograms();
    return ended;
}

// Made on first use and then kept under the fixed id 7. Its own log lines are not among those that
// Lines gathers.
CDvLabSystemProcess& CDvLabRig::Tools() {
    if (!m_tools) {
        m_tools = std::make_unique<CDvLabSystemProcess>(computer, 7);
    }
    return *m_tools;
}

// Every read error becomes nullopt, so the caller cannot tell a missing file from a refused read.
std::optional<std::vector<std::byte>> CDvLabRig::FileBytes(const std::wstring& path) {
    std::vector<std::byte> bytes;
    if (m_drive.Read(path, bytes) != kDvErrorSuccess) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::vector<std::byte>> CDvLabRig::JournalBytes() {
    return FileBytes(CDvRecoveryJournal(Tools().System()).JournalPath());
}

std::optional<std::vector<std::byte>> CDvLabRig::MarkerBytes() {
    return FileBytes(CDvRecoveryJournal(Tools().System()).MarkerPath());
}

bool CDvLabRig::ReadJournal(DvRecoveryRecord& record) {
    CDvRecoveryJournal journal(Tools().System());
    return journal.ReadFile(journal.JournalPath(), record);
}

bool CDvLabRig::SaveJournal(const DvRecoveryRecord& record) {
    return CDvRecoveryJournal(Tools().System()).Save(record);
}

bool CDvLabRig::SaveMarker(const DvRecoveryRecord& record) {
    return CDvRecoveryJournal(Tools().System()).SaveAttempt(record);
}

bool CDvLabRig::JournalPresent() {
    return !CDvRecoveryJournal(Tools().System()).IsAbsent();
}

std::vector<std::string> CDvLabRig::PlayerLines() {
    std::vector<std::string> lines = player.Lines();
    // Drops what was there at the last ClearLines: with a mark of 5 and 8 lines, the last 3
    // remain. The min keeps the end iterator within the vector if there are fewer lines than the
    // mark.
    lines.erase(lines.begin(),
                lines.begin() + static_cast<std::ptrdiff_t>(std::min(m_linesSeen, lines.size())));
    return lines;
}

std::vector<std::string> CDvLabRig::Lines(CDvLabSystemProcess* extra) {
    std::vector<std::string> lines = PlayerLines();
    // ClearLines has no effect on these: the lines of every run the computer lists are added on
    // each call.
    for (const DvLabRun& run : computer.Runs()) {
        lines.insert(lines.end(), run.lines.begin(), run.lines.end());
    }
    if (extra != nullptr) {
        const std::vector<std::string> more = extra->Lines();
        lines.insert(lines.end(), more.begin(), more.end());
    }
    return lines;
}

std::vector<std::string> CDvLabRig::LinesWith(std::string_view needle, CDvLabSystemProcess* extra) {
    std::vector<std::string> found;
    for (const std::string& line : Lines(extra)) {
        if (line.find(needle) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

bool CDvLabRig::Logged(std::string_view needle, CDvLabSystemProcess* extra) {
    return !LinesWith(needle, extra).empty();
}

// Only moves the mark; the player's log keeps its lines.
void CDvLabRig::ClearLines() {
    m_linesSeen = player.Lines().size();
}

} // namespace SIGWEAVE
