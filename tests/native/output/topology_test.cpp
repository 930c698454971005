// Display topology and identity on the display lab: which paths are listed, which count as one
// physical HDMI television, and what an unreadable or oversized answer of Windows does.
#include "output/test_rig.h"
#include "sigweave/output/display/topology.h"

#include <algorithm>

namespace SIGWEAVE::testing {
namespace {

class Topology : public DisplayFixture {
protected:
    // A wrong result is recorded without ending the test, and the list comes back either way, so a
    // caller can also check what a failed enumeration left in it.
    DvDisplayPathList Enumerate(bool expected = true) {
        DvDisplayPathList list;
        EXPECT_EQ(EnumerateDisplayPaths(m_api, m_system, list), expected);
        return list;
    }
    // Compares whole lines, not parts of them: the path index, the GDI name and the rc value must
    // all agree with the expected text.
    bool Logged(const std::string& text) {
        const std::vector<std::string> lines = Lines();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    // A second source with its own television.
    void AddSecondDisplay(uint32_t displayId) {
        // Starts as a copy of the first source and changes only the id and the name, so whatever a
        // test finds ambiguous does not come from those two. Needs a built machine, as sources[0]
        // must exist.
        DvLabSource source = m_machine.sources[0];
        source.sourceId = 1;
        source.gdiName = L"\\\\.\\DISPLAY2";
        const std::size_t s = m_machine.AddSource(source);
        m_machine.AddPath(s, m_machine.AddTarget(DvLabDolbyVisionTv(0x1200, displayId, 0x03030303)));
    }
};

TEST_F(Topology, ATelevisionOnHdmiIsOneUniquePhysicalTarget) {
    Build("default");
    const DvDisplayPathList list = Enumerate();
    ASSERT_EQ(list.size(), 1u);
    const DvDisplayIdentity& tv = list[0];
    const DvLabTarget& target = m_machine.targets[0];
    EXPECT_EQ(tv.gdiName, L"\\\\.\\DISPLAY1");
    EXPECT_EQ(tv.physicalPath, target.tv.devicePath);
    // An EDID packs the three letters in five bits each: G=7, S=19, M=13 gives 7*1024 + 19*32 + 13
    // = 0x1E6D. Windows reports the two bytes swapped, hence 0x6D1E.
    EXPECT_EQ(tv.edidManufactureId, 0x6D1E) << "GSM as Windows reports it";
    EXPECT_EQ(tv.edidProductCodeId, target.tv.edidProductCodeId);
    EXPECT_EQ(tv.connectorInstance, target.tv.connectorInstance);
    EXPECT_EQ(tv.outputTechnology, kDvOutputTechnologyHdmi);
    EXPECT_EQ(tv.displayId, kDvLabTvDisplayId);
    EXPECT_TRUE(IsUniqueHdmiTarget(list, tv));

    // Only the GDI name and the display id are given, as the search key. FindPhysicalTarget fills
    // in the path, the EDID ids and the connector, which must equal those of the enumerated entry.
    DvDisplayIdentity wanted;
    wanted.gdiName = L"\\\\.\\display1"; // Windows' names compare without case
    wanted.displayId = kDvLabTvDisplayId;
    ASSERT_TRUE(FindPhysicalTarget(m_api, m_system, wanted));
    EXPECT_EQ(wanted.physicalPath, target.tv.devicePath);
    EXPECT_EQ(wanted.edidManufactureId, tv.edidManufactureId);
    EXPECT_EQ(wanted.edidProductCodeId, tv.edidProductCodeId);
    EXPECT_EQ(wanted.connectorInstance, tv.connectorInstance);
}

// The clone scenario fails on two paths with one source name, the DisplayPort one on its
// connection although its path stands alone. Each case builds its own machine, so the fixture's
// Build is not called.
TEST_F(Topology, ClonesDisplayPortAndSharedIdsAreNeverUnique) {
    struct Case {
        const char* scenario;
        std::size_t paths;
    };
    for (const Case c : {Case{"clone", 2}, Case{"displayport", 1}}) {
        CDvLabMachine machine;
        ASSERT_TRUE(DvBuildLabScenario(c.scenario, machine));
        CDvLabProcess process(machine, 7);
        // A copy keeps the fixture's clock, files and log while Attach wires in this case's
        // process. The fixture's own system stays as it was.
        DvSystem system = m_system;
        process.Attach(system);
        CDvNvApi api;
        ASSERT_TRUE(api.Acquire(process));
        DvDisplayPathList list;
        ASSERT_TRUE(EnumerateDisplayPaths(api, system, list)) << c.scenario;
        ASSERT_EQ(list.size(), c.paths) << c.scenario;
        for (const DvDisplayIdentity& path : list) {
            EXPECT_FALSE(IsUniqueHdmiTarget(list, path)) << c.scenario;
        }
        DvDisplayIdentity wanted;
        wanted.gdiName = L"\\\\.\\DISPLAY1";
        wanted.displayId = kDvLabTvDisplayId;
        const DvDisplayIdentity before = wanted;
        EXPECT_FALSE(FindPhysicalTarget(api, system, wanted)) << c.scenario;
        // A refused search must not leave a half-filled identity that a caller could take for a
        // found television.
        EXPECT_TRUE(wanted.physicalPath.empty() && wanted.connectorInstance == before.connectorInstance);
    }
}

TEST_F(Topology, ARenamedSourceIsFoundOnlyUnderItsNewName) {
    Build("default");
    DvDisplayIdentity old;
    old.gdiName = L"\\\\.\\DISPLAY1";
    old.displayId = kDvLabTvDisplayId;
    m_machine.RenameSource(0, L"\\\\.\\DISPLAY3");
    // Copied before the first search, so the second one starts from the same blank key and differs
    // in the name alone.
    DvDisplayIdentity renamed = old;
    // The display id still matches here, so the refusal shows that the id without the current GDI
    // name is not enough.
    EXPECT_FALSE(FindPhysicalTarget(m_api, m_system, old));
    EXPECT_TRUE(old.physicalPath.empty());
    renamed.gdiName = L"\\\\.\\DISPLAY3";
    ASSERT_TRUE(FindPhysicalTarget(m_api, m_system, renamed));
    EXPECT_EQ(renamed.physicalPath, m_machine.targets[0].tv.devicePath) << "the same physical television";
}

TEST_F(Topology, TwoTelevisionsWithOneDisplayIdAreBothAmbiguous) {
    Build("default");
    AddSecondDisplay(kDvLabTvDisplayId); // the driver reports the same id for both
    const DvDisplayPathList list = Enumerate();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].displayId, kDvLabTvDisplayId);
    // Neither entry wins by coming first: a shared id rules out both.
    EXPECT_FALSE(IsUniqueHdmiTarget(list, list[0]));
    EXPECT_FALSE(IsUniqueHdmiTarget(list, list[1]));

