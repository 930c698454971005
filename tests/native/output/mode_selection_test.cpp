/*
 * Drives the Dolby Vision mode-selection functions against a fake display and checks the chosen
 * timing row, the Windows refresh and the exact log lines. The functions follow one path: a frame
 * rate and size request become a row plus a refresh Windows lists, a mode request is built from
 * the saved desktop, the driver is polled until it reaches the row, a matching timing is derived,
 * and a failed row may be retried at its partner rate. Tests refer to rows by number: 3840x2160
 * rows come first and the same rate at 1920x1080 sits 8 higher, such as 0 and 8 for 23.976 or 6
 * and 14 for 59.94. Every display is created inside its own test or loop pass, so no mode list,
 * reading or log line carries over.
 */
#include "sigweave/output/mode/mode_selection.h"
#include "sigweave/output/target/output_options.h"

#include "mode_fixture.h"

#include <gtest/gtest.h>

namespace SIGWEAVE::TEST {
namespace {

// ---- FindWindowsRefresh ----

TEST(FindWindowsRefresh, ThePartnerStandsInOnlyWhenTheCodeIsNotListed) {
    struct Case {
        const char* name;
        std::vector<DvDevModeW> modes;
        // Whole-number rate code: 23 stands for 23.976 and 59 for 59.94, which is how Windows
        // lists those rates.
        int code;
        // 0 means that neither the code nor its partner is listed as a progressive mode of the
        // requested size.
        int refresh;
    };
    // Partners are the two whole numbers around one nominal rate, such as 23 with 24 and 59 with
    // 60. 25 has none, so a lone 24 Hz mode gives 0 for it. The case with both listed puts the
    // partner first, so a search that stopped at the first acceptable mode would return 24 and
    // fail.
    const Case cases[] = {
        {"only 24 listed, code 23", {DesktopMode(3840, 2160, 24)}, 23, 24},
        {"only 24 listed, code 25", {DesktopMode(3840, 2160, 24)}, 25, 0},
        {"both listed, the code wins even after the partner",
         {DesktopMode(3840, 2160, 24), DesktopMode(3840, 2160, 23)},
         23,
         23},
        {"59 for 60", {DesktopMode(3840, 2160, 30), DesktopMode(3840, 2160, 59)}, 60, 59},
        {"interlaced modes do not count",
         {DesktopMode(3840, 2160, 23, DvDevModeW::kDisplayFlagInterlaced),
          DesktopMode(3840, 2160, 24, DvDevModeW::kDisplayFlagInterlaced)},
         23,
         0},
        {"other sizes do not count", {DesktopMode(1920, 1080, 23), DesktopMode(3840, 1600, 23)}, 23, 0},
        {"no modes (the walk fails at index 0)", {}, 24, 0},
    };
    for (const Case& c : cases) {
        FakeModeDisplay display;
        display.modes = c.modes;
        EXPECT_EQ(FindWindowsRefresh(display.Session(), kTestDisplay, 3840, 2160, c.code), c.refresh)
            << c.name;
    }
}

// ---- SelectEntryMode ----

constexpr uint32_t kVsvdbV2 = 2;
constexpr uint32_t kVsvdbV3 = 3;
// Shares the capability word with the VSVDB version, which sits in the low bits: 1 |
// kLegacy2160p60 is version 1 with the flag set. The flag counts as verification for version 1 but
// not for version 3.
constexpr uint32_t kLegacy2160p60 = 1u << 11;

// Lists both sizes at all eight codes, 16 modes in total. With this list an exact code is found
// for each supported rate, so neither a partner refresh nor the fallback for an unlisted 4K mode
// comes into play.
std::vector<DvDevModeW> AllModes() {
    std::vector<DvDevModeW> modes;
    for (uint32_t width : {3840u, 1920u}) {
        for (uint32_t rate : {23u, 24u, 25u, 29u, 30u, 50u, 59u, 60u}) {
            modes.push_back(DesktopMode(width, width == 3840 ? 2160 : 1080, rate));
        }
    }
    return modes;
}

struct EntryCase {
    const char* name;
    double fps;
    // 0 leaves the size to the desktop, 1920 and 3840 ask for that width, and -3840 asks for 4K
    // but accepts 1080p when 4K cannot be used. Other values are refused, as a later test checks.
    int sizeRequest;
    uint32_t desktopWidth;
    uint32_t desktopHeight;
    // VSVDB version in the low bits, optionally with the legacy 2160p60 flag. It matters for 4K at
    // 50 fps and above; the slower cases leave it 0 and are still selected.
    uint32_t capability;
    // Permits a 1080p row when a high-rate 4K link is not verified. It is not needed when the
    // desktop is already 1080p and the size request is 0 or -3840.
    bool allow1080p60;
    std::optional<bool> highRateVerdict; // the link proof's answer; nullopt: none given
    std::vector<DvDevModeW> modes;
    DvEntryModeOutcome outcome;
    // Compared only when the outcome is Selected; the mapped cases carry 0 as a filler.
    std::size_t row;
    // Can be 0 even for a Selected outcome: the row is chosen although Windows lists no usable
    // refresh for it.
    int windowsRefresh;
    // Whether the link proof must have been consulted. This differs from having a verdict: the
    // 1920 case supplies one that must stay unused.
    bool asked;
};

TEST(SelectEntryMode, PicksTheRowAndWindowsRefreshOrRefuses) {
    const auto selected = DvEntryModeOutcome::Selected;
    const auto mapped = DvEntryModeOutcome::MappedWithoutSwitch;
    // Two separate things can move a 4K choice to 1080p. The first is an unverified high rate:
    // 59.94 at -3840 gives row 14 on a 1080p desktop but maps without a switch on a 4K desktop.
    // The second is a 4K mode that Windows does not list: 24 at -3840 gives row 9 even on a 4K
    // desktop, while an explicit 3840 keeps row 1 with refresh 0. Only one such move is made, so
    // the last case stays at row 15 with refresh 0 although 2160p60 is listed.
    const EntryCase cases[] = {
        {"23.976 on a 4K desktop", 23.976, 0, 3840, 2160, 0, false, {}, AllModes(), selected, 0, 23, false},
        {"23.976 on a 1080 desktop", 23.976, 0, 1920, 1080, 0, false, {}, AllModes(), selected, 8, 23, false},
        {"24 asked at 1920 on a 4K desktop",
         24.0,
         1920,
         3840,
         2160,
         0,
         false,
         {},
         AllModes(),
         selected,
         9,
         24,
         false},
        {"59.94 on a 1080 desktop whatever the TV",
         59.94,
         0,
         1920,
         1080,
         kVsvdbV3,
         false,
         {},
         AllModes(),
         selected,
         14,
         59,
         false},
        {"59.94 at 3840 unverified, 1080p60 off",
         59.94,
         3840,
         1920,
         1080,
         kVsvdbV3,
         false,
         {},
         AllModes(),
         mapped,
         0,
         0,
         false},
        {"59.94 at 3840 unverified, 1080p60 on",
         59.94,
         3840,
         1920,
         1080,
         kVsvdbV3,
         true,
         {},
         AllModes(),
         selected,
         14,
         59,
         false},
        {"59.94 at -3840 unverified on a 1080 desktop",
         59.94,
         -3840,
         1920,
         1080,
         kVsvdbV3,
         false,
         {},
         AllModes(),
         selected,
         14,
         59,
         false},
        {"59.94 at -3840 unverified on a 4K desktop",
         59.94,
         -3840,
         3840,
         2160,
         kVsvdbV3,
         false,
         {},
         AllModes(),
         mapped,
         0,
         0,
         false},
        {"60 with the legacy 2160p60 flag of v1",
         60.0,
         3840,
         3840,
         2160,
         1 | kLegacy2160p60,
         false,
         {},
         AllModes(),
         selected,
         7,
         60,
         false},
        {"the legacy flag does not verify v3",
         60.0,
         3840,
         3840,
         2160,
         kVsvdbV3 | kLegacy2160p60,
         false,
         {},
         AllModes(),
         mapped,
         0,
         0,
         false},
        {"v2 proven by the link check", 59.94, 3840, 3840, 2160, kVsvdbV2, false, true, AllModes(), selected,
         6, 59, true},
        {"v2 not proven, 1080p60 off", 50.0, 3840, 3840, 2160, kVsvdbV2, false, false, AllModes(), mapped, 0,
         0, true},
        {"v2 not proven, 1080p60 on", 50.0, 0, 3840, 2160, kVsvdbV2, true, false, AllModes(), selected, 13,
         50, true},
        {"v2 at 1920 asks no proof", 50.0, 1920, 3840, 2160, kVsvdbV2, false, false, AllModes(), selected, 13,
         50, false},
        {"4K not listed: -3840 falls back to 1080",
         24.0,
         -3840,
         3840,
         2160,
         0,
         false,
         {},
         {DesktopMode(1920, 1080, 24)},
         selected,
         9,
         24,
         false},
        {"4K not listed on a 1440 desktop: automatic falls back",
         23.976,
         0,
         2560,
         1440,
         0,
         false,
         {},
         {DesktopMode(1920, 1080, 24)},
         selected,
         8,
         24,
         false},
        {"4K not listed, 3840 asked: no fallback",
         24.0,
         3840,
         2560,
         1440,
         0,
         false,
         {},
         {DesktopMode(1920, 1080, 24)},
         selected,
         1,
         0,
         false},
        {"4K not listed on a 4K desktop: no fallback",
         24.0,
         0,
         3840,
         2160,
         0,
         false,
         {},
         {DesktopMode(1920, 1080, 24)},
         selected,
         1,
         0,
         false},
        {"1080p60 fallback leaves no second fallback",
         60.0,
         -3840,
         2560,
         1440,
         kVsvdbV3,
         true,
         {},
         {DesktopMode(3840, 2160, 60)},
         selected,
         15,
         0,
         false},
    };
    for (const EntryCase& c : cases) {
        FakeModeDisplay display;
        display.modes = c.modes;
        DvEntryModeRequest request;
        request.fps = c.fps;
        request.sizeRequest = c.sizeRequest;
        // The desktop runs at 60 Hz in every case, so an expected refresh of 23 or 24 can only
        // come from the mode list.
        request.desktop = DesktopMode(c.desktopWidth, c.desktopHeight, 60);
        request.capabilityWord = c.capability;
        request.gdiName = kTestDisplay;
        request.allow1080p60 = c.allow1080p60;
        int proofs = 0;
        // Without a verdict the callback stays empty, so those cases also cover a request that
        // offers no way to prove the link.
        if (c.highRateVerdict) {
            // The captures are by reference, which is sound because the request, the counter and
            // the case all outlive the SelectEntryMode call below.
            request.verifyHighRateLink = [&](uint32_t word, int code, int windowsRefresh) {
                ++proofs;
                EXPECT_EQ(word, c.capability) << c.name;
                EXPECT_EQ(code, RateCode(c.fps)) << c.name;
                EXPECT_EQ(windowsRefresh, code) << c.name; // what Windows lists for 3840x2160
                return *c.highRateVerdict;
            };
        }
        const DvEntryMode mode = SelectEntryMode(display.Session(), request);
        EXPECT_EQ(mode.outcome, c.outcome) << c.name;
        EXPECT_EQ(mode.askedHighRateLink, c.asked) << c.name;
        // Counting the calls checks the reported flag against what really happened, and also
        // catches a proof that is run twice.
        EXPECT_EQ(proofs, c.asked ? 1 : 0) << c.name;
        // A selected mode leaves no log line and no refusal text. Mapping without a switch logs
        // exactly one line and returns the same text as the refusal.
        if (c.outcome == selected) {
            EXPECT_EQ(mode.choice.row, c.row) << c.name;
            EXPECT_EQ(mode.choice.windowsRefresh, c.windowsRefresh) << c.name;
            EXPECT_TRUE(display.Lines().empty()) << c.name;
            EXPECT_TRUE(mode.refusal.empty()) << c.name;
        } else {
            // ASSERT rather than EXPECT, because the next line indexes the first log line and must
            // not run on an empty list.
            ASSERT_EQ(display.Lines().size(), 1u) << c.name;
            EXPECT_EQ(mode.refusal, display.Lines()[0]) << c.name;
        }
    }
}

// Pins the full message, including the rate with three decimals. The word holds version 3 and the
// legacy flag together, so the text must show them as two separate values, v3 and 1, and not as
// one combined number.
TEST(SelectEntryMode, MappingWithoutSwitchNamesTheRateAndTheTvBlock) {
    FakeModeDisplay display;
    display.modes = AllModes();
    DvEntryModeRequest request;
    request.fps = 59.94;
    request.sizeRequest = 3840;
    request.desktop = DesktopMode(1920, 1080, 60);
    request.capabilityWord = kVsvdbV3 | kLegacy2160p60;
    request.gdiName = kTestDisplay;
    const DvEntryMode mode = SelectEntryMode(display.Session(), request);
    EXPECT_EQ(mode.outcome, DvEntryModeOutcome::MappedWithoutSwitch);
    EXPECT_EQ(display.Lines(),
              std::vector<std::string>{
                  "Dolby Vision output: 4K high-rate TV-led DV was not verified for this link (59.940 fps, "
                  "VSVDB v3, legacy flag 1); mapping without a forced display switch."});
}

// A changed target overrides the verdict. The unproven case would otherwise map without a switch,
// and the one with the 1080p60 option would otherwise pick a 1080p row; both must end as Refused
// with no text and no log line.
TEST(SelectEntryMode, ATargetChangedRightAfterTheProofRefusesSilentlyWhateverTheProofSaid) {
    struct Case {
        const char* name;
        bool verdict;
        bool allow1080p60;
    };
    const Case cases[] = {
        {"proven", true, false},
        {"not proven, no 1080p fallback (not the mapping without a switch)", false, false},
        {"not proven, 1080p60 option on (no 1080p row)", false, true},
    };
    for (const Case& c : cases) {
        FakeModeDisplay display;
        display.modes = AllModes();
        DvEntryModeRequest request;
        request.fps = 60.0;
        request.desktop = DesktopMode(3840, 2160, 60);
        request.capabilityWord = kVsvdbV2;
        request.gdiName = kTestDisplay;
        request.allow1080p60 = c.allow1080p60;
        // Baseline taken just before the call, so topology reads made while setting up the fake
        // display do not count.
        const uint64_t readsBefore = display.TopologyReads();
        uint64_t readsAtProof = 0;
        int proofs = 0;
        request.verifyHighRateLink = [&](uint32_t, int, int) {
            ++proofs;
            // Sampled before the target changes. Equality with the baseline shows that nothing was
            // read ahead of the proof, and a higher count afterwards shows that the check follows
            // it.
            readsAtProof = display.TopologyReads();
            display.ChangeTarget(); // Windows renames the TV while the proof reads it
            return c.verdict;
        };
        const DvEntryMode mode = SelectEntryMode(display.Session(), request);
        EXPECT_EQ(mode.outcome, DvEntryModeOutcome::Refused) << c.name;
        EXPECT_TRUE(mode.askedHighRateLink) << c.name;
        EXPECT_TRUE(mode.refusal.empty()) << c.name;
        EXPECT_TRUE(display.Lines().empty()) << c.name;
        EXPECT_EQ(proofs, 1) << c.name;
        EXPECT_EQ(readsAtProof, readsBefore)
            << c.name << ": the target is checked after the proof, not before";
        EXPECT_GT(display.TopologyReads(), readsAtProof)
            << c.name << ": the target is checked after the proof";
    }

    // Without the proof the target is not asked.
    FakeModeDisplay display;
    display.modes = AllModes();
    DvEntryModeRequest request;
    request.fps = 24.0;
    request.desktop = DesktopMode(3840, 2160, 60);
    request.capabilityWord = kVsvdbV2;
    request.gdiName = kTestDisplay;
    // 24 fps is not a high rate, so no proof is needed even for version 2, and the topology count
    // must stay exactly where it was.
    const uint64_t readsBefore = display.TopologyReads();
    EXPECT_EQ(SelectEntryMode(display.Session(), request).outcome, DvEntryModeOutcome::Selected);
    EXPECT_EQ(display.TopologyReads(), readsBefore) << "asked without a proof";
}

// Refusals made before any mode is chosen, each with a single exact log line. 23.95 is only 26 mHz
// below 23.976 and is still refused, so matching a requested rate is stricter than the 65 mHz that
// WaitForMode accepts from the driver. The smallest int has no positive counterpart in the same
// type, so code that negates the size request would overflow on it; it must be reported unchanged.
TEST(SelectEntryMode, RefusesRatesWithoutTimingAndUnknownSizeRequests) {
    struct Case {
        double fps;
        int sizeRequest;
        const char* line;
    };
    const Case cases[] = {
        {23.95, 0, "Dolby Vision output: no Dolby Vision timing for 23.950 fps."},
        {48.0, 3840, "Dolby Vision output: no Dolby Vision timing for 48.000 fps."},
        {24.0, 1280, "Dolby Vision output: unsupported size request 1280."},
        {24.0, std::numeric_limits<int>::min(), "Dolby Vision output: unsupported size request -2147483648."},
    };
    for (const Case& c : cases) {
        FakeModeDisplay display;
        display.modes = AllModes();
        DvEntryModeRequest request;
        request.fps = c.fps;
        request.sizeRequest = c.sizeRequest;
        request.desktop = DesktopMode(3840, 2160, 60);
        request.gdiName = kTestDisplay;
        const DvEntryMode mode = SelectEntryMode(display.Session(), request);
        EXPECT_EQ(mode.outcome, DvEntryModeOutcome::Refused);
        EXPECT_EQ(display.Lines(), std::vector<std::string>{c.line});
    }
}

// The option is the bit of value 2. 0xFFFFFFFD sets every other bit and must read as off, while 3
// has bit 0 set as well and must read as on. Each Store replaces the whole word, so an earlier 2
// does not survive a later 0.
TEST(OutputOptions, OnlyBitOneTurnsOn1080p60AndEachContextKeepsItsOwn) {
    CDvOutputOptions options;
    CDvOutputOptions other;
    EXPECT_FALSE(options.Option1080p60());
    options.Store(2);
    EXPECT_TRUE(options.Option1080p60());
    EXPECT_FALSE(other.Option1080p60()) << "no option is process-wide";
    options.Store(0xFFFFFFFDu);
    EXPECT_FALSE(options.Option1080p60());
    options.Store(3);
    EXPECT_TRUE(options.Option1080p60());
    options.Store(0);
    EXPECT_FALSE(options.Option1080p60());
}

// ---- IsAlreadySelected, BuildModeRequest ----

TEST(IsAlreadySelected, NeedsDesktopCodeAndTheRowOnTheLink) {
    struct Case {
        const char* name;
        DvDevModeW desktop;
        std::optional<std::size_t> linkRow; // nullopt: the timing read fails
        bool selected;
    };
    const Case cases[] = {
        {"desktop and link at row 0", DesktopMode(3840, 2160, 23), 0, true},
        {"link at the twin row", DesktopMode(3840, 2160, 23), 1, false},
        {"desktop at the twin refresh", DesktopMode(3840, 2160, 24), 0, false},
        {"desktop of another size", DesktopMode(1920, 1080, 23), 0, false},
        {"timing unreadable", DesktopMode(3840, 2160, 23), std::nullopt, false},
    };
    for (const Case& c : cases) {
        FakeModeDisplay display;
        // Leaving the list of readings empty is how the fixture makes the timing read fail.
        if (c.linkRow) {
            display.current = {TimingOfRow(*c.linkRow)};
        }
        EXPECT_EQ(IsAlreadySelected(display.Session(), 0, c.desktop), c.selected) << c.name;
    }
}

// Width, height and frequency come from the row and the refresh; the rest of the saved record is
// carried over, shown by the first byte and the colour depth.
TEST(BuildModeRequest, KeepsTheSavedDesktopAndSetsSizeAndRefresh) {
    DvDevModeW saved = DesktopMode(1920, 1080, 60);
    saved.SetDmSize(156);
    saved.SetDmFields(0x005C0000);
    saved.MutableBytes()[0] = std::byte{'D'};
    saved.MutableBytes()[DvDevModeW::kDmBitsPerPel] = std::byte{32};
    const DvDevModeW request = BuildModeRequest(saved, 6, 59);
    // The size is set to 220, the full size of a Unicode DEVMODE, whatever the saved record said.
    EXPECT_EQ(request.DmSize(), 220);
    // Only the width, height and frequency flags remain: 0x00080000 + 0x00100000 + 0x00400000 =
    // 0x00580000. The colour depth flag 0x00040000 is dropped although its value stays in the
    // record, so the request does not ask for a depth change.
    EXPECT_EQ(request.DmFields(), 0x00580000u);
    EXPECT_EQ(request.Width(), 3840u);
    EXPECT_EQ(request.Height(), 2160u);
    EXPECT_EQ(request.Frequency(), 59u);
    EXPECT_EQ(request.Bytes()[0], std::byte{'D'});
    EXPECT_EQ(request.Bytes()[DvDevModeW::kDmBitsPerPel], std::byte{32});
}

// ---- WaitForMode ----

TEST(WaitForMode, EndsWhenTheDriverReachesTheRowOrAfterFortyPolls) {
    DvNvTiming other = TimingOfRow(15);
    DvNvTiming near = TimingOfRow(8); // 1920x1080 at 23.976 while waiting for row 9 (24.000): 24 mHz off
    DvNvTiming far = TimingOfRow(9);
    far.etc.rrx1k = 24066;
    DvNvTiming nearTop = TimingOfRow(9);
    nearTop.etc.rrx1k = 24065;
    struct Case {
        const char* name;
        std::vector<DvNvTiming> reads;
        bool reached;
        uint64_t sleptMs;
    };
    const Case cases[] = {
        {"third poll", {other, other, near}, true, 300},
        {"65 mHz is close enough", {nearTop}, true, 100},
        {"66 mHz is not", {far}, false, 4000},
        {"never readable", {}, false, 4000},
    };
    for (const Case& c : cases) {
        FakeModeDisplay display;
        display.current = c.reads;
        EXPECT_EQ(WaitForMode(display.Session(), 9), c.reached) << c.name;
        EXPECT_EQ(display.clock.SleptMs(), c.sleptMs) << c.name;
    }
}

// ---- DeriveCtaTiming ----

TEST(DeriveCtaTiming, UsesTheDriversEdidTimingWhenItIsTheRow) {
    FakeModeDisplay display;
    display.edid = TimingOfRow(0);
    display.edid->etc.status = 0x00000801;
    display.current = {TimingOfRow(15)};
    const std::optional<DvNvTiming> derived = DeriveCtaTiming(display.Session(), 0);
    ASSERT_TRUE(derived);
    EXPECT_EQ(derived->etc.status, 0x00000801u); // the driver's own record, untouched
    EXPECT_EQ(MatchCtaTiming(*derived), std::optional<std::size_t>(0));
    ASSERT_EQ(display.inputs.size(), 1u);
    EXPECT_EQ(display.inputs[0].type, kDvNvTimingTypeEdid);
    EXPECT_EQ(display.inputs[0].width, 3840u);
    EXPECT_EQ(display.inputs[0].height, 2160u);
    EXPECT_EQ(display.inputs[0].rr, 23.976f);
    EXPECT_TRUE(display.Lines().empty());
}

// When the EDID answer is a different row, the current timing becomes the base. Its totals already
// fit row 0, so porches, sync widths, clock and refresh are replaced by the row's values, and the
// result must then match the row. Fields outside that set, such as the status, keep what the
// driver reported.
TEST(DeriveCtaTiming, OverwritesTheCurrentTimingWithTheRowsPorchesClockAndRefresh) {
    FakeModeDisplay display;
    display.edid = TimingOfRow(1); // the twin: not the row that was asked for
    DvNvTiming current = TimingOfRow(0);
    current.hFrontPorch = 1200;
    current.hSyncWidth = 90;
    current.vFrontPorch = 9;
    current.vSyncWidth = 11;
    current.pclk = 29700;
    current.etc.rrx1k = 24000;
    current.etc.rr = 24;
    current.etc.status = 0x00000801;
    display.current = {current};
    const std::optional<DvNvTiming> derived = DeriveCtaTiming(display.Session(), 0);
    ASSERT_TRUE(derived);
    EXPECT_EQ(MatchCtaTiming(*derived), std::optional<std::size_t>(0));
    // The clock is held in units of 10 kHz, so 29670 is the 296700 kHz printed in the log line.
    EXPECT_EQ(derived->pclk, 29670u);
    EXPECT_EQ(derived->etc.rrx1k, 23976u);
    // The whole-number rate stays 24, since 23.976 rounds to it; only the value in thousandths
    // changes, from 24000 to 23976.
    EXPECT_EQ(derived->etc.rr, 24);
    EXPECT_EQ(derived->etc.status, 0x00000801u);
    EXPECT_EQ(display.Lines(), std::vector<std::string>{
                                   "Dolby Vision output: timing set to 23.976 Hz (pixel clock 296700 kHz)."});
}

// The totals are compared before anything is overwritten. With a horizontal total of 4000 the
// timing cannot become row 6, so the log shows the driver's own clock 59400 and porch 100, and
// there is no "timing set" line.
TEST(DeriveCtaTiming, RejectsACurrentTimingOfOtherTotals) {
    FakeModeDisplay display; // no EDID answer
    DvNvTiming current = TimingOfRow(7);
    current.hTotal = 4000;
    current.hFrontPorch = 100;
    current.etc.status = 0x1B00;
    display.current = {current};
    EXPECT_FALSE(DeriveCtaTiming(display.Session(), 6));
    EXPECT_EQ(
        display.Lines(),
        (std::vector<std::string>{
            "Dolby Vision output: rejected CTA candidate 3840x2160 60.000 Hz, pixel clock 59400, total "
            "4000x2250, "
            "porch 100/8 sync 88/10 border 0/0 interlaced 0 status 0x00001b00; wanted 3840x2160 59.940 Hz.",
            "Dolby Vision output: pre-colour timing snapshot 3840x2160 60.000 Hz, pixel clock 59400, total "
            "4000x2250 status 0x00001b00 (not the rejected candidate)."}));
}

// Overwriting does not touch the borders. The clock and refresh are corrected from 14850 to 14835
// and from 60.000 to 59.940, but the border of 2 remains, so the match made after the overwrite
// still rejects the timing.
TEST(DeriveCtaTiming, RejectsAnOverwrittenTimingThatStillIsNotTheRow) {
    FakeModeDisplay display;
    DvNvTiming current = TimingOfRow(14);
    current.hBorder = 2;
    current.pclk = 14850;
    current.etc.rrx1k = 60000;
    display.current = {current};
    EXPECT_FALSE(DeriveCtaTiming(display.Session(), 14));
    // Three lines in a fixed order: the overwrite, the rejected candidate, then the snapshot. The
    // assertion stops the test before the indexing below if any is missing.
    ASSERT_EQ(display.Lines().size(), 3u);
    EXPECT_EQ(display.Lines()[0], "Dolby Vision output: timing set to 59.940 Hz (pixel clock 148350 kHz).");
    // The candidate is the overwritten timing, the snapshot the timing as the driver reported it.
    EXPECT_NE(display.Lines()[1].find("candidate 1920x1080 59.940 Hz, pixel clock 14835,"),
              std::string::npos);
    EXPECT_NE(display.Lines()[1].find("border 2/0"), std::string::npos);
    EXPECT_NE(display.Lines()[2].find("snapshot 1920x1080 60.000 Hz, pixel clock 14850,"), std::string::npos);
}

// With neither an EDID answer nor a current timing the result is empty and nothing is logged, so a
// caller sees the failure only through the return value.
TEST(DeriveCtaTiming, AnUnreadableCurrentTimingIsARecoverableFailure) {
    FakeModeDisplay display;
    EXPECT_FALSE(DeriveCtaTiming(display.Session(), 3));
    EXPECT_TRUE(display.Lines().empty());
}

// ---- SelectRetryRow ----

TEST(SelectRetryRow, TriesThePartnerOnceAndNever25Or50) {
    struct Case {
        std::size_t failedRow;
        std::optional<std::size_t> retryRow;
        int windowsRefresh;
        const char* line;
    };
    const Case cases[] = {
        {0, 1, 24, "Dolby Vision output: retrying 3840x2160 at 24.000 Hz after 23.976 Hz failed."},
        {9, 8, 23, "Dolby Vision output: retrying 1920x1080 at 23.976 Hz after 24.000 Hz failed."},
        {6, 7, 0, "Dolby Vision output: retrying 3840x2160 at 60.000 Hz after 59.940 Hz failed."},
        {2, std::nullopt, 0, nullptr},
        {5, std::nullopt, 0, nullptr},
        {10, std::nullopt, 0, nullptr},
        {13, std::nullopt, 0, nullptr},
    };
    for (const Case& c : cases) {
        FakeModeDisplay display;
        // 2160p25 is listed, so row 2 gets no retry for want of a partner and not for want of a
        // mode. No 59 or 60 Hz mode is listed, yet row 6 is still retried as row 7, with refresh
        // 0. 1080p has both 23 and 24, so the retry at row 8 must take the exact 23.
        display.modes = {DesktopMode(3840, 2160, 24), DesktopMode(1920, 1080, 23),
                         DesktopMode(1920, 1080, 24), DesktopMode(3840, 2160, 25)};
        // The code is that of the failed row itself, so every case stands for a first failure at
        // the rate that was asked for.
        const int code = RowRateCode(kDvCtaTimings[c.failedRow]);
        const std::optional<DvModeChoice> retry =
            SelectRetryRow(display.Session(), kTestDisplay, c.failedRow, code);
        ASSERT_EQ(retry.has_value(), c.retryRow.has_value()) << c.failedRow;
        if (retry) {
            EXPECT_EQ(retry->row, *c.retryRow) << c.failedRow;
            EXPECT_EQ(retry->windowsRefresh, c.windowsRefresh) << c.failedRow;
            EXPECT_EQ(display.Lines(), std::vector<std::string>{c.line});
        } else {
            EXPECT_TRUE(display.Lines().empty()) << c.failedRow;
        }
    }
}

} // namespace
} // namespace SIGWEAVE::TEST
