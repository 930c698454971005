// The Win32 processes port under Wine: process identity, opening other processes (87 for a missing id),
// waits, exit codes, image names and creation times, named mutexes and events, inheritable handles,
// helper starts with and without inherited handles, the system folder and the module path, as the output
// ownership, DvOwnerAlive and the exit guard use them.
//
//   swv_processes_check                      runs the checks (starts itself as a child several times)
//   swv_processes_check child-event N D      sets the named event D when the inherited handle N is a set
//                                            event
//   swv_processes_check child-exit G CODE    waits (at most 10 s) for the named event G, then exits with CODE
//   swv_processes_check child-mutex M        takes the named mutex M and exits without releasing it
//   swv_processes_check child-handle N       exits with 3 when handle N is a usable event, else 0
//   swv_processes_check child-chain P        starts "child-late P-late" in a job of its own through the
//                                            port (sets P-nested when that worked), sets P-ready, sleeps
//   swv_processes_check child-late L         sets the named event L after 3 s, unless ended before
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "../common/wine_check.h"

#include "sigweave/output/journal/owner_alive.h"
#include "sigweave/platform/ports.h"
#include "sigweave/platform/processes.h"

#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>

using WINECHECK::Check;
using WINECHECK::g_failures;
using WINECHECK::OwnPath;

namespace {

using namespace SIGWEAVE;

// Reads the decimal text that std::to_wstring made of a handle value. An inherited handle has the
// same value in the child as in the parent, so the number alone is enough to find it.
HANDLE HandleFromText(const wchar_t* text) {
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::wcstoull(text, nullptr, 10)));
}

// The zero wait only tests the state: an unset event and an unusable handle both end in 3. The
// parent does not read this code; it notices a failure because the done event stays unset.
int ChildEvent(const wchar_t* handleText, const wchar_t* doneName) {
    if (::WaitForSingleObject(HandleFromText(handleText), 0) != WAIT_OBJECT_0) {
        return 3;
    }
    // The parent created this name beforehand, so the call opens that event and ignores the reset
    // and initial-state arguments.
    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, doneName);
    ::SetEvent(done);
    ::CloseHandle(done);
    return 0;
}

// Blocks until the parent has looked at the running process. The 10 s limit also bounds the
// parent's wait without limit in CheckChildLife, and 99 cannot be mistaken for the code asked for.
int ChildExit(const wchar_t* goName, const wchar_t* codeText) {
    // Opening does not create the event, so the parent has to create it before it starts this
    // child.
    HANDLE go = ::OpenEventW(SYNCHRONIZE, FALSE, goName);
    if (go == nullptr || ::WaitForSingleObject(go, 10000) != WAIT_OBJECT_0) {
        return 99;
    }
    ::CloseHandle(go);
    return static_cast<int>(std::wcstoul(codeText, nullptr, 10));
}

// Takes the mutex on the main thread. A result other than plain ownership, such as a timeout after
// 5 s, gives 99, so the parent's check for 0 proves that the mutex was really held at exit.
int ChildMutex(const wchar_t* mutexName) {
    HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, mutexName);
    if (mutex == nullptr || ::WaitForSingleObject(mutex, 5000) != WAIT_OBJECT_0) {
        return 99;
    }
    return 0; // ends owning it: the mutex is abandoned
}

// WAIT_FAILED means the number is no waitable handle in this process. Any other result, even a
// timeout, shows that a handle came through and gives 3.
int ChildHandle(const wchar_t* handleText) {
    return ::WaitForSingleObject(HandleFromText(handleText), 0) == WAIT_FAILED ? 0 : 3;
}

int ChildLate(const wchar_t* lateName) {
    ::Sleep(3000);
    HANDLE late = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, lateName);
    ::SetEvent(late);
    return 0;
}

// A helper and its partner as the exit helper starts them: the partner in a job of the helper's own.
int ChildChain(const std::wstring& prefix) {
    const std::unique_ptr<IDvProcesses> processes = DvCreatePlatformProcesses();
    const std::wstring self = OwnPath();
    const std::wstring line = L"\"" + self + L"\" child-late " + prefix + L"-late";
    const DvCreatedObject job = processes->CreateKillOnCloseJob();
    DvKernelHandle partner = 0;
    const bool nested =
        job.handle != 0 && processes->StartWaitableHelperInJob(self, line, job.handle, partner) == 0;
    if (!nested && processes->StartWaitableHelper(self, line, partner) != 0) {
        return 2;
    }
    // The parent reads "nested" once it sees "ready".
    if (nested) {
        ::SetEvent(::OpenEventW(EVENT_MODIFY_STATE, FALSE, (prefix + L"-nested").c_str()));
    }
    ::SetEvent(::OpenEventW(EVENT_MODIFY_STATE, FALSE, (prefix + L"-ready").c_str()));
    ::Sleep(30000);
    return 0;
}

