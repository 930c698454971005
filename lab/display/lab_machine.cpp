/*
 * Keeps the shared state of the simulated display machine and passes each simulated call through
 * one gate. Call lands due effects, counts the call, applies faults and then runs the call's own
 * code; Write wraps Call with a log, checks on the target and an optional kill of the process.
 * Effects wait in one list, due either at a clock tick or after a number of calls. One lock guards
 * the state and may be taken again by its holder; its last release publishes a small copy, from
 * which monitor lookups can answer without that lock.
 */
#include "lab/display/lab_machine.h"

#include "lab/display/lab_process.h"

#include <algorithm>
#include <optional>

namespace SIGWEAVE {

namespace {

// Folds only A to Z, independent of the locale; other letters must match exactly.
wchar_t Fold(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// The sizes are compared first because std::equal reads as many characters from b as a has.
bool SameName(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return Fold(x) == Fold(y); });
}

// Windows' display changes: a monitor lookup may wait for these (knobs.monitorLookupWaitsForDisplayChange).
bool WindowsDisplayChange(DvLabCall call) {
    return call == DvLabCall::ChangeDisplaySettingsEx || call == DvLabCall::SetAdvancedColorState ||
           call == DvLabCall::SetHdrState || call == DvLabCall::SetWcgState;
}

// One counter per thread, so a test can tell whether its own thread had to wait.
thread_local uint64_t t_lockWaits = 0;

} // namespace

// Tries first, so that only a lock held by another thread counts as a wait; taking it again on the
// same thread succeeds at once. m_depth changes only while the mutex is held.
void CDvLabMachineLock::lock() {
    if (!m_mutex.try_lock()) {
        ++t_lockWaits;
        m_mutex.lock();
    }
    ++m_depth;
}

bool CDvLabMachineLock::try_lock() {
    if (!m_mutex.try_lock()) {
        return false;
    }
    ++m_depth;
    return true;
}

// Publishes only at the outermost release and before the mutex goes. Lookups thus see the result
// of a whole locked section, not a state halfway through it, and no other thread can change the
// lists while they are copied.
void CDvLabMachineLock::unlock() {
    if (--m_depth == 0) {
        m_machine.PublishMonitors();
    }
    m_mutex.unlock();
}

uint64_t CDvLabMachineLock::WaitsOfThisThread() {
    return t_lockWaits;
}

const char* DvLabCallName(DvLabCall call) {
    // Indexed by the enum's value, so the order must be the enum's. The assert below catches a
    // missing name, but not two that are swapped.
    static constexpr const char* kNames[] = {
        "LoadModule",
        "NvAPI_Initialize",
        "NvAPI_Unload",
        "NvAPI_DISP_GetDisplayIdByDisplayName",
        "NvAPI_Disp_GetHdrCapabilities",
        "NvAPI_Disp_HdrColorControl",
        "NvAPI_Disp_ColorControl",
        "NvAPI_Disp_GetOutputMode",
        "NvAPI_DISP_GetTiming",
        "NvAPI_DISP_TryCustomDisplay",
        "NvAPI_DISP_RevertCustomDisplayTrial",
        "NvAPI_SYS_GetDriverAndBranchVersion",
        "NvAPI_DISP_GetEdidData",
        "NvAPI_Disp_InfoFrameControl",
        "GetDisplayConfigBufferSizes",
        "QueryDisplayConfig",
        "GetSourceName",
        "GetTargetName",
        "GetAdvancedColorInfo",
        "GetAdvancedColorInfo2",
        "SetAdvancedColorState",
        "SetHdrState",
        "SetWcgState",
        "EnumDisplaySettingsW",
        "ChangeDisplaySettingsExW",
        "EnumDisplayDevicesW",
        "GetMonitorInfoW",
        "DxgiOutputs",
        "RtlGetVersion",
        "ReadUbr",
        "Sha256",
    };
    static_assert(std::size(kNames) == static_cast<std::size_t>(DvLabCall::Count));
    const auto index = static_cast<std::size_t>(call);
    return index < std::size(kNames) ? kNames[index] : "?";
}

