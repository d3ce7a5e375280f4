/*
 * Checks RunningInstalls, which holds at most one registration per id. try_register hands back a
 * shared cancel flag, or null while the id is taken. cancel sets the flag of a registered id, and
 * unregister frees the id. One test races sixteen threads on a single id.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "download/running_installs.h"

namespace velm {
namespace {

TEST(RunningInstalls, HoldOneInstallPerIdUntilItEnds) {
    RunningInstalls installs;
    auto first = installs.try_register("notes");
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->load());
    // A second registration of a held id gets null, not the existing flag.
    EXPECT_EQ(installs.try_register("notes"), nullptr);
    auto other = installs.try_register("tasks");
    ASSERT_TRUE(other);
    EXPECT_NE(first, other);
    // Ids are compared byte for byte.
    EXPECT_TRUE(installs.try_register("Notes"));

    installs.unregister("notes");
    auto again = installs.try_register("notes");
    ASSERT_TRUE(again);
    // Registering again after unregister gives a fresh flag, so a cancellation on the old one
    // can't reach the new job.
    EXPECT_NE(again, first);
}

TEST(RunningInstalls, CancelSetsOnlyTheFlagOfARunningInstall) {
    RunningInstalls installs;
    auto notes = installs.try_register("notes");
    auto tasks = installs.try_register("tasks");
    EXPECT_TRUE(installs.cancel("notes"));
    EXPECT_TRUE(notes->load());
    EXPECT_FALSE(tasks->load());
    EXPECT_FALSE(installs.cancel("missing"));

    // After the end, a cancellation reaches nobody, and the job's flag lives on.
    installs.unregister("tasks");
    EXPECT_FALSE(installs.cancel("tasks"));
    EXPECT_FALSE(tasks->load());
}

TEST(RunningInstalls, ExactlyOneOfManySimultaneousRegistrationsWins) {
    RunningInstalls installs;
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&] {
            if (installs.try_register("same")) ++winners;
        });
    }
    for (auto& thread : threads) thread.join();
    // Only one of the 16 concurrent calls gets a flag. The atomic counter keeps the threads'
    // increments from racing.
    EXPECT_EQ(winners.load(), 1);
}

}  // namespace
}  // namespace velm