// The length test comes first because the subtraction would otherwise point before the start of
// the text. Letter case is ignored, as it is in Windows paths.
bool EndsWithNoCase(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() && _wcsicmp(text.c_str() + text.size() - end.size(), end.c_str()) == 0;
}

// Without the quotes a folder name with a space would split the path into several arguments and
// move the mode away from argv[1].
std::wstring Quoted(const std::wstring& path) {
    return L"\"" + path + L"\"";
}

// Starts this program with arguments and opens it; the handle is 0 when either failed.
DvKernelHandle StartChild(IDvProcesses& processes, const std::wstring& arguments, uint32_t& processId) {
    const std::wstring self = OwnPath();
    // Cleared first, so a caller that checks the id does not see an old value after a failed
    // start.
    processId = 0;
    if (processes.StartHelperProcess(self, Quoted(self) + L" " + arguments, {}, &processId) != 0) {
        return 0;
    }
    // The caller owns this handle and closes it. For as long as it is open, Windows keeps the
    // process object and does not reuse the id.
    return processes.OpenProcess(processId).handle;
}

// Compares the port's answers about this process with Win32 itself, then feeds the same id and
// creation time to DvOwnerAlive, once unchanged and once with each part altered.
void CheckOwnProcess(IDvProcesses& processes) {
    const uint32_t pid = processes.CurrentProcessId();
    const uint64_t created = processes.CurrentProcessCreationTime();
    Check(pid == ::GetCurrentProcessId(), "CurrentProcessId");
    Check(created != 0, "CurrentProcessCreationTime is readable");

    const DvCreatedObject self = processes.OpenProcess(pid);
    Check(self.handle != 0 && self.error == 0, "the own process opens");
    // A process handle becomes signalled only when the process ends, so a timeout here means that
    // it is running.
    Check(processes.Wait(self.handle, 0) == kDvWaitTimeout, "a running process: a zero wait times out");
    uint32_t code = 0;
    Check(processes.ExitCode(self.handle, code) == 0 && code == kDvStillActive,
          "a running process: STILL_ACTIVE");
    std::wstring image;
    Check(processes.ImageFileName(self.handle, image) == 0 &&
              EndsWithNoCase(image, L"\\swv_processes_check.exe"),
          "the image file name is the program's full path");
    // The time is read by two routes, directly and through an opened handle. They have to agree
    // exactly, because DvOwnerAlive is given a recorded value to compare.
    Check(processes.ProcessCreationTime(self.handle) == created, "the creation time through the handle");
    processes.CloseHandle(self.handle);

    Check(DvOwnerAlive(processes, pid, created), "the own process is alive");
    Check(DvOwnerAlive(processes, pid, 0), "alive without a recorded start time");
    // A difference of 1 is enough. Ids are reused after a process ends, so the id alone cannot
    // tell an old owner from a newcomer.
    Check(!DvOwnerAlive(processes, pid, created + 1),
          "the own id with another creation time is another process");

    // Process ids are multiples of 4 well below this one.
    const DvCreatedObject missing = processes.OpenProcess(0x7FFFFFF0u);
    // Error 87 says that no such process exists, unlike access denied (5), which a process that
    // does exist can give.
    Check(missing.handle == 0 && missing.error == kDvErrorInvalidParameter,
          "a missing process id gives error 87");
    Check(!DvOwnerAlive(processes, 0x7FFFFFF0u, 1), "a missing process is not alive");
}

