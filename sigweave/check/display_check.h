// The read-only display check of sigweave-check.exe: for every active display path what the library
// would see and decide before it switched a television into Dolby Vision — the topology and physical
// identity, whether the path is a unique HDMI target on the NVIDIA driver, the driver's Dolby Vision
// capability word, the active EDID with its evidence and verdict, the display-state snapshot, and the mode
// an entry would select for a frame rate and size request (or its refusal line); then the recovery journal,
// if one is present, and what the explicit restore would do with it ("status").
//
// Every answer comes from the product's own code (the same the entry, `sigweave-lab state`, `edid` and
// `mode` run). The check calls no setter: run it over CDvReadOnlyFiles / CDvReadOnlyDisplay
// (read_only_ports.h) and nothing on disk or on the display can change.
#pragma once

#include "sigweave/output/colour/display_state.h"
#include "sigweave/output/display/edid_evidence.h"
#include "sigweave/output/display/topology.h"
#include "sigweave/output/target/output_context.h"
#include "sigweave/platform/ports.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace SIGWEAVE {

struct DvCheckQuery {
    double fps = 23.976;
    int sizeRequest = 0;  // 0, 1920, 3840 or -3840
    uint32_t options = 0; // the options word of swv_set_options (2: the 1080p60 option)
};

struct DvCheckEdid {
    bool read = false;            // ReadActiveEdid succeeded
    int32_t status = 0;           // the driver's status of the failing call (when not read)
    uint32_t kind = 0;            // the EDID kind the driver reported
    std::vector<std::byte> bytes; // the active EDID (when read)
    DvEdidEvidence evidence;      // ParseEdidEvidence of the bytes (when read)
};

// What an entry's mode selection would choose, as `sigweave-lab mode` reports it.
struct DvCheckMode {
    std::optional<std::size_t> row; // the CTA table row; nullopt when refused
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t refreshMilliHz = 0;
    uint32_t pixelClock = 0; // 10 kHz units
    int windowsRefresh = 0;  // 0: Windows does not list the mode
    bool alreadySelected = false;
    std::optional<std::string> refused; // the refusal's log line
    int lastEntryResult = 0;
};

struct DvCheckDisplay {
    DvDisplayIdentity identity; // as the topology enumerated it
    bool nvidia = false;        // the driver knows the GDI name (identity.displayId != 0)
    bool uniqueHdmi = false;    // IsUniqueHdmiTarget among the active paths
    std::optional<uint32_t> capabilityWord;
    int32_t capabilityStatus = 0; // the driver's status of the capability read (-3: no driver)
    DvCheckEdid edid;
    DvDisplayState state{};
    std::string fingerprint; // formed only for an unread Windows state without an SDR DXGI output
    DvCheckMode mode;
    std::vector<std::string> log; // the lines logged for this display, in order
};

struct DvCheckReport {
    bool driver = false;    // the NVIDIA driver table was acquired
    bool pathsRead = false; // Windows reported the active paths
    std::vector<DvCheckDisplay> displays;
    bool journalPresent = false;       // a journal or restore-attempt marker exists
    std::vector<std::string> recovery; // the explicit restore's inspection ("status") lines
    std::vector<std::string> log;      // the lines of the topology and driver steps
};

// Runs the check. system has clock, files, environment, processes, nvapi, display and log (any of nvapi and
// display may be missing: the answers then say so); takeLines returns the lines logged since its last
// call (the check splits them among the displays).
DvCheckReport DvRunDisplayCheck(DvSystem& system, CDvOutputContext& context, const DvCheckQuery& query,
                                const std::function<std::vector<std::string>()>& takeLines);

} // namespace SIGWEAVE
