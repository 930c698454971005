/*
 * Builds and tears down a tunnel, and runs a thread for it that tells the host when the output
 * switch's state has changed. Creation takes ownership, hooks up the host's log callback, adopts
 * the device, makes the pipeline, registers with the switch and starts the notifier last.
 * Destruction runs the other way, so the notifier has ended before anything it reads is released.
 * The relay's mutex guards only the stop flag and the notifier's waits.
 */
#include "sigweave/api/relay.h"

#include "sigweave/api/exception_wall.h"
#include "sigweave/api/production_system.h"
#include "sigweave/log/log.h"
#include "sigweave/render/frame_probe.h"

#include <new>

namespace SIGWEAVE {
namespace {

// Polls the state word once per period, or leaves early when StopNotifier wakes it. The lock is
// held except during the host callback.
void RunNotifier(CDvRelay* relay) {
    std::unique_lock lock(relay->mutex);
    if (relay->stopping) {
        return;
    }
    // Unless the word is all ones, the first look counts as a change, so the host hears the
    // initial state after one period.
    uint32_t previous = 0xFFFFFFFFu;
    while (!relay->stopping) {
        (void)relay->notifierClock->WaitFor(lock, relay->wake,
                                            static_cast<uint32_t>(kDvNotifierPeriod.count()),
                                            [relay] { return relay->stopping; });
        if (relay->stopping) {
            return;
        }
        const uint32_t word = DvOutputStateWord(*relay->outputSwitch);
        if (word != previous && relay->notifyCallback != nullptr) {
            // Unlocked, so a slow callback does not block StopNotifier from setting the flag.
            lock.unlock();
            relay->notifyCallback(relay->userData);
            lock.lock();
        }
        // Holds the word sampled before the callback, so a change made while it ran is reported on
        // the next round.
        previous = word;
    }
}

// Releases what a tunnel holds, in the fixed order, and frees it. The notifier must have ended.
void ReleaseRelayObjects(CDvRelay* relay) {
    relay->metadataCopy.clear();
    relay->metadataCopy.shrink_to_fit();
    relay->guiTarget.Release();
    relay->videoTarget.Release();
    relay->enhancementLayer.Release();
    relay->baseLayer.Release();
    relay->pipeline.reset(); // writes the summary line
    // Null when adopting the device threw.
    if (relay->device) {
        relay->device->ReleaseContext();
        relay->device.reset();
    }
    delete relay;
}

// The tunnel's log: the services' own, else their context's.
DvLog* TunnelLog(const DvRelayServices& services) {
    if (services.log != nullptr) {
        return services.log;
    }
    return services.system != nullptr ? services.system->log : nullptr;
}

void StopNotifier(CDvRelay* relay) {
    {
        std::lock_guard lock(relay->mutex);
        // Set under the mutex; otherwise the notifier could test the flag, miss the wake and sleep
        // out its period.
        relay->stopping = true;
    }
    relay->wake.notify_all();
    if (relay->notifier.joinable()) {
        relay->notifierClock->Join(relay->notifier);
    }
}

} // namespace

DvRelayServices DvProcessRelayServices() {
    DvRelayServices services;
    services.system = &DvProductionSystem();
    services.ownership = &DvProductionOwnership();
    // The function's address, not a call: the process switch is made only when a tunnel registers.
    services.processSwitch = &DvProductionOutputSwitch;
    services.log = &DvProcessLog();
    services.notifierClock = DvProductionSystem().clock;
    return services;
}

uint32_t DvOutputStateWord(const CDvOutputSwitch& outputSwitch) {
    const auto state = static_cast<uint32_t>(outputSwitch.State());
    const uint32_t pending = outputSwitch.ChangePending() ? 1u : 0u;
    const uint32_t generation = outputSwitch.Generation();
    // State 2, pending, generation 3 gives 2 + 16 + 96 = 114. States must stay below 16 to keep
    // clear of the pending bit, and the generation's top five bits are shifted out.
    return state + (pending << 4) + (generation << 5);
}

CDvRelay* DvCreateRelay(const DvRelayServices& services, void* hostDevice, swv_log_callback logCallback,
                        swv_state_callback stateCallback, void* user) {
    if (hostDevice == nullptr) {
        return nullptr;
    }
    if (services.outputSwitch == nullptr && services.processSwitch == nullptr) {
        return nullptr; // a tunnel without a switch to register with could never change the output
    }
    DvLog* const tunnelLog = TunnelLog(services);
    if (tunnelLog == nullptr) {
        return nullptr;
    }
    if (services.ownership == nullptr || !services.ownership->Acquire()) {
        return nullptr;
    }
    DvLog& log = *tunnelLog;
    // Set before the device is adopted, so lines logged during creation can reach the host.
    log.SetHostCallback(logCallback, user);

    CDvRelay* relay = new (std::nothrow) CDvRelay();
    if (relay == nullptr) {
        log.ClearHostCallback();
        return nullptr;
    }
    // Undoes a partial creation. The wall line is written before the callback is cleared, so the
    // host can still receive it.
    auto fail = [&](bool wallLine) -> CDvRelay* {
        if (relay->registered && relay->outputSwitch != nullptr) {
            relay->outputSwitch->Release();
            relay->registered = false;
        }
        ReleaseRelayObjects(relay);
        if (wallLine) {
            DvLogWallLine(log, "swv_create");
        }
        log.ClearHostCallback();
        return nullptr;
    };
    try {
        relay->device = DvAdoptHostDevice(hostDevice, log);
        relay->notifyCallback = stateCallback;
        relay->userData = user;
        relay->system = services.system;
        relay->debugFrames = services.system != nullptr && services.system->environment != nullptr &&
                             DvDebugFramesRequested(*services.system->environment);
        if (!relay->device || !relay->device->HasImmediateContext()) {
            return fail(false);
        }
        relay->pipeline =
            CDvFramePipeline::Create(relay->device->CreateGpu(), relay->device->Device(), log, log.Sink());
        if (!relay->pipeline) {
            return fail(false);
        }
        if (services.notifierClock != nullptr) {
            relay->notifierClock = services.notifierClock;
        } else {
            relay->ownClock = DvCreatePlatformClock();
            relay->notifierClock = relay->ownClock.get();
        }
        relay->outputSwitch =
            services.outputSwitch != nullptr ? services.outputSwitch : &services.processSwitch();
        relay->outputSwitch->AddRef();
        // Set only after AddRef returns, so a throw there leads to no unmatched Release.
        relay->registered = true;
        // Last, because the thread reads the switch, clock and callback fields set above.
        relay->notifier = relay->notifierClock->StartThread([relay] { RunNotifier(relay); });
    } catch (...) {
        return fail(true);
    }
    return relay;
}

void DvDestroyRelay(const DvRelayServices& services, CDvRelay* relay) {
    if (relay == nullptr) {
        return;
    }
    DvLog* const log = TunnelLog(services); // never null for a tunnel these services made
    auto wallLine = [log](const char* name) {
        if (log != nullptr) {
            DvLogWallLine(*log, name);
        }
    };
    try {
        StopNotifier(relay);
        if (relay->registered && relay->outputSwitch != nullptr) {
            // Caught separately, so a throwing Release still lets the relay be freed.
            try {
                relay->outputSwitch->Release();
            } catch (...) {
                wallLine("swv_destroy/Release");
            }
            relay->registered = false;
        }
        ReleaseRelayObjects(relay);
    } catch (...) {
        wallLine("swv_destroy");
    }
    if (log != nullptr) {
        // Cleared last: the pipeline writes its summary line while being released.
        log->ClearHostCallback();
    }
}

} // namespace SIGWEAVE
