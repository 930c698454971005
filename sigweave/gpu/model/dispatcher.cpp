// CDvModelDispatcher: a small persistent pool; each dispatch hands out chunks of rows on demand.
//
// Every participant (the calling thread and the workers) claims the next chunk of a dispatch from one
// shared cursor until none is left, so a worker that the machine preempts delays only the chunk it holds
// and the others take the rest. Each row is still computed by exactly one thread, so the result does not
// depend on the number of threads. A frame is a handful of dispatches of a few milliseconds each, so a
// worker first spins briefly for the next one before it sleeps: waking a sleeping thread costs more than
// a short dispatch on a busy machine.
#include "sigweave/gpu/model/model.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace SIGWEAVE {
namespace {

constexpr uint32_t kRowsPerChunk = 4;

} // namespace

struct CDvModelDispatcher::Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::thread> workers;
    std::atomic<bool> stopping{false};
    std::atomic<uint32_t> sleepers{0};
    uint32_t generation = 0; // of the last dispatch (calling thread only)

    // generation << 32 | next chunk to claim. A claim succeeds only while the generation is current.
    alignas(64) std::atomic<uint64_t> cursor{0};
    // Chunks of the current dispatch not finished yet; the calling thread waits for 0.
    alignas(64) std::atomic<uint32_t> remaining{0};
    // The jobs, by generation parity: a dispatch is written into its own slot before the cursor moves to
    // its generation, so a participant still looking at the previous dispatch reads that one's chunk count
    // (and its claim cannot succeed). While a participant holds a chunk, the dispatch is unfinished and its
    // job cannot change.
    struct Job {
        std::atomic<uint32_t> rows{0};
        std::atomic<uint32_t> chunks{0};
        std::atomic<void (*)(void*, uint32_t)> rowFn{nullptr};
        std::atomic<void*> context{nullptr};
    };
    Job jobs[2];

    static uint32_t GenerationOf(uint64_t cursorValue) { return static_cast<uint32_t>(cursorValue >> 32); }

    // Claims and runs chunks of dispatch `gen` until none is left.
    void RunChunks(uint32_t gen) {
        for (;;) {
            uint64_t value = cursor.load(std::memory_order_acquire);
            if (GenerationOf(value) != gen) {
                return;
            }
            const Job& job = jobs[gen & 1u];
            const uint32_t chunk = static_cast<uint32_t>(value);
            if (chunk >= job.chunks.load(std::memory_order_relaxed)) {
                return;
            }
            if (!cursor.compare_exchange_weak(value, value + 1, std::memory_order_acq_rel)) {
                continue;
            }
            const uint32_t total = job.rows.load(std::memory_order_relaxed);
            void (*fn)(void*, uint32_t) = job.rowFn.load(std::memory_order_relaxed);
            void* ctx = job.context.load(std::memory_order_relaxed);
            const uint32_t end = std::min(total, (chunk + 1) * kRowsPerChunk);
            for (uint32_t row = chunk * kRowsPerChunk; row < end; ++row) {
                fn(ctx, row);
            }
            remaining.fetch_sub(1, std::memory_order_release);
        }
    }

    void Work() {
        uint32_t seen = 0;
        const auto fresh = [&] {
            return stopping.load(std::memory_order_acquire) ||
                   GenerationOf(cursor.load(std::memory_order_acquire)) != seen;
        };
        for (;;) {
            // Spin a little (about a millisecond) for the next dispatch, then sleep.
            const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
            while (!fresh() && std::chrono::steady_clock::now() < spinUntil) {
                std::this_thread::yield();
            }
            if (!fresh()) {
                std::unique_lock lock(mutex);
                sleepers.fetch_add(1, std::memory_order_relaxed);
                wake.wait(lock, fresh);
                sleepers.fetch_sub(1, std::memory_order_relaxed);
            }
            if (stopping.load(std::memory_order_acquire)) {
                return;
            }
            seen = GenerationOf(cursor.load(std::memory_order_acquire));
            RunChunks(seen);
        }
    }
};

CDvModelDispatcher::CDvModelDispatcher(uint32_t threads, DvModelPaths paths)
    : m_pool(std::make_unique<Pool>()), m_paths(paths) {
    const uint32_t extra = std::max<uint32_t>(threads, 1) - 1;
    // A thread that cannot start (a process or memory limit) must not throw out of here: that would
    // destroy joinable threads, which terminates the host. The workers that did start are stopped again,
    // since under such a limit their stacks are what the rest of the host needs, and the calling thread
    // runs every row alone; the result does not depend on the number of threads.
    bool failed = false;
    try {
        m_pool->workers.reserve(extra);
        for (uint32_t i = 0; i < extra; ++i) {
            m_pool->workers.emplace_back([this] { m_pool->Work(); });
        }
    } catch (const std::system_error&) {
        failed = true;
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    if (failed) {
        StopWorkers();
    }
}

void CDvModelDispatcher::StopWorkers() noexcept {
    {
        std::lock_guard lock(m_pool->mutex);
        m_pool->stopping.store(true, std::memory_order_release);
    }
    m_pool->wake.notify_all();
    for (std::thread& t : m_pool->workers) {
        t.join();
    }
    m_pool->workers.clear();
    m_pool->stopping.store(false, std::memory_order_release);
}

CDvModelDispatcher::~CDvModelDispatcher() {
    StopWorkers();
}

uint32_t CDvModelDispatcher::Threads() const {
    return static_cast<uint32_t>(m_pool->workers.size()) + 1;
}

void CDvModelDispatcher::ForRows(uint32_t rows, void (*rowFn)(void*, uint32_t), void* context) {
    Pool& pool = *m_pool;
    if (pool.workers.empty() || rows <= kRowsPerChunk) {
        for (uint32_t row = 0; row < rows; ++row) {
            rowFn(context, row);
        }
        return;
    }
    const uint32_t chunks = (rows + kRowsPerChunk - 1) / kRowsPerChunk;
    const uint32_t gen = ++pool.generation;
    Pool::Job& job = pool.jobs[gen & 1u];
    job.rows.store(rows, std::memory_order_relaxed);
    job.chunks.store(chunks, std::memory_order_relaxed);
    job.rowFn.store(rowFn, std::memory_order_relaxed);
    job.context.store(context, std::memory_order_relaxed);
    pool.remaining.store(chunks, std::memory_order_relaxed);
    {
        // Under the lock, so that a worker about to sleep either sees the new dispatch or is woken.
        std::lock_guard lock(pool.mutex);
        pool.cursor.store(static_cast<uint64_t>(gen) << 32, std::memory_order_release);
    }
    if (pool.sleepers.load(std::memory_order_relaxed) != 0) {
        pool.wake.notify_all();
    }
    pool.RunChunks(gen);
    while (pool.remaining.load(std::memory_order_acquire) != 0) {
        std::this_thread::yield();
    }
}

} // namespace SIGWEAVE
