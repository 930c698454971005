// The processes port on Windows: real kernel objects, process handles and CreateProcessW.
#include "sigweave/platform/processes.h"

#include "sigweave/platform/win32/windows_api.h"

#include <memory>
#include <vector>

namespace SIGWEAVE {
namespace {

// The cast keeps the bits, so 0 on the port side and a null HANDLE on the Windows side both mean
// "no handle".
HANDLE AsHandle(DvKernelHandle handle) {
    return reinterpret_cast<HANDLE>(handle);
}
DvKernelHandle AsValue(HANDLE handle) {
    return reinterpret_cast<DvKernelHandle>(handle);
}

// The last error is kept per thread and later API calls may overwrite it, so read it directly
// after the call that failed, before any cleanup.
uint32_t LastError() {
    return static_cast<uint32_t>(::GetLastError());
}

// The result of a call that gives a handle: the handle and, on failure, the last error; on success the
// last error as the call left it (183 for a named object that existed).
DvCreatedObject Created(HANDLE handle) {
    const uint32_t error = LastError();
    // A null handle with last error 0 would read as a success, so it becomes ERROR_GEN_FAILURE. A
    // good handle with 183 passes through with both values intact.
    return {AsValue(handle), handle == nullptr && error == 0 ? uint32_t{ERROR_GEN_FAILURE} : error};
}

// The result of an open: the handle, or no handle and the last error.
DvCreatedObject Opened(HANDLE handle) {
    // Success reports a plain 0, because an open that works need not reset an older last error.
    // Failure goes through Created, whose guard keeps the error from being 0.
    return handle != nullptr ? DvCreatedObject{AsValue(handle), 0} : Created(nullptr);
}

// Joins the halves into one count of 100 ns units: high 1 and low 5 give 4294967301. The widening
// cast has to come before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t FileTimeValue(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Windows reuses process ids, so the creation time is what tells two processes with the same id
// apart. 0 means the time could not be read.
uint64_t CreationTimeOf(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        return 0;
    }
    return FileTimeValue(created);
}

// Ends the list's use but frees no memory: the bytes belong to the vector in StartHelperProcess,
// which must outlive the list.
struct DvAttributeListDeleter {
    void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
        if (list != nullptr) {
            ::DeleteProcThreadAttributeList(list);
        }
    }
};

// An address inside this module, to find the module holding the exports (the DLL, or a test program that
// links the port statically).
void ModuleAnchor() {}

class CDvWin32Processes final : public IDvProcesses {
public:
    uint32_t CurrentProcessId() override { return ::GetCurrentProcessId(); }
    uint64_t CurrentProcessCreationTime() override { return CreationTimeOf(::GetCurrentProcess()); }

