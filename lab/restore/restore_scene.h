// The display and journal a player leaves when it dies in Dolby Vision, on a lab machine: the journal
// record its entry wrote before each change (built with the library's own journal and reads, as the
// entry's preflight builds it), and the changes themselves made on the machine's first television.
// For `sigweave-lab restore` and the restore tests.
#pragma once

#include "lab/display/lab_machine.h"
#include "sigweave/platform/nvapi/nvapi_table.h"
#include "sigweave/platform/ports.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace SIGWEAVE {

// The kinds of change an entry makes, as bits.
enum DvLabLeftChange : uint32_t {
    kDvLabLeftColour = 1,     // the output colour set to 8 bpc full-range RGB
    kDvLabLeftDesktop = 2,    // the desktop mode changed to the film's rate
    kDvLabLeftTiming = 4,     // the HDMI_VIC-tagged custom timing trial on the link
    kDvLabLeftDv = 8,         // the driver's Dolby Vision mode (7) with its tagged timing
    kDvLabLeftWcg = 16,       // ACM/WCG, on before, switched off
    kDvLabLeftWindowsHdr = 32 // Windows HDR, on before, switched off
};

// The names in a LIST, in this order: colour, desktop, timing, dv, wcg, windows-hdr.
std::vector<std::string_view> DvLabLeftChangeNames();
// A comma-separated list of those names (an empty list is no change) → the bits; nullopt and the
// offending word in bad for an unknown or repeated name.
std::optional<uint32_t> DvParseLabLeftList(std::string_view list, std::string& bad);
// The names of the bits, comma-separated, in list order.
std::string DvLabLeftListText(uint32_t left);

// What the scene did.
struct DvLabLeftScene {
    bool ok = false;
    std::string error; // why the scene could not be set (a scenario without the state a change needs)
};

// The state before the player that the changes of left undo: Windows HDR on for windows-hdr, WCG on for
// wcg (the machine's first television).
void DvLabSetOriginal(CDvLabMachine& machine, uint32_t left);

// As the player whose system and acquired driver table are given: reads what its entry's preflight reads
// (target, driver HDR, desktop, output colour, WCG), writes the journal with the flags of left, and makes
// the changes on the machine. The player's process is left running: the caller ends it.
DvLabLeftScene DvLeaveAsDiedPlayer(CDvLabMachine& machine, DvSystem& player, const CDvNvApi& api,
                                   uint32_t left);

} // namespace SIGWEAVE