// Windows HDR hides the stored mode without changing it: hdrMode 7 reads as the HDR10 mode while
// hdrOn is set, and as 7 again afterwards.
uint32_t DvLabHdrModeAsRead(const CDvLabMachine& machine, const DvLabTarget& target) {
    if (target.hdrOn) {
        return kDvLabHdrModeUhda; // Windows HDR runs the driver's HDR10 mode
    }
    if (target.hdrMode == kDvLabHdrModeSdr && machine.knobs.mode4ReadsBackAs == DvLabMode4ReadBack::Zero) {
        return kDvLabHdrModeOff;
    }
    return target.hdrMode;
}

// While a stale value is held it wins over the real state, which is how a late change of the
// output mode stays invisible until the value is reset.
uint32_t DvLabOutputModeAsRead(const DvLabTarget& target) {
    if (target.staleOutputMode) {
        return *target.staleOutputMode;
    }
    return target.hdrOn ? kDvLabOutputModeHdr10 : target.outputMode;
}

// Windows reports the 1000/1001 rates as whole numbers rounded down, so 23 stands for 24000 /
// 1.001 = 23976 mHz. Other rates are exact: 50 gives 50000.
uint32_t DvLabMilliHzOfWindowsRate(uint32_t hz) {
    switch (hz) {
    case 23:
        return 23976;
    case 29:
        return 29970;
    case 59:
        return 59940;
    default:
        return hz * 1000;
    }
}

// The last field is the tag; a plain desktop mode carries none.
DvLabTiming DvLabDesktopTiming(const DvDevModeW& desktop) {
    return {desktop.Width(), desktop.Height(), DvLabMilliHzOfWindowsRate(desktop.Frequency()), 0};
}

DvDevModeW DvLabDesktopMode(uint32_t width, uint32_t height, uint32_t hz, bool interlaced) {
    DvDevModeW mode;
    mode.SetDmSize(static_cast<uint16_t>(DvDevModeW::kSize));
    // The mask tells which members count. The display flags are among them even when 0, so a
    // progressive mode is stated rather than left open.
    mode.SetDmFields(DvDevModeW::kFieldBitsPerPel | DvDevModeW::kFieldPelsWidth |
                     DvDevModeW::kFieldPelsHeight | DvDevModeW::kFieldDisplayFlags |
                     DvDevModeW::kFieldDisplayFrequency);
    DvLeWriter(mode.MutableBytes()).U32(DvDevModeW::kDmBitsPerPel, 32);
    mode.SetWidth(width);
    mode.SetHeight(height);
    mode.SetFrequency(hz);
    mode.SetDisplayFlags(interlaced ? DvDevModeW::kDisplayFlagInterlaced : 0);
    return mode;
}

CDvLabMachine::CDvLabMachine() = default;

// The index returned is what paths and the other methods use to name the source.
std::size_t CDvLabMachine::AddSource(DvLabSource source) {
    std::lock_guard lock(m_lock);
    sources.push_back(std::move(source));
    return sources.size() - 1;
}

std::size_t CDvLabMachine::AddTarget(DvLabTarget target) {
    std::lock_guard lock(m_lock);
    targets.push_back(std::move(target));
    return targets.size() - 1;
}

void CDvLabMachine::AddPath(std::size_t source, std::size_t target) {
    std::lock_guard lock(m_lock);
    paths.push_back({source, target});
}

void CDvLabMachine::RenameSource(std::size_t source, std::wstring gdiName) {
    std::lock_guard lock(m_lock);
    sources.at(source).gdiName = std::move(gdiName);
}

// Made from the index alone: source 0 gives 0x10001, source 1 gives 0x10002, so no handle is null.
// It is only compared, not followed as a pointer.
void* CDvLabMachine::MonitorHandle(std::size_t source) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(0x10001 + source));
}

void CDvLabMachine::AddFault(DvLabFault fault) {
    std::lock_guard lock(m_lock);
    // The countdown is kept beside the fault, whose own occurrence stays as given, because 0 there
    // means that the fault fires at each call.
    const uint32_t left = fault.occurrence;
    m_faults.emplace_back(std::move(fault), left);
}

void CDvLabMachine::ClearFaults() {
    std::lock_guard lock(m_lock);
    m_faults.clear();
}

std::vector<DvLabWrite> CDvLabMachine::Writes() {
    std::lock_guard lock(m_lock);
    return m_writes;
}

