// The output exports: one-liners into namespaced code behind the exception wall.
#include "sigweave/api/output_exports.h"

#include "sigweave/api/display_exports.h"
#include "sigweave/api/exception_wall.h"
#include "sigweave/api/production_system.h"
#include "sigweave/output/colour/display_state.h"
#include "sigweave/output/display/topology.h"
#include "sigweave/output/session/dv_output.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace SIGWEAVE {

namespace {

// The monitor's GDI name through a display session of the call's own.
std::wstring MonitorName(const DvOutputExportContext& context, void* monitor) {
    CDvDisplaySession session(context.system, context.output);
    return DvMonitorGdiName(session, monitor);
}

// The monitor's GDI name without allocating (swv_output and swv_poll_output run every frame): the units
// GetMonitorInfoW gives, one wchar_t each (as DvWideFromUnits), zero-terminated in name; empty when there is
// none.
struct DvMonitorName {
    // One element longer than the longest name and zero-filled, so CStr() is terminated even when
    // all kDvGdiNameUnits units are copied.
    std::array<wchar_t, kDvGdiNameUnits + 1> text{};
    std::size_t length = 0;
    std::wstring_view View() const { return {text.data(), length}; }
    const wchar_t* CStr() const { return text.data(); }
};

DvMonitorName FrameMonitorName(const DvOutputExportContext& context, void* monitor) {
    DvMonitorName name;
    std::array<char16_t, kDvGdiNameUnits> units{};
    if (context.system.display == nullptr || monitor == nullptr ||
        !context.system.display->GetMonitorDeviceName(monitor, units)) {
        return name;
    }
    // The bound comes first, so a name that fills the array without a terminator ends the loop
    // before units is read past its end.
    while (name.length < units.size() && units[name.length] != 0) {
        name.text[name.length] = static_cast<wchar_t>(units[name.length]);
        ++name.length;
    }
    return name;
}

// Screens the size before anything is requested: 1280, for example, makes DvOutputExport answer
// kDvOutputInvalid. The sign is kept, so 3840 and -3840 reach the switch as different requests.
bool SizeRequestKnown(int32_t size) {
    return size == 0 || size == 1920 || size == 3840 || size == -3840;
}

// The status of a tunnel that asked (or did not) on one consistent look at the switch.
int32_t Status(CDvRelay& tunnel, CDvOutputSwitch& outputSwitch, const DvOutputView& view, uint64_t* out) {
    // The order of the tests decides the answer: failure hides everything else, and a carrier
    // still to be confirmed is reported ahead of an entered output. Only those two later cases
    // write *out; otherwise it keeps the 0 that DvOutputExport stored.
    if (view.state == DvOutputState::Failed) {
        return kDvOutputControlFailed;
    }
    if (view.carrier) {
        if (out != nullptr) {
            *out = view.carrier->Packed();
        }
        return kDvOutputWaitingForCarrier;
    }
    if (view.entered) {
        if (out != nullptr) {
            *out = view.entered->Packed();
        }
        return kDvOutputOn;
    }
    // Idle alone does not mean the request is over, because the switch may not have taken it up
    // yet. The generation must also differ from the one stored with the request: stored 7 and seen
    // 7 still counts as switching, stored 7 and seen 8 with no change pending means it ended.
    if (view.state == DvOutputState::Idle && !view.changePending &&
        view.generation != tunnel.requestGeneration.load()) {
        // The request ended without output.
        const int result = outputSwitch.LastEntryResult();
        const int32_t status = result == kDvEntryResultMappedWithoutSwitch ? kDvOutputMappedWithoutSwitch
                               : result == kDvEntryResultStateRejected     ? kDvOutputStateRejected
                                                                           : kDvOutputInvalid;
        // Keeps the result so that the following frames get the same answer from DvOutputExport
        // instead of starting a new entry each time. Zero stands for no kept result.
        tunnel.stickyResult.store(static_cast<uint32_t>(status));
        tunnel.dvRequested.store(false);
        return status;
    }
    return view.state == DvOutputState::Leaving ? kDvOutputLeaving : kDvOutputSwitching;
}

} // namespace

