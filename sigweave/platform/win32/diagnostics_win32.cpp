// The Win32 diagnostics port: tool-help snapshots, thread calls, the unhandled-exception filter and
// dbghelp.dll from the system folder, loaded at run time (a DLL beside the player may not stand in for it).
#include "sigweave/platform/diagnostics_port.h"

#include "sigweave/platform/win32/windows_api.h"

#include <dbghelp.h>
#include <tlhelp32.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace SIGWEAVE {

namespace {

HANDLE AsHandle(DvKernelHandle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

DvKernelHandle FromHandle(HANDLE handle) {
    return reinterpret_cast<DvKernelHandle>(handle);
}

uint32_t LastError() {
    const DWORD error = ::GetLastError();
    return error != 0 ? error : ERROR_GEN_FAILURE;
}

// A path of any length through a function that fills a buffer (GetModuleFileNameW's contract).
template <class Fill>
uint32_t GrowingPath(std::wstring& path, Fill fill) {
    path.clear();
    std::vector<wchar_t> buffer(MAX_PATH);
    while (buffer.size() <= 32768) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length = fill(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return LastError();
        }
        if (length < buffer.size()) {
            path.assign(buffer.data(), length);
            return 0;
        }
        buffer.resize(buffer.size() * 2);
    }
    return ERROR_INSUFFICIENT_BUFFER;
}

// The installed filter's target; the filter is process-wide, so is this.
std::atomic<DvCrashHandler> g_handler{nullptr};
std::atomic<void*> g_handlerUser{nullptr};
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_previousFilter{nullptr};

LONG WINAPI UnhandledFilter(EXCEPTION_POINTERS* pointers) {
    DvExceptionInfo info;
    info.native = pointers;
    if (pointers != nullptr && pointers->ExceptionRecord != nullptr) {
        const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
        info.hasRecord = true;
        info.code = record.ExceptionCode;
        info.address = reinterpret_cast<uint64_t>(record.ExceptionAddress);
        info.parameterCount = record.NumberParameters < kDvExceptionMaxParameters ? record.NumberParameters
                                                                                  : kDvExceptionMaxParameters;
        for (uint32_t i = 0; i < info.parameterCount; ++i) {
            info.parameters[i] = record.ExceptionInformation[i];
        }
    }
    const DvCrashHandler handler = g_handler.load();
    if (handler == nullptr) {
        const LPTOP_LEVEL_EXCEPTION_FILTER previous = g_previousFilter.load();
        return previous != nullptr ? previous(pointers) : EXCEPTION_CONTINUE_SEARCH;
    }
    return handler(g_handlerUser.load(), info);
}

// dbghelp's entry points, resolved once.
struct DvDebugHelp {
    uint32_t error = ERROR_MOD_NOT_FOUND;
    decltype(&::SymSetOptions) setOptions = nullptr;
    decltype(&::SymInitializeW) initialize = nullptr;
    decltype(&::SymCleanup) cleanup = nullptr;
    decltype(&::StackWalk64) stackWalk = nullptr;
    decltype(&::SymFunctionTableAccess64) functionTableAccess = nullptr;
    decltype(&::SymGetModuleBase64) moduleBase = nullptr;
    decltype(&::SymGetModuleInfoW64) moduleInfo = nullptr;
    decltype(&::SymFromAddrW) fromAddress = nullptr;
    decltype(&::MiniDumpWriteDump) writeDump = nullptr;
};

template <class Fn>
bool Resolve(HMODULE module, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
    return out != nullptr;
}

const DvDebugHelp& DebugHelp() {
    static const DvDebugHelp help = [] {
        DvDebugHelp h;
        wchar_t system[MAX_PATH];
        const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) {
            h.error = LastError();
            return h;
        }
        const std::wstring path = std::wstring(system, length) + L"\\dbghelp.dll";
        const HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (module == nullptr) {
            h.error = LastError();
            return h;
        }
        // Never freed: symbol handler state and dumps may be in use until the process ends.
        const bool all = Resolve(module, "SymSetOptions", h.setOptions) &&
                         Resolve(module, "SymInitializeW", h.initialize) &&
                         Resolve(module, "SymCleanup", h.cleanup) &&
                         Resolve(module, "StackWalk64", h.stackWalk) &&
                         Resolve(module, "SymFunctionTableAccess64", h.functionTableAccess) &&
                         Resolve(module, "SymGetModuleBase64", h.moduleBase) &&
                         Resolve(module, "SymGetModuleInfoW64", h.moduleInfo) &&
                         Resolve(module, "SymFromAddrW", h.fromAddress) &&
                         Resolve(module, "MiniDumpWriteDump", h.writeDump);
        h.error = all ? 0 : ERROR_PROC_NOT_FOUND;
        return h;
    }();
    return help;
}