void CDvLabMachine::ClearWrites() {
    std::lock_guard lock(m_lock);
    m_writes.clear();
}

// Reads an atomic counter without the machine's lock, so it does not wait for a running call.
uint64_t CDvLabMachine::CallCount(DvLabCall call) {
    return m_calls.at(static_cast<std::size_t>(call)).load();
}

void CDvLabMachine::PublishMonitors() {
    // Taken while the machine's lock is held. The lookup beside it takes only this one, so the two
    // cannot block each other in a circle.
    std::lock_guard list(m_monitorLock);
    m_monitors.names.resize(sources.size());
    // At most 31 characters are copied, which leaves the last of the 32 units for a terminating
    // zero.
    for (std::size_t s = 0; s < sources.size(); ++s) {
        (void)DvUnitsFromWide(std::wstring_view(sources[s].gdiName).substr(0, 31), m_monitors.names[s]);
    }
    // Set while a fault or a counted effect waits for the monitor lookup. The lookup must then
    // take the full way, since the copy cannot run either.
    m_monitors.armed =
        std::any_of(m_faults.begin(), m_faults.end(),
                    [](const auto& fault) { return fault.first.call == DvLabCall::GetMonitorDeviceName; }) ||
        std::any_of(m_effects.begin(), m_effects.end(), [](const Effect& effect) {
            return !effect.dueTick && effect.call == DvLabCall::GetMonitorDeviceName;
        });
    // Reset before the search, or a tick from an effect that has already landed would remain the
    // earliest.
    m_monitors.earliestTimedEffect.reset();
    for (const Effect& effect : m_effects) {
        if (effect.dueTick &&
            (!m_monitors.earliestTimedEffect || *effect.dueTick < *m_monitors.earliestTimedEffect)) {
            m_monitors.earliestTimedEffect = effect.dueTick;
        }
    }
    m_monitors.clock = m_clock;
    m_monitors.waitForDisplayChanges = knobs.monitorLookupWaitsForDisplayChange;
}

// Answers a monitor lookup without a full call. True means found, false means an unknown monitor
// or a dead process, and nullopt means that the caller must go through the machine. With held set,
// the thread already owns the machine's lock and the live state is read, as the published copy may
// be behind it.
std::optional<bool> CDvLabMachine::LookUpMonitorAside(CDvLabProcess& process, void* monitor,
                                                      std::array<char16_t, 32>& gdiName, bool held) {
    if (held) {
        // The state as it is, unless the lookup's faults, counted effects or due effects must run.
        const bool plain = std::none_of(m_faults.begin(), m_faults.end(),
                                        [](const auto& fault) {
                                            return fault.first.call == DvLabCall::GetMonitorDeviceName;
                                        }) &&
                           std::none_of(m_effects.begin(), m_effects.end(), [](const Effect& effect) {
                               return effect.dueTick || effect.call == DvLabCall::GetMonitorDeviceName;
                           });
        // A timed effect rules out the short way here even before its tick, as no clock is read in
        // this branch.
        if (!plain) {
            return std::nullopt;
        }
        if (process.Dead()) {
            return false;
        }
        // Counted only once the answer is certain to come from here. A nullopt above leaves the
        // count alone, so that the full call can count it without doubling.
        m_calls.at(static_cast<std::size_t>(DvLabCall::GetMonitorDeviceName)).fetch_add(1);
        for (std::size_t s = 0; s < sources.size(); ++s) {
            if (MonitorHandle(s) == monitor) {
                (void)DvUnitsFromWide(std::wstring_view(sources[s].gdiName).substr(0, 31), gdiName);
                return true;
            }
        }
        return false;
    }
    std::lock_guard list(m_monitorLock);
    // Falls back as soon as the earliest effect is due: with one due at tick 500 the copy still
    // answers at 499, but not at 500. With a timed effect and no clock it falls back too.
    if ((m_monitors.waitForDisplayChanges && m_displayChangesRunning.load() != 0) || m_monitors.armed ||
        (m_monitors.earliestTimedEffect &&
         (m_monitors.clock == nullptr || *m_monitors.earliestTimedEffect <= m_monitors.clock->TickMs()))) {
        return std::nullopt;
    }
    if (process.Dead()) {
        return false;
    }
    m_calls.at(static_cast<std::size_t>(DvLabCall::GetMonitorDeviceName)).fetch_add(1);
    for (std::size_t s = 0; s < m_monitors.names.size(); ++s) {
        if (MonitorHandle(s) == monitor) {
            gdiName = m_monitors.names[s];
            return true;
        }
    }
    return false;
}

