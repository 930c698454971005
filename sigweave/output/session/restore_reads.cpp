/*
 * Reads a display's HDR state, timing, output mode, colour and desktop, and judges whether that
 * desktop is the saved one again. The small readers check that the driver entry point exists and
 * pass its status on; the two comparisons and the prober build on them. DesktopMatches accepts a
 * refresh of the same family, and DesktopSettled adds stricter checks on the driver's timing.
 * Nothing here writes to the display, but Probe re-binds the session and can thereby move its
 * target, so callers take the identity from the session after a probe, not before.
 */
#include "sigweave/output/session/restore_reads.h"

#include "sigweave/output/session/desktop_match.h"
#include "sigweave/platform/display_api.h"
#include "sigweave/platform/display_records.h"

namespace SIGWEAVE {

// Without the entry point hdr is left exactly as passed in, so a caller looks at its fields only
// after kDvNvOk.
int32_t DvReadDriverHdr(const CDvNvApi& api, uint32_t displayId, DvNvHdrColorData& hdr) {
    if (api.HdrColorControl == nullptr) {
        return kDvNvNoImplementation;
    }
    hdr = DvNvHdrColorData{};
    hdr.version = kDvNvHdrColorDataVersion;
    hdr.cmd = kDvNvHdrCmdGet;
    return api.HdrColorControl(displayId, &hdr);
}

int32_t DvReadCurrentTiming(const CDvNvApi& api, uint32_t displayId, DvNvTiming& timing) {
    if (api.GetTiming == nullptr) {
        return kDvNvNoImplementation;
    }
    timing = DvNvTiming{};
    DvNvTimingInput input = DvMakeTimingInput(kDvNvTimingTypeCurrent);
    return api.GetTiming(displayId, &input, &timing);
}

int32_t DvReadOutputMode(const CDvNvApi& api, uint32_t displayId, uint32_t& mode) {
    if (api.GetOutputMode == nullptr) {
        return kDvNvNoImplementation;
    }
    return api.GetOutputMode(displayId, &mode);
}

int32_t DvReadOutputColour(const CDvNvApi& api, uint32_t displayId, DvNvColorData& colour) {
    if (api.ColorControl == nullptr) {
        return kDvNvNoImplementation;
    }
    colour = DvNvColorData{};
    colour.cmd = kDvNvColorCmdGet;
    return api.ColorControl(displayId, &colour);
}

bool DvReadCurrentDesktop(DvSystem& system, std::wstring_view gdiName, DvDevModeW& mode) {
    mode = DvDevModeW{};
    mode.SetDmSize(static_cast<uint16_t>(DvDevModeW::kSize));
    return system.display != nullptr &&
           system.display->EnumDisplaySettingsW(gdiName, kDvEnumCurrentSettings, mode);
}

// A caller that passes a timing vouches that it was read: timingRead stays true for it.
// DesktopSettled and the mode reset both check their read first.
bool DesktopMatches(CDvDisplaySession& session, const DvDisplayIdentity& identity, const DvDevModeW& saved,
                    const DvDevModeW& current, const DvNvTiming* timing) {
    DvNvTiming read{};
    bool timingRead = true;
    if (timing == nullptr && saved.Width() == current.Width() && saved.Height() == current.Height() &&
        saved.Frequency() != current.Frequency() &&
        DvDesktopFamilyBase(saved.Frequency(), current.Frequency())) {
        // Only a comparison the timing decides reads it.
        timingRead = DvReadCurrentTiming(session.Driver(), identity.displayId, read) == kDvNvOk;
        timing = &read;
    }
    const DvNvTiming& t = timing != nullptr ? *timing : read;
    const DvDesktopMatch match = DvMatchDesktop(saved, current, timingRead, t);
    if (match.familyChecked) {
        session.Log().Format("DV desktop verification: saved=%lu Hz Win32=%lu Hz NV=%u mHz expected=%u mHz "
                             "read=%d same-family=%d on %ls/%u.",
                             static_cast<unsigned long>(saved.Frequency()),
                             static_cast<unsigned long>(current.Frequency()), t.etc.rrx1k,
                             static_cast<unsigned>(match.expectedMilliHz), timingRead ? 1 : 0,
                             match.result ? 1 : 0, identity.gdiName.c_str(), identity.displayId);
    }
    return match.result;
}

bool DesktopSettled(CDvDisplaySession& session, const DvDisplayIdentity& identity, const DvDevModeW& saved,
                    DvNvTiming& timing, DvDevModeW* desktop) {
    // Cleared before the first early return, so a caller that logs the timing after a failure
    // prints zeros and not an older reading.
    timing = DvNvTiming{};
    DvDevModeW current;
    const bool desktopRead = DvReadCurrentDesktop(session.System(), identity.gdiName, current);
    if (desktop != nullptr) {
        *desktop = desktopRead ? current : DvDevModeW{};
    }
    if (!desktopRead || DvReadCurrentTiming(session.Driver(), identity.displayId, timing) != kDvNvOk) {
        return false;
    }
    if (!DesktopMatches(session, identity, saved, current, &timing)) {
        return false;
    }
    // Windows' figures alone do not pass: the link itself must carry the saved size, and a timing
    // still tagged as HDMI VIC is refused even when size and refresh fit.
    if (timing.hVisible != saved.Width() || timing.vVisible != saved.Height() || timing.etc.rrx1k == 0 ||
        timing.etc.status == kDvNvTimingStatusHdmiVic) {
        return false;
    }
    return DvSettledRefresh(saved.Frequency(), timing.etc.rrx1k);
}

DvDesktopProbe CDvDesktopProber::Probe(CDvDisplaySession& session) {
    DvDesktopProbe probe;
    probe.bound = session.Rebind(DvRebindRule::OwnedChange);
    const DvDisplayIdentity& target = session.Target();
    // Compared after the re-bind, which may just have moved the target. The flag is never cleared,
    // so a display id going from 1 to 2 and back to 1 still counts as changed.
    if (target.displayId != m_startId || !DvSameDisplayText(target.gdiName, m_startName)) {
        m_changed = true;
    }
    probe.gdiRead = DvReadCurrentDesktop(session.System(), target.gdiName, probe.desktop);
    DvNvHdrColorData hdr;
    probe.hdrRead = DvReadDriverHdr(session.Driver(), target.displayId, hdr) == kDvNvOk;
    // An unread mode is stored as 0, which equals "off"; hdrRead or AllRead has to be checked
    // before hdrMode means anything.
    probe.hdrMode = probe.hdrRead ? hdr.hdrMode : 0;
    probe.timingRead = DvReadCurrentTiming(session.Driver(), target.displayId, probe.timing) == kDvNvOk;
    return probe;
}

} // namespace SIGWEAVE
