// The Win32 processes port under Wine: named objects, process identity and liveness, inheritable handles
// and helper starts, as the output ownership and the exit guard use them.
//
//   swv_processes_check            runs the checks (starts itself as "child" once)
//   swv_processes_check child N D  (started by the checks) sets the named event D when the inherited
//                                  handle N is an event that is set
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "../common/wine_check.h"

#include "sigweave/platform/processes.h"

#include <cstdio>
#include <cwchar>
#include <string>

using WINECHECK::Check;
using WINECHECK::DllPath;
using WINECHECK::g_failures;
using WINECHECK::OwnPath;

namespace {

int Child(const wchar_t* handleText, const wchar_t* doneName) {
    const auto value = static_cast<uintptr_t>(std::wcstoull(handleText, nullptr, 10));
    HANDLE event = reinterpret_cast<HANDLE>(value);
    if (::WaitForSingleObject(event, 0) != WAIT_OBJECT_0) {
        return 3;
    }
    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, doneName);
    ::SetEvent(done);
    ::CloseHandle(done);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 4 && std::wstring(argv[1]) == L"child") {
        return Child(argv[2], argv[3]);
    }
    using namespace SIGWEAVE;
    IDvProcesses& processes = DvProcessProcesses();

    const uint32_t pid = processes.CurrentProcessId();
    const uint64_t created = processes.CurrentProcessCreationTime();
    Check(pid == ::GetCurrentProcessId(), "CurrentProcessId");
    Check(created != 0, "CurrentProcessCreationTime is readable");
    Check(processes.ProcessAlive(pid, created), "the own process is alive");
    Check(!processes.ProcessAlive(pid, created + 1),
          "the own id with another creation time is another process");

    const std::wstring name = L"Local\\swv-processes-check-" + std::to_wstring(pid);
    const DvCreatedObject mutex = processes.CreateNamedMutex(name + L"-mutex");
    Check(mutex.handle != 0 && mutex.error != 183, "a new named mutex");
    const DvCreatedObject again = processes.CreateNamedMutex(name + L"-mutex");
    Check(again.handle != 0 && again.error == 183, "the same name again reports ERROR_ALREADY_EXISTS");
    processes.CloseHandle(again.handle);

    const DvCreatedObject event = processes.CreateNamedEvent(name + L"-event", true, true);
    Check(event.handle != 0, "a manual-reset event");
    Check(processes.IsEventSet(event.handle), "created set");
    Check(processes.IsEventSet(event.handle), "a manual-reset event stays set when looked at");
    Check(processes.ResetEvent(event.handle) && !processes.IsEventSet(event.handle), "reset");
    Check(processes.SetEvent(event.handle) && processes.IsEventSet(event.handle), "set again");

    // A helper inherits a duplicate of the event and sees it set.
    const DvKernelHandle inheritable = processes.DuplicateInheritable(event.handle);
    Check(inheritable != 0, "DuplicateInheritable");
    const std::wstring self = OwnPath();
    const std::wstring doneName = name + L"-done";
    const DvCreatedObject done = processes.CreateNamedEvent(doneName, true, false);
    const std::wstring commandLine =
        L"\"" + self + L"\" child " + std::to_wstring(inheritable) + L" " + doneName;
    const DvKernelHandle inherit[] = {inheritable};
    Check(processes.StartHelperProcess(self, commandLine, inherit), "StartHelperProcess");
    bool childSaw = false;
    for (int i = 0; i < 200 && !childSaw; ++i) {
        childSaw = processes.IsEventSet(done.handle);
        if (!childSaw) {
            ::Sleep(50);
        }
    }
    Check(childSaw, "the helper inherited the duplicated event and saw it set");
    processes.CloseHandle(done.handle);
    processes.CloseHandle(inheritable);

    Check(!processes.StartHelperProcess(L"C:\\does\\not\\exist.exe", L"\"C:\\does\\not\\exist.exe\"", {}),
          "a missing program does not start");
    Check(processes.PinLibraryModule(), "PinLibraryModule");

    processes.CloseHandle(event.handle);
    processes.CloseHandle(mutex.handle);
    const DvCreatedObject fresh = processes.CreateNamedMutex(name + L"-mutex");
    Check(fresh.handle != 0 && fresh.error != 183, "closing the last handle ends a named mutex");
    processes.CloseHandle(fresh.handle);
    return g_failures;
}
