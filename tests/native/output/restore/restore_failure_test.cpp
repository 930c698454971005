// Each step of a restore that cannot be proven: the state that makes it fail, the exact step label of
// the FAILED line, and what is kept — the journal byte for byte, the marker naming the record (or, for
// a restore that never started, untouched), and the output blocked against further changes.
#include "output/restore/restore_rig.h"
#include "sigweave/output/session/dv_output.h"

#include <gtest/gtest.h>

#include <functional>

namespace SIGWEAVE::testing {
namespace {

struct FailureCase {
    const char* name;
    uint32_t left;
    std::function<void(RestoreRig&)> setUp; // after the player died, before the restore
    const char* label;                      // nullptr: blocked, not started
};

DvLabFault Fault(DvLabCall call, uint32_t occurrence, int64_t status) {
    DvLabFault fault;
    fault.call = call;
    fault.occurrence = occurrence;
    fault.status = status;
    return fault;
}

// The journal's record with one change, saved again.
void Tamper(RestoreRig& rig, const std::function<void(DvRecoveryRecord&)>& change) {
    DvRecoveryRecord record = rig.JournalRecord();
    change(record);
    rig.SaveJournal(record);
}

void InvalidSavedDesktop(RestoreRig& rig) {
    Tamper(rig, [](DvRecoveryRecord& r) {
        DvDevModeW desktop = r.SavedDesktop();
        desktop.SetDmDriverExtra(4);
        r.SetSavedDesktop(desktop);
    });
}

void SavedHdrMode(RestoreRig& rig, uint32_t mode) {
    Tamper(rig, [mode](DvRecoveryRecord& r) {
        std::array<std::byte, DvRecoveryRecord::kSavedHdrBytes> hdr{};
        std::copy(r.SavedHdr().begin(), r.SavedHdr().end(), hdr.begin());
        DvLeWriter(hdr).U32(DvRecoveryRecord::kHdrModeInHdr, mode);
        r.SetSavedHdr(hdr);
    });
}

TEST(RestoreFailures, EachStepNamesItselfAndKeepsEverything) {
    const FailureCase cases[] = {
        {"target gone", 0, [](RestoreRig& r) { r.machine.targets[0].targetNameReadable = false; },
         "physical display identity"},
        {"driver HDR unread", kDvLabLeftDv,
         [](RestoreRig& r) { r.machine.AddFault(Fault(DvLabCall::HdrColorControl, 1, kDvNvError)); },
         "read driver HDR"},
        {"target moved before the exit helper", kDvLabLeftDv,
         [](RestoreRig& r) {
             DvLabFault moved;
             moved.call = DvLabCall::HdrColorControl;
             moved.after = [](CDvLabMachine& m, void*) { m.targets[0].tv.connectorInstance = 9; };
             r.machine.AddFault(moved);
         },
         "display changed before restore setter"},
        {"exit helper refused", kDvLabLeftDv,
         [](RestoreRig& r) { r.machine.AddFault(Fault(DvLabCall::HdrColorControl, 2, kDvNvNotSupported)); },
         "driver exit"},
        {"timing unread", kDvLabLeftTiming,
         [](RestoreRig& r) { r.machine.AddFault(Fault(DvLabCall::GetTiming, 1, kDvNvError)); },
         "read timing"},
        {"revert refused", kDvLabLeftTiming,
         [](RestoreRig& r) { r.machine.AddFault(Fault(DvLabCall::RevertCustomDisplayTrial, 1, kDvNvError)); },
         "timing"},
        {"revert answered but not done", kDvLabLeftTiming,
         [](RestoreRig& r) { r.machine.AddFault(Fault(DvLabCall::RevertCustomDisplayTrial, 1, kDvNvOk)); },
         "verify timing"},
        {"target mode reset refused", kDvLabLeftDesktop | kDvLabLeftTiming,
         [](RestoreRig& r) {
             r.machine.AddFault(Fault(DvLabCall::ChangeDisplaySettingsEx, 1, kDvDispChangeFailed));
         },
         "verify target desktop timing"},
        {"saved target mode invalid", kDvLabLeftDesktop | kDvLabLeftTiming, InvalidSavedDesktop,
         "invalid saved target mode"},
        {"restored HDR unread", kDvLabLeftColour,
         [](RestoreRig& r) { r.machine.AddFault(Fault(DvLabCall::HdrColorControl, 2, kDvNvError)); },
         "read restored HDR"},
        {"HDR set refused", kDvLabLeftColour,
         [](RestoreRig& r) {
             SavedHdrMode(r, kDvNvHdrModeSdr);
             r.machine.AddFault(Fault(DvLabCall::HdrColorControl, 3, kDvNvNotSupported));
         },
         "driver HDR"},
        {"Windows HDR switched on meanwhile", kDvLabLeftColour,
         [](RestoreRig& r) { r.machine.targets[0].hdrOn = true; }, "driver HDR (Windows HDR active)"},
        {"saved desktop invalid", kDvLabLeftDesktop, InvalidSavedDesktop, "invalid saved desktop"},
        {"desktop unread", kDvLabLeftDesktop,
         [](RestoreRig& r) { r.machine.AddFault(Fault(DvLabCall::EnumDisplaySettings, 1, 0)); },
         "read desktop mode"},
        {"desktop refused", kDvLabLeftDesktop,
         [](RestoreRig& r) {
             r.machine.AddFault(Fault(DvLabCall::ChangeDisplaySettingsEx, 1, kDvDispChangeFailed));
         },
         "desktop mode"},
        {"colour refused with Windows HDR to restore", kDvLabLeftColour | kDvLabLeftWindowsHdr,
         [](RestoreRig& r) { r.machine.targets[0].colourSettable = false; }, "colour-not-supported"},
        {"Windows HDR switch refused", kDvLabLeftWindowsHdr,
         [](RestoreRig& r) { r.machine.AddFault(Fault(DvLabCall::SetHdrState, 1, kDvErrorGenFailure)); },
         "Windows HDR"},
        {"WCG no longer settable", kDvLabLeftWcg,
         [](RestoreRig& r) { r.machine.targets[0].wcgSettable = false; }, "original WCG preference"},
        {"the tag back after the timing check", kDvLabLeftTiming,
         [](RestoreRig& r) {
             // Steps 7 and 8 read the timing; the third read, the final check, finds the tag again.
             r.machine.ScheduleAfterCalls(DvLabCall::GetTiming, 2, "tag again", [](CDvLabMachine& m) {
                 m.targets[0].trialActive = true;
                 m.targets[0].trialTiming.etc.status = kDvNvTimingStatusHdmiVic;
             });
         },
         "final non-DV timing"},
        {"the desktop moved after it was verified", kDvLabLeftDesktop,
         [](RestoreRig& r) {
             // Step 10 reads the desktop, changes it and reads it back; the next read is the final check.
             r.machine.ScheduleAfterCalls(DvLabCall::EnumDisplaySettings, 2, "desktop moved",
                                          [](CDvLabMachine& m) { m.sources[0].desktop.SetFrequency(30); });
         },
         "final original desktop"},
        {"Windows HDR unread when it is to go back on", kDvLabLeftWindowsHdr,
         [](RestoreRig& r) {
             // The first read is the driver HDR step's, which finds Windows HDR still off; the second is
             // the Windows HDR step's own.
             r.machine.AddFault(Fault(DvLabCall::GetAdvancedColorInfo2, 2, kDvErrorGenFailure));
         },
         "read final Windows HDR"},
        {"Windows HDR found on, off again after the colour", kDvLabLeftWindowsHdr | kDvLabLeftColour,
         [](RestoreRig& r) {
             r.machine.targets[0].hdrOn = true; // switched back on before the restore: nothing to toggle
             // Right after the Windows HDR step read it on, the user switches it off: its re-check of
             // Windows HDR, driver HDR10 and the output mode must see that.
             r.machine.ScheduleAfterCalls(DvLabCall::GetAdvancedColorInfo2, 2, "Windows HDR off",
                                          [](CDvLabMachine& m) { m.targets[0].hdrOn = false; });
         },
         "verify final Windows HDR"},
        {"Windows HDR found on, driver output leaves HDR10", kDvLabLeftWindowsHdr | kDvLabLeftColour,
         [](RestoreRig& r) {
             r.machine.targets[0].hdrOn = true;
             // The driver HDR step's output read is the first; the Windows HDR re-check's the second.
             r.machine.AddFault(Fault(DvLabCall::GetOutputMode, 2, kDvNvError));
         },
         "verify final Windows HDR"},
        {"colour refused, HDR10 saved without Windows HDR", kDvLabLeftColour,
         [](RestoreRig& r) {
             // Only a missing colour on an SDR desktop may be left for the next session.
             SavedHdrMode(r, kDvNvHdrModeUhda);
             r.machine.targets[0].colourSettable = false;
         },
         "verify output colour after ACM"},
        {"colour refused, HDR10 saved, the driver back at SDR", kDvLabLeftColour,
         [](RestoreRig& r) {
             // The desktop then reads as SDR, but it is not the state that was saved.
             SavedHdrMode(r, kDvNvHdrModeUhda);
             r.machine.targets[0].colourSettable = false;
             // The restore reads, sets and reads back the driver HDR mode (after the first read, the
             // driver Dolby Vision step's); then the driver falls back.
             r.machine.ScheduleAfterCalls(DvLabCall::HdrColorControl, 4, "driver back at SDR",
                                          [](CDvLabMachine& m) { m.targets[0].hdrMode = kDvLabHdrModeOff; });
         },
         "verify output colour after ACM"},
        {"ACM put the colour back to default, HDR10 saved", kDvLabLeftColour | kDvLabLeftWcg,
         [](RestoreRig& r) {
             SavedHdrMode(r, kDvNvHdrModeUhda);
             r.machine.ScheduleAfterCalls(
                 DvLabCall::SetWcgState, 1, "colour reset by ACM",
                 [](CDvLabMachine& m) { m.targets[0].colour = m.targets[0].defaultColour; });
         },
         "verify output colour after ACM"},
        {"legacy record, display renamed", kDvLabLeftColour,
         [](RestoreRig& r) {
             Tamper(r, [](DvRecoveryRecord& rec) { rec.SetMagic(kDvRecoveryMagicV1); });
             r.machine.RenameSource(0, L"\\\\.\\DISPLAY2");
         },
         "legacy alias changed; read-only final state not verified"},
        {"marker of this very record", kDvLabLeftDv, [](RestoreRig& r) { r.SaveMarker(r.JournalRecord()); },
         nullptr},
        {"marker of another owner start", kDvLabLeftDv,
         [](RestoreRig& r) {
             DvRecoveryRecord other = r.JournalRecord();
             other.SetOwnerStartTime(other.OwnerStartTime() + 1);
             r.SaveMarker(other);
         },
         nullptr},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        RestoreRig rig;
        rig.PlayerLeft(c.left);
        c.setUp(rig);
        const std::optional<std::vector<std::byte>> journal = rig.JournalBytes();
        const std::optional<std::vector<std::byte>> marker = rig.MarkerBytes();
        const uint64_t writesBefore = rig.machine.Writes().size();

        const std::unique_ptr<CDvLabSystemProcess> restorer = rig.NewProcess();
        CDvOutputContext context;
        CDvOutput output(restorer->System(), context);
        output.Record() = rig.JournalRecord();
        output.SetEntered(true);
        EXPECT_FALSE(output.Leave());
        EXPECT_TRUE(output.Blocked());
        EXPECT_FALSE(output.Leave()) << "a blocked output changes nothing more";

        const std::vector<std::string> failed = rig.LinesWith("recovery FAILED at", restorer.get());
        if (c.label != nullptr) {
            ASSERT_EQ(failed.size(), 1u);
            EXPECT_EQ(failed[0], std::string("Dolby Vision output: recovery FAILED at ") + c.label +
                                     "; state retained, later display changes cancelled.");
            EXPECT_EQ(rig.MarkerBytes(), journal) << "the marker names the record the restore worked on";
        } else {
            EXPECT_TRUE(failed.empty());
            EXPECT_TRUE(
                rig.Logged("Dolby Vision output: recovery blocked; retaining state for explicit recovery, no "
                           "automatic retry.",
                           restorer.get()));
            EXPECT_EQ(rig.MarkerBytes(), marker);
            EXPECT_EQ(rig.machine.Writes().size(), writesBefore) << "a blocked restore writes nothing";
        }
        EXPECT_EQ(rig.JournalBytes(), journal);
        EXPECT_TRUE(
            rig.Logged("Dolby Vision output: leave incomplete; keeping output ownership and recovery state.",
                       restorer.get()));
    }
}

} // namespace
} // namespace SIGWEAVE::testing
