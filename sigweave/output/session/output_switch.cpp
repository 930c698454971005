#include "sigweave/output/session/output_switch.h"

#include "sigweave/log/log.h"

namespace SIGWEAVE {

void CDvOutputSwitch::AddRef() {
    std::lock_guard lock(m_mutex);
    ++m_refCount;
}

void CDvOutputSwitch::Release() {
    std::unique_lock lock(m_mutex);
    if (m_refCount >= 1) {
        --m_refCount;
    }
    if (m_refCount != 0) {
        return;
    }
    m_requested = false;
    m_switchAgain = false;
    if (!m_workerStarted) {
        return;
    }
    const bool settled =
        m_system.clock->WaitFor(lock, m_stateCv, static_cast<uint32_t>(kReleaseWait.count()), [this] {
            const int state = m_state.load();
            return state == static_cast<int>(DvOutputState::Idle) ||
                   state == static_cast<int>(DvOutputState::Failed);
        });
    if (!settled && m_system.log != nullptr) {
        m_system.log->Format(
            "Dolby Vision output: restoration is still pending; the pinned worker and exit guard retain "
            "ownership.");
    }
}

int CDvOutputSwitch::RefCount() const {
    std::lock_guard lock(m_mutex);
    return m_refCount;
}

bool CDvOutputSwitch::ChangePending() const {
    std::lock_guard lock(m_mutex);
    const int state = m_state.load();
    const bool entered = state == static_cast<int>(DvOutputState::Entered);
    return state == static_cast<int>(DvOutputState::Entering) ||
           state == static_cast<int>(DvOutputState::Leaving) || m_switchAgain || entered != m_requested;
}

std::optional<DvOutputSize> CDvOutputSwitch::EnteredSize() const {
    std::lock_guard lock(m_mutex);
    if (m_state.load() != static_cast<int>(DvOutputState::Entered) || !m_requested || m_switchAgain) {
        return std::nullopt;
    }
    return m_entered;
}

bool CDvOutputSwitch::Requested() const {
    std::lock_guard lock(m_mutex);
    return m_requested;
}

void CDvOutputSwitch::PublishState(DvOutputState state) {
    {
        std::lock_guard lock(m_mutex);
        m_state.store(static_cast<int>(state));
    }
    m_stateCv.notify_all();
}

void CDvOutputSwitch::AdvanceGeneration() {
    m_generation.fetch_add(1);
}

void CDvOutputSwitch::SetEnteredSize(DvOutputSize size) {
    std::lock_guard lock(m_mutex);
    m_entered = size;
}

void CDvOutputSwitch::SetRequested(bool requested, bool switchAgain) {
    {
        std::lock_guard lock(m_mutex);
        m_requested = requested;
        m_switchAgain = switchAgain;
    }
}

void CDvOutputSwitch::MarkWorkerStarted() {
    std::lock_guard lock(m_mutex);
    m_workerStarted = true;
}

} // namespace SIGWEAVE
