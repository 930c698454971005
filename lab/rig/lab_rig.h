// CDvLabRig: a display-lab computer with one simulated player process on it, and the product's display
// session over that process's system context: the process's driver and display ports, the computer's
// virtual clock and drive, the process's environment, kernel process and log (whose lines it keeps),
// the process's output context and a display session over all of it. For the lab's display commands
// and the tests.
#pragma once

#include "lab/display/display_lab.h"
#include "lab/display/lab_computer.h"
#include "sigweave/log/log.h"
#include "sigweave/output/target/display_session.h"
#include "sigweave/output/target/output_context.h"
#include "sigweave/platform/ports.h"
#include "sigweave/platform/test_ports.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace SIGWEAVE {

class CDvLabRig {
public:
    // drive: the computer's files (it outlives the rig); without one every file call is refused, so the
    // log writes nowhere and no journal is ever saved. programData: the PROGRAMDATA of its processes.
    explicit CDvLabRig(IDvFiles* drive = nullptr, std::wstring programData = L"C:\\ProgramData",
                       uint32_t processId = 4242);
    CDvLabRig(const CDvLabRig&) = delete;
    CDvLabRig& operator=(const CDvLabRig&) = delete;

    // The lines the player logged since the rig was made or ClearLines was last called, in order, and
    // those of them that contain needle.
    std::vector<std::string> Lines();
    std::vector<std::string> LinesWith(std::string_view needle);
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
    std::size_t m_linesSeen = 0;
};

} // namespace SIGWEAVE
