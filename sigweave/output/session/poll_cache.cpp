/*
 * Answers polls about a display from a cached snapshot and refreshes that snapshot on one
 * background thread. Poll either copies a fresh result or stores a query under m_lock, sets m_busy
 * and wakes Serve; Serve copies the query, runs it unlocked, publishes the result and clears
 * m_busy. While m_busy is set, Poll leaves the query's fields alone, so one query runs at a time.
 */
#include "sigweave/output/session/poll_cache.h"

#include "sigweave/output/target/display_session.h"
#include "sigweave/platform/processes.h"

#include <stdexcept>
#include <system_error>
#include <utility>

namespace SIGWEAVE {

CDvPollCache::~CDvPollCache() {
    std::thread thread;
    IDvClock* clock = nullptr;
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
        // Moved out so that the join below runs without the lock, which Serve needs to see
        // m_stopping and leave.
        thread = std::move(m_thread);
        clock = m_clock;
    }
    m_wake.notify_all();
    if (thread.joinable()) {
        clock->Join(thread);
    }
}

void CDvPollCache::Wait() {
    std::unique_lock lock(m_lock);
    // No clock means no poll thread was started, so there is nothing to wait for.
    if (m_clock == nullptr) {
        return;
    }
    m_clock->WaitUntil(lock, m_done, [this] { return !m_busy; });
}

void CDvPollCache::Serve() {
    std::unique_lock lock(m_lock);
    while (true) {
        m_clock->WaitUntil(lock, m_wake, [this] { return m_stopping || m_busy; });
        if (m_stopping) {
            break;
        }
        DvSystem& system = *m_system;
        CDvOutputContext& context = *m_context;
        const std::wstring name = m_name;
        lock.unlock();

        DvDisplayState state = DvClearedDisplayState();
        try {
            CDvDisplaySession session(system, context);
            (void)SnapshotDisplayState(session, name, state);
        } catch (...) {
            // A throw may leave a half-filled state; it is cleared so that only the exception's
            // class and text are published.
            state = DvClearedDisplayState();
            state.eligibility = -1;
            DvSetStateText(state.reason, "query-exception");
        }
        const uint64_t tick = system.clock->TickMs();

        lock.lock();
        m_last = state;
        m_tick = tick;
        m_busy = false;
        m_valid = true;
        lock.unlock();
        m_done.notify_all();
        lock.lock();
    }
    // A query handed over but never run ends with the cache.
    m_busy = false;
    lock.unlock();
    m_done.notify_all();
}

int CDvPollCache::Poll(DvSystem& system, CDvOutputContext& context, std::wstring_view gdiName, bool force,
                       DvDisplayState& out) {
    std::unique_lock lock(m_lock);
    // With m_tick at 10000, a poll at 12000 still gets the cached answer and one at 12001 does
    // not.
    if (!m_busy && m_valid && !force && m_name == gdiName && system.clock->TickMs() - m_tick <= kFreshMs) {
        out = m_last;
        return out.eligibility;
    }
    if (!m_busy) {
        // The poll thread runs the library's code: the module stays loaded for it (a pin lasts until the
        // process ends).
        if (!m_pinned) {
            if (system.processes == nullptr || system.processes->PinLibraryModule() != kDvErrorSuccess) {
                return -1;
            }
            m_pinned = true;
        }
        if (!m_thread.joinable()) {
            m_clock = system.clock;
            try {
                m_thread = m_clock->StartThread([this] { Serve(); });
            } catch (const std::system_error&) {
                // Back to null, so Wait returns at once and the next poll tries to start the
                // thread again.
                m_clock = nullptr;
                throw std::runtime_error("thread constructor failed");
            }
        }
        m_system = &system;
        m_context = &context;
        m_name.assign(gdiName);
        // Set under the lock before the notify, so a thread that is not waiting yet still finds
        // the query.
        m_busy = true;
        lock.unlock();
        m_wake.notify_all();
    }
    DvSetStateText(out.reason, "checking");
    out.eligibility = kDvPollChecking;
    return kDvPollChecking;
}

} // namespace SIGWEAVE
