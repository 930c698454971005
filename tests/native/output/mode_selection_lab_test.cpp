// The mode selection on the display lab's driver and Windows: the high-rate link proof with its EDID
// step and the journal's target check, and whole entry selections on the scenarios (which must never
// write to the display).
#include "lab/edid/edid_builder.h"
#include "lab/rig/lab_mode_selection.h"
#include "output/test_rig.h"
#include "sigweave/output/journal/recovery_journal.h"
#include "sigweave/output/mode/selection_on_driver.h"

#include <algorithm>

namespace SIGWEAVE::testing {
namespace {

// The low bits carry VSVDB version 2 and the flag carries the standard interface. The proof needs
// both: with the bare word 2 it stops at the preflight.
constexpr uint32_t kV2Standard = 2 | kDvLabCapabilityStandardInterface; // interface 2
// One message stands for three causes, so a test that expects it must hold the other two steady.
// The preflight test changes the word alone and keeps the display on which the later tests pass
// this step.
constexpr char kPreflightLine[] = "Dolby Vision output: v2 high-rate preflight has no standard interface, "
                                  "listed Windows mode or stable target.";
// This full line is how the tests below recognise a finished proof: they compare it as a whole, so
// a changed word in the logged text makes them fail.
constexpr char kVerifiedLine[] =
    "Dolby Vision output: v2 4K high-rate TV-led capability verified from active "
    "EDID, bandwidth, Windows mode and driver CTA; legacy zero flag is not used as "
    "a veto.";

// A line shorter than the prefix gives false, because compare() clamps the length to what the line
// has. It serves for lines whose tail holds values the test does not pin.
bool StartsWith(const std::string& line, std::string_view prefix) {
    return line.compare(0, prefix.size(), prefix) == 0;
}

// The proof as an entry asks it, against the journal's record of the scenario's TV.
class HighRateLinkOnTheLab : public DisplayFixture {
protected:
    void SetUp() override {
        Build("default");
        m_rig.BindTv();
        m_rig.ClearLines();
    }

    bool Verify(uint32_t word, int code, int windowsRefresh) {
        return Verify(m_rig.session, word, code, windowsRefresh);
    }
    static bool Verify(CDvDisplaySession& session, uint32_t word, int code, int windowsRefresh) {
        return VerifyHighRateLinkOnDriver(session, word, code, windowsRefresh);
    }
};

// Word 2 has the version but not the standard interface flag. The two zero call counts fix the
// order: the word is judged before the driver is asked for an EDID or a timing.
TEST_F(HighRateLinkOnTheLab, BitTwentyClearStopsAtThePreflightWithoutReadingTheEdid) {
    EXPECT_FALSE(Verify(2, 59, 59));
    EXPECT_EQ(Lines(), std::vector<std::string>{kPreflightLine});
    EXPECT_EQ(m_machine.CallCount(DvLabCall::GetEdidData), 0u);
    EXPECT_EQ(m_machine.CallCount(DvLabCall::GetTiming), 0u);
}

TEST_F(HighRateLinkOnTheLab, AnEdidWithVic96ButNot97FailsAt5994AfterTheTwoEvidenceLines) {
    const std::vector<std::byte> edid = LAB::CDvEdidBuilder()
                                            .Add(LAB::CDvCtaBlock()
                                                     .Video({16, 96})
                                                     .HdmiVsdb(340)
                                                     .HdmiForumVsdb({.maxTmdsMhz = 600, .scdc = true})
                                                     .DolbyVsvdb({.version = 2, .interface = 2}))
                                            .Build();
    m_machine.targets[0].tv.edid = DvLabStampEdidIdentity(edid, {});
    EXPECT_FALSE(Verify(kV2Standard, 59, 59));
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u) << "nothing after the evidence";
    EXPECT_EQ(lines[0],
              "Dolby Vision output: active EDID returned=256 baseDeclared=256 effectiveDeclared=256 "
              "HF-EEODB=0 trailingFirst=-1.");
    EXPECT_EQ(lines[1],
              "Dolby Vision output: v2 EDID evidence bytes=256 kind=0 valid=1 DolbyBlocks=1 version=2 "
              "interface=2 RGB50=1 RGB60=0 maxTMDS=600 MHz maxFRL=0 SCDC=1; EDID parsed; require "
              "the requested RGB video mode.");
    EXPECT_EQ(m_machine.CallCount(DvLabCall::GetTiming), 0u) << "the CTA step is not reached";

