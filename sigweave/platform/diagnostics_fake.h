// A diagnostics port for tests: the processes, threads, frames, modules and symbols a test gives, and a
// record of every call that touches a thread, so a test sees what ran while a thread was suspended.
//
// Dumps: CreateOwnerOnlyFile creates the file through the files port given at construction (empty), and a
// successful WriteMiniDump fills it with "MDMP" and the dumped process id.
#pragma once

#include "sigweave/platform/diagnostics_port.h"
#include "sigweave/platform/ports.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace SIGWEAVE {

class CDvFakeDiagnostics final : public IDvDiagnostics {
public:
    struct Thread {
        uint32_t id = 0;
        uint32_t ownerProcessId = 0;
        std::wstring description; // empty: none
        bool openable = true;
        bool contextReadable = true;
        std::vector<uint64_t> frames; // what the walk reaches, in order (a 0 ends the walk early)
    };
    struct Module {
        std::wstring path;
        uint64_t base = 0;
        uint64_t size = 0;
        uint32_t symbolType = kDvSymTypeExport;
    };
    struct Symbol {
        uint64_t address = 0;
        uint64_t size = 0;
        std::wstring name;
    };
    struct Dump {
        uint32_t processId;
        uint32_t dumpType;
        bool withException;
        uint32_t threadId;
        std::wstring path;
    };

    explicit CDvFakeDiagnostics(IDvFiles& files, uint32_t ownProcessId = 4242, uint32_t ownThreadId = 7)
        : m_files(files), m_ownProcessId(ownProcessId), m_ownThreadId(ownThreadId) {}

    // ---- what the test gives ----
    void AddProcess(uint32_t processId, std::wstring imagePath, bool openable = true);
    void AddThread(Thread thread);
    // Modules of every process (the own one for the crash filter, the dumped one for the symbol handler).
    void AddModule(Module module);
    void AddSymbol(Symbol symbol);
    void SetOwnImagePath(std::wstring path);
    void SetDescriptionsAvailable(bool available);
    void SetDebugHelpError(uint32_t error);
    void SetDumpError(uint32_t error);
    void SetOwnThreadId(uint32_t threadId);
    // The filter the installed one replaced, as the process had it (none when unset).
    void SetPreviousFilter(std::function<int32_t(const DvExceptionInfo&)> previous);

    // ---- what the test observes ----
    // "suspend N", "context N", "walk N", "resume N", "close-thread N", "module 0x..", "symbol 0x..",
    // "options 0x..", "initialize P", "cleanup P", in call order.
    std::vector<std::string> Events();
    std::vector<Dump> Dumps();
    int SuspendedThreads();
    int OpenHandles();
    bool FilterInstalled();
    // Runs the installed filter as the system would for an unhandled exception; 0 without one.
    int32_t RaiseUnhandled(const DvExceptionInfo& info);

    // ---- IDvDiagnostics ----
    DvKernelHandle CurrentProcess() override { return kOwnProcessHandle; }
    uint32_t CurrentThreadId() override;
    uint32_t OwnImagePath(std::wstring& path) override;
    uint32_t ModuleOfAddress(uint64_t address, std::wstring& path, uint64_t& base) override;
    bool InstallUnhandledFilter(DvCrashHandler handler, void* user) override;
    int32_t CallPreviousFilter(const DvExceptionInfo& info) override;
    DvCreatedObject OpenProcessForDump(uint32_t processId) override;
    uint32_t ProcessImagePath(DvKernelHandle process, std::wstring& path) override;
    uint32_t ThreadSnapshot(std::vector<DvThreadEntry>& threads) override;
    DvCreatedObject OpenThread(uint32_t threadId) override;
    uint32_t ThreadDescription(DvKernelHandle thread, std::wstring& description) override;
    uint32_t SuspendThread(DvKernelHandle thread) override;
    uint32_t ResumeThread(DvKernelHandle thread) override;
    uint32_t ReadThreadContext(DvKernelHandle thread, DvThreadContext& context) override;
    void CloseHandle(DvKernelHandle handle) override;
    uint32_t LoadDebugHelp() override;
    void SetSymbolOptions(uint32_t options) override;
    uint32_t SymbolInitialize(DvKernelHandle process) override;
    void SymbolCleanup(DvKernelHandle process) override;
    bool StackWalkStep(DvKernelHandle process, DvKernelHandle thread, const DvThreadContext& context,
                       DvStackCursor& cursor) override;
    bool SymbolModule(DvKernelHandle process, uint64_t address, DvSymbolModule& module) override;
    bool SymbolFromAddress(DvKernelHandle process, uint64_t address, uint32_t maxNameChars,
                           std::wstring& name, uint64_t& displacement) override;
    uint32_t WriteMiniDump(DvKernelHandle process, uint32_t processId, DvKernelHandle file, uint32_t dumpType,
                           const DvExceptionInfo* exception, uint32_t threadId) override;
    DvCreatedObject CreateOwnerOnlyFile(const std::wstring& path) override;

private:
    static constexpr DvKernelHandle kOwnProcessHandle = static_cast<DvKernelHandle>(-1);
    enum class Kind { Process, Thread, File };
    struct Handle {
        Kind kind;
        uint32_t id;       // process or thread id
        std::wstring path; // files
    };

    const Module* FindModule(uint64_t address) const; // caller holds m_lock
    Thread* FindThread(uint32_t id);                  // caller holds m_lock
    void Event(std::string text);                     // caller holds m_lock

    IDvFiles& m_files;
    uint32_t m_ownProcessId;
    uint32_t m_ownThreadId;
    std::mutex m_lock;
    std::map<uint32_t, std::pair<std::wstring, bool>> m_processes;
    std::vector<Thread> m_threads;
    std::vector<Module> m_modules;
    std::vector<Symbol> m_symbols;
    std::map<uint32_t, int> m_suspendCounts;
    std::map<DvKernelHandle, Handle> m_handles;
    DvKernelHandle m_nextHandle = 0x100;
    std::wstring m_ownImage = L"C:\\Program Files\\mpv\\mpv.exe";
    bool m_descriptions = true;
    uint32_t m_debugHelpError = 0;
    uint32_t m_dumpError = 0;
    DvCrashHandler m_handler = nullptr;
    void* m_handlerUser = nullptr;
    std::function<int32_t(const DvExceptionInfo&)> m_previous;
    std::vector<std::string> m_events;
    std::vector<Dump> m_dumps;
};

} // namespace SIGWEAVE