// Holds the child at a named event, so that "running" can be checked without a race, then releases
// it and checks the same facts after its end.
void CheckChildLife(IDvProcesses& processes, const std::wstring& name) {
    // Manual-reset and unset. It must exist before the child starts, because the child only opens
    // it.
    const DvCreatedObject go = processes.CreateNamedEvent(name + L"-go", true, false);
    uint32_t childId = 0;
    // The name holds no spaces, so it stays one argument and the child sees the four arguments its
    // mode expects.
    const DvKernelHandle child = StartChild(processes, L"child-exit " + name + L"-go 7", childId);
    Check(child != 0 && childId != 0, "a helper without inherited handles starts and opens by its id");
    uint32_t code = 0;
    Check(processes.Wait(child, 0) == kDvWaitTimeout && processes.ExitCode(child, code) == 0 &&
              code == kDvStillActive,
          "the helper runs until told to end");
    // Recorded while the child runs and used again after its end, so the later "not alive" cannot
    // come from a wrong time.
    const uint64_t childCreated = processes.ProcessCreationTime(child);
    Check(childCreated != 0 && DvOwnerAlive(processes, childId, childCreated), "the running helper is alive");
    Check(processes.SetEvent(go.handle) == 0, "SetEvent");
    // If the event never reached the child, it would give up after 10 s with 99, and the next
    // check would fail instead of this wait hanging.
    Check(processes.Wait(child, kDvWaitInfinite) == kDvWaitObject0,
          "a wait without limit returns when it ends");
    Check(processes.ExitCode(child, code) == 0 && code == 7, "its exit code");
    // The child handle is still open here, so the id may still open. DvOwnerAlive has to recognise
    // the exit itself and not rely on a missing id.
    Check(!DvOwnerAlive(processes, childId, childCreated), "an ended process is not alive");
    processes.CloseHandle(child);
    processes.CloseHandle(go.handle);
}

void CheckInheritance(IDvProcesses& processes, const std::wstring& name) {
    const DvCreatedObject event = processes.CreateNamedEvent(name + L"-event", true, true);
    const DvCreatedObject inheritable = processes.DuplicateInheritable(event.handle);
    Check(inheritable.handle != 0 && inheritable.error == 0, "DuplicateInheritable");

    // With the handle in the list, the helper sees the set event through the same value.
    const std::wstring self = OwnPath();
    const std::wstring doneName = name + L"-done";
    const DvCreatedObject done = processes.CreateNamedEvent(doneName, true, false);
    const DvKernelHandle inherit[] = {inheritable.handle};
    const std::wstring commandLine =
        Quoted(self) + L" child-event " + std::to_wstring(inheritable.handle) + L" " + doneName;
    Check(processes.StartHelperProcess(self, commandLine, inherit) == 0, "a helper with an inherited handle");
    Check(processes.Wait(done.handle, 10000) == kDvWaitObject0,
          "the helper inherited the event and saw it set");

    // Without a list the helper inherits nothing, even an inheritable handle.
    uint32_t childId = 0;
    const DvKernelHandle child =
        StartChild(processes, L"child-handle " + std::to_wstring(inheritable.handle), childId);
    uint32_t code = 1;
    Check(child != 0 && processes.Wait(child, 10000) == kDvWaitObject0 &&
              processes.ExitCode(child, code) == 0 && code == 0,
          "a helper started without handles does not inherit one");
    processes.CloseHandle(child);

    // The waitable start inherits nothing either, and its handle answers after the helper has ended
    // (when its id no longer opens).
    DvKernelHandle waitable = 0;
    uint32_t waitableId = 0;
    Check(processes.StartWaitableHelper(
              self, Quoted(self) + L" child-handle " + std::to_wstring(inheritable.handle), waitable,
              &waitableId) == 0 &&
              waitable != 0 && waitableId != 0,
          "a waitable helper starts with its handle and id");
    code = 1;
    Check(processes.Wait(waitable, 10000) == kDvWaitObject0 && processes.ExitCode(waitable, code) == 0 &&
              code == 0,
          "a waitable helper is waited for and inherits nothing");
    processes.CloseHandle(waitable);
    DvKernelHandle none = 1;
    const std::wstring absent = WINECHECK::SiblingPath(L"swv-no-such-program.exe");
    Check(processes.StartWaitableHelper(absent, Quoted(absent), none) == ERROR_FILE_NOT_FOUND && none == 0,
          "a waitable start of a missing program gives its error and no handle");

    // A missing program in an existing folder: ERROR_FILE_NOT_FOUND, as CreateProcessW reports it.
    const std::wstring missing = WINECHECK::SiblingPath(L"swv-no-such-program.exe");
    Check(processes.StartHelperProcess(missing, Quoted(missing), {}) == ERROR_FILE_NOT_FOUND,
          "a missing program gives its Win32 error");
    processes.CloseHandle(done.handle);
    processes.CloseHandle(inheritable.handle);
    processes.CloseHandle(event.handle);
}

