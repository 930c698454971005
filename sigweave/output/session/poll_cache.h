// CDvPollCache: the answer of swv_poll_output. A state snapshot of a display runs on a thread of the
// cache's own while the player goes on; the player reads its result from the cache, which holds the
// last one for 2 s. The cache owns its thread: Wait (and destruction) waits for a running query.
#pragma once

#include "sigweave/output/colour/display_state.h"
#include "sigweave/output/target/output_context.h"
#include "sigweave/platform/ports.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace SIGWEAVE {

// The class swv_poll_output answers while a query runs (text "checking").
inline constexpr int kDvPollChecking = -2;

class CDvPollCache {
public:
    // How long a result answers without a new query.
    static constexpr uint64_t kFreshMs = 2000;

    CDvPollCache() = default;
    ~CDvPollCache();
    CDvPollCache(const CDvPollCache&) = delete;
    CDvPollCache& operator=(const CDvPollCache&) = delete;

    // The cached result of gdiName when it is at most 2 s old and force is off (its class); otherwise
    // "checking" (-2), after starting a query unless one runs. system and context outlive the query
    // (system needs clock, processes, display, nvapi and log). -1 when the library module cannot be
    // pinned; a thread that cannot start throws.
    int Poll(DvSystem& system, CDvOutputContext& context, std::wstring_view gdiName, bool force,
             DvDisplayState& out);

    // Waits until no query runs.
    void Wait();

private:
    void Query(DvSystem* system, CDvOutputContext* context, std::wstring name);

    std::mutex m_lock;
    std::condition_variable m_done;
    IDvClock* m_clock = nullptr; // of the context the last query ran on
    std::thread m_thread;
    std::wstring m_name;
    bool m_busy = false;
    bool m_valid = false;
    uint64_t m_tick = 0;
    DvDisplayState m_last = DvClearedDisplayState();
};

} // namespace SIGWEAVE
