// Life events of a lab machine and its televisions, and the machine's state as reads answer it.
//
// Reboot (of the display machine; CDvLabComputer::Reboot also ends every process first): the driver's
// transient state resets (HDR mode off, a custom-timing trial ends, late changes
// still pending are gone) and every desktop returns to the registry's mode; what persists stays: the
// drive's files (the journal), Windows HDR and WCG settings, the output colour setting and the AVI
// InfoFrame overrides (NVIDIA's header: an override persists across mode sets and reboots).
// Replug: the television comes back on a new display id and a new GDI name, with the same monitor
// device path; its driver state is that of a new connection. Off and on: the target leaves Windows'
// active paths and comes back. Link lost: the link drops and retrains on the same path (a trial ends,
// HDR mode goes off).
#pragma once

#include "lab/display/lab_machine.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace SIGWEAVE {

void DvLabReboot(CDvLabMachine& machine);
// Returns the new display id; the source showing the target gets newGdiName.
uint32_t DvLabReplug(CDvLabMachine& machine, std::size_t target, std::wstring newGdiName);
void DvLabTelevisionOff(CDvLabMachine& machine, std::size_t target);
void DvLabTelevisionOn(CDvLabMachine& machine, std::size_t target);
void DvLabLinkLost(CDvLabMachine& machine, std::size_t target);

// One target's state as the driver's and Windows' reads answer it now, for before/after comparisons.
struct DvLabMachineState {
    // output colour
    uint32_t colourFormat = 0, colorimetry = 0, dynamicRange = 0, bpc = 0, selectionPolicy = 0;
    // desktop of the source showing the target
    uint32_t desktopWidth = 0, desktopHeight = 0, desktopFrequency = 0;
    uint32_t driverHdrMode = 0; // as the HDR get answers it (Windows HDR reads 2, mode 4 per its knob)
    uint32_t outputMode = 0;
    // the current timing
    uint32_t activeWidth = 0, activeHeight = 0, totalWidth = 0, totalHeight = 0;
    uint32_t pixelClock = 0; // 10 kHz
    uint32_t refreshMilliHz = 0;
    uint32_t timingStatus = 0;
    bool windowsHdr = false;
    bool wcgEnabled = false;
    uint32_t wcgMode = 0; // Windows' active colour mode: 0 SDR, 1 WCG, 2 HDR

    friend bool operator==(const DvLabMachineState&, const DvLabMachineState&) = default;
};

// Read under the machine's lock (worker threads may be changing it).
DvLabMachineState DvLabReadState(CDvLabMachine& machine, std::size_t target);
std::string DvLabDescribe(const DvLabMachineState& state);

} // namespace SIGWEAVE
