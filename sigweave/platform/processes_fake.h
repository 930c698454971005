// An in-memory kernel namespace and the simulated processes that share it, for the native tests.
//
// Every CDvFakeProcess is one "process": it has an id and a creation time and owns the handles it
// opened. Named objects live in the shared CDvFakeKernel as long as some process holds a handle to them,
// exactly like Windows kernel objects; ending a process closes its handles.
#pragma once

#include "sigweave/platform/processes.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace SIGWEAVE {

class CDvFakeKernel {
public:
    struct StartedProcess {
        std::wstring application;
        std::wstring commandLine;
        std::vector<DvKernelHandle> inherited;
    };

    // Object counts and state, for assertions.
    bool ObjectExists(const std::wstring& name) const;
    bool EventSet(const std::wstring& name) const;
    std::vector<StartedProcess> Started() const;

    // Fault injection: the next creation of an object with this name fails (handle 0, error 5).
    void FailNextCreate(const std::wstring& name);
    // Fault injection: starting helper processes fails.
    void SetStartFails(bool fails);

private:
    friend class CDvFakeProcess;
    struct Object {
        bool isEvent = false;
        bool manualReset = true;
        bool set = false;
        int handles = 0;
    };
    mutable std::mutex m_mutex;
    std::map<std::wstring, Object> m_objects;
    std::vector<std::wstring> m_failNext;
    std::vector<StartedProcess> m_started;
    std::map<uint32_t, uint64_t> m_alive; // process id -> creation time
    bool m_startFails = false;
    uintptr_t m_nextHandle = 0x100;
};

class CDvFakeProcess final : public IDvProcesses {
public:
    CDvFakeProcess(std::shared_ptr<CDvFakeKernel> kernel, uint32_t processId, uint64_t creationTime);
    ~CDvFakeProcess() override; // the process ends: its handles close
    CDvFakeProcess(const CDvFakeProcess&) = delete;
    CDvFakeProcess& operator=(const CDvFakeProcess&) = delete;

    uint32_t CurrentProcessId() override { return m_processId; }
    uint64_t CurrentProcessCreationTime() override { return m_creationTime; }
    bool ProcessAlive(uint32_t processId, uint64_t creationTime) override;
    DvCreatedObject CreateNamedMutex(const std::wstring& name) override;
    DvCreatedObject CreateNamedEvent(const std::wstring& name, bool manualReset, bool initiallySet) override;
    bool SetEvent(DvKernelHandle event) override;
    bool ResetEvent(DvKernelHandle event) override;
    bool IsEventSet(DvKernelHandle event) override;
    void CloseHandle(DvKernelHandle handle) override;
    DvKernelHandle DuplicateInheritable(DvKernelHandle handle) override;
    bool StartHelperProcess(const std::wstring& application, const std::wstring& commandLine,
                            std::span<const DvKernelHandle> inherit) override;
    bool PinLibraryModule() override;

    size_t OpenHandles() const;
    bool Pinned() const;

private:
    DvCreatedObject Create(const std::wstring& name, bool isEvent, bool manualReset, bool initiallySet);
    // The event behind one of this process's handles, or null; the kernel's mutex must be held.
    CDvFakeKernel::Object* EventFor(DvKernelHandle event);

    std::shared_ptr<CDvFakeKernel> m_kernel;
    uint32_t m_processId;
    uint64_t m_creationTime;
    std::map<DvKernelHandle, std::wstring> m_handles; // guarded by the kernel's mutex
    bool m_pinned = false;
};

} // namespace SIGWEAVE