    // Nothing but the id changes between the two enumerations, so the shared id alone caused the
    // refusals above.
    m_machine.targets[1].displayId = kDvLabSecondTvDisplayId; // distinct ids: each is unique
    const DvDisplayPathList distinct = Enumerate();
    EXPECT_TRUE(IsUniqueHdmiTarget(distinct, distinct[0]));
    EXPECT_TRUE(IsUniqueHdmiTarget(distinct, distinct[1]));
}

TEST_F(Topology, TwoSourcesOnOnePhysicalScreenAreBothAmbiguous) {
    Build("default");
    AddSecondDisplay(kDvLabSecondTvDisplayId);
    // Windows reports the second source's monitor under the first one's device path (other case).
    std::wstring samePath = m_machine.targets[0].tv.devicePath;
    // Upper-casing just the ASCII letters makes the two paths differ in case only, so the test
    // fails if device paths are compared exactly.
    std::transform(samePath.begin(), samePath.end(), samePath.begin(), [](wchar_t c) {
        return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
    });
    m_machine.targets[1].tv.devicePath = samePath;
    const DvDisplayPathList list = Enumerate();
    ASSERT_EQ(list.size(), 2u);
    // With different names and different ids, the device path is the one thing left that can make
    // these entries ambiguous.
    ASSERT_NE(list[0].gdiName, list[1].gdiName);
    ASSERT_NE(list[0].displayId, list[1].displayId);
    for (const DvDisplayIdentity& path : list) {
        EXPECT_FALSE(IsUniqueHdmiTarget(list, path)) << "display id " << path.displayId;
        DvDisplayIdentity wanted;
        wanted.gdiName = path.gdiName;
        wanted.displayId = path.displayId;
        EXPECT_FALSE(FindPhysicalTarget(m_api, m_system, wanted)) << "display id " << path.displayId;
    }
}

// An unreadable target keeps its source name but has id 0 and no path. Dropping the entry instead
// would leave the other path of the clone looking unique.
TEST_F(Topology, AnUnreadableTargetStaysForCloneDetectionOnly) {
    Build("clone");
    m_machine.targets[1].targetNameReadable = false;
    DvDisplayPathList list = Enumerate();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].gdiName, L"\\\\.\\DISPLAY1");
    EXPECT_EQ(list[1].displayId, 0u);
    EXPECT_TRUE(list[1].physicalPath.empty());
    EXPECT_FALSE(IsUniqueHdmiTarget(list, list[0])) << "the unreadable clone still shares the GDI name";
    EXPECT_FALSE(IsUniqueHdmiTarget(list, list[1]));
    EXPECT_TRUE(Logged("DV topology: path 1 (\\\\.\\DISPLAY1) target info unreadable (rc=31); kept for clone "
                       "detection only."));

    // On a source of its own, an unreadable target makes no other path ambiguous.
    m_machine.paths.pop_back();
    AddSecondDisplay(kDvLabSecondTvDisplayId);
    // Only the clone's path was removed above and its target is still at index 1, so the new
    // target is reached from the back.
    m_machine.targets.back().targetNameReadable = false;
    list = Enumerate();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(IsUniqueHdmiTarget(list, list[0]));
    EXPECT_FALSE(IsUniqueHdmiTarget(list, list[1]));
}

