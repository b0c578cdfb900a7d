/*
 * Four threads raise a plain counter under one shared critical section, each entering it twice per
 * round, so a lost update or a failed re-entry would show.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/FBL_Locks.h"
#include "core/FBL_Thread.h"

TEST(FBL_Critical, ExcludesPreemptiveThreads) {
    FBL_Critical critical;
    uint64_t counter = 0;  // guarded by the critical section only
    std::vector<std::thread> threads;
    constexpr int kThreads = 4, kRounds = 5000;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                FBL_StCritical guard(&critical);
                FBL_StCritical again(&critical);  // re-entry inside the guard
                ++counter;
            }
        });
    }
    // Joining first makes the unguarded read of the counter below valid.
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, uint64_t{kThreads} * kRounds);
}
