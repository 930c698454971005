/*
 * Runs whole simulated processes on one simulated computer, so that ending a process cuts off its
 * file calls and its log together. CDvLabComputer holds what they share and registers the program
 * that runs when rundll32.exe is started. CDvLabSystemProcess joins one kernel process to its own
 * view of the files, environment, display and log. The kernel process is the single source for
 * whether it is alive. Processes enter themselves in the computer's list, guarded by its lock, and
 * the computer must outlive them.
 */
#include "lab/display/lab_computer.h"

#include "lab/display/lab_life.h"

#include <utility>

namespace SIGWEAVE {

namespace {

// Folds only A to Z. Other letters, accented ones included, must match exactly in SamePath.
wchar_t Fold(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool SamePath(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return Fold(x) == Fold(y); });
}

// One token of a command line as CommandLineToArgvW reads the first one: quoted (to the next quote) or
// up to the next space. pos moves past it.
std::wstring Token(std::wstring_view line, std::size_t& pos) {
    std::wstring token;
    if (pos < line.size() && line[pos] == L'"') {
        // For "C:\a b.exe" x the token is C:\a b.exe without its quotes, and pos ends on the space
        // after the closing quote. If the closing quote is missing, the token takes the rest of
        // the line.
        const std::size_t end = line.find(L'"', pos + 1);
        token.assign(
            line.substr(pos + 1, end == std::wstring_view::npos ? std::wstring_view::npos : end - pos - 1));
        pos = end == std::wstring_view::npos ? line.size() : end + 1;
        return token;
    }
    const std::size_t end = line.find(L' ', pos);
    token.assign(line.substr(pos, end == std::wstring_view::npos ? std::wstring_view::npos : end - pos));
    pos = end == std::wstring_view::npos ? line.size() : end;
    return token;
}

} // namespace

// The process's view of the drive: the computer's files while it lives, nothing once it is dead. A kill
// due at one of its file calls happens instead of that call.
class CDvLabSystemProcess::CFiles final : public IDvFiles {
public:
    CFiles(IDvFiles& drive, CDvLabSystemProcess& owner) : m_drive(drive), m_owner(owner) {}

    // Only one kill can be pending, so a second call replaces the first. With n = 1 the next call
    // of that kind is hit, and n = 0 cancels.
    void KillAt(DvFileOp op, uint32_t n, uint32_t exitCode) {
        std::lock_guard lock(m_lock);
        m_killOp = op;
        m_killCountdown = n;
        m_killExitCode = exitCode;
    }

    uint32_t GetAttributes(std::wstring_view path, DvFileAttributes& out) override {
        return Enter(DvFileOp::GetAttributes) ? m_drive.GetAttributes(path, out) : kDead;
    }
    uint32_t WriteThrough(std::wstring_view path, std::span<const std::byte> data) override {
        return Enter(DvFileOp::WriteThrough) ? m_drive.WriteThrough(path, data) : kDead;
    }
    uint32_t ReplaceRename(std::wstring_view from, std::wstring_view to) override {
        return Enter(DvFileOp::ReplaceRename) ? m_drive.ReplaceRename(from, to) : kDead;
    }
    uint32_t Read(std::wstring_view path, std::vector<std::byte>& out) override {
        // Cleared before the check, so a dead process does not find an earlier file's content in
        // its buffer.
        out.clear();
        return Enter(DvFileOp::Read) ? m_drive.Read(path, out) : kDead;
    }
    uint32_t ReadAtMost(std::wstring_view path, size_t maxBytes, std::vector<std::byte>& out) override {
        out.clear();
        return Enter(DvFileOp::ReadAtMost) ? m_drive.ReadAtMost(path, maxBytes, out) : kDead;
    }
    uint32_t Delete(std::wstring_view path) override {
        return Enter(DvFileOp::Delete) ? m_drive.Delete(path) : kDead;
    }
    uint32_t AppendText(std::wstring_view path, std::string_view text) override {
        return Enter(DvFileOp::AppendText) ? m_drive.AppendText(path, text) : kDead;
    }
    uint32_t CreateFolder(std::wstring_view path) override {
        return Enter(DvFileOp::CreateFolder) ? m_drive.CreateFolder(path) : kDead;
    }

private:
    // What a call of a process that no longer runs gets; the call never reaches the drive.
    static constexpr uint32_t kDead = kDvErrorGenFailure;