    // The same EDID proves 50 Hz.
    m_rig.ClearLines();
    EXPECT_TRUE(Verify(kV2Standard, 50, 50));
    EXPECT_EQ(Lines().back(), kVerifiedLine);
}

TEST_F(HighRateLinkOnTheLab, TheEdidStepRefusesWhatTheEvidenceOrTheWordDoNotProve) {
    struct Case {
        const char* name;
        uint32_t word;
        bool dropEdidEntry;
        std::string lastLine; // prefix
    };
    const Case cases[] = {
        {"proven at 60 Hz", kV2Standard, false, kVerifiedLine},
        {"interface 3 in the word, 2 in the EDID", kV2Standard | (1u << 19), false,
         "Dolby Vision output: v2 EDID evidence"},
        {"a driver without the EDID entry point", kV2Standard, true,
         "Dolby Vision output: v2 active EDID unavailable/inconsistent (status -3, kind 0); high-rate "
         "capability "
         "remains unverified."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_rig.ClearLines();
        // A driver without the entry: a session whose table was acquired from it.
        m_machine.missingEntries.clear();
        if (c.dropEdidEntry) {
            m_machine.missingEntries.push_back(kDvNvIdGetEdidData);
        }
        CDvDisplaySession session(m_system, m_rig.context);
        session.BindRecord(m_rig.session.Record());
        ASSERT_TRUE(session.AcquireDriver());
        EXPECT_EQ(session.Driver().GetEdidData == nullptr, c.dropEdidEntry);
        EXPECT_EQ(Verify(session, c.word, 60, 60), c.lastLine == kVerifiedLine);
        ASSERT_FALSE(Lines().empty());
        EXPECT_TRUE(StartsWith(Lines().back(), c.lastLine)) << Lines().back();
    }
}

// The rename happens just before the EDID is read, so the preflight has already seen a stable
// target. The proof must therefore look at the target again, and it does so before the CTA step,
// as the zero timing reads show.
TEST_F(HighRateLinkOnTheLab, ATargetRenamedDuringTheProofIsNotVerified) {
    DvLabFault rename;
    rename.call = DvLabCall::GetEdidData;
    rename.before = [](CDvLabMachine& machine) { machine.RenameSource(0, L"\\\\.\\DISPLAY2"); };
    m_machine.AddFault(rename);
    EXPECT_FALSE(Verify(kV2Standard, 60, 60));
    EXPECT_NE(Lines().back(), kVerifiedLine);
    EXPECT_EQ(m_machine.CallCount(DvLabCall::GetTiming), 0u);
}

// ---- whole selections on the scenarios ----

struct SelectionCase {
    const char* name;
    const char* scenario;
    double fps;
    // Zero leaves the size to the selection and 3840 insists on 4K. -3840 also asks for 4K but
    // accepts 1080 in some situations; on a 2160 desktop with an unproven high rate and the option
    // off it does not.
    int size;
    // Value 2 is the bit that permits 1080p60 in place of an unproven 4K rate.
    uint32_t options;
    uint32_t clearCapability; // capability bits the TV lacks in this case
    // Empty when nothing was chosen; the width, height, rate and pixel clock are then not
    // compared.
    std::optional<std::size_t> row;
    int windowsRefresh;
    bool alreadySelected;
    // Zero does not mean success: the refused 23.95 fps case also ends with 0. The mapping without
    // a switch gives 1 and the refusals by the display-state snapshot give 2.
    int lastEntryResult;
    const char* refusedStart; // nullptr: not refused
    bool proofVerified;       // the proof's verified line is logged
};

TEST(EntryModeOnTheLab, ScenariosSelectTheRowAndRefusalsTheIssueNames) {
    const char* const kMapping = "Dolby Vision output: 4K high-rate TV-led DV was not verified for this link";
    const SelectionCase cases[] = {
        // 59.94 with a 1080 desktop and request 0 selects row 14 whatever the TV reports.
        {"1080 desktop, automatic", "desktop-1080", 59.94, 0, 0, 0, 14, 59, false, 0, nullptr, false},
        {"1080 desktop, no 2160p60 bit", "desktop-1080", 59.94, 0, 0, kDvLabCapability2160p60, 14, 59, false,
         0, nullptr, false},
        {"1080 desktop, VSVDB v1", "desktop-1080", 59.94, 0, 0, kDvLabCapabilityVersionMask, 14, 59, false, 0,
         nullptr, false},
        // Request 3840 on a TV whose 2160p60 is not proven: mapping without a switch, or 1080 with the
        // option.
        {"no-2160p60, 3840, option off", "no-2160p60", 59.94, 3840, 0, 0, std::nullopt, 0, false, 1, kMapping,
         false},
        {"no-2160p60, 3840, option on", "no-2160p60", 59.94, 3840, 2, 0, 14, 59, false, 0, nullptr, false},
        {"no-2160p60, -3840 on a 2160 desktop, option off", "no-2160p60", 59.94, -3840, 0, 0, std::nullopt, 0,
         false, 1, kMapping, false},
        // The default TV at 60 Hz: its 2160p60 bit counts; the link already runs the row.
        {"default, 60 Hz", "default", 60.0, 0, 0, 0, 7, 60, true, 0, nullptr, false},
        // Without the bit the EDID, Windows' list and the driver's CTA timing prove it end to end.
        {"default without the bit, 60 Hz", "default", 60.0, 0, 0, kDvLabCapability2160p60, 7, 60, true, 0,
         nullptr, true},
        {"default without the bit, 59.94 Hz", "default", 59.94, 3840, 0, kDvLabCapability2160p60, 6, 59,
         false, 0, nullptr, true},
        {"default without the bit, 50 Hz", "default", 50.0, 0, 0, kDvLabCapability2160p60, 5, 50, false, 0,
         nullptr, true},
        {"23.976 on the default", "default", 23.976, 0, 0, 0, 0, 23, false, 0, nullptr, false},
        // The entry's display-state snapshot refuses first, as lastEntryResult 2.
        {"a cloned TV", "clone", 24.0, 0, 0, 0, std::nullopt, 0, false, 2,
         "DV entry rejected before display changes: target-unverified (Windows=-2 ", false},
        {"the driver already in Dolby Vision", "dolby-vision-on", 24.0, 0, 0, 0, std::nullopt, 0, false, 2,
         "DV entry rejected before display changes: output-state-conflict (Windows=0 source=1 driverHDR=7 ",
         false},
        {"no timing for 23.95", "default", 23.95, 0, 0, 0, std::nullopt, 0, false, 0,
         "Dolby Vision output: no Dolby Vision timing for 23.950 fps.", false},
    };
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        CDvLabRig machineRig;
        CDvLabMachine& machine = machineRig.machine;
        ASSERT_TRUE(DvBuildLabScenario(c.scenario, machine));
        machine.targets[0].tv.dolbyCapabilityWord &= ~c.clearCapability;
        if (c.clearCapability == kDvLabCapabilityVersionMask) {
            machine.targets[0].tv.dolbyCapabilityWord |= 1; // VSVDB version 1
        }
        const DvLabModeReport r = DvLabSelectEntryMode(machineRig, {c.fps, c.size, c.options});

        EXPECT_EQ(r.row, c.row);
        EXPECT_EQ(r.windowsRefresh, c.windowsRefresh);
        EXPECT_EQ(r.alreadySelected, c.alreadySelected);
        EXPECT_EQ(r.lastEntryResult, c.lastEntryResult);
        if (c.row) {
            EXPECT_EQ(r.width, kDvCtaTimings[*c.row].hActive);
            EXPECT_EQ(r.height, kDvCtaTimings[*c.row].vActive);
            EXPECT_EQ(r.refreshMilliHz, kDvCtaTimings[*c.row].refreshMilliHz);
            EXPECT_EQ(r.pixelClock, kDvCtaTimings[*c.row].pixelClock);
        }
        if (c.refusedStart != nullptr) {
            ASSERT_TRUE(r.refused);
            EXPECT_TRUE(StartsWith(*r.refused, c.refusedStart)) << *r.refused;
            ASSERT_FALSE(r.log.empty());
            EXPECT_EQ(r.log.back(), *r.refused) << "the refusal is the last line logged";
        } else {
            EXPECT_FALSE(r.refused) << *r.refused;
        }
        EXPECT_EQ(std::count(r.log.begin(), r.log.end(), kVerifiedLine), c.proofVerified ? 1 : 0);
        EXPECT_TRUE(machine.Writes().empty()) << "the selection only reads the display";
    }
}

TEST(EntryModeOnTheLab, At5994AnEdidTimingOffTheTableIsProvenByTheActiveTiming) {
    CDvLabRig machineRig;
    CDvLabMachine& machine = machineRig.machine;
    ASSERT_TRUE(DvBuildLabScenario("default", machine));
    DvLabTarget& tv = machine.targets[0];
    tv.tv.dolbyCapabilityWord &= ~kDvLabCapability2160p60;
    // The driver's EDID timing for 59.94 Hz comes back with another front porch (the first timing read of
    // the selection); the desktop runs 59 Hz, whose active timing is the row.
    const auto offTheTable = [&machine] {
        DvLabFault fault;
        fault.call = DvLabCall::GetTiming;
        fault.after = [](CDvLabMachine&, void* answer) {
            static_cast<DvNvTiming*>(answer)->hFrontPorch = 180;
        };
        machine.AddFault(fault);
    };
    offTheTable();
    machine.sources[0].desktop = DvLabDesktopMode(3840, 2160, 59);
    tv.timing = {3840, 2160, 59940, 0};

    DvLabModeReport r = DvLabSelectEntryMode(machineRig, {59.94, 0, 0});
    EXPECT_EQ(r.row, std::optional<std::size_t>(6));
    EXPECT_TRUE(r.alreadySelected);
    ASSERT_GE(r.log.size(), 2u);
    EXPECT_TRUE(StartsWith(r.log[r.log.size() - 2],
                           "[cta-active-v1] verified active CTA 3840x2160 59.940 Hz on id=2147881094; EDID "
                           "candidate total=4400x2250 pclk=59341 rrx1k=59940."))
        << r.log[r.log.size() - 2];
    EXPECT_EQ(r.log.back(), kVerifiedLine);

    // With a 60 Hz desktop the active timing is not the 59.94 Hz row: not proven.
    offTheTable();
    machine.sources[0].desktop = DvLabDesktopMode(3840, 2160, 60);
    tv.timing = {3840, 2160, 60000, 0};
    r = DvLabSelectEntryMode(machineRig, {59.94, 0, 0});
    EXPECT_FALSE(r.row);
    EXPECT_EQ(r.lastEntryResult, 1);
    EXPECT_TRUE(std::any_of(r.log.begin(), r.log.end(), [](const std::string& line) {
        return StartsWith(line, "[cta-active-v1] active CTA 59.940 Hz unverified: id=2147881094 read=1 "
                                "total=4400x2250 pclk=59400 rrx1k=60000.");
    }));
    EXPECT_TRUE(machine.Writes().empty());
}

TEST(EntryModeOnTheLab, ATargetThatChangesRightAfterTheProofRefusesWithoutAMessage) {
    const auto build = [](CDvLabMachine& machine) {
        ASSERT_TRUE(DvBuildLabScenario("default", machine));
        machine.targets[0].tv.dolbyCapabilityWord &= ~kDvLabCapability2160p60;
    };
    // The last topology read of a proven selection is the target check right after the proof.
    CDvLabRig provenRig;
    CDvLabMachine& proven = provenRig.machine;
    build(proven);
    const DvLabModeReport ok = DvLabSelectEntryMode(provenRig, {60.0, 0, 0});
    ASSERT_EQ(ok.row, std::optional<std::size_t>(7));
    const uint64_t reads = proven.CallCount(DvLabCall::QueryDisplayConfig);

    CDvLabRig renamedRig;
    CDvLabMachine& renamed = renamedRig.machine;
    build(renamed);
    DvLabFault rename;
    rename.call = DvLabCall::QueryDisplayConfig;
    rename.occurrence = static_cast<uint32_t>(reads);
    rename.before = [](CDvLabMachine& machine) { machine.RenameSource(0, L"\\\\.\\DISPLAY2"); };
    renamed.AddFault(rename);
    const DvLabModeReport r = DvLabSelectEntryMode(renamedRig, {60.0, 0, 0});
    EXPECT_FALSE(r.row);
    EXPECT_FALSE(r.refused);
    EXPECT_EQ(r.lastEntryResult, 0);
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.back(), kVerifiedLine) << "the proof itself held";
    EXPECT_TRUE(renamed.Writes().empty());
}

