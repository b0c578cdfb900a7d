#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "tests/fields/SetTestSupport.h"

using settest::BitSetOf;
using settest::MembersFromBytes;
using settest::SpareBitsClear;
using Members = std::set<uint32_t>;

TEST(BitSet, StorageIsWholeWordsWithOneToFourSpareBytes) {
    struct Case {
        uint32_t maximum;
        uint32_t bytes;
    } cases[] = {{0, 0}, {1, 4}, {8, 4}, {24, 4}, {25, 8}, {32, 8}, {33, 8}, {64, 12}, {100, 16}, {0xFFFFFFFFu, 0x20000004u}};
    for (const Case& c : cases) {
        if (c.maximum == 0xFFFFFFFFu) {
            // The byte count only; the map itself would be half a gigabyte.
            const uint32_t needed = (c.maximum - 1) / 8 + 1;
            EXPECT_EQ(4 * (needed / 4 + 1), c.bytes);
            continue;
        }
        FBL_BitSet s(c.maximum);
        EXPECT_EQ(s.GetByteCount(), c.bytes) << c.maximum;
        EXPECT_EQ(s.GetBits() == nullptr, c.maximum == 0);
        EXPECT_EQ(s.GetCount(), 0u);
        EXPECT_TRUE(s.IsEmpty());
        for (uint32_t i = 0; i < s.GetByteCount(); ++i) EXPECT_EQ(s.GetBits()[i], 0) << c.maximum;
    }
}

TEST(BitSet, RecordRIsBitRMinusOneLeastSignificantFirst) {
    FBL_BitSet s(20);
    s.Append(1);
    s.Append(8);
    EXPECT_EQ(s.GetBits()[0], 0x81);
    s.Append(9);
    EXPECT_EQ(s.GetBits()[1], 0x01);
    EXPECT_EQ(s.GetNthRecord(1), 1u);
    EXPECT_EQ(s.GetNthRecord(2), 8u);
    EXPECT_EQ(s.GetNthRecord(3), 9u);
    EXPECT_EQ(s.GetNthRecord(4), 0u);
    EXPECT_EQ(s.GetNthRecord(0), 0u);
    // Records outside 1..maximum are never members and never written.
    s.Append(0);
    s.Append(21);
    EXPECT_FALSE(s.Include(0));
    EXPECT_FALSE(s.Include(21));
    EXPECT_EQ(MembersFromBytes(s), (Members{1, 8, 9}));
    s.Remove(8);
    EXPECT_EQ(s.GetBits()[0], 0x01);
}

