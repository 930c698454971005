// An in-memory kernel namespace and the simulated processes that share it, for the native tests.
//
// Every CDvFakeProcess is one "process": it has an id, a creation time and an image path and owns the
// handles it opened. Named objects live in the shared CDvFakeKernel as long as some process holds a handle
// to them, exactly like Windows kernel objects; ending a process closes its handles and abandons the
// mutexes it owned. A helper start runs the program registered for the application (SetProgram) on a
// thread of its own as a new simulated process with the inherited handles, so a simulated exit guard runs
// the real portable code; its return value is its exit code. Kill ends a process at once with an exit
// code: from then on every call it makes fails, and waits on it return.
//
// Jobs follow Windows: a process started by a process in a job is in that job too; ending a job ends
// every process in it, those of jobs nested in it included; a kill-on-close job ends them when its last
// handle closes (also when the process holding it ends). Putting a process that is already in a job into
// another one nests the new job, as Windows 8 and later do, when that one is empty; SetNestedJobs(false)
// answers as Windows 7 does (error 5).
//
// Waits run on the kernel's clock when one is given, else in real time. On a virtual clock every wait
// (also one without limit) is a wait of the clock, and every program thread is one of its simulated
// threads from its start: the clock moves only when each of them waits (CDvVirtualClock).
#pragma once

#include "sigweave/platform/ports.h"
#include "sigweave/platform/processes.h"
#include "sigweave/platform/test_ports.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace SIGWEAVE {

class CDvFakeProcess;

class CDvFakeKernel : public std::enable_shared_from_this<CDvFakeKernel> {
public:
    // A program a helper start runs: the new process and its command line; the result is its exit code.
    using Program = std::function<uint32_t(CDvFakeProcess& process, const std::wstring& commandLine)>;

    struct StartedProcess {
        std::wstring application;
        std::wstring commandLine;
        std::vector<DvKernelHandle> inherited;
        uint32_t processId = 0;
        uint32_t parentProcessId = 0; // the process that started it
    };

    explicit CDvFakeKernel(IDvClock* clock = nullptr);
    ~CDvFakeKernel();
    CDvFakeKernel(const CDvFakeKernel&) = delete;
    CDvFakeKernel& operator=(const CDvFakeKernel&) = delete;

    // Object counts and state, for assertions.
    bool ObjectExists(const std::wstring& name) const;
    bool EventSet(const std::wstring& name) const;
    std::vector<StartedProcess> Started() const;
    // True while the process with this id runs.
    bool Running(uint32_t processId) const;

    // Helper starts of application run program (see above).
    void SetProgram(const std::wstring& application, Program program);
    // Ends the running process with this id with exitCode. False when no such process runs.
    bool Kill(uint32_t processId, uint32_t exitCode);
    // Waits until every program started so far has returned.
    void JoinPrograms();

    // Fault injection: the next creation of an object with this name fails (handle 0, error 5).
    void FailNextCreate(const std::wstring& name);
    // Fault injection: starting helper processes fails with error (0: starts work again).
    void SetStartError(uint32_t error);
    void SetStartFails(bool fails) { SetStartError(fails ? kDvErrorFileNotFound : 0); }
    // Opening the process with this id fails with error 5 (a process of another user).
    void DenyOpen(uint32_t processId);
    // Whether a process already in a job can be put into another (Windows 8 and later: true).
    void SetNestedJobs(bool nested);

    // What every process reports as the system folder and the library module's path.
    void SetSystemFolder(std::wstring path);
    void SetLibraryModulePath(std::wstring path);
    std::wstring SystemFolder() const;
    std::wstring LibraryModulePath() const;

private:
    friend class CDvFakeProcess;
    struct Object;
    struct Process {
        uint32_t id = 0;
        uint64_t creationTime = 0;
        std::wstring image;
        std::atomic<bool> running{true}; // changed under the kernel's lock; Running() reads it without
        uint32_t exitCode = kDvStillActive;
        int handles = 0;                           // handles to it held by any process
        CDvFakeProcess* object = nullptr;          // the live simulated process, null once it ended
        std::vector<std::shared_ptr<Object>> jobs; // every job it is in, nested or not
    };
    enum class Kind { Mutex, Event, Process, Job };
    struct Object {
        Kind kind = Kind::Event;
        std::wstring name; // empty for process objects
        bool manualReset = true;
        bool set = false;
        uint32_t owner = 0; // mutex: id of the owning process, 0 when free
        uint32_t ownerCount = 0;
        bool abandoned = false;
        std::shared_ptr<Process> process;
        // A process handle of OpenProcess has synchronize and limited-query rights only: TerminateProcess
        // through it is refused (error 5), as it needs PROCESS_TERMINATE; a start's own handle has them all.
        bool mayTerminate = true;
        int handles = 0;
        // A job: the processes in it or in a job nested in it, and whether closing it ends them.
        std::vector<std::weak_ptr<Process>> members;
        bool killOnClose = false;
    };

    // The kernel's lock must be held.
    DvKernelHandle NewHandle();
    void EndLocked(Process& process, uint32_t exitCode);
    // Ends every running process of the job.
    void EndJobLocked(Object& job, uint32_t exitCode);

    // Waits until done() holds (the kernel's lock held): through the virtual clock when there is one.
    void WaitUntil(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done);

