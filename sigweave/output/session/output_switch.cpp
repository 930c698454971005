/*
 * Turns requests for Dolby Vision output into display changes made by one worker thread, which the
 * first request starts. Callers just record what they want under m_mutex and signal m_wakeCv; the
 * worker compares m_requested with m_entered, enters or leaves, and announces progress on
 * m_stateCv. The lock is dropped during the slow display work, so a request can change midway and
 * is checked again after each relock. Failed is an end state: the worker finds no more work in it
 * and new requests are ignored.
 */
#include "sigweave/output/session/output_switch.h"

#include "sigweave/log/log.h"
#include "sigweave/output/display/topology.h"
#include "sigweave/output/mode/cta_timing.h"

#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace SIGWEAVE {

namespace {

constexpr int kIdle = static_cast<int>(DvOutputState::Idle);
constexpr int kEntering = static_cast<int>(DvOutputState::Entering);
constexpr int kEntered = static_cast<int>(DvOutputState::Entered);
constexpr int kLeaving = static_cast<int>(DvOutputState::Leaving);
constexpr int kFailed = static_cast<int>(DvOutputState::Failed);

} // namespace

CDvOutputSwitch::CDvOutputSwitch(const DvOutputSwitchServices& services)
    : m_services(services), m_output(services.system, services.context) {}

// The stop flag is set under the lock so the worker cannot miss it between testing its condition
// and going to sleep. Without any request there is no thread to join.
CDvOutputSwitch::~CDvOutputSwitch() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wakeCv.notify_all();
    if (m_worker.joinable()) {
        m_services.system.clock->Join(m_worker);
    }
}

// Collects a line while the lock is held, so that Flush can write it to the log after the lock is
// released. Text beyond 1023 characters is cut, and a line that fails to format is dropped.
void CDvOutputSwitch::Note(Lines& lines, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (n >= 0) {
        lines.emplace_back(text);
    }
}

void CDvOutputSwitch::Flush(Lines& lines) {
    if (m_services.system.log != nullptr) {
        for (const std::string& line : lines) {
            m_services.system.log->Format("%s", line.c_str());
        }
    }
    lines.clear();
}

void CDvOutputSwitch::AddRef() {
    std::lock_guard lock(m_mutex);
    ++m_refCount;
}

// Dropping the last reference withdraws the request and waits a limited time for the worker to
// reach Idle or Failed. A call with the count already at zero does not lower it further but still
// withdraws the request.
void CDvOutputSwitch::Release() {
    Lines lines;
    {
        Lock lock(m_mutex);
        const bool counted = m_refCount >= 1;
        if (counted) {
            --m_refCount;
        }
        if (m_refCount != 0) {
            return;
        }
        m_requested = false;
        m_switchAgain = false;
        // Without a worker nothing was entered, so there is no state change to wait for.
        if (!m_workerStarted) {
            return;
        }
        m_wakeCv.notify_all();
        const bool settled = m_services.system.clock->WaitFor(
            lock, m_stateCv, static_cast<uint32_t>(kReleaseWait.count()), [this] {
                const int state = m_state.load();
                return state == kIdle || state == kFailed;
            });
        if (!settled) {
            Note(lines, "Dolby Vision output: restoration is still pending; the pinned worker and exit guard "
                        "retain ownership.");
        }
    }
    Flush(lines);
}

void CDvOutputSwitch::RequestOutput(std::wstring_view display, double fps, int sizeRequest) {
    Lines lines;
    {
        std::lock_guard lock(m_mutex);
        const int state = m_state.load();
        if (state == kFailed) {
            return;
        }
        // Repeating the current request must not disturb the output; rates are compared by their
        // code, not as raw doubles.
        const bool same =
            m_display == display && m_sizeRequest == sizeRequest && RateCode(m_fps) == RateCode(fps);
        if (m_requested && same) {
            return;
        }
        // Just an entry under way or finished needs to be redone. From Idle or Leaving, the
        // worker's next entry picks up the new values by itself.
        if (!same && (state == kEntering || state == kEntered)) {
            Note(lines, "Dolby Vision output: asked for %.3f fps while at %.3f fps; switching again.", fps,
                 m_fps);
            m_switchAgain = true;
        }
        const bool wasRequested = m_requested;
        // Reset before the worker can act on the request, so the event does not claim a normal
        // display while it is being changed.
        m_services.ownership.SetRestored(false);
        m_requested = true;
        m_display = std::wstring(display);
        m_fps = fps;
        m_sizeRequest = sizeRequest;
        m_newDisplayName.clear();
        if (!m_workerStarted) {
            try {
                m_worker = m_services.system.clock->StartThread([this] { Run(); });
            } catch (const std::system_error&) {
                // No worker: nothing would ever answer this request. Undo it.
                m_requested = wasRequested;
                m_switchAgain = false; // no worker ever ran: nothing was entered to switch from
                SetRestoredWhenSettled();
                throw std::runtime_error("thread constructor failed");
            }
            m_workerStarted = true;
        }
    }
    m_wakeCv.notify_all();
    Flush(lines);
}

