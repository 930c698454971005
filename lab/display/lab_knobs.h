// The display lab's knobs: behaviours of the driver, Windows and the television that neither NVIDIA's
// header nor Windows' documentation fixes. Each has both answers (the default is the plainer one), so a
// test runs the product on each. Machine-wide: a test's machine has one knob set (CDvLabMachine::knobs).
#pragma once

#include <cstdint>

namespace SIGWEAVE {

// How late a change lands after the write that makes it (0: at once). Neither document says how soon
// a state reads back after its setter returned; real machines take from a frame to seconds. A late
// change is a timed effect on the machine's clock (CDvLabMachine::ScheduleAfterMs).
struct DvLabLatencies {
    uint32_t desktopMs = 0;    // a desktop mode change reaches EnumDisplaySettings and the link
    uint32_t trialTagMs = 0;   // a custom-timing trial's tag reaches the current timing (the trial's
                               // timing runs at once, untagged until then)
    uint32_t hdrModeMs = 0;    // a driver HDR mode set (7, 4, 0, 2) reads back
    uint32_t outputModeMs = 0; // the driver's output mode follows a Windows HDR switch
    uint32_t wcgMs = 0;        // a WCG switch reads back
};

// What the driver reads back after HDR mode 4 (the header's SDR test mode) was set: 4 itself, or 0.
enum class DvLabMode4ReadBack { Four, Zero };

struct DvLabKnobs {
    DvLabLatencies latency;

    // ---- what ends Dolby Vision ----
    DvLabMode4ReadBack mode4ReadsBackAs = DvLabMode4ReadBack::Four;
    // The driver ends Dolby Vision only when another process than the one that entered it asks: an HDR
    // set away from mode 7 by the entering process answers success and changes nothing.
    bool dolbyVisionEndsOnlyFromAnotherProcess = false;

    // ---- Windows ----
    // After a desktop change to a rate with a 1000/1001 partner, EnumDisplaySettings reports the
    // partner (a 24 Hz request reads back as 23, 60 as 59, and the other way round).
    bool desktopReportsPartnerFrequency = false;
    // A CDS_RESET of 3840x2160 at 23 Hz while the link runs a 24.000 Hz trial lands at 24.000 Hz
    // untagged (the desktop reads 23) instead of 23.976 Hz.
    bool reset2160p23LandsAt24000 = false;
    // An output colour set retrains the link: a running custom-timing trial ends.
    bool colourSetRetrainsLink = false;
    // A monitor lookup (GetMonitorInfoW) waits while another thread's Windows display change runs (a
    // desktop mode change or an advanced-colour switch). Either way it never waits for a driver call.
    bool monitorLookupWaitsForDisplayChange = false;

    // ---- couplings ----
    bool desktopChangeDropsMode7 = false;   // a desktop mode change ends driver HDR mode 7 (back to 0)
    bool desktopChangeResetsColour = false; // a desktop mode change puts the output colour to its default
    bool trialDropsMode7 = false;           // a custom-timing trial ends driver HDR mode 7
    bool trialWithoutTag = false;           // a trial runs its timing without the status word it was given
    uint32_t trialLosesTagAfterMs = 0;  // a running trial loses its tag this long after it began (0: never)
    bool wcgOffEndsDolbyVision = false; // switching WCG off ends driver HDR mode 7
};

} // namespace SIGWEAVE