struct DvWalkState {
    STACKFRAME64 frame{};
    CONTEXT context{};
};

// An access list that lets only the current user in, for files that hold what the player had in memory.
class CDvOwnerOnlySecurity {
public:
    bool Build() {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
            return false;
        }
        DWORD bytes = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &bytes);
        m_user.resize(bytes);
        const bool got = bytes != 0 && ::GetTokenInformation(token, TokenUser, m_user.data(), bytes, &bytes);
        ::CloseHandle(token);
        if (!got) {
            return false;
        }
        PSID sid = reinterpret_cast<TOKEN_USER*>(m_user.data())->User.Sid;
        const DWORD aclBytes = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid);
        m_acl.resize(aclBytes);
        auto* acl = reinterpret_cast<PACL>(m_acl.data());
        return ::InitializeAcl(acl, aclBytes, ACL_REVISION) &&
               ::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
               ::InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) &&
               ::SetSecurityDescriptorDacl(&m_descriptor, TRUE, acl, FALSE) &&
               ::SetSecurityDescriptorControl(&m_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    }
    SECURITY_ATTRIBUTES* Attributes() {
        m_attributes = {sizeof(SECURITY_ATTRIBUTES), &m_descriptor, FALSE};
        return &m_attributes;
    }

private:
    std::vector<unsigned char> m_user;
    std::vector<unsigned char> m_acl;
    SECURITY_DESCRIPTOR m_descriptor{};
    SECURITY_ATTRIBUTES m_attributes{};
};

class CDvWin32Diagnostics final : public IDvDiagnostics {
public:
    DvKernelHandle CurrentProcess() override { return FromHandle(::GetCurrentProcess()); }
    uint32_t CurrentThreadId() override { return ::GetCurrentThreadId(); }

    uint32_t OwnImagePath(std::wstring& path) override {
        return GrowingPath(
            path, [](wchar_t* buffer, DWORD size) { return ::GetModuleFileNameW(nullptr, buffer, size); });
    }

