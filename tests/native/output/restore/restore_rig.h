// A lab machine with the display and journal a player left when it died in Dolby Vision, and the
// processes that restore it: each a simulated process of its own (its kernel process, its lab driver
// and display ports with the re-bind rule on, its environment and log) on one shared machine, drive
// and clock. rundll32.exe in the system folder runs the library's entry bodies as new processes.
#pragma once

#include "lab/display/display_lab.h"
#include "lab/restore/restore_scene.h"
#include "platform/temp_folder.h"
#include "sigweave/log/log.h"
#include "sigweave/output/journal/recovery_journal.h"
#include "sigweave/output/session/helper_entries.h"
#include "sigweave/output/session/output_ownership.h"
#include "sigweave/platform/posix/posix_files.h"
#include "sigweave/platform/processes_fake.h"
#include "sigweave/platform/test_ports.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace SIGWEAVE::testing {

struct RigLine {
    std::string process;
    std::string line;
};

class RestoreRig;

// One simulated process: its kernel process (owned or lent), lab ports, environment, context and log.
class RigProcess {
public:
    RigProcess(RestoreRig& rig, std::string name, IDvProcesses& processes, uint32_t processId);
    RigProcess(const RigProcess&) = delete;
    RigProcess& operator=(const RigProcess&) = delete;

    DvSystem& System() { return m_system; }
    CDvLabProcess& Lab() { return m_lab; }
    const std::string& Name() const { return m_name; }
    // A driver table acquired for this process (acquired on first use).
    const CDvNvApi& Api();

private:
    RestoreRig& m_rig;
    std::string m_name;
    CDvLabProcess m_lab;
    CDvFixedEnvironment m_environment;
    DvSystem m_system;
    DvLog m_log{m_system};
    CDvNvApi m_api;
};

class RestoreRig {
public:
    static constexpr uint32_t kPlayerId = 4242;

    explicit RestoreRig(const char* scenario = "default");
    ~RestoreRig();
    RestoreRig(const RestoreRig&) = delete;
    RestoreRig& operator=(const RestoreRig&) = delete;

    // The player dies in Dolby Vision with the changes of left made (as it left them), exit code 1.
    void PlayerLeft(uint32_t left);
    // The player as it is, for tests that keep it running.
    RigProcess& Player() { return *m_player; }
    CDvFakeProcess& PlayerKernelProcess() { return *m_playerProcess; }
    void KillPlayer(uint32_t exitCode = 1);
    // The player takes the output ownership and starts its exit guard (which then waits for it), as its
    // first entry does.
    void StartGuard();
    // The player's restored event is set.
    bool RestoredEventSet();

    // A fresh restoring process (not a rundll32 one): for RestoreDisplay and its checks run directly.
    std::unique_ptr<RigProcess> NewProcess(const std::string& name);
    // Runs a rundll32 entry of the library as a new process and waits for it to end.
    void RunEntry(const std::wstring& entry, const std::wstring& arguments);

    // The journal and marker files as bytes (nullopt when absent).
    std::optional<std::vector<std::byte>> JournalBytes();
    std::optional<std::vector<std::byte>> MarkerBytes();
    DvRecoveryRecord JournalRecord();
    void SaveJournal(const DvRecoveryRecord& record);

    std::vector<RigLine> Lines();
    std::vector<std::string> LinesWith(std::string_view needle);
    bool Logged(std::string_view needle) { return !LinesWith(needle).empty(); }
    void AddLine(const std::string& process, const char* text);

    // The machine's display state as reads answer it (the first television).
    struct MachineState {
        DvNvColorData colour{};
        uint32_t width = 0, height = 0, hz = 0;
        uint32_t hdrMode = 0;
        bool trialActive = false;
        DvLabTiming timing;
        bool windowsHdr = false;
        bool wcg = false;
        bool operator==(const MachineState& o) const {
            return colour.colorFormat == o.colour.colorFormat && colour.colorimetry == o.colour.colorimetry &&
                   colour.dynamicRange == o.colour.dynamicRange && colour.bpc == o.colour.bpc &&
                   colour.colorSelectionPolicy == o.colour.colorSelectionPolicy && width == o.width &&
                   height == o.height && hz == o.hz && hdrMode == o.hdrMode && trialActive == o.trialActive &&
                   timing.width == o.timing.width && timing.height == o.timing.height &&
                   timing.milliHz == o.timing.milliHz && timing.tag == o.timing.tag && windowsHdr == o.windowsHdr &&
                   wcg == o.wcg;
        }
    };
    MachineState State() {
        std::lock_guard lock(machine.Lock());
        const DvLabTarget& tv = machine.targets.at(0);
        const DvDevModeW& desktop = machine.sources.at(0).desktop;
        // The driver answers HDR10 while Windows HDR is on, whatever mode it was last set to.
        const uint32_t hdrMode = tv.hdrOn ? kDvNvHdrModeUhda : tv.hdrMode;
        return {tv.colour, desktop.Width(), desktop.Height(), desktop.Frequency(), hdrMode, tv.trialActive,
                tv.timing, tv.hdrOn, tv.wcgOn};
    }
    MachineState original;

