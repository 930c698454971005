/*
 * Runs the Dolby Vision entry checks and the mode selection once against a simulated machine, and
 * returns the chosen timing or the refusal. DvLabSelectEntryMode builds a fresh CDvSelectionRun,
 * which wires a simulated process, a virtual clock and a file port into one DvSystem. Run goes
 * from the first active path through the snapshot, driver, target, HDR state and capability checks
 * to SelectEntryModeOnDriver; the first failing step ends it. Log text flows through a host
 * callback into m_lines, which is copied into the report last.
 */
#include "lab/display/lab_mode_selection.h"

#include "lab/display/lab_process.h"
#include "sigweave/log/log.h"
#include "sigweave/output/colour/display_state.h"
#include "sigweave/output/display/capability_word.h"
#include "sigweave/output/display/topology.h"
#include "sigweave/output/journal/recovery_journal.h"
#include "sigweave/output/mode/cta_timing.h"
#include "sigweave/output/mode/mode_selection.h"
#include "sigweave/output/mode/selection_on_driver.h"
#include "sigweave/output/session/output_options.h"
#include "sigweave/output/target/display_session.h"
#include "sigweave/platform/display_api.h"
#include "sigweave/platform/nvapi/nvapi.h"
#include "sigweave/platform/processes.h"
#include "sigweave/platform/test_ports.h"

#include <cstdio>
#include <memory>

namespace SIGWEAVE {

namespace {

// The selection writes no file: the log goes to the report only, and the journal's record stays in
// memory. Every file call is refused.
class CDvNoFiles final : public IDvFiles {
public:
    // Reads answer "not found", as on an empty disk, while everything that would change the disk
    // answers "access denied".
    uint32_t GetAttributes(std::wstring_view, DvFileAttributes&) override { return kDvErrorFileNotFound; }
    uint32_t WriteThrough(std::wstring_view, std::span<const std::byte>) override {
        return kDvErrorAccessDenied;
    }
    uint32_t ReplaceRename(std::wstring_view, std::wstring_view) override { return kDvErrorAccessDenied; }
    uint32_t Read(std::wstring_view, std::vector<std::byte>&) override { return kDvErrorFileNotFound; }
    uint32_t ReadAtMost(std::wstring_view, size_t, std::vector<std::byte>&) override {
        return kDvErrorFileNotFound;
    }
    uint32_t Delete(std::wstring_view) override { return kDvErrorAccessDenied; }
    uint32_t AppendText(std::wstring_view, std::string_view) override { return kDvErrorAccessDenied; }
    uint32_t CreateFolder(std::wstring_view) override { return kDvErrorAccessDenied; }
};

class CDvSelectionRun {
public:
    // The log callback gets this as its user pointer, so the object must stay at one address while
    // the callback is set; copying is deleted below.
    explicit CDvSelectionRun(CDvLabMachine& machine) : m_process(machine, 4242) {
        m_process.Attach(m_system);
        m_system.log = &m_log;
        m_log.SetHostCallback(
            [](void* user, int, const char* text) {
                // The text is copied into a string, so the line does not depend on the log's
                // buffer after the callback returns.
                static_cast<CDvSelectionRun*>(user)->m_lines.emplace_back(text);
            },
            this);
    }
    // Members are destroyed in reverse order, m_lines first. Clearing the callback here keeps a
    // line logged during the teardown of the session or the log from reaching a dead vector.
    ~CDvSelectionRun() { m_log.ClearHostCallback(); }
    CDvSelectionRun(const CDvSelectionRun&) = delete;
    CDvSelectionRun& operator=(const CDvSelectionRun&) = delete;

    DvLabModeReport Run(CDvLabMachine& machine, const DvLabModeQuery& query);
    const std::vector<std::string>& Lines() const { return m_lines; }

private:
    DvLabModeReport Refuse(std::string line) {
        // The line goes through "%s" because it can hold a display name or snapshot text, where a
        // percent sign would otherwise be read as a format. It is logged before the move below
        // empties it.
        m_log.Format("%s", line.c_str());
        DvLabModeReport report;
        report.refused = std::move(line);
        return report;
    }