    // Decides whether a file call may go on to the drive. Calls of other kinds do not count
    // towards a pending kill. With n = 2 the first matching call lowers the count to 1 and passes,
    // and the second brings it to 0 and ends the process. The count then stays at 0, so the kill
    // fires once.
    bool Enter(DvFileOp op) {
        bool kill = false;
        uint32_t exitCode = 0;
        {
            std::lock_guard lock(m_lock);
            if (m_killCountdown > 0 && op == m_killOp && --m_killCountdown == 0) {
                kill = true;
                exitCode = m_killExitCode;
            }
        }
        // The kill is made after the lock is released, so the kernel is not entered with m_lock
        // held. The liveness test follows it, which makes this same call the first to fail.
        if (kill) {
            m_owner.Kill(exitCode);
        }
        return m_owner.Alive();
    }

    IDvFiles& m_drive;
    CDvLabSystemProcess& m_owner;
    std::mutex m_lock;
    DvFileOp m_killOp = DvFileOp::WriteThrough;
    uint32_t m_killCountdown = 0;
    uint32_t m_killExitCode = 1;
};

// ---- CDvLabComputer ----

CDvLabComputer::CDvLabComputer(IDvFiles& drive, std::wstring programData)
    : m_drive(drive), m_programData(std::move(programData)),
      m_kernel(std::make_shared<CDvFakeKernel>(&m_clock)) {
    // The kernel keeps a callback that points to this object and calls it for processes started
    // from this path, so the path given here must equal the one a caller launches.
    m_kernel->SetProgram(Rundll32Path(), [this](CDvFakeProcess& process, const std::wstring& commandLine) {
        return RunRundll32(process, commandLine);
    });
}

CDvLabComputer::~CDvLabComputer() {
    // Programs still running use the lock, the entries and the list of runs. Waiting for them here
    // keeps those members alive until the last one has returned. A run left in its message box
    // must be killed first, or this wait does not end.
    m_kernel->JoinPrograms();
}

std::wstring CDvLabComputer::Rundll32Path() const {
    return m_kernel->SystemFolder() + L"\\rundll32.exe";
}

std::wstring CDvLabComputer::LibraryPath() const {
    return m_kernel->LibraryModulePath();
}

void CDvLabComputer::SetRundll32Entry(std::wstring name, Rundll32Entry entry) {
    std::lock_guard lock(m_lock);
    // A second entry under the same name replaces the first. Runs that have already copied the old
    // one carry on with it.
    m_entries[std::move(name)] = std::move(entry);
}

// A run is added when its program returns, so one that is still going is not in this copy.
std::vector<DvLabRun> CDvLabComputer::Runs() {
    std::lock_guard lock(m_lock);
    return m_runs;
}

void CDvLabComputer::SetMissingEntry(DvLabMissingEntry behaviour) {
    std::lock_guard lock(m_lock);
    m_missingEntry = behaviour;
}

