// The helper processes as Windows runs them: the real rundll32.exe of the prefix, the real sigweave.dll,
// real kernel objects and the real log (Wine has no NVIDIA driver, so these show processes, handles, files
// and log lines, not display changes).
//
//   swv_helpers_check restore  DvRestore status without a journal, with a journal and with only the
//                              restore-attempt marker; an unknown argument; keep-sdr while the journal's
//                              writer (this program) runs; DvExitHelper on a display id no longer bound
//   swv_helpers_check guard    a player ("player" below) starts its guard, is ended by TerminateProcess(,1);
//                              the guard's exit line, the restored event set, the ownership mutex held by
//                              the guard alone and free after it; a handle outside the list not usable
//                              in the guard; a guard whose library is missing never says it runs
//   swv_helpers_check player DRIVER-PID  (started by "guard") creates the ownership mutex and the restored
//                              event and starts the guard as the library does, then waits to be killed
//
// Each mode points PROGRAMDATA at a folder of its own. Prints "ok: ..." / "FAIL: ..." lines; the exit
// code is the failure count.
#include "../common/wine_check.h"

#include "sigweave/base/names.h"
#include "sigweave/context/platform_context.h"
#include "sigweave/output/journal/recovery_journal.h"
#include "sigweave/output/session/guard_running.h"
#include "sigweave/output/session/helper_command_lines.h"
#include "sigweave/platform/processes.h"

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace SIGWEAVE;
using WINECHECK::Check;
using WINECHECK::DllPath;
using WINECHECK::g_failures;
using WINECHECK::LogLines;
using WINECHECK::OwnPath;
using WINECHECK::PrivateProgramData;
using WINECHECK::ReadFile;
using WINECHECK::Rundll32;

