// The processes port on Windows: real kernel objects, process handles and CreateProcessW.
#include "sigweave/platform/processes.h"

#include <windows.h>

#include <memory>
#include <vector>

namespace SIGWEAVE {
namespace {

HANDLE AsHandle(DvKernelHandle handle) {
    return reinterpret_cast<HANDLE>(handle);
}
DvKernelHandle AsValue(HANDLE handle) {
    return reinterpret_cast<DvKernelHandle>(handle);
}

uint64_t FileTimeValue(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

struct DvHandleCloser {
    void operator()(void* handle) const {
        if (handle != nullptr) {
            ::CloseHandle(handle);
        }
    }
};
using DvUniqueHandle = std::unique_ptr<void, DvHandleCloser>;

struct DvAttributeListDeleter {
    void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
        if (list != nullptr) {
            ::DeleteProcThreadAttributeList(list);
        }
    }
};

class CDvWin32Processes final : public IDvProcesses {
public:
    uint32_t CurrentProcessId() override { return ::GetCurrentProcessId(); }

    uint64_t CurrentProcessCreationTime() override {
        FILETIME created{}, exited{}, kernel{}, user{};
        if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) {
            return 0;
        }
        return FileTimeValue(created);
    }

    bool ProcessAlive(uint32_t processId, uint64_t creationTime) override {
        DvUniqueHandle process(
            ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, processId));
        if (!process) {
            return false;
        }
        if (::WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) {
            return false;
        }
        FILETIME created{}, exited{}, kernel{}, user{};
        if (!::GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) {
            return false;
        }
        return FileTimeValue(created) == creationTime;
    }

    DvCreatedObject CreateNamedMutex(const std::wstring& name) override {
        HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
        return {AsValue(mutex), static_cast<uint32_t>(::GetLastError())};
    }

    DvCreatedObject CreateNamedEvent(const std::wstring& name, bool manualReset, bool initiallySet) override {
        HANDLE event =
            ::CreateEventW(nullptr, manualReset ? TRUE : FALSE, initiallySet ? TRUE : FALSE, name.c_str());
        return {AsValue(event), static_cast<uint32_t>(::GetLastError())};
    }

    bool SetEvent(DvKernelHandle event) override { return ::SetEvent(AsHandle(event)) != FALSE; }
    bool ResetEvent(DvKernelHandle event) override { return ::ResetEvent(AsHandle(event)) != FALSE; }
    bool IsEventSet(DvKernelHandle event) override {
        return ::WaitForSingleObject(AsHandle(event), 0) == WAIT_OBJECT_0;
    }

    void CloseHandle(DvKernelHandle handle) override {
        if (handle != 0) {
            ::CloseHandle(AsHandle(handle));
        }
    }

    DvKernelHandle DuplicateInheritable(DvKernelHandle handle) override {
        HANDLE duplicate = nullptr;
        if (!::DuplicateHandle(::GetCurrentProcess(), AsHandle(handle), ::GetCurrentProcess(), &duplicate, 0,
                               TRUE, DUPLICATE_SAME_ACCESS)) {
            return 0;
        }
        return AsValue(duplicate);
    }

    bool StartHelperProcess(const std::wstring& application, const std::wstring& commandLine,
                            std::span<const DvKernelHandle> inherit) override {
        std::vector<HANDLE> handles;
        for (DvKernelHandle handle : inherit) {
            handles.push_back(AsHandle(handle));
        }
        SIZE_T bytes = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &bytes);
        std::vector<unsigned char> storage(bytes);
        auto* raw = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
        if (bytes == 0 || !::InitializeProcThreadAttributeList(raw, 1, 0, &bytes)) {
            return false;
        }
        std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, DvAttributeListDeleter> list(raw);
        if (!handles.empty() &&
            !::UpdateProcThreadAttribute(list.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                         handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
            return false;
        }
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.lpAttributeList = list.get();
        PROCESS_INFORMATION info{};
        std::wstring mutableCommandLine = commandLine; // CreateProcessW may write into it
        if (!::CreateProcessW(application.c_str(), mutableCommandLine.data(), nullptr, nullptr, TRUE,
                              CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                              &startup.StartupInfo, &info)) {
            return false;
        }
        ::CloseHandle(info.hThread);
        ::CloseHandle(info.hProcess);
        return true;
    }

    bool PinLibraryModule() override {
        HMODULE module = nullptr;
        return ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                    reinterpret_cast<LPCWSTR>(&DvProcessProcesses), &module) != FALSE;
    }
};

} // namespace

IDvProcesses& DvProcessProcesses() {
    static CDvWin32Processes processes;
    return processes;
}

} // namespace SIGWEAVE