// Returns without waiting. Clearing m_switchAgain keeps the leave from being treated as a change
// of mode, and the notification also ends a carrier wait in PrepareSdrCarrier, which sleeps on the
// same condition variable.
void CDvOutputSwitch::RequestLeave() {
    {
        std::lock_guard lock(m_mutex);
        m_switchAgain = false;
        if (!m_requested && m_state.load() == kIdle) {
            return;
        }
        m_requested = false;
    }
    m_wakeCv.notify_all();
}

// Accepted only during the carrier wait and for the display, size request and rate now wanted, so
// a late confirmation of an earlier request cannot release the worker.
void CDvOutputSwitch::ConfirmCarrier(std::wstring_view display, double fps, int sizeRequest) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_waitingForCarrier || !m_requested || m_switchAgain || m_state.load() != kEntering ||
            !DvSameDisplayText(m_display, display) || m_sizeRequest != sizeRequest ||
            RateCode(m_fps) != RateCode(fps)) {
            return;
        }
        m_carrierReady = true;
    }
    m_wakeCv.notify_all();
}

// While entering, an unfamiliar name is only noted; m_display changes when the worker confirms the
// same name through FollowRename. Once entered, a different name is refused.
bool CDvOutputSwitch::AdoptRenamedDisplay(std::wstring_view name) {
    std::lock_guard lock(m_mutex);
    const int state = m_state.load();
    if ((state == kEntering || state == kEntered) && DvSameDisplayText(m_display, name)) {
        return true;
    }
    if (state == kEntering && m_requested && !m_switchAgain) {
        m_newDisplayName = std::wstring(name);
        return true;
    }
    return false;
}

std::wstring CDvOutputSwitch::CurrentDisplay() const {
    std::lock_guard lock(m_mutex);
    // m_display keeps its last value after leaving, so the state decides whether it still means
    // anything.
    return m_state.load() == kIdle ? std::wstring() : m_display;
}

bool CDvOutputSwitch::OtherDisplayActive(std::wstring_view name, std::wstring& current) const {
    std::lock_guard lock(m_mutex);
    if (m_state.load() == kIdle || DvSameDisplayText(m_display, name)) {
        return false;
    }
    current = m_display;
    return true;
}

// The caller must hold m_mutex, as for the other methods whose names end in Locked.
bool CDvOutputSwitch::IsIdleLocked() const {
    return m_state.load() == kIdle && !m_requested && !m_switchAgain && !m_waitingForCarrier && !m_entered;
}

bool CDvOutputSwitch::IsIdle() const {
    std::lock_guard lock(m_mutex);
    return IsIdleLocked();
}

bool CDvOutputSwitch::ChangePendingLocked() const {
    const int state = m_state.load();
    // The last term compares the wish with the result: Entered with the request withdrawn, or Idle
    // with one made, is pending, while Failed without a request is settled.
    return state == kEntering || state == kLeaving || m_switchAgain || (state == kEntered) != m_requested;
}

bool CDvOutputSwitch::ChangePending() const {
    std::lock_guard lock(m_mutex);
    return ChangePendingLocked();
}

std::optional<DvOutputSize> CDvOutputSwitch::CarrierSizeLocked() const {
    if (!m_waitingForCarrier || !m_requested || m_switchAgain || m_state.load() != kEntering) {
        return std::nullopt;
    }
    return DvOutputSize{m_carrierWidth, m_carrierHeight};
}

std::optional<DvOutputSize> CDvOutputSwitch::CarrierSize() const {
    std::lock_guard lock(m_mutex);
    return CarrierSizeLocked();
}

// Withheld as soon as a leave or another switch is queued, because the size is then about to
// become outdated.
std::optional<DvOutputSize> CDvOutputSwitch::EnteredSizeLocked() const {
    if (m_state.load() != kEntered || !m_requested || m_switchAgain) {
        return std::nullopt;
    }
    return m_enteredSize;
}

std::optional<DvOutputSize> CDvOutputSwitch::EnteredSize() const {
    std::lock_guard lock(m_mutex);
    return EnteredSizeLocked();
}

DvOutputView CDvOutputSwitch::View(std::wstring_view name) const {
    // One lock spans all the fields, so they describe the same moment; separate getter calls could
    // straddle a state change.
    std::lock_guard lock(m_mutex);
    DvOutputView view;
    view.otherDisplay = m_state.load() != kIdle && !DvSameDisplayText(m_display, name);
    view.state = static_cast<DvOutputState>(m_state.load());
    view.carrier = CarrierSizeLocked();
    view.entered = EnteredSizeLocked();
    view.changePending = ChangePendingLocked();
    view.generation = m_generation.load();
    return view;
}

