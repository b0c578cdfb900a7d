// The registry of live objects with objects of the tests' own.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "api/API_Registry.h"
#include "core/FBL_Exception.h"

namespace {

// Stands in for an object to be registered. Only its address counts in these tests, which never
// read n.
struct Thing {
    int n;
};

TEST(Registry, NumbersArePositive31BitAndKindChecked) {
    API_Registry registry;
    // Sized once and never grown, so each address given to Register keeps belonging to the same
    // element throughout the test.
    std::vector<Thing> things(100);
    std::set<uint32_t> numbers;
    for (auto& t : things) {
        uint32_t n = registry.Register(ApiKind::kField, &t);
        EXPECT_GE(n, 1u);
        EXPECT_LE(n, API_Registry::kMaxNumber);
        EXPECT_TRUE(numbers.insert(n).second);
        EXPECT_EQ(registry.Find(n, ApiKind::kField), &t);
        EXPECT_EQ(registry.Find(n, ApiKind::kCursor), nullptr);
        EXPECT_EQ(registry.NumberOf(&t), n);
    }
    EXPECT_EQ(registry.Count(), 100u);
    // Registering again gives the same number; under another kind it is refused.
    uint32_t first = registry.NumberOf(&things[0]);
    EXPECT_EQ(registry.Register(ApiKind::kField, &things[0]), first);
    try {
        registry.Register(ApiKind::kDatabase, &things[0]);
        ADD_FAILURE() << "registered under two kinds";
    } catch (const xFBL_Exception& e) {
        EXPECT_EQ(e.GetCode(), 310);
    }
    EXPECT_THROW(registry.Register(ApiKind::kField, nullptr), xFBL_Exception);
    // Never issued numbers find nothing.
    for (uint32_t n : {0u, 1000u, API_Registry::kMaxNumber, 0x80000000u, 0xFFFFFFFFu})
        EXPECT_EQ(registry.Find(n, ApiKind::kField), nullptr) << n;
}

TEST(Registry, StaleNumbersAreNotReissued) {
    API_Registry registry;
    Thing a{1}, b{2};
    uint32_t na = registry.Register(ApiKind::kDatabase, &a);
    EXPECT_TRUE(registry.Unregister(&a));
    EXPECT_FALSE(registry.Unregister(&a));
    EXPECT_EQ(registry.Find(na, ApiKind::kDatabase), nullptr);
    EXPECT_EQ(registry.NumberOf(&a), 0u);
    // The same address registered again (a new object there) gets a new number.
    uint32_t again = registry.Register(ApiKind::kDatabase, &a);
    // The number cannot be derived from the address alone, or a holder of na would reach the new
    // object through it.
    EXPECT_NE(again, na);
    EXPECT_EQ(registry.Find(na, ApiKind::kDatabase), nullptr);
    uint32_t nb = registry.Register(ApiKind::kDatabase, &b);
    EXPECT_NE(nb, na);
    EXPECT_EQ(registry.Count(), 2u);
}

TEST(Registry, WrapSkipsLiveNumbers) {
    API_Registry registry;
    Thing a{1}, b{2}, c{3}, d{4};
    uint32_t n1 = registry.Register(ApiKind::kCursor, &a);
    EXPECT_EQ(n1, 1u);
    // Moving the counter to the top reaches the wrap without registering up to it: b takes the
    // last number, then the count restarts at 1.
    registry.SetNextNumber(API_Registry::kMaxNumber);
    EXPECT_EQ(registry.Register(ApiKind::kCursor, &b), API_Registry::kMaxNumber);
    // Wraps to 1, which is live, so 2 is next.
    EXPECT_EQ(registry.Register(ApiKind::kCursor, &c), 2u);
    // From 0 the registry passes over 0 itself, then 1 and 2, held by a and c, and gives 3.
    registry.SetNextNumber(0);
    EXPECT_EQ(registry.Register(ApiKind::kCursor, &d), 3u);
    EXPECT_EQ(registry.Find(1, ApiKind::kCursor), &a);
    EXPECT_EQ(registry.Find(API_Registry::kMaxNumber, ApiKind::kCursor), &b);
}

} // namespace
