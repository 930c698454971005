// CDvRelay: the tunnel instance swv_create returns and every rendering export takes.
#pragma once

#include "sigweave.h"
#include "sigweave/api/host_device.h"
#include "sigweave/output/output_ownership.h"
#include "sigweave/output/output_switch.h"
#include "sigweave/platform/ports.h"
#include "sigweave/render/frame_pipeline.h"
#include "sigweave/render/layer_cache.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace SIGWEAVE {

// The process-wide objects a tunnel is made with. The exports use DvProcessRelayServices(); tests build
// their own.
struct DvRelayServices {
    DvSystem* system = nullptr;              // environment (debug and dump variables), files (dumps)
    CDvOutputOwnership* ownership = nullptr; // AcquireOutputOwnership
    CDvOutputSwitch* outputSwitch = nullptr; // null: OutputSwitch() when the tunnel registers
    DvLog* log = nullptr;                    // where the host callback pair is installed
};

DvRelayServices DvProcessRelayServices();

struct CDvRelay {
    std::unique_ptr<IDvTunnelDevice> device; // device and immediate context references
    std::unique_ptr<CDvFramePipeline> pipeline;
    DvLayerCache baseLayer;
    DvLayerCache enhancementLayer;
    DvRenderTarget videoTarget;
    DvRenderTarget guiTarget;
    std::vector<uint8_t> metadataCopy;
    DvVideoRect videoRectCopy{};
    bool frameRendered = false;
    bool renderedDirect = false;
    bool warnedFormat = false;
    bool warnedEnhancementSize = false;
    bool warnedBackBuffer = false;
    bool debugFrames = false;
    uint64_t frameCount = 0;
    swv_state_callback notifyCallback = nullptr;
    void* userData = nullptr;
    CDvOutputSwitch* outputSwitch = nullptr; // not owned
    bool registered = false;                 // AddRef was called on outputSwitch
    bool dvRequested = false;                // set and cleared by swv_output
    uint32_t requestGeneration = 0;
    uint32_t stickyResult = 0;
    std::thread notifier;
    std::mutex mutex; // guards stopping and the notifier's waits
    std::condition_variable wake;
    bool stopping = false;
    DvSystem* system = nullptr;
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
