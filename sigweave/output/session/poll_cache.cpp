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

void CDvPollCache::Query(DvDisplayContext context, DvSdrAuthorization* authorization, std::wstring name) {
    DvDisplayState state = DvClearedDisplayState();
    try {
        (void)SnapshotDisplayState(
            context, DvSnapshotPorts{*authorization, DvJournalTargetCheck(context.system)}, name, state);
    } catch (...) {
        state = DvClearedDisplayState();
        state.eligibility = -1;
        DvSetStateText(state.reason, "query-exception");
    }
    {
        std::lock_guard lock(m_lock);
        m_last = state;
        m_tick = context.system.clock->TickMs();
        m_busy = false;
        m_valid = true;
    }
    m_done.notify_all();
}

int CDvPollCache::Poll(const DvDisplayContext& context, DvSdrAuthorization& authorization,
                       std::wstring_view gdiName, bool force, DvDisplayState& out) {
    std::lock_guard lock(m_lock);
    IDvClock& clock = *context.system.clock;
    if (!m_busy && m_valid && !force && m_name == gdiName && clock.TickMs() - m_tick <= kFreshMs) {
        out = m_last;
        return out.eligibility;
    }
    if (!m_busy) {
        if (context.system.processes == nullptr ||
            context.system.processes->PinLibraryModule() != kDvErrorSuccess) {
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
            m_thread = clock.StartThread([this, context, authorization = &authorization, name = m_name] {
                Query(context, authorization, name);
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