    CDvVirtualClock m_clock;
    CDvNoFiles m_files;
    // The same id as m_process gets in the constructor; change both together.
    CDvFixedEnvironment m_environment{4242};
    std::unique_ptr<IDvProcesses> m_processes =
        DvCreatePlatformProcesses(); // for the snapshot's target check
    // Takes the addresses of the members above, so they must stay declared before it; m_log and
    // m_session in turn need m_system.
    DvSystem m_system{&m_clock, &m_files, &m_environment, m_processes.get()};
    CDvLabProcess m_process;
    DvLog m_log{m_system};
    CDvOutputContext m_context;
    CDvDisplaySession m_session{m_system, m_context};
    std::vector<std::string> m_lines;
};

DvLabModeReport CDvSelectionRun::Run(CDvLabMachine& machine, const DvLabModeQuery& query) {
    if (machine.paths.empty()) {
        return Refuse("Dolby Vision output: no active display.");
    }
    // With several active paths, the first in Windows' order is the one examined. The name is
    // copied, so a later rename on the machine does not change it during the run.
    const std::wstring gdiName = machine.sources.at(machine.paths[0].source).gdiName;

    // The entry's first step: the display must be an eligible, verified SDR display.
    DvDisplayState state;
    if (SnapshotDisplayState(m_session, gdiName, state) != 0) {
        char line[512];
        std::snprintf(line, sizeof line,
                      "DV entry rejected before display changes: %s (Windows=%d source=%d driverHDR=%d "
                      "output=%d DXGI=%d target=%s).",
                      state.reason, state.windowsColourMode, state.colourSource, state.driverHdrMode,
                      state.driverOutputMode, state.dxgiColourSpace, state.target);
        // This refusal alone sets lastEntryResult to 2; the later ones leave the report's default.
        DvLabModeReport report = Refuse(line);
        report.lastEntryResult = 2;
        return report;
    }

    if (!m_session.AcquireDriver()) {
        return Refuse("Dolby Vision output: NVAPI is not available (no NVIDIA card or driver).");
    }

    // The preflight's reads before the selection.
    const CDvNvApi& api = m_session.Driver();
    DvDisplayIdentity identity;
    identity.gdiName = gdiName;
    identity.displayId = DvDisplayIdOfGdiName(api, gdiName);
    if (identity.displayId == 0) {
        return Refuse("Dolby Vision output: " + DvUtf8FromWide(gdiName) + " is not an NVIDIA display.");
    }
    // Needs the GDI name and display id set above; the physical path, EDID ids and connector
    // instance used further down come from this call.
    if (!FindPhysicalTarget(api, m_system, identity)) {
        return Refuse("Dolby Vision output: physical HDMI target is unavailable, cloned or ambiguous; no "
                      "display changes.");
    }
    m_log.Format("Dolby Vision output: physical target %ls on %ls/%u.", identity.physicalPath.c_str(),
                 identity.gdiName.c_str(), identity.displayId);

    DvNvHdrColorData hdr;
    // hdrMode is looked at only when the read succeeded; a failed read refuses just as a display
    // already in Dolby Vision does.
    if (api.HdrColorControl(identity.displayId, &hdr) != kDvNvOk || hdr.hdrMode == kDvNvHdrModeDolbyVision) {
        return Refuse("Dolby Vision output: display state is unknown or already owned by another renderer.");
    }

    DvNvHdrCapabilities caps;
    // NVAPI structures carry their version, which must be set before the call.
    caps.version = kDvNvHdrCapabilitiesVersion3;
    // A missing driver entry, a failed call and an answer without a capability word all end as
    // nullopt, and so in the same refusal.
    const std::optional<uint32_t> word =
        api.GetHdrCapabilities != nullptr && api.GetHdrCapabilities(identity.displayId, &caps) == kDvNvOk
            ? DolbyVisionCapabilityWord(caps)
            : std::nullopt;
    if (!word) {
        return Refuse("Dolby Vision output: the display does not report Dolby Vision.");
    }
    // By the bit layout in lab_machine.h, 0x2 is version 2 without bit 20 and is refused, 0x100002
    // passes, and versions 0 and 1 pass whatever bit 20 says.
    if (CapabilityVsvdbVersion(*word) >= 2 && !CapabilityHasStandardInterface(*word)) {
        return Refuse("Dolby Vision output: the display supports only low-latency Dolby Vision.");
    }
    m_log.Format("Dolby Vision output: the TV's Dolby Vision block: VSVDB v%u, 2160p60 %s, interface %u.",
                 CapabilityVsvdbVersion(*word), CapabilitySupports2160p60(*word) ? "yes" : "no",
                 CapabilityInterface(*word));

    // The current record as the preflight fills it; TargetUnchanged checks the display against it.
    DvRecoveryRecord record;
    record.SetMagic(kDvRecoveryMagicV3);
    record.SetOwnerPid(m_process.ProcessId());
    record.SetGdiName(identity.gdiName);
    record.SetDisplayId(identity.displayId);
    record.SetPhysicalPath(identity.physicalPath);
    record.SetEdidManufactureId(identity.edidManufactureId);
    record.SetEdidProductCodeId(identity.edidProductCodeId);
    record.SetConnectorInstance(identity.connectorInstance);
    m_session.BindRecord(record);

    DvDevModeW desktop;
    // EnumDisplaySettingsW expects dmSize to be filled in by the caller.
    desktop.SetDmSize(static_cast<uint16_t>(DvDevModeW::kSize));
    if (!m_system.display->EnumDisplaySettingsW(gdiName, kDvEnumCurrentSettings, desktop)) {
        return DvLabModeReport{}; // an unreadable desktop refuses without a message
    }

    DvEntryModeRequest request;
    request.fps = query.fps;
    request.sizeRequest = query.sizeRequest;
    request.desktop = desktop;
    request.capabilityWord = *word;
    request.gdiName = gdiName;
    request.allow1080p60 = (query.options & kDvOption1080p60) != 0;
    const DvEntryMode mode = SelectEntryModeOnDriver(m_session, request);

    DvLabModeReport report;
    switch (mode.outcome) {
    // Records result 1, then leaves through the refusal exit: the timing fields stay at their
    // defaults, and a refusal text is copied without being logged again here.
    case DvEntryModeOutcome::MappedWithoutSwitch:
        report.lastEntryResult = 1;
        [[fallthrough]];
    case DvEntryModeOutcome::Refused:
        if (!mode.refusal.empty()) {
            report.refused = mode.refusal;
        }
        return report;
    case DvEntryModeOutcome::Selected:
        break;
    }
    // choice.row is an index into the CTA table; at() throws if it is out of range.
    const DvCtaTiming& row = kDvCtaTimings.at(mode.choice.row);
    report.row = mode.choice.row;
    report.width = row.hActive;
    report.height = row.vActive;
    report.refreshMilliHz = row.refreshMilliHz;
    report.pixelClock = row.pixelClock;
    // Windows' integer rate, unlike refreshMilliHz: 59.94 Hz is 59940 in mHz, but Windows lists it
    // as 59.
    report.windowsRefresh = mode.choice.windowsRefresh;
    // Compares against the desktop mode read before the selection ran.
    report.alreadySelected = IsAlreadySelected(DvMakeModePorts(m_session), mode.choice.row, desktop);
    return report;
}

} // namespace

DvLabModeReport DvLabSelectEntryMode(CDvLabMachine& machine, const DvLabModeQuery& query) {
    CDvSelectionRun run(machine);
    DvLabModeReport report = run.Run(machine, query);
    // Taken after Run, so every exit gets its log, including the one that returns an empty report.
    report.log = run.Lines();
    return report;
}

} // namespace SIGWEAVE
