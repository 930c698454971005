// Windows' colour state on the display lab: both interfaces, clones, the query retries, the HDR and
// WCG setters with what Windows does around them.
#include "output/test_rig.h"
#include "sigweave/output/colour/advanced_colour.h"

#include <gtest/gtest.h>

namespace SIGWEAVE::TEST {
namespace {

// One state of the lab's television and what the read must make of it. The mode is 0 for SDR, 1
// for WCG and 2 for HDR; the kind is 1 for the modern interface and 2 for the legacy one.
struct ReadCase {
    const char* name;
    uint32_t build;
    bool hdrOn;
    bool wcgOn;
    int mode;
    int kind;
    bool wcgEnabled;
};

class AdvancedColourRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(AdvancedColourRead, ReadsTheStateOnTheInterfaceOfTheBuild) {
    const ReadCase& c = GetParam();
    TestRig rig("default");
    // The build has to be set before the first read, because the rig's context asks Windows for it
    // once and keeps the answer.
    rig.machine.windowsBuild = c.build;
    rig.machine.targets[0].hdrOn = c.hdrOn;
    rig.machine.targets[0].wcgOn = c.wcgOn;

    DvAdvancedColourState state;
    ASSERT_TRUE(ReadAdvancedColour(rig.session, kTvName, state));
    EXPECT_EQ(state.colourMode, c.mode);
    EXPECT_EQ(state.interfaceKind, c.kind);
    EXPECT_EQ(state.hdrOn, c.hdrOn);
    EXPECT_TRUE(state.hdrSupported);
    EXPECT_EQ(state.wcgEnabled, c.wcgEnabled);
    EXPECT_EQ(state.targetId, rig.machine.targets[0].targetId);
    // Each build is asked on its own interface only.
    const bool modern = c.kind == kDvColourInterfaceModern;
    // The counts are taken before the two shorter queries below, which ask Windows again and would
    // raise them.
    EXPECT_EQ(rig.machine.CallCount(DvLabCall::GetAdvancedColorInfo2), modern ? 1u : 0u);
    EXPECT_EQ(rig.machine.CallCount(DvLabCall::GetAdvancedColorInfo), modern ? 0u : 1u);