TEST(BitSet, SetRange) {
    struct Case {
        uint32_t maximum, a, b;
        Members expected;
    } cases[] = {
        {10, 5, 100, {5, 6, 7, 8, 9, 10}},
        {10, 0, 2, {1, 2}},
        {10, 3, 3, {3}},
        {10, 4, 3, {}},
        {10, 11, 20, {}},
        {0, 1, 5, {}},
        {40, 7, 17, {7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
        {40, 9, 16, {9, 10, 11, 12, 13, 14, 15, 16}},
    };
    for (const Case& c : cases) {
        FBL_BitSet s(c.maximum);
        s.SetRange(c.a, c.b);
        EXPECT_EQ(MembersFromBytes(s), c.expected) << c.maximum << " " << c.a << ".." << c.b;
        EXPECT_EQ(s.GetCount(), c.expected.size());
    }
}

TEST(BitSet, InvertKeepsSpareBitsClear) {
    FBL_BitSet s(10);
    s.Invert();
    EXPECT_EQ(s.GetCount(), 10u);
    EXPECT_EQ(s.GetBits()[0], 0xFF);
    EXPECT_EQ(s.GetBits()[1], 0x03);
    EXPECT_EQ(s.GetBits()[2], 0x00);
    EXPECT_EQ(s.GetBits()[3], 0x00);
    auto two = BitSetOf(10, {2, 3});
    s.Intersection(*two);
    EXPECT_EQ(MembersFromBytes(s), (Members{2, 3}));
    EXPECT_EQ(s.GetCount(), 2u);

    // Invert twice is the identity, also at a maximum that fills its bytes.
    auto full = BitSetOf(32, {1, 32});
    full->Invert();
    EXPECT_EQ(full->GetCount(), 30u);
    EXPECT_TRUE(SpareBitsClear(*full));
    full->Invert();
    EXPECT_EQ(MembersFromBytes(*full), (Members{1, 32}));
}

// Whole-map operations between sets of different maxima, in both directions.
TEST(BitSet, AlgebraAcrossDifferentMaxima) {
    enum Op { kUnion, kIntersection, kDifference };
    struct Case {
        Op op;
        uint32_t maxA;
        Members a;
        uint32_t maxB;
        Members b;
        Members expected;
    } cases[] = {
        // A member of the longer set beyond the other's map is not kept.
        {kIntersection, 100, {5, 70}, 10, {5}, {5}},
        {kIntersection, 10, {5, 9}, 100, {5, 70}, {5}},
        {kIntersection, 200, {1, 199}, 0, {}, {}},
        // The other's members above this maximum cannot be held.
        {kUnion, 10, {3}, 20, {3, 11, 15}, {3}},
        {kUnion, 100, {3}, 10, {4, 10}, {3, 4, 10}},
        {kUnion, 10, {1}, 0, {}, {1}},
        {kDifference, 100, {5, 70}, 10, {5}, {70}},
        {kDifference, 10, {5, 9}, 100, {9, 70}, {5}},
    };
    for (const Case& c : cases) {
        auto a = BitSetOf(c.maxA, c.a);
        auto b = BitSetOf(c.maxB, c.b);
        switch (c.op) {
        case kUnion: a->Union(*b); break;
        case kIntersection: a->Intersection(*b); break;
        case kDifference: a->Difference(*b); break;
        }
        EXPECT_EQ(MembersFromBytes(*a), c.expected) << c.op << " " << c.maxA << " " << c.maxB;
        EXPECT_EQ(a->GetCount(), c.expected.size());
        EXPECT_EQ(a->GetMaxRecord(), c.maxA);
    }
}

TEST(BitSet, MakeUnionAndIntersectionTakeTheLargerAndSmallerMaximum) {
    struct Case {
        uint32_t maxA;
        Members a;
        uint32_t maxB;
        Members b;
        Members unionMembers, intersectionMembers;
    } cases[] = {
        {10, {3}, 100, {70}, {3, 70}, {}},
        {100, {3, 70}, 10, {3, 4}, {3, 4, 70}, {3}},
        {0, {}, 50, {1, 50}, {1, 50}, {}},
        {0, {}, 0, {}, {}, {}},
        {64, {}, 64, {}, {}, {}},
        {1000, {1, 500, 999}, 1000, {500, 1000}, {1, 500, 999, 1000}, {500}},
    };
    for (const Case& c : cases) {
        auto a = BitSetOf(c.maxA, c.a);
        auto b = BitSetOf(c.maxB, c.b);
        std::unique_ptr<FBL_BitSet> u(FBL_BitSet::MakeUnion(*a, *b));
        std::unique_ptr<FBL_BitSet> i(FBL_BitSet::MakeIntersection(*a, *b));
        EXPECT_EQ(u->GetMaxRecord(), std::max(c.maxA, c.maxB));
        EXPECT_EQ(i->GetMaxRecord(), std::min(c.maxA, c.maxB));
        EXPECT_EQ(MembersFromBytes(*u), c.unionMembers);
        EXPECT_EQ(MembersFromBytes(*i), c.intersectionMembers);
    }
}

TEST(BitSet, UsedWords) {
    struct Case {
        uint32_t maximum;
        Members members;
        uint32_t first, last;
    } cases[] = {
        {100, {}, 4, 3},
        {100, {1}, 0, 0},
        {100, {33, 64}, 1, 1},
        {100, {32, 65}, 0, 2},
        {100, {100}, 3, 3},
        {0, {}, 0, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        auto s = BitSetOf(c.maximum, c.members);
        uint32_t first = 7, last = 7;
        s->GetUsedWords(first, last);
        EXPECT_EQ(first, c.first) << c.maximum;
        EXPECT_EQ(last, c.last) << c.maximum;
    }
}

TEST(BitSet, FromArraySetSkipsIdsOutsideTheRange) {
    FBL_ArraySet ids;
    const uint32_t raw[] = {0, 3, 11, 3, 10, 0xFFFFFFFFu};
    ids.AppendItems(raw, 6);
    FBL_BitSet s(10, ids);
    EXPECT_EQ(MembersFromBytes(s), (Members{3, 10}));
}

TEST(BitSetIterator, WalksBothWaysAndStopsAtTheEnds) {
    auto s = BitSetOf(5, {3, 5});
    auto it = std::make_unique<FBL_BitSetIterator>(*s);
    EXPECT_EQ(it->GetCurrent(), 1u);  // placed at record 1, member or not
    EXPECT_EQ(it->FirstValue(), 3u);
    EXPECT_EQ(it->NextValue(), 5u);
    EXPECT_FALSE(it->Next());
    EXPECT_EQ(it->GetCurrent(), 5u);
    EXPECT_EQ(it->LastValue(), 5u);
    EXPECT_EQ(it->PrevValue(), 3u);
    EXPECT_FALSE(it->Prev());
    EXPECT_EQ(it->NextValue(), 5u);

    EXPECT_TRUE(it->Seek(2));
    EXPECT_EQ(it->GetCurrent(), 5u);
    EXPECT_FALSE(it->Seek(3));
    EXPECT_EQ(it->GetCurrent(), 0u);
    EXPECT_EQ(it->NextValue(), 3u);  // from 0 on, the first member
    EXPECT_FALSE(it->Seek(0));

    EXPECT_TRUE(it->SetPosition(4));
    EXPECT_EQ(it->GetCurrent(), 4u);
    EXPECT_EQ(it->PrevValue(), 3u);
    EXPECT_TRUE(it->SetPosition(4));
    EXPECT_EQ(it->NextValue(), 5u);
    EXPECT_FALSE(it->SetPosition(6));
    EXPECT_EQ(it->GetCurrent(), 5u);
}

TEST(BitSetIterator, EmptySetsHaveNoMembersToVisit) {
    for (uint32_t maximum : {0u, 1u, 31u, 32u, 33u}) {
        FBL_BitSet s(maximum);
        std::unique_ptr<FBL_SetIterator> it(s.MakeIterator());
        EXPECT_EQ(it->FirstValue(), 0u) << maximum;
        EXPECT_EQ(it->LastValue(), 0u);
        EXPECT_EQ(it->NextValue(), 0u);
        EXPECT_EQ(it->PrevValue(), 0u);
        EXPECT_FALSE(it->Seek(1));
    }
}

// Each move reads the map from the current record on, so members added or
// removed between moves (also within the 64-bit chunk the iterator stands
// in, and across chunk boundaries) are seen.
TEST(BitSetIterator, SeesMembersChangedBetweenMoves) {
    struct Move {
        uint32_t add, remove;  // 0: nothing
        bool forward;
        uint32_t expected;
    };
    const Move moves[] = {
        {0, 0, true, 3},     // from the first member
        {5, 0, true, 5},     // added ahead in the same chunk
        {0, 64, true, 65},   // removed just ahead: the next chunk's first bit
        {64, 0, false, 64},  // added just behind, on the chunk boundary
        {0, 0, false, 5},
        {130, 65, true, 64},
        {0, 0, true, 130},
        {200, 0, true, 200},  // the maximum itself
        {0, 0, true, 0},
        {0, 0, false, 130},
    };
    auto s = BitSetOf(200, {3, 64, 65});
    s->Remove(64);
    FBL_BitSetIterator it(*s);
    ASSERT_EQ(it.FirstValue(), 3u);
    uint32_t step = 0;
    for (const Move& m : moves) {
        SCOPED_TRACE(step++);
        if (m.add) s->Append(m.add);
        if (m.remove) s->Remove(m.remove);
        if (step == 1) continue;  // the first row is the FirstValue above
        const uint32_t before = it.GetCurrent();
        EXPECT_EQ(m.forward ? it.NextValue() : it.PrevValue(), m.expected);
        EXPECT_EQ(it.GetCurrent(), m.expected ? m.expected : before);
    }
}

// The map is the memory image of a bit-set file's bit area: a loader reads
// the area's bytes straight into a set of maximum 8 x (bytes of the area),
// and a store writes the map's bytes back. The record file has an 8-byte
// header (record count and highest record id, in the file's byte order)
// before its bits; the NULL-bit file has none. The bit area is never
// swapped, so both byte orders give the same set.
namespace {

struct StoredBits {
    std::vector<uint8_t> bytes;
    uint32_t headerSize;
};

StoredBits MakeRecordFile(uint8_t order, const Members& live) {
    const uint32_t highest = live.empty() ? 0 : *live.rbegin();
    StoredBits f{std::vector<uint8_t>(8 + (highest ? (highest - 1) / 8 + 1 : 0)), 8};
    const bool swap = fbl::NeedsSwap(order);
    fbl::Store32(f.bytes.data(), static_cast<uint32_t>(live.size()), swap);
    fbl::Store32(f.bytes.data() + 4, highest, swap);
    for (uint32_t r : live) f.bytes[8 + (r - 1) / 8] |= static_cast<uint8_t>(1u << ((r - 1) % 8));
    return f;
}

std::unique_ptr<FBL_BitSet> LoadArea(const StoredBits& f) {
    const uint32_t area = static_cast<uint32_t>(f.bytes.size()) - f.headerSize;
    auto s = std::make_unique<FBL_BitSet>(8 * area);
    if (area) std::memcpy(s->GetBits(), f.bytes.data() + f.headerSize, std::min(area, s->GetByteCount()));
    return s;
}

} // namespace

TEST(BitSet, LoadsAndStoresTheBitAreaOfRecordAndNullFilesInBothByteOrders) {
    const Members live{1, 8, 9, 17, 40, 41};
    for (uint8_t order : {fbl::kBigEndianMark, fbl::kLittleEndianMark}) {
        StoredBits f = MakeRecordFile(order, live);
        // Big-endian header bytes are the same on every machine.
        if (order == fbl::kBigEndianMark) {
            EXPECT_EQ(f.bytes[3], 6);
            EXPECT_EQ(f.bytes[7], 41);
        } else {
            EXPECT_EQ(f.bytes[0], 6);
            EXPECT_EQ(f.bytes[4], 41);
        }
        EXPECT_EQ(f.bytes[8], 0x81);
        EXPECT_EQ(f.bytes[9], 0x01);

        const bool swap = fbl::NeedsSwap(order);
        EXPECT_EQ(fbl::Load32(f.bytes.data(), swap), 6u);
        EXPECT_EQ(fbl::Load32(f.bytes.data() + 4, swap), 41u);

        auto s = LoadArea(f);
        EXPECT_EQ(s->GetMaxRecord(), 48u);  // 8 x the area's bytes, not the highest id
        EXPECT_EQ(s->GetCount(), 6u);
        std::unique_ptr<FBL_SetIterator> it(s->MakeIterator());
        EXPECT_EQ(settest::ForwardWalk(*it), (std::vector<uint32_t>(live.begin(), live.end())));

        // A deleted record and a new one, then back into the file's area.
        s->Remove(9);
        s->Append(48);
        std::memcpy(f.bytes.data() + 8, s->GetBits(), f.bytes.size() - 8);
        EXPECT_EQ(f.bytes[9], 0x00);
        EXPECT_EQ(f.bytes[13], 0x81);  // 41 and 48
        EXPECT_EQ(MembersFromBytes(*LoadArea(f)), (Members{1, 8, 17, 40, 41, 48}));
    }

    // A NULL-bit file: no header; an empty file loads as the empty set.
    StoredBits nulls{{0x05, 0x00, 0x80}, 0};
    auto n = LoadArea(nulls);
    EXPECT_EQ(n->GetMaxRecord(), 24u);
    EXPECT_EQ(MembersFromBytes(*n), (Members{1, 3, 24}));
    StoredBits none{{}, 0};
    auto e = LoadArea(none);
    EXPECT_EQ(e->GetMaxRecord(), 0u);
    EXPECT_TRUE(e->IsEmpty());
}

// Large sets keep their map in blocks that are brought in as members arrive;
// every operation must answer as if the whole map were there. Each case
// combines two sets (sparse, clustered, on block edges, dense, of maxima
// with and without a block directory, and of different lengths) and checks
// the result against a plain model through every reader: count, walks both
// ways, single records, n-th members, used words, and last the bytes.
namespace {

enum class Pattern { kEmpty, kScattered, kOneBlock, kBlockEdges, kDense };

Members MakeMembers(Pattern p, uint32_t maximum, settest::Random& rnd) {
    Members m;
    auto add = [&](uint32_t r) {
        if (r >= 1 && r <= maximum) m.insert(r);
    };
    switch (p) {
    case Pattern::kEmpty: break;
    case Pattern::kScattered:
        for (int i = 0; i < 6; ++i) add(1 + rnd.Below(maximum));
        break;
    case Pattern::kOneBlock:
        for (int i = 0; i < 40; ++i) add(8193 + rnd.Below(4096));
        break;
    case Pattern::kBlockEdges:
        for (uint32_t r : {1u, 4096u, 4097u, 8192u, 8193u, 262144u, 262145u, maximum}) add(r);
        break;
    case Pattern::kDense:
        for (uint32_t r = 1; r <= maximum; ++r)
            if (r < maximum / 3 || rnd.Chance(100)) m.insert(r);
        break;
    }
    return m;
}

// A set built the way its kind is built in the engine: record by record,
// or a range and then records (a dense set).
std::unique_ptr<FBL_BitSet> MakeSet(Pattern p, uint32_t maximum, const Members& m) {
    auto s = std::make_unique<FBL_BitSet>(maximum);
    if (p == Pattern::kDense && maximum >= 3) s->SetRange(1, maximum / 3 - 1);
    for (uint32_t r : m) s->Append(r);
    return s;
}

void ExpectLikeModel(FBL_BitSet& s, uint32_t maximum, const Members& model) {
    ASSERT_EQ(s.GetMaxRecord(), maximum);
    EXPECT_EQ(s.GetCount(), model.size());
    EXPECT_EQ(s.IsEmpty(), model.empty());
    FBL_BitSetIterator it(s);
    const std::vector<uint32_t> forward(model.begin(), model.end());
    EXPECT_EQ(settest::ForwardWalk(it), forward);
    EXPECT_EQ(settest::BackwardWalk(it), std::vector<uint32_t>(model.rbegin(), model.rend()));
    for (uint32_t r : model) {
        EXPECT_TRUE(s.Include(r)) << r;
        EXPECT_EQ(s.Include(r + 1), model.count(r + 1) != 0) << r + 1;
        EXPECT_EQ(s.Include(r - 1), model.count(r - 1) != 0) << r - 1;
    }
    for (uint32_t r = 1; r <= maximum; r += 997) EXPECT_EQ(s.Include(r), model.count(r) != 0) << r;
    const uint32_t n = static_cast<uint32_t>(model.size());
    for (uint32_t k : {1u, n / 2, n, n + 1}) EXPECT_EQ(s.GetNthRecord(k), k >= 1 && k <= n ? forward[k - 1] : 0u) << k;
    uint32_t first, last;
    s.GetUsedWords(first, last);
    if (model.empty()) {
        EXPECT_EQ(first, s.GetWordCount());
        EXPECT_EQ(last, s.GetWordCount() - 1);
    } else {
        EXPECT_EQ(first, (*model.begin() - 1) / 32);
        EXPECT_EQ(last, (*model.rbegin() - 1) / 32);
    }
    // The whole image, as a bit-set file or a direct reader sees it.
    EXPECT_EQ(MembersFromBytes(s), model);
    EXPECT_TRUE(SpareBitsClear(s));
    EXPECT_EQ(s.GetCount(), model.size());
}

} // namespace

TEST(BitSet, SparseSetsCombineLikeThePlainModel) {
    enum Op { kUnion, kIntersection, kDifference, kInvert, kMakeUnion, kMakeIntersection };
    const Op ops[] = {kUnion, kIntersection, kDifference, kInvert, kMakeUnion, kMakeIntersection};
    const Pattern patterns[] = {Pattern::kEmpty, Pattern::kScattered, Pattern::kOneBlock, Pattern::kBlockEdges,
                                Pattern::kDense};
    // 300,000 records need a directory of ten words; 3,000 one word; 1,000
    // fit in two blocks and have none.
    const std::pair<uint32_t, uint32_t> maxima[] = {{100000, 100000}, {100000, 70001}, {70001, 100000},
                                                    {300000, 100000}, {100000, 3000}, {3000, 300000},
                                                    {1000, 100000}};
    settest::Random rnd(37);
    for (auto [maxA, maxB] : maxima)
        for (Pattern pa : patterns)
            for (Pattern pb : patterns)
                for (Op op : ops) {
                    SCOPED_TRACE(::testing::Message() << "op " << op << " a " << maxA << "/" << int(pa) << " b "
                                                      << maxB << "/" << int(pb));
                    const Members ma = MakeMembers(pa, maxA, rnd), mb = MakeMembers(pb, maxB, rnd);
                    auto a = MakeSet(pa, maxA, ma);
                    auto b = MakeSet(pb, maxB, mb);
                    Members want;
                    std::unique_ptr<FBL_BitSet> made;
                    FBL_BitSet* result = a.get();
                    uint32_t maximum = maxA;
                    switch (op) {
                    case kUnion:
                        a->Union(*b);
                        want = ma;
                        for (uint32_t r : mb)
                            if (r <= maxA) want.insert(r);
                        break;
                    case kIntersection:
                        a->Intersection(*b);
                        for (uint32_t r : ma)
                            if (mb.count(r)) want.insert(r);
                        break;
                    case kDifference:
                        a->Difference(*b);
                        for (uint32_t r : ma)
                            if (!mb.count(r)) want.insert(r);
                        break;
                    case kInvert:
                        a->Invert();
                        for (uint32_t r = 1; r <= maxA; ++r)
                            if (!ma.count(r)) want.insert(r);
                        break;
                    case kMakeUnion:
                        made.reset(FBL_BitSet::MakeUnion(*a, *b));
                        want = ma;
                        want.insert(mb.begin(), mb.end());
                        maximum = std::max(maxA, maxB);
                        break;
                    case kMakeIntersection:
                        made.reset(FBL_BitSet::MakeIntersection(*a, *b));
                        for (uint32_t r : ma)
                            if (mb.count(r)) want.insert(r);
                        maximum = std::min(maxA, maxB);
                        break;
                    }
                    if (made) result = made.get();
                    ExpectLikeModel(*result, maximum, want);
                    if (made) {
                        // The inputs are unchanged.
                        EXPECT_EQ(a->GetCount(), ma.size());
                        EXPECT_EQ(b->GetCount(), mb.size());
                    }
                    if (::testing::Test::HasFailure()) return;
                }
}

// The count a set carries follows every change: single records, ranges,
// whole-map operations, and writes through the map handed out.
TEST(BitSet, CarriedCountFollowsEveryChange) {
    enum Step { kAppend, kRemove, kRange, kInvert, kUnionWith, kWriteBits };
    struct Case {
        Step step;
        uint32_t a, b;
    } steps[] = {
        {kAppend, 50000, 0},  {kAppend, 50000, 0},   // again: no change
        {kRemove, 7, 0},                              // not a member, block untouched
        {kAppend, 8, 0},      {kRemove, 7, 0},       // not a member, block touched
        {kRemove, 8, 0},      {kAppend, 99999, 0},  {kRange, 4000, 4200},
        {kAppend, 4100, 0},   {kRemove, 4100, 0},   {kUnionWith, 60000, 0},
        {kInvert, 0, 0},      {kRemove, 1, 0},      {kInvert, 0, 0},
        {kWriteBits, 200, 0}, {kAppend, 201, 0},    {kRemove, 200, 0},
    };
    FBL_BitSet s(100000);
    Members model;
    uint8_t* bits = nullptr;
    int i = 0;
    for (const Case& c : steps) {
        SCOPED_TRACE(i++);
        switch (c.step) {
        case kAppend:
            s.Append(c.a);
            model.insert(c.a);
            break;
        case kRemove:
            s.Remove(c.a);
            model.erase(c.a);
            break;
        case kRange:
            s.SetRange(c.a, c.b);
            for (uint32_t r = c.a; r <= c.b; ++r) model.insert(r);
            break;
        case kInvert: {
            s.Invert();
            Members inverted;
            for (uint32_t r = 1; r <= 100000; ++r)
                if (!model.count(r)) inverted.insert(r);
            model = inverted;
            break;
        }
        case kUnionWith: {
            FBL_BitSet other(100000);
            other.Append(c.a);
            s.Union(other);
            model.insert(c.a);
            break;
        }
        case kWriteBits:
            // A direct writer keeps the pointer and writes after a count.
            bits = s.GetBits();
            EXPECT_EQ(s.GetCount(), model.size());
            bits[(c.a - 1) / 8] ^= static_cast<uint8_t>(1u << ((c.a - 1) % 8));
            if (!model.erase(c.a)) model.insert(c.a);
            break;
        }
        EXPECT_EQ(s.GetCount(), model.size());
        EXPECT_EQ(s.IsEmpty(), model.empty());
    }
}

// An iterator over a sparse set sees members that arrive in blocks that were
// not in memory when it was made or last moved.
TEST(BitSetIterator, SeesMembersAddedInNewBlocks) {
    FBL_BitSet s(200000);
    FBL_BitSetIterator it(s);
    EXPECT_EQ(it.FirstValue(), 0u);
    s.Append(150000);
    EXPECT_EQ(it.FirstValue(), 150000u);
    s.Append(5);
    s.Append(199999);
    EXPECT_EQ(it.NextValue(), 199999u);
    EXPECT_EQ(it.PrevValue(), 150000u);
    EXPECT_EQ(it.PrevValue(), 5u);
    s.Append(70000);
    EXPECT_EQ(it.NextValue(), 70000u);
    EXPECT_TRUE(it.Seek(3));
    EXPECT_EQ(it.GetCurrent(), 150000u);
}
