/*
 * Checks the array-backed record set: how its storage grows, when it counts as sorted, and how it
 * is searched, combined and walked. Ids are written through appends, or straight into the slots
 * followed by SetCount, and read back in array order with Ids. The sorted flag is the state that
 * ties the tests together: Sort sets it, while appends and a growing count clear it. Positions
 * given to the set and its iterator start at 1, whereas pointers from GetBegin start at slot 0.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "tests/fields/SetTestSupport.h"

using settest::Ids;
using Vec = std::vector<uint32_t>;

namespace {

// Keeps the ids in the order given and does not sort them, so tests can choose the state they
// need. The empty case skips the append because data() of an empty vector may be null.
std::unique_ptr<FBL_ArraySet> ArrayOf(const Vec& ids) {
    auto s = std::make_unique<FBL_ArraySet>();
    if (!ids.empty()) s->AppendItems(ids.data(), static_cast<uint32_t>(ids.size()));
    return s;
}

} // namespace

TEST(ArraySet, AppendsGrowFromOneHundredByDoubling) {
    struct Case {
        Vec chunks;  // sizes of successive appends to an empty set
        uint32_t capacity;
    } cases[] = {
        {{1}, 100}, {{100}, 100}, {{101}, 200}, {{500}, 800}, {{100, 1}, 200}, {{60, 60, 60, 60}, 400},
    };
    // Capacity doubles from 100 until the ids fit: 500 ids go through 100, 200 and 400 to 800, and
    // four appends of 60 make 240, which needs 400. An exact fit of 100 does not grow.
    for (const Case& c : cases) {
        FBL_ArraySet s;
        uint32_t next = 1;
        Vec expected;
        for (uint32_t n : c.chunks) {
            Vec ids(n);
            // Numbering runs on across the chunks, so every id is distinct and one lost or moved
            // while the storage grows would show.
            for (uint32_t& id : ids) id = next++;
            s.AppendItems(ids.data(), n);
            expected.insert(expected.end(), ids.begin(), ids.end());
        }
        EXPECT_EQ(s.GetCapacity(), c.capacity);
        EXPECT_EQ(Ids(s), expected);
    }
    FBL_ArraySet none(0);
    EXPECT_EQ(none.GetBegin(), nullptr);
    EXPECT_TRUE(none.IsEmpty());
}

TEST(ArraySet, AppendsClearTheSortedFlagAndKeepOrderAndDuplicates) {
    FBL_ArraySet s;
    const uint32_t ids[] = {4, 9, 7, 9};
    s.AppendItems(ids, 4);
    s.Sort();
    EXPECT_TRUE(s.IsSorted());
    EXPECT_EQ(Ids(s), (Vec{4, 7, 9, 9}));
    // The pointer names the first id to take, and the append walks down from there, so ids + 2
    // with a count of 3 reads slots 2, 1 and 0.
    s.AppendItemsReversed(ids + 2, 3);  // 7, 9, 4
    EXPECT_FALSE(s.IsSorted());
    EXPECT_EQ(Ids(s), (Vec{4, 7, 9, 9, 7, 9, 4}));

    // The set's own ids as the source, across a move of its storage.
    FBL_ArraySet own;
    Vec hundred(100);
    for (uint32_t i = 0; i < 100; ++i) hundred[i] = i + 1;
    own.AppendItems(hundred.data(), 100);
    // The set is full at 100, so this append must move the storage while its source still lies in
    // the old block. Ids read from there after its release would be lost.
    own.AppendItems(own.GetBegin(), 100);
    // Slot 199 is item 200 and holds id 100, so walking down appends 100, 99 and 98 as items 201
    // to 203.
    own.AppendItemsReversed(own.GetBegin() + 199, 3);
    EXPECT_EQ(own.GetCount(), 203u);
    EXPECT_EQ(own.GetItem(101), 1u);
    EXPECT_EQ(own.GetItem(200), 100u);
    EXPECT_EQ(own.GetItem(201), 100u);
    EXPECT_EQ(own.GetItem(203), 98u);

    FBL_ArraySet empty;
    empty.Sort();
    EXPECT_FALSE(empty.IsSorted());  // nothing to sort
}

TEST(ArraySet, RemoveItems) {
    struct Case {
        uint32_t position, n;
        Vec expected;
    } cases[] = {
        {1, 1, {2, 3, 4, 5}}, {2, 3, {1, 5}}, {5, 1, {1, 2, 3, 4}}, {4, 10, {1, 2, 3}},
        {0, 1, {1, 2, 3, 4, 5}}, {6, 1, {1, 2, 3, 4, 5}}, {3, 0, {1, 2, 3, 4, 5}}, {1, 5, {}},
    };
    // Positions are one-based. A count that runs past the end is cut off, so {4, 10} removes items
    // 4 and 5, while position 0, position 6 or a count of 0 changes nothing.
    for (const Case& c : cases) {
        auto s = ArrayOf({1, 2, 3, 4, 5});
        s->RemoveItems(c.position, c.n);
        EXPECT_EQ(Ids(*s), c.expected) << c.position << "," << c.n;
    }
}

TEST(ArraySet, CapacityAndCount) {
    auto s = ArrayOf({5, 1, 3, 2});
    s->SetCapacity(2);
    EXPECT_EQ(s->GetCapacity(), 2u);
    EXPECT_EQ(Ids(*s), (Vec{5, 1}));
    // Growing again must not bring back the ids 3 and 2 that the smaller capacity dropped.
    s->SetCapacity(10);
    EXPECT_EQ(Ids(*s), (Vec{5, 1}));
    s->Sort();
    s->SetCount(1);
    EXPECT_EQ(Ids(*s), (Vec{1}));
    EXPECT_TRUE(s->IsSorted());  // dropping ids keeps the order
    s->GetBegin()[1] = 0;  // slots written directly, then taken in
    s->GetBegin()[2] = 0;
    s->SetCount(3);
    EXPECT_EQ(s->GetCount(), 3u);
    // The slots now hold 1, 0, 0, so the flag from the earlier Sort can no longer stand once the
    // count takes them in.
    EXPECT_FALSE(s->IsSorted());
    s->SetCount(50);
    EXPECT_EQ(s->GetCount(), 10u);  // never beyond the capacity
    s->SetCapacity(0);
    EXPECT_EQ(s->GetCount(), 0u);
    EXPECT_EQ(s->GetCapacity(), 0u);
    // A set without storage can still be appended to. The temporary vector lives until the end of
    // the statement, long enough for the call.
    s->AppendItems(std::vector<uint32_t>{7}.data(), 1);
    EXPECT_EQ(Ids(*s), (Vec{7}));

    // Allocate starts the set afresh, so the 7 is gone even though five slots would have had room
    // for it.
    s->Allocate(5);
    EXPECT_EQ(s->GetCount(), 0u);
    EXPECT_EQ(s->GetCapacity(), 5u);
    EXPECT_FALSE(s->IsSorted());
}

TEST(ArraySet, Include) {
    struct Case {
        Vec ids;
        bool sort;
        uint32_t id;
        bool expected;
    } cases[] = {
        {{1, 5, 9}, true, 5, true}, {{1, 4, 9}, true, 5, false}, {{1, 4, 9}, true, 10, false},
        {{1, 4, 9}, true, 1, true}, {{9, 1, 5}, false, 5, true},  {{9, 1, 4}, false, 5, false},
        {{}, false, 5, false},      {{}, true, 0, false},
    };
    // Sorted and unsorted sets must give the same answers. The sorted misses cover a gap, 5
    // between 4 and 9, and an id beyond the last one, 10 after 9.
    for (const Case& c : cases) {
        auto s = ArrayOf(c.ids);
        if (c.sort) s->Sort();
        EXPECT_EQ(s->Include(c.id), c.expected);
    }
}

TEST(ArraySet, MakeUnionAndIntersection) {
    struct Case {
        Vec a, b, unionIds, intersectionIds;
    } cases[] = {
        {{1, 3}, {3, 4}, {1, 3, 4}, {3}},
        {{3, 1}, {4, 3}, {1, 3, 4}, {3}},
        {{}, {2, 1}, {1, 2}, {}},
        {{}, {}, {}, {}},
        {{3, 3}, {3}, {3}, {3}},  // each id once, also when an input repeats it
        {{5, 2, 5, 9}, {9, 9, 2}, {2, 5, 9}, {2, 9}},
    };
    for (const Case& c : cases) {
        auto a = ArrayOf(c.a);
        auto b = ArrayOf(c.b);
        // The caller owns both results, so they are put in smart pointers. Inputs may be unsorted
        // and hold repeats, yet the results come out sorted with each id once.
        std::unique_ptr<FBL_ArraySet> u(a->MakeUnion(b.get()));
        std::unique_ptr<FBL_ArraySet> i(a->MakeIntersection(b.get()));
        EXPECT_EQ(Ids(*u), c.unionIds);
        EXPECT_EQ(Ids(*i), c.intersectionIds);
        EXPECT_TRUE(u->IsSorted());
        EXPECT_TRUE(i->IsSorted());
    }
    auto a = ArrayOf({1});
    EXPECT_EQ(a->MakeUnion(nullptr), nullptr);
    EXPECT_EQ(a->MakeIntersection(nullptr), nullptr);
}

TEST(ArraySet, FromBitSetIsSortedWithRoomForTheCount) {
    FBL_BitSet bits(70);
    for (uint32_t r : {70u, 1u, 33u, 32u}) bits.Append(r);
    FBL_ArraySet s(bits);
    EXPECT_EQ(Ids(s), (Vec{1, 32, 33, 70}));
    EXPECT_TRUE(s.IsSorted());
    // Room for exactly the four ids, not the 100 slots a first append would make.
    EXPECT_EQ(s.GetCapacity(), 4u);
    FBL_BitSet none(0);
    FBL_ArraySet e(none);
    EXPECT_TRUE(e.IsEmpty());
}

TEST(ArraySetIterator, WalksInArrayOrder) {
    auto s = ArrayOf({4, 9, 7});
    std::unique_ptr<FBL_SetIterator> it(s->MakeIterator());
    EXPECT_EQ(it->GetCurrent(), 4u);  // the first slot
    EXPECT_EQ(settest::ForwardWalk(*it), (Vec{4, 9, 7}));
    EXPECT_EQ(it->GetCurrent(), 7u);
    EXPECT_EQ(it->LastValue(), 7u);
    EXPECT_EQ(it->PrevValue(), 9u);
    EXPECT_EQ(it->PrevValue(), 4u);
    EXPECT_FALSE(it->Prev());
    // Seek takes a position, not an id: 3 lands on the third slot, which holds 7.
    EXPECT_TRUE(it->Seek(3));
    EXPECT_EQ(it->GetCurrent(), 7u);
    EXPECT_FALSE(it->Seek(4));
    // A failed Seek leaves the iterator on no item, so the current value is 0 and neither Next nor
    // Prev can move until FirstValue sets a new position.
    EXPECT_EQ(it->GetCurrent(), 0u);
    EXPECT_FALSE(it->Next());
    EXPECT_FALSE(it->Prev());
    EXPECT_EQ(it->FirstValue(), 4u);
    EXPECT_FALSE(it->Seek(0));

    // Appends that move the storage do not disturb the position.
    EXPECT_TRUE(it->Seek(2));
    Vec more(300, 11);
    // The 303 ids no longer fit in 100 slots, so the storage grows to 400. The iterator has to
    // find slot 2 in the new block and also reach the ids added after it was made.
    s->AppendItems(more.data(), 300);
    EXPECT_EQ(it->GetCurrent(), 9u);
    EXPECT_EQ(it->NextValue(), 7u);
    EXPECT_EQ(it->NextValue(), 11u);

    FBL_ArraySet empty;
    std::unique_ptr<FBL_SetIterator> e(empty.MakeIterator());
    // On an empty set 0 stands for no id, whichever way the iterator is asked.
    EXPECT_EQ(e->GetCurrent(), 0u);
    EXPECT_EQ(e->FirstValue(), 0u);
    EXPECT_EQ(e->LastValue(), 0u);
    EXPECT_EQ(e->NextValue(), 0u);
    EXPECT_FALSE(e->Seek(1));
}
