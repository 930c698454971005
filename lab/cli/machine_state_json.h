// The display machine's state as reads answer it, as the display commands print it (`display`,
// `restore`): outputColour {format, colorimetry, dynamicRange, bpc, policy}, desktop {width, height,
// frequency}, driverHdrMode, outputMode, timing {hActive, vActive, hTotal, vTotal, pixelClock,
// refreshMilliHz, status}, windowsHdr, wcg {enabled, mode}.
#pragma once

#include "lab/display/lab_life.h"

#include <nlohmann/json.hpp>

#include <string>

namespace SIGWEAVE::LAB {

nlohmann::ordered_json MachineStateJson(const DvLabMachineState& state);
// One line for a readable timeline.
std::string MachineStateText(const DvLabMachineState& state);

} // namespace SIGWEAVE::LAB