int CDvOutputSwitch::RefCount() const {
    std::lock_guard lock(m_mutex);
    return m_refCount;
}

// ---- the worker ----

bool CDvOutputSwitch::HasWork() const {
    // The caller holds the lock. A difference between wish and result means work in either
    // direction: requested but not entered calls for an entry, the reverse for a leave. Failed
    // suppresses both, but stopping still gets through.
    return m_stopping || (m_state.load() != kFailed && (m_switchAgain || m_requested != m_entered));
}

void CDvOutputSwitch::EndWithoutOutput() {
    m_generation.fetch_add(1);
    m_lastEndTick.store(m_services.system.clock->TickMs());
}

void CDvOutputSwitch::SetRestoredWhenSettled() {
    if (!m_requested && !m_switchAgain && !m_entered && m_state.load() == kIdle) {
        m_services.ownership.SetRestored(true);
    }
}

// Runs on the worker inside Enter, with the lock free. It publishes the wanted size through
// CarrierSize, then sleeps until ConfirmCarrier answers, the request is no longer wanted or the
// wait runs out.
bool CDvOutputSwitch::PrepareSdrCarrier(unsigned width, unsigned height) {
    Lock lock(m_mutex);
    if (!StillWanted()) {
        return false;
    }
    m_waitingForCarrier = true;
    m_carrierReady = false;
    m_carrierWidth = width;
    m_carrierHeight = height;
    lock.unlock();
    if (m_services.system.log != nullptr) {
        m_services.system.log->Format("Dolby Vision output: waiting for pre-signal SDR carrier %ux%u.", width,
                                      height);
    }
    m_stateCv.notify_all();
    lock.lock();
    (void)m_services.system.clock->WaitFor(lock, m_wakeCv, static_cast<uint32_t>(kCarrierWait.count()),
                                           [this] { return m_carrierReady || !StillWanted(); });
    // Tested again under the lock, since the wait may have timed out, or the request may have been
    // withdrawn after the confirmation came.
    const bool ready = m_carrierReady && StillWanted();
    m_waitingForCarrier = false;
    m_carrierReady = false;
    return ready;
}

bool CDvOutputSwitch::FollowRename(std::wstring_view oldName, std::wstring_view newName) {
    std::lock_guard lock(m_mutex);
    if (!StillWanted() || m_state.load() != kEntering || !DvSameDisplayText(m_display, oldName)) {
        return false;
    }
    // A name already noted by AdoptRenamedDisplay must agree with the one found during entry;
    // otherwise the two sides mean different displays.
    if (!m_newDisplayName.empty() && m_newDisplayName != newName) {
        return false;
    }
    m_display = std::wstring(newName);
    m_newDisplayName.clear();
    return true;
}

// Returns with the lock held once there is work. While output is entered the sleep is cut into
// periods, each followed by a link check; otherwise it has no time limit.
void CDvOutputSwitch::WaitForWork(Lock& lock) {
    IDvClock& clock = *m_services.system.clock;
    while (!HasWork()) {
        if (!m_entered || m_state.load() == kFailed) {
            clock.WaitUntil(lock, m_wakeCv, [this] { return HasWork(); });
            continue;
        }
        if (clock.WaitFor(lock, m_wakeCv, static_cast<uint32_t>(kLinkCheckPeriod.count()),
                          [this] { return HasWork(); })) {
            return;
        }
        // The check reads from the driver, so callers must not be blocked meanwhile. Their
        // requests may change during it, which is why HasWork is asked again after each relock.
        lock.unlock();
        const bool valid = m_output.LinkStillValid();
        lock.lock();
        if (!valid && !HasWork() && m_entered) {
            lock.unlock();
            if (m_services.system.log != nullptr) {
                m_services.system.log->Format(
                    "Dolby Vision output: the active link changed; stopping the raw tunnel signal.");
            }
            lock.lock();
            if (!HasWork() && m_entered) {
                // Withdrawing the request makes it differ from m_entered, so HasWork turns true,
                // the loop ends and Run performs the leave.
                m_requested = false;
                EndWithoutOutput();
            }
        }
    }
}

