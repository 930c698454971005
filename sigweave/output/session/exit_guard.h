// StartExitGuard: starts the process's exit guard, "<rundll32>" "<library>",DvGuard <player id> <mutex>
// <event>, which inherits exactly the output ownership mutex and the restored event (duplicated as
// inheritable handles) and restores the display from the journal once the player has ended.
#pragma once

#include "sigweave/output/session/output_ownership.h"
#include "sigweave/platform/ports.h"

#include <mutex>

namespace SIGWEAVE {

class CDvExitGuardStart {
public:
    // system has processes and log; ownership holds the handles to hand down. Both outlive this.
    CDvExitGuardStart(DvSystem& system, CDvOutputOwnership& ownership)
        : m_system(system), m_ownership(ownership) {}

    // Starts the guard once: true once it was started and said it runs (CDvGuardRunningWait; at once for
    // every later call). A call while a
    // start runs on another thread waits for that start and gives its result. A failed start leaves the
    // next call free to try again: without the handles (ownership not acquired) quietly, otherwise with
    // "Dolby Vision output: exit guard could not start; output will not be changed."
    bool Start();

    bool Started() const;

private:
    DvSystem& m_system;
    CDvOutputOwnership& m_ownership;
    mutable std::mutex m_lock; // held for a whole start
    bool m_started = false;
};

} // namespace SIGWEAVE