std::vector<std::string> CDvLabMachine::Violations() {
    std::lock_guard lock(m_lock);
    return m_violations;
}

void CDvLabMachine::SetViolationHandler(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(m_lock);
    m_violationHandler = std::move(handler);
}

// Takes no lock itself. Write calls it with the machine's lock held, so the handler runs under
// that lock.
void CDvLabMachine::Violation(const std::string& text) {
    m_violations.push_back(text);
    if (m_violationHandler) {
        m_violationHandler(text);
    }
}

// Only targets on NVIDIA adapters are found, and id 0 matches none. The pointer leads into the
// targets vector and is good only until a target is added.
DvLabTarget* CDvLabMachine::TargetByDisplayId(uint32_t displayId) {
    if (displayId == 0) {
        return nullptr;
    }
    for (DvLabTarget& target : targets) {
        if (target.displayId == displayId && target.nvidia) {
            return &target;
        }
    }
    return nullptr;
}

// Keeps the order and any repeats but drops unknown ids, so callers compare the size with count to
// find a bad id. A null list gives an empty result whatever the count.
std::vector<std::size_t> CDvLabMachine::TargetsOfDisplayIds(const uint32_t* displayIds, uint32_t count) {
    std::vector<std::size_t> found;
    for (uint32_t i = 0; displayIds != nullptr && i < count; ++i) {
        if (DvLabTarget* target = TargetByDisplayId(displayIds[i])) {
            // The distance from the start of the vector is the index.
            found.push_back(static_cast<std::size_t>(target - targets.data()));
        }
    }
    return found;
}

std::size_t CDvLabMachine::SourceByName(std::wstring_view gdiName) {
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (SameName(sources[i].gdiName, gdiName)) {
            return i;
        }
    }
    return npos;
}

// Adapter and id must both match, because ids are unique only within one adapter.
std::size_t CDvLabMachine::TargetIndex(const DvLuid& adapter, uint32_t targetId) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (targets[i].adapterId == adapter && targets[i].targetId == targetId) {
            return i;
        }
    }
    return npos;
}

std::size_t CDvLabMachine::SourceIndex(const DvLuid& adapter, uint32_t sourceId) {
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (sources[i].adapterId == adapter && sources[i].sourceId == sourceId) {
            return i;
        }
    }
    return npos;
}

std::vector<std::size_t> CDvLabMachine::TargetsOfName(std::wstring_view gdiName) {
    std::vector<std::size_t> found;
    for (const DvLabPath& path : paths) {
        // One source can show several targets, and each is listed once, in the order of the paths.
        if (SameName(sources.at(path.source).gdiName, gdiName) &&
            std::find(found.begin(), found.end(), path.target) == found.end()) {
            found.push_back(path.target);
        }
    }
    return found;
}

// The clock must stay alive while it is set, because later calls and lookups read it. With none
// set, timed effects that are already waiting do not land.
void CDvLabMachine::SetClock(IDvClock* clock) {
    std::lock_guard lock(m_lock);
    m_clock = clock;
}

void CDvLabMachine::ScheduleAfterMs(uint64_t ms, std::string name,
                                    std::function<void(CDvLabMachine&)> change) {
    std::lock_guard lock(m_lock);
    // Without a clock there is no later, so the change happens at once, inside the caller's own
    // call.
    if (m_clock == nullptr || ms == 0) {
        change(*this);
        return;
    }
    Effect effect;
    effect.name = std::move(name);
    effect.dueTick = m_clock->TickMs() + ms;
    // Decides between effects due at the same tick: the one scheduled first lands first.
    effect.order = ++m_effectOrder;
    effect.change = std::move(change);
    m_effects.push_back(std::move(effect));
}

