#include "sigweave/output/session/poll_cache.h"

#include "sigweave/platform/processes.h"

#include <utility>

namespace SIGWEAVE {

CDvPollCache::~CDvPollCache() {
    Wait();
    std::thread finished;
    IDvClock* clock = nullptr;
    {
        std::lock_guard lock(m_lock);
        finished = std::move(m_thread);
        clock = m_clock;
    }
    if (finished.joinable()) {
        if (clock != nullptr) {
            clock->Join(finished);
        } else {
            finished.join();
        }
    }
}

void CDvPollCache::Wait() {
    std::unique_lock lock(m_lock);
    if (m_clock == nullptr) {
        return;
    }
    m_clock->WaitUntil(lock, m_done, [this] { return !m_busy; });
}

void CDvPollCache::Query(DvSystem* system, CDvOutputContext* context, std::wstring name) {
    DvDisplayState state = DvClearedDisplayState();
    try {
        CDvDisplaySession session(*system, *context);
        (void)SnapshotDisplayState(session, name, state);
    } catch (...) {
        state = DvClearedDisplayState();
        state.eligibility = -1;
        DvSetStateText(state.reason, "query-exception");
    }
    {
        std::lock_guard lock(m_lock);
        m_last = state;
        m_tick = system->clock->TickMs();
        m_busy = false;
        m_valid = true;
    }
    m_done.notify_all();
}

int CDvPollCache::Poll(DvSystem& system, CDvOutputContext& context, std::wstring_view gdiName, bool force,
                       DvDisplayState& out) {
    std::lock_guard lock(m_lock);
    IDvClock& clock = *system.clock;
    if (!m_busy && m_valid && !force && m_name == gdiName && clock.TickMs() - m_tick <= kFreshMs) {
        out = m_last;
        return out.eligibility;
    }
    if (!m_busy) {
        if (system.processes == nullptr || system.processes->PinLibraryModule() != kDvErrorSuccess) {
            return -1;
        }
        if (m_thread.joinable()) {
            // The previous query has stored its result and is ending.
            clock.Join(m_thread);
        }
        m_name = std::wstring(gdiName);
        m_busy = true;
        m_clock = &clock;
        try {
            m_thread = clock.StartThread([this, system = &system, context = &context, name = m_name] {
                Query(system, context, name);
            });
        } catch (...) {
            m_busy = false;
            throw;
        }
    }
    DvSetStateText(out.reason, "checking");
    out.eligibility = kDvPollChecking;
    return kDvPollChecking;
}

} // namespace SIGWEAVE
