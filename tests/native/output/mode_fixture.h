// A small driver-and-Windows double for the mode selection rules: answers timing reads from what the test
// sets, lists the desktop modes the test gives, sleeps on a virtual clock and keeps the log lines.
#pragma once

#include "sigweave/output/mode/mode_selection.h"
#include "sigweave/platform/test_ports.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace SIGWEAVE::TEST {

// A driver timing equal to a table row.
inline DvNvTiming TimingOfRow(std::size_t row) {
    const DvCtaTiming& cta = kDvCtaTimings.at(row);
    DvNvTiming t;
    t.hVisible = cta.hActive;
    t.vVisible = cta.vActive;
    t.hFrontPorch = cta.hFrontPorch;
    t.hSyncWidth = cta.hSync;
    t.hTotal = cta.hTotal;
    t.vFrontPorch = cta.vFrontPorch;
    t.vSyncWidth = cta.vSync;
    t.vTotal = cta.vTotal;
    t.pclk = cta.pixelClock;
    t.etc.rrx1k = cta.refreshMilliHz;
    t.etc.rr = static_cast<uint16_t>((cta.refreshMilliHz + 500) / 1000);
    return t;
}

inline DvDevModeW DesktopMode(uint32_t width, uint32_t height, uint32_t frequency, uint32_t flags = 0) {
    DvDevModeW mode;
    mode.SetDmSize(static_cast<uint16_t>(DvDevModeW::kSize));
    mode.SetWidth(width);
    mode.SetHeight(height);
    mode.SetFrequency(frequency);
    mode.SetDisplayFlags(flags);
    return mode;
}

class FakeModeDisplay {
public:
    // Current timings, one per read; the last one repeats. Empty: the read fails.
    std::vector<DvNvTiming> current;
    // The EDID timing answer; nullopt: the request fails.
    std::optional<DvNvTiming> edid;
    // The Windows mode list of the display.
    std::vector<DvDevModeW> modes;

    std::vector<DvNvTimingInput> inputs;
    std::vector<std::string> log;
    uint32_t currentReads = 0;
    CDvVirtualClock clock;

    DvModePorts Ports() {
        DvModePorts ports;
        ports.getTiming = [this](const DvNvTimingInput& input, DvNvTiming& timing) -> int32_t {
            inputs.push_back(input);
            if (input.version != kDvNvTimingInputVersion) {
                return -9; // incompatible structure version
            }
            if (input.type == kDvNvTimingTypeEdid) {
                if (!edid) {
                    return -5;
                }
                timing = *edid;
                return 0;
            }
            if (input.type != kDvNvTimingTypeCurrent || current.empty()) {
                return -5;
            }
            timing = current[std::min<std::size_t>(currentReads, current.size() - 1)];
            ++currentReads;
            return 0;
        };
        ports.enumDisplaySettings = [this](std::wstring_view name, uint32_t index, DvDevModeW& mode) {
            EXPECT_EQ(name, L"\\\\.\\DISPLAY1");
            // Windows expects a fresh record each time: dmSize set, nothing else left over.
            EXPECT_EQ(mode, DesktopMode(0, 0, 0));
            if (index >= modes.size()) {
                return false;
            }
            mode = modes[index];
            return true;
        };
        ports.clock = &clock;
        ports.log = [this](std::string_view line) { log.emplace_back(line); };
        return ports;
    }
};

inline constexpr std::wstring_view kTestDisplay = L"\\\\.\\DISPLAY1";

} // namespace SIGWEAVE::TEST
