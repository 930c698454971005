// How sigweave-check.exe prints a display check: readable text, or one JSON document whose "displays"
// array holds one object per active display path with the identity, "state", "edid" and "mode" (the keys
// `sigweave-lab state`, `edid` and `mode` print, in their order), then the recovery journal's part.
// Text that did not come from the check itself (names, paths, log lines) is written with every control
// character, DEL and byte outside UTF-8 escaped (\n, \r, \xNN; in JSON controls as \u00NN and stray
// bytes as the four characters \xNN), so a hostile
// display name cannot forge a line.
#pragma once

#include "sigweave/check/display_check.h"

#include <string>

namespace SIGWEAVE {

std::string DvCheckReportText(const DvCheckReport& report, const DvCheckQuery& query);
std::string DvCheckReportJson(const DvCheckReport& report, const DvCheckQuery& query);

// The file name --save-edid gives a display's EDID: "<GDI name without \\.\>-<display id>.bin", every
// character other than a letter, digit, '-' or '_' as '_'.
std::string DvCheckEdidFileName(const DvCheckDisplay& display);

} // namespace SIGWEAVE