    DvCreatedObject OpenProcess(uint32_t processId) override {
        // SYNCHRONIZE is the right Wait needs; the limited query right is enough for ExitCode,
        // ImageFileName and ProcessCreationTime.
        return Opened(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, processId));
    }

    uint32_t Wait(DvKernelHandle handle, uint32_t timeoutMs) override {
        // This is the raw wait result, not an error code: 0 signalled, 0x80 abandoned mutex, 258
        // timeout, 0xFFFFFFFF failure. After 0 or 0x80 on a mutex the calling thread owns it and
        // must release it.
        return static_cast<uint32_t>(::WaitForSingleObject(AsHandle(handle), timeoutMs));
    }

    uint32_t ExitCode(DvKernelHandle process, uint32_t& exitCode) override {
        DWORD code = 0;
        // A process that still runs also succeeds here, with code 259 (STILL_ACTIVE), so use Wait
        // to learn whether it has ended.
        if (!::GetExitCodeProcess(AsHandle(process), &code)) {
            return LastError();
        }
        exitCode = code;
        return 0;
    }

    uint32_t Terminate(DvKernelHandle process, uint32_t exitCode) override {
        return ::TerminateProcess(AsHandle(process), exitCode) ? 0 : LastError();
    }

    uint32_t ImageFileName(DvKernelHandle process, std::wstring& path) override {
        // 32768 characters cover the longest Win32 path, so there is no retry with a larger
        // buffer.
        std::wstring buffer(32768, L'\0');
        DWORD size = static_cast<DWORD>(buffer.size());
        if (!::QueryFullProcessImageNameW(AsHandle(process), 0, buffer.data(), &size)) {
            return LastError();
        }
        // The call changed size from the capacity to the length without terminator; the resize
        // drops the unused nulls. The caller's path changes only on success.
        buffer.resize(size);
        path = std::move(buffer);
        return 0;
    }

    uint64_t ProcessCreationTime(DvKernelHandle process) override {
        return CreationTimeOf(AsHandle(process));
    }

    DvCreatedObject CreateNamedMutex(const std::wstring& name) override {
        // FALSE creates the mutex unowned, so the creator too must Wait before it holds it.
        return Created(::CreateMutexW(nullptr, FALSE, name.c_str()));
    }

    DvCreatedObject OpenNamedMutex(const std::wstring& name) override {
        return Opened(::OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()));
    }

    uint32_t ReleaseMutex(DvKernelHandle mutex) override {
        // Only the owning thread can release a mutex; from another thread this returns
        // ERROR_NOT_OWNER.
        return ::ReleaseMutex(AsHandle(mutex)) ? 0 : LastError();
    }

    DvCreatedObject CreateNamedEvent(const std::wstring& name, bool manualReset, bool initiallySet) override {
        // If the name already exists, Windows ignores both flags and opens the existing event as
        // it is; the caller sees 183.
        return Created(
            ::CreateEventW(nullptr, manualReset ? TRUE : FALSE, initiallySet ? TRUE : FALSE, name.c_str()));
    }

    DvCreatedObject OpenNamedEvent(const std::wstring& name) override {
        // EVENT_MODIFY_STATE is for SetEvent and ResetEvent, SYNCHRONIZE for Wait.
        return Opened(::OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name.c_str()));
    }

    uint32_t SetEvent(DvKernelHandle event) override { return ::SetEvent(AsHandle(event)) ? 0 : LastError(); }
    uint32_t ResetEvent(DvKernelHandle event) override {
        return ::ResetEvent(AsHandle(event)) ? 0 : LastError();
    }

    void CloseHandle(DvKernelHandle handle) override {
        // Taking 0 as a no-op lets callers close the result of a failed create or open without a
        // check.
        if (handle != 0) {
            ::CloseHandle(AsHandle(handle));
        }
    }

    DvCreatedObject DuplicateInheritable(DvKernelHandle handle) override {
        HANDLE duplicate = nullptr;
        // TRUE makes the copy inheritable, as StartHelperProcess needs for its inherit list. The
        // original handle is unchanged and each of the two needs its own close.
        if (!::DuplicateHandle(::GetCurrentProcess(), AsHandle(handle), ::GetCurrentProcess(), &duplicate, 0,
                               TRUE, DUPLICATE_SAME_ACCESS)) {
            return {0, LastError()};
        }
        return {AsValue(duplicate), 0};
    }

    uint32_t StartHelperProcess(const std::wstring& application, const std::wstring& commandLine,
                                std::span<const DvKernelHandle> inherit, uint32_t* processId) override {
        PROCESS_INFORMATION info{};
        if (const uint32_t error = Create(application, commandLine, inherit, 0, info); error != 0) {
            return error;
        }
        if (processId != nullptr) {
            *processId = info.dwProcessId;
        }
        ::CloseHandle(info.hThread);
        ::CloseHandle(info.hProcess);
        return 0;
    }

    uint32_t StartWaitableHelper(const std::wstring& application, const std::wstring& commandLine,
                                 DvKernelHandle& process, uint32_t* processId) override {
        return StartWaitable(application, commandLine, {}, nullptr, process, processId);
    }

    uint32_t StartWaitableHelperInheriting(const std::wstring& application, const std::wstring& commandLine,
                                           std::span<const DvKernelHandle> inherit, DvKernelHandle& process,
                                           uint32_t* processId) override {
        return StartWaitable(application, commandLine, inherit, nullptr, process, processId);
    }

    DvCreatedObject CreateKillOnCloseJob() override {
        const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
        if (job == nullptr) {
            return Created(nullptr);
        }
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            const uint32_t error = LastError();
            ::CloseHandle(job);
            return {0, error};
        }
        return {AsValue(job), 0};
    }

    uint32_t StartWaitableHelperInJob(const std::wstring& application, const std::wstring& commandLine,
                                      DvKernelHandle job, DvKernelHandle& process,
                                      uint32_t* processId) override {
        return StartWaitable(application, commandLine, {}, AsHandle(job), process, processId);
    }

    uint32_t TerminateJob(DvKernelHandle job, uint32_t exitCode) override {
        return ::TerminateJobObject(AsHandle(job), exitCode) ? 0 : LastError();
    }

    uint32_t JobActiveProcesses(DvKernelHandle job, uint32_t& count) override {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        if (!::QueryInformationJobObject(AsHandle(job), JobObjectBasicAccountingInformation, &accounting,
                                         sizeof accounting, nullptr)) {
            return LastError();
        }
        count = accounting.ActiveProcesses;
        return 0;
    }

    uint32_t SystemFolder(std::wstring& path) override {
        wchar_t buffer[kDvMaxPathChars];
        const UINT length = ::GetSystemDirectoryW(buffer, kDvMaxPathChars);
        if (length == 0) {
            return LastError();
        }
        // A path that fits gives its length without terminator, one that does not gives the size
        // needed, so this test catches the second case.
        if (length >= kDvMaxPathChars) {
            return ERROR_INSUFFICIENT_BUFFER;
        }
        path.assign(buffer, length);
        return 0;
    }

    uint32_t LibraryModulePath(std::wstring& path) override {
        path.clear();
        HMODULE module = nullptr;
        // The anchor is passed as an address, not a name. The reference count stays unchanged, so
        // there is nothing to free afterwards.
        if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                      GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                  reinterpret_cast<LPCWSTR>(&ModuleAnchor), &module)) {
            return LastError();
        }
        wchar_t buffer[kDvMaxPathChars];
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length = ::GetModuleFileNameW(module, buffer, kDvMaxPathChars);
        if (length == 0) {
            return LastError();
        }
        if (length >= kDvMaxPathChars) {
            return ERROR_INSUFFICIENT_BUFFER; // truncated: never used
        }
        path.assign(buffer, length);
        return 0;
    }

    uint32_t PinLibraryModule() override {
        HMODULE module = nullptr;
        // A pinned module stays loaded until the process ends, whatever FreeLibrary calls follow,
        // so repeated calls do no harm.
        return ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                    reinterpret_cast<LPCWSTR>(&ModuleAnchor), &module)
                   ? 0
                   : LastError();
    }

