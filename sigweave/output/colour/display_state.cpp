#include "sigweave/output/colour/display_state.h"

#include "sigweave/output/colour/advanced_colour.h"
#include "sigweave/output/colour/display_fingerprint.h"
#include "sigweave/platform/nvapi/nvapi.h"

#include <cstdio>
#include <vector>

namespace SIGWEAVE {

namespace {

// The DXGI class of one output colour space.
int DxgiClass(uint32_t colourSpace) {
    if (colourSpace == kDvDxgiColorSpaceRgbFullG22P709) {
        return kDvDxgiSrgb;
    }
    if (colourSpace == kDvDxgiColorSpaceRgbFullG2084P2020) {
        return kDvDxgiHdr10;
    }
    return kDvDxgiUndetermined;
}

// The colour space of the one desktop-attached DXGI output of that name, when exactly one matches and
// the factory was still current after the walk.
int ReadDxgiColourSpace(IDvDisplayApi& display, std::wstring_view gdiName) {
    std::vector<DvDxgiOutputDesc> outputs;
    bool factoryCurrent = false;
    if (display.DxgiOutputs(outputs, factoryCurrent) != 0) {
        return kDvDxgiUndetermined;
    }
    int matches = 0;
    int found = kDvDxgiUndetermined;
    for (const DvDxgiOutputDesc& output : outputs) {
        if (output.adapterIndex >= 32 || output.outputIndex >= 32 || !output.attachedToDesktop ||
            !DvSameDisplayText(DvWideFromUnits(output.deviceName), gdiName)) {
            continue;
        }
        ++matches;
        found = output.desc1Result == 0 ? DxgiClass(output.colorSpace) : kDvDxgiUndetermined;
    }
    return matches == 1 && factoryCurrent ? found : kDvDxgiUndetermined;
}

const char* ClassText(int eligibility) {
    switch (eligibility) {
    case kDvIneligibleWindowsHdr:
        return "windows-hdr-on";
    case kDvIneligibleWcgUnverified:
        return "wcg-output-unverified";
    case kDvIneligibleOutputConflict:
        return "output-state-conflict";
    case kDvIneligibleTarget:
        return "target-unverified";
    case kDvEligibleOnceAuthorized:
        return "hdr-state-unknown-eligible";
    default:
        return "color-state-unavailable";
    }
}

} // namespace

DvDisplayState DvClearedDisplayState() {
    DvDisplayState state{};
    state.eligibility = -1;
    state.colourSource = kDvColourSourceUnread;
    state.windowsColourMode = -1;
    state.driverHdrMode = -1;
    state.driverOutputMode = -1;
    state.dxgiColourSpace = kDvDxgiUndetermined;
    return state;
}

int SnapshotDisplayState(CDvDisplaySession& session, std::wstring_view gdiName, DvDisplayState& out,
                         DvSnapshotDetail* detail) {
    out = DvClearedDisplayState();
    DvSystem& system = session.System();

    int interfaceKind = 0;
    const int windows = AdvancedColourMode(session, gdiName, interfaceKind);
    out.windowsColourMode = windows;

    DvDisplayIdentity identity;
    identity.gdiName.assign(gdiName);
    bool driverAcquired = false;
    bool targetFound = false;
    bool driverRead = false;
    if (windows != kDvColourModeHdr && windows != kDvColourModeAmbiguous && system.display != nullptr) {
        driverAcquired = session.AcquireDriver();
        const CDvNvApi& api = session.Driver();
        if (driverAcquired) {
            identity.displayId = DvDisplayIdOfGdiName(api, gdiName);
        }
        if (identity.displayId != 0 && FindPhysicalTarget(api, system, identity)) {
            DvNvHdrColorData hdr;
            hdr.cmd = kDvNvHdrCmdGet;
            const bool hdrRead = api.HdrColorControl(identity.displayId, &hdr) == kDvNvOk;
            if (hdrRead) {
                out.driverHdrMode = static_cast<int32_t>(hdr.hdrMode);
            }
            uint32_t outputMode = 0;
            const bool outputRead = api.GetOutputMode(identity.displayId, &outputMode) == kDvNvOk;
            if (outputRead) {
                out.driverOutputMode = static_cast<int32_t>(outputMode);
            }
            driverRead = hdrRead && outputRead;
            out.dxgiColourSpace = ReadDxgiColourSpace(session.Display(), gdiName);
            targetFound = session.TargetUnchanged(identity);
        }
    }

    int eligibility = kDvColourStateUnavailable;
    bool fingerprintDecides = false;
    if (windows == kDvColourModeHdr) {
        eligibility = kDvIneligibleWindowsHdr;
    } else if (!driverAcquired || identity.displayId == 0 || !targetFound ||
               windows == kDvColourModeAmbiguous) {
        eligibility = kDvIneligibleTarget;
    } else if (!driverRead) {
        eligibility = windows == kDvColourModeWcg ? kDvIneligibleWcgUnverified : kDvColourStateUnavailable;
    } else if ((out.driverHdrMode != static_cast<int32_t>(kDvNvHdrModeOff) &&
                out.driverHdrMode != static_cast<int32_t>(kDvNvHdrModeSdr)) ||
               out.driverOutputMode != static_cast<int32_t>(kDvNvOutputModeSdr) ||
               out.dxgiColourSpace == kDvDxgiHdr10) {
        eligibility = kDvIneligibleOutputConflict;
    } else if (windows == kDvColourModeSdr) {
        eligibility = kDvEligibleSdr;
    } else if (windows == kDvColourModeWcg) {
        eligibility = out.dxgiColourSpace == kDvDxgiSrgb ? kDvEligibleSdr : kDvIneligibleWcgUnverified;
    } else if (out.dxgiColourSpace == kDvDxgiSrgb) {
        eligibility = kDvEligibleSdr;
    } else {
        fingerprintDecides = true; // Windows unread, DXGI undetermined: the user's word may decide
    }

    std::string fingerprint;
    if (fingerprintDecides) {
        DvFingerprintInputs inputs;
        const DvFingerprintTarget target{identity.physicalPath, identity.edidManufactureId,
                                         identity.edidProductCodeId, identity.connectorInstance};
        if (DvGatherFingerprintInputs(session, gdiName, target, inputs)) {
            fingerprint = DvFingerprintDigest(session.Display(), DvFingerprintText(inputs));
        }
    }

    const uint64_t now = system.clock != nullptr ? system.clock->TickMs() : 0;
    const bool authorized =
        session.Context().Authorization().Report(gdiName, fingerprint, now, eligibility == kDvEligibleSdr);
    if (!fingerprint.empty()) {
        eligibility = authorized ? kDvEligibleSdr : kDvEligibleOnceAuthorized;
    }

    out.eligibility = eligibility;
    out.colourSource = interfaceKind;
    if (eligibility == kDvEligibleSdr && windows < 0) {
        out.colourSource = kDvColourSourceFallback;
    }
    char target[sizeof(out.target) + 64];
    std::snprintf(target, sizeof(target), "%s [%04x:%04x]", DvUtf8FromWide(gdiName).c_str(),
                  static_cast<unsigned>(identity.edidManufactureId),
                  static_cast<unsigned>(identity.edidProductCodeId));
    DvSetStateText(out.target, target);
    if (authorized) {
        DvSetStateText(out.reason, "sdr-manual-authorized");
    } else if (eligibility == kDvEligibleSdr) {
        DvSetStateText(out.reason, windows == kDvColourModeWcg                   ? "sdr-acm-verified"
                                   : out.colourSource == kDvColourSourceFallback ? "sdr-fallback-verified"
                                                                                 : "sdr-verified");
    } else {
        DvSetStateText(out.reason, ClassText(eligibility));
    }
    if (detail != nullptr) {
        detail->fingerprint = fingerprint;
        detail->authorized = authorized;
    }
    return eligibility;
}

} // namespace SIGWEAVE
