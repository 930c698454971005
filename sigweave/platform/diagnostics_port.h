// The diagnostics port: what crash handling and hang dumps need from the system. The own process (its
// pseudo handle, thread id, the module holding an address, the unhandled-exception filter), other
// processes and their threads (open, thread snapshot, suspend, resume, context, description), the debug
// help library (symbol handler, one stack-walk step, module and symbol of an address, minidumps) and the
// dump file itself.
//
// Thin: one platform call each, the platform's own result codes, no loops or decisions; the walk's frame
// bound, the order of suspend, walk and resume, and every text stay in sigweave/diagnostics/.
//
// Windows: sigweave/platform/win32/diagnostics_win32.cpp (dbghelp.dll loaded from the system folder at
// run time). Natively: a fake with the threads and frames a test gives (diagnostics_fake.h).
#pragma once

#include "sigweave/platform/processes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace SIGWEAVE {

// ---- exceptions ----
inline constexpr uint32_t kDvExceptionAccessViolation = 0xC0000005u; // EXCEPTION_ACCESS_VIOLATION
inline constexpr uint32_t kDvExceptionMaxParameters = 15;            // EXCEPTION_MAXIMUM_PARAMETERS

// An exception as the unhandled-exception filter receives it.
struct DvExceptionInfo {
    bool hasRecord = false; // the pointers and their exception record were given
    uint32_t code = 0;
    uint64_t address = 0;
    uint32_t parameterCount = 0; // at most kDvExceptionMaxParameters
    std::array<uint64_t, kDvExceptionMaxParameters> parameters{};
    void* native = nullptr; // the platform's exception pointers (EXCEPTION_POINTERS*), possibly null
};

// The filter's body: returns what the unhandled-exception filter returns (0: continue the search).
using DvCrashHandler = int32_t (*)(void* user, const DvExceptionInfo& info);

// ---- threads ----
struct DvThreadEntry {
    uint32_t threadId = 0;
    uint32_t ownerProcessId = 0;
};

// A thread's full integer, control and floating-point context. The walk starts from pc, frame and stack;
// native holds the platform's own record (CONTEXT) for it.
struct DvThreadContext {
    uint64_t programCounter = 0;
    uint64_t framePointer = 0;
    uint64_t stackPointer = 0;
    std::shared_ptr<void> native;
};

// One stack walk in progress: the frame the last step reached. Fresh (native empty) before the first step.
struct DvStackCursor {
    uint64_t programCounter = 0;
    std::shared_ptr<void> native; // the platform's frame and context records of the walk
};

// What the symbol handler knows of the module holding an address.
struct DvSymbolModule {
    std::wstring name; // the symbol handler's module name (no folder, no extension)
    std::wstring path; // the image's path as the handler has it; may be empty
    uint64_t base = 0;
    uint32_t symbolType = 0; // SYM_TYPE
};

// SYM_TYPE values with full debug symbols (COFF, CodeView, PDB, DIA); the others (none, export table,
// deferred, .sym, virtual) carry at most names of exports.
inline constexpr uint32_t kDvSymTypeCoff = 1;
inline constexpr uint32_t kDvSymTypeCv = 2;
inline constexpr uint32_t kDvSymTypePdb = 3;
inline constexpr uint32_t kDvSymTypeExport = 4;
inline constexpr uint32_t kDvSymTypeDia = 7;

// Symbol options (SYMOPT_*).
inline constexpr uint32_t kDvSymOptUndecoratedNames = 0x00000002;
inline constexpr uint32_t kDvSymOptDeferredLoads = 0x00000004;
inline constexpr uint32_t kDvSymOptFailCriticalErrors = 0x00000200;
inline constexpr uint32_t kDvSymOptNoPrompts = 0x00080000;

// Minidump types (MINIDUMP_TYPE bits).
inline constexpr uint32_t kDvMiniDumpWithIndirectlyReferencedMemory = 0x00000040;
inline constexpr uint32_t kDvMiniDumpWithUnloadedModules = 0x00000020;
inline constexpr uint32_t kDvMiniDumpWithThreadInfo = 0x00001000;
inline constexpr uint32_t kDvMiniDumpWithFullMemory =
    0x00000002; // never used: seconds per dump and every secret

// Errors the port reports beyond ports.h.
inline constexpr uint32_t kDvErrorProcNotFound = 127; // ERROR_PROC_NOT_FOUND: a function the system lacks
inline constexpr uint32_t kDvErrorModNotFound = 126;  // ERROR_MOD_NOT_FOUND: dbghelp.dll missing

class IDvDiagnostics {
public:
    virtual ~IDvDiagnostics() = default;