namespace {

bool Logged(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

// Runs rundll32 "<sigweave.dll>",<entry> <arguments> and waits for it: its exit code, ~0 when it could not
// start or ran over.
DWORD RunEntry(const wchar_t* entry, const std::wstring& arguments) {
    const std::wstring rundll = Rundll32();
    std::wstring line = DvRundllCommandLine(rundll, DllPath(), entry, arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(rundll.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &info)) {
        return ~DWORD{0};
    }
    DWORD code = ~DWORD{0};
    if (::WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0) {
        ::GetExitCodeProcess(info.hProcess, &code);
    } else {
        ::TerminateProcess(info.hProcess, 99);
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return code;
}

// The lines a run of an entry added to the log.
std::vector<std::string> NewLines(const std::wstring& programData, const wchar_t* entry,
                                  const std::wstring& arguments) {
    const size_t before = LogLines(programData).size();
    Check(RunEntry(entry, arguments) == 0,
          "rundll32 " + DvUtf8FromWide(entry) + " \"" + DvUtf8FromWide(arguments) + "\" ends with 0");
    std::vector<std::string> lines = LogLines(programData);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(before, lines.size())));
    return lines;
}

// ---- restore ----

DvRecoveryRecord Record(CDvRecoveryJournal& journal) {
    DvRecoveryRecord record = journal.NewRecord(); // owned by this process, which runs
    record.SetDisplayId(0x80061086u);
    record.SetGdiName(L"\\\\.\\DISPLAY1");
    record.SetPhysicalPath(
        L"\\\\?\\DISPLAY#GSM7731#5&1a2b3c4d&0&UID4352#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}");
    record.SetTimingChanged(true);
    DvDevModeW mode;
    mode.SetDmSize(220);
    mode.SetWidth(3840);
    mode.SetHeight(2160);
    mode.SetFrequency(60);
    record.SetSavedDesktop(mode);
    return record;
}

int Restore() {
    const std::wstring programData = PrivateProgramData(L"swv-helpers-restore-");
    CDvPlatformContext platform({.processes = true});
    CDvRecoveryJournal journal(platform.System());

    // No journal: nothing is asked of a driver, whichever way the word is written.
    for (const wchar_t* word : {L"status", L"status ", L"Status\t "}) {
        const auto lines = NewLines(programData, L"DvRestore", word);
        Check(Logged(lines, "DV recovery inspection: saved state unavailable; no NVAPI calls."),
              "status without a journal: saved state unavailable (\"" + DvUtf8FromWide(word) + "\")");
    }
    Check(Logged(NewLines(programData, L"DvRestore", L""), "Dolby Vision output: restore on request: nothing "
                                                           "to restore."),
          "a restore without a journal has nothing to restore");
    Check(Logged(NewLines(programData, L"DvRestore", L"statuss"),
                 "DV recovery inspection: unknown argument; no display changes."),
          "an unknown argument changes nothing");

    // A journal: inspected, never changed.
    const DvRecoveryRecord record = Record(journal);
    Check(journal.Save(record), "a journal is saved");
    const std::string bytes = ReadFile(journal.JournalPath());
    auto lines = NewLines(programData, L"DvRestore", L"status");
    Check(Logged(lines, "DV recovery inspection: journal=primary."),
          "status with a journal: journal=primary");
    const std::string pid = std::to_string(::GetCurrentProcessId());
    Check(Logged(lines,
                 "DV recovery inspection: saved display 2147881094, GDI \\\\.\\DISPLAY1, ownerPid=" + pid +
                     ", HDR 0, flags colour=0 timing=1 mode=0 windowsHdrOff=0 wcgFlags=0x0 "
                     "wcgSnapshotMode=0, physical=\\\\?\\DISPLAY#GSM7731#5&1a2b3c4d&0&UID4352#{e6f07b5f-"
                     "ee97-4a90-b076-33f57bf4eaa7}, desktop 3840x2160 60 Hz dmSize=220."),
          "status with a journal: the saved record's line");

    Check(Logged(lines, "DV recovery inspection: current physical target cannot be confirmed; no mixed "
                        "Windows/NV queries."),
          "status with a journal: no driver here, so the target is not confirmed");
    Check(ReadFile(journal.JournalPath()) == bytes, "status leaves the journal as it was");

    // keep-sdr and the explicit restore while the writer (this process) runs: another player owns output.
    Check(Logged(NewLines(programData, L"DvRestore", L"keep-sdr "),
                 "Dolby Vision output: explicit current-SDR check: -3; no display setters."),
          "keep-sdr while the journal's writer runs: -3");
    Check(Logged(NewLines(programData, L"DvRestore", L""),
                 "Dolby Vision output: restore on request: another player owns output; no changes."),
          "a restore while the journal's writer runs: owned elsewhere");
    Check(ReadFile(journal.JournalPath()) == bytes, "neither touched the journal");

    // The exit helper on a display id the journal's display no longer binds to (no driver here).
    Check(Logged(NewLines(programData, L"DvExitHelper", L"12345 partner"),
                 "Dolby Vision output: exit helper target no longer matches recovery identity; no display "
                 "change."),
          "the exit helper refuses a display id that does not bind");

    // Only the restore-attempt marker.
    Check(::DeleteFileW(journal.JournalPath().c_str()) != 0 && journal.SaveAttempt(record),
          "only the marker remains");
    Check(Logged(NewLines(programData, L"DvRestore", L"STATUS"),
                 "DV recovery inspection: journal=attempt-only."),
          "status with only the marker: journal=attempt-only");
    return g_failures;
}

// ---- guard ----

std::wstring RestoredName(DWORD driver) {
    return L"Local\\swv-helpers-restored-" + std::to_wstring(driver);
}
std::wstring OutsideName(DWORD driver) {
    return L"Local\\swv-helpers-outside-" + std::to_wstring(driver);
}
std::wstring ReadyName(DWORD driver) {
    return L"Local\\swv-helpers-ready-" + std::to_wstring(driver);
}

// Starts "<rundll32>" "<library>",DvGuard <arguments> inheriting exactly inherit, through the processes
// port as the library starts its guard; the handle kept of the guard's process, 0 when it did not start.
DvKernelHandle StartGuard(IDvProcesses& processes, const std::wstring& library, const std::wstring& arguments,
                          std::span<const DvKernelHandle> inherit, uint32_t* id = nullptr) {
    const std::wstring rundll = Rundll32();
    DvKernelHandle process = 0;
    return processes.StartWaitableHelperInheriting(
               rundll, DvRundllCommandLine(rundll, library, kDvGuardEntry, arguments), inherit, process,
               id) == 0
               ? process
               : 0;
}

int Player(DWORD driver) {
    CDvPlatformContext platform({.processes = true});
    IDvProcesses& processes = *platform.System().processes;
    const DvCreatedObject mutex = processes.CreateNamedMutex(kDvOwnershipMutexName);
    const DvCreatedObject restored = processes.CreateNamedEvent(RestoredName(driver), true, false);
    const DvCreatedObject outside = processes.OpenNamedEvent(OutsideName(driver)); // the driver's
    const DvCreatedObject ready = processes.OpenNamedEvent(ReadyName(driver));
    if (mutex.handle == 0 || mutex.error != 0 || restored.handle == 0 || outside.handle == 0 ||
        ready.handle == 0) {
        return 2;
    }
    const DvCreatedObject mutexDown = processes.DuplicateInheritable(mutex.handle);
    const DvCreatedObject eventDown = processes.DuplicateInheritable(restored.handle);
    const DvCreatedObject outsideDown =
        processes.DuplicateInheritable(outside.handle); // inheritable, not listed
    const std::wstring self = std::to_wstring(processes.CurrentProcessId());
    const DvKernelHandle inherit[] = {mutexDown.handle, eventDown.handle};

    CDvGuardRunningWait running(processes);
    uint32_t guardId = 0;
    const DvKernelHandle guard =
        StartGuard(processes, DllPath(),
                   self + L" " + std::to_wstring(mutexDown.handle) + L" " + std::to_wstring(eventDown.handle),
                   inherit, &guardId);
    const bool said = guard != 0 && running.AwaitRunning(guard);
    // A second guard, waiting for no one, given the handle outside its list as its event.
    const DvKernelHandle only[] = {eventDown.handle};
    const DvKernelHandle probe =
        StartGuard(processes, DllPath(), L"0 0 " + std::to_wstring(outsideDown.handle), only);
    const bool probeEnded = probe != 0 && processes.Wait(probe, 30000) == kDvWaitObject0;
    for (const DvKernelHandle h : {mutexDown.handle, eventDown.handle, outsideDown.handle, guard, probe,
                                   mutex.handle, restored.handle, outside.handle}) {
        processes.CloseHandle(h); // from here only the guard holds the ownership mutex
    }
    std::ofstream((std::wstring(_wgetenv(L"PROGRAMDATA")) + L"\\guard.txt").c_str())
        << guardId << ' ' << (said ? 1 : 0) << ' ' << (probeEnded ? 1 : 0) << '\n';
    (void)processes.SetEvent(ready.handle);
    ::Sleep(INFINITE);
    return 0;
}

bool MutexExists() {
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, kDvOwnershipMutexName);
    const DWORD error = ::GetLastError();
    if (mutex != nullptr) {
        ::CloseHandle(mutex);
    }
    return mutex == nullptr || error == ERROR_ALREADY_EXISTS;
}

