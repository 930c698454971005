// CDvLabComputer: one simulated computer for the tests of the display actions. It holds the display
// machine (CDvLabMachine: the driver, Windows' display stack and the televisions), the kernel (processes,
// named objects), the virtual clock and the drive, and runs simulated processes on them.
//
// CDvLabSystemProcess: one simulated process with a system context of its own: its pid and kernel
// process, its driver and display ports (CDvLabProcess), its files (the computer's drive), its
// environment (PROGRAMDATA of the computer) and its log. It lives and dies as a whole: once it is killed
// (Kill, CDvFakeKernel::Kill with its id, a kill at a display write of the machine or of the process) its
// mutexes are abandoned and its handles closed, the kernel reports it ended with the kill's exit code,
// and every later call it makes fails and changes nothing: no display call, no file write, no log line.
// The thread that ran it may go on running its code; nothing it does reaches the computer.
//
// rundll32: the kernel program for "<system folder>\rundll32.exe" reads its command line as rundll32
// does ("<rundll32>" "<module>",Entry arguments), and when the module is the library's and the entry is
// registered (SetRundll32Entry), runs the entry's body in the new simulated process on the program's
// thread. The new process inherits the environment of the process that started it (CreateProcessW
// without an environment block), when that one is a CDvLabSystemProcess still alive; else it gets the
// computer's PROGRAMDATA only. Each run is recorded (Runs) with its log lines and exit code.
// When the module is not the library or the entry is not registered, rundll32 either ends at once with
// exit code 0 (what Wine does) or shows a message box saying so and runs until someone closes it (what
// Windows does); no document says which a given system does, so both are a knob (SetMissingEntry). The
// message box here is closed only by ending the process.
#pragma once

#include "lab/display/lab_machine.h"
#include "lab/display/lab_process.h"
#include "sigweave/log/log.h"
#include "sigweave/platform/ports.h"
#include "sigweave/platform/processes_fake.h"
#include "sigweave/platform/test_ports.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace SIGWEAVE {

class CDvLabSystemProcess;

// What rundll32 does with a module or entry it cannot find.
enum class DvLabMissingEntry {
    ExitsSilently, // ends at once with exit code 0
    StaysRunning,  // shows a message box and runs, holding whatever it inherited, until it is ended
};

// What a rundll32 process did: its id, its command line, the entry and arguments it read, its exit
// code and the lines its log forwarded (the same lines went to the shared log file).
struct DvLabRun {
    uint32_t processId = 0;
    std::wstring commandLine;
    std::wstring module;
    std::wstring entry;      // as given on the command line ("DvExitHelper")
    std::wstring arguments;  // everything after the entry and one space
    bool dispatched = false; // the module was the library and the entry was registered
    uint32_t exitCode = 0;
    std::vector<std::string> lines;
};

class CDvLabComputer {
public:
    // An entry's body: runs in the rundll32 process with the command line's arguments; its result is
    // the process's exit code.
    using Rundll32Entry = std::function<uint32_t(CDvLabSystemProcess& process, std::wstring_view arguments)>;

    // drive: the files every process of the computer reads and writes (a temp folder's files port);
    // programData: the PROGRAMDATA every process's environment carries.
    explicit CDvLabComputer(IDvFiles& drive, std::wstring programData = L"C:\\ProgramData");
    ~CDvLabComputer();
    CDvLabComputer(const CDvLabComputer&) = delete;
    CDvLabComputer& operator=(const CDvLabComputer&) = delete;

    CDvLabMachine& Machine() { return m_machine; }
    CDvVirtualClock& Clock() { return m_clock; }
    CDvFakeKernel& Kernel() { return *m_kernel; }
    const std::shared_ptr<CDvFakeKernel>& KernelPointer() { return m_kernel; }
    IDvFiles& Drive() { return m_drive; }
    const std::wstring& ProgramData() const { return m_programData; }