// Request and status poll in one, meant to be called every frame. The first call with usable
// arguments asks the switch for output and later calls report progress. The tunnel's dvRequested
// says whether it has a request of its own, requestGeneration when that was made, and stickyResult
// how it ended. Leaving is handled before the monitor and format are looked at, so it works with a
// null monitor.
int32_t DvOutputExport(const DvOutputExportContext& context, CDvRelay* tunnel, int32_t action, void* monitor,
                       double fps, int32_t size, uint64_t* out) {
    if (out != nullptr) {
        *out = 0;
    }
    if (tunnel == nullptr || tunnel->outputSwitch == nullptr) {
        return kDvOutputOff;
    }
    CDvOutputSwitch& outputSwitch = *tunnel->outputSwitch;
    // Comes before the leave branch, so with a failed switch even a leave gets this answer and the
    // tunnel's request state stays as it is.
    if (outputSwitch.State() == DvOutputState::Failed) {
        return kDvOutputControlFailed;
    }
    if (action == kDvOutputActionLeave) {
        const bool requested = tunnel->dvRequested.load();
        // Both conditions are needed: a request may be made while the switch still reads idle, and
        // a switch may be busy although this tunnel has no request. The log line depends on the
        // request alone, so repeated leave calls write it once.
        if (outputSwitch.State() != DvOutputState::Idle || requested) {
            if (requested) {
                context.system.log->Format("Dolby Vision tunnel: leaving Dolby Vision output.");
            }
            outputSwitch.RequestLeave();
        }
        tunnel->dvRequested.store(false);
        // Dropping the kept result is what allows a new entry after one that ended without output.
        tunnel->stickyResult.store(0);
        // The state is read again because RequestLeave may have changed it. An entry still under
        // way is reported as switching, not leaving.
        switch (outputSwitch.State()) {
        case DvOutputState::Idle:
            return kDvOutputOff;
        case DvOutputState::Entering:
            return kDvOutputSwitching;
        default:
            return kDvOutputLeaving;
        }
    }
    // A kept result wins over the monitor, fps and size of this call: changing them does not start
    // another attempt until a leave has cleared it.
    if (const uint32_t sticky = tunnel->stickyResult.load(); sticky != 0) {
        return static_cast<int32_t>(sticky);
    }
    const DvMonitorName monitorName = FrameMonitorName(context, monitor);
    const std::wstring_view name = monitorName.View();
    // The fps range is written as a negated test so that NaN is refused too, since both
    // comparisons are false for it. 1.0 is refused and 240.0 accepted. This answer is not kept, so
    // the next call with good arguments goes on normally.
    if (name.empty() || !(fps > 1.0 && fps <= 240.0) || !SizeRequestKnown(size)) {
        return kDvOutputInvalid;
    }
    // Every frame the switch's lock is taken once: this look answers unless the video moved or the
    // call changes the request.
    DvOutputView view = outputSwitch.View(name);
    std::wstring current;
    // The view may be out of date by now, so the switch is asked again; that call also supplies
    // the name for the log line below.
    if (view.otherDisplay && outputSwitch.OtherDisplayActive(name, current)) {
        // Without a request of its own the tunnel only waits here. Its request is made by a later
        // call, once the other display is no longer active.
        if (!tunnel->dvRequested.load()) {
            return kDvOutputLeaving;
        }
        // An adopted name means the same display under a new name, so output goes on without a
        // leave and the request stands.
        if (outputSwitch.AdoptRenamedDisplay(name)) {
            return kDvOutputSwitching;
        }
        context.system.log->Format(
            "Dolby Vision tunnel: the video moved from %ls to %ls; moving Dolby Vision there.",
            current.c_str(), monitorName.CStr());
        // The move takes several calls: this one leaves the old display and drops the request, the
        // next ones return kDvOutputLeaving above while it is still active, and then a call enters
        // on the new one.
        outputSwitch.RequestLeave();
        tunnel->dvRequested.store(false);
        return kDvOutputLeaving;
    }
    if (view.otherDisplay) {
        view = outputSwitch.View(name); // the other display ended meanwhile
    }
    // A confirmation needs a request to belong to and never starts one. The view is taken again
    // afterwards so that Status judges the switch after the confirmation.
    if (action == kDvOutputActionCarrierShown) {
        if (!tunnel->dvRequested.load()) {
            return kDvOutputInvalid;
        }
        outputSwitch.ConfirmCarrier(name, fps, size);
        view = outputSwitch.View(name);
    } else if (!tunnel->dvRequested.load()) {
        tunnel->dvRequested.store(true);
        // Must be read before RequestOutput. Read afterwards, it could already be the generation
        // in which the request ended, and Status would go on reporting kDvOutputSwitching.
        tunnel->requestGeneration.store(outputSwitch.Generation());
        context.system.log->Format("Dolby Vision tunnel: entering Dolby Vision output on %ls for %.3f fps.",
                                   monitorName.CStr(), fps);
        try {
            outputSwitch.RequestOutput(name, fps, size);
        } catch (...) {
            // Without this reset the next call would take the request as made and only poll for
            // it. The exception goes on to the wall, which answers kDvOutputInvalid.
            tunnel->dvRequested.store(false);
            throw;
        }
        view = outputSwitch.View(name);
    }
    return Status(*tunnel, outputSwitch, view, out);
}

