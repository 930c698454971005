// The display lab itself: its scenarios, its safety rule, its write record and the parts of its
// driver and Windows model that later tests lean on.
#include "lab/display/display_lab.h"
#include "output/test_rig.h"
#include "sigweave/output/display/capability_word.h"
#include "sigweave/output/display/edid_evidence.h"
#include "sigweave/output/display/topology.h"

#include <algorithm>
#include <optional>
#include <set>

namespace SIGWEAVE::testing {
namespace {

// The bytes run least significant first, so 00-D0-46 is searched for as 46 D0 00; written in the
// printed order it would not match the bytes in the EDID.
constexpr std::byte kDolbyOui[] = {std::byte{0x46}, std::byte{0xD0}, std::byte{0x00}}; // 00-D0-46

// The struct's version field keeps its default here, which the driver accepts; a test that wants a
// refusal overwrites it on its own copy.
DvNvColorData Rgb8Full() {
    DvNvColorData data;
    data.cmd = kDvNvColorCmdSet;
    data.colorFormat = static_cast<uint8_t>(kDvNvColorFormatRgb);
    data.dynamicRange = static_cast<uint8_t>(kDvNvDynamicRangeVesa);
    data.bpc = kDvNvBpc8;
    return data;
}

// Checks the list from both sides: whatever is listed must build a machine with at least one path
// and carry a description, and the names other tests rely on must be in the list. Extra scenarios
// in the list are fine, while dropping or renaming a required one fails here.
TEST(DisplayLabScenarios, EveryNamedScenarioIsListedAndBuilds) {
    const std::set<std::string_view> required = {
        "default", "desktop-1080", "no-2160p60",  "desktop-refused-once",
        "acm-on",  "clone",        "displayport", "windows-hdr-on"};
    std::set<std::string_view> listed;
    for (const DvLabScenario& scenario : DvLabScenarios()) {
        listed.insert(scenario.name);
        CDvLabMachine machine;
        ASSERT_TRUE(DvBuildLabScenario(scenario.name, machine)) << scenario.name;
        EXPECT_FALSE(machine.paths.empty()) << scenario.name;
        EXPECT_FALSE(scenario.description.empty()) << scenario.name;
    }
    for (const std::string_view name : required) {
        EXPECT_TRUE(listed.count(name)) << name;
    }
    CDvLabMachine machine;
    // An unknown name is reported by the return value and leaves the machine without paths, so a
    // mistyped scenario can't pass for a usable one.
    EXPECT_FALSE(DvBuildLabScenario("no-such-scenario", machine));
    EXPECT_TRUE(machine.paths.empty());
}

// Each television as the driver reports it: its EDID through the driver's two calls gives the verdict
// its scenario promises, and its capability word agrees with the Dolby Vision block of that EDID.
TEST(DisplayLabScenarios, TheTelevisionsEdidAndCapabilityWordAreWhatTheScenarioPromises) {
    struct Case {
        const char* scenario;
        const char* reason;
        bool highRateProven; // 600 MHz with SCDC (or FRL): the high rates as 8-bit RGB
        bool capability2160p60;
    };
    const Case cases[] = {
        {"default", kEdidReasonRgbVerified, true, true},
        {"desktop-1080", kEdidReasonRgbVerified, true, true},
        {"desktop-refused-once", kEdidReasonRgbVerified, true, true},
        {"acm-on", kEdidReasonRgbVerified, true, true},
        {"clone", kEdidReasonRgbVerified, true, true},
        {"displayport", kEdidReasonRgbVerified, true, true},
        {"windows-hdr-on", kEdidReasonRgbVerified, true, true},
        {"no-2160p60", kEdidReasonRgbUnverified, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        CDvLabMachine machine;
        ASSERT_TRUE(DvBuildLabScenario(c.scenario, machine));
        CDvLabProcess process(machine, 9);
        CDvNvApi api;
        ASSERT_TRUE(api.Acquire(process));

        std::vector<std::byte> edid;
        uint32_t kind = 99;
        int32_t status = 99;
        ASSERT_TRUE(ReadActiveEdid(api.GetEdidData, kDvLabTvDisplayId, edid, kind, status));
        const DvEdidEvidence evidence = ParseEdidEvidence(edid);
        EXPECT_TRUE(evidence.valid);
        EXPECT_STREQ(evidence.reason, c.reason);
        EXPECT_EQ(evidence.dolbyBlocks, 1u);
        EXPECT_EQ(evidence.vsvdbVersion, 2u);
        EXPECT_GE(evidence.vsvdbInterface, 2u) << "the standard interface";
        // Holds for no-2160p60 as well, which is why the listed modes alone can't decide the
        // verdict.
        EXPECT_TRUE(evidence.rgb50 && evidence.rgb60) << "Windows lists the 2160p50/60 modes either way";
        EXPECT_EQ(evidence.scdc, c.highRateProven);
        // 594 MHz is the clock of 3840x2160 at 60 Hz as 8-bit RGB: 4400 x 2250 total pixels x 60.
        // Comparing two booleans checks both directions, so a set without proven high rates must
        // stay below it.
        EXPECT_EQ(evidence.maxTmdsMhz >= 594, c.highRateProven);

        DvNvHdrCapabilities caps;
        caps.version = kDvNvHdrCapabilitiesVersion3;
        ASSERT_EQ(api.GetHdrCapabilities(kDvLabTvDisplayId, &caps), kDvNvOk);
        const std::optional<uint32_t> word = DolbyVisionCapabilityWord(caps);
        ASSERT_TRUE(word.has_value());
        EXPECT_EQ(CapabilityVsvdbVersion(*word), evidence.vsvdbVersion);
        EXPECT_TRUE(CapabilityHasStandardInterface(*word));
        EXPECT_EQ(CapabilitySupports2160p60(*word), c.capability2160p60);
        // The EDID's Dolby block says the same about 2160p60 (bit 1 of its first byte after the OUI).
        const auto block = std::search(edid.begin(), edid.end(), std::begin(kDolbyOui), std::end(kDolbyOui));
        // Has to stop the test here, because the next line reads past the match and there is
        // nothing to read if the block is absent.
        ASSERT_NE(block, edid.end());
        // Adding 3 steps over the three OUI bytes to the first payload byte. Mask 0x02 picks bit
        // 1: a byte of 0x02 or 0x03 would claim 2160p60, 0x01 would not.
        EXPECT_EQ((std::to_integer<uint8_t>(*(block + 3)) & 0x02) != 0, c.capability2160p60);
    }
}

// The capability record: the version the driver takes, an unknown display, a set without Dolby Vision.
TEST(DisplayLabDriver, HdrCapabilitiesAnswerTheVersionThreeRecordOnly) {
    CDvLabMachine machine;
    ASSERT_TRUE(DvBuildLabScenario("default", machine));
    machine.targets[0].tv.dolbyVision = false;
    // The word is deliberately nonzero while Dolby Vision is off, so the zero expected below shows
    // that the driver model suppresses it and doesn't merely pass on an empty field.
    machine.targets[0].tv.dolbyCapabilityWord = 0x12345;
    CDvLabProcess process(machine, 9);
    CDvNvApi api;
    ASSERT_TRUE(api.Acquire(process));
    struct Case {
        const char* name;
        uint32_t version;
        uint32_t displayId;
        int32_t status;
    };
    // A version value holds the version number in its upper 16 bits and the struct size in the
    // lower 16: 0x00020040 is version 2 with 64 bytes, 0x00030044 is version 3 with 68. The third
    // row therefore fails on size alone, though its number is right.
    const Case cases[] = {
        {"version 3", kDvNvHdrCapabilitiesVersion3, kDvLabTvDisplayId, kDvNvOk},
        {"version 2", 0x00020040, kDvLabTvDisplayId, kDvNvIncompatibleStructVersion},
        {"version 3 with another size", 0x00030044, kDvLabTvDisplayId, kDvNvIncompatibleStructVersion},
        {"unknown display", kDvNvHdrCapabilitiesVersion3, 0x1234, kDvNvInvalidDisplayId},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DvNvHdrCapabilities caps;
        caps.version = c.version;
        // All ones tell the outcomes apart: an accepted call must overwrite the word with 0, and a
        // refused one must leave both fields exactly as they are.
        caps.flags = 0xFFFFFFFFu;
        caps.dolbyVisionWord = 0xFFFFFFFFu;
        EXPECT_EQ(api.GetHdrCapabilities(c.displayId, &caps), c.status);
        if (c.status == kDvNvOk) {
            EXPECT_FALSE(DolbyVisionCapabilityWord(caps).has_value()) << "a set without Dolby Vision";
            EXPECT_EQ(caps.dolbyVisionWord, 0u);
            EXPECT_NE(caps.flags & 1u, 0u) << "HDR10 (ST 2084) stays";
        } else {
            EXPECT_EQ(caps.flags, 0xFFFFFFFFu) << "a refused call fills nothing";
        }
    }
    EXPECT_EQ(api.GetHdrCapabilities(kDvLabTvDisplayId, nullptr), kDvNvInvalidArgument);
}

class DisplayLab : public DisplayFixture {
protected:
    // A re-bind as the sequences do it: enumerate afresh and find the physical target.
    bool Rebind() {
        DvDisplayIdentity identity;
        identity.gdiName = L"\\\\.\\DISPLAY1";
        identity.displayId = kDvLabTvDisplayId;
        return FindPhysicalTarget(m_api, m_system, identity);
    }
};

// Walks the rule through four writes: one with the rule off, one covered by a re-bind, one on the
// re-bind already spent, and one after a failed re-bind. A breach is reported to the handler but
// doesn't block the write, so the calls still succeed and the test counts breaches instead of
// errors.
TEST_F(DisplayLab, TheSafetyRuleWantsAFreshRebindBeforeEveryWrite) {
    Build("default");
    std::vector<std::string> breaches;
    m_machine.SetViolationHandler([&](const std::string& text) { breaches.push_back(text); });
    DvNvColorData colour = Rgb8Full();

    ASSERT_EQ(m_api.ColorControl(kDvLabTvDisplayId, &colour), kDvNvOk);
    EXPECT_TRUE(breaches.empty()) << "the rule is off until a test turns it on";

    m_player.RequireRebind(true);
    ASSERT_TRUE(Rebind());
    ASSERT_EQ(m_api.ColorControl(kDvLabTvDisplayId, &colour), kDvNvOk);
    EXPECT_TRUE(breaches.empty());
    ASSERT_EQ(m_api.ColorControl(kDvLabTvDisplayId, &colour), kDvNvOk);
    ASSERT_EQ(breaches.size(), 1u) << "one re-bind covers one write";
    EXPECT_NE(breaches[0].find("NvAPI_Disp_ColorControl"), std::string::npos) << breaches[0];

    // A topology read that misses the written target (its name unreadable) is no re-bind.
    m_machine.targets[0].targetNameReadable = false;
    EXPECT_FALSE(Rebind());
    // This goes through Windows and not the driver, showing that the rule covers desktop changes
    // too.
    ASSERT_EQ(m_player.ChangeDisplaySettingsExW(L"\\\\.\\DISPLAY1", &m_machine.sources[0].modes[0], 0),
              kDvDispChangeSuccessful);
    EXPECT_EQ(breaches.size(), 2u);

    const std::vector<DvLabWrite> writes = m_machine.Writes();
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0].call, DvLabCall::ColorControl);
    // The record notes whether a re-bind preceded the write even while the rule is off, so this
    // entry says false although it raised no breach.
    EXPECT_FALSE(writes[0].rebound);
    EXPECT_TRUE(writes[1].rebound);
    EXPECT_FALSE(writes[2].rebound);
    EXPECT_EQ(writes[3].call, DvLabCall::ChangeDisplaySettingsEx);
    // The text comes from modes[0], the mode passed above: 3840x2160 at 23 Hz with flags 0.
    EXPECT_EQ(writes[3].detail, "3840x2160@23 flags=0x0");
    EXPECT_EQ(writes[3].displayId, kDvLabTvDisplayId);
    // The values are the driver's codes and not quantities: bpc=2 is the code Rgb8Full sets for 8
    // bits per component, not two bits.
    EXPECT_EQ(writes[1].detail, "format=0 colorimetry=0 range=0 bpc=2 policy=0 depth=0");
}

// Order matters: the test-only call comes first to prove that it doesn't use up the single
// refusal, the next call meets the refusal, and the same call repeated then succeeds.
TEST_F(DisplayLab, WindowsRefusesTheFirstDesktopChangeOfThatScenarioOnly) {
    Build("desktop-refused-once");
    const DvDevModeW mode1080 = DvLabDesktopMode(1920, 1080, 60);
    EXPECT_EQ(m_player.ChangeDisplaySettingsExW(L"\\\\.\\DISPLAY1", &mode1080, kDvCdsTest),
              kDvDispChangeSuccessful)
        << "a test of the mode is no change";
    EXPECT_EQ(m_player.ChangeDisplaySettingsExW(L"\\\\.\\DISPLAY1", &mode1080, 0), kDvDispChangeFailed);
    // A refused change must leave the desktop at its old width, not half applied.
    EXPECT_EQ(m_machine.sources[0].desktop.Width(), 3840u);
    EXPECT_EQ(m_player.ChangeDisplaySettingsExW(L"\\\\.\\DISPLAY1", &mode1080, 0), kDvDispChangeSuccessful);
    DvDevModeW current;
    ASSERT_TRUE(m_player.EnumDisplaySettingsW(L"\\\\.\\DISPLAY1", kDvEnumCurrentSettings, current));
    EXPECT_EQ(current.Width(), 1920u);
    EXPECT_EQ(current.Frequency(), 60u);
    const DvDevModeW unlisted = DvLabDesktopMode(2560, 1440, 60);
    EXPECT_EQ(m_player.ChangeDisplaySettingsExW(L"\\\\.\\DISPLAY1", &unlisted, 0), kDvDispChangeBadMode);
    // The three are the refused change, the successful one and the unlisted mode, so attempts that
    // Windows turns down are recorded as well.
    EXPECT_EQ(m_machine.Writes().size(), 3u) << "the test call is not a write";
}

TEST_F(DisplayLab, AdvancedColourReadsOnBothInterfacesAndTheDriversView) {
    struct Case {
        const char* scenario;
        uint32_t build;
        uint32_t info2Rc;
        uint32_t activeColorMode;
        uint32_t legacyEnabled;
        uint32_t driverHdrMode;
        uint32_t outputMode;
    };
    // The last row repeats the default scenario on an older build, where the newer query is
    // rejected but the legacy query and the driver calls must still answer. Its active mode of 0
    // is a filler that the check below skips.
    const Case cases[] = {
        {"default", 26100, kDvErrorSuccess, kDvAdvancedColorModeSdr, 0, kDvNvHdrModeOff, kDvNvOutputModeSdr},
        {"acm-on", 26100, kDvErrorSuccess, kDvAdvancedColorModeWcg, kDvAdvancedColorEnabled, kDvNvHdrModeOff,
         kDvNvOutputModeSdr},
        {"windows-hdr-on", 26100, kDvErrorSuccess, kDvAdvancedColorModeHdr, kDvAdvancedColorEnabled,
         kDvNvHdrModeUhda, kDvNvOutputModeHdr10},
        {"default", 22631, kDvErrorInvalidParameter, 0, 0, kDvNvHdrModeOff, kDvNvOutputModeSdr},
    };
    for (const Case& c : cases) {
        CDvLabMachine machine;
        ASSERT_TRUE(DvBuildLabScenario(c.scenario, machine));
        machine.windowsBuild = c.build;
        CDvLabProcess process(machine, 9);
        CDvNvApi api;
        ASSERT_TRUE(api.Acquire(process));
        const std::string what = std::string(c.scenario) + " on build " + std::to_string(c.build);

        DvDisplayConfigGetAdvancedColorInfo2 info2;
        info2.header.adapterId = kDvLabNvidiaAdapter;
        info2.header.id = machine.targets[0].targetId;
        EXPECT_EQ(process.GetAdvancedColorInfo2(info2), c.info2Rc) << what;
        if (c.info2Rc == kDvErrorSuccess) {
            EXPECT_EQ(info2.activeColorMode, c.activeColorMode) << what;
        }
        DvDisplayConfigGetAdvancedColorInfo legacy;
        legacy.header = info2.header;
        // The header copied from the newer query brings its type and size along. Both must be
        // replaced, since they tell the call which record it was given; the adapter and target id
        // are what the copy is for.
        legacy.header.type = kDvDeviceInfoGetAdvancedColorInfo;
        legacy.header.size = sizeof(legacy);
        ASSERT_EQ(process.GetAdvancedColorInfo(legacy), kDvErrorSuccess) << what;
        EXPECT_EQ(legacy.value & kDvAdvancedColorEnabled, c.legacyEnabled) << what;

        // Left at its default command the record is a read, so this asks for the current mode
        // without changing it.
        DvNvHdrColorData hdr;
        ASSERT_EQ(api.HdrColorControl(kDvLabTvDisplayId, &hdr), kDvNvOk) << what;
        EXPECT_EQ(hdr.hdrMode, c.driverHdrMode) << what;
        uint32_t outputMode = 99;
        ASSERT_EQ(api.GetOutputMode(kDvLabTvDisplayId, &outputMode), kDvNvOk) << what;
        EXPECT_EQ(outputMode, c.outputMode) << what;
    }
}

// Switches wide colour off on the newer build, then asks for it on under the older one. Asking for
// the opposite state matters: had the refused call taken effect, wcgOn would be true at the end.
TEST_F(DisplayLab, TheModernSettersChangeStateAndTheLegacyBuildRefusesThem) {
    Build("acm-on");
    DvDisplayConfigSetWcgState wcg;
    wcg.header.adapterId = kDvLabNvidiaAdapter;
    wcg.header.id = m_machine.targets[0].targetId;
    wcg.value = 0;
    ASSERT_EQ(m_player.SetWcgState(wcg), kDvErrorSuccess);
    EXPECT_FALSE(m_machine.targets[0].wcgOn);

    m_machine.windowsBuild = 22631;
    wcg.value = 1;
    EXPECT_EQ(m_player.SetWcgState(wcg), kDvErrorInvalidParameter);
    EXPECT_FALSE(m_machine.targets[0].wcgOn);
}

// Sets Dolby Vision and reads it back through a fresh record, so the values checked come from the
// driver's state and not from the caller's own request.
TEST_F(DisplayLab, DolbyVisionModeAndColourRoundTripAndARejectedVersionChangesNothing) {
    Build("default");
    DvNvHdrColorData hdr;
    hdr.cmd = kDvNvHdrCmdSet;
    hdr.hdrMode = kDvNvHdrModeDolbyVision;
    hdr.hdrColorFormat = kDvNvColorFormatYuv444; // not a Dolby Vision link format: the driver takes RGB8 full
    ASSERT_EQ(m_api.HdrColorControl(kDvLabTvDisplayId, &hdr), kDvNvOk);
    DvNvHdrColorData read;
    ASSERT_EQ(m_api.HdrColorControl(kDvLabTvDisplayId, &read), kDvNvOk);
    EXPECT_EQ(read.hdrMode, kDvNvHdrModeDolbyVision);
    EXPECT_EQ(read.hdrColorFormat, kDvNvColorFormatRgb);
    EXPECT_EQ(read.hdrDynamicRange, kDvNvDynamicRangeVesa);
    EXPECT_EQ(read.hdrBpc, kDvNvBpc8);

    DvNvColorData wrongVersion = Rgb8Full();
    wrongVersion.version = 0x00040018;
    EXPECT_EQ(m_api.ColorControl(kDvLabTvDisplayId, &wrongVersion), kDvNvIncompatibleStructVersion);
    // The colour record is separate from the HDR one: it still holds YUV422 at 10 bits after the
    // Dolby Vision set, and the refused call, which asked for RGB at 8 bits, hasn't touched it.
    EXPECT_EQ(m_machine.targets[0].colour.colorFormat, kDvNvColorFormatYuv422);
    EXPECT_EQ(m_machine.targets[0].colour.bpc, kDvNvBpc10);
}

// The limit counts completed writes: with 1, the first write lands and returns success, and the
// process is dead right after it. Later calls fail, leave the desktop alone and add nothing to the
// write record.
TEST_F(DisplayLab, AKilledProcessChangesNothingAfterItsLastWrite) {
    Build("default");
    m_player.KillAfterWrites(1);
    DvNvColorData colour = Rgb8Full();
    ASSERT_EQ(m_api.ColorControl(kDvLabTvDisplayId, &colour), kDvNvOk);
    EXPECT_TRUE(m_player.Dead());
    const DvDevModeW mode1080 = DvLabDesktopMode(1920, 1080, 60);
    EXPECT_NE(m_player.ChangeDisplaySettingsExW(L"\\\\.\\DISPLAY1", &mode1080, 0), kDvDispChangeSuccessful);
    EXPECT_EQ(m_machine.sources[0].desktop.Width(), 3840u);
    EXPECT_EQ(m_machine.Writes().size(), 1u);

    // Another process on the machine carries on and sees the dead one's write.
    CDvLabProcess guard(m_machine, 5);
    CDvNvApi guardApi;
    ASSERT_TRUE(guardApi.Acquire(guard));
    DvNvColorData read;
    ASSERT_EQ(guardApi.ColorControl(kDvLabTvDisplayId, &read), kDvNvOk);
    // Colour state belongs to the machine and not to the process that set it, so the guard reads
    // the RGB format through its own driver table.
    EXPECT_EQ(read.colorFormat, kDvNvColorFormatRgb);
}

// Uses the standard test message "abc", whose SHA-256 digest starts with BA and ends with AD.
// Checking both ends also shows that all 32 bytes were filled, because the buffer starts as zeros.
TEST_F(DisplayLab, TheHashIsSha256) {
    Build("default");
    const std::string text = "abc";
    std::array<std::byte, 32> digest{};
    ASSERT_EQ(m_player.Sha256(std::as_bytes(std::span(text.data(), text.size())), digest), kDvErrorSuccess);
    EXPECT_EQ(std::to_integer<int>(digest[0]), 0xBA);
    EXPECT_EQ(std::to_integer<int>(digest[31]), 0xAD);
}

} // namespace
} // namespace SIGWEAVE::testing
