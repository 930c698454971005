#include "sigweave/platform/processes_fake.h"

#include <algorithm>

namespace SIGWEAVE {

bool CDvFakeKernel::ObjectExists(const std::wstring& name) const {
    std::lock_guard lock(m_mutex);
    return m_objects.count(name) != 0;
}

bool CDvFakeKernel::EventSet(const std::wstring& name) const {
    std::lock_guard lock(m_mutex);
    auto it = m_objects.find(name);
    return it != m_objects.end() && it->second.set;
}

std::vector<CDvFakeKernel::StartedProcess> CDvFakeKernel::Started() const {
    std::lock_guard lock(m_mutex);
    return m_started;
}

void CDvFakeKernel::FailNextCreate(const std::wstring& name) {
    std::lock_guard lock(m_mutex);
    m_failNext.push_back(name);
}

void CDvFakeKernel::SetStartFails(bool fails) {
    std::lock_guard lock(m_mutex);
    m_startFails = fails;
}

CDvFakeProcess::CDvFakeProcess(std::shared_ptr<CDvFakeKernel> kernel, uint32_t processId,
                               uint64_t creationTime)
    : m_kernel(std::move(kernel)), m_processId(processId), m_creationTime(creationTime) {
    std::lock_guard lock(m_kernel->m_mutex);
    m_kernel->m_alive[m_processId] = m_creationTime;
}

CDvFakeProcess::~CDvFakeProcess() {
    std::vector<DvKernelHandle> handles;
    {
        std::lock_guard lock(m_kernel->m_mutex);
        for (const auto& entry : m_handles) {
            handles.push_back(entry.first);
        }
        m_kernel->m_alive.erase(m_processId);
    }
    for (DvKernelHandle handle : handles) {
        CloseHandle(handle);
    }
}

bool CDvFakeProcess::ProcessAlive(uint32_t processId, uint64_t creationTime) {
    std::lock_guard lock(m_kernel->m_mutex);
    auto it = m_kernel->m_alive.find(processId);
    return it != m_kernel->m_alive.end() && it->second == creationTime;
}

DvCreatedObject CDvFakeProcess::Create(const std::wstring& name, bool isEvent, bool manualReset,
                                       bool initiallySet) {
    std::lock_guard lock(m_kernel->m_mutex);
    auto& failNext = m_kernel->m_failNext;
    if (auto it = std::find(failNext.begin(), failNext.end(), name); it != failNext.end()) {
        failNext.erase(it);
        return {0, 5};
    }
    DvCreatedObject created;
    auto [it, inserted] = m_kernel->m_objects.try_emplace(name);
    if (inserted) {
        it->second.isEvent = isEvent;
        it->second.manualReset = manualReset;
        it->second.set = isEvent && initiallySet;
    } else {
        if (it->second.isEvent != isEvent) {
            return {0, 6}; // ERROR_INVALID_HANDLE: a name of another object type
        }
        created.error = 183; // ERROR_ALREADY_EXISTS
    }
    ++it->second.handles;
    created.handle = m_kernel->m_nextHandle;
    m_kernel->m_nextHandle += 4;
    m_handles[created.handle] = name;
    return created;
}

DvCreatedObject CDvFakeProcess::CreateNamedMutex(const std::wstring& name) {
    return Create(name, false, false, false);
}

DvCreatedObject CDvFakeProcess::CreateNamedEvent(const std::wstring& name, bool manualReset,
                                                 bool initiallySet) {
    return Create(name, true, manualReset, initiallySet);
}

CDvFakeKernel::Object* CDvFakeProcess::EventFor(DvKernelHandle event) {
    auto handle = m_handles.find(event);
    if (handle == m_handles.end()) {
        return nullptr;
    }
    auto& object = m_kernel->m_objects.at(handle->second);
    return object.isEvent ? &object : nullptr;
}

bool CDvFakeProcess::SetEvent(DvKernelHandle event) {
    std::lock_guard lock(m_kernel->m_mutex);
    CDvFakeKernel::Object* object = EventFor(event);
    if (object == nullptr) {
        return false;
    }
    object->set = true;
    return true;
}

bool CDvFakeProcess::ResetEvent(DvKernelHandle event) {
    std::lock_guard lock(m_kernel->m_mutex);
    CDvFakeKernel::Object* object = EventFor(event);
    if (object == nullptr) {
        return false;
    }
    object->set = false;
    return true;
}

bool CDvFakeProcess::IsEventSet(DvKernelHandle event) {
    std::lock_guard lock(m_kernel->m_mutex);
    auto handle = m_handles.find(event);
    if (handle == m_handles.end()) {
        return false;
    }
    auto& object = m_kernel->m_objects.at(handle->second);
    const bool set = object.isEvent && object.set;
    if (set && !object.manualReset) {
        object.set = false;
    }
    return set;
}

void CDvFakeProcess::CloseHandle(DvKernelHandle handle) {
    std::lock_guard lock(m_kernel->m_mutex);
    auto it = m_handles.find(handle);
    if (it == m_handles.end()) {
        return;
    }
    auto object = m_kernel->m_objects.find(it->second);
    if (object != m_kernel->m_objects.end() && --object->second.handles == 0) {
        m_kernel->m_objects.erase(object);
    }
    m_handles.erase(it);
}

DvKernelHandle CDvFakeProcess::DuplicateInheritable(DvKernelHandle handle) {
    std::lock_guard lock(m_kernel->m_mutex);
    auto it = m_handles.find(handle);
    if (it == m_handles.end()) {
        return 0;
    }
    const std::wstring name = it->second;
    ++m_kernel->m_objects.at(name).handles;
    const DvKernelHandle duplicate = m_kernel->m_nextHandle;
    m_kernel->m_nextHandle += 4;
    m_handles[duplicate] = name;
    return duplicate;
}

bool CDvFakeProcess::StartHelperProcess(const std::wstring& application, const std::wstring& commandLine,
                                        std::span<const DvKernelHandle> inherit) {
    std::lock_guard lock(m_kernel->m_mutex);
    if (m_kernel->m_startFails) {
        return false;
    }
    m_kernel->m_started.push_back({application, commandLine, {inherit.begin(), inherit.end()}});
    return true;
}

bool CDvFakeProcess::PinLibraryModule() {
    std::lock_guard lock(m_kernel->m_mutex);
    m_pinned = true;
    return true;
}

size_t CDvFakeProcess::OpenHandles() const {
    std::lock_guard lock(m_kernel->m_mutex);
    return m_handles.size();
}

bool CDvFakeProcess::Pinned() const {
    std::lock_guard lock(m_kernel->m_mutex);
    return m_pinned;
}

} // namespace SIGWEAVE