    CTempFolder temp;
    CDvPosixFiles files{temp.Path() / "drives"};
    CDvVirtualClock clock;
    CDvLabMachine machine;
    std::shared_ptr<CDvFakeKernel> kernel = std::make_shared<CDvFakeKernel>();
    std::wstring programData;

private:
    std::unique_ptr<CDvFakeProcess> m_playerProcess;
    std::unique_ptr<RigProcess> m_player;
    std::unique_ptr<CDvOutputOwnership> m_ownership;
    std::unique_ptr<CDvFakeProcess> m_watcher;
    DvKernelHandle m_watchedEvent = 0;
    std::mutex m_linesLock;
    std::vector<RigLine> m_lines;
    uint32_t m_nextId = 9000;
};

// ---- inline definitions ----

inline RigProcess::RigProcess(RestoreRig& rig, std::string name, IDvProcesses& processes, uint32_t processId)
    : m_rig(rig), m_name(std::move(name)), m_lab(rig.machine, processId), m_environment(processId),
      m_system{&rig.clock, &rig.files, &m_environment, &processes} {
    m_environment.Set(L"PROGRAMDATA", rig.programData);
    m_lab.Attach(m_system);
    m_system.log = &m_log;
    m_log.SetHostCallback(
        [](void* user, int, const char* text) {
            auto* self = static_cast<RigProcess*>(user);
            self->m_rig.AddLine(self->m_name, text);
        },
        this);
}

inline const CDvNvApi& RigProcess::Api() {
    if (!m_api.initialized) {
        EXPECT_TRUE(m_api.Acquire(m_lab));
    }
    return m_api;
}

