// CDvModelDispatcher: a small persistent pool; each dispatch hands out chunks of rows on demand.
//
// Every participant (the calling thread and the workers) claims the next chunk of a dispatch from one
// shared cursor until none is left, so a worker that the machine preempts delays only the chunk it holds
// and the others take the rest. Each row is still computed by exactly one thread, so the result does not
// depend on the number of threads. A frame is a handful of dispatches that follow each other closely, so a
// waiting thread (a worker between dispatches, the calling thread for the last chunks) first checks the
// shared state for a few microseconds and then sleeps on a condition variable until it changes: no thread
// spins or yields for longer than that.
//
// Built with oneTBB, the dispatcher can instead hand the rows to tbb::parallel_for in an arena of the same
// number of threads (DvModelPool::Tbb); the rows and their results are the same.
#include "sigweave/gpu/model/model.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#if SIGWEAVE_HAVE_TBB
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#endif

namespace SIGWEAVE {
namespace {

// Rows per chunk: at least kRowsPerChunk, and about kChunksPerThread chunks for each thread, so that a
// thread's rows lie together (neighbouring rows share the filter taps they read) and a preempted thread
// still holds only a small part of the dispatch.
constexpr uint32_t kRowsPerChunk = 4;
constexpr uint32_t kChunksPerThread = 8;
// How long a waiting thread checks before it sleeps.
constexpr auto kSpinTime = std::chrono::microseconds(20);

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Returns true as soon as done() holds, false when it still does not after kSpinTime.
template <typename Done>
bool SpinUntil(Done done) {
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done()) {
                return true;
            }
            CpuRelax();
        }
        if (std::chrono::steady_clock::now() >= until) {
            return done();
        }
    }
}

} // namespace

bool DvModelHasAvx2() {
#if (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32)
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
#else
    return false;
#endif
}

struct CDvModelDispatcher::Pool {
    std::vector<std::thread> workers;
    std::atomic<bool> stopping{false};
    uint32_t generation = 0; // of the last dispatch (calling thread only)

    // Sleeping: workers wait for `signal` to change, the calling thread for `remaining` to reach 0. Both
    // change under the mutex where a sleeper may be waiting, so no wake-up is lost.
    std::mutex mutex;
    std::condition_variable workersWake;
    std::condition_variable callerWake;
    std::atomic<uint32_t> sleepers{0};

    // The generation of the last dispatch (or a stop): what sleeping workers wait on.
    alignas(64) std::atomic<uint32_t> signal{0};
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
        std::atomic<uint32_t> chunkRows{kRowsPerChunk};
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
            const uint32_t size = job.chunkRows.load(std::memory_order_relaxed);
            const uint32_t end = std::min(total, (chunk + 1) * size);
            for (uint32_t row = chunk * size; row < end; ++row) {
                fn(ctx, row);
            }
            if (remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                std::lock_guard lock(mutex);
                callerWake.notify_one();
            }
        }
    }

    void Work() {
        uint32_t seen = 0;
        for (;;) {
            const auto fresh = [&] { return signal.load(std::memory_order_acquire) != seen; };
            if (!SpinUntil(fresh)) {
                std::unique_lock lock(mutex);
                sleepers.fetch_add(1, std::memory_order_relaxed);
                workersWake.wait(lock, fresh);
                sleepers.fetch_sub(1, std::memory_order_relaxed);
            }
            // The generation first, then the stop flag: a stop bumps `signal` after setting the flag, so a
            // generation read here that came from a stop always meets the flag (a worker that took the
            // stop's generation as a dispatch would wait for the next one forever).
            seen = signal.load(std::memory_order_acquire);
            if (stopping.load(std::memory_order_acquire)) {
                return;
            }
            RunChunks(seen);
        }
    }

    void WaitForChunks() {
        if (SpinUntil([&] { return remaining.load(std::memory_order_acquire) == 0; })) {
            return;
        }
        std::unique_lock lock(mutex);
        callerWake.wait(lock, [&] { return remaining.load(std::memory_order_acquire) == 0; });
    }
};

