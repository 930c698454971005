#include "lab/session/display_session_run.h"

#include "lab/display/display_lab.h"
#include "lab/display/lab_computer.h"
#include "lab/display/lab_scenarios.h"
#include "lab/display/lab_television.h"
#include "lab/restore/restore_entries.h"
#include "lab/rig/lab_rig.h"
#include "sigweave/api/output_exports.h"
#include "sigweave/output/journal/recovery_journal.h"
#include "sigweave/output/mode/cta_timing.h"
#include "sigweave/output/session/dv_output.h"
#include "sigweave/output/session/exit_guard.h"
#include "sigweave/output/session/helper_command_lines.h"
#include "sigweave/output/session/output_ownership.h"
#include "sigweave/output/target/output_context.h"
#include "sigweave/platform/posix/posix_files.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

namespace SIGWEAVE {

namespace {

constexpr uint32_t kPlayerId = 4242;
constexpr uint32_t kUserId = 9100;
constexpr uint32_t kObserverId = 9200;
constexpr std::size_t kEdidBlock = 128;
constexpr uint32_t kFramesInDolbyVision = 5;
// The most frames the player waits for the output to settle (minutes of the virtual clock).
constexpr int kMaxFrames = 20000;

// How the report names what swv_output answered.
std::string_view DvOutputStatusName(int32_t status) {
    switch (status) {
    case kDvOutputOff:
        return "off";
    case kDvOutputSwitching:
        return "switching";
    case kDvOutputOn:
        return "on";
    case kDvOutputLeaving:
        return "leaving";
    case kDvOutputInvalid:
        return "invalid";
    case kDvOutputMappedWithoutSwitch:
        return "mapped";
    case kDvOutputControlFailed:
        return "failed";
    case kDvOutputWaitingForCarrier:
        return "carrier";
    case kDvOutputStateRejected:
        return "rejected";
    default:
        return "unknown";
    }
}

// ---- the user's television: what the driver takes from its Dolby block ----

// The Dolby vendor-specific video data block (extended tag 1, OUI 00-D0-46) of a CTA extension, as the
// driver reports it in the Dolby Vision capability word: bits 0-2 the block's version (bits 7-5 of its
// first payload byte), bit 11 Supports_2160p60 (bit 1 of that byte), bits 19-20 the interface of a
// version 2 block (bits 1-0 of its third payload byte). nullopt without such a block.
std::optional<uint32_t> DolbyCapabilityWordOf(const std::vector<uint8_t>& edid) {
    std::optional<uint32_t> word;
    for (std::size_t block = kEdidBlock; block + kEdidBlock <= edid.size(); block += kEdidBlock) {
        if (edid[block] != 0x02) {
            continue;
        }
        const std::size_t end = block + std::min<std::size_t>(edid[block + 2], kEdidBlock - 1);
        for (std::size_t at = block + 4; at < end;) {
            const uint8_t tag = edid[at] >> 5;
            const std::size_t length = edid[at] & 0x1F;
            if (at + 1 + length > end) {
                break;
            }
            if (tag == 7 && length >= 7 && edid[at + 1] == 0x01 && edid[at + 2] == 0x46 &&
                edid[at + 3] == 0xD0 && edid[at + 4] == 0x00) {
                const uint8_t first = edid[at + 5];
                const uint32_t version = first >> 5;
                uint32_t value = (version & 0x7u) | ((first & 0x02u) != 0 ? 1u << 11 : 0u);
                if (version == 2) {
                    value |= (edid[at + 7] & 0x3u) << 19;
                }
                word = value;
            }
            at += 1 + length;
        }
    }
    return word;
}

std::string ProcessName(const std::wstring& entry) {
    return DvUtf8FromWide(entry);
}

} // namespace

void DvLabUseTelevisionEdid(CDvLabMachine& machine, const std::vector<uint8_t>& edid) {
    std::lock_guard lock(machine.Lock());
    DvLabTarget& target = machine.targets.at(0);
    const uint32_t uid = target.tv.connectorInstance;
    DvLabTv tv = DvLabTelevision(edid, target.targetId);
    tv.connectorInstance = uid;
    const std::optional<uint32_t> word = DolbyCapabilityWordOf(edid);
    tv.dolbyVision = word.has_value();
    tv.dolbyCapabilityWord = word.value_or(0);
    target.tv = std::move(tv);
}

namespace {

class CDvDisplaySessionRun {
public:
    CDvDisplaySessionRun(const std::filesystem::path& driveRoot, const DvLabDisplayRequest& request)
        : m_request(request), m_driveRoot(driveRoot), m_files(driveRoot) {}