    uint32_t ModuleOfAddress(uint64_t address, std::wstring& path, uint64_t& base) override {
        path.clear();
        base = 0;
        HMODULE module = nullptr;
        if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                      GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                  reinterpret_cast<LPCWSTR>(address), &module)) {
            return LastError();
        }
        base = reinterpret_cast<uint64_t>(module);
        return GrowingPath(path, [module](wchar_t* buffer, DWORD size) {
            return ::GetModuleFileNameW(module, buffer, size);
        });
    }

    bool InstallUnhandledFilter(DvCrashHandler handler, void* user) override {
        g_handlerUser.store(user);
        g_handler.store(handler);
        const LPTOP_LEVEL_EXCEPTION_FILTER previous = ::SetUnhandledExceptionFilter(&UnhandledFilter);
        if (previous != &UnhandledFilter) {
            g_previousFilter.store(previous);
        }
        return g_previousFilter.load() != nullptr;
    }

    int32_t CallPreviousFilter(const DvExceptionInfo& info) override {
        const LPTOP_LEVEL_EXCEPTION_FILTER previous = g_previousFilter.load();
        return previous != nullptr ? previous(static_cast<EXCEPTION_POINTERS*>(info.native)) : 0;
    }

    DvCreatedObject OpenProcessForDump(uint32_t processId) override {
        const HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
        return process != nullptr ? DvCreatedObject{FromHandle(process), 0} : DvCreatedObject{0, LastError()};
    }

    uint32_t ProcessImagePath(DvKernelHandle process, std::wstring& path) override {
        return GrowingPath(path, [process](wchar_t* buffer, DWORD size) {
            DWORD length = size;
            if (!::QueryFullProcessImageNameW(AsHandle(process), 0, buffer, &length)) {
                // Too small a buffer is ERROR_INSUFFICIENT_BUFFER: report it full so it grows.
                return ::GetLastError() == ERROR_INSUFFICIENT_BUFFER ? size : DWORD{0};
            }
            return length;
        });
    }

    uint32_t ThreadSnapshot(std::vector<DvThreadEntry>& threads) override {
        threads.clear();
        const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        if (snapshot == INVALID_HANDLE_VALUE) {
            return LastError();
        }
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
            threads.push_back({entry.th32ThreadID, entry.th32OwnerProcessID});
            entry.dwSize = sizeof entry;
        }
        ::CloseHandle(snapshot);
        return 0;
    }

    DvCreatedObject OpenThread(uint32_t threadId) override {
        const HANDLE thread = ::OpenThread(THREAD_QUERY_INFORMATION | THREAD_QUERY_LIMITED_INFORMATION |
                                               THREAD_GET_CONTEXT | THREAD_SUSPEND_RESUME,
                                           FALSE, threadId);
        return thread != nullptr ? DvCreatedObject{FromHandle(thread), 0} : DvCreatedObject{0, LastError()};
    }

    uint32_t ThreadDescription(DvKernelHandle thread, std::wstring& description) override {
        description.clear();
        using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
        static const auto fn = [] {
            const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
            return kernel == nullptr ? nullptr
                                     : reinterpret_cast<GetThreadDescriptionFn>(reinterpret_cast<void*>(
                                           ::GetProcAddress(kernel, "GetThreadDescription")));
        }();
        if (fn == nullptr) {
            return ERROR_PROC_NOT_FOUND;
        }
        PWSTR text = nullptr;
        const HRESULT result = fn(AsHandle(thread), &text);
        if (SUCCEEDED(result) && text != nullptr) {
            description.assign(text, ::wcsnlen(text, 32768));
        }
        if (text != nullptr) {
            ::LocalFree(text);
        }
        // Any success code is success: Wine 8 answers 0x10000000 (a success HRESULT made from
        // STATUS_SUCCESS).
        return SUCCEEDED(result) ? 0 : static_cast<uint32_t>(result);
    }

    uint32_t SuspendThread(DvKernelHandle thread) override { return ::SuspendThread(AsHandle(thread)); }
    uint32_t ResumeThread(DvKernelHandle thread) override { return ::ResumeThread(AsHandle(thread)); }

    uint32_t ReadThreadContext(DvKernelHandle thread, DvThreadContext& context) override {
        context = {};
        auto record = std::make_shared<CONTEXT>();
        record->ContextFlags = CONTEXT_FULL; // integer, control and floating point
        if (!::GetThreadContext(AsHandle(thread), record.get())) {
            return LastError();
        }
        context.programCounter = record->Rip;
        context.framePointer = record->Rbp;
        context.stackPointer = record->Rsp;
        context.native = std::move(record);
        return 0;
    }

    void CloseHandle(DvKernelHandle handle) override {
        if (handle != 0 && handle != FromHandle(::GetCurrentProcess())) {
            ::CloseHandle(AsHandle(handle));
        }
    }

    uint32_t LoadDebugHelp() override { return DebugHelp().error; }

    void SetSymbolOptions(uint32_t options) override {
        if (DebugHelp().error == 0) {
            DebugHelp().setOptions(options);
        }
    }

    uint32_t SymbolInitialize(DvKernelHandle process) override {
        if (DebugHelp().error != 0) {
            return DebugHelp().error;
        }
        return DebugHelp().initialize(AsHandle(process), nullptr, TRUE) ? 0 : LastError();
    }

    void SymbolCleanup(DvKernelHandle process) override {
        if (DebugHelp().error == 0) {
            DebugHelp().cleanup(AsHandle(process));
        }
    }

    bool StackWalkStep(DvKernelHandle process, DvKernelHandle thread, const DvThreadContext& context,
                       DvStackCursor& cursor) override {
        const DvDebugHelp& help = DebugHelp();
        if (help.error != 0 || context.native == nullptr) {
            return false;
        }
        if (cursor.native == nullptr) {
            auto state = std::make_shared<DvWalkState>();
            state->context = *static_cast<const CONTEXT*>(context.native.get());
            state->frame.AddrPC.Offset = context.programCounter;
            state->frame.AddrPC.Mode = AddrModeFlat;
            state->frame.AddrFrame.Offset = context.framePointer;
            state->frame.AddrFrame.Mode = AddrModeFlat;
            state->frame.AddrStack.Offset = context.stackPointer;
            state->frame.AddrStack.Mode = AddrModeFlat;
            cursor.native = std::move(state);
        }
        auto* state = static_cast<DvWalkState*>(cursor.native.get());
        if (!help.stackWalk(IMAGE_FILE_MACHINE_AMD64, AsHandle(process), AsHandle(thread), &state->frame,
                            &state->context, nullptr, help.functionTableAccess, help.moduleBase, nullptr)) {
            return false;
        }
        cursor.programCounter = state->frame.AddrPC.Offset;
        return true;
    }

    bool SymbolModule(DvKernelHandle process, uint64_t address, DvSymbolModule& module) override {
        module = {};
        if (DebugHelp().error != 0) {
            return false;
        }
        IMAGEHLP_MODULEW64 info{};
        info.SizeOfStruct = sizeof info;
        if (!DebugHelp().moduleInfo(AsHandle(process), address, &info)) {
            return false;
        }
        module.name.assign(info.ModuleName, ::wcsnlen(info.ModuleName, std::size(info.ModuleName)));
        module.path.assign(info.ImageName, ::wcsnlen(info.ImageName, std::size(info.ImageName)));
        module.base = info.BaseOfImage;
        module.symbolType = static_cast<uint32_t>(info.SymType);
        return true;
    }

    bool SymbolFromAddress(DvKernelHandle process, uint64_t address, uint32_t maxNameChars,
                           std::wstring& name, uint64_t& displacement) override {
        name.clear();
        displacement = 0;
        if (DebugHelp().error != 0) {
            return false;
        }
        std::vector<unsigned char> storage(sizeof(SYMBOL_INFOW) + (maxNameChars + 1) * sizeof(wchar_t));
        auto* symbol = reinterpret_cast<SYMBOL_INFOW*>(storage.data());
        symbol->SizeOfStruct = sizeof(SYMBOL_INFOW);
        symbol->MaxNameLen = maxNameChars + 1;
        DWORD64 offset = 0;
        if (!DebugHelp().fromAddress(AsHandle(process), address, &offset, symbol)) {
            return false;
        }
        name.assign(symbol->Name, ::wcsnlen(symbol->Name, maxNameChars));
        displacement = offset;
        return true;
    }

    uint32_t WriteMiniDump(DvKernelHandle process, uint32_t processId, DvKernelHandle file, uint32_t dumpType,
                           const DvExceptionInfo* exception, uint32_t threadId) override {
        if (DebugHelp().error != 0) {
            return DebugHelp().error;
        }
        MINIDUMP_EXCEPTION_INFORMATION info{};
        MINIDUMP_EXCEPTION_INFORMATION* given = nullptr;
        if (exception != nullptr && exception->native != nullptr) {
            info.ThreadId = threadId;
            info.ExceptionPointers = static_cast<EXCEPTION_POINTERS*>(exception->native);
            info.ClientPointers = FALSE; // the pointers are in this very process
            given = &info;
        }
        return DebugHelp().writeDump(AsHandle(process), processId, AsHandle(file),
                                     static_cast<MINIDUMP_TYPE>(dumpType), given, nullptr, nullptr)
                   ? 0
                   : LastError();
    }

    DvCreatedObject CreateOwnerOnlyFile(const std::wstring& path) override {
        CDvOwnerOnlySecurity security;
        if (!security.Build()) {
            return {0, LastError()};
        }
        // An existing file keeps its own access list through CREATE_ALWAYS: it goes first, and the new one
        // is created fresh with the owner-only list or not at all.
        ::DeleteFileW(path.c_str());
        const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                          security.Attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        return file != INVALID_HANDLE_VALUE ? DvCreatedObject{FromHandle(file), 0}
                                            : DvCreatedObject{0, LastError()};
    }
};

} // namespace

std::unique_ptr<IDvDiagnostics> DvCreatePlatformDiagnostics() {
    return std::make_unique<CDvWin32Diagnostics>();
}

} // namespace SIGWEAVE
