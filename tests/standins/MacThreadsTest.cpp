/*
 * Checks thread identifiers and the tick counter.
 */
#include <gtest/gtest.h>

#include <thread>

#include "standins/mac/MacThreads.h"

TEST(MacThreads, ThreadIdsAreStablePerThreadAndDistinct) {
    uint32_t a = 0, b = 0, other = 0;
    EXPECT_EQ(MacGetCurrentThread(&a), 0);
    EXPECT_EQ(MacGetCurrentThread(&b), 0);
    std::thread t([&] { MacGetCurrentThread(&other); });
    // The join must come before other is read, since the second thread writes it.
    t.join();
    EXPECT_NE(a, 0u);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, other);
    EXPECT_NE(other, 0u);
}

TEST(MacThreads, TickCountIsMonotonic) {
    uint32_t t1 = MacTickCount();
    uint32_t t2 = MacTickCount();
    // Unsigned subtraction tolerates a counter wrap, while a backward step gives a huge difference
    // and fails.
    EXPECT_LE(t2 - t1, 60u);
}
