/*
 * Reads the driver and desktop state of a display and decides whether it is still the recorded
 * target and shows the saved desktop. The read helpers make one query each and report its outcome;
 * TargetStillBound refreshes the identity in the binding, and DesktopMatches and DesktopSettled
 * compare saved and current modes, with the driver's timing as the finer measure. Probe rebinds
 * before it reads, because its reads use the identity that the rebind may have changed.
 */
#include "sigweave/output/session/recovery_binding.h"

#include "sigweave/output/session/desktop_match.h"
#include "sigweave/platform/display_api.h"
#include "sigweave/platform/display_records.h"

namespace SIGWEAVE {

int32_t DvReadDriverHdr(const CDvNvApi& api, uint32_t displayId, DvNvHdrColorData& hdr) {
    // The driver entry point may be absent; the caller then gets a status it can treat like a
    // driver error, and hdr keeps what it held.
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

// mode is left as it was when the entry point is absent, so callers give it a start value.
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
    // Windows needs dmSize set before the call, as it tells the function how large the structure
    // is.
    mode.SetDmSize(static_cast<uint16_t>(DvDevModeW::kSize));
    return system.display != nullptr &&
           system.display->EnumDisplaySettingsW(gdiName, kDvEnumCurrentSettings, mode);
}

bool TargetStillBound(DvRecoveryBinding& binding, bool allowOwnedChange) {
    DvDisplayIdentity bound;
    bool passive = false;
    // A passive match is refused like no match. On each false return binding.identity stays as it
    // was.
    if (!binding.journal.Bind(binding.api, binding.record, bound, passive) || passive) {
        return false;
    }
    if (!DvSameDisplayText(bound.physicalPath, binding.identity.physicalPath)) {
        return false;
    }
    if (bound.displayId == binding.identity.displayId &&
        DvSameDisplayText(bound.gdiName, binding.identity.gdiName)) {
        binding.identity = bound;
        return true;
    }
    // The same physical screen under another id or name is accepted only when the caller allows
    // it, the record is not version 1 and the journal on disk still equals the record.
    if (!allowOwnedChange || binding.record.Version() == 1 || !binding.journal.MatchesDisk(binding.record)) {
        return false;
    }
    binding.Log().Format("DV recovery: same physical target rebound after owned change %ls/%u -> %ls/%u.",
                         binding.identity.gdiName.c_str(), binding.identity.displayId, bound.gdiName.c_str(),
                         bound.displayId);
    binding.identity = bound;
    return true;
}

bool DesktopMatches(const DvRecoveryBinding& binding, const DvDisplayIdentity& identity,
                    const DvDevModeW& saved, const DvDevModeW& current, const DvNvTiming* timing) {
    DvNvTiming read{};
    bool timingRead = true;
    if (timing == nullptr && saved.Width() == current.Width() && saved.Height() == current.Height() &&
        saved.Frequency() != current.Frequency() &&
        DvDesktopFamilyBase(saved.Frequency(), current.Frequency())) {
        // Only a comparison the timing decides reads it.
        timingRead = DvReadCurrentTiming(binding.api, identity.displayId, read) == kDvNvOk;
        timing = &read;
    }
    const DvNvTiming& t = timing != nullptr ? *timing : read;
    const DvDesktopMatch match = DvMatchDesktop(saved, current, timingRead, t);
    if (match.familyChecked) {
        binding.Log().Format("DV desktop verification: saved=%lu Hz Win32=%lu Hz NV=%u mHz expected=%u mHz "
                             "read=%d same-family=%d on %ls/%u.",
                             static_cast<unsigned long>(saved.Frequency()),
                             static_cast<unsigned long>(current.Frequency()), t.etc.rrx1k,
                             static_cast<unsigned>(match.expectedMilliHz), timingRead ? 1 : 0,
                             match.result ? 1 : 0, identity.gdiName.c_str(), identity.displayId);
    }
    return match.result;
}

bool DesktopSettled(const DvRecoveryBinding& binding, const DvDisplayIdentity& identity,
                    const DvDevModeW& saved, DvNvTiming& timing, DvDevModeW* desktop) {
    timing = DvNvTiming{};
    DvDevModeW current;
    const bool desktopRead = DvReadCurrentDesktop(binding.system, identity.gdiName, current);
    if (desktop != nullptr) {
        *desktop = desktopRead ? current : DvDevModeW{};
    }
    // desktop was filled above, so a caller gets the mode that was read even when the timing
    // cannot be.
    if (!desktopRead || DvReadCurrentTiming(binding.api, identity.displayId, timing) != kDvNvOk) {
        return false;
    }
    if (!DesktopMatches(binding, identity, saved, current, &timing)) {
        return false;
    }
    // The driver's own timing must show the saved size, a known refresh and no HDMI_VIC tag; a
    // matching Win32 mode alone does not prove that.
    if (timing.hVisible != saved.Width() || timing.vVisible != saved.Height() || timing.etc.rrx1k == 0 ||
        timing.etc.status == kDvNvTimingStatusHdmiVic) {
        return false;
    }
    // rrx1k counts thousandths of a hertz, so a saved 60 Hz is held against values such as 60000.
    return DvSettledRefresh(saved.Frequency(), timing.etc.rrx1k);
}

DvDesktopProbe CDvDesktopProber::Probe(DvRecoveryBinding& binding) {
    DvDesktopProbe probe;
    probe.bound = TargetStillBound(binding, true);
    // m_changed is set but not reset here, so a target that returns to its first id and name still
    // counts as changed.
    if (binding.identity.displayId != m_startId ||
        !DvSameDisplayText(binding.identity.gdiName, m_startName)) {
        m_changed = true;
    }
    probe.gdiRead = DvReadCurrentDesktop(binding.system, binding.identity.gdiName, probe.desktop);
    DvNvHdrColorData hdr;
    probe.hdrRead = DvReadDriverHdr(binding.api, binding.identity.displayId, hdr) == kDvNvOk;
    // A failed read also gives 0, so hdrMode counts only together with hdrRead.
    probe.hdrMode = probe.hdrRead ? hdr.hdrMode : 0;
    probe.timingRead = DvReadCurrentTiming(binding.api, binding.identity.displayId, probe.timing) == kDvNvOk;
    return probe;
}

} // namespace SIGWEAVE