TEST(EntryModeOnTheLab, ATargetThatChangesDuringAFailedProofRefusesWithoutTheMappingResult) {
    // The TV is renamed while the proof reads its EDID: the proof fails on the target, and the re-check
    // right after it refuses before the unverified 4K rate could be reported as mapped without a switch.
    for (const uint32_t options : {0u, 2u}) {
        SCOPED_TRACE(options);
        CDvLabRig machineRig;
        CDvLabMachine& machine = machineRig.machine;
        ASSERT_TRUE(DvBuildLabScenario("default", machine));
        machine.targets[0].tv.dolbyCapabilityWord &= ~kDvLabCapability2160p60;
        DvLabFault rename;
        rename.call = DvLabCall::GetEdidData;
        rename.before = [](CDvLabMachine& m) { m.RenameSource(0, L"\\\\.\\DISPLAY2"); };
        machine.AddFault(rename);
        const DvLabModeReport r = DvLabSelectEntryMode(machineRig, {60.0, 0, options});
        EXPECT_FALSE(r.row);
        EXPECT_FALSE(r.refused) << *r.refused;
        EXPECT_EQ(r.lastEntryResult, 0);
        EXPECT_EQ(std::count(r.log.begin(), r.log.end(), kVerifiedLine), 0);
        EXPECT_TRUE(machine.Writes().empty());
    }
}

} // namespace
} // namespace SIGWEAVE::testing
