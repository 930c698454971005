// CDvModelDispatcher: a small persistent pool; each dispatch spreads chunks of rows over the workers.
//
// A frame is a handful of dispatches of a few milliseconds each, so a worker first spins briefly for the
// next one before it sleeps: waking a sleeping thread costs more than a short dispatch on a busy machine.
#include "sigweave/gpu/model/model.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace SIGWEAVE {

struct CDvModelDispatcher::Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::thread> workers;
    std::atomic<uint64_t> generation{0};
    std::atomic<uint32_t> pending{0};
    std::atomic<bool> stopping{false};
    // The current job, published before generation advances.
    uint32_t rows = 0;
    void (*rowFn)(void*, uint32_t) = nullptr;
    void* context = nullptr;

    // Worker `index` of `bands` takes every bands-th chunk of 8 rows: shaders whose chroma work covers
    // only the top half of the rows still spread evenly.
    void Band(uint32_t index, uint32_t bands) const {
        constexpr uint32_t kChunk = 8;
        for (uint32_t first = index * kChunk; first < rows; first += bands * kChunk) {
            const uint32_t end = std::min(rows, first + kChunk);
            for (uint32_t row = first; row < end; ++row) {
                rowFn(context, row);
            }
        }
    }

    void Work(uint32_t index) {
        uint64_t seen = 0;
        for (;;) {
            // Spin a little (about a millisecond) for the next dispatch, then sleep.
            const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
            while (generation.load(std::memory_order_acquire) == seen && !stopping.load() &&
                   std::chrono::steady_clock::now() < spinUntil) {
                std::this_thread::yield();
            }
            if (generation.load(std::memory_order_acquire) == seen && !stopping.load()) {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping.load() || generation.load() != seen; });
            }
            if (stopping.load()) {
                return;
            }
            seen = generation.load(std::memory_order_acquire);
            Band(index + 1, static_cast<uint32_t>(workers.size()) + 1);
            pending.fetch_sub(1, std::memory_order_acq_rel);
        }
    }
};

CDvModelDispatcher::CDvModelDispatcher(uint32_t threads, DvModelPaths paths)
    : m_pool(std::make_unique<Pool>()), m_paths(paths) {
    const uint32_t extra = std::max<uint32_t>(threads, 1) - 1;
    for (uint32_t i = 0; i < extra; ++i) {
        m_pool->workers.emplace_back([this, i] { m_pool->Work(i); });
    }
}

CDvModelDispatcher::~CDvModelDispatcher() {
    {
        std::lock_guard lock(m_pool->mutex);
        m_pool->stopping.store(true);
    }
    m_pool->wake.notify_all();
    for (std::thread& t : m_pool->workers) {
        t.join();
    }
}

uint32_t CDvModelDispatcher::Threads() const {
    return static_cast<uint32_t>(m_pool->workers.size()) + 1;
}

void CDvModelDispatcher::ForRows(uint32_t rows, void (*rowFn)(void*, uint32_t), void* context) {
    Pool& pool = *m_pool;
    if (pool.workers.empty() || rows < 2) {
        for (uint32_t row = 0; row < rows; ++row) {
            rowFn(context, row);
        }
        return;
    }
    {
        std::lock_guard lock(pool.mutex);
        pool.rows = rows;
        pool.rowFn = rowFn;
        pool.context = context;
        pool.pending.store(static_cast<uint32_t>(pool.workers.size()), std::memory_order_relaxed);
        pool.generation.fetch_add(1, std::memory_order_release);
    }
    pool.wake.notify_all();
    pool.Band(0, static_cast<uint32_t>(pool.workers.size()) + 1);
    while (pool.pending.load(std::memory_order_acquire) != 0) {
        std::this_thread::yield();
    }
}

} // namespace SIGWEAVE