    DvLabDisplayReport Run();

private:
    // The phase the next writes belong to.
    void Phase(std::string phase) {
        std::lock_guard lock(m_phaseLock);
        m_phase = std::move(phase);
    }
    // Every write that landed: its phase, and the kill of the player right after the chosen one,
    // whichever process made it.
    void Observe(const DvLabWrite& write) {
        {
            std::lock_guard lock(m_phaseLock);
            m_phaseOf[write.number] = m_phase;
            if (write.number != m_request.killAt || m_player == nullptr) {
                return;
            }
            m_phase = "guard"; // from now on only the player's exit guard (and what it starts) writes
        }
        m_player->Kill(1);
    }
    std::string PhaseOf(uint64_t n) {
        std::lock_guard lock(m_phaseLock);
        const auto found = m_phaseOf.find(n);
        return found == m_phaseOf.end() ? m_phase : found->second;
    }
    void PlayerLine(const char* text);
    bool FilesPresent();
    void RunExplicitRestore();

    const DvLabDisplayRequest& m_request;
    std::filesystem::path m_driveRoot;
    CDvPosixFiles m_files;
    std::unique_ptr<CDvLabRig> m_rig;
    CDvLabComputer* m_computer = nullptr;
    CDvLabMachine* m_machine = nullptr;
    CDvLabSystemProcess* m_player = nullptr; // the rig's player, once the machine is set up
    std::mutex m_phaseLock;
    std::string m_phase = "enter";
    std::map<uint64_t, std::string> m_phaseOf;
    std::mutex m_linesLock; // guards m_playerPhase and m_playerLines
    std::string m_playerPhase = "enter";
    std::vector<std::string> m_playerLines;
    std::vector<std::string> m_violations;
};

void CDvDisplaySessionRun::PlayerLine(const char* text) {
    if (m_player == nullptr || !m_player->Alive()) {
        return; // a dead process logs nothing
    }
    std::lock_guard lock(m_linesLock); // the player's threads and its output worker log
    const std::string_view line(text);
    m_playerLines.emplace_back(line);
    // The entry's rollback and its retry, as the player's own lines mark them.
    if (m_playerPhase == "enter" && (line.find("Dolby Vision output: recovery binding saved") == 0 ||
                                     line.find("Dolby Vision output: recovery blocked") == 0)) {
        m_playerPhase = "rollback";
        Phase(m_playerPhase);
    } else if (m_playerPhase == "rollback" && line.find("Dolby Vision output: retrying") == 0) {
        m_playerPhase = "enter";
        Phase(m_playerPhase);
    }
}

bool CDvDisplaySessionRun::FilesPresent() {
    CDvLabSystemProcess tools(*m_computer, 7);
    CDvRecoveryJournal journal(tools.System());
    return !journal.IsAbsent();
}

void CDvDisplaySessionRun::RunExplicitRestore() {
    Phase("explicit");
    CDvLabSystemProcess user(*m_computer, kUserId);
    DvKernelHandle process = 0;
    const std::wstring rundll32 = m_computer->Rundll32Path();
    if (user.KernelProcess().StartWaitableHelper(
            rundll32, DvRundllCommandLine(rundll32, m_computer->LibraryPath(), L"DvRestore", L""), process) ==
        0) {
        (void)user.KernelProcess().Wait(process, kDvWaitInfinite);
        user.KernelProcess().CloseHandle(process);
    }
    m_computer->JoinPrograms();
}

DvLabDisplayReport CDvDisplaySessionRun::Run() {
    DvLabDisplayReport report;
    std::error_code error;
    std::filesystem::create_directories(m_driveRoot / "C" / "ProgramData", error);
    if (error) {
        report.error = "cannot create the lab's drive: " + error.message();
        return report;
    }
    m_rig = std::make_unique<CDvLabRig>(&m_files, L"C:\\ProgramData", kPlayerId);
    m_computer = &m_rig->computer;
    m_machine = &m_rig->machine;
    if (!m_rig->Build(m_request.scenario)) {
        report.error = "unknown scenario '" + m_request.scenario + "'";
        return report;
    }
    if (m_request.edid) {
        DvLabUseTelevisionEdid(*m_machine, *m_request.edid);
    }
    if (m_request.setUp) {
        m_request.setUp(*m_machine);
    }
    m_machine->SetViolationHandler([this](const std::string& text) {
        std::lock_guard lock(m_phaseLock);
        m_violations.push_back(text);
    });
    m_machine->ExpectWritesTo(m_machine->targets.at(0).tv.devicePath);
    m_rig->RegisterLibraryEntries();
    report.original = DvLabReadState(*m_machine, 0);

    m_player = &m_rig->player;
    m_player->Display().RequireRebind(true);
    m_player->Log().SetHostCallback(
        [](void* user, int, const char* text) { static_cast<CDvDisplaySessionRun*>(user)->PlayerLine(text); },
        this);

    // The player's first tunnel (swv_create): the output ownership, and the process's output switch with
    // the tunnel registered; the switch's worker starts the exit guard before its first entry.
    auto ownership = std::make_unique<CDvOutputOwnership>(m_player->KernelProcess());
    (void)ownership->Acquire();
    // Another process keeps the player's restored event open, to read it once everything has run.
    CDvLabSystemProcess observer(*m_computer, kObserverId);
    const DvKernelHandle restoredEvent =
        observer.KernelProcess()
            .OpenNamedEvent(
                DvRestoredEventName(kPlayerId, m_player->KernelProcess().CurrentProcessCreationTime()))
            .handle;
    m_machine->SetWriteObserver([this](const DvLabWrite& write) { Observe(write); });

    CDvOutputContext context;
    CDvExitGuardStart guard(m_player->System(), *ownership);
    CDvPollCache poll;
    auto outputSwitch = std::make_unique<CDvOutputSwitch>(
        DvOutputSwitchServices{m_player->System(), context, *ownership, guard});
    CDvRelay tunnel;
    tunnel.outputSwitch = outputSwitch.get();
    outputSwitch->AddRef();
    const DvOutputExportContext exports{m_player->System(), context, outputSwitch.get(), poll};
    void* const monitor =
        CDvLabMachine::MonitorHandle(m_machine->paths.empty() ? 0 : m_machine->paths[0].source);
    CDvVirtualClock& clock = m_computer->Clock();
    const auto frameMs = static_cast<uint32_t>(1000.0 / m_request.fps);
    const auto output = [&](int32_t action) {
        const int32_t status =
            DvOutputWalled(exports, &tunnel, action, monitor, m_request.fps, m_request.sizeRequest, nullptr);
        const std::string name(DvOutputStatusName(status));
        if (report.statuses.empty() || report.statuses.back() != name) {
            report.statuses.push_back(name);
        }
        return status;
    };

    // Frame after frame: action 1 until the output is on or a final status comes, answering a carrier
    // request with action 2 once the SDR picture of its size is shown.
    Phase("enter");
    int32_t status = kDvOutputSwitching;
    int32_t action = kDvOutputActionEnter;
    for (int frame = 0; frame < kMaxFrames && m_player->Alive(); ++frame) {
        status = output(action);
        action = status == kDvOutputWaitingForCarrier ? kDvOutputActionCarrierShown : kDvOutputActionEnter;
        if (status != kDvOutputSwitching && status != kDvOutputWaitingForCarrier &&
            status != kDvOutputLeaving) {
            break;
        }
        clock.SleepMs(frameMs);
    }
    report.enterReturned = status == kDvOutputOn;
    if (report.enterReturned && m_player->Alive()) {
        const DvLabMachineState now = DvLabReadState(*m_machine, 0);
        for (std::size_t row = 0; row < kDvCtaTimings.size(); ++row) {
            const DvCtaTiming& timing = kDvCtaTimings[row];
            if (timing.hActive == now.activeWidth && timing.vActive == now.activeHeight &&
                timing.refreshMilliHz == now.refreshMilliHz && timing.pixelClock == now.pixelClock) {
                report.entered = DvLabDisplayEntered{row,
                                                     timing.hActive,
                                                     timing.vActive,
                                                     timing.refreshMilliHz,
                                                     timing.pixelClock,
                                                     now.timingStatus};
            }
        }
        // A few frames in Dolby Vision.
        for (uint32_t frame = 0; frame < kFramesInDolbyVision && m_player->Alive(); ++frame) {
            (void)output(kDvOutputActionEnter);
            clock.SleepMs(frameMs);
        }
    }
    bool left = false;
    if (m_player->Alive()) {
        {
            std::lock_guard lock(m_linesLock);
            m_playerPhase = "leave";
        }
        Phase("leave");
        (void)output(kDvOutputActionLeave);
        for (int frame = 0; frame < kMaxFrames && m_player->Alive() && DvOutputIdleWalled(exports) == 0;
             ++frame) {
            clock.SleepMs(frameMs);
            (void)output(kDvOutputActionLeave);
        }
        left = m_player->Alive() && DvOutputIdleWalled(exports) == 1 && report.entered.has_value();
    }
    // swv_destroy: the last tunnel releases the switch (a dead player's release changes nothing).
    if (m_player->Alive()) {
        outputSwitch->Release();
    }
    outputSwitch.reset();
    const bool killed = !m_player->Alive();
    if (killed) {
        report.killedAt = m_request.killAt;
    } else {
        // The player ends: its exit guard wakes, finds what the player left and acts on it.
        ownership.reset();
        Phase("guard");
        m_player->Kill(0);
    }
    m_computer->JoinPrograms();

    bool guardBlocked = false;
    for (const DvLabRun& run : m_computer->Runs()) {
        for (const std::string& line : run.lines) {
            guardBlocked = guardBlocked || (run.entry == L"DvGuard" &&
                                            line.find("Dolby Vision output: recovery blocked") == 0);
        }
    }
    const bool presentAfterGuard = FilesPresent();
    // After a kill, a restore the guard found blocked is left to a person: the explicit restore. (A leave
    // that kept only the original colour pending leaves it to the next session by design.)
    const bool explicitRun = killed && presentAfterGuard && guardBlocked;
    if (explicitRun) {
        RunExplicitRestore();
    }

    // What happened to every write, and who put the display back.
    for (const DvLabWrite& write : m_machine->Writes()) {
        report.writes.push_back({write.number, DvLabCallName(write.call), PhaseOf(write.number),
                                 write.processId, write.detail, write.result});
    }
    const bool present = FilesPresent();
    std::string lastColourKind;
    report.log.reserve(m_playerLines.size());
    for (const std::string& line : m_playerLines) {
        report.log.push_back({"player", line});
    }
    for (const DvLabRun& run : m_computer->Runs()) {
        for (const std::string& line : run.lines) {
            report.log.push_back({ProcessName(run.entry), line});
        }
    }
    for (const DvLabDisplayLine& line : report.log) {
        constexpr std::string_view kColourResult = "DV colour recovery result: ";
        if (line.line.find(kColourResult) == 0) {
            lastColourKind = line.line.substr(
                kColourResult.size(), line.line.find(' ', kColourResult.size()) - kColourResult.size());
        }
    }
    report.journal = !present                                  ? "absent"
                     : lastColourKind == "colour-only-pending" ? "colour-only-pending"
                                                               : "present";
    if (!present) {
        const bool guardWrote = std::any_of(report.writes.begin(), report.writes.end(),
                                            [](const DvLabDisplayWrite& w) { return w.phase == "guard"; });
        if (explicitRun) {
            report.recoveredBy = "explicit";
        } else if (guardWrote || (killed && !report.writes.empty())) {
            report.recoveredBy = "guard";
        } else if (left) {
            report.recoveredBy = "leave";
        }
    }
    report.final = DvLabReadState(*m_machine, 0);
    report.restored = report.final == report.original;
    report.restoredEventSet =
        restoredEvent != 0 && observer.KernelProcess().Wait(restoredEvent, 0) == kDvWaitObject0;
    observer.KernelProcess().CloseHandle(restoredEvent);
    {
        std::lock_guard lock(m_phaseLock);
        report.violations = m_violations;
    }
    m_machine->SetWriteObserver({});
    m_player->Log().ClearHostCallback();
    return report;
}

} // namespace

DvLabDisplayReport DvLabRunDisplaySession(const std::filesystem::path& driveRoot,
                                          const DvLabDisplayRequest& request) {
    CDvDisplaySessionRun run(driveRoot, request);
    return run.Run();
}

} // namespace SIGWEAVE
