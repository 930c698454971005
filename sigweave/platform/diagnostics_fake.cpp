/*
 * Simulates processes, threads, modules, symbols and dumps in memory, so code written against the
 * diagnostics port runs without touching real ones. A test first fills the tables; the opening
 * calls then turn entries into numbered handles, which later calls look up and check by kind.
 * Calls that suspend, read, walk or resolve append a text line to one shared event list, which
 * gives their order across threads. One mutex guards this state, and it is released before filters
 * or the files port run.
 */
#include "sigweave/platform/diagnostics_fake.h"

#include <cinttypes>
#include <cstdio>

namespace SIGWEAVE {

namespace {

std::string Hex(uint64_t value) {
    // The longest result is "0x", 16 digits and the terminator, 19 characters, so the buffer can't
    // truncate; 4096 gives "0x1000", without padding.
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIx64, value);
    return text;
}

constexpr uint32_t kErrorInvalidHandle = 6;
// Lies outside the range of real suspend counts, so a caller can tell failure from a previous
// count of 0.
constexpr uint32_t kSuspendFailed = 0xFFFFFFFFu;

} // namespace

void CDvFakeDiagnostics::AddProcess(uint32_t processId, std::wstring imagePath, bool openable) {
    std::lock_guard guard(m_lock);
    // Adding the same id again replaces its path and openable flag.
    m_processes[processId] = {std::move(imagePath), openable};
}

void CDvFakeDiagnostics::AddThread(Thread thread) {
    std::lock_guard guard(m_lock);
    // Threads are only ever added, so an id that was found once can be found again later. With
    // duplicate ids the first one added is used.
    m_threads.push_back(std::move(thread));
}

void CDvFakeDiagnostics::AddModule(Module module) {
    std::lock_guard guard(m_lock);
    m_modules.push_back(std::move(module));
}

void CDvFakeDiagnostics::AddSymbol(Symbol symbol) {
    std::lock_guard guard(m_lock);
    m_symbols.push_back(std::move(symbol));
}

void CDvFakeDiagnostics::SetOwnImagePath(std::wstring path) {
    std::lock_guard guard(m_lock);
    m_ownImage = std::move(path);
}

void CDvFakeDiagnostics::SetDescriptionsAvailable(bool available) {
    std::lock_guard guard(m_lock);
    m_descriptions = available;
}

void CDvFakeDiagnostics::SetDebugHelpError(uint32_t error) {
    std::lock_guard guard(m_lock);
    // One value drives LoadDebugHelp, SymbolInitialize and WriteMiniDump together; 0 makes them
    // succeed again.
    m_debugHelpError = error;
}

void CDvFakeDiagnostics::SetDumpError(uint32_t error) {
    std::lock_guard guard(m_lock);
    m_dumpError = error;
}

void CDvFakeDiagnostics::SetOwnThreadId(uint32_t threadId) {
    std::lock_guard guard(m_lock);
    m_ownThreadId = threadId;
}

void CDvFakeDiagnostics::SetPreviousFilter(std::function<int32_t(const DvExceptionInfo&)> previous) {
    std::lock_guard guard(m_lock);
    m_previous = std::move(previous);
}

std::vector<std::string> CDvFakeDiagnostics::Events() {
    std::lock_guard guard(m_lock);
    return m_events;
}

std::vector<CDvFakeDiagnostics::Dump> CDvFakeDiagnostics::Dumps() {
    std::lock_guard guard(m_lock);
    return m_dumps;
}

int CDvFakeDiagnostics::SuspendedThreads() {
    std::lock_guard guard(m_lock);
    int suspended = 0;
    for (const auto& [id, count] : m_suspendCounts) {
        // Counts threads, not suspensions: a thread suspended twice adds 1, and a fully resumed
        // one keeps its entry at 0 and adds nothing.
        suspended += count > 0 ? 1 : 0;
    }
    return suspended;
}

int CDvFakeDiagnostics::OpenHandles() {
    std::lock_guard guard(m_lock);
    return static_cast<int>(m_handles.size());
}

bool CDvFakeDiagnostics::FilterInstalled() {
    std::lock_guard guard(m_lock);
    return m_handler != nullptr;
}

int32_t CDvFakeDiagnostics::RaiseUnhandled(const DvExceptionInfo& info) {
    DvCrashHandler handler = nullptr;
    void* user = nullptr;
    {
        // Handler and user are copied as a pair under the lock, then called without it: the
        // handler may call back into this object, and m_lock is not recursive.
        std::lock_guard guard(m_lock);
        handler = m_handler;
        user = m_handlerUser;
    }
    return handler == nullptr ? 0 : handler(user, info);
}

