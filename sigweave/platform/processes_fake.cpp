#include "sigweave/platform/processes_fake.h"

#include <algorithm>
#include <thread>

namespace SIGWEAVE {
namespace {
constexpr uint32_t kErrorInvalidHandle = 6; // ERROR_INVALID_HANDLE: no such handle (or a killed process)
constexpr uint32_t kErrorNotOwner = 288;    // ERROR_NOT_OWNER: releasing a mutex the process does not own
constexpr uint32_t kErrorInsufficientBuffer = 122;
} // namespace

// ---- CDvFakeKernel ----

CDvFakeKernel::CDvFakeKernel(IDvClock* clock)
    : m_clock(clock), m_virtualClock(dynamic_cast<CDvVirtualClock*>(clock)) {}

CDvFakeKernel::~CDvFakeKernel() = default;

void CDvFakeKernel::WaitUntil(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done) {
    if (m_virtualClock != nullptr) {
        m_virtualClock->WaitUntil(lock, m_changed, done);
    } else {
        m_changed.wait(lock, done);
    }
}

// A name disappears with its last handle (CloseLocked), so this also shows whether some process
// still holds the object.
bool CDvFakeKernel::ObjectExists(const std::wstring& name) const {
    std::lock_guard lock(m_mutex);
    return m_objects.count(name) != 0;
}

// Only looks: an auto-reset event stays set. An unknown name or the name of a mutex gives false.
bool CDvFakeKernel::EventSet(const std::wstring& name) const {
    std::lock_guard lock(m_mutex);
    auto it = m_objects.find(name);
    return it != m_objects.end() && it->second->kind == Kind::Event && it->second->set;
}

// Returns a copy, because helper threads may add starts as soon as the lock is released. Starts
// refused with an error are not in it.
std::vector<CDvFakeKernel::StartedProcess> CDvFakeKernel::Started() const {
    std::lock_guard lock(m_mutex);
    return m_started;
}

bool CDvFakeKernel::Running(uint32_t processId) const {
    std::lock_guard lock(m_mutex);
    auto it = m_processes.find(processId);
    return it != m_processes.end() && it->second->running;
}

// A start copies the program, so replacing it here changes later starts only.
void CDvFakeKernel::SetProgram(const std::wstring& application, Program program) {
    std::lock_guard lock(m_mutex);
    m_programs[application] = std::move(program);
}

// The thread of a killed helper is not stopped; its program runs on with failing handle calls
// until it returns by itself. The process record keeps exitCode for those who hold a handle to it.
bool CDvFakeKernel::Kill(uint32_t processId, uint32_t exitCode) {
    std::lock_guard lock(m_mutex);
    auto it = m_processes.find(processId);
    if (it == m_processes.end() || !it->second->running) {
        return false;
    }
    EndLocked(*it->second, exitCode);
    return true;
}

void CDvFakeKernel::JoinPrograms() {
    std::unique_lock lock(m_mutex);
    WaitUntil(lock, [this] { return m_programsRunning == 0; });
}

// Each entry fails one creation, even of a name that exists already; adding a name twice fails
// two. Opening by name is not affected.
void CDvFakeKernel::FailNextCreate(const std::wstring& name) {
    std::lock_guard lock(m_mutex);
    m_failNext.push_back(name);
}

void CDvFakeKernel::SetStartError(uint32_t error) {
    std::lock_guard lock(m_mutex);
    m_startError = error;
}

// The id stays denied for the life of the kernel. Handles opened earlier keep working.
void CDvFakeKernel::DenyOpen(uint32_t processId) {
    std::lock_guard lock(m_mutex);
    m_denyOpen.push_back(processId);
}

void CDvFakeKernel::SetNestedJobs(bool nested) {
    std::lock_guard lock(m_mutex);
    m_nestedJobs = nested;
}

void CDvFakeKernel::SetSystemFolder(std::wstring path) {
    std::lock_guard lock(m_mutex);
    m_systemFolder = std::move(path);
}

void CDvFakeKernel::SetLibraryModulePath(std::wstring path) {
    std::lock_guard lock(m_mutex);
    m_modulePath = std::move(path);
}

std::wstring CDvFakeKernel::SystemFolder() const {
    std::lock_guard lock(m_mutex);
    return m_systemFolder;
}

std::wstring CDvFakeKernel::LibraryModulePath() const {
    std::lock_guard lock(m_mutex);
    return m_modulePath;
}

// Values are unique across all processes of the kernel (0x100, 0x104, 0x108, ...), so an inherited
// handle can keep its value in the child without clashing with one the child opens later.
DvKernelHandle CDvFakeKernel::NewHandle() {
    const DvKernelHandle handle = m_nextHandle;
    m_nextHandle += 4;
    return handle;
}

// Shared by Kill, the destructor and the end of a helper program. Callers check running first, so
// that the first exit code stands.
void CDvFakeKernel::EndLocked(Process& process, uint32_t exitCode) {
    process.running = false;
    process.exitCode = exitCode;
    if (process.object != nullptr) {
        process.object->CloseAllLocked();
    }
    // Needed besides the notifications in CloseLocked: a process without handles closes none, yet
    // others may be waiting for its end.
    m_changed.notify_all();
}

void CDvFakeKernel::EndJobLocked(Object& job, uint32_t exitCode) {
    // Ending a process closes its handles, which may close this or another kill-on-close job: work on a
    // copy of the members.
    const std::vector<std::weak_ptr<Process>> members = job.members;
    for (const std::weak_ptr<Process>& member : members) {
        if (const std::shared_ptr<Process> process = member.lock(); process && process->running) {
            EndLocked(*process, exitCode);
        }
    }
}

// ---- CDvFakeProcess ----

CDvFakeProcess::CDvFakeProcess(std::shared_ptr<CDvFakeKernel> kernel, uint32_t processId,
                               uint64_t creationTime, std::wstring image)
    : m_kernel(std::move(kernel)), m_processId(processId), m_creationTime(creationTime),
      m_self(std::make_shared<CDvFakeKernel::Process>()) {
    m_self->id = processId;
    m_self->creationTime = creationTime;
    m_self->image = std::move(image);
    // Lets EndLocked reach the handle table from the record. The destructor clears it, as the
    // record can outlive this object.
    m_self->object = this;
    std::lock_guard lock(m_kernel->m_mutex);
    m_kernel->m_processes[m_processId] = m_self; // a reused id: the new process replaces the old one
}

CDvFakeProcess::~CDvFakeProcess() {
    std::lock_guard lock(m_kernel->m_mutex);
    // A process that was killed or whose program returned keeps its exit code; only one still
    // running ends with 0 here.
    if (m_self->running) {
        m_kernel->EndLocked(*m_self, 0);
    }
    m_self->object = nullptr;
    auto it = m_kernel->m_processes.find(m_processId);
    // The record stays while others hold handles to it, and CloseLocked drops it later. The
    // comparison with m_self protects a newer process that took over the same id.
    if (it != m_kernel->m_processes.end() && it->second == m_self && m_self->handles == 0) {
        m_kernel->m_processes.erase(it);
    }
}

// Keeps two counts: the object's, which decides how long its name lives, and the process record's,
// which several objects can share because each OpenProcess makes its own.
DvKernelHandle CDvFakeProcess::AddHandle(std::shared_ptr<Object> object) {
    ++object->handles;
    if (object->process) {
        ++object->process->handles;
    }
    const DvKernelHandle handle = m_kernel->NewHandle();
    m_handles[handle] = std::move(object);
    return handle;
}

void CDvFakeProcess::CloseLocked(DvKernelHandle handle) {
    auto it = m_handles.find(handle);
    if (it == m_handles.end()) {
        return;
    }
    std::shared_ptr<Object> object = it->second;
    m_handles.erase(it);
    if (object->kind == CDvFakeKernel::Kind::Mutex && object->owner == m_processId &&
        std::none_of(m_handles.begin(), m_handles.end(),
                     [&](const auto& entry) { return entry.second == object; })) {
        // The last handle of the owner closes: the mutex is abandoned.
        object->owner = 0;
        object->ownerCount = 0;
        object->abandoned = true;
    }
    if (object->process && --object->process->handles == 0 && !object->process->running) {
        auto current = m_kernel->m_processes.find(object->process->id);
        if (current != m_kernel->m_processes.end() && current->second == object->process &&
            object->process->object == nullptr) {
            m_kernel->m_processes.erase(current); // the id is free for reuse
        }
    }
    if (--object->handles == 0 && !object->name.empty()) {
        auto named = m_kernel->m_objects.find(object->name);
        if (named != m_kernel->m_objects.end() && named->second == object) {
            m_kernel->m_objects.erase(named);
        }
    }
    if (object->handles == 0 && object->kind == CDvFakeKernel::Kind::Job && object->killOnClose) {
        // The last handle of a kill-on-close job: its processes end (with which exit code Windows does not
        // say; nothing here reads it).
        m_kernel->EndJobLocked(*object, 0);
    }
    m_kernel->m_changed.notify_all();
}

void CDvFakeProcess::CloseAllLocked() {
    // Mutexes this process owns are abandoned even while other processes hold handles to them.
    for (auto& entry : m_handles) {
        Object& object = *entry.second;
        if (object.kind == CDvFakeKernel::Kind::Mutex && object.owner == m_processId) {
            object.owner = 0;
            object.ownerCount = 0;
            object.abandoned = true;
        }
    }
    // CloseLocked erases from m_handles, so the loop takes the first entry anew each time instead
    // of iterating.
    while (!m_handles.empty()) {
        CloseLocked(m_handles.begin()->first);
    }
}

// Null for an unknown handle and for one of another kind. The pointer is good only while the lock
// is held.
CDvFakeKernel::Object* CDvFakeProcess::Find(DvKernelHandle handle, CDvFakeKernel::Kind kind) {
    auto it = m_handles.find(handle);
    if (it == m_handles.end() || it->second->kind != kind) {
        return nullptr;
    }
    return it->second.get();
}

bool CDvFakeProcess::Signalled(const Object& object) const {
    switch (object.kind) {
    case CDvFakeKernel::Kind::Process:
        return !object.process->running;
    case CDvFakeKernel::Kind::Event:
        return object.set;
    case CDvFakeKernel::Kind::Mutex:
        return object.owner == 0 || object.owner == m_processId;
    case CDvFakeKernel::Kind::Job:
        return false; // signalled only when an end-of-job time limit ends it, which is never set here
    }
    return false;
}

DvCreatedObject CDvFakeProcess::OpenProcess(uint32_t processId) {
    std::lock_guard lock(m_kernel->m_mutex);
    if (!m_self->running) {
        return {0, kErrorInvalidHandle};
    }
    auto it = m_kernel->m_processes.find(processId);
    if (it == m_kernel->m_processes.end() || processId == 0) {
        return {0, kDvErrorInvalidParameter};
    }
    const auto& denied = m_kernel->m_denyOpen;
    if (std::find(denied.begin(), denied.end(), processId) != denied.end()) {
        return {0, kDvErrorAccessDenied};
    }
    auto object = std::make_shared<Object>();
    object->kind = CDvFakeKernel::Kind::Process;
    object->process = it->second;
    object->mayTerminate = false;
    return {AddHandle(std::move(object)), 0};
}

uint32_t CDvFakeProcess::Wait(DvKernelHandle handle, uint32_t timeoutMs) {
    std::unique_lock lock(m_kernel->m_mutex);
    auto it = m_handles.find(handle);
    if (!m_self->running || it == m_handles.end()) {
        return kDvWaitFailed;
    }
    const std::shared_ptr<Object> object = it->second;
    auto done = [&] { return !m_self->running || Signalled(*object); };
    if (!done() && timeoutMs != 0) {
        if (timeoutMs == kDvWaitInfinite) {
            m_kernel->WaitUntil(lock, done);
        } else if (m_kernel->m_clock != nullptr) {
            (void)m_kernel->m_clock->WaitFor(lock, m_kernel->m_changed, timeoutMs, done);
        } else {
            (void)m_kernel->m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
        }
    }
    if (!m_self->running) {
        return kDvWaitFailed;
    }
    if (!Signalled(*object)) {
        return kDvWaitTimeout;
    }
    if (object->kind == CDvFakeKernel::Kind::Event && !object->manualReset) {
        object->set = false;
    }
    if (object->kind == CDvFakeKernel::Kind::Mutex) {
        object->owner = m_processId;
        ++object->ownerCount;
        if (object->abandoned) {
            object->abandoned = false;
            return kDvWaitAbandoned;
        }
    }
    return kDvWaitObject0;
}

uint32_t CDvFakeProcess::ExitCode(DvKernelHandle process, uint32_t& exitCode) {
    std::lock_guard lock(m_kernel->m_mutex);
    Object* object = m_self->running ? Find(process, CDvFakeKernel::Kind::Process) : nullptr;
    if (object == nullptr) {
        return kErrorInvalidHandle;
    }
    // The record starts with kDvStillActive, so a running process needs no special case. On an
    // error exitCode is left unchanged.
    exitCode = object->process->exitCode;
    return 0;
}

uint32_t CDvFakeProcess::Terminate(DvKernelHandle process, uint32_t exitCode) {
    std::lock_guard lock(m_kernel->m_mutex);
    Object* object = m_self->running ? Find(process, CDvFakeKernel::Kind::Process) : nullptr;
    if (object == nullptr) {
        return kErrorInvalidHandle;
    }
    if (!object->mayTerminate) {
        return kDvErrorAccessDenied;
    }
    if (object->process->running) {
        m_kernel->EndLocked(*object->process, exitCode);
    }
    return 0;
}

DvCreatedObject CDvFakeProcess::CreateKillOnCloseJob() {
    std::lock_guard lock(m_kernel->m_mutex);
    if (!m_self->running) {
        return {0, kErrorInvalidHandle};
    }
    auto job = std::make_shared<Object>();
    job->kind = CDvFakeKernel::Kind::Job;
    job->killOnClose = true;
    return {AddHandle(std::move(job)), 0};
}

uint32_t CDvFakeProcess::StartWaitableHelperInJob(const std::wstring& application,
                                                  const std::wstring& commandLine, DvKernelHandle job,
                                                  DvKernelHandle& process, uint32_t* processId) {
    process = 0;
    return Start(application, commandLine, {}, processId, &process, job);
}

uint32_t CDvFakeProcess::TerminateJob(DvKernelHandle job, uint32_t exitCode) {
    std::lock_guard lock(m_kernel->m_mutex);
    Object* object = m_self->running ? Find(job, CDvFakeKernel::Kind::Job) : nullptr;
    if (object == nullptr) {
        return kErrorInvalidHandle;
    }
    m_kernel->EndJobLocked(*object, exitCode);
    return 0;
}

uint32_t CDvFakeProcess::JobActiveProcesses(DvKernelHandle job, uint32_t& count) {
    std::lock_guard lock(m_kernel->m_mutex);
    Object* object = m_self->running ? Find(job, CDvFakeKernel::Kind::Job) : nullptr;
    if (object == nullptr) {
        return kErrorInvalidHandle;
    }
    count = static_cast<uint32_t>(std::count_if(object->members.begin(), object->members.end(),
                                                [](const std::weak_ptr<CDvFakeKernel::Process>& m) {
                                                    const auto process = m.lock();
                                                    return process && process->running;
                                                }));
    return 0;
}

uint32_t CDvFakeProcess::ImageFileName(DvKernelHandle process, std::wstring& path) {
    std::lock_guard lock(m_kernel->m_mutex);
    Object* object = m_self->running ? Find(process, CDvFakeKernel::Kind::Process) : nullptr;
    if (object == nullptr) {
        return kErrorInvalidHandle;
    }
    path = object->process->image;
    return 0;
}

uint64_t CDvFakeProcess::ProcessCreationTime(DvKernelHandle process) {
    std::lock_guard lock(m_kernel->m_mutex);
    Object* object = m_self->running ? Find(process, CDvFakeKernel::Kind::Process) : nullptr;
    return object == nullptr ? 0 : object->process->creationTime;
}

// Common part of both named creations; the caller holds the lock.
DvCreatedObject CDvFakeProcess::Create(const std::wstring& name, CDvFakeKernel::Kind kind, bool manualReset,
                                       bool initiallySet) {
    if (!m_self->running) {
        return {0, kErrorInvalidHandle};
    }
    auto& failNext = m_kernel->m_failNext;
    if (auto it = std::find(failNext.begin(), failNext.end(), name); it != failNext.end()) {
        failNext.erase(it);
        return {0, kDvErrorAccessDenied};
    }
    // A new name gets an empty pointer first, filled just below under the same lock, so nobody
    // sees it empty.
    auto [it, inserted] = m_kernel->m_objects.try_emplace(name);
    uint32_t error = 0;
    if (inserted) {
        it->second = std::make_shared<Object>();
        it->second->kind = kind;
        it->second->name = name;
        it->second->manualReset = manualReset;
        it->second->set = kind == CDvFakeKernel::Kind::Event && initiallySet;
    } else {
        if (it->second->kind != kind) {
            return {0, kErrorInvalidHandle}; // a name of another object type
        }
        // The existing object keeps its state; manualReset and initiallySet have no effect on it.
        error = kDvErrorAlreadyExists;
    }
    return {AddHandle(it->second), error};
}

DvCreatedObject CDvFakeProcess::Open(const std::wstring& name, CDvFakeKernel::Kind kind) {
    if (!m_self->running) {
        return {0, kErrorInvalidHandle};
    }
    auto it = m_kernel->m_objects.find(name);
    if (it == m_kernel->m_objects.end()) {
        return {0, kDvErrorFileNotFound};
    }
    if (it->second->kind != kind) {
        return {0, kErrorInvalidHandle};
    }
    return {AddHandle(it->second), 0};
}

// The new mutex is free; the caller owns it only after a Wait.
DvCreatedObject CDvFakeProcess::CreateNamedMutex(const std::wstring& name) {
    std::lock_guard lock(m_kernel->m_mutex);
    return Create(name, CDvFakeKernel::Kind::Mutex, false, false);
}

DvCreatedObject CDvFakeProcess::OpenNamedMutex(const std::wstring& name) {
    std::lock_guard lock(m_kernel->m_mutex);
    return Open(name, CDvFakeKernel::Kind::Mutex);
}

uint32_t CDvFakeProcess::ReleaseMutex(DvKernelHandle mutex) {
    std::lock_guard lock(m_kernel->m_mutex);
    Object* object = m_self->running ? Find(mutex, CDvFakeKernel::Kind::Mutex) : nullptr;
    if (object == nullptr) {
        return kErrorInvalidHandle;
    }
    if (object->owner != m_processId) {
        return kErrorNotOwner;
    }
    // A mutex taken twice goes from 2 to 1 here and stays owned; waiters are woken only when it
    // reaches 0.
    if (--object->ownerCount == 0) {
        object->owner = 0;
        m_kernel->m_changed.notify_all();
    }
    return 0;
}

DvCreatedObject CDvFakeProcess::CreateNamedEvent(const std::wstring& name, bool manualReset,
                                                 bool initiallySet) {
    std::lock_guard lock(m_kernel->m_mutex);
    return Create(name, CDvFakeKernel::Kind::Event, manualReset, initiallySet);
}

DvCreatedObject CDvFakeProcess::OpenNamedEvent(const std::wstring& name) {
    std::lock_guard lock(m_kernel->m_mutex);
    return Open(name, CDvFakeKernel::Kind::Event);
}

uint32_t CDvFakeProcess::SetEvent(DvKernelHandle event) {
    std::lock_guard lock(m_kernel->m_mutex);
    Object* object = m_self->running ? Find(event, CDvFakeKernel::Kind::Event) : nullptr;
    if (object == nullptr) {
        return kErrorInvalidHandle;
    }
    // Stays set when nobody waits, so a later wait returns at once.
    object->set = true;
    m_kernel->m_changed.notify_all();
    return 0;
}

uint32_t CDvFakeProcess::ResetEvent(DvKernelHandle event) {
    std::lock_guard lock(m_kernel->m_mutex);
    Object* object = m_self->running ? Find(event, CDvFakeKernel::Kind::Event) : nullptr;
    if (object == nullptr) {
        return kErrorInvalidHandle;
    }
    // No notification: clearing an event cannot finish a wait.
    object->set = false;
    return 0;
}

void CDvFakeProcess::CloseHandle(DvKernelHandle handle) {
    std::lock_guard lock(m_kernel->m_mutex);
    CloseLocked(handle);
}

DvCreatedObject CDvFakeProcess::DuplicateInheritable(DvKernelHandle handle) {
    std::lock_guard lock(m_kernel->m_mutex);
    auto it = m_handles.find(handle);
    if (!m_self->running || it == m_handles.end()) {
        return {0, kErrorInvalidHandle};
    }
    // Both handles refer to the same object, so closing one leaves the other usable.
    return {AddHandle(it->second), 0};
}

uint32_t CDvFakeProcess::StartHelperProcess(const std::wstring& application, const std::wstring& commandLine,
                                            std::span<const DvKernelHandle> inherit, uint32_t* processId) {
    return Start(application, commandLine, inherit, processId, nullptr);
}

uint32_t CDvFakeProcess::StartWaitableHelper(const std::wstring& application, const std::wstring& commandLine,
                                             DvKernelHandle& process, uint32_t* processId) {
    process = 0;
    return Start(application, commandLine, {}, processId, &process);
}

uint32_t CDvFakeProcess::StartWaitableHelperInheriting(const std::wstring& application,
                                                       const std::wstring& commandLine,
                                                       std::span<const DvKernelHandle> inherit,
                                                       DvKernelHandle& process, uint32_t* processId) {
    process = 0;
    return Start(application, commandLine, inherit, processId, &process);
}

uint32_t CDvFakeProcess::Start(const std::wstring& application, const std::wstring& commandLine,
                               std::span<const DvKernelHandle> inherit, uint32_t* processId,
                               DvKernelHandle* process, DvKernelHandle job) {
    CDvFakeKernel::Program program;
    std::shared_ptr<Object> jobObject;
    uint32_t id = 0;
    uint64_t created = 0;
    std::vector<std::pair<DvKernelHandle, std::shared_ptr<Object>>> inherited;
    {
        std::lock_guard lock(m_kernel->m_mutex);
        if (!m_self->running) {
            return kErrorInvalidHandle;
        }
        if (m_kernel->m_startError != 0) {
            return m_kernel->m_startError;
        }
        for (DvKernelHandle handle : inherit) {
            auto found = m_handles.find(handle);
            if (found == m_handles.end()) {
                return kDvErrorInvalidParameter; // CreateProcessW refuses a list with a foreign handle
            }
            inherited.emplace_back(handle, found->second);
        }
        uint32_t assignError = 0;
        if (job != 0) {
            auto found = m_handles.find(job);
            if (found == m_handles.end() || found->second->kind != CDvFakeKernel::Kind::Job) {
                return kErrorInvalidHandle; // CreateProcessW would start it; nothing here reaches that
            }
            jobObject = found->second;
            // The new process starts in this process's jobs. Another job nests inside them only when it
            // is empty, and only where nested jobs exist.
            const auto& own = m_self->jobs;
            const bool inItAlready = std::find(own.begin(), own.end(), jobObject) != own.end();
            const bool empty = std::none_of(jobObject->members.begin(), jobObject->members.end(),
                                            [](const std::weak_ptr<CDvFakeKernel::Process>& m) {
                                                const auto p = m.lock();
                                                return p && p->running;
                                            });
            if (!own.empty() && !inItAlready && (!m_kernel->m_nestedJobs || !empty)) {
                assignError = kDvErrorAccessDenied;
            }
        }
        id = m_kernel->m_nextProcessId;
        m_kernel->m_nextProcessId += 4;
        created = m_kernel->m_nextCreationTime++;
        m_kernel->m_started.push_back(
            {application, commandLine, {inherit.begin(), inherit.end()}, id, m_processId});
        if (assignError != 0) {
            return assignError; // started suspended, never put into the job: ended before it ran
        }
        if (processId != nullptr) {
            *processId = id;
        }
        auto found = m_kernel->m_programs.find(application);
        if (found == m_kernel->m_programs.end()) {
            if (process != nullptr) {
                // Nothing to run: the process ended at once, with exit code 0.
                auto ended = std::make_shared<CDvFakeKernel::Process>();
                ended->id = id;
                ended->creationTime = created;
                ended->image = application;
                ended->running = false;
                ended->exitCode = 0;
                auto object = std::make_shared<Object>();
                object->kind = CDvFakeKernel::Kind::Process;
                object->process = std::move(ended);
                *process = AddHandle(std::move(object));
            }
            return 0;
        }
        program = found->second;
        ++m_kernel->m_programsRunning;
    }
    // The program's thread is one of the virtual clock's simulated threads from now on.
    CDvVirtualClock::Ticket ticket = m_kernel->m_virtualClock != nullptr
                                         ? m_kernel->m_virtualClock->NewThreadTicket()
                                         : CDvVirtualClock::Ticket();
    // The constructor takes the kernel's lock itself.
    auto child = std::make_unique<CDvFakeProcess>(m_kernel, id, created, application);
    {
        std::lock_guard lock(m_kernel->m_mutex);
        if (process != nullptr) {
            auto object = std::make_shared<Object>();
            object->kind = CDvFakeKernel::Kind::Process;
            object->process = child->m_self;
            *process = AddHandle(std::move(object));
        }
        // The child is in every job of this process, and in the job it was started into.
        child->m_self->jobs = m_self->jobs;
        if (jobObject && std::find(child->m_self->jobs.begin(), child->m_self->jobs.end(), jobObject) ==
                             child->m_self->jobs.end()) {
            child->m_self->jobs.push_back(jobObject);
        }
        for (const std::shared_ptr<Object>& in : child->m_self->jobs) {
            in->members.push_back(child->m_self);
        }
        if (!m_self->running) {
            // This process was ended (its job with it) while it started the child: the child never runs
            // anything that reaches the kernel.
            m_kernel->EndLocked(*child->m_self, 1);
        }
        // Inherited handles keep their values in the child.
        for (auto& [handle, object] : inherited) {
            ++object->handles;
            if (object->process) {
                ++object->process->handles;
            }
            child->m_handles[handle] = std::move(object);
        }
    }
    std::shared_ptr<CDvFakeKernel> kernel = m_kernel;
    std::thread([kernel, program = std::move(program), child = std::move(child), commandLine,
                 ticket = std::move(ticket)]() mutable {
        ticket.Adopt();
        const uint32_t exitCode = program(*child, commandLine);
        {
            std::lock_guard lock(kernel->m_mutex);
            if (child->m_self->running) {
                kernel->EndLocked(*child->m_self, exitCode);
            }
        }
        child.reset();
        std::lock_guard lock(kernel->m_mutex);
        --kernel->m_programsRunning;
        kernel->m_changed.notify_all();
    }).detach();
    return 0;
}

uint32_t CDvFakeProcess::SystemFolder(std::wstring& path) {
    std::lock_guard lock(m_kernel->m_mutex);
    path = m_kernel->m_systemFolder;
    return 0;
}

uint32_t CDvFakeProcess::LibraryModulePath(std::wstring& path) {
    std::lock_guard lock(m_kernel->m_mutex);
    // The size excludes the terminator: 259 characters fit into 260, while 260 characters do not.
    if (m_kernel->m_modulePath.size() >= kDvMaxPathChars) {
        path.clear();
        return kErrorInsufficientBuffer;
    }
    path = m_kernel->m_modulePath;
    return 0;
}

uint32_t CDvFakeProcess::PinLibraryModule() {
    std::lock_guard lock(m_kernel->m_mutex);
    m_pinned = true;
    return 0;
}

// Counts duplicates and inherited handles too; 0 once the process has ended, as EndLocked closes
// them.
size_t CDvFakeProcess::OpenHandles() const {
    std::lock_guard lock(m_kernel->m_mutex);
    return m_handles.size();
}

bool CDvFakeProcess::Pinned() const {
    std::lock_guard lock(m_kernel->m_mutex);
    return m_pinned;
}

bool CDvFakeProcess::Running() const {
    return m_self->running.load();
}

} // namespace SIGWEAVE