    // The path of rundll32.exe in the system folder, and the library module's path (what the kernel's
    // processes report).
    std::wstring Rundll32Path() const;
    std::wstring LibraryPath() const;
    // Registers the body of a library entry run through rundll32 under the name rundll32 is given
    // ("DvExitHelper"; rundll32 calls its wide form).
    void SetRundll32Entry(std::wstring name, Rundll32Entry entry);
    std::vector<DvLabRun> Runs();
    void SetMissingEntry(DvLabMissingEntry behaviour);
    // Waits until every rundll32 process started so far has ended.
    void JoinPrograms() { m_kernel->JoinPrograms(); }
    // The computer restarts: every simulated process ends (exitCode), then the machine reboots
    // (DvLabReboot: the driver's transient state resets, desktops return to the registry's mode; the
    // drive's files and the persistent settings stay).
    void Reboot(uint32_t exitCode = 1);

private:
    friend class CDvLabSystemProcess;
    uint32_t RunRundll32(CDvFakeProcess& process, const std::wstring& commandLine);
    // The environment a new process inherits from the process with this id (empty: none known).
    std::map<std::wstring, std::wstring, std::less<>> EnvironmentOf(uint32_t processId);

    CDvVirtualClock m_clock;
    CDvLabMachine m_machine;
    IDvFiles& m_drive;
    std::wstring m_programData;
    std::shared_ptr<CDvFakeKernel> m_kernel;
    std::mutex m_lock;
    std::map<std::wstring, Rundll32Entry> m_entries;
    std::vector<DvLabRun> m_runs;
    DvLabMissingEntry m_missingEntry = DvLabMissingEntry::ExitsSilently;
    std::vector<CDvLabSystemProcess*> m_processes; // the live ones
};

class CDvLabSystemProcess {
public:
    // A new process on the computer with its own kernel process (a player started by the user).
    CDvLabSystemProcess(CDvLabComputer& computer, uint32_t processId,
                        uint64_t creationTime = 133'000'000'000'000'000ull,
                        std::wstring image = L"C:\\Program Files\\mpv\\mpv.exe");
    // The process a kernel program runs in (a rundll32 process), with the environment it inherited.
    CDvLabSystemProcess(CDvLabComputer& computer, CDvFakeProcess& kernelProcess,
                        const std::map<std::wstring, std::wstring, std::less<>>& inherited = {});
    ~CDvLabSystemProcess();
    CDvLabSystemProcess(const CDvLabSystemProcess&) = delete;
    CDvLabSystemProcess& operator=(const CDvLabSystemProcess&) = delete;

    uint32_t ProcessId() const { return m_processId; }
    DvSystem& System() { return m_system; }
    DvLog& Log() { return m_log; }
    CDvLabProcess& Display() { return m_display; }
    CDvFakeProcess& KernelProcess() { return *m_kernelProcess; }
    CDvFixedEnvironment& Environment() { return m_environment; }
    CDvLabComputer& Computer() { return m_computer; }

    // The whole process ends at once with exitCode (1: ended by the task manager; 0xC0000005: crashed).
    void Kill(uint32_t exitCode = 1);
    // The process dies at its n-th file call of kind op from now (1: the next one), instead of making
    // it: a kill inside a journal save between the temporary file and the rename.
    void KillAtFileCall(DvFileOp op, uint32_t n, uint32_t exitCode = 1);
    bool Alive() const;
    // The lines its log forwarded while it lived, in order.
    std::vector<std::string> Lines();

private:
    class CFiles;
    void Wire();

    CDvLabComputer& m_computer;
    std::unique_ptr<CDvFakeProcess> m_ownKernelProcess;
    CDvFakeProcess* m_kernelProcess;
    uint32_t m_processId;
    std::unique_ptr<CFiles> m_files;
    CDvFixedEnvironment m_environment;
    CDvLabProcess m_display;
    DvSystem m_system;
    DvLog m_log{m_system};
    std::mutex m_linesLock;
    std::vector<std::string> m_lines;
};

} // namespace SIGWEAVE