TEST_F(Topology, AnEmptyMonitorPathCountsAsUnreadable) {
    Build("default");
    // The query itself succeeds here, which is why the log line below gives rc=0: an empty path is
    // refused on its content, not on an error code.
    m_machine.targets[0].tv.devicePath.clear();
    const DvDisplayPathList list = Enumerate();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].displayId, 0u);
    EXPECT_FALSE(IsUniqueHdmiTarget(list, list[0]));
    EXPECT_TRUE(Logged("DV topology: path 0 (\\\\.\\DISPLAY1) target info unreadable (rc=0); kept for clone "
                       "detection only."));
}

// Without a source name an entry cannot serve clone detection either, so the path is left out of
// the list, unlike one whose target is unreadable.
TEST_F(Topology, UnreadableSourcesAreSkipped) {
    Build("default");
    AddSecondDisplay(kDvLabSecondTvDisplayId);
    // The first source's name fills all 32 units without a terminating zero.
    m_machine.AddFault({DvLabCall::GetSourceName, 1, std::nullopt, {}, [](CDvLabMachine&, void* answer) {
                            auto* name = static_cast<DvDisplayConfigSourceDeviceName*>(answer);
                            std::fill(std::begin(name->viewGdiDeviceName), std::end(name->viewGdiDeviceName),
                                      u'A');
                        }});
    DvDisplayPathList list = Enumerate();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].gdiName, L"\\\\.\\DISPLAY2");
    EXPECT_TRUE(Logged("DV topology: skipping unreadable source path 0 (rc=0)."));

    // A fault counts calls from the moment it is added and strikes once. The 2 therefore means the
    // second name read of the next enumeration, which is path 1, and path 0 reads normally again.
    m_machine.AddFault({DvLabCall::GetSourceName, 2, kDvErrorGenFailure, {}, {}});
    list = Enumerate();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].gdiName, L"\\\\.\\DISPLAY1");
    EXPECT_TRUE(Logged("DV topology: skipping unreadable source path 1 (rc=31)."));
}

TEST_F(Topology, InsufficientBufferAnswersAreRetriedFourTimesInAll) {
    Build("default");
    for (const uint32_t refusals : {1u, 3u, 4u}) {
        m_machine.ClearFaults();
        for (uint32_t i = 0; i < refusals; ++i) {
            // Numbers 1 to refusals make the refusals consecutive, starting with the first query
            // of the next enumeration.
            m_machine.AddFault({DvLabCall::QueryDisplayConfig, i + 1, kDvErrorInsufficientBuffer, {}, {}});
        }
        const uint64_t before = m_machine.CallCount(DvLabCall::QueryDisplayConfig);
        const DvDisplayPathList list = Enumerate(refusals < 4);
        EXPECT_EQ(list.size(), refusals < 4 ? 1u : 0u) << refusals;
        // One refusal costs 2 queries and three cost 4, the last of which succeeds. Four refusals
        // also cost 4, because there is no fifth attempt, and the list stays empty.
        EXPECT_EQ(m_machine.CallCount(DvLabCall::QueryDisplayConfig) - before, std::min(refusals + 1, 4u));
    }
}

TEST_F(Topology, FailedOrOversizedAnswersEndWithFalse) {
    Build("default");
    // Builds a fault that lets the size query succeed but changes the counts it reports, so the
    // limits are tested without a machine of that size.
    const auto sizes = [](uint32_t paths, uint32_t modes) {
        return DvLabFault{DvLabCall::GetDisplayConfigBufferSizes,
                          1,
                          std::nullopt,
                          {},
                          [paths, modes](CDvLabMachine&, void* answer) {
                              // The answer holds pointers to the caller's two counts, so the
                              // values are written through them.
                              auto* counts = static_cast<DvLabBufferSizes*>(answer);
                              *counts->pathCount = paths;
                              *counts->modeCount = modes;
                          }};
    };
    struct Case {
        const char* what;
        DvLabFault fault;
        bool expected;
    };
    // The limits are inclusive, 256 paths and 4096 modes, and each oversized case exceeds just one
    // of them. The accepted case still lists one path, because the counts only size the buffers
    // and the query then reports what the machine has. The failing query is struck once, so its
    // false also shows that this error is not retried.
    const Case cases[] = {
        {"size query fails", {DvLabCall::GetDisplayConfigBufferSizes, 1, kDvErrorGenFailure, {}, {}}, false},
        {"query fails", {DvLabCall::QueryDisplayConfig, 1, kDvErrorInvalidParameter, {}, {}}, false},
        {"256 paths and 4096 modes", sizes(256, 4096), true},
        {"257 paths", sizes(257, 2), false},
        {"4097 modes", sizes(1, 4097), false},
    };
    for (const Case& c : cases) {
        m_machine.AddFault(c.fault);
        // Starts with one blank entry: a failure must end with 0 entries, and a success with 1
        // rather than 2.
        DvDisplayPathList list{DvDisplayIdentity{}};
        EXPECT_EQ(EnumerateDisplayPaths(m_api, m_system, list), c.expected) << c.what;
        EXPECT_EQ(list.size(), c.expected ? 1u : 0u) << c.what << ": the list is cleared first";
    }
}

} // namespace
} // namespace SIGWEAVE::testing
