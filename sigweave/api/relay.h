// CDvRelay: the tunnel instance swv_create returns and every rendering export takes.
#pragma once

#include "sigweave.h"
#include "sigweave/gpu/host_device.h"
#include "sigweave/output/session/output_ownership.h"
#include "sigweave/output/session/output_switch.h"
#include "sigweave/platform/ports.h"
#include "sigweave/render/render_entry.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace SIGWEAVE {

// The objects a tunnel is made with. The exports use DvProcessRelayServices(); tests build
// their own.
struct DvRelayServices {
    DvSystem* system = nullptr;              // environment (debug and dump variables), files (dumps)
    CDvOutputOwnership* ownership = nullptr; // AcquireOutputOwnership
    // The switch the tunnel registers with: outputSwitch, else the one processSwitch gives when the tunnel
    // registers (the exports: the process's switch, made by the first tunnel). Neither: the tunnel is
    // refused.
    CDvOutputSwitch* outputSwitch = nullptr;
    CDvOutputSwitch& (*processSwitch)() = nullptr;
    DvLog* log = nullptr; // the tunnel's log: the host callback pair, the frame path's lines; null: system's
    // The clock the state notifier waits on and starts its thread with. Null: a real clock of the tunnel's
    // own, so the notifier's 100 ms loop never moves a context's virtual clock; a test that steps the
    // notifier gives a virtual clock of its own.
    IDvClock* notifierClock = nullptr;
};

DvRelayServices DvProcessRelayServices();

// The frame state (DvRenderState, what the render entry points work on) and what the tunnel adds: the
// state notifier and its registration with the output switch.
struct CDvRelay : DvRenderState {
    swv_state_callback notifyCallback = nullptr;
    void* userData = nullptr;
    bool registered = false; // AddRef was called on outputSwitch
    // Written by swv_output (a render or control thread), read by swv_render: shared.
    std::atomic<uint32_t> requestGeneration{0}; // the switch's generation when this tunnel asked
    std::atomic<uint32_t> stickyResult{0};      // a final status kept until the tunnel sends action 0
    std::unique_ptr<IDvClock> ownClock;         // the notifier's clock when the services gave none
    IDvClock* notifierClock = nullptr;
    std::thread notifier; // started and joined through notifierClock
    std::mutex mutex;     // guards stopping and the notifier's waits
    std::condition_variable wake;
    bool stopping = false;
};

// swv_create / swv_destroy over the given services. Create returns null on every failure (logged as the
// steps require); Destroy never fails outwardly.
CDvRelay* DvCreateRelay(const DvRelayServices& services, void* hostDevice, swv_log_callback logCallback,
                        swv_state_callback stateCallback, void* user);
void DvDestroyRelay(const DvRelayServices& services, CDvRelay* relay);

// The state word the notifier compares: state | ChangePending << 4 | generation << 5.
uint32_t DvOutputStateWord(const CDvOutputSwitch& outputSwitch);

// How often the notifier looks at the state word.
inline constexpr std::chrono::milliseconds kDvNotifierPeriod{100};

} // namespace SIGWEAVE
