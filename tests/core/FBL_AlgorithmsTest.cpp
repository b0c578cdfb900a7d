/*
 * Checks an in-place heap sort, two lower-bound searches and a memory size query. Small tables
 * worked by hand fix the edge cases, and random arrays compared with the standard library cover
 * the rest. The generators have fixed seeds, so a failure comes back on the next run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "core/FBL_Algorithms.h"

TEST(HeapSortULongs, SortsLikeStdSort) {
    std::mt19937 random(20240601);
    for (uint32_t n : {1u, 2u, 3u, 7u, 64u, 1000u, 4099u}) {
        for (uint32_t range : {3u, 1000u, 0xFFFFFFFFu}) {  // many duplicates .. none
            std::vector<uint32_t> values(n);
            std::uniform_int_distribution<uint32_t> pick(0, range);
            for (uint32_t& v : values) v = pick(random);
            std::vector<uint32_t> expected = values;
            std::sort(expected.begin(), expected.end());
            // The second pointer names the last element, not one past it. For that reason the
            // sizes start at 1: an empty array has no last element to point at.
            HeapSortULongs(values.data(), values.data() + n - 1);
            EXPECT_EQ(values, expected) << n << " numbers up to " << range;
        }
    }
}

TEST(HeapSortULongs, SortsPresortedReversedAndSubranges) {
    std::vector<uint32_t> up{1, 2, 3, 4, 5, 6}, down{6, 5, 4, 3, 2, 1}, sorted{1, 2, 3, 4, 5, 6};
    HeapSortULongs(up.data(), up.data() + 5);
    HeapSortULongs(down.data(), down.data() + 5);
    EXPECT_EQ(up, sorted);
    EXPECT_EQ(down, sorted);

    std::vector<uint32_t> part{9, 8, 0xFFFFFFFFu, 0, 7, 1};
    // Elements 1 to 4, which are 8, 0xFFFFFFFF, 0 and 7, become 0, 7, 8 and 0xFFFFFFFF. The 9
    // before them and the 1 behind them must stay. The largest value going last also shows that
    // the comparison is unsigned.
    HeapSortULongs(part.data() + 1, part.data() + 4);  // both ends inclusive
    EXPECT_EQ(part, (std::vector<uint32_t>{9, 0, 7, 8, 0xFFFFFFFFu, 1}));

    uint32_t one = 42;
    HeapSortULongs(&one, &one);
    EXPECT_EQ(one, 42u);
    // A null pair has nothing to compare afterwards; the test passes by returning from the call.
    HeapSortULongs(nullptr, nullptr);
}

TEST(LowerBound, FindsTheFirstElementNotBelowTheKey) {
    const uint32_t ascending[] = {1, 3, 5, 5, 7};
    struct Case {
        uint32_t key;
        // Index from zero of the first element not below the key: 5 gives 2, the first of the two
        // fives, and 6 gives 4, where the 7 is. A key above all elements, such as 8, gives the
        // count, 5.
        uint32_t expected;
    } cases[] = {{5, 2}, {8, 5}, {0, 0}, {1, 0}, {2, 1}, {7, 4}, {6, 4}, {0xFFFFFFFFu, 5}};
    for (const Case& c : cases) EXPECT_EQ(LowerBound(c.key, ascending, 5), c.expected) << c.key;
    EXPECT_EQ(LowerBound(5, ascending, 0), 0u);
    EXPECT_EQ(LowerBound(5, nullptr, 0), 0u);

    const uint32_t descending[] = {7, 5, 5, 3};
    // In descending order the answer is the first element not above the key: 6 gives 1 (the first
    // 5), 4 gives 3, and 2 gives the count, 4.
    struct Case desc[] = {{5, 1}, {8, 0}, {7, 0}, {6, 1}, {4, 3}, {3, 3}, {2, 4}, {0, 4}};
    for (const Case& c : desc) EXPECT_EQ(LowerBoundDesc(c.key, descending, 4), c.expected) << c.key;
    EXPECT_EQ(LowerBoundDesc(5, descending, 0), 0u);
}

TEST(LowerBound, AgreesWithStdLowerBoundOnRandomArrays) {
    std::mt19937 random(7);
    for (uint32_t n = 1; n <= 64; ++n) {
        std::vector<uint32_t> values(n);
        std::uniform_int_distribution<uint32_t> pick(0, 40);
        for (uint32_t& v : values) v = pick(random);
        std::sort(values.begin(), values.end());
        std::vector<uint32_t> reversed(values.rbegin(), values.rend());
        // The values end at 40, so keys 41 and 42 test a key above the whole array: n when
        // ascending, 0 when descending.
        for (uint32_t key = 0; key <= 42; ++key) {
            auto asc = std::lower_bound(values.begin(), values.end(), key) - values.begin();
            auto desc = std::lower_bound(reversed.begin(), reversed.end(), key, std::greater<uint32_t>()) -
                        reversed.begin();
            EXPECT_EQ(LowerBound(key, values.data(), n), static_cast<uint32_t>(asc));
            EXPECT_EQ(LowerBoundDesc(key, reversed.data(), n), static_cast<uint32_t>(desc));
        }
    }
}

TEST(GetMaxMem, IsPositiveAndFitsSigned32Bits) {
    uint32_t bytes = GetMaxMem();
    EXPECT_GT(bytes, 0u);
    // The upper limit keeps the number positive when it is stored in a signed 32-bit integer.
    EXPECT_LE(bytes, 0x7FFFFFFFu);
}
