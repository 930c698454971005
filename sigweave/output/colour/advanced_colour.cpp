/*
 * Reads and switches the HDR and wide-colour (WCG) state of the display behind a GDI name. A
 * reading walks the active display paths, finds the one whose source carries that name, and asks
 * its target through the modern or the legacy request, whichever the session calls for. The
 * setters address the adapter and target ids from such a reading, so a reading has to come first,
 * and its interfaceKind decides which request may be written. SetWindowsHdrVerified and SetWcg
 * read once more after writing and judge by that second reading. Nothing is remembered here
 * between calls.
 */
#include "sigweave/output/colour/advanced_colour.h"

#include <vector>

namespace SIGWEAVE {

namespace {

// The active paths of the current topology: up to three queries while Windows reports a topology that
// grew between the size query and the query itself, each with fewer than 1024 paths.
bool QueryActivePaths(IDvDisplayApi& display, std::vector<DvDisplayConfigPathInfo>& paths) {
    for (int attempt = 0; attempt < kDvAdvancedColourQueryAttempts; ++attempt) {
        uint32_t pathCount = 0;
        uint32_t modeCount = 0;
        if (display.GetDisplayConfigBufferSizes(kDvQdcOnlyActivePaths, pathCount, modeCount) != 0) {
            return false;
        }
        // Both limits are exclusive and are tested before the counts size the vectors, so an
        // absurd count fails here instead of causing a huge allocation.
        if (pathCount >= kDvAdvancedColourMaxPaths || modeCount >= kDvAdvancedColourMaxModes) {
            return false;
        }
        paths.assign(pathCount, DvDisplayConfigPathInfo{});
        std::vector<DvDisplayConfigModeInfo> modes(modeCount);
        const uint32_t result = display.QueryDisplayConfig(kDvQdcOnlyActivePaths, pathCount, paths.data(),
                                                           modeCount, modes.data());
        // The topology grew after the sizes were read, so the next attempt must ask for the sizes
        // again; once the attempts run out the function returns false.
        if (result == kDvErrorInsufficientBuffer) {
            continue;
        }
        // The query writes back the number of paths it filled, which can be lower than the number
        // allocated. A count above the buffer is refused, because the resize below would otherwise
        // add blank paths that look like real ones.
        if (result != 0 || pathCount > paths.size()) {
            return false;
        }
        paths.resize(pathCount);
        return true;
    }
    return false;
}

// A failed name query counts as "not this path", so one unreadable source does not end the search
// in ReadAdvancedColour.
bool SourceNameIs(IDvDisplayApi& display, const DvDisplayConfigPathInfo& path, std::wstring_view gdiName) {
    DvDisplayConfigSourceDeviceName request;
    request.header.adapterId = path.sourceInfo.adapterId;
    request.header.id = path.sourceInfo.id;
    if (display.GetSourceName(request) != 0) {
        return false;
    }
    return DvWideFromUnits(request.viewGdiDeviceName) == gdiName;
}

// Expects the target ids to be in the state already, and changes the state only after the answer
// has passed both checks.
bool ReadModern(IDvDisplayApi& display, DvAdvancedColourState& state) {
    DvDisplayConfigGetAdvancedColorInfo2 request;
    request.header.adapterId = state.targetAdapterId;
    request.header.id = state.targetId;
    if (display.GetAdvancedColorInfo2(request) != 0 || request.activeColorMode > kDvAdvancedColorModeHdr) {
        return false;
    }
    state.colourMode = static_cast<int>(request.activeColorMode);
    state.hdrSupported = (request.value & kDvInfo2HighDynamicRangeSupported) != 0;
    // HDR counts as on only when the support bit is set as well; an active HDR mode without it
    // gives hdrOn false.
    state.hdrOn = state.hdrSupported && state.colourMode == kDvColourModeHdr;
    state.wcgSupported = (request.value & kDvInfo2WideColorSupported) != 0;
    state.wcgEnabled = (request.value & kDvInfo2WideColorUserEnabled) != 0;
    state.interfaceKind = kDvColourInterfaceModern;
    return true;
}

bool ReadLegacy(IDvDisplayApi& display, DvAdvancedColourState& state) {
    DvDisplayConfigGetAdvancedColorInfo request;
    request.header.adapterId = state.targetAdapterId;
    request.header.id = state.targetId;
    if (display.GetAdvancedColorInfo(request) != 0) {
        return false;
    }
    const bool supported = (request.value & kDvAdvancedColorSupported) != 0;
    const bool enabled = (request.value & kDvAdvancedColorEnabled) != 0;
    const bool enforced = (request.value & kDvWideColorEnforced) != 0;
    const bool forceDisabled = (request.value & kDvAdvancedColorForceDisabled) != 0;
    if (enabled && forceDisabled) {
        return false; // contradictory answer
    }
    // The enabled bit alone cannot tell HDR from WCG, so the enforced bit is tested first. Enabled
    // 1 with enforced 1 gives WCG mode and hdrOn false; enabled 1 with enforced 0 gives HDR mode
    // and hdrOn true.
    state.colourMode = enforced ? kDvColourModeWcg : (enabled ? kDvColourModeHdr : kDvColourModeSdr);
    state.hdrSupported = supported && !forceDisabled;
    state.hdrOn = enabled && !enforced && !forceDisabled;
    state.wcgSupported = enforced;
    state.wcgEnabled = enforced;
    state.interfaceKind = kDvColourInterfaceLegacy;
    return true;
}

// Only size and refresh rate count: a change in another field of the mode does not make
// SetWindowsHdr restore the old one.
bool SameSize(const DvDevModeW& a, const DvDevModeW& b) {
    return a.Width() == b.Width() && a.Height() == b.Height() && a.Frequency() == b.Frequency();
}

bool ReadCurrentDesktop(IDvDisplayApi& display, std::wstring_view gdiName, DvDevModeW& mode) {
    mode = DvDevModeW{};
    // The Windows call expects the structure's size to be filled in beforehand, so this must
    // follow the clearing and precede the query.
    mode.SetDmSize(static_cast<uint16_t>(DvDevModeW::kSize));
    return display.EnumDisplaySettingsW(gdiName, kDvEnumCurrentSettings, mode);
}

} // namespace

bool ReadAdvancedColour(CDvDisplaySession& session, std::wstring_view gdiName, DvAdvancedColourState& state) {
    state = DvAdvancedColourState{};
    if (!session.HasDisplay()) {
        return false; // no display stack (a native production context)
    }
    IDvDisplayApi& display = session.Display();
    std::vector<DvDisplayConfigPathInfo> paths;
    if (!QueryActivePaths(display, paths)) {
        return false;
    }
    const DvDisplayConfigPathInfo* match = nullptr;
    for (const DvDisplayConfigPathInfo& path : paths) {
        if (!SourceNameIs(display, path, gdiName)) {
            continue;
        }
        // The loop runs on after the first match to catch a second one. Two active paths with the
        // same source name, as with a duplicated desktop, leave no single target to read or
        // switch, so the result is a failure marked ambiguous.
        if (match != nullptr) {
            state.colourMode = kDvColourModeAmbiguous;
            return false;
        }
        match = &path;
    }
    if (match == nullptr) {
        return false;
    }
    state.targetAdapterId = match->targetInfo.adapterId;
    state.targetId = match->targetInfo.id;
    // The read works on a copy that is taken over only on success; after a failed read the caller
    // still finds the target ids but no colour values from it.
    DvAdvancedColourState read = state;
    const bool ok = session.Modern() ? ReadModern(display, read) : ReadLegacy(display, read);
    if (ok) {
        state = read;
    }
    return ok;
}

bool SetWindowsHdr(CDvDisplaySession& session, std::wstring_view gdiName, const DvAdvancedColourState& state,
                   int desired, const DvBeforeWriteFn& beforeWrite) {
    if (!session.HasDisplay()) {
        return false;
    }
    // An empty callback permits the write. A filled one is asked directly before each write, so it
    // can run twice in one call: before the HDR switch and before the mode is restored.
    const auto mayWrite = [&beforeWrite] { return !beforeWrite || beforeWrite(); };
    IDvDisplayApi& display = session.Display();
    DvDevModeW before;
    // The desktop mode has to be read before the switch, since it is the only record of what to
    // restore. If this read fails, the switch still goes ahead but the restore is skipped.
    const bool haveBefore = ReadCurrentDesktop(display, gdiName, before);

    const uint32_t value = desired != 0 ? 1u : 0u;
    uint32_t requestType = 0;
    uint32_t status = 0;
    if (state.interfaceKind == kDvColourInterfaceLegacy) {
        if (session.Modern()) {
            return false; // the legacy request is never sent to a modern build
        }
        DvDisplayConfigSetAdvancedColorState request;
        request.header.adapterId = state.targetAdapterId;
        request.header.id = state.targetId;
        request.value = value;
        requestType = kDvDeviceInfoSetAdvancedColorState;
        if (!mayWrite()) {
            return false;
        }
        status = display.SetAdvancedColorState(request);
    } else if (state.interfaceKind == kDvColourInterfaceModern) {
        DvDisplayConfigSetHdrState request;
        request.header.adapterId = state.targetAdapterId;
        request.header.id = state.targetId;
        request.value = value;
        requestType = kDvDeviceInfoSetHdrState;
        if (!mayWrite()) {
            return false;
        }
        status = display.SetHdrState(request);
    } else {
        return false;
    }
    session.Log().Format("Windows HDR setter: request=%d desired=%d status=%ld.",
                         static_cast<int>(requestType), static_cast<int>(value), static_cast<long>(status));
    if (status != 0) {
        return false;
    }
    DvDevModeW after;
    // The order of the tests matters: the callback comes last, so it is asked only when a restore
    // is really due. The outcome of the restore does not alter the result, which stands for the
    // HDR switch alone.
    if (haveBefore && ReadCurrentDesktop(display, gdiName, after) && !SameSize(before, after) && mayWrite()) {
        // Windows picked another mode with the switch (for example 60 Hz for a 59.94 Hz desktop).
        (void)display.ChangeDisplaySettingsExW(gdiName, &before, kDvCdsFullscreen);
    }
    return true;
}

bool SetWindowsHdrVerified(CDvDisplaySession& session, std::wstring_view gdiName, int desired,
                           const DvBeforeWriteFn& beforeWrite) {
    DvAdvancedColourState state;
    if (!ReadAdvancedColour(session, gdiName, state) || !state.hdrSupported) {
        return false;
    }
    const bool want = desired != 0;
    // The setter's result is dropped because the reading below decides. A refused or failed write
    // shows up there as a state that differs from the wanted one.
    if (state.hdrOn != want) {
        (void)SetWindowsHdr(session, gdiName, state, desired, beforeWrite);
    }
    DvAdvancedColourState after;
    return ReadAdvancedColour(session, gdiName, after) && after.hdrSupported && after.hdrOn == want;
}

// Three answers: 1 on, 0 off, -1 when the state could not be read, so a caller must not treat the
// result as a plain truth value.
int WindowsHdrOn(CDvDisplaySession& session, std::wstring_view gdiName) {
    DvAdvancedColourState state;
    if (!ReadAdvancedColour(session, gdiName, state)) {
        return -1;
    }
    return state.hdrOn ? 1 : 0;
}

int AdvancedColourMode(CDvDisplaySession& session, std::wstring_view gdiName, int& interfaceKind) {
    DvAdvancedColourState state;
    const bool ok = ReadAdvancedColour(session, gdiName, state);
    interfaceKind = ok ? state.interfaceKind : 0;
    if (!ok) {
        // An ambiguous name stays distinguishable from the other failures, which are all reported
        // as unread.
        return state.colourMode == kDvColourModeAmbiguous ? kDvColourModeAmbiguous : kDvColourModeUnread;
    }
    return state.colourMode;
}

// Returns 1 for a modern reading and 0 for a legacy one; failures give -2 on a modern session and
// -1 otherwise. AcmGuard accepts only 1, so a legacy reading stops it too.
int ReadWcg(CDvDisplaySession& session, std::wstring_view gdiName, bool& enabled, int& mode) {
    DvAdvancedColourState state;
    const bool ok = ReadAdvancedColour(session, gdiName, state);
    enabled = state.wcgEnabled;
    mode = state.colourMode;
    if (!ok) {
        return session.Modern() ? -2 : -1;
    }
    return state.interfaceKind == kDvColourInterfaceModern ? 1 : 0;
}

bool SetWcg(CDvDisplaySession& session, std::wstring_view gdiName, bool enable,
            const DvBeforeWriteFn& beforeWrite) {
    DvAdvancedColourState before;
    if (!ReadAdvancedColour(session, gdiName, before) || before.interfaceKind != kDvColourInterfaceModern) {
        return false;
    }
    // Switching off needs more than a cleared user flag: with wcgEnabled false but the mode still
    // WCG, a request for off goes on to the write. A request for on is finished as soon as the
    // flag is set.
    if (before.wcgEnabled == enable && (enable || before.colourMode != kDvColourModeWcg)) {
        return true;
    }
    if (!before.wcgSupported) {
        return false;
    }
    DvDisplayConfigSetWcgState request;
    request.header.adapterId = before.targetAdapterId;
    request.header.id = before.targetId;
    request.value = enable ? 1u : 0u;
    if (beforeWrite && !beforeWrite()) {
        return false;
    }
    const uint32_t status = session.Display().SetWcgState(request);
    session.Log().Format("Windows WCG setter: request=%d desired=%d status=%ld.",
                         static_cast<int>(kDvDeviceInfoSetWcgState), enable ? 1 : 0,
                         static_cast<long>(status));
    if (status != 0) {
        return false;
    }
    DvAdvancedColourState after;
    // The second reading must show the same adapter and target, since the name could meanwhile
    // belong to another display, and an unchanged HDR state, so a switch that also altered HDR
    // counts as failed.
    if (!ReadAdvancedColour(session, gdiName, after) || after.interfaceKind != kDvColourInterfaceModern ||
        !after.wcgSupported || after.targetAdapterId != before.targetAdapterId ||
        after.targetId != before.targetId || after.hdrOn != before.hdrOn || after.wcgEnabled != enable) {
        return false;
    }
    // For off, the active mode must also have left WCG; for on, the flag checked above is enough.
    return enable || after.colourMode != kDvColourModeWcg;
}

} // namespace SIGWEAVE
