// The enter sequence on the display lab: a player process enters Dolby Vision on the machine's
// television, with the lab's re-bind rule and the expected-target check on for every write.
#include "output/restore/restore_rig.h"

#include "lab/display/lab_life.h"
#include "sigweave/output/colour/windows_build.h"
#include "sigweave/output/mode/cta_timing.h"
#include "sigweave/output/session/dv_output.h"

#include <gtest/gtest.h>

namespace SIGWEAVE::testing {
namespace {

class EnterRig : public RestoreRig {
public:
    explicit EnterRig(const char* scenario = "default") : RestoreRig(scenario) {
        machine.ExpectWritesTo(machine.targets.at(0).tv.devicePath);
        player->Display().RequireRebind(true);
        before = DvLabReadState(machine, 0);
    }
    std::wstring Gdi() { return machine.sources.at(machine.paths.at(0).source).gdiName; }
    DvLabMachineState Now() { return DvLabReadState(machine, 0); }

    CDvWindowsBuild build;
    CDvOutput output{player->System(), build};
    DvEnterCallbacks callbacks{{}, [](unsigned, unsigned) { return true; }, {}};
    DvLabMachineState before;
};

TEST(Enter, DefaultEntersVerifiedDolbyVisionAndLeavesAsItWas) {
    EnterRig rig;
    ASSERT_TRUE(rig.output.Enter(rig.Gdi(), 23.976, 0, rig.callbacks));
    const DvLabMachineState in = rig.Now();
    EXPECT_EQ(in.driverHdrMode, kDvNvHdrModeDolbyVision);
    EXPECT_EQ(in.timingStatus, kDvNvTimingStatusHdmiVic);
    EXPECT_EQ(in.refreshMilliHz, 23976u);
    ASSERT_TRUE(rig.output.EnteredRow());
    EXPECT_EQ(kDvCtaTimings.at(*rig.output.EnteredRow()).refreshMilliHz, 23976u);
    EXPECT_TRUE(rig.Logged("Dolby Vision output: entered at"));
    EXPECT_TRUE(rig.JournalBytes());

    ASSERT_TRUE(rig.output.Leave());
    EXPECT_EQ(rig.Now(), rig.before) << DvLabDescribe(rig.Now()) << "\n" << DvLabDescribe(rig.before);
    EXPECT_FALSE(rig.JournalBytes());
    EXPECT_FALSE(rig.MarkerBytes());
    EXPECT_TRUE(rig.machine.Violations().empty());
}

} // namespace
} // namespace SIGWEAVE::testing
