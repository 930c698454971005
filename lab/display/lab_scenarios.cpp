/*
 * Builds simulated display machines from a table that pairs a scenario's name and description with
 * the function that fills the machine. The builders here start from one desktop source joined to
 * one Dolby Vision television, and alter the television before it is added or the machine
 * afterwards. DvBuildLabScenario finds a row by name and runs its builder; lookup and name listing
 * read the same table, so a new row is all a new scenario needs there. Builders add to the machine
 * they are given and some address its first source or target by index, so it should start empty.
 */
#include "lab/display/lab_scenarios.h"

#include "lab/display/lab_colour_scenarios.h"
#include "lab/display/lab_television.h"
#include "lab/edid/edid_builder.h"

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

namespace SIGWEAVE {

namespace {

// The current and the registry mode start equal. The rate is fixed at 60 Hz, and both sizes used
// here, 3840x2160 and 1920x1080, are in the mode list at that rate.
DvLabSource Desktop(std::wstring gdiName, uint32_t sourceId, uint32_t width, uint32_t height) {
    DvLabSource source;
    source.adapterId = kDvLabNvidiaAdapter;
    source.sourceId = sourceId;
    source.gdiName = std::move(gdiName);
    source.modes = DvLabCtaDesktopModes();
    source.desktop = DvLabDesktopMode(width, height, 60);
    source.registry = source.desktop;
    return source;
}

// The default machine with one change to the television before it is added.
template <class Change>
void DefaultWith(CDvLabMachine& machine, Change change, uint32_t desktopWidth = 3840,
                 uint32_t desktopHeight = 2160) {
    // The source index is kept because the path that joins source and television needs it at the
    // end.
    const std::size_t source = machine.AddSource(Desktop(L"\\\\.\\DISPLAY1", 0, desktopWidth, desktopHeight));
    DvLabTarget tv = DvLabDolbyVisionTv(0x1100, kDvLabTvDisplayId, 0x01010101);
    // Follows the desktop size, so that with desktop-1080 the source and the television both start
    // at 1920x1080.
    tv.timing = {desktopWidth, desktopHeight, 60000, 0};
    // Runs after the defaults are set, so a change can override any of them, and before the
    // television is moved into the machine, after which tv no longer holds it.
    change(tv);
    machine.AddPath(source, machine.AddTarget(std::move(tv)));
}

void Default(CDvLabMachine& machine) {
    DefaultWith(machine, [](DvLabTarget&) {});
}

void Desktop1080(CDvLabMachine& machine) {
    DefaultWith(
        machine, [](DvLabTarget&) {}, 1920, 1080);
}

void No2160p60(CDvLabMachine& machine) {
    DefaultWith(machine, [](DvLabTarget& tv) {
        // An HDMI 1.4-class set: only the HDMI VSDB's 340 MHz and no SCDC, so no high rate is proven,
        // and a Dolby Vision block without 2160p60.
        DvLabTv set =
            DvLabTelevision(DvLabStampEdidIdentity(LAB::DvLabHdmi14TelevisionEdid(), {}), tv.targetId);
        // Takes the default word and clears only the 2160p60 bit, leaving the others as they were.
        // It must come before the assignment below, which replaces the television the word is read
        // from.
        set.dolbyCapabilityWord = tv.tv.dolbyCapabilityWord & ~kDvLabCapability2160p60;
        tv.tv = std::move(set);
    });
}

void HighRateProof(CDvLabMachine& machine) {
    DefaultWith(machine, [](DvLabTarget& tv) {
        // An HDMI 2.0 set as they were sold before HDMI 2.1: 3840x2160 at 50 and 60 Hz listed (VIC 96, 97),
        // an HDMI Forum VSDB of 600 MHz with SCDC and no FRL, and a Dolby Vision block whose
        // Supports_2160p60 bit is clear. Only the link evidence can open 4K 50/60 Hz to it.
        const std::vector<std::byte> edid =
            LAB::CDvEdidBuilder()
                .Name("DV TV HDMI2.0")
                .Add(LAB::CDvCtaBlock()
                         .Video({16, 4, 31, 93, 94, 95, 96, 97})
                         .HdmiVsdb(340)
                         .HdmiForumVsdb({.maxTmdsMhz = 600, .scdc = true})
                         .Colorimetry()
                         .DolbyVsvdb({.version = 2, .interface = 2, .supports2160p60 = false}))
                .Build();
        // Built with a default identity, so the serial DefaultWith passed is not handed on; the
        // target id is, which keeps the new set tied to the same target.
        DvLabTv set = DvLabTelevision(DvLabStampEdidIdentity(edid, {}), tv.targetId);
        // The EDID block above says supports2160p60 = false, and the capability word is a separate
        // field, so the bit has to be cleared here as well for the two to agree.
        set.dolbyCapabilityWord = tv.tv.dolbyCapabilityWord & ~kDvLabCapability2160p60;
        tv.tv = std::move(set);
    });
}

// Set on the finished machine because the refusal belongs to the source, which DefaultWith's
// change never sees. Index 0 is the source that Default added.
void DesktopRefusedOnce(CDvLabMachine& machine) {
    Default(machine);
    machine.sources[0].refuseDesktopChanges = 1;
}

void AcmOn(CDvLabMachine& machine) {
    DefaultWith(machine, [](DvLabTarget& tv) {
        tv.wcgOn = true;
        tv.wcgSettable = true;
    });
}

// A second path from source 0 is what makes the clone. The second set gets its own target id,
// display id, serial and connector instance so the two can be told apart, and copies the first
// one's timing because both show the same desktop.
void Clone(CDvLabMachine& machine) {
    Default(machine);
    DvLabTarget second = DvLabDolbyVisionTv(0x1101, kDvLabSecondTvDisplayId, 0x02020202);
    second.tv.connectorInstance = 2;
    second.timing = machine.targets[0].timing;
    machine.AddPath(0, machine.AddTarget(std::move(second)));
}

// Only the output technology changes; EDID, timing and output colour remain those of the default
// television.
void DisplayPort(CDvLabMachine& machine) {
    DefaultWith(machine,
                [](DvLabTarget& tv) { tv.outputTechnology = kDvOutputTechnologyDisplayPortExternal; });
}

// Switches the Windows side only: the driver's output colour stays at the default YCbCr 4:2:2 with
// 10 bpc.
void WindowsHdrOn(CDvLabMachine& machine) {
    DefaultWith(machine, [](DvLabTarget& tv) {
        tv.hdrOn = true;
        tv.bitsPerColorChannel = 10;
    });
}

// Row order is the order of the name listing. Lookup stops at the first match, so a repeated name
// would hide the later row.
constexpr DvLabScenario kScenarios[] = {
    {"default",
     "a 4K Dolby Vision TV (VSVDB version 2, standard interface, 2160p60 bit, an EDID that proves the high "
     "rates); "
     "desktop 3840x2160 at 60 Hz; output colour YCbCr 4:2:2 10 bpc; Windows HDR and WCG off; DXGI sRGB",
     Default},
    {"desktop-1080", "as default, with a 1920x1080 60 Hz desktop", Desktop1080},
    {"no-2160p60", "as default, but the Dolby Vision block lacks 2160p60 and the EDID proves no high rate",
     No2160p60},
    {"high-rate-proof",
     "as default, but an HDMI 2.0 TV whose Dolby Vision block lacks 2160p60 while its EDID proves 3840x2160 "
     "at 50 and 60 Hz (VIC 96 and 97, an HDMI Forum VSDB of 600 MHz with SCDC): the high-rate link proof "
     "runs to the driver's CTA timing",
     HighRateProof},
    {"desktop-refused-once", "as default; Windows refuses the first desktop change", DesktopRefusedOnce},
    {"acm-on", "as default, with Windows' WCG/ACM on and settable", AcmOn},
    {"clone", "as default, with the TV's source cloned onto a second TV", Clone},
    {"displayport", "as default, with the TV on DisplayPort", DisplayPort},
    {"windows-hdr-on", "as default, with Windows HDR on", WindowsHdrOn},
    {"legacy-windows", "as default, on Windows build 19045 (the legacy advanced-colour interface)",
     DvLabLegacyWindows},
    {"colour-unread", "as default, with Windows' advanced-colour queries failing (as under Wine)",
     DvLabColourUnread},
    {"colour-unknown", "as colour-unread, and DXGI lists no output for the TV", DvLabColourUnknown},
    {"dolby-vision-on", "as default, with the driver already in Dolby Vision (HDR mode 7)",
     DvLabDolbyVisionOn},
    {"hdr-5994",
     "as windows-hdr-on, with a 3840x2160 59.94 Hz desktop that Windows moves to 60 Hz when HDR switches",
     DvLabHdr5994},
};

} // namespace

// Gives 19 modes: two sizes at eight rates make 16, and 1280x720 adds three. Windows states rates
// in whole hertz, so 23, 29 and 59 stand for 23.976, 29.97 and 59.94 Hz.
std::vector<DvDevModeW> DvLabCtaDesktopModes() {
    std::vector<DvDevModeW> modes;
    for (const auto& [width, height] : {std::pair{3840u, 2160u}, std::pair{1920u, 1080u}}) {
        for (const uint32_t hz : {23u, 24u, 25u, 29u, 30u, 50u, 59u, 60u}) {
            modes.push_back(DvLabDesktopMode(width, height, hz));
        }
    }
    for (const uint32_t hz : {50u, 59u, 60u}) {
        modes.push_back(DvLabDesktopMode(1280, 720, hz));
    }
    return modes;
}

// Returns a television not yet joined to a machine; the timing is left for the caller to set.
DvLabTarget DvLabDolbyVisionTv(uint32_t targetId, uint32_t displayId, uint32_t serial) {
    DvLabTvIdentity identity;
    identity.serial = serial;
    DvLabTarget target;
    target.adapterId = kDvLabNvidiaAdapter;
    target.targetId = targetId;
    target.displayId = displayId;
    target.tv = DvLabTelevision(DvLabStampEdidIdentity(LAB::DvLabDolbyTelevisionEdid(), identity), targetId);
    // Kept apart from the EDID stamped above, so a scenario that swaps the EDID must also bring
    // this word into line.
    target.tv.dolbyCapabilityWord = kDvLabDefaultCapabilityWord;
    target.colour.colorFormat = static_cast<uint8_t>(kDvLabColorFormatYuv422);
    target.colour.colorimetry = static_cast<uint8_t>(kDvLabColorimetryYcc709);
    target.colour.dynamicRange = static_cast<uint8_t>(kDvLabDynamicRangeCea);
    target.colour.bpc = kDvLabBpc10;
    target.colour.colorSelectionPolicy = kDvLabColorSelectionPolicyUser;
    target.colour.depth = kDvLabDesktopColorDepthDefault;
    // Copied only once the current colour is complete, so the two differ in nothing but the
    // selection policy: user for the current one, best quality for the default.
    target.defaultColour = target.colour;
    target.defaultColour.colorSelectionPolicy = kDvLabColorSelectionPolicyBestQuality;
    return target;
}

// The span views a static table, so it stays valid for the whole run.
std::span<const DvLabScenario> DvLabScenarios() {
    return kScenarios;
}

// The separator is empty only before the first name, which gives "default, desktop-1080,
// no-2160p60" and so on, with no trailing comma.
std::string DvLabScenarioNames() {
    std::string names;
    for (const DvLabScenario& scenario : kScenarios) {
        names += (names.empty() ? "" : ", ") + std::string(scenario.name);
    }
    return names;
}

// The match is exact and case-sensitive; an unknown name gives null. A returned pointer refers to
// the static table and must not be freed.
const DvLabScenario* DvFindLabScenario(std::string_view name) {
    for (const DvLabScenario& scenario : kScenarios) {
        if (scenario.name == name) {
            return &scenario;
        }
    }
    return nullptr;
}

// An unknown name returns false before the machine is touched, so the caller can report it and go
// on with the same machine.
bool DvBuildLabScenario(std::string_view name, CDvLabMachine& machine) {
    const DvLabScenario* scenario = DvFindLabScenario(name);
    if (scenario == nullptr) {
        return false;
    }
    scenario->build(machine);
    return true;
}

} // namespace SIGWEAVE
