// The processes port: the own process's identity, other processes (open, wait, exit code, image name,
// creation time), named mutexes and events, inheritable handles, helper-process starts, and where the
// system folder and the library module are.
//
// Thin: one platform call each, the platform's own result codes (Win32 error numbers and wait results),
// no retries or decisions; those stay in the portable callers (DvOwnerAlive, the exit guard, ...).
//
// Windows: the real kernel objects (sigweave/platform/win32/processes_win32.cpp). Natively: simulated
// processes in an in-memory kernel namespace (sigweave/platform/processes_fake.h).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace SIGWEAVE {

// A kernel handle value (HANDLE on Windows); 0 is no handle.
using DvKernelHandle = uintptr_t;

// Results of a wait (WaitForSingleObject).
inline constexpr uint32_t kDvWaitObject0 = 0;            // WAIT_OBJECT_0: signalled (a mutex: now owned)
inline constexpr uint32_t kDvWaitAbandoned = 0x80;       // WAIT_ABANDONED: a mutex whose owner ended
inline constexpr uint32_t kDvWaitTimeout = 258;          // WAIT_TIMEOUT
inline constexpr uint32_t kDvWaitFailed = 0xFFFFFFFFu;   // WAIT_FAILED
inline constexpr uint32_t kDvWaitInfinite = 0xFFFFFFFFu; // INFINITE as a time-out
// The exit code of a process that still runs (STILL_ACTIVE).
inline constexpr uint32_t kDvStillActive = 259;
// The longest module path the library uses (MAX_PATH, terminator included).
inline constexpr uint32_t kDvMaxPathChars = 260;

struct DvCreatedObject {
    DvKernelHandle handle = 0; // 0 on failure
    uint32_t error = 0;        // the platform's last-error code after the call (183: it existed already)
};

class IDvProcesses {
public:
    virtual ~IDvProcesses() = default;

    // ---- the own process ----
    virtual uint32_t CurrentProcessId() = 0;
    // The own process's creation time as a 64-bit FILETIME value; 0 when it cannot be read.
    virtual uint64_t CurrentProcessCreationTime() = 0;

    // ---- other processes ----
    // Opens a process with synchronize and limited-query rights (OpenProcess). Error 87 when no process
    // has this id; other errors (5: access denied) for a process that exists but cannot be opened.
    [[nodiscard]] virtual DvCreatedObject OpenProcess(uint32_t processId) = 0;
    // Waits for a process, mutex or event (WaitForSingleObject); timeoutMs kDvWaitInfinite waits without
    // limit. kDvWaitObject0, kDvWaitAbandoned, kDvWaitTimeout or kDvWaitFailed.
    [[nodiscard]] virtual uint32_t Wait(DvKernelHandle handle, uint32_t timeoutMs) = 0;
    // The exit code of an opened process (GetExitCodeProcess): kDvStillActive while it runs. Returns the
    // error (0 on success).
    [[nodiscard]] virtual uint32_t ExitCode(DvKernelHandle process, uint32_t& exitCode) = 0;
    // The full image path of an opened process (QueryFullProcessImageNameW). Returns the error.
    [[nodiscard]] virtual uint32_t ImageFileName(DvKernelHandle process, std::wstring& path) = 0;
    // The creation time of an opened process as a FILETIME value (GetProcessTimes); 0 when unknown.
    [[nodiscard]] virtual uint64_t ProcessCreationTime(DvKernelHandle process) = 0;

    // ---- named mutexes and events ----
    // Creates (or opens, error 183) a named mutex, not owned by the caller (CreateMutexW).
    [[nodiscard]] virtual DvCreatedObject CreateNamedMutex(const std::wstring& name) = 0;
    // Opens an existing named mutex with synchronize rights (OpenMutexW): 2 when it does not exist.
    [[nodiscard]] virtual DvCreatedObject OpenNamedMutex(const std::wstring& name) = 0;
    // Releases a mutex this process owns through a wait (ReleaseMutex). Returns the error.
    [[nodiscard]] virtual uint32_t ReleaseMutex(DvKernelHandle mutex) = 0;
    // Creates (or opens, error 183) a named event (CreateEventW).
    [[nodiscard]] virtual DvCreatedObject CreateNamedEvent(const std::wstring& name, bool manualReset,
                                                           bool initiallySet) = 0;
    // Opens an existing named event to wait on and to set (OpenEventW): 2 when it does not exist.
    [[nodiscard]] virtual DvCreatedObject OpenNamedEvent(const std::wstring& name) = 0;
    // SetEvent / ResetEvent. Return the error.
    [[nodiscard]] virtual uint32_t SetEvent(DvKernelHandle event) = 0;
    [[nodiscard]] virtual uint32_t ResetEvent(DvKernelHandle event) = 0;
    // Closes a handle of the own process; 0 is ignored.
    virtual void CloseHandle(DvKernelHandle handle) = 0;

