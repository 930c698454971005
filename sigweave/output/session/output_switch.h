// CDvOutputSwitch: the single owner of the display output in a process (the production context holds
// the one instance, sigweave/api/production_system.h). Tunnels register with it (AddRef / Release) and
// ask for output or its end (RequestOutput, RequestLeave, ConfirmCarrier, AdoptRenamedDisplay); a worker
// thread, started by the first request, drives the display behind it (Run: CDvOutput::Enter and Leave,
// and the link check every 500 ms while entered). Callers never wait for a display step: the worker
// releases the switch's lock while it talks to the display, and every line the switch logs is formatted
// under the lock and written after it, so a host that calls back into the exports from its log callback
// cannot deadlock.
#pragma once

#include "sigweave/output/session/dv_output.h"
#include "sigweave/output/session/exit_guard.h"
#include "sigweave/output/session/output_ownership.h"
#include "sigweave/output/target/output_context.h"
#include "sigweave/platform/ports.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace SIGWEAVE {

enum class DvOutputState : int { Idle = 0, Entering = 1, Entered = 2, Leaving = 3, Failed = 4 };

struct DvOutputSize {
    uint32_t width = 0;
    uint32_t height = 0;

    // width | height << 32, widened before the shift.
    uint64_t Packed() const { return static_cast<uint64_t>(width) | (static_cast<uint64_t>(height) << 32); }
};

// One consistent look at the switch (taken under its lock once), as swv_output reads it.
struct DvOutputView {
    DvOutputState state = DvOutputState::Idle;
    std::optional<DvOutputSize> carrier; // CarrierSize
    std::optional<DvOutputSize> entered; // EnteredSize
    bool changePending = false;
    uint32_t generation = 0;
    bool otherDisplay = false; // CurrentDisplay is not empty and differs from the name asked about
};

// What the switch works with; everything outlives it. system has clock, files, environment,
// processes, nvapi, display and log.
struct DvOutputSwitchServices {
    DvSystem& system;
    CDvOutputContext& context;     // the process's Windows build class and SDR authorisation
    CDvOutputOwnership& ownership; // the restored event
    CDvExitGuardStart& exitGuard;  // started before the first entry
};

class CDvOutputSwitch {
public:
    // How long the last Release waits for the worker to finish restoring the display.
    static constexpr std::chrono::milliseconds kReleaseWait{5000};
    // How long an entry waits for the player's SDR carrier picture.
    static constexpr std::chrono::milliseconds kCarrierWait{5000};
    // How often the worker looks at an entered link.
    static constexpr std::chrono::milliseconds kLinkCheckPeriod{500};

    explicit CDvOutputSwitch(const DvOutputSwitchServices& services);
    // The production switch is never destroyed. Others (tests, the lab) end their worker here: it
    // finishes the display step it is in, is told to stop, and is joined.
    ~CDvOutputSwitch();
    CDvOutputSwitch(const CDvOutputSwitch&) = delete;
    CDvOutputSwitch& operator=(const CDvOutputSwitch&) = delete;

    void AddRef();
    // Unregisters a tunnel. The last one withdraws the request and, when a worker runs, waits up to 5 s
    // for it to reach idle or failed (its line when it does not).
    void Release();

    // A tunnel asks for output on display (a GDI name) at fps with a size request. Ignored in state 4
    // and for the same request again; another one while entering or entered switches again. Starts the
    // worker on the first request; a worker that cannot start undoes the request and throws.
    void RequestOutput(std::wstring_view display, double fps, int sizeRequest);
    void RequestLeave();
    // The player shows the SDR carrier the entry asked for (same display without case, size and rate).
    void ConfirmCarrier(std::wstring_view display, double fps, int sizeRequest);
    // The player's monitor now has name: true when that is the requested display (without case) while
    // entering or entered, or when it is stored as the display's new name while entering.
    bool AdoptRenamedDisplay(std::wstring_view name);

    // Empty while idle, else the requested display.
    std::wstring CurrentDisplay() const;
    // CurrentDisplay is not empty and differs from name (without case); then it is copied to current.
    // Allocates nothing while the answer is false (swv_output asks every frame).
    bool OtherDisplayActive(std::wstring_view name, std::wstring& current) const;
    bool IsIdle() const;
    bool ChangePending() const;
    std::optional<DvOutputSize> CarrierSize() const;
    // The entered output's size while output is entered, requested and no switch-again is pending.
    std::optional<DvOutputSize> EnteredSize() const;
    // The look with otherDisplay for name (a GDI name; no case); allocates nothing.
    DvOutputView View(std::wstring_view name) const;

    int RefCount() const;
    DvOutputState State() const { return static_cast<DvOutputState>(m_state.load()); }
    uint32_t Generation() const { return m_generation.load(); }
    uint64_t LastEndTick() const { return m_lastEndTick.load(); }
    // Why the last entry did not switch the display (kDvEntryResult*).
    int LastEntryResult() const { return m_output.LastEntryResult(); }

    // The worker's loop: runs until the switch is destroyed (in production: until the process ends).
    void Run();

private:
    using Lock = std::unique_lock<std::mutex>;
    // Lines formatted under the lock, logged after it.
    using Lines = std::vector<std::string>;
    void Flush(Lines& lines);
    static void Note(Lines& lines, const char* format, ...);

    bool StillWanted() const { return m_requested && !m_switchAgain && !m_stopping; }
    bool HasWork() const;
    void SetState(DvOutputState state) { m_state.store(static_cast<int>(state)); }
    void EndWithoutOutput();
    void SetRestoredWhenSettled();
    bool IsIdleLocked() const;
    bool ChangePendingLocked() const;
    std::optional<DvOutputSize> CarrierSizeLocked() const;
    std::optional<DvOutputSize> EnteredSizeLocked() const;

    // The three callbacks of an entry (run on the worker without the lock).
    bool PrepareSdrCarrier(unsigned width, unsigned height);
    bool FollowRename(std::wstring_view oldName, std::wstring_view newName);

    // Passes of Run, with the lock held on entry and on return.
    void WaitForWork(Lock& lock);
    void EnterPass(Lock& lock);
    void LeavePass(Lock& lock);

    DvOutputSwitchServices m_services;
    CDvOutput m_output;
    mutable std::mutex m_mutex;
    std::condition_variable m_wakeCv;
    std::condition_variable m_stateCv;
    std::thread m_worker;
    bool m_workerStarted = false;
    bool m_stopping = false;
    bool m_requested = false;
    bool m_switchAgain = false;
    int m_refCount = 0;
    bool m_guardStarted = false;
    std::wstring m_display;
    std::wstring m_newDisplayName;
    double m_fps = 0.0;
    int m_sizeRequest = 0;
    bool m_waitingForCarrier = false;
    bool m_carrierReady = false;
    uint32_t m_carrierWidth = 0;
    uint32_t m_carrierHeight = 0;
    bool m_entered = false; // the worker's output is entered (mirrored under the lock)
    std::wstring m_enteredDisplay;
    DvOutputSize m_enteredSize{};
    std::atomic<int> m_state{0};
    std::atomic<uint32_t> m_generation{0};
    std::atomic<uint64_t> m_lastEndTick{0};
};

} // namespace SIGWEAVE
