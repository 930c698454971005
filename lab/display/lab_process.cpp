/*
 * Gives each simulated process its own set of plain driver function pointers and routes every call
 * through them back to that process. LoadModule hands out the process itself as module handle,
 * QueryInterfaceEntry exchanges the handle for the query function of the process's slot, and that
 * function hands out the slot's entry points by interface id. NvCall and NvWrite wrap a driver
 * operation as a machine call that needs prior initialization. The machine's lock guards the life
 * and re-bind state, while a separate lock covers claiming and freeing slots.
 */
#include "lab/display/lab_process.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace SIGWEAVE {

namespace {

// The driver's entry points are plain function pointers: each process owns one slot, and the functions
// of slot S route to the process in it.
std::array<std::atomic<CDvLabProcess*>, kDvLabProcessSlots> g_slots{};
// Makes the search for an empty slot and the store into it one step. The routed functions read
// slots without this lock, which is why the slots are atomics.
std::mutex g_slotLock;

// The slot number is a template argument because a plain function pointer carries no context: each
// S yields functions of its own, and the address alone tells which process is meant.
template <std::size_t S>
struct DvLabSlot {
    // Read afresh on each call, so a function pointer belongs to the slot and not to one process:
    // kept after its process is gone, it finds null or whichever process claimed the slot next.
    static CDvLabProcess* P() { return g_slots[S].load(); }

    // An empty slot answers as a missing library here, where the other entry points answer as an
    // uninitialized driver.
    static int32_t Initialize() { return P() ? P()->NvInitialize() : kDvLabNvLibraryNotFound; }
    static int32_t Unload() { return P() ? P()->NvUnload() : kDvLabNvApiNotInitialized; }
    static int32_t GetDisplayIdByDisplayName(const char* name, uint32_t* id) {
        return P() ? P()->NvGetDisplayIdByDisplayName(name, id) : kDvLabNvApiNotInitialized;
    }
    static int32_t GetHdrCapabilities(uint32_t id, DvNvHdrCapabilities* caps) {
        return P() ? P()->NvGetHdrCapabilities(id, caps) : kDvLabNvApiNotInitialized;
    }
    static int32_t HdrColorControl(uint32_t id, DvNvHdrColorData* data) {
        return P() ? P()->NvHdrColorControl(id, data) : kDvLabNvApiNotInitialized;
    }
    static int32_t ColorControl(uint32_t id, DvNvColorData* data) {
        return P() ? P()->NvColorControl(id, data) : kDvLabNvApiNotInitialized;
    }
    static int32_t GetOutputMode(uint32_t id, uint32_t* mode) {
        return P() ? P()->NvGetOutputMode(id, mode) : kDvLabNvApiNotInitialized;
    }
    static int32_t GetTiming(uint32_t id, DvNvTimingInput* input, DvNvTiming* timing) {
        return P() ? P()->NvGetTiming(id, input, timing) : kDvLabNvApiNotInitialized;
    }
    static int32_t TryCustomDisplay(uint32_t* ids, uint32_t count, DvNvCustomDisplay* custom) {
        return P() ? P()->NvTryCustomDisplay(ids, count, custom) : kDvLabNvApiNotInitialized;
    }
    static int32_t RevertCustomDisplayTrial(uint32_t* ids, uint32_t count) {
        return P() ? P()->NvRevertCustomDisplayTrial(ids, count) : kDvLabNvApiNotInitialized;
    }
    static int32_t GetDriverAndBranchVersion(uint32_t* version, char* branch) {
        return P() ? P()->NvGetDriverAndBranchVersion(version, branch) : kDvLabNvApiNotInitialized;
    }
    static int32_t GetEdidData(uint32_t id, DvNvEdidData* edid, uint32_t* flag) {
        return P() ? P()->NvGetEdidData(id, edid, flag) : kDvLabNvApiNotInitialized;
    }
    static int32_t InfoFrameControl(uint32_t id, DvNvInfoFrameData* data) {
        return P() ? P()->NvInfoFrameControl(id, data) : kDvLabNvApiNotInitialized;
    }