int Guard() {
    const std::wstring programData = PrivateProgramData(L"swv-helpers-guard-");
    const DWORD driver = ::GetCurrentProcessId();
    const HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, ReadyName(driver).c_str());
    const HANDLE outside = ::CreateEventW(nullptr, TRUE, FALSE, OutsideName(driver).c_str());
    std::wstring line = L"\"" + OwnPath() + L"\" player " + std::to_wstring(driver);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION player{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &player)) {
        Check(false, "the player starts");
        return g_failures;
    }
    const bool isReady = ::WaitForSingleObject(ready, 60000) == WAIT_OBJECT_0;
    Check(isReady, "the player started its guard");
    unsigned long guardId = 0;
    int said = 0;
    int probeEnded = 0;
    std::istringstream(ReadFile(programData + L"\\guard.txt")) >> guardId >> said >> probeEnded;
    Check(said == 1, "the guard said it runs");
    Check(probeEnded == 1, "the probe guard ended");
    const HANDLE restored =
        ::OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, RestoredName(driver).c_str());
    const HANDLE guard = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, guardId);
    Check(restored != nullptr && outside != nullptr && guard != nullptr,
          "the observer opens event and guard");
    Check(::WaitForSingleObject(outside, 0) == WAIT_TIMEOUT,
          "a handle outside the list was not usable in the guard (the outside event is not set)");
    Check(::WaitForSingleObject(restored, 0) == WAIT_TIMEOUT,
          "the restored event is reset while the player runs");
    Check(MutexExists(),
          "CreateMutexW of the ownership name gives 183 while the guard runs (player's closed)");

    ::TerminateProcess(player.hProcess, 1);
    Check(::WaitForSingleObject(guard, 60000) == WAIT_OBJECT_0, "the guard ends after the player");
    const std::string exited = "Diagnostics: swv_helpers_check.exe [" + std::to_string(player.dwProcessId) +
                               "] has exited (code 0x00000001, ended by force).";
    Check(Logged(LogLines(programData), exited), "the guard logs: " + exited);
    Check(::WaitForSingleObject(restored, 0) == WAIT_OBJECT_0, "the guard set the restored event");
    Check(::WaitForSingleObject(outside, 0) == WAIT_TIMEOUT, "the outside event is still not set");
    Check(!MutexExists(), "CreateMutexW of the ownership name succeeds once the guard ended");

    // A guard whose library is not there: rundll32 ends without a word, and the start counts as failed.
    CDvPlatformContext platform({.processes = true});
    IDvProcesses& processes = *platform.System().processes;
    CDvGuardRunningWait running(processes);
    const std::wstring missing = programData + L"\\missing\\sigweave.dll";
    const DvKernelHandle none = StartGuard(processes, missing, std::to_wstring(driver) + L" 0 0", {});
    const DWORD begin = ::GetTickCount();
    Check(none != 0 && !running.AwaitRunning(none), "a guard with a missing library never says it runs");
    Check(::GetTickCount() - begin < 8000, "its rundll32's end is seen before the bound");
    processes.CloseHandle(none);

    for (const HANDLE h : {restored, outside, guard, ready, player.hThread, player.hProcess}) {
        ::CloseHandle(h);
    }
    return g_failures;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"restore") {
        return Restore();
    }
    if (mode == L"guard") {
        return Guard();
    }
    if (mode == L"player" && argc > 2) {
        return Player(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
    }
    std::printf("usage: swv_helpers_check restore|guard\n");
    return 100;
}
