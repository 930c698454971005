// A lab machine with one simulated process wired into a system context, a log that keeps its lines,
// and the display context of the colour and state operations.
#pragma once

#include "lab/display/display_lab.h"
#include "lab/display/lab_colour_scenarios.h"
#include "platform/temp_folder.h"
#include "sigweave/log/log.h"
#include "sigweave/output/colour/display_context.h"
#include "sigweave/output/colour/display_state.h"
#include "sigweave/platform/posix/posix_files.h"
#include "sigweave/platform/processes.h"
#include "sigweave/platform/test_ports.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace SIGWEAVE::TEST {

inline constexpr std::wstring_view kTvName = L"\\\\.\\DISPLAY1";

// The members point at one another: system holds addresses of the clock, files, environment and
// processes, and log is built over system. They are constructed in the order of declaration, so
// what another member uses must stay above it.
class StateRig {
public:
    explicit StateRig(std::string_view scenario) {
        EXPECT_TRUE(DvBuildLabScenario(scenario, machine)) << scenario;
        process.Attach(system);
        // The log needs the system to be constructed and the system needs the log, so this half of
        // the cycle is closed only once both exist.
        system.log = &log;
        log.SetHostCallback(
            [](void* user, int, const char* text) {
                auto* self = static_cast<StateRig*>(user);
                std::lock_guard lock(self->m_linesLock);
                self->m_lines.emplace_back(text);
            },
            this);
    }
    // A copy would keep system pointers and a log callback that still lead to the source rig.
    StateRig(const StateRig&) = delete;
    StateRig& operator=(const StateRig&) = delete;

    DvDisplayContext Context() { return {system, log, build}; }

    int Snapshot(DvDisplayState& state, std::wstring_view name = kTvName,
                 DvSnapshotDetail* detail = nullptr) {
        const DvSnapshotPorts ports{authorization, DvJournalTargetCheck(system)};
        return SnapshotDisplayState(Context(), ports, name, state, detail);
    }

    // Returns a copy made under the lock, so a caller can walk the lines while the log adds more.
    std::vector<std::string> Lines() {
        std::lock_guard lock(m_linesLock);
        return m_lines;
    }
    // The logged lines that contain needle.
    std::vector<std::string> LinesWith(std::string_view needle) {
        std::vector<std::string> found;
        // Lines() takes m_linesLock and releases it before the search. Holding the lock here as
        // well would lock a non-recursive mutex twice.
        for (const std::string& line : Lines()) {
            if (line.find(needle) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }
    // The calls of the kinds that change Windows' colour state.
    uint64_t ColourWrites() {
        // The counts run on from earlier calls, so a test of one step compares the values before
        // and after it.
        return machine.CallCount(DvLabCall::SetAdvancedColorState) +
               machine.CallCount(DvLabCall::SetHdrState) + machine.CallCount(DvLabCall::SetWcgState);
    }

    testing::CTempFolder temp;
    CDvPosixFiles files{temp.Path() / "drives"};
    CDvVirtualClock clock;
    CDvFixedEnvironment environment{4242};
    CDvLabMachine machine;
    CDvLabProcess process{machine};
    std::unique_ptr<IDvProcesses> processes = DvCreatePlatformProcesses();
    DvSystem system{&clock, &files, &environment, processes.get()};
    DvLog log{system};
    CDvWindowsBuild build;
    DvSdrAuthorization authorization;

private:
    std::mutex m_linesLock;
    std::vector<std::string> m_lines;
};

} // namespace SIGWEAVE::TEST