    IDvClock* m_clock;
    CDvVirtualClock* m_virtualClock; // m_clock when it is a virtual clock
    mutable std::mutex m_mutex;
    std::condition_variable m_changed; // any object or process changed
    std::map<std::wstring, std::shared_ptr<Object>> m_objects;
    std::map<uint32_t, std::shared_ptr<Process>> m_processes; // the latest process of each id
    std::map<std::wstring, Program> m_programs;
    std::vector<std::wstring> m_failNext;
    std::vector<uint32_t> m_denyOpen;
    std::vector<StartedProcess> m_started;
    uint32_t m_startError = 0;
    bool m_nestedJobs = true;
    std::wstring m_systemFolder = L"C:\\Windows\\system32";
    std::wstring m_modulePath = L"C:\\Program Files\\mpv\\sigweave.dll";
    uintptr_t m_nextHandle = 0x100;
    uint32_t m_nextProcessId = 7000;
    uint64_t m_nextCreationTime = 134'000'000'000'000'000ull;
    int m_programsRunning = 0;
};

class CDvFakeProcess final : public IDvProcesses {
public:
    CDvFakeProcess(std::shared_ptr<CDvFakeKernel> kernel, uint32_t processId, uint64_t creationTime,
                   std::wstring image = L"C:\\Program Files\\mpv\\mpv.exe");
    ~CDvFakeProcess() override; // the process ends (exit code 0 unless killed): its handles close
    CDvFakeProcess(const CDvFakeProcess&) = delete;
    CDvFakeProcess& operator=(const CDvFakeProcess&) = delete;

    uint32_t CurrentProcessId() override { return m_processId; }
    uint64_t CurrentProcessCreationTime() override { return m_creationTime; }
    DvCreatedObject OpenProcess(uint32_t processId) override;
    uint32_t Wait(DvKernelHandle handle, uint32_t timeoutMs) override;
    uint32_t ExitCode(DvKernelHandle process, uint32_t& exitCode) override;
    uint32_t ImageFileName(DvKernelHandle process, std::wstring& path) override;
    uint64_t ProcessCreationTime(DvKernelHandle process) override;
    DvCreatedObject CreateNamedMutex(const std::wstring& name) override;
    DvCreatedObject OpenNamedMutex(const std::wstring& name) override;
    uint32_t ReleaseMutex(DvKernelHandle mutex) override;
    DvCreatedObject CreateNamedEvent(const std::wstring& name, bool manualReset, bool initiallySet) override;
    DvCreatedObject OpenNamedEvent(const std::wstring& name) override;
    uint32_t SetEvent(DvKernelHandle event) override;
    uint32_t ResetEvent(DvKernelHandle event) override;
    void CloseHandle(DvKernelHandle handle) override;
    DvCreatedObject DuplicateInheritable(DvKernelHandle handle) override;
    uint32_t StartHelperProcess(const std::wstring& application, const std::wstring& commandLine,
                                std::span<const DvKernelHandle> inherit,
                                uint32_t* processId = nullptr) override;
    uint32_t StartWaitableHelper(const std::wstring& application, const std::wstring& commandLine,
                                 DvKernelHandle& process, uint32_t* processId = nullptr) override;
    uint32_t StartWaitableHelperInheriting(const std::wstring& application, const std::wstring& commandLine,
                                           std::span<const DvKernelHandle> inherit, DvKernelHandle& process,
                                           uint32_t* processId = nullptr) override;
    uint32_t Terminate(DvKernelHandle process, uint32_t exitCode) override;
    DvCreatedObject CreateKillOnCloseJob() override;
    uint32_t StartWaitableHelperInJob(const std::wstring& application, const std::wstring& commandLine,
                                      DvKernelHandle job, DvKernelHandle& process,
                                      uint32_t* processId = nullptr) override;
    uint32_t TerminateJob(DvKernelHandle job, uint32_t exitCode) override;
    uint32_t JobActiveProcesses(DvKernelHandle job, uint32_t& count) override;
    uint32_t SystemFolder(std::wstring& path) override;
    uint32_t LibraryModulePath(std::wstring& path) override;
    uint32_t PinLibraryModule() override;

    size_t OpenHandles() const;
    bool Pinned() const;
    // False once the process was killed (or ended).
    bool Running() const;
    CDvFakeKernel& Kernel() const { return *m_kernel; }

private:
    friend class CDvFakeKernel;
    using Object = CDvFakeKernel::Object;

    // A helper start; with process, *process gets a handle to the new process; with job, the new process
    // is put into that job before it runs.
    uint32_t Start(const std::wstring& application, const std::wstring& commandLine,
                   std::span<const DvKernelHandle> inherit, uint32_t* processId, DvKernelHandle* process,
                   DvKernelHandle job = 0);
    // The kernel's lock must be held for these.
    DvCreatedObject Create(const std::wstring& name, CDvFakeKernel::Kind kind, bool manualReset,
                           bool initiallySet);
    DvCreatedObject Open(const std::wstring& name, CDvFakeKernel::Kind kind);
    Object* Find(DvKernelHandle handle, CDvFakeKernel::Kind kind);
    DvKernelHandle AddHandle(std::shared_ptr<Object> object);
    void CloseLocked(DvKernelHandle handle);
    void CloseAllLocked();
    bool Signalled(const Object& object) const;

    std::shared_ptr<CDvFakeKernel> m_kernel;
    uint32_t m_processId;
    uint64_t m_creationTime;
    std::shared_ptr<CDvFakeKernel::Process> m_self;
    std::map<DvKernelHandle, std::shared_ptr<Object>> m_handles; // guarded by the kernel's mutex
    bool m_pinned = false;
};

} // namespace SIGWEAVE