// The k-th call from now lands the change, after that call has run. If it is scheduled from within
// a call of the same kind, that call already counts as the first.
void CDvLabMachine::ScheduleAfterCalls(DvLabCall call, uint32_t k, std::string name,
                                       std::function<void(CDvLabMachine&)> change) {
    std::lock_guard lock(m_lock);
    if (k == 0) {
        change(*this);
        return;
    }
    Effect effect;
    effect.name = std::move(name);
    effect.call = call;
    effect.callsLeft = k;
    effect.order = ++m_effectOrder;
    effect.change = std::move(change);
    m_effects.push_back(std::move(effect));
}

std::vector<std::string> CDvLabMachine::PendingEffects() {
    std::lock_guard lock(m_lock);
    std::vector<std::string> names;
    for (const Effect& effect : m_effects) {
        names.push_back(effect.name);
    }
    return names;
}

void CDvLabMachine::ClearPendingEffects() {
    std::lock_guard lock(m_lock);
    m_effects.clear();
}

void CDvLabMachine::LandDueEffects() {
    std::lock_guard lock(m_lock);
    LandDueEffectsLocked();
}

void CDvLabMachine::LandDueEffectsLocked() {
    if (m_clock == nullptr) {
        return;
    }
    // Read once, so all effects in this pass are judged against the same moment.
    const uint64_t now = m_clock->TickMs();
    while (true) {
        // The earliest due effect first (the earlier scheduled among equals); an effect may schedule more.
        auto next = m_effects.end();
        for (auto it = m_effects.begin(); it != m_effects.end(); ++it) {
            if (it->dueTick && *it->dueTick <= now &&
                (next == m_effects.end() || *it->dueTick < *next->dueTick ||
                 (*it->dueTick == *next->dueTick && it->order < next->order))) {
                next = it;
            }
        }
        if (next == m_effects.end()) {
            return;
        }
        // Moved out and erased before it runs, since a change may schedule another effect, and
        // growing the list would invalidate the iterator.
        const std::function<void(CDvLabMachine&)> change = std::move(next->change);
        m_effects.erase(next);
        change(*this);
    }
}