// Takes no lock itself, because its callers already hold m_lock and locking it again on the same
// thread would be undefined.
void CDvFakeDiagnostics::Event(std::string text) {
    m_events.push_back(std::move(text));
}

const CDvFakeDiagnostics::Module* CDvFakeDiagnostics::FindModule(uint64_t address) const {
    for (const Module& module : m_modules) {
        // Subtracting after the lower-bound check avoids overflow in base + size. With base 0x1000
        // and size 0x200, 0x11FF is inside and 0x1200 is not.
        if (address >= module.base && address - module.base < module.size) {
            return &module;
        }
    }
    return nullptr;
}

CDvFakeDiagnostics::Thread* CDvFakeDiagnostics::FindThread(uint32_t id) {
    for (Thread& thread : m_threads) {
        if (thread.id == id) {
            return &thread;
        }
    }
    return nullptr;
}

uint32_t CDvFakeDiagnostics::CurrentThreadId() {
    std::lock_guard guard(m_lock);
    return m_ownThreadId;
}

uint32_t CDvFakeDiagnostics::OwnImagePath(std::wstring& path) {
    std::lock_guard guard(m_lock);
    path = m_ownImage;
    return path.empty() ? kDvErrorFileNotFound : kDvErrorSuccess;
}

uint32_t CDvFakeDiagnostics::ModuleOfAddress(uint64_t address, std::wstring& path, uint64_t& base) {
    std::lock_guard guard(m_lock);
    // Outputs are reset first, so a failed lookup leaves no values from an earlier call.
    path.clear();
    base = 0;
    const Module* module = FindModule(address);
    if (module == nullptr) {
        return kDvErrorModNotFound;
    }
    path = module->path;
    base = module->base;
    return kDvErrorSuccess;
}

bool CDvFakeDiagnostics::InstallUnhandledFilter(DvCrashHandler handler, void* user) {
    std::lock_guard guard(m_lock);
    m_handler = handler;
    m_handlerUser = user;
    Event("install-filter");
    // The answer depends only on SetPreviousFilter; a handler installed earlier through this
    // method is overwritten and not reported.
    return static_cast<bool>(m_previous);
}

int32_t CDvFakeDiagnostics::CallPreviousFilter(const DvExceptionInfo& info) {
    std::function<int32_t(const DvExceptionInfo&)> previous;
    {
        std::lock_guard guard(m_lock);
        // The function is copied so that it runs unlocked and survives a SetPreviousFilter call
        // made meanwhile.
        previous = m_previous;
    }
    return previous ? previous(info) : 0;
}

DvCreatedObject CDvFakeDiagnostics::OpenProcessForDump(uint32_t processId) {
    std::lock_guard guard(m_lock);
    const auto found = m_processes.find(processId);
    // Id 0 is refused even if a test added it. Unknown ids and known but unopenable ones give
    // different errors, and neither leaves a handle behind.
    if (processId == 0 || found == m_processes.end()) {
        return {0, kDvErrorInvalidParameter};
    }
    if (!found->second.second) {
        return {0, kDvErrorAccessDenied};
    }
    // Numbers rise and are not reused, so a closed handle stays unknown instead of reaching a
    // newer object.
    const DvKernelHandle handle = m_nextHandle++;
    m_handles[handle] = {Kind::Process, processId, {}};
    return {handle, 0};
}

uint32_t CDvFakeDiagnostics::ProcessImagePath(DvKernelHandle process, std::wstring& path) {
    std::lock_guard guard(m_lock);
    path.clear();
    const auto handle = m_handles.find(process);
    if (handle == m_handles.end() || handle->second.kind != Kind::Process) {
        return kErrorInvalidHandle;
    }
    // The entry must exist: a process handle is made only for an id found in m_processes, and
    // entries are not removed.
    path = m_processes[handle->second.id].first;
    return path.empty() ? kDvErrorGenFailure : kDvErrorSuccess;
}

uint32_t CDvFakeDiagnostics::ThreadSnapshot(std::vector<DvThreadEntry>& threads) {
    std::lock_guard guard(m_lock);
    threads.clear();
    for (const Thread& thread : m_threads) {
        // Threads of all owners are listed in the order added; picking one process's threads is
        // left to the caller.
        threads.push_back({thread.id, thread.ownerProcessId});
    }
    return kDvErrorSuccess;
}

DvCreatedObject CDvFakeDiagnostics::OpenThread(uint32_t threadId) {
    std::lock_guard guard(m_lock);
    const Thread* thread = FindThread(threadId);
    // An unknown thread and one marked unopenable look the same to the caller.
    if (thread == nullptr || !thread->openable) {
        return {0, kDvErrorAccessDenied};
    }
    const DvKernelHandle handle = m_nextHandle++;
    m_handles[handle] = {Kind::Thread, threadId, {}};
    return {handle, 0};
}