    // The signature is lost in the cast to void*, so the caller must cast back to the exact type
    // of the function behind the id. Whether the process is dead or the machine lacks the entry is
    // checked in QueryInterface, before this runs.
    static void* Entry(uint32_t id) {
        switch (id) {
        case kDvLabIdInitialize:
            return reinterpret_cast<void*>(&Initialize);
        case kDvLabIdUnload:
            return reinterpret_cast<void*>(&Unload);
        case kDvLabIdGetDisplayIdByDisplayName:
            return reinterpret_cast<void*>(&GetDisplayIdByDisplayName);
        case kDvLabIdGetHdrCapabilities:
            return reinterpret_cast<void*>(&GetHdrCapabilities);
        case kDvLabIdHdrColorControl:
            return reinterpret_cast<void*>(&HdrColorControl);
        case kDvLabIdColorControl:
            return reinterpret_cast<void*>(&ColorControl);
        case kDvLabIdGetOutputMode:
            return reinterpret_cast<void*>(&GetOutputMode);
        case kDvLabIdGetTiming:
            return reinterpret_cast<void*>(&GetTiming);
        case kDvLabIdTryCustomDisplay:
            return reinterpret_cast<void*>(&TryCustomDisplay);
        case kDvLabIdRevertCustomDisplayTrial:
            return reinterpret_cast<void*>(&RevertCustomDisplayTrial);
        case kDvLabIdGetDriverAndBranchVersion:
            return reinterpret_cast<void*>(&GetDriverAndBranchVersion);
        case kDvLabIdGetEdidData:
            return reinterpret_cast<void*>(&GetEdidData);
        case kDvLabIdInfoFrameControl:
            return reinterpret_cast<void*>(&InfoFrameControl);
        default:
            return nullptr;
        }
    }
    // Goes through the process instead of straight to Entry, so that its death and the machine's
    // missing entries count.
    static void* Query(uint32_t id) { return P() ? P()->QueryInterface(id) : nullptr; }
};

// Expands the pack into one pointer per slot in index order, which turns a run-time slot number
// into a compile-time S: element 5 is the Entry of DvLabSlot<5>.
template <std::size_t... S>
constexpr auto EntryTable(std::index_sequence<S...>) {
    return std::array<void* (*)(uint32_t), sizeof...(S)>{&DvLabSlot<S>::Entry...};
}
template <std::size_t... S>
constexpr auto QueryTable(std::index_sequence<S...>) {
    return std::array<DvNvQueryInterfaceFn, sizeof...(S)>{&DvLabSlot<S>::Query...};
}
constexpr auto kEntries = EntryTable(std::make_index_sequence<kDvLabProcessSlots>{});
constexpr auto kQueries = QueryTable(std::make_index_sequence<kDvLabProcessSlots>{});

// Takes the lowest free slot: with 0 and 2 held, the next process gets 1. When all are held it
// throws out of the constructor, and no slot has been changed.
std::size_t ClaimSlot(CDvLabProcess* process) {
    std::lock_guard lock(g_slotLock);
    for (std::size_t i = 0; i < g_slots.size(); ++i) {
        if (g_slots[i].load() == nullptr) {
            g_slots[i].store(process);
            return i;
        }
    }
    throw std::runtime_error("display lab: more simulated processes than routing slots");
}

} // namespace

CDvLabProcess::CDvLabProcess(CDvLabMachine& machine, uint32_t processId)
    : m_machine(machine), m_processId(processId), m_slot(ClaimSlot(this)) {}

CDvLabProcess::~CDvLabProcess() {
    std::lock_guard lock(g_slotLock);
    g_slots[m_slot].store(nullptr);
}

// Stores pointers to this object, so the process must outlive the context's use of both ports.
void CDvLabProcess::Attach(DvSystem& system) {
    system.nvapi = this;
    system.display = this;
}

void CDvLabProcess::RequireRebind(bool on) {
    std::lock_guard lock(m_machine.Lock());
    m_requireRebind = on;
}

void CDvLabProcess::KillAfterWrites(uint32_t n, uint32_t exitCode) {
    std::lock_guard lock(m_machine.Lock());
    m_writesUntilDeath = n;
    m_deathExitCode = exitCode;
}

void CDvLabProcess::BindLife(CDvFakeProcess& kernelProcess) {
    std::lock_guard lock(m_machine.Lock());
    m_life = &kernelProcess;
}

// Takes no lock and reads only the two atomics. A process never bound to a kernel process is dead
// only through its own flag.
bool CDvLabProcess::Dead() const {
    const CDvFakeProcess* life = m_life.load();
    return m_dead.load() || (life != nullptr && !life->Running());
}

// OnWrite can get here while the machine's lock is already held, so that lock must allow its owner
// to take it again. The flag is set before the kernel process is killed, so Dead() is already true
// during the kill.
void CDvLabProcess::Die(uint32_t exitCode) {
    std::lock_guard lock(m_machine.Lock());
    m_dead = true;
    if (CDvFakeProcess* life = m_life.load(); life != nullptr) {
        (void)life->Kernel().Kill(life->CurrentProcessId(), exitCode);
    }
}

