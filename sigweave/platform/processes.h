// The processes port: the own process's identity, other processes' liveness, named kernel objects,
// inheritable handles and helper-process starts. Thin: one platform call each, no decisions.
//
// Windows: the real kernel objects (sigweave/platform/win32/processes_win32.cpp). Elsewhere: an
// in-memory kernel namespace shared by any number of simulated processes (processes_fake.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace SIGWEAVE {

// A kernel handle value (HANDLE on Windows); 0 is no handle.
using DvKernelHandle = uintptr_t;

struct DvCreatedObject {
    DvKernelHandle handle = 0; // 0 on failure
    uint32_t error = 0;        // the platform's last-error code after the call (183: it existed already)
};

class IDvProcesses {
public:
    virtual ~IDvProcesses() = default;

    virtual uint32_t CurrentProcessId() = 0;
    // The own process's creation time as a 64-bit FILETIME value; 0 when it cannot be read.
    virtual uint64_t CurrentProcessCreationTime() = 0;
    // True while the process with this id and creation time runs (a reused id with another creation
    // time is another process).
    virtual bool ProcessAlive(uint32_t processId, uint64_t creationTime) = 0;

    // Creates (or opens, error 183) a named mutex, not owned by the caller.
    virtual DvCreatedObject CreateNamedMutex(const std::wstring& name) = 0;
    // Creates (or opens, error 183) a named event.
    virtual DvCreatedObject CreateNamedEvent(const std::wstring& name, bool manualReset,
                                             bool initiallySet) = 0;
    virtual bool SetEvent(DvKernelHandle event) = 0;
    virtual bool ResetEvent(DvKernelHandle event) = 0;
    // True when the event is set (a zero-timeout wait).
    virtual bool IsEventSet(DvKernelHandle event) = 0;
    virtual void CloseHandle(DvKernelHandle handle) = 0;

    // Duplicates a handle of the own process as an inheritable handle with the same access; 0 on failure.
    virtual DvKernelHandle DuplicateInheritable(DvKernelHandle handle) = 0;
    // Starts application with commandLine, hidden, inheriting exactly the given handles. True when started;
    // the new process's handles are closed at once.
    virtual bool StartHelperProcess(const std::wstring& application, const std::wstring& commandLine,
                                    std::span<const DvKernelHandle> inherit) = 0;

    // Keeps the library module loaded until the process ends. True when pinned.
    virtual bool PinLibraryModule() = 0;
};

// The process-wide production implementation (the real one on Windows, a fake process elsewhere).
IDvProcesses& DvProcessProcesses();

} // namespace SIGWEAVE