uint32_t CDvFakeDiagnostics::ThreadDescription(DvKernelHandle thread, std::wstring& description) {
    std::lock_guard guard(m_lock);
    description.clear();
    // Checked before the handle, since a system lacking the function would fail for any handle.
    if (!m_descriptions) {
        return kDvErrorProcNotFound;
    }
    const auto handle = m_handles.find(thread);
    if (handle == m_handles.end() || handle->second.kind != Kind::Thread) {
        return kErrorInvalidHandle;
    }
    // FindThread can't return null here: OpenThread found this id before making the handle, and
    // threads are not removed.
    description = FindThread(handle->second.id)->description;
    return kDvErrorSuccess;
}

uint32_t CDvFakeDiagnostics::SuspendThread(DvKernelHandle thread) {
    std::lock_guard guard(m_lock);
    const auto handle = m_handles.find(thread);
    if (handle == m_handles.end() || handle->second.kind != Kind::Thread) {
        return kSuspendFailed;
    }
    Event("suspend " + std::to_string(handle->second.id));
    // Post-increment returns the count before this call: 0 for the first suspend, 1 for the
    // second. Counts belong to the thread id, so closing a handle does not resume the thread.
    return static_cast<uint32_t>(m_suspendCounts[handle->second.id]++);
}

uint32_t CDvFakeDiagnostics::ResumeThread(DvKernelHandle thread) {
    std::lock_guard guard(m_lock);
    const auto handle = m_handles.find(thread);
    if (handle == m_handles.end() || handle->second.kind != Kind::Thread) {
        return kSuspendFailed;
    }
    Event("resume " + std::to_string(handle->second.id));
    int& count = m_suspendCounts[handle->second.id];
    const int previous = count;
    // The count stops at 0. After two suspends, resumes return 2, 1 and then 0, and the thread
    // runs from the second one on.
    if (count > 0) {
        --count;
    }
    return static_cast<uint32_t>(previous);
}

uint32_t CDvFakeDiagnostics::ReadThreadContext(DvKernelHandle thread, DvThreadContext& context) {
    std::lock_guard guard(m_lock);
    context = {};
    const auto handle = m_handles.find(thread);
    if (handle == m_handles.end() || handle->second.kind != Kind::Thread) {
        return kErrorInvalidHandle;
    }
    const Thread* found = FindThread(handle->second.id);
    // Recorded before the readability check, so refused reads show up in the order too.
    Event("context " + std::to_string(found->id));
    if (!found->contextReadable) {
        return kDvErrorAccessDenied;
    }
    context.programCounter = found->frames.empty() ? 0 : found->frames.front();
    // A non-null native marks the context as successfully read; StackWalkStep refuses one without
    // it.
    context.native = std::make_shared<uint32_t>(found->id);
    return kDvErrorSuccess;
}

void CDvFakeDiagnostics::CloseHandle(DvKernelHandle handle) {
    std::lock_guard guard(m_lock);
    const auto found = m_handles.find(handle);
    if (found == m_handles.end()) {
        return;
    }
    if (found->second.kind == Kind::Thread) {
        // Only thread handles leave an event, written before the erase because the id comes from
        // the entry.
        Event("close-thread " + std::to_string(found->second.id));
    }
    m_handles.erase(found);
}

uint32_t CDvFakeDiagnostics::LoadDebugHelp() {
    std::lock_guard guard(m_lock);
    return m_debugHelpError;
}

void CDvFakeDiagnostics::SetSymbolOptions(uint32_t options) {
    std::lock_guard guard(m_lock);
    Event("options " + Hex(options));
}

uint32_t CDvFakeDiagnostics::SymbolInitialize(DvKernelHandle process) {
    std::lock_guard guard(m_lock);
    const auto found = m_handles.find(process);
    // The own-process pseudo handle has no table entry, so it is recorded as 0, like an unknown
    // handle. The event is written even when an error is returned.
    Event("initialize " + std::to_string(found == m_handles.end() ? 0 : found->second.id));
    return m_debugHelpError;
}

void CDvFakeDiagnostics::SymbolCleanup(DvKernelHandle process) {
    std::lock_guard guard(m_lock);
    const auto found = m_handles.find(process);
    Event("cleanup " + std::to_string(found == m_handles.end() ? 0 : found->second.id));
}

