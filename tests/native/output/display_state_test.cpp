// The display-state snapshot on the display lab: every class with its cause, what is not queried,
// the fingerprint and the manual SDR authorisation.
#include "output/test_rig.h"
#include "sigweave/output/colour/advanced_colour.h"
#include "sigweave/output/colour/display_fingerprint.h"

#include <gtest/gtest.h>

#include <functional>

namespace SIGWEAVE::TEST {
namespace {

// Makes the given kind of call answer with a status of the row's choosing. Occurrence 0 stands for
// every such call and not for one in particular. The status is 64 bits wide and carries driver
// errors such as kDvNvError as well as the plain 2 given for ReadUbr.
void FailCall(CDvLabMachine& machine, DvLabCall call, int64_t status) {
    DvLabFault fault;
    fault.call = call;
    fault.occurrence = 0;
    fault.status = status;
    machine.AddFault(fault);
}

// One row of the classification table: a lab scenario, an edit to it, and the full snapshot
// expected. The expected numbers are written out rather than named, so a changed constant shows up
// as a failure.
struct ClassCase {
    const char* name;
    const char* scenario;
    // Runs after the rig is built and before the snapshot. It must hold a callable, since calling
    // an empty std::function throws; rows with nothing to change pass NoChange.
    std::function<void(CDvLabMachine&)> change;
    int eligibility;
    const char* reason;
    int colourSource;
    // -1 means the Windows state could not be read, and the clone row expects -2. In the driver
    // and DXGI fields below, -1 likewise marks a value that was not obtained, whether the query
    // failed or was never made.
    int windowsMode;
    int driverHdrMode;
    int driverOutputMode;
    int dxgi;
};

void NoChange(CDvLabMachine&) {}

// Changes what every DXGI walk finds.
template <class Change>
void ChangeDxgi(CDvLabMachine& machine, Change change) {
    DvLabFault fault;
    fault.call = DvLabCall::DxgiOutputs;
    fault.occurrence = 0;
    // The callback runs later, during the snapshot, so it holds its own copy of change. The cast
    // of the answer is valid only because the fault is tied to DxgiOutputs, whose answer is this
    // vector.
    fault.after = [change](CDvLabMachine&, void* answer) {
        auto& outputs = *static_cast<std::vector<DvDxgiOutputDesc>*>(answer);
        // The callers index outputs[0] without a check of their own, so an empty list has to be
        // stopped here.
        if (!outputs.empty()) {
            change(outputs);
        }
    };
    machine.AddFault(fault);
}

// Holds no state. The rig is built in the test body because its scenario comes with the parameter.
class SnapshotClasses : public ::testing::TestWithParam<ClassCase> {};

TEST_P(SnapshotClasses, ClassifiesTheDisplayWithItsCause) {
    const ClassCase& c = GetParam();
    TestRig rig(c.scenario);
    c.change(rig.machine);
    // Starts zeroed, so each -1 or -2 that a row expects must have been written by the snapshot
    // itself.
    DvDisplayState state{};
    // The class is handed out twice, as the return value and in the state, and the two have to
    // agree.
    EXPECT_EQ(rig.Snapshot(state), c.eligibility);
    EXPECT_EQ(state.eligibility, c.eligibility);
    EXPECT_STREQ(state.reason, c.reason);
    EXPECT_EQ(state.colourSource, c.colourSource);
    EXPECT_EQ(state.windowsColourMode, c.windowsMode);
    EXPECT_EQ(state.driverHdrMode, c.driverHdrMode);
    EXPECT_EQ(state.driverOutputMode, c.driverOutputMode);
    EXPECT_EQ(state.dxgiColourSpace, c.dxgi);
    EXPECT_EQ(rig.ColourWrites() + rig.machine.Writes().size(), 0u); // the snapshot never changes anything
}

// After the edit a row gives class, reason, colour source, Windows mode, driver HDR mode, driver
// output mode and DXGI colour space. In DolbyVisionOn, for example, Windows reads 0 from source 1
// but the driver's HDR mode is 7, so the class is 3, a conflict. The names become test names and
// so must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Classes, SnapshotClasses,
    ::testing::Values(
        ClassCase{"Sdr", "default", NoChange, 0, "sdr-verified", 1, 0, 0, 0, 0},
        ClassCase{"SdrLegacy", "legacy-windows", NoChange, 0, "sdr-verified", 2, 0, 0, 0, 0},
        ClassCase{"DriverSdrSignalling", "default",
                  [](CDvLabMachine& m) { m.targets[0].hdrMode = kDvNvHdrModeSdr; }, 0, "sdr-verified", 1, 0, 4, 0,
                  0},
        ClassCase{"AcmWithSdrOutput", "acm-on", NoChange, 0, "sdr-acm-verified", 1, 1, 0, 0, 0},
        ClassCase{"WindowsUnreadSdrOutput", "colour-unread", NoChange, 0, "sdr-fallback-verified", 3, -1, 0, 0, 0},
        ClassCase{"WindowsHdr", "windows-hdr-on", NoChange, 1, "windows-hdr-on", 1, 2, -1, -1, -1},
        ClassCase{"WindowsHdrWithoutNvidia", "windows-hdr-on", [](CDvLabMachine& m) { m.driverInstalled = false; },
                  1, "windows-hdr-on", 1, 2, -1, -1, -1},
        ClassCase{"AcmWithoutDxgi", "acm-on", DvLabHideDxgiOutputs, 2, "wcg-output-unverified", 1, 1, 0, 0, -1},
        ClassCase{"AcmWithTwoDxgiOutputsOfTheName", "acm-on",
                  [](CDvLabMachine& m) { ChangeDxgi(m, [](auto& outputs) { outputs.push_back(outputs[0]); }); }, 2,
                  "wcg-output-unverified", 1, 1, 0, 0, -1},
        ClassCase{"AcmWithTheOutputOffTheDesktop", "acm-on",
                  [](CDvLabMachine& m) { ChangeDxgi(m, [](auto& outputs) { outputs[0].attachedToDesktop = false; }); },
                  2, "wcg-output-unverified", 1, 1, 0, 0, -1},
        ClassCase{"AcmWithAnUnreadableOutput", "acm-on",
                  [](CDvLabMachine& m) {
                      // The literal does not fit a signed 32-bit value, hence the cast. The result
                      // is negative, as a failed HRESULT is, and the output then counts as
                      // unverified although it was listed.
                      ChangeDxgi(m, [](auto& outputs) { outputs[0].desc1Result = static_cast<int32_t>(0x80004002u); });
                  },
                  2, "wcg-output-unverified", 1, 1, 0, 0, -1},
        ClassCase{"AcmWithAStaleDxgiFactory", "acm-on",
                  [](CDvLabMachine& m) { m.dxgiAdaptersChangeDuringWalk = true; }, 2, "wcg-output-unverified", 1, 1,
                  0, 0, -1},
        ClassCase{"WindowsUnreadWithAStaleDxgiFactory", "colour-unread",
                  [](CDvLabMachine& m) { m.dxgiAdaptersChangeDuringWalk = true; }, 5, "hdr-state-unknown-eligible",
                  0, -1, 0, 0, -1},
        ClassCase{"AcmDxgiOtherCase", "acm-on",
                  [](CDvLabMachine& m) {
                      // Writes the same device name in lower case. The row stays in class 0 with
                      // DXGI read as 0, so the output is matched to its source without regard to
                      // case.
                      ChangeDxgi(m, [](auto& outputs) { (void)DvUnitsFromWide(L"\\\\.\\display1", outputs[0].deviceName); });
                  },
                  0, "sdr-acm-verified", 1, 1, 0, 0, 0},
        ClassCase{"AcmDriverUnread", "acm-on",
                  [](CDvLabMachine& m) { FailCall(m, DvLabCall::GetOutputMode, kDvNvError); }, 2,
                  "wcg-output-unverified", 1, 1, 0, -1, 0},
        ClassCase{"DolbyVisionOn", "dolby-vision-on", NoChange, 3, "output-state-conflict", 1, 0, 7, 0, 0},
        ClassCase{"DriverHdr10Output", "default",
                  [](CDvLabMachine& m) { m.targets[0].outputMode = kDvNvOutputModeHdr10; }, 3,
                  "output-state-conflict", 1, 0, 0, 1, 0},
        ClassCase{"DxgiHdr10", "default",
                  [](CDvLabMachine& m) {
                      // This changes the source itself and not the DXGI answer, so the walk
                      // reports it by the normal route. Windows and the driver still say SDR, and
                      // this one reading is enough for a conflict.
                      m.sources[0].dxgiColourSpace = static_cast<int32_t>(kDvDxgiColorSpaceRgbFullG2084P2020);
                  },
                  3, "output-state-conflict", 1, 0, 0, 0, 2},
        ClassCase{"Clone", "clone", NoChange, 4, "target-unverified", 0, -2, -1, -1, -1},
        ClassCase{"DisplayPort", "displayport", NoChange, 4, "target-unverified", 1, 0, -1, -1, -1},
        ClassCase{"NoDriver", "default", [](CDvLabMachine& m) { m.driverInstalled = false; }, 4,
                  "target-unverified", 1, 0, -1, -1, -1},
        ClassCase{"RenamedBetweenLookups", "default",
                  [](CDvLabMachine& m) {
                      // Windows renames the source after the driver read: the target check fails.
                      DvLabFault rename;
                      // The rename hangs on the DXGI walk, which follows the driver reads. That is
                      // why the row still expects 0 in the driver and DXGI columns, and the class
                      // alone tells that the target no longer holds.
                      rename.call = DvLabCall::DxgiOutputs;
                      rename.after = [](CDvLabMachine& machine, void*) {
                          machine.RenameSource(0, L"\\\\.\\DISPLAY2");
                      };
                      m.AddFault(rename);
                  },
                  4, "target-unverified", 1, 0, 0, 0, 0},
        ClassCase{"DriverUnread", "default",
                  [](CDvLabMachine& m) { FailCall(m, DvLabCall::HdrColorControl, kDvNvError); }, -1,
                  "color-state-unavailable", 1, 0, -1, 0, 0},
        ClassCase{"UnknownWithoutDriverVersion", "colour-unknown",
                  [](CDvLabMachine& m) { m.missingEntries.push_back(kDvNvIdGetDriverAndBranchVersion); }, -1,
                  "color-state-unavailable", 0, -1, 0, 0, -1},
        ClassCase{"UnknownWithoutUbr", "colour-unknown",
                  [](CDvLabMachine& m) { FailCall(m, DvLabCall::ReadUbr, 2); }, -1, "color-state-unavailable", 0,
                  -1, 0, 0, -1},
        ClassCase{"UnknownEligibleOnceAuthorized", "colour-unknown", NoChange, 5, "hdr-state-unknown-eligible", 0,
                  -1, 0, 0, -1}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The call counts are the test here, since the class alone would not show a needless query. A
// LoadModule count of 0 means that the driver library was not even loaded.
TEST(Snapshot, AClonedOrHdrDisplayIsNeitherAskedOfTheDriverNorOfDxgi) {
    for (const char* scenario : {"clone", "windows-hdr-on"}) {
        TestRig rig(scenario);
        DvDisplayState state{};
        rig.Snapshot(state);
        EXPECT_EQ(rig.machine.CallCount(DvLabCall::LoadModule), 0u) << scenario;
        EXPECT_EQ(rig.machine.CallCount(DvLabCall::HdrColorControl), 0u) << scenario;
        EXPECT_EQ(rig.machine.CallCount(DvLabCall::GetOutputMode), 0u) << scenario;
        EXPECT_EQ(rig.machine.CallCount(DvLabCall::DxgiOutputs), 0u) << scenario;
    }
}

TEST(Snapshot, WithoutADisplayStackEverythingReadsUnread) {
    TestRig rig("default");
    // A copy, so clearing its display pointer leaves the rig's own system whole. The session below
    // uses the copy together with the rig's context.
    DvSystem bare = rig.system;
    bare.display = nullptr; // a native production context
    CDvDisplaySession session(bare, rig.context);
    DvDisplayState state{};
    EXPECT_EQ(SnapshotDisplayState(session, kTvName, state), kDvIneligibleTarget);
    EXPECT_STREQ(state.reason, "target-unverified");
    EXPECT_EQ(state.windowsColourMode, -1);
    // Only the return value of ReadWcg is checked, and -1 is the answer for a state that cannot be
    // read. These two variables merely give it somewhere to write.
    bool enabled = true;
    int mode = 0;
    EXPECT_EQ(ReadWcg(session, kTvName, enabled, mode), -1);
    EXPECT_FALSE(SetWcg(session, kTvName, false));
    // The missing display stack ends each of the calls above before the driver is loaded.
    EXPECT_EQ(rig.machine.CallCount(DvLabCall::LoadModule), 0u);
}

TEST(Snapshot, NamesTheTargetWithItsEdidIdsAndCutsTheTexts) {
    TestRig rig("default");
    DvDisplayState state{};
    rig.Snapshot(state);
    // As large as the state's target field, whose last index is 95. The EDID ids are printed as
    // four lowercase hex digits each, padded with zeros.
    char expected[96];
    std::snprintf(expected, sizeof(expected), "\\\\.\\DISPLAY1 [%04x:%04x]",
                  rig.machine.targets[0].tv.edidManufactureId, rig.machine.targets[0].tv.edidProductCodeId);
    EXPECT_STREQ(state.target, expected);

    TestRig unknown("default");
    // 120 characters are more than the field can take. It keeps the first 95 and a terminator,
    // which leaves no room for the ids in brackets.
    const std::wstring longName(120, L'X');
    // The state still holds the first rig's result, so the checks below also show that a failed
    // lookup overwrites the earlier text and class.
    unknown.Snapshot(state, longName);
    EXPECT_EQ(state.eligibility, kDvIneligibleTarget);
    // Built with an explicit length, so the comparison covers all 95 characters and does not
    // depend on the terminator, which is checked on its own.
    EXPECT_EQ(std::string(state.target, sizeof(state.target) - 1), std::string(95, 'X'));
    EXPECT_EQ(state.target[95], '\0');
}

// ---- the fingerprint ----

TEST(Fingerprint, TextHasTheTagAndTwelveCountedFields) {
    // Each field is written as its length, a colon, its text and a bar, with numbers in decimal:
    // 0x6D1E is 27934 and becomes "5:27934|". The counts keep neighbouring fields from running
    // into each other, and they count characters after the C++ escapes, so the path has 17.
    DvFingerprintInputs inputs;
    inputs.physicalPath = L"\\\\?\\DISPLAY#GSM#1";
    inputs.edidManufactureId = 0x6D1E;
    inputs.edidProductCodeId = 33745;
    inputs.connectorInstance = 1;
    inputs.driverVersion = 56614;
    inputs.adapterDeviceId = L"PCI\\VEN_10DE";
    inputs.adapterDeviceKey = L"\\Registry\\0000";
    inputs.branch = "r565_90";
    inputs.windows = {10, 0, 26100};
    inputs.ubr = 4460;
    // The text is spelled out in full because the digest is taken from it. A new order, tag or
    // number format would give every display another fingerprint, and earlier authorisations would
    // stop matching.
    const std::u16string expected =
        u"lumaforge|sdrauth|r1|17:\\\\?\\DISPLAY#GSM#1|5:27934|5:33745|1:1|5:56614|"
        u"12:PCI\\VEN_10DE|14:\\Registry\\0000|7:r565_90|2:10|1:0|5:26100|4:4460|";
    EXPECT_EQ(DvFingerprintText(inputs), expected);
}

// In this encoding "abc" is the six bytes 61 00 62 00 63 00, so the digest is not the familiar one
// of the three-byte string. Hashing narrow text or big-endian units would fail here.
TEST(Fingerprint, IsTheSha256OfTheUtf16LittleEndianText) {
    TestRig rig("default");
    EXPECT_EQ(DvFingerprintDigest(rig.process, u"abc"),
              "13e228567e8249fce53337f25d7970de3bd68ab2653424c7b8f9fd05e33caedf");
}

// A display whose Windows state is unread and that DXGI does not list: class 5 until the user vouches
// for its fingerprint, then 0 until the driver or Windows changes.
struct UpdateCase {
    const char* name;
    std::function<void(CDvLabMachine&)> update;
};

class FingerprintUpdates : public ::testing::TestWithParam<UpdateCase> {};

// Walks through the life of an authorisation: unknown, vouched for, accepted, then unknown again
// after one update. The early steps are asserted, because the later ones mean nothing without
// them.
TEST_P(FingerprintUpdates, AnUpdateReturnsTheAuthorizedDisplayToUnknown) {
    TestRig rig("colour-unknown");
    DvDisplayState state{};
    DvSnapshotDetail detail;
    ASSERT_EQ(rig.Snapshot(state, kTvName, &detail), kDvEligibleOnceAuthorized);
    ASSERT_TRUE(DvIsFingerprintText(detail.fingerprint)) << detail.fingerprint;
    // A copy is needed because every later snapshot writes its own fingerprint into detail.
    const std::string before = detail.fingerprint;

    ASSERT_TRUE(rig.context.Authorization().Authorize(kTvName, before));
    EXPECT_EQ(rig.Snapshot(state, kTvName, &detail), kDvEligibleSdr);
    EXPECT_STREQ(state.reason, "sdr-manual-authorized");
    EXPECT_EQ(state.colourSource, kDvColourSourceFallback);
    EXPECT_EQ(detail.fingerprint, before); // stable while nothing changes

    // One value of the machine changes and the authorisation itself is left alone. The next
    // snapshot forms another fingerprint, which no longer equals the authorised one, so the class
    // goes from 0 back to 5.
    GetParam().update(rig.machine);
    EXPECT_EQ(rig.Snapshot(state, kTvName, &detail), kDvEligibleOnceAuthorized);
    EXPECT_STREQ(state.reason, "hdr-state-unknown-eligible");
    EXPECT_TRUE(DvIsFingerprintText(detail.fingerprint));
    EXPECT_NE(detail.fingerprint, before);
}

// Each row alters a single fingerprint input, so a field dropped from the text is reported under
// its own test name. A new input needs a row here to be covered.
INSTANTIATE_TEST_SUITE_P(
    Updates, FingerprintUpdates,
    ::testing::Values(UpdateCase{"Driver", [](CDvLabMachine& m) { m.driverVersion = 57202; }},
                      UpdateCase{"DriverBranch", [](CDvLabMachine& m) { m.branch = "r570_00"; }},
                      UpdateCase{"WindowsBuild", [](CDvLabMachine& m) { m.windowsBuild = 26200; }},
                      UpdateCase{"WindowsCumulativeUpdate", [](CDvLabMachine& m) { m.ubr += 1; }},
                      UpdateCase{"Adapter",
                                 [](CDvLabMachine& m) {
                                     m.sources[0].adapterDeviceId =
                                         L"PCI\\VEN_10DE&DEV_2684&SUBSYS_16F110DE&REV_A1";
                                 }},
                      UpdateCase{"Connector",
                                 [](CDvLabMachine& m) { m.targets[0].tv.connectorInstance = 3; }}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Two rigs built from one scenario stand for two runs on the same machine. The final check for a
// non-empty text matters because two missing fingerprints would compare equal as well.
TEST(Fingerprint, DependsOnTheMachineNotOnTheProcess) {
    TestRig first("colour-unknown");
    TestRig second("colour-unknown");
    DvDisplayState state{};
    DvSnapshotDetail a;
    DvSnapshotDetail b;
    first.Snapshot(state, kTvName, &a);
    second.Snapshot(state, kTvName, &b);
    EXPECT_EQ(a.fingerprint, b.fingerprint);
    EXPECT_FALSE(a.fingerprint.empty());
}

TEST(Fingerprint, GathersWhatTheMachineHolds) {
    TestRig rig("colour-unknown");
    rig.machine.driverVersion = 57202;
    rig.machine.branch = "r570_97";
    rig.machine.windowsBuild = 26200;
    // With its bytes swapped, 0x122C would be 0x2C12, which is 11282.
    rig.machine.ubr = 4652; // 0x122C: a byte-order slip reads another number
    // A second display on its own adapter comes first in Windows' list; the TV's adapter is the second.
    DvLabSource other = rig.machine.sources[0];
    // The copy gets its own id, name and adapter. The adapter strings must differ from the
    // television's, or the test could not tell which of the two was gathered.
    other.sourceId = 1;
    other.gdiName = L"\\\\.\\DISPLAY2";
    other.adapterDeviceId = L"PCI\\VEN_8086&DEV_A780&SUBSYS_7D251462&REV_04";
    other.adapterDeviceKey = L"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\{"
                             L"11111111-2222-3333-4444-555555555555}\\0000";
    const std::size_t second = rig.machine.AddSource(other);
    const std::size_t secondTv =
        rig.machine.AddTarget(DvLabDolbyVisionTv(0x1200, kDvLabSecondTvDisplayId, 0));
    // Inserted at the front, so code that takes the first path's adapter instead of looking up the
    // television's name would return the wrong device id and key.
    rig.machine.paths.insert(rig.machine.paths.begin(), DvLabPath{second, secondTv});
    // Bound only after AddSource, since adding to the source list may move its elements. The
    // assertion after it makes sure that index 0 is still the television.
    const DvLabSource& tv = rig.machine.sources[0];
    ASSERT_EQ(tv.gdiName, kTvName);

    // The driver has to be acquired first, because the driver version and the branch are read
    // through the session.
    ASSERT_TRUE(rig.session.AcquireDriver());
    // These four values are supplied by the caller and must come back unchanged. The rest of the
    // inputs are looked up on the machine.
    const DvFingerprintTarget target{L"\\\\?\\DISPLAY#GSM83D1#1", 0x6D1E, 33745, 2};
    DvFingerprintInputs inputs;
    ASSERT_TRUE(DvGatherFingerprintInputs(rig.session, kTvName, target, inputs));
    EXPECT_EQ(inputs.physicalPath, target.physicalPath);
    EXPECT_EQ(inputs.edidManufactureId, 0x6D1E);
    EXPECT_EQ(inputs.edidProductCodeId, 33745);
    EXPECT_EQ(inputs.connectorInstance, 2u);
    EXPECT_EQ(inputs.driverVersion, 57202u);
    EXPECT_EQ(inputs.branch, "r570_97");
    EXPECT_EQ(inputs.adapterDeviceId, tv.adapterDeviceId);
    EXPECT_EQ(inputs.adapterDeviceKey, tv.adapterDeviceKey);
    EXPECT_EQ(inputs.windows.major, 10u);
    EXPECT_EQ(inputs.windows.minor, 0u);
    EXPECT_EQ(inputs.windows.build, 26200u);
    EXPECT_EQ(inputs.ubr, 4652u);
}

// ---- the authorisation store's answers ----

constexpr std::wstring_view kOther = L"\\\\.\\DISPLAY2";
// Both tokens have the accepted form, 64 lowercase hex digits, so a refusal in the tests below
// comes from the comparison and not from the format.
const std::string kTokenA(64, 'a');
const std::string kTokenB(64, 'b');

TEST(SdrAuthorization, AnswersYesOnlyForTheAuthorizedDisplayAndToken) {
    struct Step {
        const char* what;
        std::wstring_view name;
        std::string token;
        // Passed on as the last argument of Report. It says that the display was found eligible
        // without any token, which lets an authorisation survive a report that carries none.
        bool verifiedWithoutToken;
        bool answer;
    };
    // After each report, whether the authorisation of (TV, token A) is still in force.
    struct Case {
        const char* name;
        Step report;
        bool stillAuthorized;
    };
    // The answer and the survival of the authorisation are separate. An eligible report without a
    // token is answered no, yet the authorisation stays. Another token or another display ends it,
    // even when that display is eligible.
    const Case cases[] = {
        {"same pair", {"", kTvName, kTokenA, false, true}, true},
        {"same pair, other case", {"", L"\\\\.\\display1", kTokenA, false, true}, true},
        {"another token", {"", kTvName, kTokenB, false, false}, false},
        {"another display", {"", kOther, kTokenA, false, false}, false},
        {"no token, eligible without one", {"", kTvName, "", true, false}, true},
        {"no token, not eligible", {"", kTvName, "", false, false}, false},
        {"no token, another display eligible", {"", kOther, "", true, false}, false},
    };
    for (const Case& c : cases) {
        DvSdrAuthorization store;
        ASSERT_TRUE(store.Authorize(kTvName, kTokenA));
        // Report is a question and an update in one: it answers for this pair and may withdraw the
        // authorisation. Each row therefore starts with a fresh store.
        EXPECT_EQ(store.Report(c.report.name, c.report.token, 1000, c.report.verifiedWithoutToken),
                  c.report.answer)
            << c.name;
        EXPECT_EQ(store.IsAuthorized(kTvName, kTokenA), c.stillAuthorized) << c.name;
        // Asked last because it may change the store too. Once withdrawn, the authorisation does
        // not return when the original pair is reported again.
        EXPECT_EQ(store.Report(kTvName, kTokenA, 1001, false), c.stillAuthorized) << c.name;
    }
}

TEST(SdrAuthorization, AcceptsOnlyLowercaseHexTokensAndClears) {
    DvSdrAuthorization store;
    std::string upper(64, 'A');
    EXPECT_FALSE(store.Authorize(kTvName, upper));
    // The lengths 63 and 65 lie on either side of the required 64. The next string has the right
    // length but ends in a letter that is not a hex digit.
    EXPECT_FALSE(store.Authorize(kTvName, std::string(63, 'a')));
    EXPECT_FALSE(store.Authorize(kTvName, std::string(65, 'a')));
    EXPECT_FALSE(store.Authorize(kTvName, std::string(63, 'a') + "g"));
    EXPECT_FALSE(store.Authorize(L"", kTokenA));
    EXPECT_FALSE(store.Report(kTvName, upper, 0, false));
    EXPECT_TRUE(store.Authorize(kTvName, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    store.Clear();
    EXPECT_FALSE(
        store.Report(kTvName, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", 0, false));
}

TEST(SdrAuthorization, HandsOutTheLastSnapshotsTokenFor30Seconds) {
    DvSdrAuthorization store;
    std::array<char, kDvFingerprintChars + 1> out{};
    EXPECT_FALSE(store.FetchLast(kTvName, 0, out)); // no snapshot yet
    (void)store.Report(kTvName, kTokenB, 5000, false);
    // 35000 minus 5000 is exactly 30000 ms, which still counts, while one millisecond more is
    // refused below. The name is given in another case on purpose, as the lookup ignores case.
    ASSERT_TRUE(store.FetchLast(L"\\\\.\\display1", 35000, out));
    EXPECT_EQ(std::string(out.data()), kTokenB);
    EXPECT_FALSE(store.FetchLast(kTvName, 35001, out)); // too old
    EXPECT_FALSE(store.FetchLast(kOther, 6000, out));   // another display
    (void)store.Report(kTvName, "", 6000, true);        // the last snapshot formed none
    // Age is not the reason here, since the report was made at the same tick. A report without a
    // token replaces the earlier one, so token B must not be handed out again.
    EXPECT_FALSE(store.FetchLast(kTvName, 6000, out));
}

TEST(SdrAuthorization, SnapshotsReportTheirDisplayAndTick) {
    TestRig rig("colour-unknown");
    // Moves the clock well away from zero. A snapshot that reported tick 0 instead of the current
    // time would be more than 30 seconds old at the fetch below.
    rig.clock.AdvanceMs(40000);
    DvDisplayState state{};
    DvSnapshotDetail detail;
    rig.Snapshot(state, kTvName, &detail);
    std::array<char, kDvFingerprintChars + 1> out{};
    ASSERT_TRUE(rig.context.Authorization().FetchLast(kTvName, rig.clock.TickMs() + 30000, out));
    EXPECT_EQ(std::string(out.data()), detail.fingerprint);
    EXPECT_FALSE(rig.context.Authorization().FetchLast(kTvName, rig.clock.TickMs() + 30001, out));

    // A verified-SDR snapshot of the authorised display keeps the authorisation; a failing one drops it.
    ASSERT_TRUE(rig.context.Authorization().Authorize(kTvName, detail.fingerprint));
    // A second rig whose display is verified as SDR without any token. Authorising only needs a
    // name and a well-formed token, so the fingerprint of the first rig will do.
    TestRig sdr("default");
    (void)sdr.context.Authorization().Authorize(kTvName, detail.fingerprint);
    sdr.Snapshot(state);
    EXPECT_EQ(state.eligibility, kDvEligibleSdr);
    EXPECT_TRUE(sdr.context.Authorization().IsAuthorized(kTvName, detail.fingerprint));
    // The driver now reports Dolby Vision while Windows reports SDR. The display is no longer
    // eligible, so this snapshot withdraws the authorisation that the previous one kept.
    sdr.machine.targets[0].hdrMode = kDvNvHdrModeDolbyVision;
    sdr.Snapshot(state);
    EXPECT_FALSE(sdr.context.Authorization().IsAuthorized(kTvName, detail.fingerprint));
}

} // namespace
} // namespace SIGWEAVE::TEST
