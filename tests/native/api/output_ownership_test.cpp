/*
 * Plays out competing claims to the output between fake processes that share one fake kernel, all
 * within a single test program. Acquiring creates a named mutex and a "restored" event whose name
 * carries the process id and creation time. Handles belong to the process, so the mutex lives
 * until its holder's handles close, and an attempt that fails must leave none open.
 */
#include "platform/temp_folder.h"
#include "sigweave/log/log.h"
#include "sigweave/output/session/output_ownership.h"
#include "sigweave/output/session/output_switch.h"
#include "sigweave/platform/posix/posix_files.h"
#include "sigweave/platform/processes_fake.h"
#include "sigweave/platform/test_ports.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace SIGWEAVE {
namespace {

TEST(OutputOwnership, OneProcessHoldsItUntilItEnds) {
    auto kernel = std::make_shared<CDvFakeKernel>();
    auto first = std::make_unique<CDvFakeProcess>(kernel, 100, 555);
    CDvFakeProcess second(kernel, 200, 777);
    auto firstOwnership = std::make_unique<CDvOutputOwnership>(*first);
    CDvOutputOwnership secondOwnership(second);

    ASSERT_TRUE(firstOwnership->Acquire());
    EXPECT_TRUE(firstOwnership->Acquire()) << "idempotent within the process";
    EXPECT_TRUE(kernel->ObjectExists(kDvOwnershipMutexName));
    EXPECT_TRUE(kernel->EventSet(L"Local\\mpv-Velmor-DV-restored-100-555")) << "created signalled";

    EXPECT_FALSE(secondOwnership.Acquire());
    // An open handle of the loser would keep the mutex object alive after its holder ended.
    EXPECT_EQ(second.OpenHandles(), 0u) << "a refused attempt keeps nothing that would prolong the mutex";

    firstOwnership->SetRestored(false);
    EXPECT_FALSE(kernel->EventSet(L"Local\\mpv-Velmor-DV-restored-100-555"));

    // The first process ends: its handles close and the output is free again.
    firstOwnership.reset();
    // The ownership goes first because it was built on this process, which must outlive it.
    first.reset();
    EXPECT_FALSE(kernel->ObjectExists(kDvOwnershipMutexName));
    EXPECT_TRUE(secondOwnership.Acquire());
}

TEST(OutputOwnership, FailuresKeepNothingAndAllowALaterAttempt) {
    auto kernel = std::make_shared<CDvFakeKernel>();
    CDvFakeProcess process(kernel, 100, 555);
    CDvOutputOwnership ownership(process);
    // Only the next creation of the event fails, so the second attempt below can succeed on the
    // same object.
    kernel->FailNextCreate(L"Local\\mpv-Velmor-DV-restored-100-555");
    EXPECT_FALSE(ownership.Acquire());
    EXPECT_EQ(process.OpenHandles(), 0u);
    EXPECT_TRUE(ownership.Acquire());
    // One handle for the mutex and one for the event.
    EXPECT_EQ(process.OpenHandles(), 2u);

    // A process whose creation time cannot be read does not keep the mutex either.
    auto fresh = std::make_shared<CDvFakeKernel>();
    // A creation time of 0 stands for one that could not be read.
    CDvFakeProcess timeless(fresh, 300, 0);
    CDvOutputOwnership timelessOwnership(timeless);
    EXPECT_FALSE(timelessOwnership.Acquire());
    EXPECT_FALSE(fresh->ObjectExists(kDvOwnershipMutexName));
}

} // namespace
} // namespace SIGWEAVE
