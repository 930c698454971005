// CDvLabRig: a display-lab computer with one simulated player process on it, and the product's display
// session over that process's system context: the process's driver and display ports, the computer's
// virtual clock and drive, the process's environment, kernel process and log (whose lines it keeps),
// the process's output context and a display session over all of it. Besides the player it makes the
// other processes a session needs (processes of their own, rundll32 runs of the library's entries, a
// tools process that reads and writes the journal on the drive). For the lab's display commands and
// the tests; the lab is assembled here and nowhere else.
#pragma once

#include "lab/display/display_lab.h"
#include "lab/display/lab_computer.h"
#include "lab/display/lab_life.h"
#include "sigweave/log/log.h"
#include "sigweave/output/journal/recovery_record.h"
#include "sigweave/output/target/display_session.h"
#include "sigweave/output/target/output_context.h"
#include "sigweave/platform/ports.h"
#include "sigweave/platform/test_ports.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace SIGWEAVE {

class CDvLabRig {
public:
    static constexpr uint32_t kPlayerId = 4242;

    // drive: the computer's files (it outlives the rig); without one every file call is refused, so the
    // log writes nowhere and no journal is ever saved. programData: the PROGRAMDATA of its processes.
    explicit CDvLabRig(IDvFiles* drive = nullptr, std::wstring programData = L"C:\\ProgramData",
                       uint32_t processId = kPlayerId);
    CDvLabRig(const CDvLabRig&) = delete;
    CDvLabRig& operator=(const CDvLabRig&) = delete;

    // ---- the machine ----
    // Builds a scenario (lab/display/lab_scenarios.h) on the machine; false when it is unknown.
    [[nodiscard]] bool Build(std::string_view scenario);
    // Late effects of the machine land on the computer's virtual clock.
    void RunMachineOnComputerTime() { machine.SetClock(&clock); }
    // The machine's display state as reads answer it (the first television).
    DvLabMachineState State() { return DvLabReadState(machine, 0); }

    // ---- other processes ----
    // rundll32.exe runs the library's entry bodies (DvGuard, DvExitHelper, DvRestore) as new processes.
    void RegisterLibraryEntries();
    // A process of its own for running product code directly, with the re-bind rule on.
    std::unique_ptr<CDvLabSystemProcess> NewProcess();
    // Runs a rundll32 entry of the library as a user or tool would (from a launcher process of its own)
    // and waits for it and every program it started to end; false when it could not be started.
    [[nodiscard]] bool RunEntry(const std::wstring& entry, const std::wstring& arguments);

    // ---- the journal on the drive, read and written by a tools process ----
    std::optional<std::vector<std::byte>> JournalBytes();
    std::optional<std::vector<std::byte>> MarkerBytes();
    [[nodiscard]] bool ReadJournal(DvRecoveryRecord& record);
    [[nodiscard]] bool SaveJournal(const DvRecoveryRecord& record);
    [[nodiscard]] bool SaveMarker(const DvRecoveryRecord& record);
    bool JournalPresent();

    // ---- the log ----
    // The lines the player logged since the rig was made or ClearLines was last called, in order.
    std::vector<std::string> PlayerLines();
    // The player's lines (as PlayerLines), then every rundll32 run's, then extra's; and those of them
    // that contain needle.
    std::vector<std::string> Lines(CDvLabSystemProcess* extra = nullptr);
    std::vector<std::string> LinesWith(std::string_view needle, CDvLabSystemProcess* extra = nullptr);
    bool Logged(std::string_view needle, CDvLabSystemProcess* extra = nullptr);
    void ClearLines();

private:
    CDvRefusingFiles m_refusingFiles;

public:
    CDvLabComputer computer;
    CDvLabSystemProcess player;
    CDvLabMachine& machine;
    CDvLabProcess& process; // the player's driver and display ports
    CDvVirtualClock& clock;
    CDvFixedEnvironment& environment;
    DvSystem& system;
    DvLog& log;
    CDvOutputContext context;
    CDvDisplaySession session{system, context};

private:
    std::optional<std::vector<std::byte>> FileBytes(const std::wstring& path);
    CDvLabSystemProcess& Tools();

    IDvFiles& m_drive;
    std::unique_ptr<CDvLabSystemProcess> m_tools;
    uint32_t m_nextId = 9000;
    std::size_t m_linesSeen = 0;
};

} // namespace SIGWEAVE
