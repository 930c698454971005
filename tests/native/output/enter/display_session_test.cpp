// One player's output session on the display lab, killed at every display write it makes: a kill
// during the entry is undone by the exit guard from the disk alone, a kill during a rollback or the
// leave (whose restore marker blocks automatic retries by design) by the explicit restore; the
// television always ends exactly as it was, with no journal left and every write on it.
#include "lab/display/lab_scenarios.h"
#include "lab/display/lab_television.h"
#include "lab/edid/edid_builder.h"
#include "lab/session/display_session_run.h"
#include "platform/temp_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace SIGWEAVE::testing {
namespace {

DvLabDisplayReport RunSession(const DvLabDisplayRequest& request) {
    CTempFolder drive;
    return DvLabRunDisplaySession(drive.Path(), request);
}

void ExpectAsItWas(const DvLabDisplayReport& report) {
    EXPECT_TRUE(report.error.empty()) << report.error;
    EXPECT_TRUE(report.restored) << "before: " << DvLabDescribe(report.original)
                                 << "\nafter:  " << DvLabDescribe(report.final);
    EXPECT_EQ(report.journal, "absent");
    EXPECT_TRUE(report.violations.empty()) << report.violations.front();
}

struct Session {
    const char* scenario;
    double fps;
    uint32_t enteredMilliHz;
};

class KillPoints : public ::testing::TestWithParam<Session> {};

TEST_P(KillPoints, EveryDisplayWriteOfTheSessionIsRecoverable) {
    DvLabDisplayRequest request;
    request.scenario = GetParam().scenario;
    request.fps = GetParam().fps;
    const DvLabDisplayReport whole = RunSession(request);
    ExpectAsItWas(whole);
    ASSERT_TRUE(whole.entered);
    EXPECT_EQ(whole.entered->refreshMilliHz, GetParam().enteredMilliHz);
    EXPECT_EQ(whole.entered->tag, 0x1B00u);
    EXPECT_EQ(whole.recoveredBy, "leave");
    EXPECT_TRUE(whole.restoredEventSet);
    ASSERT_FALSE(whole.writes.empty());
    EXPECT_EQ(whole.writes.back().phase, "leave");

    for (const DvLabDisplayWrite& at : whole.writes) {
        SCOPED_TRACE("killed after write " + std::to_string(at.n) + " (" + at.call + ", " + at.phase + ")");
        request.killAt = at.n;
        const DvLabDisplayReport killed = RunSession(request);
        ExpectAsItWas(killed);
        EXPECT_EQ(killed.killedAt, at.n);
        // The session up to the kill is the same session.
        ASSERT_GE(killed.writes.size(), at.n);
        for (uint64_t n = 1; n <= at.n; ++n) {
            EXPECT_EQ(killed.writes[n - 1].call, whole.writes[n - 1].call);
            EXPECT_EQ(killed.writes[n - 1].phase, whole.writes[n - 1].phase);
        }
        for (std::size_t i = at.n; i < killed.writes.size(); ++i) {
            EXPECT_TRUE(killed.writes[i].phase == "guard" || killed.writes[i].phase == "explicit")
                << killed.writes[i].phase;
        }
        EXPECT_EQ(killed.recoveredBy, at.phase == "enter" ? "guard" : "explicit");
        // The guard that restored says so to whoever waits for this player's output; a guard that found
        // the restore blocked does not (the explicit restore is another process, which knows no player).
        EXPECT_EQ(killed.restoredEventSet, killed.recoveredBy == "guard");
    }
}

INSTANTIATE_TEST_SUITE_P(Sessions, KillPoints,
                         ::testing::Values(Session{"default", 23.976, 23976},
                                           // the first attempt fails and is retried at 24 Hz
                                           Session{"desktop-refused-once", 23.976, 24000},
                                           // WCG on: the entry switches it off, the restores on again
                                           Session{"acm-on", 23.976, 23976}),
                         [](const auto& param) {
                             std::string name = param.param.scenario;
                             std::erase(name, '-');
                             return name;
                         });

TEST(PlayerSession, TheStatusesAreWhatThePlayerSawFromSwvOutput) {
    struct Case {
        const char* scenario;
        double fps;
        std::vector<std::string> statuses;
    };
    const Case cases[] = {
        {"default", 23.976, {"switching", "on", "leaving", "off"}},
        {"acm-on", 23.976, {"switching", "carrier", "on", "leaving", "off"}},
        {"no-2160p60", 59.94, {"switching", "mapped", "off"}},
        {"windows-hdr-on", 23.976, {"switching", "rejected", "off"}},
    };
    for (const Case& c : cases) {
        DvLabDisplayRequest request;
        request.scenario = c.scenario;
        request.fps = c.fps;
        const DvLabDisplayReport report = RunSession(request);
        // Once the carrier is confirmed the worker goes on switching on its own thread: whether the next
        // frame still finds it switching depends on which of the two threads the system runs first when
        // both wake at the same virtual moment, so that one "switching" may or may not be seen.
        std::vector<std::string> seen = report.statuses;
        for (std::size_t i = 1; i + 1 < seen.size(); ++i) {
            if (seen[i - 1] == "carrier" && seen[i] == "switching") {
                seen.erase(seen.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        EXPECT_EQ(seen, c.statuses) << c.scenario;
        EXPECT_TRUE(report.restored) << c.scenario;
    }
}

TEST(PlayerSession, AKillPastTheLastWriteIsNoKill) {
    DvLabDisplayRequest request;
    request.killAt = 1000;
    const DvLabDisplayReport report = RunSession(request);
    ExpectAsItWas(report);
    EXPECT_FALSE(report.killedAt);
    EXPECT_EQ(report.recoveredBy, "leave");
}

TEST(PlayerSession, AColourTheDriverWillNotPutBackEndsColourOnlyPending) {
    DvLabDisplayRequest request;
    request.setUp = [](CDvLabMachine& machine) {
        // The entry's colour set (after its two reads) is the last the driver takes.
        machine.AddFault({.call = DvLabCall::ColorControl,
                          .occurrence = 3,
                          .status = std::nullopt,
                          .before = {},
                          .after = [](CDvLabMachine& m, void*) { m.targets[0].colourSettable = false; }});
    };
    const DvLabDisplayReport report = RunSession(request);
    ASSERT_TRUE(report.entered);
    EXPECT_EQ(report.journal, "colour-only-pending");
    EXPECT_FALSE(report.restored);
    EXPECT_FALSE(report.recoveredBy);
    for (const DvLabDisplayWrite& write : report.writes) {
        EXPECT_NE(write.phase, "explicit"); // left to the next session, not to a person
    }
    // Everything but the colour is back.
    DvLabMachineState expected = report.original;
    expected.colourFormat = report.final.colourFormat;
    expected.colorimetry = report.final.colorimetry;
    expected.dynamicRange = report.final.dynamicRange;
    expected.bpc = report.final.bpc;
    expected.selectionPolicy = report.final.selectionPolicy;
    EXPECT_EQ(report.final, expected) << DvLabDescribe(report.final);
    EXPECT_TRUE(report.violations.empty());
}

TEST(PlayerSession, YourTelevisionInTheLab) {
    // The default television's EDID as a user's file: the same session.
    DvLabDisplayRequest request;
    request.edid = DvLabStampEdidIdentity(LAB::DvLabDolbyTelevisionEdid(), {});
    DvLabDisplayReport report = RunSession(request);
    ExpectAsItWas(report);
    ASSERT_TRUE(report.entered);
    EXPECT_EQ(report.entered->refreshMilliHz, 23976u);

    // A television whose EDID has no Dolby block is refused as the library refuses it: nothing written.
    const std::vector<std::byte> plain =
        LAB::CDvEdidBuilder().Name("HDR10 TV").Add(LAB::CDvCtaBlock().Video({16, 97}).HdmiVsdb(340)).Build();
    request.edid = DvLabStampEdidIdentity(plain, {});
    report = RunSession(request);
    ExpectAsItWas(report);
    EXPECT_FALSE(report.entered);
    EXPECT_TRUE(report.writes.empty());
    bool refused = false;
    for (const DvLabDisplayLine& line : report.log) {
        refused = refused || line.line == "Dolby Vision output: the display does not report Dolby Vision.";
    }
    EXPECT_TRUE(refused);

    // A low-latency-only Dolby block (version 2, interface 0) is refused too.
    const std::vector<std::byte> lowLatency =
        LAB::CDvEdidBuilder()
            .Name("LL TV")
            .Add(LAB::CDvCtaBlock().Video({16, 97}).HdmiVsdb(340).DolbyVsvdb({.version = 2, .interface = 0}))
            .Build();
    request.edid = DvLabStampEdidIdentity(lowLatency, {});
    report = RunSession(request);
    EXPECT_TRUE(report.writes.empty());
    refused = false;
    for (const DvLabDisplayLine& line : report.log) {
        refused = refused ||
                  line.line == "Dolby Vision output: the display supports only low-latency Dolby Vision.";
    }
    EXPECT_TRUE(refused);
}

TEST(PlayerSession, TheUsersTelevisionIsWhatWindowsAndTheDriverReport) {
    DvLabTvIdentity identity;
    identity.manufacturer[0] = 'S';
    identity.manufacturer[1] = 'A';
    identity.manufacturer[2] = 'M';
    identity.productCode = 0x7301;
    const std::vector<uint8_t> edid = DvLabStampEdidIdentity(LAB::DvLabDolbyTelevisionEdid(), identity);
    CDvLabMachine machine;
    ASSERT_TRUE(DvBuildLabScenario("default", machine));
    DvLabUseTelevisionEdid(machine, edid);
    const DvLabTv& tv = machine.targets[0].tv;
    EXPECT_NE(tv.devicePath.find(L"SAM7301"), std::wstring::npos);
    EXPECT_EQ(tv.edidProductCodeId, 0x7301);
    EXPECT_TRUE(tv.dolbyVision);
    // VSVDB version 2, Supports_2160p60, interface 2 (standard and low latency).
    EXPECT_EQ(tv.dolbyCapabilityWord, 2u | (1u << 11) | (2u << 19));
    EXPECT_EQ(tv.edid, edid);
}

} // namespace
} // namespace SIGWEAVE::testing
