// Named set-ups of the lab machine. Each is an HDMI television on an NVIDIA adapter with Windows
// listing every mode of the CTA timing table, unless its description says otherwise.
#pragma once

#include "lab/display/lab_machine.h"

#include <span>
#include <string>
#include <string_view>

namespace SIGWEAVE {

struct DvLabScenario {
    std::string_view name;
    std::string_view description;
    void (*build)(CDvLabMachine& machine);
};

// Every scenario, in a stable order.
std::span<const DvLabScenario> DvLabScenarios();
// The scenario names in list order, separated by ", " (for help texts and errors).
std::string DvLabScenarioNames();
// The scenario of that name, nullptr when there is none.
const DvLabScenario* DvFindLabScenario(std::string_view name);
// Builds the named scenario on an empty machine; false when the name is unknown.
bool DvBuildLabScenario(std::string_view name, CDvLabMachine& machine);

// The pieces scenarios are made of, for tests that need a variant.
inline constexpr DvLuid kDvLabNvidiaAdapter{0x0001D2A4, 0};
inline constexpr uint32_t kDvLabTvDisplayId = 0x80061086;
inline constexpr uint32_t kDvLabSecondTvDisplayId = 0x80061087;
inline constexpr uint32_t kDvLabDefaultCapabilityWord =
    2 | kDvLabCapability2160p60 | kDvLabCapabilityStandardInterface;
// The modes Windows lists for a CTA television: 3840x2160 and 1920x1080 at 23 (23.976), 24, 25, 29
// (29.97), 30, 50, 59 (59.94) and 60 Hz, and 1280x720 at 50, 59 and 60 Hz.
std::vector<DvDevModeW> DvLabCtaDesktopModes();
// A 4K Dolby Vision television (the default one) on target targetId with display id displayId.
DvLabTarget DvLabDolbyVisionTv(uint32_t targetId, uint32_t displayId, uint32_t serial);

} // namespace SIGWEAVE