    // ---- the own process ----
    // The pseudo handle of the own process (GetCurrentProcess) and the calling thread's id.
    virtual DvKernelHandle CurrentProcess() = 0;
    virtual uint32_t CurrentThreadId() = 0;
    // The full path of the own executable (GetModuleFileNameW of the process module). Returns the error.
    [[nodiscard]] virtual uint32_t OwnImagePath(std::wstring& path) = 0;
    // The module of the own process holding address (GetModuleHandleExW from an address, unchanged
    // reference count) with its full path and load address. Returns the error (126: no module).
    [[nodiscard]] virtual uint32_t ModuleOfAddress(uint64_t address, std::wstring& path, uint64_t& base) = 0;
    // Installs the process's unhandled-exception filter (SetUnhandledExceptionFilter) so that it calls
    // handler(user, ...), and remembers the filter it replaced. True when there was one.
    virtual bool InstallUnhandledFilter(DvCrashHandler handler, void* user) = 0;
    // Calls the replaced filter with the exception's native pointers: its result, 0 when there was none.
    virtual int32_t CallPreviousFilter(const DvExceptionInfo& info) = 0;

    // ---- other processes and threads ----
    // Opens a process for information query and memory read (OpenProcess): what a dump and a walk need.
    [[nodiscard]] virtual DvCreatedObject OpenProcessForDump(uint32_t processId) = 0;
    // The full image path of a process opened here (QueryFullProcessImageNameW). Returns the error.
    [[nodiscard]] virtual uint32_t ProcessImagePath(DvKernelHandle process, std::wstring& path) = 0;
    // Every thread of the system with its owner (tool-help thread snapshot), in snapshot order.
    [[nodiscard]] virtual uint32_t ThreadSnapshot(std::vector<DvThreadEntry>& threads) = 0;
    // Opens a thread for query, context reading and suspend/resume (OpenThread).
    [[nodiscard]] virtual DvCreatedObject OpenThread(uint32_t threadId) = 0;
    // GetThreadDescription looked up in kernel32.dll by name: 127 when the system lacks it, 0 for any
    // success (with the text, which is freed here), else its HRESULT.
    [[nodiscard]] virtual uint32_t ThreadDescription(DvKernelHandle thread, std::wstring& description) = 0;
    // SuspendThread / ResumeThread: the previous suspend count, or 0xFFFFFFFF on failure.
    [[nodiscard]] virtual uint32_t SuspendThread(DvKernelHandle thread) = 0;
    [[nodiscard]] virtual uint32_t ResumeThread(DvKernelHandle thread) = 0;
    // GetThreadContext with the full integer, control and floating-point context. Returns the error.
    [[nodiscard]] virtual uint32_t ReadThreadContext(DvKernelHandle thread, DvThreadContext& context) = 0;
    virtual void CloseHandle(DvKernelHandle handle) = 0;

    // ---- debug help ----
    // Loads dbghelp.dll from the system folder (once; later calls give the first answer). Returns the
    // error; every call below fails without it.
    [[nodiscard]] virtual uint32_t LoadDebugHelp() = 0;
    // SymSetOptions.
    virtual void SetSymbolOptions(uint32_t options) = 0;
    // SymInitializeW with the default search path, loading the process's modules. Returns the error.
    [[nodiscard]] virtual uint32_t SymbolInitialize(DvKernelHandle process) = 0;
    // SymCleanup.
    virtual void SymbolCleanup(DvKernelHandle process) = 0;
    // One StackWalk64 step for the x64 machine with flat addressing (a fresh cursor starts from the
    // context's pc, frame and stack). False when the walk fails; cursor.programCounter is the frame reached.
    [[nodiscard]] virtual bool StackWalkStep(DvKernelHandle process, DvKernelHandle thread,
                                             const DvThreadContext& context, DvStackCursor& cursor) = 0;
    // SymGetModuleInfoW64: false when the symbol handler knows no module for address.
    [[nodiscard]] virtual bool SymbolModule(DvKernelHandle process, uint64_t address,
                                            DvSymbolModule& module) = 0;
    // SymFromAddrW with names of up to maxNameChars characters: false when no symbol is found.
    [[nodiscard]] virtual bool SymbolFromAddress(DvKernelHandle process, uint64_t address,
                                                 uint32_t maxNameChars, std::wstring& name,
                                                 uint64_t& displacement) = 0;
    // MiniDumpWriteDump of process into file. With exception (and threadId its thread), the exception's
    // native pointers are given, as pointers into the dumping process itself (ClientPointers false).
    // Returns the error (0: written).
    [[nodiscard]] virtual uint32_t WriteMiniDump(DvKernelHandle process, uint32_t processId,
                                                 DvKernelHandle file, uint32_t dumpType,
                                                 const DvExceptionInfo* exception, uint32_t threadId) = 0;

    // ---- the dump file ----
    // Creates the file for writing, without sharing, replacing a file of that name, with an access list
    // that lets only the current user (its owner) in (CreateFileW, CREATE_ALWAYS). 0 on failure, with
    // the error.
    [[nodiscard]] virtual DvCreatedObject CreateOwnerOnlyFile(const std::wstring& path) = 0;
};

// The platform's own diagnostics port (Win32 on Windows; natively none: nullptr).
[[nodiscard]] std::unique_ptr<IDvDiagnostics> DvCreatePlatformDiagnostics();

} // namespace SIGWEAVE
