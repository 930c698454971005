// The lab rig of a test: CDvLabRig over real files in a temporary folder (PROGRAMDATA inside it), built
// from a scenario, with the lab's safety rule reported as a test failure. TestRig is the rig as a value,
// DisplayFixture the same as a test fixture with the names the display tests use.
#pragma once

#include "lab/display/lab_colour_scenarios.h"
#include "lab/rig/lab_rig.h"
#include "platform/temp_folder.h"
#include "sigweave/output/colour/display_state.h"
#include "sigweave/output/display/topology.h"
#include "sigweave/output/target/display_session.h"
#include "sigweave/platform/posix/posix_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace SIGWEAVE::TEST {

inline constexpr std::wstring_view kTvName = L"\\\\.\\DISPLAY1";

// The temporary folder and the files port over it, made before the rig that uses them.
struct TestRigFiles {
    testing::CTempFolder temp;
    CDvPosixFiles files{temp.Path() / "drives"};

    // The rig's PROGRAMDATA: a folder of the temporary folder.
    static std::wstring ProgramData(const testing::CTempFolder& folder) {
        std::filesystem::create_directories(folder.Path() / "programdata");
        return DvWideFromUtf8((folder.Path() / "programdata").string());
    }
    // PROGRAMDATA as Windows names it, C:\ProgramData on the files' drive C, for rigs whose processes
    // start others (rundll32 and the library live on that drive too).
    static std::wstring DriveProgramData(const testing::CTempFolder& folder) {
        std::filesystem::create_directories(folder.Path() / "drives" / "C" / "ProgramData");
        return L"C:\\ProgramData";
    }
    // The lab's safety rule as a test failure at the breaking write.
    static void FailOnViolations(CDvLabMachine& machine) {
        machine.SetViolationHandler(
            [](const std::string& text) { ADD_FAILURE() << "safety rule: " << text; });
    }
};

class TestRig : private TestRigFiles, public CDvLabRig {
public:
    // An empty machine; Build fills it.
    TestRig() : CDvLabRig(&files, ProgramData(temp)) { FailOnViolations(machine); }
    explicit TestRig(std::string_view scenario) : TestRig() { Build(scenario); }

    void Build(std::string_view scenario) { EXPECT_TRUE(CDvLabRig::Build(scenario)) << scenario; }

    using TestRigFiles::temp;

    // The snapshot of a display through the rig's session.
    int Snapshot(DvDisplayState& state, std::wstring_view name = kTvName,
                 DvSnapshotDetail* detail = nullptr) {
        return SnapshotDisplayState(session, name, state, detail);
    }
    // Binds the session to a fresh record of the television named name (its path as the topology finds
    // it), as an entry's preflight does.
    void BindTv(std::wstring_view name = kTvName) { BindTv(session, name); }
    static void BindTv(CDvDisplaySession& session, std::wstring_view name = kTvName) {
        ASSERT_TRUE(session.AcquireDriver());
        DvDisplayIdentity identity;
        identity.gdiName.assign(name);
        identity.displayId = DvDisplayIdOfGdiName(session.Driver(), name);
        ASSERT_TRUE(FindPhysicalTarget(session.Driver(), session.System(), identity));
        DvRecoveryRecord record = session.Journal().NewRecord();
        DvSetRecordTarget(record, identity);
        session.BindRecord(record);
    }
    // The calls of the kinds that change Windows' colour state.
    uint64_t ColourWrites() {
        return machine.CallCount(DvLabCall::SetAdvancedColorState) +
               machine.CallCount(DvLabCall::SetHdrState) + machine.CallCount(DvLabCall::SetWcgState);
    }
};

// The rig as a fixture: Build(scenario) builds the machine and acquires the session's driver table.
class DisplayFixture : public ::testing::Test {
protected:
    void Build(const char* scenario) {
        m_rig.Build(scenario);
        ASSERT_TRUE(m_rig.session.AcquireDriver());
    }
    std::vector<std::string> Lines() { return m_rig.Lines(); }
    // The session bound to the television, as the mode selection runs on it.
    CDvDisplaySession& TvSession() {
        m_rig.BindTv();
        return m_rig.session;
    }

    TestRig m_rig;
    CDvLabMachine& m_machine = m_rig.machine;
    CDvLabProcess& m_player = m_rig.process;
    CDvVirtualClock& m_clock = m_rig.clock;
    DvSystem& m_system = m_rig.system;
    DvLog& m_log = m_rig.log;
    const CDvNvApi& m_api = m_rig.session.Driver();
};

} // namespace SIGWEAVE::TEST

namespace SIGWEAVE::testing {
using TEST::DisplayFixture;
} // namespace SIGWEAVE::testing
