// swv_windows_hdr and swv_content_type over the display lab (and, natively, the real exports, which
// find no display stack here).
#include "output/test_rig.h"
#include "sigweave.h"
#include "sigweave/api/display_exports.h"
#include "sigweave/output/colour/content_type.h"

#include <gtest/gtest.h>

namespace SIGWEAVE::TEST {
namespace {

// A handle that belongs to no lab monitor. It is compared and never dereferenced here, so it need
// not point at anything.
void* const kUnknownMonitor = reinterpret_cast<void*>(0xDEAD0);

// Covers three ways to have no answer: no handle, a handle without a display, and a display whose
// colour state cannot be read.
TEST(WindowsHdrExport, NullOrUnknownMonitorsAndUnreadStatesAreMinusOne) {
    TestRig rig("windows-hdr-on");
    EXPECT_EQ(DvWindowsHdrExport(rig.session, nullptr, 0), -1);
    EXPECT_EQ(DvWindowsHdrExport(rig.session, kUnknownMonitor, 0), -1);
    TestRig unread("colour-unread");
    EXPECT_EQ(DvWindowsHdrExport(unread.session, CDvLabMachine::MonitorHandle(0), 0), -1);
    // The request was 0 (off) on each rig, so this shows that a switch is not attempted when the
    // current state is unknown.
    EXPECT_EQ(rig.ColourWrites() + unread.ColourWrites(), 0u);
    // Natively the library has no Windows display stack: the real exports answer -1.
    EXPECT_EQ(swv_windows_hdr(nullptr, -1), -1);
    EXPECT_EQ(swv_content_type(nullptr, -1), -1);
}

TEST(WindowsHdrExport, ReportsAndSwitchesForThePlayersScheme) {
    struct Case {
        const char* scenario;
        // Negative values only read the state, 1 asks for on, and other values ask for off.
        int request;
        bool supported;
        // 0 means HDR is not supported, 1 that it is off and 2 that it is on, as it stands after
        // the request.
        int result;
        // Colour writes expected on the rig: one for a real change, none when the state is already
        // the requested one.
        uint64_t writes;
        const char* line; // the export's own line, or none
    };
    const Case cases[] = {
        {"windows-hdr-on", -1, true, 2, 0, nullptr},
        {"default", -5, true, 1, 0, nullptr},
        {"windows-hdr-on", 1, true, 2, 0, nullptr}, // already on
        {"windows-hdr-on", 0, true, 1, 1,
         "Windows HDR off on \\\\.\\DISPLAY1 for the player's output scheme (ok)."},
        {"default", 1, true, 2, 1, "Windows HDR on on \\\\.\\DISPLAY1 for the player's output scheme (ok)."},
        {"default", 7, true, 1, 0, nullptr}, // any request but 1 asks for off
        {"default", 1, false, 0, 0, nullptr},
        {"legacy-windows", 1, true, 2, 1,
         "Windows HDR on on \\\\.\\DISPLAY1 for the player's output scheme (ok)."},
    };
    for (const Case& c : cases) {
        // A new rig for each case, so the write count starts at zero and no HDR state is left from
        // the case before.
        TestRig rig(c.scenario);
        // Target 0 is the display behind MonitorHandle(0). Support is overridden before the export
        // reads it, which lets one scenario serve both answers.
        rig.machine.targets[0].hdrSupported = c.supported;
        EXPECT_EQ(DvWindowsHdrExport(rig.session, CDvLabMachine::MonitorHandle(0), c.request), c.result)
            << c.scenario << " " << c.request;
        EXPECT_EQ(rig.ColourWrites(), c.writes) << c.scenario << " " << c.request;
        // The whole list is compared, so a null line demands that nothing was logged and a given
        // line must appear exactly once.
        const std::vector<std::string> expected =
            c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{};
        EXPECT_EQ(rig.LinesWith("for the player's output scheme"), expected)
            << c.scenario << " " << c.request;
    }
}

// The switch fails, so the answer stays 2 (on) instead of turning into 1 or -1; the failure shows
// only in the log line.
TEST(WindowsHdrExport, ARefusedSwitchKeepsTheStateItRead) {
    TestRig rig("windows-hdr-on");
    DvLabFault fault;
    fault.call = DvLabCall::SetHdrState;
    fault.status = kDvErrorGenFailure;
    rig.machine.AddFault(fault);
    EXPECT_EQ(DvWindowsHdrExport(rig.session, CDvLabMachine::MonitorHandle(0), 0), 2);
    EXPECT_EQ(rig.LinesWith("for the player's output scheme"),
              std::vector<std::string>{
                  "Windows HDR off on \\\\.\\DISPLAY1 for the player's output scheme (failed)."});
}

TEST(ContentTypeExport, FindsTheDisplayOfTheMonitor) {
    TestRig rig("default");
    EXPECT_EQ(DvContentTypeExport(rig.session, nullptr, 1), -1);
    EXPECT_EQ(DvContentTypeExport(rig.session, kUnknownMonitor, 1), -1);
    // Must stay ahead of the calls below, which do reach the driver: the two refused handles may
    // not have caused a single InfoFrame call.
    EXPECT_EQ(rig.machine.CallCount(DvLabCall::InfoFrameControl), 0u);
    EXPECT_EQ(DvContentTypeExport(rig.session, CDvLabMachine::MonitorHandle(0), kDvContentCinema), 7);
    // Depends on the write just above: -1 reads back the content type which that call set.
    EXPECT_EQ(DvContentTypeExport(rig.session, CDvLabMachine::MonitorHandle(0), -1), kDvContentCinema);
    // A value that is not accepted gives -2, distinct from the -1 for a display or driver that is
    // not there.
    EXPECT_EQ(DvContentTypeExport(rig.session, CDvLabMachine::MonitorHandle(0), 5), -2);

    TestRig noDriver("default");
    // The monitor is still known here, so the -1 comes from the absent driver and not from the
    // handle.
    noDriver.machine.driverInstalled = false;
    EXPECT_EQ(DvContentTypeExport(noDriver.session, CDvLabMachine::MonitorHandle(0), 1), -1);
}

TEST(DisplayExportsWall, AnEscapingExceptionIsMinusOneAndOneWallLine) {
    struct Case {
        const char* exportName;
        DvLabCall throwingCall;
        // noexcept is part of the pointer type, so an entry point that lost it would no longer
        // compile in this table.
        int32_t (*walled)(CDvDisplaySession&, void*, int32_t) noexcept;
    };
    const Case cases[] = {{"swv_windows_hdr", DvLabCall::GetAdvancedColorInfo2, &DvWindowsHdrWalled},
                          {"swv_content_type", DvLabCall::InfoFrameControl, &DvContentTypeWalled}};
    for (const Case& c : cases) {
        TestRig rig("default");
        DvLabFault fault;
        fault.call = c.throwingCall;
        // The hook throws from inside the lab call, deep below the export, so the exception has to
        // travel through the library's own frames before the wall stops it.
        fault.before = [](CDvLabMachine&) { throw std::runtime_error("lab: the call throws"); };
        rig.machine.AddFault(fault);
        // The request of -1 only reads, so the faulted call has to be one that a plain read makes.
        EXPECT_EQ(c.walled(rig.session, CDvLabMachine::MonitorHandle(0), -1), -1) << c.exportName;
        const std::string line = std::string("Dolby Vision tunnel: an exception escaped ") + c.exportName +
                                 "; swallowed at the C API boundary.";
        // Also proves that the fault was reached: a -1 for some other reason would leave no such
        // line.
        EXPECT_EQ(rig.LinesWith(line).size(), 1u) << c.exportName;
    }
}

} // namespace
} // namespace SIGWEAVE::TEST