    // ---- handles and helper processes ----
    // Duplicates a handle of the own process as an inheritable handle with the same access
    // (DuplicateHandle).
    [[nodiscard]] virtual DvCreatedObject DuplicateInheritable(DvKernelHandle handle) = 0;
    // Starts application with commandLine, without a window (CreateProcessW, CREATE_NO_WINDOW). With
    // handles in inherit, the child inherits exactly those (an attribute list with
    // PROC_THREAD_ATTRIBUTE_HANDLE_LIST); with none it inherits nothing. The new process's handles are
    // closed at once; its id goes to *processId when given. Returns the error (0: started).
    [[nodiscard]] virtual uint32_t StartHelperProcess(const std::wstring& application,
                                                      const std::wstring& commandLine,
                                                      std::span<const DvKernelHandle> inherit,
                                                      uint32_t* processId = nullptr) = 0;

    // Starts application with commandLine as StartHelperProcess does with no inherited handles (it
    // inherits nothing), and keeps the new process's handle (synchronize and query rights) for the
    // caller to wait on, read the exit code of, and close; the thread handle is closed at once. A helper
    // that has ended can no longer be opened by its id, so whoever must wait for it starts it this way.
    // *process is 0 on failure. Returns the error (0: started).
    [[nodiscard]] virtual uint32_t StartWaitableHelper(const std::wstring& application,
                                                       const std::wstring& commandLine,
                                                       DvKernelHandle& process,
                                                       uint32_t* processId = nullptr) = 0;

    // StartHelperProcess with the handles in inherit (exactly those, an attribute list as there), keeping
    // the new process's handle as StartWaitableHelper does: the caller waits on it, may end the process
    // through it, and closes it. *process is 0 on failure. Returns the error (0: started).
    [[nodiscard]] virtual uint32_t StartWaitableHelperInheriting(const std::wstring& application,
                                                                 const std::wstring& commandLine,
                                                                 std::span<const DvKernelHandle> inherit,
                                                                 DvKernelHandle& process,
                                                                 uint32_t* processId = nullptr) = 0;

    // Ends a process this process started and kept the handle of (TerminateProcess) with exitCode. The
    // end is not immediate on Windows: wait on the handle to know it ended. Returns the error.
    [[nodiscard]] virtual uint32_t Terminate(DvKernelHandle process, uint32_t exitCode) = 0;

    // ---- jobs ----
    // A process in a job stays in it, and every process it starts joins it at its start; ending the job
    // ends them all. A process already in a job may be put into a second, empty one (nested jobs, Windows
    // 8 and later): ending the outer job ends the inner job's processes too.
    //
    // Creates an unnamed job whose processes are all ended when its last handle closes
    // (CreateJobObjectW, JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE), so that a creator that ends without ending
    // the job leaves none of its processes behind.
    [[nodiscard]] virtual DvCreatedObject CreateKillOnCloseJob() = 0;
    // StartWaitableHelper, with the new process put into job before it runs a single instruction
    // (CREATE_SUSPENDED, AssignProcessToJobObject, ResumeThread). When it cannot be put into the job it
    // is ended unrun and the error is returned (*process 0).
    [[nodiscard]] virtual uint32_t StartWaitableHelperInJob(const std::wstring& application,
                                                            const std::wstring& commandLine,
                                                            DvKernelHandle job, DvKernelHandle& process,
                                                            uint32_t* processId = nullptr) = 0;
    // Ends every process of the job with exitCode (TerminateJobObject). As with Terminate, the processes
    // may take a moment to end. Returns the error.
    [[nodiscard]] virtual uint32_t TerminateJob(DvKernelHandle job, uint32_t exitCode) = 0;
    // How many processes of the job still run, those of jobs nested in it included
    // (QueryInformationJobObject, JobObjectBasicAccountingInformation's ActiveProcesses). Returns the error.
    [[nodiscard]] virtual uint32_t JobActiveProcesses(DvKernelHandle job, uint32_t& count) = 0;

    // ---- where things are ----
    // The system folder ("C:\Windows\system32", GetSystemDirectoryW). Returns the error.
    [[nodiscard]] virtual uint32_t SystemFolder(std::wstring& path) = 0;
    // The path of the module holding the library's exports (GetModuleFileNameW with a buffer of
    // kDvMaxPathChars). A path that does not fit is never given out: error 122
    // (ERROR_INSUFFICIENT_BUFFER) and an empty path. Returns the error.
    [[nodiscard]] virtual uint32_t LibraryModulePath(std::wstring& path) = 0;
    // Keeps the library module loaded until the process ends (GetModuleHandleExW with the pin flag).
    // Returns the error.
    [[nodiscard]] virtual uint32_t PinLibraryModule() = 0;
};

// A handle of the own process that closes through its port when the owner goes.
class CDvOwnedKernelHandle {
public:
    CDvOwnedKernelHandle(IDvProcesses& processes, DvKernelHandle handle)
        : m_processes(processes), m_handle(handle) {}
    ~CDvOwnedKernelHandle() { m_processes.CloseHandle(m_handle); }
    CDvOwnedKernelHandle(const CDvOwnedKernelHandle&) = delete;
    CDvOwnedKernelHandle& operator=(const CDvOwnedKernelHandle&) = delete;
    DvKernelHandle Get() const { return m_handle; }

private:
    IDvProcesses& m_processes;
    DvKernelHandle m_handle;
};

// Fresh instance of the platform's own processes port (the Win32 one on Windows; natively one simulated
// process in a kernel namespace of its own).
[[nodiscard]] std::unique_ptr<IDvProcesses> DvCreatePlatformProcesses();

} // namespace SIGWEAVE