void CDvLabMachine::CountCallEffectsLocked(DvLabCall call) {
    // Collected first and run after the loop, because a change may alter the effect list. An
    // effect that one of them schedules starts counting with the next call.
    std::vector<std::function<void(CDvLabMachine&)>> due;
    for (auto it = m_effects.begin(); it != m_effects.end();) {
        // The countdown sits last in the condition, so only an untimed effect for this very call
        // is counted down.
        if (!it->dueTick && it->call == call && --it->callsLeft == 0) {
            due.push_back(std::move(it->change));
            it = m_effects.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& change : due) {
        change(*this);
    }
}

// The order is fixed: effects that are due, the count, the faults' before hooks, the call itself
// or a forced status, the after hooks, and last the effects counted in calls. A dead process gets
// deadStatus, and its call is neither counted nor able to use up a fault.
int64_t CDvLabMachine::Call(CDvLabProcess& process, DvLabCall call, void* answer,
                            const std::function<int64_t()>& run, int64_t deadStatus) {
    std::lock_guard lock(m_lock);
    if (process.Dead()) {
        return deadStatus;
    }
    LandDueEffectsLocked();
    m_calls.at(static_cast<std::size_t>(call)).fetch_add(1);
    // Held apart from m_faults, so that a hook may add or clear faults while these are being
    // worked through.
    std::vector<DvLabFault> fired;
    for (auto it = m_faults.begin(); it != m_faults.end();) {
        if (it->first.call != call) {
            ++it;
        } else if (it->first.occurrence == 0) {
            fired.push_back(it->first);
            // A fault with occurrence 0 stays for the next call. One with occurrence 3 lets two
            // calls pass, fires at the third and is removed.
            ++it;
        } else if (--it->second == 0) {
            fired.push_back(std::move(it->first));
            it = m_faults.erase(it);
        } else {
            ++it;
        }
    }
    std::optional<int64_t> forced;
    for (const DvLabFault& fault : fired) {
        if (fault.before) {
            fault.before(*this);
        }
        if (fault.status) {
            forced = fault.status;
        }
    }
    // A forced status replaces the call, so run does not change anything. Where several faults
    // force one, the last wins.
    const int64_t result = forced ? *forced : run();
    for (const DvLabFault& fault : fired) {
        if (fault.after) {
            fault.after(*this, answer);
        }
    }
    CountCallEffectsLocked(call);
    return result;
}

void CDvLabMachine::KillAtWrite(uint64_t n, uint32_t exitCode, DvLabKillPoint point) {
    std::lock_guard lock(m_lock);
    // Counted from the writes made so far: after 5 writes, n = 2 picks write 7. n = 0 disarms the
    // kill.
    m_killAtWrite = n == 0 ? 0 : m_writeNumber + n;
    m_killExitCode = exitCode;
    m_killPoint = point;
}

void CDvLabMachine::ExpectWritesTo(std::wstring devicePath) {
    std::lock_guard lock(m_lock);
    m_expectedPath = std::move(devicePath);
}

void CDvLabMachine::SetWriteObserver(std::function<void(const DvLabWrite&)> observer) {
    std::lock_guard lock(m_lock);
    m_writeObserver = std::move(observer);
}

// Numbers and checks the write, runs it through Call and logs it. The checks only report: a write
// to the wrong television still goes ahead. The lock is held throughout, so the numbers in the log
// rise without gaps from other threads.
int64_t CDvLabMachine::Write(CDvLabProcess& process, DvLabCall call, const std::vector<std::size_t>& written,
                             const std::string& detail, void* answer, const std::function<int64_t()>& run,
                             int64_t deadStatus) {
    std::lock_guard lock(m_lock);
    if (process.Dead()) {
        return deadStatus;
    }
    DvLabWrite record;
    record.number = ++m_writeNumber;
    record.processId = process.ProcessId();
    record.call = call;
    record.detail = detail;
    // all_of is true for an empty list, so the first test is needed to keep a write with no known
    // target from passing as re-bound.
    record.rebound = !written.empty() && std::all_of(written.begin(), written.end(), [&](std::size_t target) {
        return process.Rebound(target);
    });
    // Only the first target is named in the record, while the check on the expected television
    // below looks at all of them.
    if (!written.empty()) {
        record.displayId = targets.at(written.front()).displayId;
        record.devicePath = targets.at(written.front()).tv.devicePath;
    }
    const std::string what = std::string("process ") + std::to_string(process.ProcessId()) + " wrote " +
                             DvLabCallName(call) + " (" + detail + ") to display id " +
                             std::to_string(record.displayId);
    if (process.RebindRequired() && !record.rebound) {
        Violation(what + " without re-binding its physical target first");
    }
    // An empty expected path switches this check off.
    if (!m_expectedPath.empty()) {
        for (const std::size_t target : written) {
            if (!SameName(targets.at(target).tv.devicePath, m_expectedPath)) {
                Violation(what + ", " + DvUtf8FromWide(targets.at(target).tv.devicePath) +
                          ", not the expected television " + DvUtf8FromWide(m_expectedPath));
            }
        }
    }
    const bool killed = m_killAtWrite != 0 && record.number == m_killAtWrite;
    // The process dies before the call runs. The write is logged as not landed, the call is not
    // counted, and the observer is not told.
    if (killed && m_killPoint == DvLabKillPoint::BeforeWrite) {
        m_killAtWrite = 0;
        process.Die(m_killExitCode);
        record.result = deadStatus;
        record.landed = false;
        m_writes.push_back(std::move(record));
        return deadStatus;
    }
    {
        // Lowers the counter on leaving the block, also when the call throws; otherwise waiting
        // monitor lookups would be held back from then on.
        struct Running {
            std::atomic<uint32_t>* count;
            ~Running() {
                if (count != nullptr) {
                    count->fetch_sub(1);
                }
            }
        } running{WindowsDisplayChange(call) ? &m_displayChangesRunning : nullptr};
        // Raised before the call starts, because lookups on other threads read the counter without
        // the machine's lock.
        if (running.count != nullptr) {
            running.count->fetch_add(1);
        }
        record.result = Call(process, call, answer, run, deadStatus);
    }
    m_writes.push_back(record);
    process.OnWrite();
    // At the other kill point the change has landed and is logged, and only then does the process
    // die. The number is cleared first, so the kill happens once.
    if (killed) {
        m_killAtWrite = 0;
        process.Die(m_killExitCode);
    }
    if (m_writeObserver) {
        m_writeObserver(record);
    }
    return record.result;
}

} // namespace SIGWEAVE
