/*
 * Renders one lab machine state in two forms, a JSON object and a single line of text. Both only
 * read the state, but their units differ: the JSON carries the raw numbers, while the line shows
 * the refresh rate in Hz and the timing status in hexadecimal.
 */
#include "lab/cli/machine_state_json.h"

#include <cstdio>

namespace SIGWEAVE::LAB {

nlohmann::ordered_json MachineStateJson(const DvLabMachineState& s) {
    // ordered_json keeps keys in the order they are inserted, so the order of these assignments is
    // the order of the output.
    nlohmann::ordered_json j;
    j["outputColour"] = {{"format", s.colourFormat},
                         {"colorimetry", s.colorimetry},
                         {"dynamicRange", s.dynamicRange},
                         {"bpc", s.bpc},
                         {"policy", s.selectionPolicy}};
    j["desktop"] = {
        {"width", s.desktopWidth}, {"height", s.desktopHeight}, {"frequency", s.desktopFrequency}};
    j["driverHdrMode"] = s.driverHdrMode;
    j["outputMode"] = s.outputMode;
    j["timing"] = {{"hActive", s.activeWidth},   {"vActive", s.activeHeight},
                   {"hTotal", s.totalWidth},     {"vTotal", s.totalHeight},
                   {"pixelClock", s.pixelClock}, {"refreshMilliHz", s.refreshMilliHz},
                   {"status", s.timingStatus}};
    j["windowsHdr"] = s.windowsHdr;
    j["wcg"] = {{"enabled", s.wcgEnabled}, {"mode", s.wcgMode}};
    return j;
}

std::string MachineStateText(const DvLabMachineState& s) {
    char text[320];
    // The arguments must follow the order of the conversions. Dividing by 1000.0 keeps the
    // fraction: 59940 prints as 59.940. Text beyond 319 characters would be cut off, not overrun
    // the buffer.
    std::snprintf(
        text, sizeof text,
        "colour format %u colorimetry %u range %u bpc %u policy %u; desktop %ux%u %u Hz; driver HDR "
        "mode %u, output mode %u; timing %ux%u (total %ux%u) %.3f Hz, pixel clock %u, status 0x%04x; "
        "Windows HDR %s; WCG %s (mode %u)",
        s.colourFormat, s.colorimetry, s.dynamicRange, s.bpc, s.selectionPolicy, s.desktopWidth,
        s.desktopHeight, s.desktopFrequency, s.driverHdrMode, s.outputMode, s.activeWidth, s.activeHeight,
        s.totalWidth, s.totalHeight, s.refreshMilliHz / 1000.0, s.pixelClock, s.timingStatus,
        s.windowsHdr ? "on" : "off", s.wcgEnabled ? "on" : "off", s.wcgMode);
    return text;
}

} // namespace SIGWEAVE::LAB
