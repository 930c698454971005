// The mode selection rules on the display lab's television, with the driver's timing reads answered from
// what the test sets, the desktop modes the test gives and the polls on a virtual clock of their own.
#pragma once

#include "output/test_rig.h"
#include "sigweave/output/mode/mode_selection.h"
#include "sigweave/platform/nvapi/nvapi_table.h"
#include "sigweave/platform/test_ports.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The display lab's television bound to a display session, as an entry's mode selection runs on it,
// with the driver's timing answers scripted by the test: the topology, the target checks and Windows'
// mode list are the lab's, only NvAPI_DISP_GetTiming answers from current and edid.
class FakeModeDisplay {
public:
    // Current timings, one per read; the last one repeats. Empty: the read fails.
    std::vector<DvNvTiming> current;
    // The EDID timing answer; nullopt: the request fails.
    std::optional<DvNvTiming> edid;
    // The Windows mode list of the display (Session() hands it to the lab).
    std::vector<DvDevModeW> modes;

    std::vector<DvNvTimingInput> inputs;
    uint32_t currentReads = 0;
    CDvVirtualClock clock;

    FakeModeDisplay() : m_driver(rig.process) {
        s_active = this;
        m_system.nvapi = &m_driver;
        m_system.clock = &clock;
        TestRig::BindTv(m_session);
        m_displayId = m_session.Record().DisplayId();
        rig.ClearLines();
    }
    ~FakeModeDisplay() { s_active = nullptr; }
    FakeModeDisplay(const FakeModeDisplay&) = delete;
    FakeModeDisplay& operator=(const FakeModeDisplay&) = delete;

    // The session bound to the television, with modes as Windows' list of it.
    CDvDisplaySession& Session() {
        rig.machine.sources.at(0).modes = modes;
        return m_session;
    }
    // What the selection logged since the television was bound.
    std::vector<std::string> Lines() { return rig.Lines(); }
    // Windows renames the television's source: the session's target is no longer unchanged.
    void ChangeTarget() { rig.machine.RenameSource(0, L"\\\\.\\DISPLAY2"); }
    // The topology reads so far (every target check makes some).
    uint64_t TopologyReads() { return rig.machine.CallCount(DvLabCall::QueryDisplayConfig); }

    TestRig rig{"default"};

private:
    // The lab's driver with NvAPI_DISP_GetTiming answered by the active fixture.
    class CScriptedTiming final : public IDvNvApiModule {
    public:
        explicit CScriptedTiming(IDvNvApiModule& lab) : m_lab(lab) {}
        void* LoadModule() override { return m_lab.LoadModule(); }
        DvNvQueryInterfaceFn QueryInterfaceEntry(void* module) override {
            s_labQuery = m_lab.QueryInterfaceEntry(module);
            return s_labQuery != nullptr ? &Query : nullptr;
        }

    private:
        static void* Query(uint32_t id) {
            return id == kDvNvIdGetTiming ? reinterpret_cast<void*>(&GetTiming) : s_labQuery(id);
        }
        static int32_t GetTiming(uint32_t displayId, DvNvTimingInput* input, DvNvTiming* timing) {
            return s_active->Answer(displayId, *input, *timing);
        }
        IDvNvApiModule& m_lab;
    };

    int32_t Answer(uint32_t displayId, const DvNvTimingInput& input, DvNvTiming& timing) {
        EXPECT_EQ(displayId, m_displayId) << "a timing read of another display";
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
    }

    inline static FakeModeDisplay* s_active = nullptr;
    inline static DvNvQueryInterfaceFn s_labQuery = nullptr;

    CScriptedTiming m_driver;
    DvSystem m_system = rig.system;
    CDvDisplaySession m_session{m_system, rig.context};
    uint32_t m_displayId = 0;
};

inline constexpr std::wstring_view kTestDisplay = L"\\\\.\\DISPLAY1";

} // namespace SIGWEAVE::TEST
