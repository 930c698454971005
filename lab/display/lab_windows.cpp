// The simulated Windows display stack: display configuration, advanced colour, desktop modes, display
// devices, monitors, DXGI outputs, the version and the hash, as Windows answers them.
#include "lab/display/lab_colour.h"
#include "lab/display/lab_process.h"
#include "lab/display/lab_timing.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

namespace SIGWEAVE {

namespace {

// Answers the Windows display calls from the lab machine's sources, targets and paths. Most
// methods put their work in a lambda and pass it to the machine's Call or Write, together with an
// error value in the convention of that call. Setters change a source or target, some of them
// through the machine's scheduler, and later queries read the changed state back. The list of
// distinct active sources gives one numbering to topology modes, display devices and DXGI outputs.
// A topology query also starts a per-thread record that target-name reads add to, so the order of
// those two calls matters.
constexpr uint32_t kPathActive = 0x1;            // DISPLAYCONFIG_PATH_ACTIVE
constexpr uint32_t kModeInfoTypeSource = 1;      // DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE
constexpr uint32_t kModeInfoTypeTarget = 2;      // DISPLAYCONFIG_MODE_INFO_TYPE_TARGET
constexpr uint32_t kTargetNameFlags = 0x1 | 0x4; // friendly name from EDID, EDID ids valid
constexpr uint32_t kDisplayDeviceActive = 0x1;   // DISPLAY_DEVICE_ACTIVE (monitors)

// ChangeDisplaySettingsExW's flags (WinUser.h, as Windows documents them).
constexpr uint32_t kLabCdsUpdateRegistry = 0x00000001;
// A call with this flag runs the same checks but returns before the registry mode or the desktop
// mode is touched. That is why it goes through Call and not through Write.
constexpr uint32_t kLabCdsTest = 0x00000002;
constexpr uint32_t kLabCdsFullscreen = 0x00000004;
constexpr uint32_t kLabCdsGlobal = 0x00000008;
constexpr uint32_t kLabCdsSetPrimary = 0x00000010;
constexpr uint32_t kLabCdsVideoParameters = 0x00000020;
constexpr uint32_t kLabCdsEnableUnsafeModes = 0x00000100;
constexpr uint32_t kLabCdsDisableUnsafeModes = 0x00000200;
constexpr uint32_t kLabCdsResetEx = 0x20000000;
// Accepted only together with CDS_UPDATEREGISTRY: the mode is stored as the registry mode and the
// desktop stays as it is.
constexpr uint32_t kLabCdsNoReset = 0x10000000;
// Pushes a change through even when the desktop already runs that mode. It also reaches the
// scheduled change, where one of the knobs depends on it.
constexpr uint32_t kLabCdsReset = 0x40000000;
// The bytes of DEVMODEW up to its display fields' end (offset of dmICMMethod): what a mode must have.
constexpr uint16_t kLabDevModeDisplayPartBytes = 188;

// The build from which the second advanced colour query and the separate HDR and WCG setters
// exist. On a lower build these requests get an invalid-parameter error, so a caller has to fall
// back to the older pair.
bool Modern(const CDvLabMachine& machine) {
    return machine.windowsBuild >= 26100;
}

// Cuts the text to N - 1 characters before converting it, which keeps a unit of the field free for
// the terminator: a 32-unit device name takes at most 31 characters. Longer text is shortened
// silently, because the conversion's result is dropped.
template <std::size_t N>
void Units(std::wstring_view text, char16_t (&field)[N]) {
    (void)DvUnitsFromWide(text.substr(0, N - 1), field);
}

// Turns an unknown target into an empty list, so that npos never reaches the machine as if it were
// a target index.
std::vector<std::size_t> One(std::size_t index) {
    return index == CDvLabMachine::npos ? std::vector<std::size_t>{} : std::vector<std::size_t>{index};
}

// Is the request's header the one of its type (the type and the request's size)?
template <typename Request>
bool HeaderOf(const Request& request, uint32_t type) {
    // The size must match exactly, so a header made for a shorter or longer variant of the
    // structure is refused even when its type is right.
    return request.header.type == type && request.header.size == sizeof(request);
}

// The target a request names by its header's adapter and id; npos when the header is not the one of
// the request's type or no target has that adapter and id.
template <typename Request>
std::size_t RequestedTarget(CDvLabMachine& machine, const Request& request, uint32_t type) {
    // Folds a wrong header and an unknown target into the same npos, so callers need a single test
    // before they index the targets.
    return HeaderOf(request, type) ? machine.TargetIndex(request.header.adapterId, request.header.id)
                                   : CDvLabMachine::npos;
}

// Windows HDR on or off on a target: a change re-picks the desktop mode (lab_colour.h).
int64_t SwitchHdr(CDvLabMachine& machine, std::size_t t, bool enable) {
    DvLabTarget& target = machine.targets[t];
    if (!target.hdrSupported) {
        return kDvErrorNotSupported;
    }
    // Has to be worked out before hdrOn is overwritten below. When the state is already the
    // requested one, the call still succeeds, but no mode is re-picked and a running trial carries
    // on.
    const bool changed = target.hdrOn != enable;
    // The stale value is the output mode from before the switch, so it must be taken while hdrOn
    // still holds the old state: HDR10 when HDR is being turned off, the target's own output mode
    // when it is being turned on.
    if (changed && machine.knobs.latency.outputModeMs > 0) {
        // The driver's output mode follows the switch late (knob).
        target.staleOutputMode = target.hdrOn ? kDvLabOutputModeHdr10 : target.outputMode;
        // The lambda keeps the target's index and looks the target up again when it runs, as it
        // can run after this function and its reference are gone.
        machine.ScheduleAfterMs(machine.knobs.latency.outputModeMs, "output mode after HDR switch",
                                [t](CDvLabMachine& m) { m.targets[t].staleOutputMode.reset(); });
    }
    // Set before the trial ends and the mode is re-picked, so that both steps see the new HDR
    // state.
    target.hdrOn = enable;
    if (changed) {
        // Switching HDR re-drives the link: no custom-timing trial survives it.
        if (target.trialActive) {
            // Returns the link to the desktop mode's timing first; the step after it then picks
            // the mode that suits the new HDR state.
            DvLabEndTrial(machine, t);
        }
        DvLabAfterHdrSwitch(machine, t);
    }
    return kDvErrorSuccess;
}

// Does a listed mode satisfy the fields a request sets?
bool Satisfies(const DvDevModeW& listed, const DvDevModeW& request) {
    // Only fields flagged in the request are compared. A request for 3840x2160 without a frequency
    // therefore matches every listed mode of that size, and a request with no flags matches any
    // mode.
    const uint32_t fields = request.DmFields();
    if ((fields & DvDevModeW::kFieldPelsWidth) != 0 && listed.Width() != request.Width()) {
        return false;
    }
    if ((fields & DvDevModeW::kFieldPelsHeight) != 0 && listed.Height() != request.Height()) {
        return false;
    }
    if ((fields & DvDevModeW::kFieldDisplayFrequency) != 0 && listed.Frequency() != request.Frequency()) {
        return false;
    }
    // Only the interlaced bit counts; a difference in other display flags does not reject a mode.
    if ((fields & DvDevModeW::kFieldDisplayFlags) != 0 &&
        (listed.DisplayFlags() & DvDevModeW::kDisplayFlagInterlaced) !=
            (request.DisplayFlags() & DvDevModeW::kDisplayFlagInterlaced)) {
        return false;
    }
    return true;
}

// The distinct sources of the active paths, in path order.
std::vector<std::size_t> ActiveSources(const CDvLabMachine& machine) {
    // Cloned displays share a source, so it is kept once, at its first appearance: paths on
    // sources 0, 0 and 1 give the list 0, 1. Callers use positions in this list as indexes, so its
    // order must follow the paths.
    std::vector<std::size_t> found;
    for (const DvLabPath& path : machine.paths) {
        if (std::find(found.begin(), found.end(), path.source) == found.end()) {
            found.push_back(path.source);
        }
    }
    return found;
}

} // namespace

// For calls that return a Windows error code: the body's result is passed on as that code, with
// the general failure code as the error value.
uint32_t CDvLabProcess::ErrorCodeCall(DvLabCall call, void* answer, const std::function<int64_t()>& body) {
    return static_cast<uint32_t>(m_machine.Call(*this, call, answer, body, kDvErrorGenFailure));
}

// For calls that return a BOOL: the body gives 1 or 0, and 0 is also the error value, so a failure
// reads as false.
bool CDvLabProcess::BoolCall(DvLabCall call, void* answer, const std::function<int64_t()>& body) {
    return m_machine.Call(*this, call, answer, body, 0) != 0;
}

// The three colour setters have different request types, so each checks its own header and passes
// the outcome in as headerValid. Only the common header is needed from there on.
uint32_t CDvLabProcess::AdvancedColourWrite(DvLabCall call, const DvDisplayConfigDeviceInfoHeader& header,
                                            bool headerValid, bool modernOnly, const char* detail,
                                            const std::function<int64_t(std::size_t)>& apply) {
    // Held from the lookup through the write, so the target index cannot go stale between the two.
    std::lock_guard lock(m_machine.Lock());
    const std::size_t t = m_machine.TargetIndex(header.adapterId, header.id);
    // A request that will be refused still goes through Write; the refusal is simply the body's
    // result. For an unknown target the list of written targets is empty.
    return static_cast<uint32_t>(m_machine.Write(
        *this, call, One(t), detail, nullptr,
        [&]() -> int64_t {
            // After this test the target index is valid, which is what lets the apply functions
            // index the targets without checking again.
            if ((modernOnly && !Modern(m_machine)) || !headerValid || t == CDvLabMachine::npos) {
                return kDvErrorInvalidParameter;
            }
            return apply(t);
        },
        kDvErrorGenFailure));
}

uint32_t CDvLabProcess::GetDisplayConfigBufferSizes(uint32_t flags, uint32_t& pathCount,
                                                    uint32_t& modeCount) {
    // Call takes a single answer pointer, so the two counts are bundled for it.
    DvLabBufferSizes answer{&pathCount, &modeCount};
    return ErrorCodeCall(DvLabCall::GetDisplayConfigBufferSizes, &answer, [&]() -> int64_t {
        // At least one of the two flags must be set. Either one gives the same answer, as the
        // machine's path list is used for both.
        if ((flags & (kDvQdcAllPaths | kDvQdcOnlyActivePaths)) == 0) {
            return kDvErrorInvalidParameter;
        }
        pathCount = static_cast<uint32_t>(m_machine.paths.size());
        // One source mode for each distinct source plus one target mode for each path. Two
        // televisions cloned on one source give 2 paths and 1 + 2 = 3 modes. QueryDisplayConfig
        // needs the same sum, so the two must change together.
        modeCount = static_cast<uint32_t>(ActiveSources(m_machine).size() + m_machine.paths.size());
        return kDvErrorSuccess;
    });
}

uint32_t CDvLabProcess::QueryDisplayConfig(uint32_t flags, uint32_t& pathCount,
                                           DvDisplayConfigPathInfo* paths, uint32_t& modeCount,
                                           DvDisplayConfigModeInfo* modes) {
    return ErrorCodeCall(DvLabCall::QueryDisplayConfig, paths, [&]() -> int64_t {
        if ((flags & (kDvQdcAllPaths | kDvQdcOnlyActivePaths)) == 0 || paths == nullptr || modes == nullptr) {
            return kDvErrorInvalidParameter;
        }
        const std::vector<std::size_t> sources = ActiveSources(m_machine);
        const std::size_t neededModes = sources.size() + m_machine.paths.size();
        // Checked before anything is written, so a buffer that is too small leaves the arrays and
        // counts as the caller passed them.
        if (pathCount < m_machine.paths.size() || modeCount < neededModes) {
            return kDvErrorInsufficientBuffer;
        }
        // Source modes go first, so a position in sources is also the index of that source's mode.
        // The target mode of path i follows at sources.size() + i: with one source and two paths,
        // index 0 is the source and 1 and 2 are the targets.
        uint32_t mode = 0;
        for (const std::size_t s : sources) {
            const DvLabSource& source = m_machine.sources[s];
            DvDisplayConfigModeInfo& info = modes[mode++];
            info = {};
            info.infoType = kModeInfoTypeSource;
            info.id = source.sourceId;
            info.adapterId = source.adapterId;
            // Width and height are adjacent 32-bit fields in DEVMODEW and also open the source
            // mode record, so a single 8-byte copy fills both. The rest of the record stays zero.
            std::memcpy(info.mode, &source.desktop.Bytes()[DvDevModeW::kDmPelsWidth], 8); // width, height
        }
        for (std::size_t i = 0; i < m_machine.paths.size(); ++i) {
            const DvLabSource& source = m_machine.sources[m_machine.paths[i].source];
            const DvLabTarget& target = m_machine.targets[m_machine.paths[i].target];
            DvDisplayConfigModeInfo& targetMode = modes[mode];
            targetMode = {};
            targetMode.infoType = kModeInfoTypeTarget;
            targetMode.id = target.targetId;
            targetMode.adapterId = target.adapterId;

            DvDisplayConfigPathInfo& path = paths[i];
            path = {};
            path.sourceInfo.adapterId = source.adapterId;
            path.sourceInfo.id = source.sourceId;
            // The search always finds an entry, because sources was built from these same paths.
            path.sourceInfo.modeInfoIdx = static_cast<uint32_t>(
                std::find(sources.begin(), sources.end(), m_machine.paths[i].source) - sources.begin());
            path.sourceInfo.statusFlags = 1; // in use
            path.targetInfo.adapterId = target.adapterId;
            path.targetInfo.id = target.targetId;
            path.targetInfo.modeInfoIdx = mode++;
            path.targetInfo.outputTechnology = target.outputTechnology;
            path.targetInfo.rotation = 1;
            path.targetInfo.scaling = 1;
            // Millihertz over 1000 can express fractional rates that DEVMODEW holds only as whole
            // numbers. The rate comes from the source's desktop mode, not from the target's link
            // timing, so a custom-timing trial does not show here.
            path.targetInfo.refreshRateNumerator = DvLabMilliHzOfWindowsRate(source.desktop.Frequency());
            path.targetInfo.refreshRateDenominator = 1000;
            path.targetInfo.scanLineOrdering = 1;
            path.targetInfo.targetAvailable = 1;
            path.targetInfo.statusFlags = 1;
            path.flags = kPathActive;
        }
        // The counts come in as buffer capacities and go out as the entries filled, which may be
        // fewer.
        pathCount = static_cast<uint32_t>(m_machine.paths.size());
        modeCount = mode;
        // Starts this thread's record afresh. Target names read before this query no longer count,
        // and a query that failed above leaves the earlier record alone.
        Rebinding& rebinding = ThreadRebinding();
        rebinding = {};
        rebinding.topologyRead = true;
        return kDvErrorSuccess;
    });
}

uint32_t CDvLabProcess::GetSourceName(DvDisplayConfigSourceDeviceName& request) {
    return ErrorCodeCall(DvLabCall::GetSourceName, &request, [&]() -> int64_t {
        // RequestedTarget looks up targets only, so the header check and the source lookup are
        // done by hand here.
        const std::size_t s = m_machine.SourceIndex(request.header.adapterId, request.header.id);
        if (!HeaderOf(request, kDvDeviceInfoGetSourceName) || s == CDvLabMachine::npos) {
            return kDvErrorInvalidParameter;
        }
        Units(m_machine.sources[s].gdiName, request.viewGdiDeviceName);
        return kDvErrorSuccess;
    });
}

uint32_t CDvLabProcess::GetTargetName(DvDisplayConfigTargetDeviceName& request) {
    return ErrorCodeCall(DvLabCall::GetTargetName, &request, [&]() -> int64_t {
        const std::size_t t = RequestedTarget(m_machine, request, kDvDeviceInfoGetTargetName);
        if (t == CDvLabMachine::npos) {
            return kDvErrorInvalidParameter;
        }
        const DvLabTarget& target = m_machine.targets[t];
        // The target exists but its name cannot be read, so the error differs from the one for an
        // unknown target.
        if (!target.targetNameReadable) {
            return kDvErrorGenFailure;
        }
        request.flags = kTargetNameFlags;
        request.outputTechnology = target.outputTechnology;
        request.edidManufactureId = target.tv.edidManufactureId;
        request.edidProductCodeId = target.tv.edidProductCodeId;
        request.connectorInstance = target.tv.connectorInstance;
        Units(target.tv.friendlyName, request.monitorFriendlyDeviceName);
        Units(target.tv.devicePath, request.monitorDevicePath);
        // Noted only when this thread has read the topology before, and only for a name read that
        // succeeded.
        if (Rebinding& rebinding = ThreadRebinding(); rebinding.topologyRead) {
            rebinding.namedTargets.insert(t);
        }
        return kDvErrorSuccess;
    });
}

uint32_t CDvLabProcess::GetAdvancedColorInfo(DvDisplayConfigGetAdvancedColorInfo& request) {
    return ErrorCodeCall(DvLabCall::GetAdvancedColorInfo, &request, [&]() -> int64_t {
        const std::size_t t = RequestedTarget(m_machine, request, kDvDeviceInfoGetAdvancedColorInfo);
        if (t == CDvLabMachine::npos) {
            return kDvErrorInvalidParameter;
        }
        const DvLabTarget& target = m_machine.targets[t];
        // The legacy view: advanced colour is HDR or ACM; wide colour "enforced" is ACM without HDR.
        request.value = (target.hdrSupported || target.wcgSupported ? kDvAdvancedColorSupported : 0u) |
                        (target.hdrOn || target.wcgOn ? kDvAdvancedColorEnabled : 0u) |
                        (target.wcgOn && !target.hdrOn ? kDvWideColorEnforced : 0u);
        request.colorEncoding = 0; // RGB
        // While HDR is on the answer is 10 bits, whatever depth the target itself holds; that
        // depth shows again once HDR is off.
        request.bitsPerColorChannel = target.hdrOn ? 10 : target.bitsPerColorChannel;
        return kDvErrorSuccess;
    });
}

uint32_t CDvLabProcess::GetAdvancedColorInfo2(DvDisplayConfigGetAdvancedColorInfo2& request) {
    return ErrorCodeCall(DvLabCall::GetAdvancedColorInfo2, &request, [&]() -> int64_t {
        if (!Modern(m_machine)) {
            return kDvErrorInvalidParameter; // the request type is unknown before build 26100
        }
        const std::size_t t = RequestedTarget(m_machine, request, kDvDeviceInfoGetAdvancedColorInfo2);
        if (t == CDvLabMachine::npos) {
            return kDvErrorInvalidParameter;
        }
        const DvLabTarget& target = m_machine.targets[t];
        // HDR and WCG have bits of their own here, so with both switched on both user-enabled bits
        // are set, where the legacy query would show only that advanced colour is enabled.
        request.value = (target.hdrSupported || target.wcgSupported ? kDvInfo2AdvancedColorSupported : 0u) |
                        (target.hdrOn || target.wcgOn ? kDvInfo2AdvancedColorActive : 0u) |
                        (target.hdrSupported ? kDvInfo2HighDynamicRangeSupported : 0u) |
                        (target.hdrOn ? kDvInfo2HighDynamicRangeUserEnabled : 0u) |
                        (target.wcgSupported ? kDvInfo2WideColorSupported : 0u) |
                        (target.wcgOn ? kDvInfo2WideColorUserEnabled : 0u);
        request.colorEncoding = 0;
        request.bitsPerColorChannel = target.hdrOn ? 10 : target.bitsPerColorChannel;
        // HDR takes precedence: with HDR and WCG both on, the active mode is HDR.
        request.activeColorMode = target.hdrOn   ? kDvAdvancedColorModeHdr
                                  : target.wcgOn ? kDvAdvancedColorModeWcg
                                                 : kDvAdvancedColorModeSdr;
        return kDvErrorSuccess;
    });
}

uint32_t CDvLabProcess::SetAdvancedColorState(const DvDisplayConfigSetAdvancedColorState& request) {
    const bool enable = (request.value & 1) != 0;
    // Not limited to newer builds, and it drives the same HDR switch as SetHdrState. A target that
    // supports only WCG therefore reports advanced colour as supported but answers this call with
    // not supported.
    return AdvancedColourWrite(DvLabCall::SetAdvancedColorState, request.header,
                               HeaderOf(request, kDvDeviceInfoSetAdvancedColorState), false,
                               enable ? "advanced colour on" : "advanced colour off",
                               [&](std::size_t t) { return SwitchHdr(m_machine, t, enable); });
}

uint32_t CDvLabProcess::SetHdrState(const DvDisplayConfigSetHdrState& request) {
    const bool enable = (request.value & 1) != 0;
    return AdvancedColourWrite(
        DvLabCall::SetHdrState, request.header, HeaderOf(request, kDvDeviceInfoSetHdrState), true,
        enable ? "HDR on" : "HDR off", [&](std::size_t t) { return SwitchHdr(m_machine, t, enable); });
}

uint32_t CDvLabProcess::SetWcgState(const DvDisplayConfigSetWcgState& request) {
    const bool enable = (request.value & 1) != 0;
    const auto apply = [&](std::size_t t) -> int64_t {
        DvLabTarget& target = m_machine.targets[t];
        if (!target.wcgSupported || !target.wcgSettable) {
            return kDvErrorNotSupported;
        }
        // Success is returned for a switch that has been scheduled. With a WCG latency set, a
        // caller must read the state back to learn when it has landed.
        m_machine.ScheduleAfterMs(m_machine.knobs.latency.wcgMs, "WCG switch", [t, enable](CDvLabMachine& m) {
            DvLabTarget& shown = m.targets[t];
            // Compares with wcgOn before it is overwritten, so only a real change from on to off
            // can end Dolby Vision; switching off what is already off leaves the mode alone.
            if (!enable && shown.wcgOn && m.knobs.wcgOffEndsDolbyVision &&
                shown.hdrMode == kDvLabHdrModeDolbyVision) {
                shown.hdrMode = kDvLabHdrModeOff;
            }
            shown.wcgOn = enable;
        });
        return kDvErrorSuccess;
    };
    return AdvancedColourWrite(DvLabCall::SetWcgState, request.header,
                               HeaderOf(request, kDvDeviceInfoSetWcgState), true,
                               enable ? "WCG on" : "WCG off", apply);
}

bool CDvLabProcess::EnumDisplaySettingsW(std::wstring_view gdiName, uint32_t modeIndex, DvDevModeW& mode) {
    return BoolCall(DvLabCall::EnumDisplaySettings, &mode, [&]() -> int64_t {
        const std::size_t s = m_machine.SourceByName(gdiName);
        if (s == CDvLabMachine::npos) {
            return 0;
        }
        const DvLabSource& source = m_machine.sources[s];
        // The two special indexes are tested before the list bound, because they are reserved
        // values and not positions in the mode list.
        if (modeIndex == kDvEnumCurrentSettings) {
            mode = source.desktop;
        } else if (modeIndex == kDvEnumRegistrySettings) {
            mode = source.registry;
        } else if (modeIndex < source.modes.size()) {
            mode = source.modes[modeIndex];
        } else {
            // An index past the last mode gives false, which is how a caller counting up from 0
            // finds the end of the list.
            return 0;
        }
        return 1;
    });
}

int32_t CDvLabProcess::ChangeDisplaySettingsExW(std::wstring_view gdiName, const DvDevModeW* mode,
                                                uint32_t flags) {
    // Held for the whole call: the source index, the knobs reference and the list of written
    // targets are all used after they are taken.
    std::lock_guard lock(m_machine.Lock());
    const std::size_t s = m_machine.SourceByName(gdiName);
    const DvLabKnobs& knobs = m_machine.knobs;
    // A new desktop mode: Windows runs it (the registry keeps it with CDS_UPDATEREGISTRY), the driver
    // drives the link with the desktop's timing (a custom-timing trial ends), and the couplings the
    // machine has follow. With a desktop latency all of it lands that much later.
    const auto apply = [&](std::size_t source, DvDevModeW desktop, bool reset) {
        // The link timing before the change, read from the first target showing the source, or an
        // empty timing when there is none. It is captured now because the scheduled step
        // overwrites the targets' timings.
        const DvLabTiming previous = [&] {
            const std::vector<std::size_t> shown = m_machine.TargetsOfName(m_machine.sources[source].gdiName);
            return shown.empty() ? DvLabTiming{} : m_machine.targets[shown.front()].timing;
        }();
        // Everything is captured by value, since with a latency the step can run after this call
        // has returned.
        m_machine.ScheduleAfterMs(
            knobs.latency.desktopMs, "desktop mode",
            [source, desktop, reset, previous](CDvLabMachine& machine) {
                DvLabSource& shown = machine.sources[source];
                shown.desktop = desktop;
                const DvLabKnobs& k = machine.knobs;
                // Changes only the frequency that Windows reports. The link timing below is made
                // from the unaltered mode, so after a change to 59 Hz the desktop reads 60 while
                // the link follows the 59 Hz mode.
                if (k.desktopReportsPartnerFrequency) {
                    const uint32_t hz = desktop.Frequency();
                    const uint32_t partner = hz == 23   ? 24
                                             : hz == 24 ? 23
                                             : hz == 29 ? 30
                                             : hz == 30 ? 29
                                             : hz == 59 ? 60
                                             : hz == 60 ? 59
                                                        : hz;
                    shown.desktop.SetFrequency(partner);
                }
                for (const std::size_t t : machine.TargetsOfName(shown.gdiName)) {
                    DvLabTarget& target = machine.targets[t];
                    target.timing = DvLabDesktopTiming(desktop);
                    // Applies only to a reset to 3840x2160 at 23 Hz while a trial holds the link
                    // within 2 mHz of 24 Hz. A previous 24001 mHz lands at 24000; a previous 23976
                    // mHz gets the ordinary desktop timing.
                    if (reset && k.reset2160p23LandsAt24000 && desktop.Width() == 3840 &&
                        desktop.Height() == 2160 && desktop.Frequency() == 23 && target.trialActive &&
                        previous.milliHz >= 23998 && previous.milliHz <= 24002) {
                        target.timing.milliHz = 24000;
                    }
                    // Cleared only after the test above, which needs to know whether a trial was
                    // running.
                    target.trialActive = false;
                    if (k.desktopChangeDropsMode7 && target.hdrMode == kDvLabHdrModeDolbyVision) {
                        target.hdrMode = kDvLabHdrModeOff;
                    }
                    if (k.desktopChangeResetsColour) {
                        target.colour = target.defaultColour;
                    }
                }
            });
    };
    const auto run = [&]() -> int64_t {
        if (s == CDvLabMachine::npos) {
            return kDvDispChangeBadParam;
        }
        // Flags Windows documents, and the two that are valid only with CDS_UPDATEREGISTRY.
        constexpr uint32_t kKnownFlags = kLabCdsUpdateRegistry | kLabCdsTest | kLabCdsFullscreen |
                                         kLabCdsGlobal | kLabCdsSetPrimary | kLabCdsVideoParameters |
                                         kLabCdsEnableUnsafeModes | kLabCdsDisableUnsafeModes |
                                         kLabCdsResetEx | kLabCdsNoReset | kLabCdsReset;
        // CDS_NORESET alone (0x10000000) is refused, while 0x10000001, with CDS_UPDATEREGISTRY
        // added, passes.
        if ((flags & ~kKnownFlags) != 0 ||
            ((flags & (kLabCdsGlobal | kLabCdsNoReset)) != 0 && (flags & kLabCdsUpdateRegistry) == 0)) {
            return kDvDispChangeBadFlags;
        }
        DvLabSource& source = m_machine.sources[s];
        const bool test = (flags & kLabCdsTest) != 0;
        if (mode == nullptr) {
            // No mode: back to the registry's mode.
            if (!test) {
                // The registry mode is applied directly, without the list search, the
                // same-settings test or the refusal counter that a given mode goes through.
                apply(s, source.registry, (flags & kLabCdsReset) != 0);
            }
            return kDvDispChangeSuccessful;
        }
        // The display part of DEVMODEW ends at dmICMMethod (188 bytes); a shorter record is no mode.
        if (mode->DmSize() < kLabDevModeDisplayPartBytes) {
            return kDvDispChangeBadMode;
        }
        // The first match wins, and from here on the listed mode is used instead of the request,
        // so fields the request left unset get their values from the list.
        const auto listed =
            std::find_if(source.modes.begin(), source.modes.end(),
                         [&](const DvDevModeW& candidate) { return Satisfies(candidate, *mode); });
        if (listed == source.modes.end()) {
            return kDvDispChangeBadMode;
        }
        if (test) {
            return kDvDispChangeSuccessful;
        }
        // Stored before the desktop is touched, so the registry keeps the new mode even when the
        // change itself is refused below.
        if ((flags & kLabCdsUpdateRegistry) != 0) {
            source.registry = *listed;
        }
        if ((flags & kLabCdsNoReset) != 0) {
            return kDvDispChangeSuccessful; // saved, not applied
        }
        // The same settings again change nothing unless CDS_RESET asks for the change anyway.
        const bool same = listed->Width() == source.desktop.Width() &&
                          listed->Height() == source.desktop.Height() &&
                          listed->Frequency() == source.desktop.Frequency() &&
                          (listed->DisplayFlags() & DvDevModeW::kDisplayFlagInterlaced) ==
                              (source.desktop.DisplayFlags() & DvDevModeW::kDisplayFlagInterlaced);
        if (same && (flags & kLabCdsReset) == 0) {
            return kDvDispChangeSuccessful;
        }
        // Counts down only for changes that would really be applied; tests, saved-only modes and
        // repeats of the current mode do not use up a refusal.
        if (source.refuseDesktopChanges > 0) {
            --source.refuseDesktopChanges;
            return kDvDispChangeFailed;
        }
        apply(s, *listed, (flags & kLabCdsReset) != 0);
        return kDvDispChangeSuccessful;
    };
    if ((flags & kLabCdsTest) != 0) {
        return static_cast<int32_t>(
            m_machine.Call(*this, DvLabCall::ChangeDisplaySettingsEx, nullptr, run, kDvDispChangeFailed));
    }
    char detail[96];
    if (mode != nullptr) {
        std::snprintf(detail, sizeof(detail), "%ux%u@%u%s flags=0x%x", mode->Width(), mode->Height(),
                      mode->Frequency(),
                      (mode->DisplayFlags() & DvDevModeW::kDisplayFlagInterlaced) != 0 ? "i" : "", flags);
    } else {
        std::snprintf(detail, sizeof(detail), "registry mode flags=0x%x", flags);
    }
    // Write is told which targets the call affects: those showing the named source, or none when
    // the name is unknown.
    const std::vector<std::size_t> written = s == CDvLabMachine::npos
                                                 ? std::vector<std::size_t>{}
                                                 : m_machine.TargetsOfName(m_machine.sources[s].gdiName);
    return static_cast<int32_t>(m_machine.Write(*this, DvLabCall::ChangeDisplaySettingsEx, written, detail,
                                                nullptr, run, kDvDispChangeFailed));
}

bool CDvLabProcess::EnumDisplayDevicesW(std::wstring_view device, uint32_t index, DvDisplayDevice& out,
                                        uint32_t) {
    return BoolCall(DvLabCall::EnumDisplayDevices, &out, [&]() -> int64_t {
        // Cleared first, so a failed lookup leaves an empty record and no values from an earlier
        // call.
        out = {};
        const std::vector<std::size_t> sources = ActiveSources(m_machine);
        // An empty device name enumerates the active sources; a source's name enumerates the
        // monitors on it.
        if (device.empty()) {
            if (index >= sources.size()) {
                return 0;
            }
            const DvLabSource& source = m_machine.sources[sources[index]];
            Units(source.gdiName, out.deviceName);
            Units(source.adapterName, out.deviceString);
            // The first active source is the primary one, so the order of the machine's paths
            // decides which display is primary.
            out.stateFlags =
                kDvDisplayDeviceAttachedToDesktop | (index == 0 ? kDvDisplayDevicePrimaryDevice : 0u);
            Units(source.adapterDeviceId, out.deviceId);
            Units(source.adapterDeviceKey, out.deviceKey);
            return 1;
        }
        const std::vector<std::size_t> monitors = m_machine.TargetsOfName(device);
        if (index >= monitors.size()) {
            return 0;
        }
        const DvLabTarget& target = m_machine.targets[monitors[index]];
        // Monitor 0 of \\.\DISPLAY1 becomes \\.\DISPLAY1\Monitor0.
        Units(std::wstring(device) + L"\\Monitor" + std::to_wstring(index), out.deviceName);
        Units(target.tv.friendlyName, out.deviceString);
        out.stateFlags = kDvDisplayDeviceAttachedToDesktop | kDisplayDeviceActive;
        Units(target.tv.monitorDeviceId, out.deviceId);
        Units(target.tv.devicePath, out.deviceKey);
        return 1;
    });
}

bool CDvLabProcess::GetMonitorDeviceName(void* monitor, std::array<char16_t, 32>& gdiName) {
    // Windows answers from its monitor list without waiting for another thread's driver call.
    std::unique_lock held(m_machine.Lock(), std::try_to_lock);
    // The machine gets the first chance to answer, and is told whether this thread got the lock.
    // An empty result means the lookup goes on as an ordinary call.
    if (const std::optional<bool> known =
            m_machine.LookUpMonitorAside(*this, monitor, gdiName, held.owns_lock())) {
        return *known;
    }
    // Another thread held the lock at the attempt above and there was no answer without it, so the
    // lookup is counted before it takes the ordinary route.
    if (!held.owns_lock()) {
        m_machine.CountMonitorLookupThatWaited();
    }
    return BoolCall(DvLabCall::GetMonitorDeviceName, &gdiName, [&]() -> int64_t {
        // Searches all sources and not just the active ones; each handle is derived from the
        // source's index.
        for (std::size_t s = 0; s < m_machine.sources.size(); ++s) {
            if (CDvLabMachine::MonitorHandle(s) == monitor) {
                (void)DvUnitsFromWide(m_machine.sources[s].gdiName.substr(0, 31), gdiName);
                return 1;
            }
        }
        return 0;
    });
}

int32_t CDvLabProcess::DxgiOutputs(std::vector<DvDxgiOutputDesc>& outputs, bool& factoryCurrent) {
    return static_cast<int32_t>(m_machine.Call(
        *this, DvLabCall::DxgiOutputs, &outputs,
        [&]() -> int64_t {
            outputs.clear();
            uint32_t index = 0;
            for (const std::size_t s : ActiveSources(m_machine)) {
                const DvLabSource& source = m_machine.sources[s];
                DvDxgiOutputDesc desc;
                desc.adapterIndex = 0;
                desc.outputIndex = index++;
                Units(source.gdiName, desc.deviceName);
                desc.attachedToDesktop = true;
                // One target in HDR is enough to make the whole output HDR, which matters when
                // several targets show the same source.
                bool hdr = false;
                for (const std::size_t t : m_machine.TargetsOfName(source.gdiName)) {
                    hdr = hdr || m_machine.targets[t].hdrOn;
                }
                // A value of zero or more set on the source overrides the derived colour space; a
                // negative one means it follows the HDR state.
                desc.colorSpace = source.dxgiColourSpace >= 0 ? static_cast<uint32_t>(source.dxgiColourSpace)
                                  : hdr                       ? kDvDxgiColorSpaceRgbFullG2084P2020
                                                              : kDvDxgiColorSpaceRgbFullG22P709;
                outputs.push_back(desc);
            }
            // False tells the caller that the adapters changed during the walk and the list may be
            // out of date.
            factoryCurrent = !m_machine.dxgiAdaptersChangeDuringWalk;
            return 0;
        },
        static_cast<int64_t>(0x80004005))); // E_FAIL
}

int32_t CDvLabProcess::RtlGetVersion(DvOsVersion& out) {
    return static_cast<int32_t>(m_machine.Call(
        *this, DvLabCall::RtlGetVersion, &out,
        [&]() -> int64_t {
            out = {10, 0, m_machine.windowsBuild};
            return 0;
        },
        kDvStatusProcedureNotFound));
}

uint32_t CDvLabProcess::ReadUbr(uint32_t& type, std::vector<std::byte>& data) {
    return ErrorCodeCall(DvLabCall::ReadUbr, &data, [&]() -> int64_t {
        type = 4; // REG_DWORD
        data.assign(4, std::byte{0});
        // Written lowest byte first, as a REG_DWORD is stored: a revision of 0x1234 becomes the
        // bytes 34 12 00 00.
        for (int i = 0; i < 4; ++i) {
            data[i] = static_cast<std::byte>(m_machine.ubr >> (8 * i));
        }
        return kDvErrorSuccess;
    });
}

uint32_t CDvLabProcess::Sha256(std::span<const std::byte> data, std::array<std::byte, 32>& digest) {
    return ErrorCodeCall(DvLabCall::Sha256, &digest, [&]() -> int64_t {
        unsigned int size = 0;
        const int ok = EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()),
                                  &size, EVP_sha256(), nullptr);
        // The digest counts only if OpenSSL reports success and wrote exactly the 32 bytes of the
        // array.
        return ok == 1 && size == digest.size() ? kDvErrorSuccess : kDvErrorGenFailure;
    });
}

} // namespace SIGWEAVE