// The steps share one mutex and one event and depend on their order: each leaves the object free,
// set or unset as the next needs it, and each extra handle is closed so that the last check can
// see the name disappear.
void CheckNamedObjects(IDvProcesses& processes, const std::wstring& name) {
    const std::wstring mutexName = name + L"-mutex";
    const DvCreatedObject mutex = processes.CreateNamedMutex(mutexName);
    Check(mutex.handle != 0 && mutex.error == 0, "a new named mutex");
    // Creating an existing name still gives a usable handle to the same mutex; only the error 183
    // tells the two cases apart. This handle must be closed too.
    const DvCreatedObject again = processes.CreateNamedMutex(mutexName);
    Check(again.handle != 0 && again.error == kDvErrorAlreadyExists, "the same name again reports 183");
    processes.CloseHandle(again.handle);
    const DvCreatedObject opened = processes.OpenNamedMutex(mutexName);
    Check(opened.handle != 0 && opened.error == 0, "OpenNamedMutex of an existing mutex");
    Check(processes.OpenNamedMutex(name + L"-none").error == kDvErrorFileNotFound,
          "OpenNamedMutex of none: 2");
    // The wait makes this thread the owner, so exactly one release is due; the second release
    // below has nothing left to give back.
    Check(processes.Wait(opened.handle, 0) == kDvWaitObject0, "a free mutex is taken by a wait");
    Check(processes.ReleaseMutex(opened.handle) == 0, "ReleaseMutex");
    Check(processes.ReleaseMutex(opened.handle) == ERROR_NOT_OWNER, "releasing it again: ERROR_NOT_OWNER");
    processes.CloseHandle(opened.handle);

    // A helper that ends while owning the mutex leaves it abandoned.
    uint32_t childId = 0;
    // The mutex is free again by now, so the child can take it. The handle kept here keeps the
    // object in existence after the child ends.
    const DvKernelHandle child = StartChild(processes, L"child-mutex " + mutexName, childId);
    uint32_t code = 1;
    Check(child != 0 && processes.Wait(child, 10000) == kDvWaitObject0 &&
              processes.ExitCode(child, code) == 0 && code == 0,
          "the helper took the mutex and ended");
    processes.CloseHandle(child);
    // An abandoned wait still grants ownership, which is why the release that follows has to
    // succeed.
    Check(processes.Wait(mutex.handle, 5000) == kDvWaitAbandoned, "the owner's end abandons the mutex (128)");
    Check(processes.ReleaseMutex(mutex.handle) == 0, "the abandoned mutex is now ours");

    const DvCreatedObject event = processes.CreateNamedEvent(name + L"-manual", true, true);
    Check(event.handle != 0, "a manual-reset event");
    Check(processes.Wait(event.handle, 0) == kDvWaitObject0 &&
              processes.Wait(event.handle, 0) == kDvWaitObject0,
          "created set, and it stays set when waited on");
    Check(processes.ResetEvent(event.handle) == 0 && processes.Wait(event.handle, 0) == kDvWaitTimeout,
          "reset");
    const DvCreatedObject openedEvent = processes.OpenNamedEvent(name + L"-manual");
    // The event was just reset, so the wait through the first handle succeeds only if both handles
    // name one object.
    Check(openedEvent.handle != 0 && processes.SetEvent(openedEvent.handle) == 0 &&
              processes.Wait(event.handle, 0) == kDvWaitObject0,
          "an opened event sets the same event");
    Check(processes.OpenNamedEvent(name + L"-none").error == kDvErrorFileNotFound,
          "OpenNamedEvent of none: 2");
    processes.CloseHandle(openedEvent.handle);

    const DvCreatedObject automatic = processes.CreateNamedEvent(name + L"-auto", false, true);
    Check(processes.Wait(automatic.handle, 0) == kDvWaitObject0 &&
              processes.Wait(automatic.handle, 0) == kDvWaitTimeout,
          "an auto-reset event is consumed by one wait");
    processes.CloseHandle(automatic.handle);
    processes.CloseHandle(event.handle);
    // This must directly follow the close: a handle opened in between could receive the same
    // value, and the call would then set another object.
    Check(processes.SetEvent(event.handle) != 0, "SetEvent of a closed handle reports an error");

    processes.CloseHandle(mutex.handle);
    // The name lives as long as a handle to it is open anywhere. Error 0 instead of 183 therefore
    // also shows that the handles closed above, and the ended child's, are gone.
    const DvCreatedObject fresh = processes.CreateNamedMutex(mutexName);
    Check(fresh.handle != 0 && fresh.error == 0, "closing the last handle ends a named mutex");
    processes.CloseHandle(fresh.handle);
}

void CheckPlaces(IDvProcesses& processes) {
    std::wstring system;
    wchar_t expected[MAX_PATH] = {};
    ::GetSystemDirectoryW(expected, MAX_PATH);
    // The path has to match Win32's own answer exactly; only the comparison of its ending ignores
    // letter case.
    Check(processes.SystemFolder(system) == 0 && system == expected && EndsWithNoCase(system, L"\\system32"),
          "the system folder");
    std::wstring module;
    // The port is linked into this program, so its module is the executable and not a DLL.
    Check(processes.LibraryModulePath(module) == 0 && _wcsicmp(module.c_str(), OwnPath().c_str()) == 0,
          "the module holding the port (here the program itself)");
    Check(processes.PinLibraryModule() == 0, "PinLibraryModule");
}

} // namespace

