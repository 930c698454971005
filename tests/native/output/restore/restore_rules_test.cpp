// The pure rules of a restore: the helper processes' command lines (outside input, parsed with bounds),
// the desktop family rule and the settled-refresh rule in signed arithmetic, the colour result line and
// the guard's exit-code texts.
#include "sigweave/output/journal/recovery_record.h"
#include "sigweave/output/session/colour_restore_result.h"
#include "sigweave/output/session/desktop_match.h"
#include "sigweave/output/session/helper_command_lines.h"
#include "sigweave/output/session/helper_entries.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace SIGWEAVE {
namespace {

struct GuardCase {
    const wchar_t* line;
    uint32_t processId;
    DvKernelHandle mutex;
    DvKernelHandle event;
};

TEST(HelperCommandLines, GuardFieldsAreDecimalAndBounded) {
    const GuardCase cases[] = {
        {L"4242 256 260", 4242, 256, 260},
        {L"4242 256", 4242, 256, 0},                  // event missing
        {L"4242", 4242, 0, 0},                        // both handles missing
        {L"", 0, 0, 0},                               // nothing at all
        {L"4294967295 1 2", 4294967295u, 1, 2},       // the largest id
        {L"4294967296 1 2", 0, 1, 2},                 // one past: no player to wait for
        {L"99999999999999999999999999 1 2", 0, 1, 2}, // far past, any length
        {L"-1 1 2", 0, 1, 2},                         // a sign is not a digit
        {L"+7 1 2", 0, 1, 2},
        {L"12a 1 2", 0, 1, 2},             // trailing junk spoils the field
        {L"4242 0x100 260", 4242, 0, 260}, // hexadecimal is not decimal
        {L"4242  260", 4242, 0, 260},      // a double space: the mutex field is empty
        {L"4242 18446744073709551615 1", 4242, 18446744073709551615ull, 1},
        {L"4242 18446744073709551616 1", 4242, 0, 1},   // a handle past 64 bits
        {L"4242 256 260 extra fields", 4242, 256, 260}, // what follows is ignored
        {L" 4242 256 260", 0, 4242, 256},               // a leading space empties the id field
    };
    for (const GuardCase& c : cases) {
        const DvGuardCommand command = DvParseGuardCommand(c.line);
        EXPECT_EQ(command.processId, c.processId) << DvUtf8FromWide(c.line);
        EXPECT_EQ(command.mutex, c.mutex) << DvUtf8FromWide(c.line);
        EXPECT_EQ(command.event, c.event) << DvUtf8FromWide(c.line);
    }
}

TEST(HelperCommandLines, ExitHelperTakesTheLeadingIdAndLooksForPartner) {
    struct Case {
        const wchar_t* line;
        uint32_t displayId;
        bool partner;
    } const cases[] = {
        {L"2147881094", 2147881094u, false},
        {L"2147881094 partner", 2147881094u, true},
        {L"2147881094partner", 2147881094u, true},
        {L"4294967295 partner", 4294967295u, true},
        {L"4294967296 partner", 0, true}, // overflow: no display
        {L"4294967297", 0, false},        // not wrapped to display 1
        {L"partner", 0, true},
        {L"", 0, false},
        {L"x12", 0, false},
        {L"12 PARTNER", 12, false}, // the word is written by the library itself, in lower case
    };
    for (const Case& c : cases) {
        const DvExitHelperCommand command = DvParseExitHelperCommand(c.line);
        EXPECT_EQ(command.displayId, c.displayId) << DvUtf8FromWide(c.line);
        EXPECT_EQ(command.partner, c.partner) << DvUtf8FromWide(c.line);
    }
    // Any length: a million digits is no display, not a crash or a wrapped id.
    EXPECT_EQ(DvParseExitHelperCommand(std::wstring(1'000'000, L'9')).displayId, 0u);
}

TEST(HelperCommandLines, RestoreRequests) {
    EXPECT_EQ(DvParseRestoreCommand(L""), DvRestoreRequest::Restore);
    EXPECT_EQ(DvParseRestoreCommand(L"  \t"), DvRestoreRequest::Restore);
    EXPECT_EQ(DvParseRestoreCommand(L"status"), DvRestoreRequest::Status);
    EXPECT_EQ(DvParseRestoreCommand(L" STATUS "), DvRestoreRequest::Status);
    EXPECT_EQ(DvParseRestoreCommand(L"Keep-SDR"), DvRestoreRequest::KeepSdr);
    EXPECT_EQ(DvParseRestoreCommand(L"keep-sdr now"), DvRestoreRequest::Unknown);
    EXPECT_EQ(DvParseRestoreCommand(L"statu"), DvRestoreRequest::Unknown);
    EXPECT_EQ(DvParseRestoreCommand(L"restore"), DvRestoreRequest::Unknown);
}

TEST(HelperCommandLines, TheExitHelperLineAsRundllIsGivenIt) {
    EXPECT_EQ(
        DvRundllCommandLine(L"C:\\Windows\\system32\\rundll32.exe", L"C:\\mpv\\sigweave.dll", L"DvExitHelper",
                            DvExitHelperArguments(2147881094u, true)),
        L"\"C:\\Windows\\system32\\rundll32.exe\" \"C:\\mpv\\sigweave.dll\",DvExitHelper 2147881094 partner");
    EXPECT_EQ(DvExitHelperArguments(7, false), L"7");
    // What the helper is given reads back as what was meant.
    const DvExitHelperCommand back = DvParseExitHelperCommand(DvExitHelperArguments(4294967295u, true));
    EXPECT_EQ(back.displayId, 4294967295u);
    EXPECT_TRUE(back.partner);
}

DvDevModeW Mode(uint32_t width, uint32_t height, uint32_t hz) {
    DvDevModeW mode;
    mode.SetDmSize(220);
    mode.SetWidth(width);
    mode.SetHeight(height);
    mode.SetFrequency(hz);
    return mode;
}

DvNvTiming Timing(uint16_t width, uint16_t height, uint32_t milliHz, uint32_t status = 0) {
    DvNvTiming timing;
    timing.hVisible = width;
    timing.vVisible = height;
    timing.etc.rrx1k = milliHz;
    timing.etc.status = status;
    return timing;
}

TEST(DesktopFamilyRule, Cases) {
    struct Case {
        uint32_t saved;
        uint32_t current;
        uint32_t milliHz;
        uint32_t tag;
        bool timingRead;
        bool result;
        bool familyChecked;
    } const cases[] = {
        {24, 24, 0, 0, false, true, false},    // same frequency: no timing needed
        {24, 23, 23976, 0, true, true, true},  // saved 24, Windows says 23, driver 23.976
        {23, 24, 23976, 0, true, true, true},  // saved 23, Windows says 24
        {23, 24, 24000, 0, true, false, true}, // the driver really runs 24.000
        {23, 24, 23978, 0, true, true, true},  // within 3 mHz
        {23, 24, 23979, 0, true, false, true}, // 3 mHz off is too far
        {23, 24, 23973, 0, true, false, true}, // below, 3 mHz off: still too far (no wrap)
        {60, 59, 59940, 0, true, true, true},
        {60, 59, 59940, kDvNvTimingStatusHdmiVic, true, false, true}, // still the tagged trial
        {60, 59, 59940, 0, false, false, true},                       // the timing could not be read
        {50, 49, 49950, 0, true, false, false},                       // 50 has no NTSC family
        {48, 47, 47952, 0, true, true, true},
        {120, 119, 119880, 0, true, true, true},
        {240, 239, 239760, 0, true, true, true},
        {30, 29, 29970, 0, true, true, true},
        {25, 24, 24000, 0, true, false, false},
        {0, 4294967295u, 0, 0, true, false, false}, // extremes take no family and do not wrap
        {4294967295u, 4294967294u, 0, 0, true, false, false},
    };
    for (const Case& c : cases) {
        const DvDesktopMatch match = DvMatchDesktop(Mode(3840, 2160, c.saved), Mode(3840, 2160, c.current),
                                                    c.timingRead, Timing(3840, 2160, c.milliHz, c.tag));
        EXPECT_EQ(match.result, c.result) << c.saved << " vs " << c.current << " at " << c.milliHz;
        EXPECT_EQ(match.familyChecked, c.familyChecked) << c.saved << " vs " << c.current;
    }
    // Another size never matches, and the timing must show the saved size.
    EXPECT_FALSE(
        DvMatchDesktop(Mode(3840, 2160, 24), Mode(1920, 1080, 24), true, Timing(1920, 1080, 24000)).result);
    EXPECT_FALSE(
        DvMatchDesktop(Mode(3840, 2160, 24), Mode(3840, 2160, 23), true, Timing(1920, 1080, 23976)).result);
    // The NTSC rates.
    EXPECT_EQ(DvNtscMilliHz(24), 23976);
    EXPECT_EQ(DvNtscMilliHz(60), 59940);
    EXPECT_EQ(DvNtscMilliHz(4294967295LL), (4294967295LL * 1000000 + 500) / 1001);
}

TEST(DesktopSettledRule, RefreshWithinHalfAHertzOrTheNtscRate) {
    struct Case {
        uint32_t savedHz;
        uint32_t milliHz;
        bool settled;
    } const cases[] = {
        {24, 24000, true},  {24, 24500, true}, {24, 24501, false},
        {24, 23500, true},  {24, 23976, true},                     // within 500 mHz already
        {23, 23976, true},  {23, 23978, true}, {23, 23979, false}, // the next integer's NTSC rate
        {23, 24000, false}, {59, 59940, true}, {59, 59943, false},
        {29, 29970, true},  {47, 47952, true}, // 47 mod 24 = 23
        {50, 50000, true},  {50, 49950, true}, {25, 24975, true},
        {0, 0, true},       {0, 501, false},   {4294967295u, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DvSettledRefresh(c.savedHz, c.milliHz), c.settled) << c.savedHz << " Hz at " << c.milliHz;
    }
}

TEST(ColourRestoreResult, TheResultLine) {
    DvRecoveryRecord record;
    DvNvColorData saved;
    saved.colorFormat = 2; // YUV444
    saved.colorimetry = 2;
    saved.dynamicRange = 1; // limited
    saved.bpc = 3;          // 10 bpc
    saved.colorSelectionPolicy = 1;
    saved.depth = 0;
    record.SetSavedColour(std::as_bytes(std::span(&saved, 1)));
    DvColourRestoreResult result;
    result.text = DvColourRestoreText::NotSupported;
    result.setStatus = kDvNvNotSupported;
    result.getStatus = 0;
    result.milliHz = 23976;
    result.bound = true;
    result.getOk = true;
    result.actual.colorFormat = 0;
    result.actual.bpc = 2;
    EXPECT_EQ(DvColourRestoreLine(kDvColourKindPending, result, 2147881094u, record),
              "DV colour recovery result: colour-only-pending colour-not-supported 2147881094 23976 0 -9999 "
              "-104 0 1 1 "
              "2,3,1,1,2,0 0,2,0,0,0,0");
    // The restored rule: format, range, bpc and policy; colorimetry and depth do not count.
    DvNvColorData read = DvSavedColourRecord(record);
    EXPECT_TRUE(DvColourMatchesSaved(record, read));
    read.colorimetry = 9;
    read.depth = 1;
    EXPECT_TRUE(DvColourMatchesSaved(record, read));
    read.dynamicRange = 0;
    EXPECT_FALSE(DvColourMatchesSaved(record, read));
    // The driver's record is sent with its own version word and size, whatever the saved bytes held.
    EXPECT_EQ(read.version, kDvNvColorDataVersion);
    EXPECT_EQ(read.size, kDvNvColorDataSize);
}

TEST(ColourRestoreResult, Texts) {
    EXPECT_EQ(DvColourRestoreTextName(DvColourRestoreResult{}.text), "target-recheck-failed");
    EXPECT_EQ(DvColourRestoreTextName(DvColourRestoreText::TimingUnsettled), "colour-timing-unsettled");
    EXPECT_EQ(DvColourRestoreTextName(DvColourRestoreText::SupportQueryFailed),
              "colour-support-query-failed");
    EXPECT_EQ(DvColourRestoreTextName(DvColourRestoreText::SetFailed), "colour-set-failed");
}

TEST(GuardExitCode, Texts) {
    EXPECT_EQ(DvExitCodeText(0), ", normal");
    EXPECT_EQ(DvExitCodeText(1), ", ended by force");
    EXPECT_EQ(DvExitCodeText(0xFFFFFFFFu), ", ended by force");
    EXPECT_EQ(DvExitCodeText(0xC0000005u), ", crashed");
    EXPECT_EQ(DvExitCodeText(0xC0000000u), ", crashed");
    EXPECT_EQ(DvExitCodeText(0xBFFFFFFFu), "");
    EXPECT_EQ(DvExitCodeText(2), "");
}

TEST(RestoreResult, Texts) {
    EXPECT_EQ(DvRestoreResultText(kDvRestoreOwnedElsewhere), "another player owns output; no changes");
    EXPECT_EQ(DvRestoreResultText(kDvRestoreFailed), "FAILED; state retained");
    EXPECT_EQ(DvRestoreResultText(kDvRestoreNoDriver), "NVAPI not available");
    EXPECT_EQ(DvRestoreResultText(kDvRestoreNothing), "nothing to restore");
    EXPECT_EQ(DvRestoreResultText(kDvRestoreColourPending), "SDR verified; colour-only-pending");
    EXPECT_EQ(DvRestoreResultText(kDvRestoreDone), "restored");
}

} // namespace
} // namespace SIGWEAVE
