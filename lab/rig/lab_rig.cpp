#include "lab/rig/lab_rig.h"

#include <algorithm>

namespace SIGWEAVE {

CDvLabRig::CDvLabRig(IDvFiles* drive, std::wstring programData, uint32_t processId)
    : computer(drive != nullptr ? *drive : m_refusingFiles, std::move(programData)),
      player(computer, processId), machine(computer.Machine()), process(player.Display()),
      clock(computer.Clock()), environment(player.Environment()), system(player.System()), log(player.Log()) {
}

std::vector<std::string> CDvLabRig::Lines() {
    std::vector<std::string> lines = player.Lines();
    lines.erase(lines.begin(),
                lines.begin() + static_cast<std::ptrdiff_t>(std::min(m_linesSeen, lines.size())));
    return lines;
}

std::vector<std::string> CDvLabRig::LinesWith(std::string_view needle) {
    std::vector<std::string> found;
    for (const std::string& line : Lines()) {
        if (line.find(needle) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

void CDvLabRig::ClearLines() {
    m_linesSeen = player.Lines().size();
}

} // namespace SIGWEAVE
