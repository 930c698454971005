// CDvPollCache: the answer of swv_poll_output. A state snapshot of a display runs on the cache's own
// poll thread while the player goes on; the player reads its result from the cache, which holds the
// last one for 2 s. The poll thread is started by the first query and lives as long as the cache: it
// sleeps until a poll finds the answer missing, too old, for another display or forced, and is joined
// when the cache is destroyed (a test, a library unloading). A poll only reads the cache and at most
// wakes the thread: it never waits for the display and allocates nothing while the answer is fresh.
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
    // Ends the poll thread after the query it runs (if any) and joins it.
    ~CDvPollCache();
    CDvPollCache(const CDvPollCache&) = delete;
    CDvPollCache& operator=(const CDvPollCache&) = delete;

    // The cached result of gdiName when it is at most 2 s old and force is off (its class); otherwise
    // "checking" (-2), after handing the poll thread a query unless one runs. system and context must
    // outlive the query (system needs clock, processes, display, nvapi and log); the thread waits on
    // the clock of the first query's system, which must outlive the cache. -1 when the library module
    // cannot be pinned; a thread that cannot start throws.
    int Poll(DvSystem& system, CDvOutputContext& context, std::wstring_view gdiName, bool force,
             DvDisplayState& out);

    // Waits until no query is due or runs.
    void Wait();

private:
    // The poll thread: one query after the other as polls hand them over, until the cache ends.
    void Serve();

    std::mutex m_lock;
    std::condition_variable m_wake; // a query is due, or the cache ends
    std::condition_variable m_done; // a query ended
    IDvClock* m_clock = nullptr;    // the poll thread's
    std::thread m_thread;
    bool m_pinned = false;
    bool m_stopping = false;
    // The query handed over (busy) or last run: its display and services.
    DvSystem* m_system = nullptr;
    CDvOutputContext* m_context = nullptr;
    std::wstring m_name;
    bool m_busy = false;
    bool m_valid = false;
    uint64_t m_tick = 0;
    DvDisplayState m_last = DvClearedDisplayState();
};

} // namespace SIGWEAVE