// Returns 1 for idle, 0 for busy and -1 for failed; no switch at all counts as idle.
int32_t DvOutputIdleExport(const DvOutputExportContext& context) {
    if (context.outputSwitch == nullptr) {
        return 1;
    }
    if (context.outputSwitch->State() == DvOutputState::Failed) {
        return -1;
    }
    return context.outputSwitch->IsIdle() ? 1 : 0;
}

int32_t DvCheckOutputExport(const DvOutputExportContext& context, void* monitor, DvDisplayState* out) {
    if (out == nullptr) {
        return -1;
    }
    *out = DvClearedDisplayState();
    try {
        const std::wstring name = MonitorName(context, monitor);
        if (name.empty()) {
            out->eligibility = kDvIneligibleTarget;
            DvSetStateText(out->reason, "target-unavailable");
            return kDvIneligibleTarget;
        }
        // A second session, as the one inside MonitorName ended with that call.
        CDvDisplaySession session(context.system, context.output);
        const int eligibility = SnapshotDisplayState(session, name, *out);
        if (eligibility != kDvEligibleSdr) {
            return eligibility;
        }
        // A pending colour change alters only the reason text; the display still counts as
        // eligible.
        if (ColourPendingFor(context.system, context.output, name)) {
            DvSetStateText(out->reason, "colour-only-pending");
        }
        return kDvEligibleSdr;
    } catch (...) {
        *out = DvClearedDisplayState();
        // The state is cleared again first, so a snapshot that threw halfway leaves no partial
        // values beside the reason.
        DvSetStateText(out->reason, "query-exception");
        return -1;
    }
}

int32_t DvPollOutputExport(const DvOutputExportContext& context, void* monitor, int32_t force,
                           DvDisplayState* out) {
    if (out == nullptr) {
        return -1;
    }
    *out = DvClearedDisplayState();
    try {
        const DvMonitorName name = FrameMonitorName(context, monitor);
        if (name.View().empty()) {
            out->eligibility = kDvIneligibleTarget;
            DvSetStateText(out->reason, "target-unavailable");
            return kDvIneligibleTarget;
        }
        // The state comes through the context's poll cache instead of a session built here; any
        // non-zero force asks for a forced poll.
        return context.pollCache.Poll(context.system, context.output, name.View(), force != 0, *out);
    } catch (...) {
        *out = DvClearedDisplayState();
        DvSetStateText(out->reason, "query-exception");
        return -1;
    }
}

// Operation 0 clears the authorisations, 1 authorises the fingerprint in buffer for the monitor, 2
// copies the last fingerprint out, and 3 just answers 1. Operations 0 and 3 ignore the monitor and
// buffer. The result is 1 for success and 0 for anything refused or unknown.
int32_t DvUnknownSdrExport(const DvOutputExportContext& context, void* monitor, int32_t operation,
                           char* buffer, int32_t size) {
    if (operation == 0) {
        context.output.Authorization().Clear();
        return 1;
    }
    if (operation == 3) {
        return 1;
    }
    if (operation != 1 && operation != 2) {
        return 0;
    }
    const std::wstring name = MonitorName(context, monitor);
    if (name.empty() || buffer == nullptr) {
        return 0;
    }
    if (operation == 1) {
        // The size counts the terminator and must match exactly. It is tested first, so the
        // terminator is read only from a buffer declared long enough to hold it.
        if (size != static_cast<int32_t>(kDvFingerprintChars + 1) || buffer[kDvFingerprintChars] != '\0') {
            return 0;
        }
        return context.output.Authorization().Authorize(name, std::string_view(buffer, kDvFingerprintChars))
                   ? 1
                   : 0;
    }
    // Here a larger buffer is fine; it only has to hold the fingerprint and its terminator.
    if (size <= static_cast<int32_t>(kDvFingerprintChars)) {
        return 0;
    }
    // Fetched into a local array so that the caller's buffer stays untouched when there is nothing
    // to return.
    std::array<char, kDvFingerprintChars + 1> token{};
    if (!context.output.Authorization().FetchLast(name, context.system.clock->TickMs(), token)) {
        return 0;
    }
    std::memcpy(buffer, token.data(), token.size());
    return 1;
}

int32_t DvRemoveLeftoverExport(const DvOutputExportContext& context) {
    return CheckPreviousSession(context.system, context.output) ? 1 : 0;
}

void DvSetOptionsExport(const DvOutputExportContext& context, int32_t options, int32_t /*detail1*/,
                        int32_t /*detail2*/) {
    context.output.Options().Set(options, *context.system.log);
}

int32_t DvOutputWalled(const DvOutputExportContext& context, CDvRelay* tunnel, int32_t action, void* monitor,
                       double fps, int32_t size, uint64_t* out) noexcept {
    // This wall logs into the context's own log; the one in swv_output also covers building the
    // context.
    return DvExceptionWall<int32_t>(*context.system.log, "swv_output", kDvOutputInvalid, [&] {
        return DvOutputExport(context, tunnel, action, monitor, fps, size, out);
    });
}