inline RestoreRig::RestoreRig(const char* scenario) {
    EXPECT_TRUE(DvBuildLabScenario(scenario, machine)) << scenario;
    std::filesystem::create_directories(temp.Path() / "programdata");
    programData = DvWideFromUtf8((temp.Path() / "programdata").string());
    machine.SetViolationHandler([](const std::string& text) { ADD_FAILURE() << "safety rule: " << text; });
    m_playerProcess = std::make_unique<CDvFakeProcess>(kernel, kPlayerId, 133'000'000'000'000'000ull);
    m_player = std::make_unique<RigProcess>(*this, "player", *m_playerProcess, kPlayerId);
    kernel->SetProgram(L"C:\\Windows\\system32\\rundll32.exe",
                       [this](CDvFakeProcess& process, const std::wstring& commandLine) -> uint32_t {
                           // "<rundll32>" "<module>",<Entry> <arguments>
                           const std::size_t comma = commandLine.find(L"\",");
                           if (comma == std::wstring::npos) {
                               return 1;
                           }
                           const std::wstring rest = commandLine.substr(comma + 2);
                           const std::size_t space = rest.find(L' ');
                           const std::wstring entry = rest.substr(0, space);
                           const std::wstring arguments =
                               space == std::wstring::npos ? std::wstring() : rest.substr(space + 1);
                           RigProcess helper(*this, DvUtf8FromWide(entry), process, process.CurrentProcessId());
                           helper.Lab().RequireRebind(true);
                           if (entry == L"DvGuard") {
                               return DvGuardBody(helper.System(), arguments);
                           }
                           if (entry == L"DvExitHelper") {
                               return DvExitHelperBody(helper.System(), arguments);
                           }
                           if (entry == L"DvRestore") {
                               return DvRestoreBody(helper.System(), arguments);
                           }
                           return 1;
                       });
}

inline RestoreRig::~RestoreRig() {
    kernel->JoinPrograms();
}

inline void RestoreRig::PlayerLeft(uint32_t left) {
    DvLabSetOriginal(machine, left);
    original = State();
    const DvLabLeftScene scene = DvLeaveAsDiedPlayer(machine, m_player->System(), m_player->Api(), left);
    ASSERT_TRUE(scene.ok) << scene.error;
    KillPlayer();
}

inline void RestoreRig::KillPlayer(uint32_t exitCode) {
    kernel->Kill(kPlayerId, exitCode);
}

inline void RestoreRig::StartGuard() {
    m_ownership = std::make_unique<CDvOutputOwnership>(*m_playerProcess);
    ASSERT_TRUE(m_ownership->Acquire());
    const DvCreatedObject mutex = m_playerProcess->DuplicateInheritable(m_ownership->MutexHandle());
    const DvCreatedObject event = m_playerProcess->DuplicateInheritable(m_ownership->RestoredEvent());
    ASSERT_NE(mutex.handle, 0u);
    ASSERT_NE(event.handle, 0u);
    const std::wstring line = L"\"C:\\Windows\\system32\\rundll32.exe\" \"C:\\Program Files\\mpv\\sigweave.dll\",DvGuard " +
                              std::to_wstring(kPlayerId) + L" " + std::to_wstring(mutex.handle) + L" " +
                              std::to_wstring(event.handle);
    const DvKernelHandle inherit[] = {mutex.handle, event.handle};
    ASSERT_EQ(m_playerProcess->StartHelperProcess(L"C:\\Windows\\system32\\rundll32.exe", line, inherit), 0u);
    m_playerProcess->CloseHandle(mutex.handle);
    m_playerProcess->CloseHandle(event.handle);
    // Someone waiting for the event (the next player) keeps it alive after the guard closed its handle.
    m_watcher = std::make_unique<CDvFakeProcess>(kernel, m_nextId += 4, 134'300'000'000'000'000ull);
    m_watchedEvent =
        m_watcher->OpenNamedEvent(DvRestoredEventName(kPlayerId, m_playerProcess->CurrentProcessCreationTime()))
            .handle;
    ASSERT_NE(m_watchedEvent, 0u);
}

inline bool RestoreRig::RestoredEventSet() {
    return m_watcher != nullptr && m_watcher->Wait(m_watchedEvent, 0) == kDvWaitObject0;
}

inline std::unique_ptr<RigProcess> RestoreRig::NewProcess(const std::string& name) {
    // A kernel process of its own id, owned with the simulated process.
    const uint32_t id = m_nextId += 4;
    auto* process = new CDvFakeProcess(kernel, id, 134'100'000'000'000'000ull + id);
    struct Owned : RigProcess {
        Owned(RestoreRig& rig, const std::string& name, CDvFakeProcess* p, uint32_t id)
            : RigProcess(rig, name, *p, id), owned(p) {}
        std::unique_ptr<CDvFakeProcess> owned;
    };
    auto result = std::make_unique<Owned>(*this, name, process, id);
    result->Lab().RequireRebind(true);
    return result;
}

inline void RestoreRig::RunEntry(const std::wstring& entry, const std::wstring& arguments) {
    CDvFakeProcess launcher(kernel, m_nextId += 4, 134'200'000'000'000'000ull);
    std::wstring line = L"\"C:\\Windows\\system32\\rundll32.exe\" \"C:\\Program Files\\mpv\\sigweave.dll\",";
    line += entry;
    if (!arguments.empty()) {
        line += L" " + arguments;
    }
    uint32_t id = 0;
    ASSERT_EQ(launcher.StartHelperProcess(L"C:\\Windows\\system32\\rundll32.exe", line, {}, &id), 0u);
    kernel->JoinPrograms();
}

inline std::optional<std::vector<std::byte>> RestoreRig::JournalBytes() {
    CDvRecoveryJournal journal(m_player->System());
    std::vector<std::byte> bytes;
    if (files.Read(journal.JournalPath(), bytes) != kDvErrorSuccess) {
        return std::nullopt;
    }
    return bytes;
}

inline std::optional<std::vector<std::byte>> RestoreRig::MarkerBytes() {
    CDvRecoveryJournal journal(m_player->System());
    std::vector<std::byte> bytes;
    if (files.Read(journal.MarkerPath(), bytes) != kDvErrorSuccess) {
        return std::nullopt;
    }
    return bytes;
}

inline DvRecoveryRecord RestoreRig::JournalRecord() {
    CDvRecoveryJournal journal(m_player->System());
    DvRecoveryRecord record;
    EXPECT_TRUE(journal.ReadFile(journal.JournalPath(), record));
    return record;
}

inline void RestoreRig::SaveJournal(const DvRecoveryRecord& record) {
    CDvRecoveryJournal journal(m_player->System());
    ASSERT_TRUE(journal.Save(record));
}

inline std::vector<RigLine> RestoreRig::Lines() {
    std::lock_guard lock(m_linesLock);
    return m_lines;
}

inline std::vector<std::string> RestoreRig::LinesWith(std::string_view needle) {
    std::vector<std::string> found;
    for (const RigLine& line : Lines()) {
        if (line.line.find(needle) != std::string::npos) {
            found.push_back(line.line);
        }
    }
    return found;
}

inline void RestoreRig::AddLine(const std::string& process, const char* text) {
    std::lock_guard lock(m_linesLock);
    m_lines.push_back({process, text});
}

} // namespace SIGWEAVE::testing