void CDvOutputSwitch::EnterPass(Lock& lock) {
    // Copied under the lock because RequestOutput and FollowRename can replace the members while
    // Enter runs.
    const std::wstring display = m_display;
    const double fps = m_fps;
    const int sizeRequest = m_sizeRequest;
    SetState(DvOutputState::Entering);
    const bool guardKnown = m_guardStarted;
    lock.unlock();
    m_stateCv.notify_all();

    DvSystem& system = m_services.system;
    const uint64_t start = system.clock->TickMs();
    // The exit guard must be running before the display is touched, so that something can restore
    // it if the player dies. If it does not start, no entry is tried and the pass ends in Failed.
    const bool guard = guardKnown || m_services.exitGuard.Start();
    bool called = false;
    bool refusedForOther = false; // a previous session's colour is pending on another display
    bool entered = false;
    if (guard) {
        bool previous = CheckPreviousSession(system, m_services.context);
        if (!previous) {
            const std::wstring pending = ColourPendingDisplay(system, m_services.context);
            // An unfinished colour restore does not block entry on the display it belongs to; on
            // another display it refuses this request without ending in Failed.
            previous = !pending.empty() && DvSameDisplayText(pending, display);
            refusedForOther = !pending.empty() && !previous;
            if (refusedForOther) {
                system.log->Format("Dolby Vision output: the original output colour of %ls is still pending; "
                                   "not entering on %ls.",
                                   pending.c_str(), display.c_str());
            }
        }
        if (previous) {
            called = true;
            DvEnterCallbacks callbacks;
            callbacks.stillWanted = [this] {
                std::lock_guard inner(m_mutex);
                return StillWanted();
            };
            callbacks.prepareSdrCarrier = [this](unsigned w, unsigned h) { return PrepareSdrCarrier(w, h); };
            callbacks.followRename = [this](std::wstring_view oldName, std::wstring_view newName) {
                return FollowRename(oldName, newName);
            };
            entered = m_output.Enter(display, fps, sizeRequest, callbacks);
        }
    }
    if (!called) {
        // No entry ran: a refusal kind an earlier entry left must not describe this request.
        (void)m_services.context.LastEntryResult().exchange(kDvEntryResultNone);
    }
    system.log->Format("Dolby Vision output: %s in the background (%llu ms).",
                       entered ? "entered" : "could not enter",
                       static_cast<unsigned long long>(system.clock->TickMs() - start));

    lock.lock();
    m_guardStarted = guard;
    if (entered) {
        m_entered = true;
        m_enteredDisplay = m_display;
        m_enteredSize = DvOutputSize{m_output.Width(), m_output.Height()};
        SetState(DvOutputState::Entered);
        return;
    }
    // With another switch queued, this refusal concerned the older request. The wish is kept, so
    // the newer one gets its own pass.
    if (!m_switchAgain) {
        m_requested = false;
    }
    EndWithoutOutput();
    // Permanent when no entry could run for a reason other than a different display's pending
    // colour, or when the output reports itself blocked. Other refusals end in Idle and can be
    // tried again.
    const bool failed = (!called && !refusedForOther) || m_output.Blocked();
    if (failed) {
        m_requested = false;
        m_switchAgain = false;
        SetState(DvOutputState::Failed);
        return;
    }
    SetState(DvOutputState::Idle);
    if (!m_requested) {
        m_services.ownership.SetRestored(true);
    }
}

void CDvOutputSwitch::LeavePass(Lock& lock) {
    SetState(DvOutputState::Leaving);
    lock.unlock();
    m_stateCv.notify_all();
    const bool left = m_output.Leave();
    lock.lock();
    // Taken from the output itself, because a leave that fails may still have the display entered.
    m_entered = m_output.Entered();
    if (left) {
        SetState(DvOutputState::Idle);
        // A request made during the leave keeps the event reset, since the next pass will enter
        // again.
        if (!m_requested) {
            m_services.ownership.SetRestored(true);
        }
        return;
    }
    SetState(DvOutputState::Failed);
    m_requested = false;
    m_switchAgain = false;
    EndWithoutOutput();
}

void CDvOutputSwitch::Run() {
    Lock lock(m_mutex);
    while (true) {
        WaitForWork(lock);
        if (m_stopping) {
            break;
        }
        // Remembered before the flag is cleared. For a rate change while entered, m_requested is
        // still true, so this alone triggers the leave; the next round then finds requested
        // without entered and enters with the new values.
        const bool switchAgainWhileEntered = m_switchAgain && m_entered;
        m_switchAgain = false;
        if (m_requested && !m_entered) {
            EnterPass(lock);
        }
        // Not an else branch: a request withdrawn while EnterPass was running is undone in the
        // same round.
        if (m_entered && (!m_requested || switchAgainWhileEntered)) {
            LeavePass(lock);
        }
        SetRestoredWhenSettled();
        lock.unlock();
        // Announced after the event is updated, so a thread woken here finds both the state and
        // the event settled.
        m_stateCv.notify_all();
        lock.lock();
    }
    // Stopping (not in production): an output still entered is left, so the display is never kept.
    if (m_entered && m_state.load() != kFailed) {
        LeavePass(lock);
    }
    lock.unlock();
    m_stateCv.notify_all();
}

} // namespace SIGWEAVE
