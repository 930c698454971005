// The ACM guard of an entry phase on the display lab.
#include "output/state_rig.h"
#include "sigweave/output/colour/acm_guard.h"

#include <gtest/gtest.h>

namespace SIGWEAVE::TEST {
namespace {

TEST(AcmGuard, NothingCapturedIsTrueWithoutReadingAnything) {
    StateRig rig("acm-on");
    int checks = 0;
    bool switched = true;
    EXPECT_TRUE(AcmGuard(
        rig.Context(), "entry", {kTvName, 0}, [&] { return ++checks > 0; }, switched));
    EXPECT_FALSE(switched);
    EXPECT_EQ(checks, 0);
    EXPECT_EQ(rig.machine.CallCount(DvLabCall::GetDisplayConfigBufferSizes), 0u);
    EXPECT_TRUE(rig.Lines().empty());
}

TEST(AcmGuard, GuardsTheCurrentRecordsTargetWithItsCapture) {
    StateRig rig("acm-on");
    DvRecoveryRecord current;
    current.SetGdiName(kTvName);
    current.SetWcgFlags(kDvWcgCaptured | kDvWcgWasEnabled | kDvWcgMaySet);
    bool switched = false;
    EXPECT_TRUE(AcmGuard(
        rig.Context(), "entry", current, [] { return true; }, switched));
    EXPECT_TRUE(switched);
    EXPECT_FALSE(rig.machine.targets[0].wcgOn);

    current.SetWcgFlags(0); // a version-2 record carries no capture
    rig.machine.targets[0].wcgOn = true;
    EXPECT_TRUE(AcmGuard(
        rig.Context(), "entry", current, [] { return true; }, switched));
    EXPECT_FALSE(switched);
    EXPECT_TRUE(rig.machine.targets[0].wcgOn);
}

// How many target checks pass before the target changes.
constexpr int kStable = 1000;
constexpr int kChangedAtOnce = 0;
constexpr int kChangedAfterFirstRead = 1;

struct GuardCase {
    const char* name;
    const char* scenario;
    uint32_t wcgFlags;
    int stableChecks;
    bool wcgSettable;
    bool result;
    bool switched;
    bool wcgOnAfter;
    std::vector<std::string> lines;
};

class AcmGuardCases : public ::testing::TestWithParam<GuardCase> {};

TEST_P(AcmGuardCases, GuardsThePhase) {
    const GuardCase& c = GetParam();
    StateRig rig(c.scenario);
    rig.machine.targets[0].wcgSettable = c.wcgSettable;
    bool switched = false;
    int checks = 0;
    const auto check = [&checks, &c] { return checks++ < c.stableChecks; };
    EXPECT_EQ(AcmGuard(rig.Context(), "preflight", {kTvName, c.wcgFlags}, check, switched), c.result);
    EXPECT_EQ(switched, c.switched);
    EXPECT_EQ(rig.machine.targets[0].wcgOn, c.wcgOnAfter);
    EXPECT_EQ(rig.LinesWith("DV ACM guard:"), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, AcmGuardCases,
    ::testing::Values(GuardCase{"WcgOnSwitchedOff",
                                "acm-on",
                                7,
                                kStable,
                                true,
                                true,
                                true,
                                false,
                                {"DV ACM guard: preflight before enabled=1 mode=1 original=1.",
                                 "DV ACM guard: preflight verified=1 enabled=0 mode=0."}},
                      GuardCase{"WcgOnButNotOursToSwitch",
                                "acm-on",
                                3,
                                kStable,
                                true,
                                false,
                                false,
                                true,
                                {"DV ACM guard: preflight before enabled=1 mode=1 original=1.",
                                 "DV ACM guard: preflight could not disable WCG; stopping entry."}},
                      GuardCase{"WcgSetterRefuses",
                                "acm-on",
                                7,
                                kStable,
                                false,
                                false,
                                false,
                                true,
                                {"DV ACM guard: preflight before enabled=1 mode=1 original=1.",
                                 "DV ACM guard: preflight could not disable WCG; stopping entry."}},
                      GuardCase{"AlreadySdr",
                                "default",
                                5,
                                kStable,
                                true,
                                true,
                                false,
                                false,
                                {"DV ACM guard: preflight before enabled=0 mode=0 original=0.",
                                 "DV ACM guard: preflight verified=1 enabled=0 mode=0."}},
                      GuardCase{"TargetChanged", "acm-on", 7, kChangedAtOnce, true, false, false, true, {}},
                      // The target changes between the first read and the write: nothing is switched.
                      GuardCase{"TargetChangedBeforeTheWrite",
                                "acm-on",
                                7,
                                kChangedAfterFirstRead,
                                true,
                                false,
                                false,
                                true,
                                {"DV ACM guard: preflight before enabled=1 mode=1 original=1.",
                                 "DV ACM guard: preflight could not disable WCG; stopping entry."}},
                      GuardCase{"WindowsHdrOn", "windows-hdr-on", 5, kStable, true, false, false, false, {}},
                      GuardCase{
                          "LegacyInterface", "legacy-windows", 5, kStable, true, false, false, false, {}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

} // namespace
} // namespace SIGWEAVE::TEST
