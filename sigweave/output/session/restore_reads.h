// What a restore reads besides its session's re-binds: the driver and Windows reads the restore checks
// use, the tolerant desktop comparisons on a target, and the combined probe of the session's target.
//
// A restore runs on a display session (target/display_session.h) whose record is the record being
// restored, whose driver table is acquired and whose Target() is the identity its target was last bound
// under: Rebind(Bound) before a write, Rebind(OwnedChange) right after one of the program's own writes.
#pragma once

#include "sigweave/base/devmode.h"
#include "sigweave/log/log.h"
#include "sigweave/output/display/topology.h"
#include "sigweave/output/journal/recovery_journal.h"
#include "sigweave/output/journal/recovery_record.h"
#include "sigweave/output/target/display_session.h"
#include "sigweave/platform/nvapi/colour_records.h"
#include "sigweave/platform/nvapi/nvapi_table.h"
#include "sigweave/platform/nvapi/timing_records.h"
#include "sigweave/platform/ports.h"

#include <cstdint>

namespace SIGWEAVE {

// ---- reads on a display id; each returns the driver's status (-3 without the entry point) ----

// The HDR colour state (get). Unread fields stay as preset.
int32_t DvReadDriverHdr(const CDvNvApi& api, uint32_t displayId, DvNvHdrColorData& hdr);
// The timing on the link now.
int32_t DvReadCurrentTiming(const CDvNvApi& api, uint32_t displayId, DvNvTiming& timing);
// The output mode word (0 SDR, 1 HDR10).
int32_t DvReadOutputMode(const CDvNvApi& api, uint32_t displayId, uint32_t& mode);
// The output colour (get).
int32_t DvReadOutputColour(const CDvNvApi& api, uint32_t displayId, DvNvColorData& colour);
// EnumDisplaySettingsW (current settings, dmSize 220) of a GDI name; false when Windows cannot say.
bool DvReadCurrentDesktop(DvSystem& system, std::wstring_view gdiName, DvDevModeW& mode);

// The driver's modes that mean "no Dolby Vision and no HDR": off (0) and the SDR signalling (4), which
// is what the exit helper sends; drivers differ in which of the two they read back after it.
constexpr bool DvDriverHdrIsSdr(uint32_t mode) {
    return mode == kDvNvHdrModeOff || mode == kDvNvHdrModeSdr;
}
// The mode a restore puts back for a saved mode: the saved one, with Dolby Vision (7) read as off.
constexpr uint32_t DvRestoredHdrMode(uint32_t saved) {
    return saved == kDvNvHdrModeDolbyVision ? kDvNvHdrModeOff : saved;
}

// ---- desktop comparisons on the bound target ----

// DesktopMatches: the family rule (DvMatchDesktop) on saved and current; timing is read from the
// identity's display (through the session's driver) when none is given. A comparison the timing
// decided is logged.
bool DesktopMatches(CDvDisplaySession& session, const DvDisplayIdentity& identity, const DvDevModeW& saved,
                    const DvDevModeW& current, const DvNvTiming* timing);

// DesktopSettled: the current desktop and timing read; DesktopMatches with that timing; the timing
// has the saved size, a non-zero untagged refresh and the refresh rule of DvSettledRefresh. timing (and
// desktop, when given) get what was read.
bool DesktopSettled(CDvDisplaySession& session, const DvDisplayIdentity& identity, const DvDevModeW& saved,
                    DvNvTiming& timing, DvDevModeW* desktop = nullptr);

// ---- the combined probe ----

// One combined read of the session's target: bound (its Rebind with owned changes allowed), the
// desktop, the driver's HDR mode and its timing.
struct DvDesktopProbe {
    bool bound = false;
    bool gdiRead = false;
    DvDevModeW desktop;
    bool hdrRead = false;
    uint32_t hdrMode = 0;
    bool timingRead = false;
    DvNvTiming timing{};

    bool AllRead() const { return bound && gdiRead && hdrRead && timingRead; }
};

// Probes one target over an operation, with a sticky flag that is set once the target's display id or
// GDI name differs from what it was when the prober was made.
class CDvDesktopProber {
public:
    explicit CDvDesktopProber(const CDvDisplaySession& session)
        : m_startId(session.Target().displayId), m_startName(session.Target().gdiName) {}

    DvDesktopProbe Probe(CDvDisplaySession& session);
    bool Changed() const { return m_changed; }

private:
    uint32_t m_startId;
    std::wstring m_startName;
    bool m_changed = false;
};

} // namespace SIGWEAVE
