// CDvOutputSwitch: the single owner of the display output in a process (the production context holds
// the one instance, sigweave/api/production_system.h). Tunnels register with it
// (AddRef / Release), read its state word (state, ChangePending, generation) and the size of an entered
// output (EnteredSize). The worker that drives the display runs behind it and publishes its progress
// through PublishState, AdvanceGeneration and SetEnteredSize.
#pragma once

#include "sigweave/platform/ports.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace SIGWEAVE {

enum class DvOutputState : int { Idle = 0, Entering = 1, Entered = 2, Leaving = 3, Failed = 4 };

struct DvOutputSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

class CDvOutputSwitch {
public:
    // How long the last Release waits for the worker to finish restoring the display.
    static constexpr std::chrono::milliseconds kReleaseWait{5000};

    // The clock times the waits; the log (when the context has one) takes the switch's lines.
    explicit CDvOutputSwitch(DvSystem& system) : m_system(system) {}
    CDvOutputSwitch(const CDvOutputSwitch&) = delete;
    CDvOutputSwitch& operator=(const CDvOutputSwitch&) = delete;

    void AddRef();
    // Unregisters a tunnel. The last one withdraws the request and, when a worker runs, waits up to 5 s
    // for it to reach idle or failed.
    void Release();

    int RefCount() const;
    DvOutputState State() const { return static_cast<DvOutputState>(m_state.load()); }
    int Generation() const { return m_generation.load(); }
    // Entering or leaving, a switch-again pending, or entered differs from requested.
    bool ChangePending() const;
    // The entered output's size while output is entered, requested and no switch-again is pending.
    std::optional<DvOutputSize> EnteredSize() const;
    bool Requested() const;

    // The worker's side.
    void PublishState(DvOutputState state);
    void AdvanceGeneration();
    void SetEnteredSize(DvOutputSize size);
    void SetRequested(bool requested, bool switchAgain);
    void MarkWorkerStarted();

private:
    DvSystem& m_system;
    mutable std::mutex m_mutex;
    std::condition_variable m_stateCv;
    bool m_workerStarted = false;
    bool m_requested = false;
    bool m_switchAgain = false;
    int m_refCount = 0;
    DvOutputSize m_entered{};
    std::atomic<int> m_state{0};
    std::atomic<int> m_generation{0};
};

} // namespace SIGWEAVE
