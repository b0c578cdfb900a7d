/*
 * Takes an array of key and record pairs through a multi-level sort and checks the stages against
 * small tables and, at the end, against std::sort. The records come from a bit set, their keys
 * from an order table, and sorting by key brings equal keys together as runs. A second table then
 * splits those runs, and an array set takes the records out. The steps depend on this order, since
 * a run is made of neighbouring pairs with equal keys. A duplicates flag is carried between the
 * steps; it starts as true, and CheckDuplicates and StoreKeyGroups update it.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/sets/FBL_MapSet.h"
#include "tests/fields/SetTestSupport.h"

using settest::Ids;
using settest::MembersFromBytes;
using Vec = std::vector<uint32_t>;
using Members = std::set<uint32_t>;

namespace {

// An order file in memory: the rank of each record position.
struct OrderTable {
    std::map<uint32_t, uint32_t> ranks;
    uint32_t reads = 0;
    uint32_t ReadValue(uint32_t position) {
        ++reads;
        // Uses find, so asking for an unlisted position gives 0 and adds no entry to the table.
        // The read is counted all the same.
        auto it = ranks.find(position);
        return it == ranks.end() ? 0 : it->second;
    }
};

std::unique_ptr<FBL_MapSet> PairsOf(const Vec& keys, const Vec& records) {
    auto m = std::make_unique<FBL_MapSet>(static_cast<uint32_t>(keys.size()));
    for (size_t i = 0; i < keys.size(); ++i) m->GetPairs()[i] = {keys[i], records[i]};
    return m;
}

Vec Keys(const FBL_MapSet& m) {
    Vec v;
    for (uint32_t i = 0; i < m.GetCount(); ++i) v.push_back(m.GetPairs()[i].mKey);
    return v;
}

// Gives the records in raw pair order, which can differ from the result of MakeArraySet, where the
// records within a run are put in ascending order.
Vec Records(const FBL_MapSet& m) {
    Vec v;
    for (uint32_t i = 0; i < m.GetCount(); ++i) v.push_back(m.GetPairs()[i].mRecord);
    return v;
}

} // namespace

TEST(MapSet, RunStartsAndRecordOrderWithinRuns) {
    // Run starts are pair positions counted from 1, not record ids. Keys 5, 5, 7 start runs at
    // pairs 1 and 3. Records 9 and 3 share the first run and come out as 3, 9, while 4 stays
    // behind them because its key is larger.
    struct Case {
        Vec keys, records;
        bool checkDuplicates;  // run CheckDuplicates first (else the flag is the initial one)
        Members runStarts;
        Vec arrayIds;
    } cases[] = {
        {{5, 5, 7}, {9, 3, 4}, false, {1, 3}, {3, 9, 4}},
        {{5, 5, 7}, {9, 3, 4}, true, {1, 3}, {3, 9, 4}},
        {{1, 2, 3}, {30, 20, 10}, true, {1, 2, 3}, {30, 20, 10}},
        {{4, 4, 4, 4}, {8, 6, 7, 5}, true, {1}, {5, 6, 7, 8}},
        {{1}, {42}, true, {1}, {42}},
    };
    for (const Case& c : cases) {
        auto m = PairsOf(c.keys, c.records);
        if (c.checkDuplicates) m->CheckDuplicates();
        std::unique_ptr<FBL_BitSet> starts(m->MakeBitSet());
        EXPECT_EQ(starts->GetMaxRecord(), m->GetCount());
        EXPECT_EQ(MembersFromBytes(*starts), c.runStarts);
        std::unique_ptr<FBL_ArraySet> a(m->MakeArraySet());
        EXPECT_EQ(Ids(*a), c.arrayIds);
        // The array is not flagged as sorted even when its ids happen to ascend, as in the fourth
        // case, because its order is that of the keys.
        EXPECT_FALSE(a->IsSorted());
    }
}

TEST(MapSet, WithoutDuplicatesEveryPairStartsARunAndSpareBitsStayClear) {
    auto m = PairsOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    m->CheckDuplicates();
    EXPECT_FALSE(m->HasDuplicates());
    std::unique_ptr<FBL_BitSet> starts(m->MakeBitSet());
    EXPECT_EQ(starts->GetCount(), 10u);
    // Ten pairs fill byte 0 and the two low bits of byte 1, hence 0x03. The rest of the 4-byte map
    // is spare.
    EXPECT_EQ(starts->GetBits()[0], 0xFF);
    EXPECT_EQ(starts->GetBits()[1], 0x03);
    EXPECT_EQ(starts->GetBits()[2], 0x00);
    EXPECT_EQ(starts->GetBits()[3], 0x00);
}

TEST(MapSet, SortByKeyBothWaysOverARange) {
    struct Case {
        Vec keys;
        // Positions count from 1 and both ends are included: 2 to 4 turns 9, 3, 2, 1, 0 into 9, 1,
        // 2, 3, 0. A first of 0 sorts from the first pair, a last of 99 stops at the count, and a
        // first above the last changes nothing.
        uint32_t first, last;
        bool twin;
        Vec expected;
    } cases[] = {
        {{1, 3, 2}, 1, 3, true, {3, 2, 1}},
        {{1, 3, 2}, 1, 3, false, {1, 2, 3}},
        {{9, 3, 2, 1, 0}, 2, 4, false, {9, 1, 2, 3, 0}},
        {{9, 3, 2, 1, 0}, 2, 99, true, {9, 3, 2, 1, 0}},
        {{9, 3, 2, 1, 0}, 0, 5, false, {0, 1, 2, 3, 9}},
        {{2, 1}, 2, 1, false, {2, 1}},
        {{}, 1, 1, false, {}},
    };
    for (const Case& c : cases) {
        Vec records(c.keys.size());
        for (size_t i = 0; i < records.size(); ++i) records[i] = 100 + c.keys[i];
        auto m = PairsOf(c.keys, records);
        if (c.twin)
            m->SortByKeyTwin(c.first, c.last);
        else
            m->SortByKey(c.first, c.last);
        EXPECT_EQ(Keys(*m), c.expected);
        for (uint32_t i = 0; i < m->GetCount(); ++i)  // pairs move whole
            EXPECT_EQ(m->GetPairs()[i].mRecord, 100 + m->GetPairs()[i].mKey);
    }
}

TEST(MapSet, StoreKeyGroupsRefinesRunsIntoDenseRanks) {
    // In the fourth case the run of key 7 holds records 2, 3 and 4 with ranks 6, 2 and 6.
    // Ascending, record 3 goes first and gets key 2, records 2 and 4 tie and share key 3, and the
    // single pairs around them get 1 and 4. A tie remains, so the duplicates flag is true.
    struct Case {
        Vec keys, records;
        std::map<uint32_t, uint32_t> ranks;
        bool ascending;
        Vec keysAfter, recordsAfter;  // records as MakeArraySet gives them
        bool duplicates;
    } cases[] = {
        {{1, 1, 2}, {10, 20, 30}, {{10, 8}, {20, 4}}, true, {1, 2, 3}, {20, 10, 30}, false},
        {{1, 1, 2}, {10, 20, 30}, {{10, 8}, {20, 4}}, false, {1, 2, 3}, {10, 20, 30}, false},
        {{1, 1, 2}, {10, 20, 30}, {{10, 5}, {20, 5}}, true, {1, 1, 2}, {10, 20, 30}, true},
        {{3, 7, 7, 7, 9}, {1, 2, 3, 4, 5}, {{2, 6}, {3, 2}, {4, 6}}, true, {1, 2, 3, 3, 4}, {1, 3, 2, 4, 5}, true},
        {{2, 4, 6}, {1, 2, 3}, {}, true, {1, 2, 3}, {1, 2, 3}, false},
    };
    for (const Case& c : cases) {
        auto m = PairsOf(c.keys, c.records);
        OrderTable order{c.ranks};
        m->StoreKeyGroups(order, c.ascending);
        EXPECT_EQ(Keys(*m), c.keysAfter);
        EXPECT_EQ(m->HasDuplicates(), c.duplicates);
        EXPECT_EQ(m->IsAscending(), c.ascending);
        // Pairs that still share a rank come out by record.
        std::unique_ptr<FBL_ArraySet> a(m->MakeArraySet());
        EXPECT_EQ(Ids(*a), c.recordsAfter);
    }
    // Single pairs are ranked without reading the order file.
    auto m = PairsOf({2, 4, 6}, {1, 2, 3});
    OrderTable order;
    m->StoreKeyGroups(order, true);
    EXPECT_EQ(order.reads, 0u);
}

// Members are taken in ascending order until the pairs or the members run out. A pair left over
// has record 0.
TEST(MapSet, FillFromBitSetStopsAtTheCount) {
    FBL_BitSet bits(100);
    for (uint32_t r : {2u, 40u, 64u, 99u}) bits.Append(r);
    FBL_MapSet fewer(2);
    fewer.FillFromBitSet(bits);
    EXPECT_EQ(Records(fewer), (Vec{2, 40}));
    FBL_MapSet more(5);
    more.FillFromBitSet(bits);
    EXPECT_EQ(Records(more), (Vec{2, 40, 64, 99, 0}));
}

TEST(MapSet, EmptyMapSet) {
    FBL_MapSet m(0);
    EXPECT_EQ(m.GetPairs(), nullptr);
    FBL_BitSet bits(10);
    bits.Append(3);
    m.FillFromBitSet(bits);
    OrderTable order;
    m.LoadKeys(order);
    m.SortByKey(1, 0);
    m.CheckDuplicates();
    EXPECT_TRUE(m.HasDuplicates());  // left as it was
    m.StoreKeyGroups(order, false);
    EXPECT_TRUE(m.HasDuplicates());
    std::unique_ptr<FBL_BitSet> starts(m.MakeBitSet());
    EXPECT_EQ(starts->GetMaxRecord(), 0u);
    std::unique_ptr<FBL_ArraySet> a(m.MakeArraySet());
    EXPECT_TRUE(a->IsEmpty());
}

// The multi-level sort the object layer drives: keys from the first field's
// order file, sorted, runs refined by the second field, then the array.
// Checked against std::sort on (rank 1, rank 2, record).
TEST(MapSet, TwoLevelSortMatchesStdSort) {
    settest::Random rnd(0x5EED);
    for (uint32_t round = 0; round < 40; ++round) {
        const uint32_t maximum = 1 + rnd.Below(400);
        const uint32_t distinct = 1 + rnd.Below(round % 2 ? 5 : 60);
        std::set<uint32_t> members = settest::RandomMembers(rnd, maximum, 1 + rnd.Below(999));
        auto bits = settest::BitSetOf(maximum, members);
        OrderTable first, second;
        for (uint32_t r = 1; r <= maximum; ++r) {
            first.ranks[r] = 1 + rnd.Below(distinct);
            second.ranks[r] = 1 + rnd.Below(distinct);
        }
        const bool firstAscending = rnd.Below(2) == 0, secondAscending = rnd.Below(2) == 0;

        // Sized by the member count, so the fill leaves no member out and no pair without a
        // record.
        FBL_MapSet m(bits->GetCount());
        m.FillFromBitSet(*bits);
        m.LoadKeys(first);
        if (firstAscending)
            m.SortByKey(1, m.GetCount());
        else
            m.SortByKeyTwin(1, m.GetCount());
        m.CheckDuplicates();
        m.StoreKeyGroups(second, secondAscending);
        // The keys are now dense ranks 1, 2, ... in pair order, one per
        // distinct (first rank, second rank).
        const Vec keys = Keys(m);
        std::set<std::pair<uint32_t, uint32_t>> classes;
        for (uint32_t r : members) classes.insert({first.ranks[r], second.ranks[r]});
        for (size_t i = 0; i < keys.size(); ++i) {
            // With 0 standing before the first key, that key has to be 1. Each later key either
            // repeats the one before it or is one higher.
            const uint32_t before = i ? keys[i - 1] : 0;
            EXPECT_TRUE(keys[i] == before + 1 || (i > 0 && keys[i] == before)) << i;
        }
        if (!keys.empty()) {
            EXPECT_EQ(keys.back(), classes.size());
        }
        // Fewer classes than members means that at least two records share both ranks.
        EXPECT_EQ(m.HasDuplicates(), classes.size() != members.size());
        std::unique_ptr<FBL_ArraySet> sorted(m.MakeArraySet());

        Vec expected(members.begin(), members.end());
        // Comparing the records last makes the order total, so std::sort, which is not stable, has
        // just one possible result.
        std::sort(expected.begin(), expected.end(), [&](uint32_t x, uint32_t y) {
            const uint32_t fx = first.ranks[x], fy = first.ranks[y];
            if (fx != fy) return firstAscending ? fx < fy : fx > fy;
            const uint32_t sx = second.ranks[x], sy = second.ranks[y];
            if (sx != sy) return secondAscending ? sx < sy : sx > sy;
            return x < y;
        });
        ASSERT_EQ(Ids(*sorted), expected) << "round " << round;
    }
}