    int kind = 0;
    // The shorter queries must agree with the full read, so a caller may use any of the three.
    EXPECT_EQ(AdvancedColourMode(rig.session, kTvName, kind), c.mode);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(WindowsHdrOn(rig.session, kTvName), c.hdrOn ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Builds, AdvancedColourRead,
                         ::testing::Values(ReadCase{"ModernSdr", 26100, false, false, 0, 1, false},
                                           ReadCase{"ModernWcg", 26100, false, true, 1, 1, true},
                                           ReadCase{"ModernHdr", 26100, true, false, 2, 1, false},
                                           // The legacy interface knows WCG only as "wide colour enforced".
                                           ReadCase{"LegacySdr", 19045, false, false, 0, 2, false},
                                           ReadCase{"LegacyWcg", 19045, false, true, 1, 2, true},
                                           ReadCase{"LegacyHdr", 19045, true, false, 2, 2, false}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Windows' answer bits decoded on each interface, with answers the lab's own state never gives: the
// legacy force-disabled bit, a contradictory legacy answer, a modern mode outside SDR/WCG/HDR.
struct AnswerCase {
    const char* name;
    uint32_t build;
    uint32_t value;           // the advanced-colour info bits Windows answers
    uint32_t activeColorMode; // modern interface only
    // False when the answer cannot be trusted as a state. The mode is then -1 and the four flags
    // are false, whatever bits were set.
    bool read;
    int mode;
    bool hdrSupported;
    // On the modern interface neither the mode nor the user bit is enough: mode 2 with no bits
    // gives false, 0x30 in mode 0 gives false, and 0xF0 in mode 2 gives true.
    bool hdrOn;
    bool wcgSupported;
    bool wcgEnabled;
};

class AdvancedColourAnswer : public ::testing::TestWithParam<AnswerCase> {};

// The lab answers the query itself and the fault then overwrites the result, so the decoding sees
// exactly the bits of the case.
TEST_P(AdvancedColourAnswer, DecodesTheBitsOfTheInterface) {
    const AnswerCase& c = GetParam();
    TestRig rig("default");
    rig.machine.windowsBuild = c.build;
    DvLabFault fault;
    // Occurrence 0 applies the change to every call. The three reads below each query Windows
    // again and must all get the same answer.
    fault.occurrence = 0;
    if (c.build >= 26100) {
        fault.call = DvLabCall::GetAdvancedColorInfo2;
        // Capturing the case by reference works because the test parameter outlives the rig that
        // holds the fault.
        fault.after = [&c](CDvLabMachine&, void* answer) {
            auto& info = *static_cast<DvDisplayConfigGetAdvancedColorInfo2*>(answer);
            info.value = c.value;
            info.activeColorMode = c.activeColorMode;
        };
    } else {
        fault.call = DvLabCall::GetAdvancedColorInfo;
        fault.after = [&c](CDvLabMachine&, void* answer) {
            static_cast<DvDisplayConfigGetAdvancedColorInfo*>(answer)->value = c.value;
        };
    }
    rig.machine.AddFault(fault);

    DvAdvancedColourState state;
    EXPECT_EQ(ReadAdvancedColour(rig.session, kTvName, state), c.read);
    EXPECT_EQ(state.colourMode, c.mode);
    EXPECT_EQ(state.hdrSupported, c.hdrSupported);
    EXPECT_EQ(state.hdrOn, c.hdrOn);
    EXPECT_EQ(state.wcgSupported, c.wcgSupported);
    EXPECT_EQ(state.wcgEnabled, c.wcgEnabled);
    int kind = 0;
    EXPECT_EQ(AdvancedColourMode(rig.session, kTvName, kind), c.mode);
    // Three results: 1 for on, 0 for off and -1 when the state could not be read, so a failure is
    // not taken for "off".
    EXPECT_EQ(WindowsHdrOn(rig.session, kTvName), c.read ? (c.hdrOn ? 1 : 0) : -1);
}

// Legacy 0x9 is supported plus force-disabled, which counts as no HDR support. 0xB adds enabled to
// that, a contradiction, so the read fails. 0xD is 0x1 + 0x4 + 0x8: still WCG, but without HDR
// support. On the modern side 0x50 is HDR and WCG supported with neither enabled; the same bits
// with mode 3 are refused, because the mode is outside the known three.
INSTANTIATE_TEST_SUITE_P(
    Answers, AdvancedColourAnswer,
    ::testing::Values(
        // Legacy bits: 0x1 supported, 0x2 enabled, 0x4 wide colour enforced, 0x8 force-disabled.
        AnswerCase{"LegacyForceDisabled", 19045, 0x9, 0, true, 0, false, false, false, false},
        AnswerCase{"LegacyEnabledAndForceDisabled", 19045, 0xB, 0, false, -1, false, false, false, false},
        AnswerCase{"LegacyEnforcedWithoutEnabled", 19045, 0x5, 0, true, 1, true, false, true, true},
        AnswerCase{"LegacyEnforcedAndForceDisabled", 19045, 0xD, 0, true, 1, false, false, true, true},
        AnswerCase{"LegacyEnabledWithoutSupport", 19045, 0x2, 0, true, 2, false, true, false, false},
        // Modern bits: 0x10 HDR supported, 0x20 HDR user-enabled, 0x40 WCG supported, 0x80 WCG user-enabled.
        AnswerCase{"ModernHdrModeWithoutHdrSupport", 26100, 0x00, 2, true, 2, false, false, false, false},
        AnswerCase{"ModernHdrUserEnabledInSdrMode", 26100, 0x30, 0, true, 0, true, false, false, false},
        AnswerCase{"ModernWcgSupportedOff", 26100, 0x50, 0, true, 0, true, false, true, false},
        AnswerCase{"ModernWcgEnabledUnderHdr", 26100, 0xF0, 2, true, 2, true, true, true, true},
        AnswerCase{"ModernUnknownMode", 26100, 0x50, 3, false, -1, false, false, false, false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The first argument is the status of the version query. When that fails the build counts as
// legacy, even if the numbers passed along say 26100.
TEST(WindowsBuild, IsModernFromBuild26100AndAskedOncePerCache) {
    EXPECT_EQ(DvClassifyWindowsBuild(0, {10, 0, 26099}), DvWindowsBuildClass::Legacy);
    EXPECT_EQ(DvClassifyWindowsBuild(0, {10, 0, 26100}), DvWindowsBuildClass::Modern);
    EXPECT_EQ(DvClassifyWindowsBuild(kDvStatusProcedureNotFound, {10, 0, 26100}),
              DvWindowsBuildClass::Legacy);

    TestRig rig("default");
    DvAdvancedColourState state;
    EXPECT_TRUE(ReadAdvancedColour(rig.session, kTvName, state));
    EXPECT_TRUE(ReadAdvancedColour(rig.session, kTvName, state));
    EXPECT_TRUE(rig.context.Build().IsModern(rig.process));
    // Two reads and one direct question to the cache share a single version query.
    EXPECT_EQ(rig.machine.CallCount(DvLabCall::RtlGetVersion), 1u);
}

// With a clone the source name leads to more than one target, so no single state can be given. The
// read stops before asking for colour information.
TEST(AdvancedColour, ACloneIsAmbiguousAndAWrongCaseNameIsNotFound) {
    TestRig clone("clone");
    DvAdvancedColourState state;
    EXPECT_FALSE(ReadAdvancedColour(clone.session, kTvName, state));
    EXPECT_EQ(state.colourMode, kDvColourModeAmbiguous);
    // Starts at a value that is no interface kind, to show that it is reset to 0 when nothing was
    // read.
    int kind = 5;
    EXPECT_EQ(AdvancedColourMode(clone.session, kTvName, kind), kDvColourModeAmbiguous);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(clone.machine.CallCount(DvLabCall::GetAdvancedColorInfo2), 0u);

    TestRig single("default");
    // The state still holds "ambiguous" from the clone, so this also shows that a failed read
    // overwrites what an earlier one left.
    EXPECT_FALSE(ReadAdvancedColour(single.session, L"\\\\.\\display1", state));
    EXPECT_EQ(state.colourMode, kDvColourModeUnread);
    EXPECT_EQ(WindowsHdrOn(single.session, L"\\\\.\\DISPLAY9"), -1);
}

TEST(AdvancedColour, RetriesAGrowingTopologyAtMostThreeQueries) {
    // With 2 refusals the third query succeeds and so does the read. With 3 the last attempt is
    // refused too and the read gives up. Both end at three queries, so a fourth attempt would show
    // in the count.
    for (const uint32_t refusals : {2u, 3u}) {
        TestRig rig("default");
        for (uint32_t n = 1; n <= refusals; ++n) {
            DvLabFault fault;
            fault.call = DvLabCall::QueryDisplayConfig;
            fault.occurrence = n;
            fault.status = kDvErrorInsufficientBuffer;
            rig.machine.AddFault(fault);
        }
        DvAdvancedColourState state;
        EXPECT_EQ(ReadAdvancedColour(rig.session, kTvName, state), refusals < 3) << refusals;
        EXPECT_EQ(rig.machine.CallCount(DvLabCall::QueryDisplayConfig), 3u) << refusals;
    }
}

// ReadWcg tells its failures apart by build: -2 when a modern build could not be read, -1 when a
// legacy one could not.
TEST(AdvancedColour, AnUnreadStateIsMinusTwoForWcgOnlyOnAModernBuild) {
    for (const auto& [build, expected] : {std::pair{26100u, -2}, std::pair{19045u, -1}}) {
        TestRig rig("default");
        rig.machine.windowsBuild = build;
        DvLabFailAdvancedColourQueries(rig.machine);
        bool enabled = true;
        int mode = 0;
        EXPECT_EQ(ReadWcg(rig.session, kTvName, enabled, mode), expected) << build;
        EXPECT_EQ(mode, kDvColourModeUnread);
        EXPECT_EQ(WindowsHdrOn(rig.session, kTvName), -1);
    }
    // A legacy build reports WCG through the enforced bit, so the value is known even though the
    // result is 0.
    TestRig legacy("legacy-windows");
    legacy.machine.targets[0].wcgOn = true;
    bool enabled = false;
    int mode = -1;
    EXPECT_EQ(ReadWcg(legacy.session, kTvName, enabled, mode), 0); // read, but not switchable alone
    EXPECT_TRUE(enabled);
    EXPECT_EQ(mode, kDvColourModeWcg);
}

TEST(WindowsHdrSetter, SwitchesOnTheInterfaceOfTheBuildAndLogsTheRequest) {
    // The request number in the log shows the path taken: 16 goes with SetHdrState on the modern
    // build, 10 with SetAdvancedColorState on the legacy one.
    for (const auto& [build, request] : {std::pair{26100u, 16}, std::pair{19045u, 10}}) {
        TestRig rig("windows-hdr-on");
        rig.machine.windowsBuild = build;
        EXPECT_TRUE(SetWindowsHdrVerified(rig.session, kTvName, 0)) << build;
        EXPECT_FALSE(rig.machine.targets[0].hdrOn);
        const std::string line =
            "Windows HDR setter: request=" + std::to_string(request) + " desired=0 status=0.";
        EXPECT_EQ(rig.LinesWith("Windows HDR setter:"), std::vector<std::string>{line});
        EXPECT_EQ(rig.machine.CallCount(DvLabCall::SetHdrState), request == 16 ? 1u : 0u);
        EXPECT_EQ(rig.machine.CallCount(DvLabCall::SetAdvancedColorState), request == 10 ? 1u : 0u);
        // Already in the desired state: nothing is sent.
        EXPECT_TRUE(SetWindowsHdrVerified(rig.session, kTvName, 0));
        // The count covers both calls of the setter, so 1 means that the second one sent nothing.
        EXPECT_EQ(rig.ColourWrites(), 1u);
        // A desktop that kept its mode is not touched.
        EXPECT_EQ(rig.machine.CallCount(DvLabCall::ChangeDisplaySettingsEx), 0u);
    }
}

// The setter takes a state read earlier and must check its interface kind against the running
// build. A legacy kind on a modern build and the unset kind 0 are both refused before a request
// leaves.
TEST(WindowsHdrSetter, NeverSendsALegacyRequestOnAModernBuild) {
    TestRig rig("windows-hdr-on");
    DvAdvancedColourState state;
    ASSERT_TRUE(ReadAdvancedColour(rig.session, kTvName, state));
    state.interfaceKind = kDvColourInterfaceLegacy; // a state read before an upgrade, say
    EXPECT_FALSE(SetWindowsHdr(rig.session, kTvName, state, 0));
    state.interfaceKind = 0;
    EXPECT_FALSE(SetWindowsHdr(rig.session, kTvName, state, 0));
    EXPECT_EQ(rig.ColourWrites(), 0u);
    EXPECT_TRUE(rig.machine.targets[0].hdrOn);
}

// In this scenario the lab moves the desktop to 60 Hz when HDR is switched, and the verified
// setter has to restore the earlier mode. Windows gives 59.94 Hz as the whole number 59.
TEST(WindowsHdrSetter, PutsBackThe5994DesktopWindowsMovedTo60Hz) {
    TestRig rig("hdr-5994");
    EXPECT_TRUE(SetWindowsHdrVerified(rig.session, kTvName, 0));
    EXPECT_FALSE(rig.machine.targets[0].hdrOn);
    EXPECT_EQ(rig.machine.sources[0].desktop.Frequency(), 59u);
    EXPECT_EQ(rig.machine.sources[0].desktop.Width(), 3840u);
    std::vector<std::string> changes;
    // The HDR request is recorded among the writes as well, so only the mode changes are
    // collected. Exactly one is expected: the restore must not be repeated or go through another
    // mode.
    for (const DvLabWrite& write : rig.machine.Writes()) {
        if (write.call == DvLabCall::ChangeDisplaySettingsEx) {
            changes.push_back(write.detail);
        }
    }
    // The flag makes the mode temporary, so the restore does not change the settings stored for
    // the display.
    EXPECT_EQ(changes, std::vector<std::string>{"3840x2160@59 flags=0x4"}); // CDS_FULLSCREEN
}

// The plain setter returns the outcome of the request, and the log line carries the Windows code,
// 5 for access denied.
TEST(WindowsHdrSetter, ARefusedSwitchIsFalseWithItsStatusLogged) {
    TestRig rig("windows-hdr-on");
    DvLabFault fault;
    fault.call = DvLabCall::SetHdrState;
    fault.status = kDvErrorAccessDenied;
    rig.machine.AddFault(fault);
    DvAdvancedColourState state;
    ASSERT_TRUE(ReadAdvancedColour(rig.session, kTvName, state));
    EXPECT_FALSE(SetWindowsHdr(rig.session, kTvName, state, 0));
    EXPECT_EQ(rig.LinesWith("Windows HDR setter:"),
              std::vector<std::string>{"Windows HDR setter: request=16 desired=0 status=5."});
    EXPECT_TRUE(rig.machine.targets[0].hdrOn);

    // A display without HDR: the verified setter refuses before sending anything.
    TestRig sdr("default");
    // Support is taken away before the first read, so the setter learns of it from the state and
    // has no request to send.
    sdr.machine.targets[0].hdrSupported = false;
    EXPECT_FALSE(SetWindowsHdrVerified(sdr.session, kTvName, 1));
    EXPECT_EQ(sdr.ColourWrites(), 0u);
}

// Four televisions with WCG on: one that switches, one that does not allow switching, one that
// reports success without acting, and one on a legacy build. Only the first may give true.
TEST(WcgSetter, SwitchesOnlyOnTheModernInterfaceAndVerifies) {
    TestRig rig("acm-on");
    EXPECT_TRUE(SetWcg(rig.session, kTvName, false));
    EXPECT_FALSE(rig.machine.targets[0].wcgOn);
    EXPECT_TRUE(SetWcg(rig.session, kTvName, false)); // already off: nothing sent
    EXPECT_EQ(rig.machine.CallCount(DvLabCall::SetWcgState), 1u);

    TestRig refusing("acm-on");
    refusing.machine.targets[0].wcgSettable = false;
    EXPECT_FALSE(SetWcg(refusing.session, kTvName, false));
    EXPECT_TRUE(refusing.machine.targets[0].wcgOn);

    // Windows answers success but leaves WCG on: not verified.
    TestRig ignoring("acm-on");
    DvLabFault fault;
    fault.call = DvLabCall::SetWcgState;
    // A planted status answers in place of the switch. 0 therefore means success to the caller
    // while the lab's wcgOn stays as it was.
    fault.status = 0;
    ignoring.machine.AddFault(fault);
    EXPECT_FALSE(SetWcg(ignoring.session, kTvName, false));

    TestRig legacy("acm-on");
    legacy.machine.windowsBuild = kDvLabLegacyWindowsBuild;
    EXPECT_FALSE(SetWcg(legacy.session, kTvName, false));
    // On a legacy build the refusal must come before any write, since that interface has no
    // separate WCG switch.
    EXPECT_EQ(legacy.ColourWrites(), 0u);
}

// What Windows does around a WCG switch that the setter must not take as done.
TEST(WcgSetter, SwitchingOffIsVerifiedOnModeAndHdrNotOnlyOnTheUserFlag) {
    struct Case {
        const char* name;
        const char* scenario;
        // SetWcg reads the state before the request and again after it, so the number picks which
        // of the two decisions is disturbed.
        uint32_t modeWcgOnRead; // the read (1 before, 2 after the switch) that answers mode WCG; 0 none
        bool hdrComesOn;        // Windows switches HDR on with the WCG change
        bool result;
        uint64_t wcgWrites;
    };
    // In the first two cases the request succeeds but the second read shows mode WCG or HDR on, so
    // the result is false. In the third the user flag is off from the start, yet mode WCG on the
    // first read still makes the setter send one request; the second read is undisturbed and
    // confirms it.
    const Case cases[] = {
        {"mode stays WCG after the switch", "acm-on", 2, false, false, 1},
        {"HDR came on with it", "acm-on", 0, true, false, 1},
        {"mode WCG with the user flag already off", "default", 1, false, true, 1},
    };
    for (const Case& c : cases) {
        TestRig rig(c.scenario);
        if (c.modeWcgOnRead != 0) {
            DvLabFault mode;
            mode.call = DvLabCall::GetAdvancedColorInfo2;
            mode.occurrence = c.modeWcgOnRead;
            // Only the mode is replaced. The user flag keeps the lab's real value, which produces
            // the disagreement between the two.
            mode.after = [](CDvLabMachine&, void* answer) {
                static_cast<DvDisplayConfigGetAdvancedColorInfo2*>(answer)->activeColorMode =
                    kDvAdvancedColorModeWcg;
            };
            rig.machine.AddFault(mode);
        }
        if (c.hdrComesOn) {
            DvLabFault hdr;
            hdr.call = DvLabCall::SetWcgState;
            // Runs after the switch and changes the machine rather than the answer, so the next
            // read finds HDR on.
            hdr.after = [](CDvLabMachine& machine, void*) { machine.targets[0].hdrOn = true; };
            rig.machine.AddFault(hdr);
        }
        EXPECT_EQ(SetWcg(rig.session, kTvName, false), c.result) << c.name;
        EXPECT_EQ(rig.machine.CallCount(DvLabCall::SetWcgState), c.wcgWrites) << c.name;
        // The line reports the status of the request, not the verification, so it reads the same
        // for a true and a false result.
        EXPECT_EQ(rig.LinesWith("Windows WCG setter:"),
                  std::vector<std::string>{"Windows WCG setter: request=17 desired=0 status=0."})
            << c.name;
    }
}

} // namespace
} // namespace SIGWEAVE::TEST
