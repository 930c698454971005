// CDvNvApi::Acquire against the display lab's simulated driver: what a complete, an old and a broken
// driver give, and that tables of two processes on one machine reach their own process.
#include "lab/display/display_lab.h"
#include "sigweave/platform/nvapi/nvapi.h"

#include <gtest/gtest.h>

namespace SIGWEAVE {
namespace {

// Checks how a driver function table is acquired, used and released against a simulated driver.
// Acquire must either fill the table and initialize the driver or leave the table completely
// empty, and Close or the destructor must match a successful initialization with an unload. The
// tests confirm this through the table's pointers and the machine's call counts. The last one runs
// two tables on a shared machine to show that calls keep their process while the display state is
// common.
class NvApiTable : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs on a half-built
    // machine.
    void SetUp() override { ASSERT_TRUE(DvBuildLabScenario("default", m_machine)); }

    // Declared before m_player, which is constructed from it, and therefore also destroyed after
    // it.
    CDvLabMachine m_machine;
    CDvLabProcess m_player{m_machine, 100};
};

// Every pointer is named one by one, so an entry added to the table must be added here too, or a
// leftover value in it would go unnoticed.
bool Empty(const CDvNvApi& api) {
    return !api.initialized && api.module == nullptr && api.queryInterface == nullptr &&
           api.Initialize == nullptr && api.Unload == nullptr && api.GetDisplayIdByDisplayName == nullptr &&
           api.GetHdrCapabilities == nullptr && api.HdrColorControl == nullptr &&
           api.ColorControl == nullptr && api.GetOutputMode == nullptr && api.GetTiming == nullptr &&
           api.TryCustomDisplay == nullptr && api.RevertCustomDisplayTrial == nullptr &&
           api.GetDriverAndBranchVersion == nullptr && api.GetEdidData == nullptr &&
           api.InfoFrameControl == nullptr;
}

TEST_F(NvApiTable, AcquiresEveryEntryInitializesOnceAndUnloadsOnClose) {
    CDvNvApi api;
    ASSERT_TRUE(api.Acquire(m_player));
    EXPECT_TRUE(api.initialized);
    EXPECT_NE(api.module, nullptr);
    EXPECT_NE(api.GetDriverAndBranchVersion, nullptr);
    EXPECT_NE(api.GetEdidData, nullptr);
    EXPECT_NE(api.InfoFrameControl, nullptr);
    // The second call succeeds without initializing again; a second initialization would need a
    // second unload, while Close makes one.
    EXPECT_TRUE(api.Acquire(m_player)) << "an initialized table stays as it is";
    EXPECT_EQ(m_machine.CallCount(DvLabCall::Initialize), 1u);

    uint32_t displayId = 0;
    EXPECT_EQ(api.GetDisplayIdByDisplayName("\\\\.\\DISPLAY1", &displayId), kDvNvOk);
    EXPECT_EQ(displayId, kDvLabTvDisplayId);
    // Looking an entry up by id must give the same function as the stored pointer.
    EXPECT_EQ(api.Resolve(kDvNvIdInfoFrameControl), reinterpret_cast<void*>(api.InfoFrameControl));

    api.Close();
    EXPECT_EQ(m_machine.CallCount(DvLabCall::Unload), 1u);
    EXPECT_TRUE(Empty(api));
    // After Close the lookup must answer null, not a function of the unloaded driver.
    EXPECT_EQ(api.Resolve(kDvNvIdInfoFrameControl), nullptr);
}

TEST_F(NvApiTable, TheDestructorUnloadsAnInitializedTable) {
    {
        // The inner scope ends the table's life before the count is read, and Close is left out on
        // purpose so that the destructor has to do the unload.
        CDvNvApi api;
        ASSERT_TRUE(api.Acquire(m_player));
    }
    EXPECT_EQ(m_machine.CallCount(DvLabCall::Unload), 1u);
}

TEST_F(NvApiTable, AMissingRequiredEntryOrAFailedInitializeLeavesTheTableEmpty) {
    struct Case {
        const char* what;
        uint32_t missing;     // an entry the driver does not offer (0: none)
        int64_t initializeRc; // what NvAPI_Initialize returns
        uint64_t initializeCalls;
    };
    // A missing entry is found before the driver is initialized, so those rows expect 0 calls; the
    // last two rows reach the call once. The answer 1 shows that a positive result is a failure as
    // well, so testing only for negative codes would be wrong.
    const Case cases[] = {
        {"no NvAPI_Initialize", kDvNvIdInitialize, 0, 0},
        {"no NvAPI_Unload", kDvNvIdUnload, 0, 0},
        {"no display-id lookup", kDvNvIdGetDisplayIdByDisplayName, 0, 0},
        {"no output-mode query", kDvNvIdGetOutputMode, 0, 0},
        {"no trial revert", kDvNvIdRevertCustomDisplayTrial, 0, 0},
        {"initialize fails", 0, kDvNvDeviceNotFound, 1},
        {"initialize answers 1", 0, 1, 1},
    };
    for (const Case& c : cases) {
        // Each case gets its own machine, so call counts start at zero and the missing entries and
        // faults of one case do not reach the next.
        CDvLabMachine machine;
        ASSERT_TRUE(DvBuildLabScenario("default", machine));
        CDvLabProcess process(machine);
        if (c.missing != 0) {
            machine.missingEntries.push_back(c.missing);
        }
        if (c.initializeRc != 0) {
            machine.AddFault({DvLabCall::Initialize, 1, c.initializeRc, {}, {}});
        }
        CDvNvApi api;
        EXPECT_FALSE(api.Acquire(process)) << c.what;
        EXPECT_TRUE(Empty(api)) << c.what;
        EXPECT_EQ(machine.CallCount(DvLabCall::Initialize), c.initializeCalls) << c.what;
        // Closing an empty table must be harmless and must not unload, since an unload belongs to
        // a successful initialization.
        api.Close();
        EXPECT_EQ(machine.CallCount(DvLabCall::Unload), 0u) << c.what << ": nothing was initialized";
    }
}

TEST_F(NvApiTable, AMissingOptionalEntryDisablesOnlyItself) {
    for (const uint32_t id :
         {kDvNvIdGetDriverAndBranchVersion, kDvNvIdGetEdidData, kDvNvIdInfoFrameControl}) {
        // The assignment replaces the list, so exactly one entry is missing in each round.
        m_machine.missingEntries = {id};
        CDvNvApi api;
        ASSERT_TRUE(api.Acquire(m_player)) << std::hex << id;
        // Comparing two conditions checks both directions: the pointer is null when its own id is
        // missing and set when another one is.
        EXPECT_EQ(api.GetDriverAndBranchVersion == nullptr, id == kDvNvIdGetDriverAndBranchVersion);
        EXPECT_EQ(api.GetEdidData == nullptr, id == kDvNvIdGetEdidData);
        EXPECT_EQ(api.InfoFrameControl == nullptr, id == kDvNvIdInfoFrameControl);
        EXPECT_NE(api.TryCustomDisplay, nullptr);
    }
}

TEST_F(NvApiTable, NoDriverModuleOrNoQueryFunctionGivesFalse) {
    m_machine.driverInstalled = false;
    CDvNvApi api;
    EXPECT_FALSE(api.Acquire(m_player));
    EXPECT_TRUE(Empty(api));

    // This module loads, returning its own address as a non-null handle, but offers no query
    // function, so Acquire gets past the first step and must fail at the second.
    class CModuleWithoutQuery final : public IDvNvApiModule {
    public:
        void* LoadModule() override { return this; }
        DvNvQueryInterfaceFn QueryInterfaceEntry(void*) override { return nullptr; }
    } withoutQuery;
    // The same table is used again, which also shows that an earlier failed attempt does not leave
    // it in a state that misleads the next.
    EXPECT_FALSE(api.Acquire(withoutQuery));
    EXPECT_TRUE(Empty(api));
}

TEST_F(NvApiTable, TablesOfTwoProcessesReachTheirOwnProcessOnOneMachine) {
    CDvLabProcess guard(m_machine, 200);
    CDvNvApi playerApi;
    CDvNvApi guardApi;
    ASSERT_TRUE(playerApi.Acquire(m_player));
    ASSERT_TRUE(guardApi.Acquire(guard));
    // The entries are plain functions without a process argument, so each process needs its own
    // addresses for a call to be credited to the right one.
    EXPECT_NE(playerApi.HdrColorControl, guardApi.HdrColorControl);

    DvNvColorData set;
    set.cmd = kDvNvColorCmdSet;
    set.colorFormat = static_cast<uint8_t>(kDvNvColorFormatRgb);
    set.dynamicRange = static_cast<uint8_t>(kDvNvDynamicRangeVesa);
    set.bpc = kDvNvBpc8;
    ASSERT_EQ(playerApi.ColorControl(kDvLabTvDisplayId, &set), kDvNvOk);

    // Its command is left at the default, which must be a read: a set here would appear as a
    // second write below.
    DvNvColorData read; // the guard sees the player's change: one machine
    ASSERT_EQ(guardApi.ColorControl(kDvLabTvDisplayId, &read), kDvNvOk);
    EXPECT_EQ(read.colorFormat, kDvNvColorFormatRgb);
    EXPECT_EQ(read.bpc, kDvNvBpc8);

    guardApi.Close(); // the guard's unload does not end the player's initialization
    ASSERT_EQ(playerApi.ColorControl(kDvLabTvDisplayId, &read), kDvNvOk);

    const std::vector<DvLabWrite> writes = m_machine.Writes();
    // Three colour calls succeeded, but only the player's set counts as a write; it carries
    // process id 100, not the guard's 200.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].processId, 100u);
    EXPECT_EQ(writes[0].call, DvLabCall::ColorControl);
}

} // namespace
} // namespace SIGWEAVE
