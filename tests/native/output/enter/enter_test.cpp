// The enter sequence on the display lab: a player process enters Dolby Vision on the machine's
// television, with the lab's re-bind rule and the expected-target check on for every write (a breach
// fails the test at the write).
#include "output/restore/restore_rig.h"

#include "lab/display/lab_life.h"
#include "lab/display/lab_scenarios.h"
#include "lab/display/lab_television.h"
#include "lab/edid/edid_builder.h"
#include "sigweave/output/mode/cta_timing.h"
#include "sigweave/output/session/dv_output.h"
#include "sigweave/output/session/enter_requests.h"
#include "sigweave/output/target/output_context.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace SIGWEAVE::testing {
namespace {

// The shared fixture: RestoreRig supplies the machine, player and context, and this class adds an
// output session and the snapshot it must return to. A test changes the scenario first, then calls
// Enter, which takes the snapshot, and ends with LeaveAsItWas, which compares against it.
class EnterRig : public RestoreRig {
public:
    // The base builds the machine from the scenario, so its first target can be named here as the
    // only expected one. Both checks are armed before a test body runs, so they cover each write
    // of the entry, rollback and leave.
    explicit EnterRig(const char* scenario = "default") : RestoreRig(scenario) {
        machine.ExpectWritesTo(machine.targets.at(0).tv.devicePath);
        player.Display().RequireRebind(true);
    }
    // Looked up through the first path on each call, so a source renamed in the middle of a test
    // is found under its current name.
    std::wstring Gdi() { return machine.sources.at(machine.paths.at(0).source).gdiName; }
    DvLabMachineState Now() { return State(); }
    // The snapshot is taken before the attempt, so a refused entry can be compared as well. Each
    // call overwrites it: calling this again while entered would make the entered state the one
    // LeaveAsItWas expects, so a repeated entry has to go through output.Enter directly.
    bool Enter(double fps = 23.976) {
        before = Now();
        return output.Enter(Gdi(), fps, 0, callbacks);
    }
    // The calls of the writes so far, in order.
    std::vector<DvLabCall> WriteCalls() {
        std::vector<DvLabCall> calls;
        for (const DvLabWrite& write : machine.Writes()) {
            calls.push_back(write.call);
        }
        return calls;
    }
    // Counts writes of one call whose detail contains the given text. The default empty text is
    // found in any string, so leaving it out counts every write of that call. Attempts that
    // Windows refused are counted too, as the 25 Hz test relies on.
    std::size_t Count(DvLabCall call, std::string_view detail = {}) {
        std::size_t n = 0;
        for (const DvLabWrite& write : machine.Writes()) {
            n += write.call == call && write.detail.find(detail) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    // Leaves and checks the display is exactly as before the entry, with no journal left.
    void LeaveAsItWas() {
        // A failed ASSERT returns from this helper only, not from the test that called it. It
        // skips the comparisons below, which would mean little if the leave itself had failed.
        ASSERT_TRUE(output.Leave());
        EXPECT_EQ(Now(), before) << DvLabDescribe(Now()) << "\n" << DvLabDescribe(before);
        EXPECT_FALSE(JournalBytes());
        EXPECT_FALSE(MarkerBytes());
    }

    // Built after the RestoreRig base, whose player and context it uses, and destroyed before
    // them. It is the session most tests drive; those that need another file system or a second
    // session make their own CDvOutput.
    CDvOutput output{player.System(), context};
    std::vector<std::pair<std::wstring, std::wstring>> renames;
    // The first callback, stillWanted, is left empty, and entries still succeed without it. The
    // carrier callback accepts at once. The rename callback captures this rig, so the rig must not
    // be copied or moved while the callbacks are in use.
    DvEnterCallbacks callbacks{{},
                               [](unsigned, unsigned) { return true; },
                               [this](std::wstring_view from, std::wstring_view to) {
                                   // A report with the same name on both sides is accepted but not
                                   // recorded, so the list holds real renames only and a test can
                                   // check its exact size.
                                   if (from != to) {
                                       renames.emplace_back(from, to);
                                   }
                                   return true;
                               }};
    DvLabMachineState before;
};

// Checks the two request builders without a machine. Both start from values that were read or
// saved and replace only what Dolby Vision output needs, so the inputs are chosen to differ from
// the wanted result wherever a field must be overwritten.
TEST(EnterRequests, ColourAndDolbyVisionRequestsCarryWhatTheyMustKeep) {
    DvNvColorData read;
    read.colorFormat = static_cast<uint8_t>(kDvNvColorFormatYuv422);
    read.colorimetry = static_cast<uint8_t>(kDvNvColorimetryYcc709);
    read.dynamicRange = static_cast<uint8_t>(kDvNvDynamicRangeCea);
    read.bpc = kDvNvBpc10;
    read.colorSelectionPolicy = kDvNvColorSelectionPolicyBestQuality;
    read.reserved1 = 0x5A;
    read.depth = kDvNvDesktopColorDepth8Bpc;
    const DvNvColorData colour = DvBuildColourRequest(read);
    // NVAPI packs the structure version into the high word and the size into the low word:
    // 0x00050018 is version 5 with 0x18 = 24 bytes, matching the size field checked next.
    EXPECT_EQ(colour.version, 0x00050018u);
    EXPECT_EQ(colour.size, 24u);
    EXPECT_EQ(colour.cmd, kDvNvColorCmdSet);
    EXPECT_TRUE(DvIsRgb8Full(colour));
    // The read value was best quality, which leaves the choice of format to the driver. The
    // request has to say user, or the RGB 8-bit full-range fields would not be binding.
    EXPECT_EQ(colour.colorSelectionPolicy, kDvNvColorSelectionPolicyUser);
    EXPECT_EQ(colour.reserved1, 0x5A);
    EXPECT_EQ(colour.depth, kDvNvDesktopColorDepth8Bpc);

    // RGB8 full: colorimetry 0 or 255, the policy not looked at; anything else in the four fields is not.
    DvNvColorData full = colour;
    full.colorSelectionPolicy = kDvNvColorSelectionPolicyBestQuality;
    EXPECT_TRUE(DvIsRgb8Full(full));
    full.colorimetry = 0xFF;
    EXPECT_TRUE(DvIsRgb8Full(full));
    // Each change breaks exactly one of the four fields on a fresh copy of an accepted request, so
    // a check that forgot one field would fail for that entry alone.
    for (const auto& change : std::vector<void (*)(DvNvColorData&)>{
             [](DvNvColorData& c) { c.colorimetry = 2; }, [](DvNvColorData& c) { c.bpc = kDvNvBpc10; },
             [](DvNvColorData& c) { c.dynamicRange = 1; }, [](DvNvColorData& c) { c.colorFormat = 2; }}) {
        DvNvColorData other = colour;
        change(other);
        EXPECT_FALSE(DvIsRgb8Full(other));
    }

    DvNvHdrColorData saved;
    saved.hdrMode = kDvNvHdrModeOff;
    saved.staticMetadataDescriptorId = 3;
    // Twelve different values, 1000 to 1011, so that a dropped, repeated or swapped element shows
    // up in the comparison below.
    for (uint16_t i = 0; i < 12; ++i) {
        saved.masteringDisplayData[i] = static_cast<uint16_t>(1000 + i);
    }
    // Deliberately neither RGB nor 8 bits: the later checks for RGB and 8 bits can pass only if
    // the builder overwrites these two instead of copying them.
    saved.hdrColorFormat = kDvNvColorFormatYuv422;
    saved.hdrBpc = kDvNvBpc12;
    DvRecoveryRecord record;
    // The builder takes the saved HDR data from the recovery record as raw bytes, not from the
    // driver, so the request keeps the descriptor and mastering values the journal also holds.
    record.SetSavedHdr(std::as_bytes(std::span(&saved, 1)));
    const DvNvHdrColorData dv = DvBuildDolbyVisionRequest(record);
    EXPECT_EQ(dv.version, 0x00020034u);
    EXPECT_EQ(dv.cmd, kDvNvHdrCmdSet);
    EXPECT_EQ(dv.hdrMode, kDvNvHdrModeDolbyVision);
    EXPECT_EQ(dv.staticMetadataDescriptorId, 3u);
    EXPECT_TRUE(std::equal(std::begin(dv.masteringDisplayData), std::end(dv.masteringDisplayData),
                           std::begin(saved.masteringDisplayData)));
    EXPECT_EQ(dv.hdrColorFormat, kDvNvColorFormatRgb);
    EXPECT_EQ(dv.hdrDynamicRange, kDvNvDynamicRangeVesa);
    EXPECT_EQ(dv.hdrBpc, kDvNvBpc8);
}

// The full successful path: what the display shows while entered, what the journal on disk says at
// that moment, that a second entry does nothing, and that the leave puts everything back.
TEST(Enter, DefaultEntersVerifiedDolbyVisionJournalledAndLeavesAsItWas) {
    EnterRig rig;
    ASSERT_TRUE(rig.Enter());
    const DvLabMachineState in = rig.Now();
    EXPECT_EQ(in.driverHdrMode, kDvNvHdrModeDolbyVision);
    EXPECT_EQ(in.timingStatus, kDvNvTimingStatusHdmiVic);
    EXPECT_EQ(in.refreshMilliHz, 23976u);
    EXPECT_EQ(in.colourFormat, kDvNvColorFormatRgb);
    EXPECT_EQ(in.bpc, kDvNvBpc8);
    ASSERT_TRUE(rig.output.EnteredRow());
    // The row is the position of the mode that worked: 0 is the first attempt, 1 is the retry at
    // the partner rate, as the refused-desktop test below shows.
    EXPECT_EQ(*rig.output.EnteredRow(), 0u);
    EXPECT_EQ(rig.output.LastEntryResult(), 0);
    // The journal names every kind of change made, with the original colour and desktop.
    const DvRecoveryRecord journal = rig.JournalRecord();
    EXPECT_EQ(journal.ColourChanged(), 1);
    EXPECT_EQ(journal.ModeChanged(), 1);
    EXPECT_EQ(journal.TimingChanged(), 1);
    EXPECT_EQ(journal.SavedColourFormat(), kDvNvColorFormatYuv422);
    EXPECT_EQ(journal.SavedDesktop().Frequency(), 60u);
    EXPECT_TRUE(rig.Logged("Dolby Vision output: entered at 3840x2160 23.976 Hz"));
    EXPECT_TRUE(rig.Logged("Dolby Vision output: mode7-first verified"));
    EXPECT_TRUE(rig.Logged("Dolby Vision output: AVI InfoFrame (after-enter)"));
    // Entering again while entered changes nothing.
    const std::size_t writes = rig.machine.Writes().size();
    // Calls the output directly rather than rig.Enter, which would replace the snapshot with the
    // entered state and make the final comparison wrong.
    EXPECT_TRUE(rig.output.Enter(rig.Gdi(), 23.976, 0, rig.callbacks));
    EXPECT_EQ(rig.machine.Writes().size(), writes);
    rig.LeaveAsItWas();
}

// Refusals before any display change: nothing written to the display, no journal on disk.
TEST(Enter, RefusalsBeforeAnyChangeWriteNothing) {
    struct Case {
        const char* scenario;
        void (*setUp)(CDvLabMachine&);
        const char* line;
        int lastEntryResult;
    };
    // The last entry result is also 0 after a successful entry, so it cannot identify a refusal by
    // itself. The return value and the logged line are therefore checked along with it in each
    // case.
    const Case cases[] = {
        {"dolby-vision-on", nullptr, "DV entry rejected before display changes: output-state-conflict", 2},
        {"windows-hdr-on", nullptr, "DV entry rejected before display changes: windows-hdr-on", 2},
        {"clone", nullptr, "DV entry rejected before display changes: target-unverified", 2},
        {"default", [](CDvLabMachine& m) { m.targets[0].tv.dolbyVision = false; },
         "Dolby Vision output: the display does not report Dolby Vision.", 0},
        {"default",
         [](CDvLabMachine& m) {
             // The interface field starts at bit 19 of this word, so a plain 2 is version 2 with
             // interface 0. dolbyVision stays true, which separates this refusal from the one
             // above, where the display reports no Dolby Vision at all.
             m.targets[0].tv.dolbyCapabilityWord = 2; // version 2 without the standard interface
         },
         "Dolby Vision output: the display supports only low-latency Dolby Vision.", 0},
        {"no-2160p60", nullptr, "mapping without a forced display switch", 1},
        // A desktop the restore could not put back (dmDriverExtra set) is never changed.
        {"default",
         [](CDvLabMachine& m) {
             // The reference edits the machine's own desktop mode. dmDriverExtra is a 16-bit field
             // stored low byte first, so setting its first byte to 4 announces four bytes of
             // driver data after the structure.
             DvDevModeW& desktop = m.sources[0].desktop;
             desktop.MutableBytes()[DvDevModeW::kDmDriverExtra] = std::byte{4};
         },
         "Dolby Vision output: the current desktop mode cannot be restored later", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EnterRig rig(c.scenario);
        // Must run before rig.Enter, which takes the snapshot; a change made later would look like
        // one made by the entry.
        if (c.setUp != nullptr) {
            c.setUp(rig.machine);
        }
        const double fps = std::string_view(c.scenario) == "no-2160p60" ? 59.94 : 23.976;
        EXPECT_FALSE(rig.Enter(fps));
        EXPECT_TRUE(rig.Logged(c.line));
        EXPECT_EQ(rig.output.LastEntryResult(), c.lastEntryResult);
        EXPECT_TRUE(rig.machine.Writes().empty());
        EXPECT_FALSE(rig.JournalBytes());
        // A refusal is not a block: with nothing changed there is nothing left to restore, so the
        // output stays free for another attempt.
        EXPECT_FALSE(rig.output.Blocked());
        EXPECT_EQ(rig.Now(), rig.before);
    }
}

TEST(Enter, AnEarlierJournalThatIsNotColourOnlyPendingBlocksTheOutput) {
    EnterRig rig;
    // A record of a player that is gone, naming this television, whose desktop change was not undone.
    const DvLabTarget& tv = rig.machine.targets[0];
    // The record has to name this very television by display id, path, EDID ids and connector, and
    // say that a desktop change is outstanding. That combination makes it an unfinished restore of
    // this display, not a colour-only leftover that could be carried over.
    DvRecoveryRecord left;
    left.SetMagic(kDvRecoveryMagicV3);
    left.SetOwnerPid(77);
    left.SetDisplayId(tv.displayId);
    left.SetGdiName(rig.Gdi());
    left.SetPhysicalPath(tv.tv.devicePath);
    left.SetEdidManufactureId(tv.tv.edidManufactureId);
    left.SetEdidProductCodeId(tv.tv.edidProductCodeId);
    left.SetConnectorInstance(tv.tv.connectorInstance);
    left.SetSavedDesktop(rig.machine.sources[0].desktop);
    left.SetModeChanged(true);
    rig.SaveJournal(left);
    // Read back after saving, so the later comparison is between two states of the file on disk
    // and would reveal any rewrite by the refused entry.
    const auto journal = rig.JournalBytes();
    EXPECT_FALSE(rig.Enter());
    EXPECT_TRUE(rig.output.Blocked());
    EXPECT_TRUE(rig.machine.Writes().empty());
    EXPECT_EQ(rig.JournalBytes(), journal); // kept for the restore, byte for byte
    const std::size_t lines = rig.Lines().size();
    EXPECT_FALSE(rig.Enter());
    EXPECT_EQ(rig.Lines().size(), lines); // at once, nothing read or written
}

// Two sessions in a row. The first leaves with only the colour outstanding; the second must save
// the colour from that journal, not the RGB left on the link, or the television's own 4:2:2 format
// would be lost for good.
TEST(Enter, AColourOnlyPendingJournalIsCarriedOverAndItsColourRestoredAtTheLeave) {
    EnterRig rig;
    const DvLabMachineState original = rig.Now();
    // The first session's leave: the driver refuses to put the original colour back.
    ASSERT_TRUE(rig.Enter());
    // Switched off only after the entry has made its own colour change, so just the restoring one
    // is refused. The leave still succeeds, but keeps both the journal and the marker on disk.
    rig.machine.targets[0].colourSettable = false;
    ASSERT_TRUE(rig.output.Leave());
    ASSERT_TRUE(rig.Logged("left on verified SDR; original colour retained for next session."));
    ASSERT_TRUE(rig.JournalBytes());
    ASSERT_TRUE(rig.MarkerBytes());
    rig.machine.targets[0].colourSettable = true;

    // The next session takes the original colour over and enters.
    CDvOutput next(rig.player.System(), rig.context);
    ASSERT_TRUE(next.Enter(rig.Gdi(), 23.976, 0, rig.callbacks));
    EXPECT_TRUE(
        rig.Logged("DV entry: carried original output colour from verified SDR, format=1 bpc=3 range=1"));
    // The marker left by the first session is gone once the new entry has succeeded, while the
    // journal now belongs to the running session and still carries the first session's original
    // colour.
    EXPECT_FALSE(rig.MarkerBytes());
    const DvRecoveryRecord journal = rig.JournalRecord();
    EXPECT_EQ(journal.ColourChanged(), 1);
    EXPECT_EQ(journal.SavedColourFormat(), kDvNvColorFormatYuv422);
    ASSERT_TRUE(next.Leave());
    EXPECT_EQ(rig.Now(), original) << DvLabDescribe(rig.Now()) << "\n" << DvLabDescribe(original);
    EXPECT_FALSE(rig.JournalBytes());
}

// The 23.976 Hz attempt is row 0 and fails at the desktop change; 24.000 Hz is row 1 and succeeds.
// The leave must still return to the desktop from before the first attempt.
TEST(Enter, WindowsRefusingTheDesktopChangeIsRetriedOnceAtThePartnerRate) {
    EnterRig rig("desktop-refused-once");
    ASSERT_TRUE(rig.Enter());
    EXPECT_TRUE(rig.Logged("Dolby Vision output: retrying 3840x2160 at 24.000 Hz after 23.976 Hz failed."));
    EXPECT_EQ(*rig.output.EnteredRow(), 1u);
    EXPECT_EQ(rig.Now().refreshMilliHz, 24000u);
    rig.LeaveAsItWas();
}

// The scenario refuses only one desktop change, so a second attempt would get through. A failed
// entry with exactly one such call therefore proves that 25 Hz was not tried again.
TEST(Enter, TwentyFiveHertzIsNeverRetried) {
    EnterRig rig("desktop-refused-once");
    EXPECT_FALSE(rig.Enter(25.0));
    EXPECT_FALSE(rig.Logged("retrying"));
    EXPECT_EQ(rig.Count(DvLabCall::ChangeDisplaySettingsEx), 1u);
    EXPECT_FALSE(rig.output.Blocked());
    EXPECT_EQ(rig.Now(), rig.before);
    EXPECT_FALSE(rig.JournalBytes());
}

// With mode 7 first, the Dolby Vision request precedes the custom timing trial; switched off, the
// trial comes first. Of the values tried, Off, false and 0 switch it off, while on and an unset
// variable keep it on.
TEST(Enter, SignallingOrderFollowsModeSevenFirst) {
    for (const wchar_t* value : {L"", L"Off", L"false", L"0", L"on"}) {
        SCOPED_TRACE(DvUtf8FromWide(value));
        EnterRig rig;
        if (*value != L'\0') {
            rig.player.Environment().Set(L"VELMOR_DV_MODE7_FIRST", value);
        }
        ASSERT_TRUE(rig.Enter());
        const std::vector<DvLabCall> calls = rig.WriteCalls();
        const auto trial = std::find(calls.begin(), calls.end(), DvLabCall::TryCustomDisplay);
        const auto dv = std::find(calls.begin(), calls.end(), DvLabCall::HdrColorControl);
        ASSERT_NE(trial, calls.end());
        ASSERT_NE(dv, calls.end());
        const bool off = std::wstring_view(value) == L"Off" || std::wstring_view(value) == L"false" ||
                         std::wstring_view(value) == L"0";
        // Compares the positions of the first write of each kind in one list. The two ASSERTs
        // above make sure both were found, as a missing one would sit at the end and could pass
        // for the later write.
        EXPECT_EQ(trial < dv, off);
        EXPECT_TRUE(rig.Logged(off ? "signalling order mode7-first=off" : "signalling order mode7-first=on"));
        rig.LeaveAsItWas();
    }
}

TEST(Enter, ModeSevenDroppedByTheTaggedTimingIsAppliedAgain) {
    EnterRig rig;
    rig.machine.knobs.trialDropsMode7 = true;
    ASSERT_TRUE(rig.Enter());
    EXPECT_TRUE(
        rig.Logged("mode7-first fallback: driver dropped mode 7 after tagged timing (observed hdrMode=0)"));
    // One request before the trial and one after the driver dropped the mode. Counted before the
    // leave, so only the entry's own writes are included.
    EXPECT_EQ(rig.Count(DvLabCall::HdrColorControl, "hdrMode=7"), 2u);
    EXPECT_EQ(rig.Now().driverHdrMode, kDvNvHdrModeDolbyVision);
    rig.LeaveAsItWas();
}

TEST(Enter, AnUntaggedLinkIsRejectedAsUnsafeAndRetriedAfterAVerifiedRestore) {
    EnterRig rig;
    // The first trial loses its tag right after the driver's Dolby Vision was verified.
    rig.machine.AddFault({.call = DvLabCall::TryCustomDisplay,
                          .occurrence = 1,
                          .status = std::nullopt,
                          .before = {},
                          .after = [](CDvLabMachine& m, void*) {
                              // Two stages: the hook on the first trial schedules the loss for
                              // after the next HDR call. The tag is thus still there when the
                              // timing is first checked and gone at the final link check. The
                              // fault fires on occurrence 1 only, so the retry at 24 Hz keeps its
                              // tag.
                              m.ScheduleAfterCalls(DvLabCall::HdrColorControl, 1, "tag lost",
                                                   [](CDvLabMachine& mm) {
                                                       mm.targets[0].trialTiming.etc.status = 0;
                                                       mm.targets[0].timing.tag = 0;
                                                   });
                          }});
    ASSERT_TRUE(rig.Enter());
    EXPECT_TRUE(rig.Logged("Dolby Vision output: rejected unsafe link (actual 3840x2160 23.976 Hz, expected "
                           "3840x2160 23.976 Hz, tag 0x0000"));
    EXPECT_TRUE(rig.Logged("retrying 3840x2160 at 24.000 Hz after 23.976 Hz failed."));
    EXPECT_EQ(rig.Now().refreshMilliHz, 24000u);
    EXPECT_EQ(rig.Now().timingStatus, kDvNvTimingStatusHdmiVic);
    rig.LeaveAsItWas();
}

TEST(Enter, ATrialThatNeverTakesItsTagFailsAndIsRolledBack) {
    EnterRig rig;
    // Unlike a fault tied to one occurrence, this knob holds for each trial, so the retry at the
    // partner rate fails as well and the entry ends in a full rollback.
    rig.machine.knobs.trialWithoutTag = true;
    EXPECT_FALSE(rig.Enter());
    EXPECT_TRUE(rig.Logged("Dolby Vision output: the HDMI_VIC timing was not applied."));
    EXPECT_EQ(rig.Count(DvLabCall::TryCustomDisplay), 2u); // the attempt and its one retry
    EXPECT_FALSE(rig.output.Blocked());
    EXPECT_EQ(rig.Now(), rig.before) << DvLabDescribe(rig.Now());
    EXPECT_FALSE(rig.JournalBytes());
}

// The player's files, with one journal write that fails (a full disk at the worst moment).
class CFailingJournalWrite final : public IDvFiles {
public:
    // failAt counts from 1 and counts journal writes only. The wrapped files are held by reference
    // and must outlive this object.
    CFailingJournalWrite(IDvFiles& files, uint32_t failAt) : m_files(files), m_failAt(failAt) {}
    uint32_t GetAttributes(std::wstring_view p, DvFileAttributes& a) override {
        return m_files.GetAttributes(p, a);
    }
    // The counter advances only for the journal's temporary file, since the path test comes first
    // and short-circuits. The failing write never reaches the disk, so the previous journal stays
    // intact, and only that one write fails, so the rollback's own saves go through.
    uint32_t WriteThrough(std::wstring_view p, std::span<const std::byte> d) override {
        if (p.ends_with(L"output-state.bin.tmp") && ++m_journalWrites == m_failAt) {
            return kDvErrorAccessDenied;
        }
        return m_files.WriteThrough(p, d);
    }
    uint32_t ReplaceRename(std::wstring_view f, std::wstring_view t) override {
        return m_files.ReplaceRename(f, t);
    }
    uint32_t Read(std::wstring_view p, std::vector<std::byte>& o) override { return m_files.Read(p, o); }
    uint32_t ReadAtMost(std::wstring_view p, size_t n, std::vector<std::byte>& o) override {
        return m_files.ReadAtMost(p, n, o);
    }
    uint32_t Delete(std::wstring_view p) override { return m_files.Delete(p); }
    uint32_t AppendText(std::wstring_view p, std::string_view t) override { return m_files.AppendText(p, t); }
    uint32_t CreateFolder(std::wstring_view p) override { return m_files.CreateFolder(p); }
    uint32_t ListFiles(std::wstring_view f, std::wstring_view pat, std::vector<DvListedFile>& o) override {
        return m_files.ListFiles(f, pat, o);
    }

private:
    IDvFiles& m_files;
    uint32_t m_failAt;
    uint32_t m_journalWrites = 0;
};

// A journal save that fails stops before the change it protects, and the record stays what the disk
// holds, so the rollback still proves and undoes everything made before it.
TEST(Enter, AFailedJournalSaveIsRolledBackFromTheRecordOnDisk) {
    // Journal writes: the preflight's, then the colour's, the desktop's and the timing's flag; the
    // write each one protects never happens.
    struct Case {
        uint32_t failAt;
        DvLabCall never;
        const char* detail;
    };
    // Save 2 protects the change to RGB, save 3 the desktop change and save 4 the signalling. With
    // mode 7 first the timing flag must be on disk before the Dolby Vision request, which is why
    // case 4 looks for mode 7.
    for (const Case& c :
         {Case{2, DvLabCall::ColorControl, "format=0"}, Case{3, DvLabCall::ChangeDisplaySettingsEx, ""},
          Case{4, DvLabCall::HdrColorControl, "hdrMode=7"}}) {
        SCOPED_TRACE(c.failAt);
        EnterRig rig;
        // Declared before the output that uses it, so it is destroyed after it. Only the files
        // pointer is replaced in the copied system; everything else is still the rig's player.
        CFailingJournalWrite files(*rig.player.System().files, c.failAt);
        DvSystem system = rig.player.System();
        system.files = &files;
        CDvOutput output(system, rig.context);
        // A local snapshot, because rig.Enter is bypassed here and rig.before would never be
        // filled.
        const DvLabMachineState before = rig.Now();
        EXPECT_FALSE(output.Enter(rig.Gdi(), 23.976, 0, rig.callbacks));
        EXPECT_FALSE(output.Blocked());
        EXPECT_EQ(rig.Now(), before) << DvLabDescribe(rig.Now());
        EXPECT_FALSE(rig.JournalBytes());
        EXPECT_FALSE(rig.MarkerBytes());
        // The detail matters for colour and HDR, as a rollback may send those calls with other
        // values. The desktop case has no detail: not even a rollback may touch a desktop that was
        // never changed.
        EXPECT_EQ(rig.Count(c.never, c.detail), 0u);
        EXPECT_EQ(rig.Count(DvLabCall::TryCustomDisplay), 0u);
    }
}

// The player's answers stop the entry, and whatever was changed is put back.
TEST(Enter, ThePlayerStoppingTheEntryLeavesTheDisplayAsItWas) {
    {
        // WCG switched off: the SDR carrier is asked for; a player that cannot show it stops the entry.
        EnterRig rig("acm-on");
        // An empty carrier callback counts as a player that cannot show the carrier. It matters in
        // this scenario because the entry switches WCG off and then has to ask for it.
        rig.callbacks.prepareSdrCarrier = {};
        EXPECT_FALSE(rig.Enter());
        EXPECT_TRUE(rig.Logged("SDR carrier preparation failed or became stale before signalling."));
        EXPECT_EQ(rig.Count(DvLabCall::TryCustomDisplay), 0u);
        EXPECT_EQ(rig.Now(), rig.before) << DvLabDescribe(rig.Now());
        EXPECT_FALSE(rig.JournalBytes());
    }
    {
        // The player no longer wants the output after the desktop change.
        EnterRig rig;
        // True until the first desktop change is written and false from then on, so the entry is
        // stopped halfway with colour and desktop already changed and journalled.
        rig.callbacks.stillWanted = [&rig] { return rig.Count(DvLabCall::ChangeDisplaySettingsEx) == 0; };
        EXPECT_FALSE(rig.Enter());
        EXPECT_EQ(rig.Count(DvLabCall::HdrColorControl, "hdrMode=7"), 0u);
        // The partner rate is for a mode that failed, not for a player that withdrew; a retry here
        // would switch the display again for nobody.
        EXPECT_FALSE(rig.Logged("retrying"));
        EXPECT_EQ(rig.Now(), rig.before) << DvLabDescribe(rig.Now());
        EXPECT_FALSE(rig.JournalBytes());
    }
}

TEST(Enter, ColourAlreadyRgb8FullSendsNoColourRequest) {
    EnterRig rig;
    // Edited before the entry, so RGB 8-bit full range is this television's original colour and
    // the snapshot includes it.
    DvNvColorData& colour = rig.machine.targets[0].colour;
    colour.colorFormat = static_cast<uint8_t>(kDvNvColorFormatRgb);
    colour.colorimetry = static_cast<uint8_t>(kDvNvColorimetryRgb);
    colour.dynamicRange = static_cast<uint8_t>(kDvNvDynamicRangeVesa);
    colour.bpc = kDvNvBpc8;
    ASSERT_TRUE(rig.Enter());
    // Reads are not writes, so zero means that neither a change nor a repeat of the same colour
    // was sent. The journal's colour flag stays 0 to match, leaving no colour change to undo at
    // the leave.
    EXPECT_EQ(rig.Count(DvLabCall::ColorControl), 0u);
    EXPECT_EQ(rig.JournalRecord().ColourChanged(), 0);
    rig.LeaveAsItWas();
}

TEST(Enter, ARenameOfTheSameTelevisionMidEntryRebindsTheJournal) {
    EnterRig rig;
    // The rename strikes right after the desktop change, when the name the entry started with is
    // already out of date. The device path stays the same, which lets the entry recognise the
    // television.
    rig.machine.AddFault({.call = DvLabCall::ChangeDisplaySettingsEx,
                          .occurrence = 1,
                          .status = std::nullopt,
                          .before = {},
                          .after = [](CDvLabMachine& m, void*) { m.RenameSource(0, L"\\\\.\\DISPLAY7"); }});
    ASSERT_TRUE(rig.Enter());
    EXPECT_TRUE(rig.Logged("DV entry: same physical target renamed \\\\.\\DISPLAY1 -> \\\\.\\DISPLAY7"));
    ASSERT_EQ(rig.renames.size(), 1u);
    EXPECT_EQ(rig.renames[0].second, L"\\\\.\\DISPLAY7");
    // The record on disk must follow the rename, or a later restore would look for the display
    // under a name it no longer has.
    EXPECT_EQ(rig.JournalRecord().GdiName(), L"\\\\.\\DISPLAY7");
    ASSERT_TRUE(rig.output.Leave());
    EXPECT_FALSE(rig.JournalBytes());
}

TEST(Enter, ADifferentTelevisionUnderTheSameNameIsNeverWritten) {
    EnterRig rig;
    // After the first write (the output colour) another television answers on the same path.
    rig.machine.AddFault({.call = DvLabCall::ColorControl,
                          .occurrence = 3,
                          .status = std::nullopt,
                          .before = {},
                          .after = [](CDvLabMachine& m, void*) {
                              // The new television sits on the same target id and differs in its
                              // EDID product code. Its Dolby capability word is copied from the
                              // old one, so the entry must stop because of identity and not
                              // because the display lacks support.
                              DvLabTvIdentity other;
                              other.productCode = 0x1234;
                              const uint32_t word = m.targets[0].tv.dolbyCapabilityWord;
                              m.targets[0].tv = DvLabTelevision(
                                  DvLabStampEdidIdentity(LAB::DvLabDolbyTelevisionEdid(), other),
                                  m.targets[0].targetId);
                              m.targets[0].tv.dolbyCapabilityWord = word;
                          }});
    EXPECT_FALSE(rig.Enter());
    // The first two colour calls are reads and the third is the set, after which the swap happens.
    // One write in total means that neither the rest of the entry nor the rollback reached the new
    // television.
    EXPECT_EQ(rig.machine.Writes().size(), 1u); // the colour, to the television that was there
    EXPECT_TRUE(rig.output.Blocked());          // its restore cannot find that television
    // The journal has to stay: the colour change on the first television is still outstanding, and
    // this record is what a later restore would need to undo it.
    EXPECT_TRUE(rig.JournalBytes());
}

} // namespace
} // namespace SIGWEAVE::testing