private:
    // Starts a helper without inherited handles and keeps its process handle; with a job, the process
    // is in the job before it runs (started suspended, assigned, resumed), or ended unrun.
    // CreateProcessW without a window; with handles in inherit, the child inherits exactly those (an
    // attribute list with PROC_THREAD_ATTRIBUTE_HANDLE_LIST), with none it inherits nothing.
    static uint32_t Create(const std::wstring& application, const std::wstring& commandLine,
                           std::span<const DvKernelHandle> inherit, DWORD extraFlags,
                           PROCESS_INFORMATION& info) {
        std::wstring mutableCommandLine = commandLine; // CreateProcessW may write into it
        if (inherit.empty()) {
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            return ::CreateProcessW(application.c_str(), mutableCommandLine.data(), nullptr, nullptr, FALSE,
                                    CREATE_NO_WINDOW | extraFlags, nullptr, nullptr, &startup, &info)
                       ? 0
                       : LastError();
        }
        std::vector<HANDLE> handles;
        for (DvKernelHandle handle : inherit) {
            handles.push_back(AsHandle(handle));
        }
        SIZE_T bytes = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &bytes);
        if (bytes == 0) {
            return LastError();
        }
        std::vector<unsigned char> storage(bytes);
        auto* raw = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
        if (!::InitializeProcThreadAttributeList(raw, 1, 0, &bytes)) {
            return LastError();
        }
        std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, DvAttributeListDeleter> list(raw);
        if (!::UpdateProcThreadAttribute(list.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                         handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
            return LastError();
        }
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.lpAttributeList = list.get();
        return ::CreateProcessW(application.c_str(), mutableCommandLine.data(), nullptr, nullptr, TRUE,
                                CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | extraFlags, nullptr,
                                nullptr, &startup.StartupInfo, &info)
                   ? 0
                   : LastError();
    }

    static uint32_t StartWaitable(const std::wstring& application, const std::wstring& commandLine,
                                  std::span<const DvKernelHandle> inherit, HANDLE job,
                                  DvKernelHandle& process, uint32_t* processId) {
        process = 0;
        PROCESS_INFORMATION info{};
        if (const uint32_t error =
                Create(application, commandLine, inherit, job != nullptr ? CREATE_SUSPENDED : 0, info);
            error != 0) {
            return error;
        }
        if (job != nullptr) {
            uint32_t error = ::AssignProcessToJobObject(job, info.hProcess) ? 0 : LastError();
            if (error == 0 && ::ResumeThread(info.hThread) == static_cast<DWORD>(-1)) {
                error = LastError();
            }
            if (error != 0) {
                ::TerminateProcess(info.hProcess, error);
                ::CloseHandle(info.hThread);
                ::CloseHandle(info.hProcess);
                return error;
            }
        }
        if (processId != nullptr) {
            *processId = info.dwProcessId;
        }
        ::CloseHandle(info.hThread);
        process = AsValue(info.hProcess);
        return 0;
    }
};

} // namespace

std::unique_ptr<IDvProcesses> DvCreatePlatformProcesses() {
    return std::make_unique<CDvWin32Processes>();
}

} // namespace SIGWEAVE
