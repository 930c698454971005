// The CPU model's thread pool under a memory limit: a thread that cannot start leaves the calling thread
// alone to compute every row (the started workers stopped again), never an exception that destroys
// joinable threads (which aborts the process).
#include "sigweave/gpu/model/model.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <vector>

namespace SIGWEAVE {
namespace {

// The process's current address-space size in bytes.
uint64_t AddressSpaceBytes() {
    unsigned long long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%llu", &pages) != 1) {
            pages = 0;
        }
        std::fclose(statm);
    }
    return pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

void AddOne(void* context, uint32_t row) {
    static_cast<std::atomic<uint32_t>*>(context)[row].fetch_add(1);
}

TEST(ModelDispatcher, AThreadThatCannotStartLeavesTheCallingThreadToComputeEveryRow) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Room for a few 8 MiB thread stacks, not for 63: some workers start, then one fails.
        const uint64_t limit = AddressSpaceBytes() + (uint64_t{48} << 20);
        const rlimit rl{limit, limit};
        if (::setrlimit(RLIMIT_AS, &rl) != 0) {
            ::_exit(10);
        }
        int code = 0;
        {
            CDvModelDispatcher dispatcher(64); // the default pool
            const uint32_t threads = dispatcher.Threads();
            static std::atomic<uint32_t> counts[256];
            dispatcher.ForRows(256, &AddOne, counts);
            for (const auto& count : counts) {
                if (count.load() != 1) {
                    code = 11;
                }
            }
            if (threads != 1) {
                code = 12; // the limit did not bite, or started workers were kept
            }
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace SIGWEAVE