// Plays rundll32: splits the command line, runs the matching entry inside a new system process and
// records the outcome. From "C:\r.exe" "C:\a.dll",Go 1 2 it takes module C:\a.dll, entry Go and
// arguments "1 2".
uint32_t CDvLabComputer::RunRundll32(CDvFakeProcess& process, const std::wstring& commandLine) {
    DvLabRun run;
    run.processId = process.CurrentProcessId();
    run.commandLine = commandLine;
    // "<rundll32>" "<module>",Entry arguments
    std::size_t pos = 0;
    (void)Token(commandLine, pos);
    while (pos < commandLine.size() && commandLine[pos] == L' ') {
        ++pos;
    }
    if (pos < commandLine.size() && commandLine[pos] == L'"') {
        run.module = Token(commandLine, pos);
    } else {
        // An unquoted module runs to the comma, not to a space, so a path with spaces stays whole
        // here.
        const std::size_t comma = commandLine.find(L',', pos);
        const std::size_t end = comma == std::wstring::npos ? commandLine.size() : comma;
        run.module = commandLine.substr(pos, end - pos);
        pos = end;
    }
    // Without a comma directly after the module, entry and arguments stay empty.
    if (pos < commandLine.size() && commandLine[pos] == L',') {
        ++pos;
        const std::size_t space = commandLine.find(L' ', pos);
        run.entry = commandLine.substr(pos, space == std::wstring::npos ? std::wstring::npos : space - pos);
        run.arguments = space == std::wstring::npos ? L"" : commandLine.substr(space + 1);
    }

    Rundll32Entry entry;
    {
        // The entry is copied under the lock and called after its release, because the system
        // process made for it takes the same lock to enter itself in the list.
        std::lock_guard lock(m_lock);
        const auto found = m_entries.find(run.entry);
        if (SamePath(run.module, LibraryPath()) && found != m_entries.end()) {
            entry = found->second;
        }
    }
    if (entry) {
        // The child inherits the environment of the process that started it. If no start record
        // matches, parent stays 0.
        uint32_t parent = 0;
        for (const CDvFakeKernel::StartedProcess& started : m_kernel->Started()) {
            if (started.processId == run.processId) {
                parent = started.parentProcessId;
            }
        }
        CDvLabSystemProcess system(*this, process, EnvironmentOf(parent));
        run.dispatched = true;
        run.exitCode = entry(system, run.arguments);
        // The lines are copied while the system process still exists, as it ends with this block.
        run.lines = system.Lines();
    }
    // rundll32 ends with 0 when it cannot find the module or the entry (after its message box).
    bool messageBox = false;
    {
        std::lock_guard lock(m_lock);
        messageBox = !entry && m_missingEntry == DvLabMissingEntry::StaysRunning;
    }
    if (messageBox) {
        // The box waits for a click nobody gives: the wait returns only once the process was ended.
        const DvCreatedObject box = process.CreateNamedEvent(
            L"Local\\lab-rundll32-message-box-" + std::to_wstring(run.processId), true, false);
        // Without a handle there is nothing to wait on, and the run is recorded at once.
        if (box.handle != 0) {
            (void)process.Wait(box.handle, kDvWaitInfinite);
            process.CloseHandle(box.handle);
        }
    }
    std::lock_guard lock(m_lock);
    m_runs.push_back(run);
    return run.exitCode;
}

// Ends the listed processes first and then restarts the machine, so they are told to stop before
// its state changes.
void CDvLabComputer::Reboot(uint32_t exitCode) {
    std::vector<uint32_t> ids;
    {
        // Ids are collected instead of pointers because a process object may be destroyed once the
        // lock is released. Killing outside the lock also leaves its destructor free to take it.
        std::lock_guard lock(m_lock);
        for (CDvLabSystemProcess* process : m_processes) {
            ids.push_back(process->ProcessId());
        }
    }
    for (const uint32_t id : ids) {
        (void)m_kernel->Kill(id, exitCode);
    }
    DvLabReboot(m_machine);
}

std::map<std::wstring, std::wstring, std::less<>> CDvLabComputer::EnvironmentOf(uint32_t processId) {
    std::lock_guard lock(m_lock);
    for (CDvLabSystemProcess* process : m_processes) {
        // A parent that is dead or not in the list passes on nothing, and the child then gets only
        // what Wire adds. The result is a copy, so later changes in the parent do not reach the
        // child.
        if (process->ProcessId() == processId && process->Alive()) {
            return process->Environment().Variables();
        }
    }
    return {};
}

