#include "sigweave/output/session/helper_entries.h"

#include "sigweave/log/log.h"
#include "sigweave/output/colour/advanced_colour.h"
#include "sigweave/output/journal/recovery_journal.h"
#include "sigweave/output/session/colour_restore_result.h"
#include "sigweave/output/session/dv_output.h"
#include "sigweave/output/session/guard_running.h"
#include "sigweave/output/session/helper_command_lines.h"
#include "sigweave/output/session/output_ownership.h"
#include "sigweave/output/session/restore_checks.h"
#include "sigweave/output/session/restore_display.h"
#include "sigweave/output/session/restore_setters.h"
#include "sigweave/platform/display_api.h"
#include "sigweave/platform/processes.h"

namespace SIGWEAVE {

namespace {

// The image name of a process path: the part after the last backslash, UTF-8.
std::string ImageName(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L'\\');
    return DvUtf8FromWide(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

// Waits without limit for the player and logs how it ended.
void WaitForPlayer(DvSystem& system, uint32_t processId) {
    IDvProcesses& processes = *system.processes;
    const DvCreatedObject opened = processes.OpenProcess(processId);
    if (opened.handle == 0) {
        return;
    }
    const CDvOwnedKernelHandle process(processes, opened.handle);
    (void)processes.Wait(process.Get(), kDvWaitInfinite);
    uint32_t code = 0;
    if (processes.ExitCode(process.Get(), code) != kDvErrorSuccess) {
        return;
    }
    std::wstring path;
    const std::string image = processes.ImageFileName(process.Get(), path) == kDvErrorSuccess && !path.empty()
                                  ? ImageName(path)
                                  : "the player";
    const std::string_view text = DvExitCodeText(code);
    system.log->Format("Diagnostics: %s [%lu] has exited (code 0x%08lx%.*s).", image.c_str(),
                       static_cast<unsigned long>(processId), static_cast<unsigned long>(code),
                       static_cast<int>(text.size()), text.data());
}

} // namespace

std::string_view DvExitCodeText(uint32_t exitCode) {
    if (exitCode == 0) {
        return ", normal";
    }
    if (exitCode == 1 || exitCode == 0xFFFFFFFFu) {
        return ", ended by force";
    }
    if (exitCode >= 0xC0000000u) {
        return ", crashed";
    }
    return "";
}

uint32_t DvGuardBody(DvSystem& system, std::wstring_view commandLine) {
    const DvGuardCommand command = DvParseGuardCommand(commandLine);
    IDvProcesses& processes = *system.processes;
    // First of all: the player waits for this before it counts its guard as started.
    DvSignalGuardRunning(processes, command.processId);
    // Declared first, so both are closed last and whatever happened: while the guard holds the mutex no
    // other player can take the output.
    const CDvOwnedKernelHandle mutex(processes, command.mutex);
    const CDvOwnedKernelHandle event(processes, command.event);
    try {
        if (command.processId != 0) {
            WaitForPlayer(system, command.processId);
        }
        CDvOutputContext context;
        if (CheckPreviousSession(system, context) && event.Get() != 0) {
            (void)processes.SetEvent(event.Get());
        }
    } catch (...) {
        system.log->Format("Dolby Vision output: exit guard stopped by an internal error; state retained.");
    }
    return 0;
}

uint32_t DvExitHelperBody(DvSystem& system, std::wstring_view commandLine) {
    const DvExitHelperCommand command = DvParseExitHelperCommand(commandLine);
    if (command.displayId == 0) {
        return 0;
    }
    try {
        CDvRecoveryJournal journal(system);
        DvRecoveryRecord record;
        if (!journal.Load(record)) {
            return 0;
        }
        CDvNvApi api;
        DvDisplayIdentity identity;
        bool passive = false;
        if (system.nvapi == nullptr || !api.Acquire(*system.nvapi) ||
            !journal.Bind(api, record, identity, passive) || passive ||
            identity.displayId != command.displayId) {
            system.log->Format(
                "Dolby Vision output: exit helper target no longer matches recovery identity; no "
                "display change.");
            return 0;
        }
        system.log->Format("Dolby Vision phase: exit helper SDR begin, display %u, partner %d.",
                           command.displayId, command.partner ? 1 : 0);
        DvNvHdrColorData request{};
        request.version = kDvNvHdrColorDataVersion;
        request.cmd = kDvNvHdrCmdSet;
        request.hdrMode = kDvNvHdrModeSdr;
        const int32_t status = api.HdrColorControl != nullptr
                                   ? api.HdrColorControl(command.displayId, &request)
                                   : kDvNvNoImplementation;
        if (status == kDvNvOk && !command.partner) {
            (void)StartExitHelper(system, command.displayId, true);
        }
    } catch (...) {
        system.log->Format(
            "Dolby Vision output: exit helper stopped by an internal error; no further change.");
    }
    return 0;
}

std::string_view DvRestoreResultText(int result) {
    switch (result) {
    case kDvRestoreOwnedElsewhere:
        return "another player owns output; no changes";
    case kDvRestoreFailed:
        return "FAILED; state retained";
    case kDvRestoreNoDriver:
        return "NVAPI not available";
    case kDvRestoreNothing:
        return "nothing to restore";
    case kDvRestoreColourPending:
        return "SDR verified; colour-only-pending";
    case kDvRestoreDone:
        return "restored";
    default:
        return "FAILED; state retained";
    }
}

int DvExplicitRestore(DvSystem& system, CDvOutputContext& context) {
    CDvRecoveryJournal journal(system);
    DvRecoveryRecord record;
    if (!journal.Load(record)) {
        return journal.IsAbsent() ? kDvRestoreNothing : kDvRestoreFailed;
    }
    CDvOutputOwnership ownership(*system.processes);
    if (journal.OwnerAlive(record) || !ownership.Acquire()) {
        return kDvRestoreOwnedElsewhere;
    }
    CDvDisplaySession session(system, context);
    if (!session.AcquireDriver()) {
        return kDvRestoreNoDriver;
    }
    session.BindRecord(record);
    bool colourOnlyPending = false;
    if (!RestoreDisplay(session, DvRestoreMode::Explicit, &colourOnlyPending)) {
        return kDvRestoreFailed;
    }
    return colourOnlyPending ? kDvRestoreColourPending : kDvRestoreDone;
}

bool NormalDesktopVerified(CDvDisplaySession& session, const DvDisplayIdentity& identity,
                           bool& windowsHdrDesktop) {
    windowsHdrDesktop = false;
    const int windows = WindowsHdrOn(session, identity.gdiName);
    DvNvHdrColorData hdr;
    const bool hdrRead = DvReadDriverHdr(session.Driver(), identity.displayId, hdr) == kDvNvOk;
    DvNvTiming timing;
    const bool timingRead = DvReadCurrentTiming(session.Driver(), identity.displayId, timing) == kDvNvOk;
    uint32_t output = 0;
    const int32_t outputStatus = DvReadOutputMode(session.Driver(), identity.displayId, output);
    session.Log().Format(
        "DV normal-desktop verification: Windows=%d driverRead=%d HDR=%d timingRead=%d tag=0x%08x "
        "outputStatus=%d output=%d on %ls/%u; no display changes.",
        windows, hdrRead ? 1 : 0, hdrRead ? static_cast<int>(hdr.hdrMode) : -1, timingRead ? 1 : 0,
        timingRead ? timing.etc.status : 0u, outputStatus, static_cast<int>(output), identity.gdiName.c_str(),
        identity.displayId);
    if (!hdrRead || !timingRead || outputStatus != kDvNvOk || hdr.hdrMode == kDvNvHdrModeDolbyVision ||
        timing.etc.status == kDvNvTimingStatusHdmiVic) {
        return false;
    }
    if (output == kDvNvOutputModeHdr10 && hdr.hdrMode == kDvNvHdrModeUhda &&
        (windows == 1 || windows == -1)) {
        windowsHdrDesktop = true;
        return true;
    }
    return DvDriverHdrIsSdr(hdr.hdrMode) && output == kDvNvOutputModeSdr && (windows == 0 || windows == -1);
}

int DvKeepCurrentSdr(DvSystem& system, CDvOutputContext& context) {
    CDvRecoveryJournal journal(system);
    DvRecoveryRecord record;
    if (!journal.Load(record)) {
        return journal.IsAbsent() ? kDvRestoreNothing : kDvRestoreFailed;
    }
    CDvOutputOwnership ownership(*system.processes);
    if (journal.OwnerAlive(record) || !ownership.Acquire()) {
        return kDvRestoreOwnedElsewhere;
    }
    CDvDisplaySession session(system, context);
    if (!session.AcquireDriver()) {
        return kDvRestoreNoDriver;
    }
    const CDvNvApi& api = session.Driver();
    const auto notAccepted = [&] {
        system.log->Format(
            "Dolby Vision output: explicit normal-desktop confirmation NOT accepted; state retained, "
            "no display changes.");
        return kDvRestoreFailed;
    };
    DvDisplayIdentity first;
    bool passive = false;
    if (!journal.Bind(api, record, first, passive)) {
        return notAccepted();
    }
    bool windowsHdrDesktop = false;
    if (!IsColourOnlyPending(session, record, first) &&
        !NormalDesktopVerified(session, first, windowsHdrDesktop)) {
        return notAccepted();
    }
    if (!journal.MatchesDisk(record)) {
        return notAccepted();
    }
    DvDisplayIdentity second;
    windowsHdrDesktop = false;
    const bool same = journal.Bind(api, record, second, passive) && second.displayId == first.displayId &&
                      DvSameDisplayText(second.gdiName, first.gdiName) &&
                      DvSameDisplayText(second.physicalPath, first.physicalPath) &&
                      (IsColourOnlyPending(session, record, second) ||
                       NormalDesktopVerified(session, second, windowsHdrDesktop)) &&
                      journal.MatchesDisk(record);
    if (!same) {
        system.log->Format(
            "Dolby Vision output: explicit normal-desktop confirmation rejected after state/target "
            "drift; record retained.");
        return kDvRestoreFailed;
    }
    if (!journal.Clear(record)) {
        return kDvRestoreFailed;
    }
    system.log->Format(
        "Dolby Vision output: current %s desktop accepted by explicit user choice (non-DV verified); "
        "recovery record cleared, no display changes.",
        windowsHdrDesktop ? "Windows HDR" : "SDR");
    return kDvRestoreDone;
}

void DvInspectRecovery(DvSystem& system, CDvOutputContext& context) {
    DvLog& log = *system.log;
    log.Format("DV recovery inspection: begin; read-only, no display/state changes.");
    CDvRecoveryJournal journal(system);
    DvRecoveryRecord record;
    if (!journal.Load(record)) {
        log.Format("DV recovery inspection: saved state unavailable; no NVAPI calls.");
        return;
    }
    if (record.DisplayId() == 0 || !record.GdiNameTerminated()) {
        log.Format("DV recovery inspection: invalid saved display name/id; no display queries.");
        return;
    }
    DvFileAttributes attributes;
    const std::wstring journalPath = journal.JournalPath();
    const bool primary = system.files->GetAttributes(journalPath, attributes) == kDvErrorSuccess;
    log.Format("DV recovery inspection: journal=%s.", primary ? "primary" : "attempt-only");
    const DvDevModeW saved = record.SavedDesktop();
    log.Format(
        "DV recovery inspection: saved display %u, GDI %ls, ownerPid=%lu, HDR %d, flags colour=%d timing=%d "
        "mode=%d windowsHdrOff=%d wcgFlags=0x%x wcgSnapshotMode=%u, physical=%ls, desktop %lux%lu %lu Hz "
        "dmSize=%u.",
        record.DisplayId(), record.GdiName().c_str(), static_cast<unsigned long>(record.OwnerPid()),
        static_cast<int>(record.SavedHdrMode()), record.ColourChanged(), record.TimingChanged(),
        record.ModeChanged(), record.WindowsHdrOff(), record.WcgFlags(), record.WcgSnapshotMode(),
        record.PhysicalPath().c_str(), static_cast<unsigned long>(saved.Width()),
        static_cast<unsigned long>(saved.Height()), static_cast<unsigned long>(saved.Frequency()),
        static_cast<unsigned>(saved.DmSize()));
    CDvNvApi api;
    DvDisplayIdentity identity;
    bool passive = false;
    const bool acquired = system.nvapi != nullptr && api.Acquire(*system.nvapi);
    if (!acquired || !journal.Bind(api, record, identity, passive)) {
        log.Format("DV recovery inspection: current physical target cannot be confirmed; no mixed Windows/NV "
                   "queries.");
        if (acquired) {
            // Every restore of this journal fails until its television binds again, and every later
            // session stays refused meanwhile: say so, and what the user can do.
            log.Format(
                "DV recovery inspection: the saved television (%ls) is not attached as exactly one HDMI "
                "display; reconnect it to the same port and run the restore again. Until it is back, the "
                "journal stays and new sessions are refused; deleting %ls and its .restore-attempt file "
                "discards the saved state without restoring the display.",
                record.Version() == 1 ? record.GdiName().c_str() : record.PhysicalPath().c_str(),
                journalPath.c_str());
        }
        return;
    }
    log.Format("DV recovery inspection: current GDI=%ls NV=%u physical=%ls legacy=%d passive=%d.",
               identity.gdiName.c_str(), identity.displayId, identity.physicalPath.c_str(),
               record.Version() == 1 ? 1 : 0, passive ? 1 : 0);
    CDvDisplaySession colour(system, context);
    bool wcgEnabled = false;
    int wcgMode = -1;
    const int wcgRead = ReadWcg(colour, identity.gdiName, wcgEnabled, wcgMode);
    DvDevModeW desktop;
    const bool desktopRead = DvReadCurrentDesktop(system, identity.gdiName, desktop);
    log.Format(
        "DV recovery inspection: Windows HDR=%d, ACM/WCG read=%d enabled=%d mode=%d, desktop read=%d %lux%lu "
        "%lu Hz dmSize=%u.",
        WindowsHdrOn(colour, identity.gdiName), wcgRead, wcgEnabled ? 1 : 0, wcgMode, desktopRead ? 1 : 0,
        static_cast<unsigned long>(desktop.Width()), static_cast<unsigned long>(desktop.Height()),
        static_cast<unsigned long>(desktop.Frequency()), static_cast<unsigned>(desktop.DmSize()));
    DvNvHdrColorData hdr;
    const int32_t hdrStatus = DvReadDriverHdr(api, identity.displayId, hdr);
    uint32_t output = 0;
    const int32_t outputStatus = DvReadOutputMode(api, identity.displayId, output);
    log.Format(
        "DV recovery inspection: driver HDR read=%d status=%d mode=%d format=%d range=%d bpc=%d; output "
        "status=%d mode=%d.",
        hdrStatus == kDvNvOk ? 1 : 0, hdrStatus, static_cast<int>(hdr.hdrMode),
        static_cast<int>(hdr.hdrColorFormat), static_cast<int>(hdr.hdrDynamicRange),
        static_cast<int>(hdr.hdrBpc), outputStatus, static_cast<int>(output));
    DvNvTiming timing;
    const bool timingRead = DvReadCurrentTiming(api, identity.displayId, timing) == kDvNvOk;
    log.Format("DV recovery inspection: timing read=%d visible=%ux%u total=%ux%u rate=%u pclk=%u tag=0x%08x.",
               timingRead ? 1 : 0, static_cast<unsigned>(timing.hVisible),
               static_cast<unsigned>(timing.vVisible), static_cast<unsigned>(timing.hTotal),
               static_cast<unsigned>(timing.vTotal), timing.etc.rrx1k, timing.pclk, timing.etc.status);
    DvNvColorData current;
    const bool colourRead = DvReadOutputColour(api, identity.displayId, current) == kDvNvOk;
    log.Format(
        "DV recovery inspection: colour read=%d current format=%u range=%u bpc=%d policy=%d; saved format=%u "
        "range=%u bpc=%d policy=%d.",
        colourRead ? 1 : 0, static_cast<unsigned>(current.colorFormat),
        static_cast<unsigned>(current.dynamicRange), static_cast<int>(current.bpc),
        static_cast<int>(current.colorSelectionPolicy), static_cast<unsigned>(record.SavedColourFormat()),
        static_cast<unsigned>(record.SavedDynamicRange()), record.SavedBpc(), record.SavedPolicy());
    log.Format("DV recovery inspection: complete; no display/state changes.");
}

uint32_t DvRestoreBody(DvSystem& system, std::wstring_view commandLine) {
    try {
        CDvOutputContext context;
        switch (DvParseRestoreCommand(commandLine)) {
        case DvRestoreRequest::Restore: {
            const int result = DvExplicitRestore(system, context);
            const std::string_view text = DvRestoreResultText(result);
            system.log->Format("Dolby Vision output: restore on request: %.*s.",
                               static_cast<int>(text.size()), text.data());
            break;
        }
        case DvRestoreRequest::Status:
            DvInspectRecovery(system, context);
            break;
        case DvRestoreRequest::KeepSdr:
            system.log->Format("Dolby Vision output: explicit current-SDR check: %d; no display setters.",
                               DvKeepCurrentSdr(system, context));
            break;
        case DvRestoreRequest::Unknown:
            system.log->Format("DV recovery inspection: unknown argument; no display changes.");
            break;
        }
    } catch (...) {
        system.log->Format(
            "Dolby Vision output: restore on request stopped by an internal error; state retained.");
    }
    return 0;
}

} // namespace SIGWEAVE