bool CDvFakeDiagnostics::StackWalkStep(DvKernelHandle, DvKernelHandle thread, const DvThreadContext& context,
                                       DvStackCursor& cursor) {
    std::lock_guard guard(m_lock);
    const auto handle = m_handles.find(thread);
    if (handle == m_handles.end() || handle->second.kind != Kind::Thread || context.native == nullptr) {
        return false;
    }
    const Thread* found = FindThread(handle->second.id);
    if (cursor.native == nullptr) {
        // The cursor owns the index of the next frame, so separate walks don't disturb each other,
        // and "walk N" is recorded once per walk, not per step.
        cursor.native = std::make_shared<size_t>(0);
        Event("walk " + std::to_string(found->id));
    }
    size_t& next = *static_cast<size_t*>(cursor.native.get());
    if (next >= found->frames.size()) {
        return false;
    }
    // With frames 0x10 and 0x20, two steps return them in turn; the third returns false and leaves
    // 0x20 in the cursor.
    cursor.programCounter = found->frames[next++];
    return true;
}

bool CDvFakeDiagnostics::SymbolModule(DvKernelHandle, uint64_t address, DvSymbolModule& module) {
    std::lock_guard guard(m_lock);
    // Recorded before the lookup, so addresses without a module appear as well.
    Event("module " + Hex(address));
    const Module* found = FindModule(address);
    if (found == nullptr) {
        return false;
    }
    const size_t slash = found->path.find_last_of(L"\\/");
    module.name = slash == std::wstring::npos ? found->path : found->path.substr(slash + 1);
    // The dot is searched after the folder is cut off, so dots in folder names don't matter:
    // "C:\a.b\core.dll" gives "core".
    if (const size_t dot = module.name.rfind(L'.'); dot != std::wstring::npos) {
        module.name.resize(dot);
    }
    module.path = found->path;
    module.base = found->base;
    module.symbolType = found->symbolType;
    return true;
}

bool CDvFakeDiagnostics::SymbolFromAddress(DvKernelHandle, uint64_t address, uint32_t maxNameChars,
                                           std::wstring& name, uint64_t& displacement) {
    std::lock_guard guard(m_lock);
    Event("symbol " + Hex(address));
    const Symbol* best = nullptr;
    for (const Symbol& symbol : m_symbols) {
        // Picks the nearest symbol at or below the address. With symbols at 0x1000 and 0x2000,
        // 0x2010 gives the second with displacement 0x10, and 0xFFF gives none. On equal addresses
        // the first one added stays.
        if (address >= symbol.address && (best == nullptr || symbol.address > best->address)) {
            best = &symbol;
        }
    }
    if (best == nullptr) {
        return false;
    }
    name = best->name.substr(0, maxNameChars);
    displacement = address - best->address;
    return true;
}

uint32_t CDvFakeDiagnostics::WriteMiniDump(DvKernelHandle process, uint32_t processId, DvKernelHandle file,
                                           uint32_t dumpType, const DvExceptionInfo* exception,
                                           uint32_t threadId) {
    std::wstring path;
    {
        std::lock_guard guard(m_lock);
        const auto fileHandle = m_handles.find(file);
        const auto processHandle = m_handles.find(process);
        // The own process is accepted by its pseudo handle, which is never in the table.
        const bool processKnown =
            process == kOwnProcessHandle ||
            (processHandle != m_handles.end() && processHandle->second.kind == Kind::Process);
        if (fileHandle == m_handles.end() || fileHandle->second.kind != Kind::File || !processKnown) {
            return kErrorInvalidHandle;
        }
        path = fileHandle->second.path;
        // Recorded before the configured errors apply, so Dumps also lists attempts that then
        // fail; calls with bad handles are not listed.
        m_dumps.push_back({processId, dumpType, exception != nullptr, threadId, path});
        if (m_debugHelpError != 0 || m_dumpError != 0) {
            return m_debugHelpError != 0 ? m_debugHelpError : m_dumpError;
        }
    }
    const std::string bytes = "MDMP pid " + std::to_string(processId);
    // The path was copied out so that this write runs without m_lock.
    return m_files.WriteThrough(path, std::as_bytes(std::span(bytes.data(), bytes.size())));
}

DvCreatedObject CDvFakeDiagnostics::CreateOwnerOnlyFile(const std::wstring& path) {
    // The file is created before a handle exists, so a failure returns the port's error and leaves
    // OpenHandles unchanged.
    const uint32_t error = m_files.WriteThrough(path, {});
    if (error != 0) {
        return {0, error};
    }
    std::lock_guard guard(m_lock);
    const DvKernelHandle handle = m_nextHandle++;
    m_handles[handle] = {Kind::File, 0, path};
    return {handle, 0};
}

} // namespace SIGWEAVE