#if SIGWEAVE_HAVE_TBB
struct CDvModelDispatcher::TbbPool {
    tbb::task_arena arena;
    explicit TbbPool(uint32_t threads) : arena(static_cast<int>(threads)) {}
};
#else
struct CDvModelDispatcher::TbbPool {};
#endif

CDvModelDispatcher::CDvModelDispatcher(uint32_t threads, DvModelPaths paths, DvModelIsa isa, DvModelPool pool)
    : m_pool(std::make_unique<Pool>()), m_paths(paths),
      m_isa((isa == DvModelIsa::Baseline || !DvModelHasAvx2()) ? DvModelIsa::Baseline : DvModelIsa::Avx2) {
    threads = std::max<uint32_t>(threads, 1);
#if SIGWEAVE_HAVE_TBB
    if (pool == DvModelPool::Tbb) {
        if (threads > 1) {
            m_tbb = std::make_unique<TbbPool>(threads);
        }
        return;
    }
#else
    (void)pool;
#endif
    const uint32_t extra = threads - 1;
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
        m_pool->signal.fetch_add(1, std::memory_order_acq_rel);
    }
    m_pool->workersWake.notify_all();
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
#if SIGWEAVE_HAVE_TBB
    if (m_tbb) {
        return static_cast<uint32_t>(m_tbb->arena.max_concurrency());
    }
#endif
    return static_cast<uint32_t>(m_pool->workers.size()) + 1;
}

bool CDvModelDispatcher::UsesTbb() const {
    return m_tbb != nullptr;
}

void CDvModelDispatcher::ForRows(uint32_t rows, void (*rowFn)(void*, uint32_t), void* context) {
#if SIGWEAVE_HAVE_TBB
    if (m_tbb && rows > kRowsPerChunk) {
        // An exception out of oneTBB (memory it cannot get in this thread) comes after the rows it had
        // started are finished; the calling thread then computes every row itself, which stores the same
        // values again. (A worker thread that oneTBB cannot start ends the process: see DvModelPool.)
        try {
            m_tbb->arena.execute([&] {
                tbb::parallel_for(tbb::blocked_range<uint32_t>(0, rows, kRowsPerChunk),
                                  [&](const tbb::blocked_range<uint32_t>& range) {
                                      for (uint32_t row = range.begin(); row < range.end(); ++row) {
                                          rowFn(context, row);
                                      }
                                  });
            });
            return;
        } catch (...) {
            for (uint32_t row = 0; row < rows; ++row) {
                rowFn(context, row);
            }
            return;
        }
    }
#endif
    Pool& pool = *m_pool;
    if (pool.workers.empty() || rows <= kRowsPerChunk) {
        for (uint32_t row = 0; row < rows; ++row) {
            rowFn(context, row);
        }
        return;
    }
    const uint32_t threads = static_cast<uint32_t>(pool.workers.size()) + 1;
    const uint32_t size = std::max(kRowsPerChunk, rows / (threads * kChunksPerThread));
    const uint32_t chunks = (rows + size - 1) / size;
    const uint32_t gen = ++pool.generation;
    Pool::Job& job = pool.jobs[gen & 1u];
    job.rows.store(rows, std::memory_order_relaxed);
    job.chunks.store(chunks, std::memory_order_relaxed);
    job.chunkRows.store(size, std::memory_order_relaxed);
    job.rowFn.store(rowFn, std::memory_order_relaxed);
    job.context.store(context, std::memory_order_relaxed);
    pool.remaining.store(chunks, std::memory_order_relaxed);
    pool.cursor.store(static_cast<uint64_t>(gen) << 32, std::memory_order_release);
    {
        // Under the mutex: a worker about to sleep either sees the new dispatch or counts as a sleeper.
        std::lock_guard lock(pool.mutex);
        pool.signal.store(gen, std::memory_order_release);
    }
    if (pool.sleepers.load(std::memory_order_relaxed) != 0) {
        pool.workersWake.notify_all();
    }
    pool.RunChunks(gen);
    pool.WaitForChunks();
}

} // namespace SIGWEAVE
