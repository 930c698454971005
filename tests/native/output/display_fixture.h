// A test's display machine: a lab machine built from a scenario, one simulated player process on it
// with its ports in a DvSystem, a log whose lines the test can read, and the driver table.
#pragma once

#include "lab/display/display_lab.h"
#include "platform/temp_folder.h"
#include "sigweave/log/log.h"
#include "sigweave/platform/posix/posix_files.h"
#include "sigweave/platform/test_ports.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace SIGWEAVE::testing {

class DisplayFixture : public ::testing::Test {
protected:
    CTempFolder m_temp;
    CDvPosixFiles m_files{m_temp.Path() / "drives"};
    CDvVirtualClock m_clock;
    CDvFixedEnvironment m_environment{4242};
    CDvLabMachine m_machine;
    CDvLabProcess m_player{m_machine, 4242};
    DvSystem m_system{&m_clock, &m_files, &m_environment};
    DvLog m_log{m_system};
    CDvNvApi m_api;
    std::mutex m_linesLock;
    std::vector<std::string> m_lines;

    // Builds the scenario and acquires the driver table for the player.
    void Build(const char* scenario) {
        ASSERT_TRUE(DvBuildLabScenario(scenario, m_machine)) << scenario;
        m_player.Attach(m_system);
        m_environment.Set(L"PROGRAMDATA", DvWideFromUtf8((m_temp.Path() / "programdata").string()));
        m_log.SetHostCallback(
            [](void* user, int, const char* text) {
                auto* self = static_cast<DisplayFixture*>(user);
                std::lock_guard guard(self->m_linesLock);
                self->m_lines.emplace_back(text);
            },
            this);
        ASSERT_TRUE(m_api.Acquire(m_player));
        m_machine.SetViolationHandler(
            [](const std::string& text) { ADD_FAILURE() << "safety rule: " << text; });
    }

    std::vector<std::string> Lines() {
        std::lock_guard guard(m_linesLock);
        return m_lines;
    }
};

} // namespace SIGWEAVE::testing
