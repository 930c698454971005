// Scenarios about the colour state a display is in: the legacy Windows interface, a Windows whose
// advanced-colour queries fail (as under Wine), a display DXGI does not list, the driver already in
// Dolby Vision, and a 59.94 Hz desktop that Windows moves to 60 Hz when HDR switches.
#pragma once

#include "lab/display/lab_machine.h"

namespace SIGWEAVE {

inline constexpr uint32_t kDvLabLegacyWindowsBuild = 19045;

void DvLabLegacyWindows(CDvLabMachine& machine);
void DvLabColourUnread(CDvLabMachine& machine);
void DvLabColourUnknown(CDvLabMachine& machine);
void DvLabDolbyVisionOn(CDvLabMachine& machine);
void DvLabHdr5994(CDvLabMachine& machine);

// Makes Windows' advanced-colour queries of both interfaces fail on every call (ERROR_NOT_SUPPORTED).
void DvLabFailAdvancedColourQueries(CDvLabMachine& machine);
// Makes the DXGI walk find no output at all on every call.
void DvLabHideDxgiOutputs(CDvLabMachine& machine);

} // namespace SIGWEAVE
