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
    CDvOutputSwitch* outputSwitch = nullptr; // null: the production switch when the tunnel registers
    DvLog* log = nullptr; // the tunnel's log: the host callback pair, the frame path's lines; null: system's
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
    std::thread notifier;
    std::mutex mutex; // guards stopping and the notifier's waits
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
