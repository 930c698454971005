// The ACM guard of an entry phase on the display lab.
#include "output/test_rig.h"
#include "sigweave/output/colour/acm_guard.h"

#include <gtest/gtest.h>

namespace SIGWEAVE::TEST {
namespace {

// The rig's session bound to its television, with the WCG capture in its record and a confirmation
// that counts the checks (each one re-binds the target first).
void BindWithCapture(TestRig& rig, uint32_t wcgFlags, int& checks, int stableChecks = 1000) {
    // Binding comes first and the record and confirmation are set on the bound session. Tests that
    // take a baseline do so after this helper returns, so calls made while binding are not
    // counted.
    rig.BindTv();
    rig.session.Record().SetWcgFlags(wcgFlags);
    DvTargetConfirmation confirmation;
    // The post-increment counts the refusing call too, so checks is the number of times the guard
    // asked, not the number of passes. With stableChecks 1 the first call compares 0 < 1 and
    // passes, the second compares 1 < 1 and refuses.
    confirmation.stillWanted = [&checks, stableChecks] { return checks++ < stableChecks; };
    rig.session.SetConfirmation(std::move(confirmation));
}

// With flags 0 the guard succeeds early: no confirmation asked, no display query, no line logged.
// switched starts as true so that the test proves the guard clears it even on this path.
TEST(AcmGuard, NothingCapturedIsTrueWithoutReadingAnything) {
    TestRig rig("acm-on");
    int checks = 0;
    BindWithCapture(rig, 0, checks);
    const uint64_t queries = rig.machine.CallCount(DvLabCall::GetDisplayConfigBufferSizes);
    bool switched = true;
    EXPECT_TRUE(AcmGuard(rig.session, "entry", switched));
    EXPECT_FALSE(switched);
    EXPECT_EQ(checks, 0);
    EXPECT_EQ(rig.machine.CallCount(DvLabCall::GetDisplayConfigBufferSizes), queries);
    EXPECT_TRUE(rig.Lines().empty());
}

// One session goes through the guard twice, and only the flags in its record differ in the second
// run. WCG ends off the first time and stays on the second time.
TEST(AcmGuard, GuardsTheSessionsTargetWithItsRecordsCapture) {
    TestRig rig("acm-on");
    int checks = 0;
    BindWithCapture(rig, kDvWcgCaptured | kDvWcgWasEnabled | kDvWcgMaySet, checks);
    bool switched = false;
    EXPECT_TRUE(AcmGuard(rig.session, "entry", switched));
    EXPECT_TRUE(switched);
    EXPECT_FALSE(rig.machine.targets[0].wcgOn);
    EXPECT_EQ(checks, 4)
        << "before the read, before the switch, right before its write, before the verifying read";

    // switched is still true from the first run, so the later check shows it is reset. WCG is
    // turned back on because a target already off could not show whether the guard had left it
    // alone.
    rig.session.Record().SetWcgFlags(0); // a version-2 record carries no capture
    rig.machine.targets[0].wcgOn = true;
    EXPECT_TRUE(AcmGuard(rig.session, "entry", switched));
    EXPECT_FALSE(switched);
    EXPECT_TRUE(rig.machine.targets[0].wcgOn);
}

// The source is renamed after binding, so the session holds a name the machine no longer has.
// Unlike an empty capture, this is a failure: the guard returns false, with no colour write and
// WCG still on.
TEST(AcmGuard, ARenamedTargetIsNotTouched) {
    TestRig rig("acm-on");
    int checks = 0;
    BindWithCapture(rig, kDvWcgCaptured | kDvWcgWasEnabled | kDvWcgMaySet, checks);
    rig.machine.RenameSource(0, L"\\\\.\\DISPLAY7");
    bool switched = false;
    EXPECT_FALSE(AcmGuard(rig.session, "entry", switched));
    EXPECT_FALSE(switched);
    EXPECT_TRUE(rig.machine.targets[0].wcgOn);
    EXPECT_EQ(checks, 0) << "the re-bind failed before the action was asked";
    EXPECT_EQ(rig.ColourWrites(), 0u);
}

// How many target checks pass before the target changes.
constexpr int kStable = 1000;
// The first check compares 0 < 0 and refuses, so not even the first read takes place and no guard
// line is logged.
constexpr int kChangedAtOnce = 0;
// The first check passes and the second refuses, which places the change after the read has been
// logged but before the switch.
constexpr int kChangedAfterFirstRead = 1;

// The cases fill these fields by position, and four bools stand in a row, so swapped values still
// compile. The first case's true, true, true, false means: the setter works, the guard returns
// true, it reports a switch, and WCG ends off.
struct GuardCase {
    const char* name;
    const char* scenario;
    uint32_t wcgFlags;
    int stableChecks;
    bool wcgSettable;
    bool result;
    bool switched;
    bool wcgOnAfter;
    // The complete expected list in order; an empty list demands that the guard logged nothing.
    std::vector<std::string> lines;
};

// Holds no state: each case builds its own rig in the test body.
class AcmGuardCases : public ::testing::TestWithParam<GuardCase> {};

TEST_P(AcmGuardCases, GuardsThePhase) {
    const GuardCase& c = GetParam();
    TestRig rig(c.scenario);
    rig.machine.targets[0].wcgSettable = c.wcgSettable;
    int checks = 0;
    BindWithCapture(rig, c.wcgFlags, checks, c.stableChecks);
    bool switched = false;
    EXPECT_EQ(AcmGuard(rig.session, "preflight", switched), c.result);
    EXPECT_EQ(switched, c.switched);
    // Read from the simulated machine, so a guard that misreports what it did is still caught.
    EXPECT_EQ(rig.machine.targets[0].wcgOn, c.wcgOnAfter);
    EXPECT_EQ(rig.LinesWith("DV ACM guard:"), c.lines);
}

// Flags 7 and 3 are otherwise the same case, so the bit worth 4 decides whether the guard may
// switch. A refusing setter and a late target change end with the same line. AlreadySdr succeeds
// with switched false, yet still logs the verifying read. The case names become test names, so
// they must be unique and free of spaces.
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