// A helper started into a job, with the partner it starts into a job of its own (nested in the first),
// is ended whole: by TerminateJob, and by closing the last handle of the kill-on-close job.
void CheckJobs(IDvProcesses& processes, const std::wstring& name) {
    const std::wstring self = OwnPath();
    for (const bool byClose : {false, true}) {
        const std::string how = byClose ? "closing the job" : "TerminateJob";
        const std::wstring prefix = name + (byClose ? L"-close" : L"-terminate");
        const HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, (prefix + L"-ready").c_str());
        const HANDLE nested = ::CreateEventW(nullptr, TRUE, FALSE, (prefix + L"-nested").c_str());
        const HANDLE late = ::CreateEventW(nullptr, TRUE, FALSE, (prefix + L"-late").c_str());
        const DvCreatedObject job = processes.CreateKillOnCloseJob();
        Check(job.handle != 0,
              how + ": a kill-on-close job is created (error " + std::to_string(job.error) + ")");
        DvKernelHandle helper = 0;
        Check(job.handle != 0 &&
                  processes.StartWaitableHelperInJob(self, Quoted(self) + L" child-chain " + prefix,
                                                     job.handle, helper) == 0 &&
                  helper != 0,
              how + ": a helper starts in the job");
        Check(::WaitForSingleObject(ready, 10000) == WAIT_OBJECT_0, how + ": the helper started its partner");
        std::printf("note: %s: the partner %s a job of its own (nested jobs)\n", how.c_str(),
                    ::WaitForSingleObject(nested, 0) == WAIT_OBJECT_0 ? "got" : "did not get");
        // Wine counts a console program's console host too, so "at least the two".
        uint32_t running = 0;
        const bool counted = processes.JobActiveProcesses(job.handle, running) == 0;
        Check(counted && running >= 2, how + ": the job counts the helper and its partner (" +
                                           std::to_string(running) + " processes)");
        const DWORD t0 = ::GetTickCount();
        if (byClose) {
            processes.CloseHandle(job.handle);
        } else {
            Check(processes.TerminateJob(job.handle, 7) == 0, how + ": TerminateJob succeeds");
        }
        uint32_t code = 0;
        const bool ended =
            processes.Wait(helper, 5000) == kDvWaitObject0 && processes.ExitCode(helper, code) == 0;
        Check(ended && (byClose || code == 7),
              how + ": the helper ended (exit code " + std::to_string(code) + ")");
        if (!byClose) {
            while (processes.JobActiveProcesses(job.handle, running) == 0 && running != 0 &&
                   ::GetTickCount() - t0 < 5000) {
                ::Sleep(10);
            }
            Check(running == 0, how + ": no process of the job runs");
            std::printf("note: %s: the job was empty after %lu ms\n", how.c_str(),
                        static_cast<unsigned long>(::GetTickCount() - t0));
            processes.CloseHandle(job.handle);
        }
        Check(::WaitForSingleObject(late, 4000) == WAIT_TIMEOUT,
              how + ": the partner was ended with its helper");
        processes.CloseHandle(helper);
        for (const HANDLE h : {ready, nested, late}) {
            ::CloseHandle(h);
        }
    }
}

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (argc == 4 && mode == L"child-event") {
        return ChildEvent(argv[2], argv[3]);
    }
    if (argc == 4 && mode == L"child-exit") {
        return ChildExit(argv[2], argv[3]);
    }
    if (argc == 3 && mode == L"child-mutex") {
        return ChildMutex(argv[2]);
    }
    if (argc == 3 && mode == L"child-handle") {
        return ChildHandle(argv[2]);
    }
    if (argc == 3 && mode == L"child-chain") {
        return ChildChain(argv[2]);
    }
    if (argc == 3 && mode == L"child-late") {
        return ChildLate(argv[2]);
    }
    const std::unique_ptr<IDvProcesses> processes = DvCreatePlatformProcesses();
    const std::wstring name = L"Local\\swv-processes-check-" + std::to_wstring(::GetCurrentProcessId());
    CheckOwnProcess(*processes);
    CheckChildLife(*processes, name);
    CheckInheritance(*processes, name);
    CheckNamedObjects(*processes, name);
    CheckPlaces(*processes);
    CheckJobs(*processes, name);
    return g_failures;
}