int32_t DvOutputIdleWalled(const DvOutputExportContext& context) noexcept {
    // Unlike swv_output, an exception here leaves no log line, and the caller sees the same -1 as
    // for a failed switch.
    try {
        return DvOutputIdleExport(context);
    } catch (...) {
        return -1;
    }
}

int32_t DvCheckOutputWalled(const DvOutputExportContext& context, void* monitor,
                            DvDisplayState* out) noexcept {
    try {
        return DvCheckOutputExport(context, monitor, out);
    } catch (...) {
        return -1;
    }
}

int32_t DvPollOutputWalled(const DvOutputExportContext& context, void* monitor, int32_t force,
                           DvDisplayState* out) noexcept {
    try {
        return DvPollOutputExport(context, monitor, force, out);
    } catch (...) {
        return -1;
    }
}

int32_t DvUnknownSdrWalled(const DvOutputExportContext& context, void* monitor, int32_t operation,
                           char* buffer, int32_t size) noexcept {
    try {
        return DvUnknownSdrExport(context, monitor, operation, buffer, size);
    } catch (...) {
        return 0;
    }
}

int32_t DvRemoveLeftoverWalled(const DvOutputExportContext& context) noexcept {
    return DvExceptionWall<int32_t>(*context.system.log, "swv_remove_leftover", 0,
                                    [&] { return DvRemoveLeftoverExport(context); });
}

void DvSetOptionsWalled(const DvOutputExportContext& context, int32_t options, int32_t detail1,
                        int32_t detail2) noexcept {
    (void)DvExceptionWall<int>(*context.system.log, "swv_set_options", 0, [&] {
        // The wall that takes a log needs a body with a result, hence the 0 that is then
        // discarded.
        DvSetOptionsExport(context, options, detail1, detail2);
        return 0;
    });
}

} // namespace SIGWEAVE

namespace {

// Put together afresh for each export call, so a switch created since the last call is picked up;
// until then the pointer can be null. The exports call this inside their try or wall because
// building the production objects may throw.
SIGWEAVE::DvOutputExportContext ProductionOutputContext() {
    return SIGWEAVE::DvOutputExportContext{
        SIGWEAVE::DvProductionSystem(), SIGWEAVE::DvProductionOutputContext(),
        SIGWEAVE::DvProductionOutputSwitchIfCreated(), SIGWEAVE::DvProductionPollCache()};
}

} // namespace

extern "C" {

SWV_API int32_t SWV_CALL swv_output(swv_tunnel* tunnel, int32_t action, void* monitor, double fps,
                                    int32_t size, uint64_t* out) {
    return SIGWEAVE::DvExceptionWall<int32_t>("swv_output", SIGWEAVE::kDvOutputInvalid, [&] {
        // The public handle is a CDvRelay pointer in disguise; a null one passes through and is
        // answered with kDvOutputOff.
        return SIGWEAVE::DvOutputWalled(ProductionOutputContext(),
                                        reinterpret_cast<SIGWEAVE::CDvRelay*>(tunnel), action, monitor, fps,
                                        size, out);
    });
}

SWV_API int32_t SWV_CALL swv_output_idle(void) {
    try {
        return SIGWEAVE::DvOutputIdleWalled(ProductionOutputContext());
    } catch (...) {
        return -1;
    }
}

SWV_API int32_t SWV_CALL swv_check_output(void* monitor, DvDisplayState* out) {
    try {
        return SIGWEAVE::DvCheckOutputWalled(ProductionOutputContext(), monitor, out);
    } catch (...) {
        return -1;
    }
}

SWV_API int32_t SWV_CALL swv_poll_output(void* monitor, int32_t force, DvDisplayState* out) {
    try {
        return SIGWEAVE::DvPollOutputWalled(ProductionOutputContext(), monitor, force, out);
    } catch (...) {
        return -1;
    }
}

SWV_API int32_t SWV_CALL swv_unknown_sdr(void* monitor, int32_t operation, char* buffer, int32_t size) {
    try {
        return SIGWEAVE::DvUnknownSdrWalled(ProductionOutputContext(), monitor, operation, buffer, size);
    } catch (...) {
        return 0;
    }
}

SWV_API int32_t SWV_CALL swv_remove_leftover(void) {
    return SIGWEAVE::DvExceptionWall<int32_t>("swv_remove_leftover", 0, [&] {
        return SIGWEAVE::DvRemoveLeftoverWalled(ProductionOutputContext());
    });
}

SWV_API void SWV_CALL swv_set_options(int32_t options, int32_t detail1, int32_t detail2) {
    SIGWEAVE::DvExceptionWallVoid("swv_set_options", [&] {
        SIGWEAVE::DvSetOptionsWalled(ProductionOutputContext(), options, detail1, detail2);
    });
}

} // extern "C"
