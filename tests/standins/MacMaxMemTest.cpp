/*
 * Checks that the reported memory size is positive and fits a signed 32-bit integer.
 */
#include <gtest/gtest.h>

#include "mac/MacMaxMem.h"

TEST(MacMaxMem, ReportsAnAllocatableSizeWithinTheSigned32BitRange) {
    uint32_t bytes = MacMaxMem();
    EXPECT_GT(bytes, 0u);
    EXPECT_LE(bytes, 0x7FFFFFFFu);
}
