// CDvModelDispatcher: a small persistent pool; each dispatch hands every worker one band of rows.
#include "sigweave/gpu/model/model.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace SIGWEAVE {

struct CDvModelDispatcher::Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::vector<std::thread> workers;
    uint64_t generation = 0;
    uint32_t pending = 0;
    bool stopping = false;
    // The current job.
    uint32_t rows = 0;
    void (*rowFn)(void*, uint32_t) = nullptr;
    void* context = nullptr;

    void Band(uint32_t index, uint32_t bands) const {
        const uint32_t begin = static_cast<uint32_t>(static_cast<uint64_t>(rows) * index / bands);
        const uint32_t end = static_cast<uint32_t>(static_cast<uint64_t>(rows) * (index + 1) / bands);
        for (uint32_t row = begin; row < end; ++row) {
            rowFn(context, row);
        }
    }

    void Work(uint32_t index) {
        uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping || generation != seen; });
                if (stopping) {
                    return;
                }
                seen = generation;
            }
            Band(index + 1, static_cast<uint32_t>(workers.size()) + 1);
            std::lock_guard lock(mutex);
            if (--pending == 0) {
                done.notify_one();
            }
        }
    }
};

CDvModelDispatcher::CDvModelDispatcher(uint32_t threads) : m_pool(std::make_unique<Pool>()) {
    const uint32_t extra = std::max<uint32_t>(threads, 1) - 1;
    for (uint32_t i = 0; i < extra; ++i) {
        m_pool->workers.emplace_back([this, i] { m_pool->Work(i); });
    }
}

CDvModelDispatcher::~CDvModelDispatcher() {
    {
        std::lock_guard lock(m_pool->mutex);
        m_pool->stopping = true;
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
        pool.pending = static_cast<uint32_t>(pool.workers.size());
        ++pool.generation;
    }
    pool.wake.notify_all();
    pool.Band(0, static_cast<uint32_t>(pool.workers.size()) + 1);
    std::unique_lock lock(pool.mutex);
    pool.done.wait(lock, [&] { return pool.pending == 0; });
}

} // namespace SIGWEAVE