// ---- CDvLabSystemProcess ----

CDvLabSystemProcess::CDvLabSystemProcess(CDvLabComputer& computer, uint32_t processId, uint64_t creationTime,
                                         std::wstring image)
    : m_computer(computer), m_ownKernelProcess(std::make_unique<CDvFakeProcess>(
                                computer.KernelPointer(), processId, creationTime, std::move(image))),
      m_kernelProcess(m_ownKernelProcess.get()), m_processId(processId),
      m_files(std::make_unique<CFiles>(computer.Drive(), *this)), m_environment(processId),
      m_display(computer.Machine(), processId) {
    Wire();
}

CDvLabSystemProcess::CDvLabSystemProcess(CDvLabComputer& computer, CDvFakeProcess& kernelProcess,
                                         const std::map<std::wstring, std::wstring, std::less<>>& inherited)
    : m_computer(computer), m_kernelProcess(&kernelProcess), m_processId(kernelProcess.CurrentProcessId()),
      m_files(std::make_unique<CFiles>(computer.Drive(), *this)), m_environment(m_processId),
      m_display(computer.Machine(), m_processId) {
    // Inherited variables go in before Wire, which sets PROGRAMDATA only if it is missing. A value
    // the parent had changed is therefore kept.
    for (const auto& [name, value] : inherited) {
        m_environment.Set(name, value);
    }
    Wire();
}

// Leaves the list first, so Reboot and EnvironmentOf can no longer find this object, then detaches
// the log callback, which holds a pointer to it.
CDvLabSystemProcess::~CDvLabSystemProcess() {
    {
        std::lock_guard lock(m_computer.m_lock);
        std::erase(m_computer.m_processes, this);
    }
    m_log.ClearHostCallback();
}

// Shared by both constructors. It fills m_system with pointers to this object's own members and to
// the computer's clock, so whoever uses m_system must not outlive either.
void CDvLabSystemProcess::Wire() {
    if (!m_environment.GetVariable(L"PROGRAMDATA")) {
        m_environment.Set(L"PROGRAMDATA", m_computer.ProgramData());
    }
    m_display.BindLife(*m_kernelProcess);
    m_system.clock = &m_computer.Clock();
    m_system.files = m_files.get();
    m_system.environment = &m_environment;
    m_system.processes = m_kernelProcess;
    m_display.Attach(m_system);
    m_system.log = &m_log;
    m_log.SetHostCallback(
        [](void* user, int, const char* text) {
            // The callback is a plain function without captures, so the object comes in through
            // the user pointer given at registration.
            auto* self = static_cast<CDvLabSystemProcess*>(user);
            if (!self->Alive()) {
                return; // a dead process logs nothing
            }
            std::lock_guard lock(self->m_linesLock);
            self->m_lines.emplace_back(text);
        },
        this);
    // Entering the list comes last, so another thread that walks it finds a process that is
    // already wired.
    std::lock_guard lock(m_computer.m_lock);
    m_computer.m_processes.push_back(this);
}

void CDvLabSystemProcess::KillAtFileCall(DvFileOp op, uint32_t n, uint32_t exitCode) {
    m_files->KillAt(op, n, exitCode);
}

// Goes through the kernel by id, the same way Reboot does, so both kinds of kill show up in Alive
// alike.
void CDvLabSystemProcess::Kill(uint32_t exitCode) {
    (void)m_computer.Kernel().Kill(m_processId, exitCode);
}

bool CDvLabSystemProcess::Alive() const {
    return m_kernelProcess->Running();
}

std::vector<std::string> CDvLabSystemProcess::Lines() {
    // Lines logged before a kill stay readable afterwards. The lock is needed because the log
    // callback may append from another thread.
    std::lock_guard lock(m_linesLock);
    return m_lines;
}

} // namespace SIGWEAVE