// Creates an empty record on a thread's first use; the const lookup below only searches, so
// checking the rule leaves no record behind.
CDvLabProcess::Rebinding& CDvLabProcess::ThreadRebinding() {
    return m_rebinding[std::this_thread::get_id()];
}

const CDvLabProcess::Rebinding* CDvLabProcess::FindThreadRebinding() const {
    const auto found = m_rebinding.find(std::this_thread::get_id());
    return found == m_rebinding.end() ? nullptr : &found->second;
}

// The last argument, 0, is the answer for a dead process, so death and an absent driver both end
// in a null handle.
void* CDvLabProcess::LoadModule() {
    std::lock_guard lock(m_machine.Lock());
    const int64_t installed = m_machine.Call(
        *this, DvLabCall::LoadModule, nullptr, [&]() -> int64_t { return m_machine.driverInstalled ? 1 : 0; },
        0);
    // The handle only has to be stable and non-null; the process itself serves.
    return installed == 1 ? static_cast<void*>(this) : nullptr;
}

// Another process's handle is refused, because its entry points would route to a different slot.
DvNvQueryInterfaceFn CDvLabProcess::QueryInterfaceEntry(void* module) {
    return module == static_cast<void*>(this) ? kQueries[m_slot] : nullptr;
}

// A dead process and a listed missing entry get the same null as an unknown id. Pointers handed
// out earlier are not withdrawn.
void* CDvLabProcess::QueryInterface(uint32_t interfaceId) {
    std::lock_guard lock(m_machine.Lock());
    if (Dead() || std::find(m_machine.missingEntries.begin(), m_machine.missingEntries.end(), interfaceId) !=
                      m_machine.missingEntries.end()) {
        return nullptr;
    }
    return kEntries[m_slot](interfaceId);
}

// Tested inside the machine call, so a call from an uninitialized process still passes through the
// machine before it gets its status.
int64_t CDvLabProcess::RunInitialized(const std::function<int64_t()>& body) {
    return m_initializations > 0 ? body() : kDvLabNvApiNotInitialized;
}

int32_t CDvLabProcess::NvCall(DvLabCall call, void* answer, const std::function<int64_t()>& body) {
    return static_cast<int32_t>(m_machine.Call(
        *this, call, answer, [&] { return RunInitialized(body); }, kDvLabNvError));
}

int32_t CDvLabProcess::NvWrite(DvLabCall call, const std::vector<std::size_t>& written,
                               const std::string& detail, void* answer,
                               const std::function<int64_t()>& body) {
    return static_cast<int32_t>(m_machine.Write(
        *this, call, written, detail, answer, [&] { return RunInitialized(body); }, kDvLabNvError));
}

// The lock is held from the lookup until the body has run, so the target cannot change in between.
// An unknown id still reaches the body with a null target, which lets the body check arguments and
// record version before it refuses the id.
int32_t CDvLabProcess::NvDisplayCall(DvLabCall call, uint32_t displayId, const char* writeDetail,
                                     void* answer, const std::function<int64_t(DvLabTarget*)>& body) {
    std::lock_guard lock(m_machine.Lock());
    DvLabTarget* target = m_machine.TargetByDisplayId(displayId);
    const auto run = [&]() -> int64_t { return body(target); };
    if (writeDetail != nullptr) {
        return NvWrite(call, m_machine.TargetsOfDisplayIds(&displayId, 1), writeDetail, answer, run);
    }
    return NvCall(call, answer, run);
}

// All three facts must hold for this very target: with target 1 named but only target 0 resolved,
// the answer is false for both. A thread without a record, new or fresh from a write, has nothing
// re-bound.
bool CDvLabProcess::Rebound(std::size_t target) const {
    const Rebinding* rebinding = FindThreadRebinding();
    return rebinding != nullptr && rebinding->topologyRead && rebinding->namedTargets.count(target) != 0 &&
           rebinding->resolvedTargets.count(target) != 0;
}

// Drops the thread's whole record, not just the written target's part, so even a write to another
// target needs a new topology read. The countdown kills on the n-th write: armed with 2, the first
// write leaves 1 and the second reaches 0 and dies. The test for above 0 keeps an unarmed counter
// from wrapping.
void CDvLabProcess::OnWrite() {
    m_rebinding.erase(std::this_thread::get_id());
    if (m_writesUntilDeath > 0 && --m_writesUntilDeath == 0) {
        Die(m_deathExitCode);
    }
}

} // namespace SIGWEAVE
