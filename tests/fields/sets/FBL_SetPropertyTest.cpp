// Random record sets against std::set and std::sort: every operation, both
// walking directions, GetNthRecord and random iterator moves, over maxima at
// and around the byte and word boundaries of the map.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <set>
#include <vector>

#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "tests/fields/SetTestSupport.h"

using settest::BitSetOf;
using settest::Ids;
using settest::Random;
using settest::RandomMembers;
using Members = std::set<uint32_t>;
using Vec = std::vector<uint32_t>;

namespace {

// Maps of 4, 8, 12 ... bytes: an odd number of 32-bit words leaves a last
// 64-bit chunk half in the map and half in its padding.
const uint32_t kMaxima[] = {0, 1, 7, 8, 9, 31, 32, 33, 63, 64, 65, 95, 96, 97, 127, 128, 129, 191, 193, 1000, 4099};
// The ends, 0 and 1000 per mille, ask for the empty and the full set, where first and last
// members, word bounds and failed moves behave differently.
const uint32_t kDensities[] = {0, 10, 500, 990, 1000};  // per mille

// Despite the name the maximum itself is kept, because upper_bound points past it: members 3, 8, 9
// with maximum 8 leave 3 and 8.
Members Below(const Members& m, uint32_t maximum) { return {m.begin(), m.upper_bound(maximum)}; }

// set_intersection needs both inputs ascending, which std::set guarantees. Its results arrive
// ascending too, so r.end() is the right insertion hint each time.
Members Intersect(const Members& a, const Members& b) {
    Members r;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(r, r.end()));
    return r;
}

Members Unite(const Members& a, const Members& b) {
    Members r;
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::inserter(r, r.end()));
    return r;
}

// The order of the arguments matters here, unlike in the two helpers above: what remains is a
// without the members of b.
Members Subtract(const Members& a, const Members& b) {
    Members r;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(r, r.end()));
    return r;
}

// Everything a bit set answers, compared with the oracle.
void ExpectSet(const FBL_BitSet& s, uint32_t maximum, const Members& expected) {
    // A failed ASSERT leaves only this helper, so the calling test goes on with its next check.
    ASSERT_EQ(s.GetMaxRecord(), maximum);
    // Read from the bytes: also proves the spare bits clear.
    ASSERT_EQ(settest::MembersFromBytes(s), expected);
    EXPECT_EQ(s.GetCount(), expected.size());
    EXPECT_EQ(s.IsEmpty(), expected.empty());
    // Asks one id beyond each end as well: 0 and maximum + 1 are never members, and asking for
    // them must give a plain false.
    for (uint32_t r = 0; r <= maximum + 1; ++r)
        EXPECT_EQ(s.Include(r), expected.count(r) == 1) << r;

    // The caller owns the iterator. Both walks share it, so the backward walk starts from wherever
    // the forward one left it.
    std::unique_ptr<FBL_SetIterator> it(s.MakeIterator());
    const Vec forward(expected.begin(), expected.end());
    EXPECT_EQ(settest::ForwardWalk(*it), forward);
    EXPECT_EQ(settest::BackwardWalk(*it), Vec(forward.rbegin(), forward.rend()));

    // Positions count from 1, and 0 means no such record. For members 3 and 8, n from 0 to 3 must
    // give 0, 3, 8, 0.
    for (uint32_t n = 0; n <= forward.size() + 1; ++n)
        EXPECT_EQ(s.GetNthRecord(n), n >= 1 && n <= forward.size() ? forward[n - 1] : 0u) << n;

    uint32_t first, last;
    s.GetUsedWords(first, last);
    const uint32_t words = s.GetWordCount();
    // An empty set has no used word, so first comes out one above last: with 4 words, first is 4
    // and last is 3.
    if (expected.empty()) {
        EXPECT_EQ(first, words);
        EXPECT_EQ(last, words - 1);
    } else {
        // Record r sits at bit r - 1, hence the subtraction before dividing: record 32 is still in
        // word 0, record 33 is in word 1.
        EXPECT_EQ(first, (*expected.begin() - 1) / 32);
        EXPECT_EQ(last, (*expected.rbegin() - 1) / 32);
    }
}

} // namespace

TEST(SetProperties, BitSetAlgebraMatchesStdSet) {
    Random rnd(20240601);
    for (uint32_t maxA : kMaxima) {
        for (uint32_t density : kDensities) {
            for (int pairing = 0; pairing < 3; ++pairing) {
                // Drawn separately from maxA, so the second map may be shorter, equal or longer,
                // and the operations have to cope with words that only one side has.
                const uint32_t maxB = kMaxima[rnd.Below(std::size(kMaxima))];
                const Members a = RandomMembers(rnd, maxA, density);
                const Members b = RandomMembers(rnd, maxB, kDensities[rnd.Below(std::size(kDensities))]);
                SCOPED_TRACE(::testing::Message() << "maxA " << maxA << " maxB " << maxB << " density " << density);
                auto setA = BitSetOf(maxA, a);
                auto setB = BitSetOf(maxB, b);
                ExpectSet(*setA, maxA, a);

                // Each operation that changes its set gets a fresh copy of a; setA and setB must
                // stay as built for the Make calls further down.
                auto u = BitSetOf(maxA, a);
                u->Union(*setB);
                // A union in place keeps its own maximum and drops what lies above it: with maxA 8
                // and b holding 5 and 33, only 5 is added.
                ExpectSet(*u, maxA, Unite(a, Below(b, maxA)));

                auto i = BitSetOf(maxA, a);
                i->Intersection(*setB);
                // When maxB is smaller, members of a above maxB must disappear too, although b has
                // no bits there. Difference, below, must keep those same members.
                ExpectSet(*i, maxA, Intersect(a, b));

                auto d = BitSetOf(maxA, a);
                d->Difference(*setB);
                ExpectSet(*d, maxA, Subtract(a, b));

                auto n = BitSetOf(maxA, a);
                n->Invert();
                // The full range 1 to maxA, empty when maxA is 0. Subtracting a from it gives what
                // Invert should leave, with nothing above maxA.
                Members all;
                for (uint32_t r = 1; r <= maxA; ++r) all.insert(r);
                ExpectSet(*n, maxA, Subtract(all, a));

                // The complement of a search result: Invert, then intersect
                // with the live records.
                auto live = BitSetOf(maxA, b);
                n->Intersection(*live);
                ExpectSet(*n, maxA, Intersect(Subtract(all, a), Below(b, maxA)));

                // The Make functions return a new set that the caller owns, sized by the
                // operation: for maxima 8 and 33 the union has maximum 33, the intersection 8.
                std::unique_ptr<FBL_BitSet> mu(FBL_BitSet::MakeUnion(*setA, *setB));
                ExpectSet(*mu, std::max(maxA, maxB), Unite(a, b));
                std::unique_ptr<FBL_BitSet> mi(FBL_BitSet::MakeIntersection(*setA, *setB));
                ExpectSet(*mi, std::min(maxA, maxB), Intersect(a, b));

                auto r = BitSetOf(maxA, a);
                // Each end is drawn from 0 to maxA + 2, so ranges may start at 0, run past the
                // maximum or have their ends reversed.
                const uint32_t from = rnd.Below(maxA + 3), to = rnd.Below(maxA + 3);
                r->SetRange(from, to);
                Members range = a;
                // Both ends are inclusive and are clamped to 1 and maxA. With maxA 8, the range 0
                // to 10 adds 1 to 8, while 6 to 3 adds nothing. Members already in a stay.
                for (uint32_t x = std::max(from, 1u); x <= std::min(to, maxA); ++x) range.insert(x);
                ExpectSet(*r, maxA, range);
            }
        }
    }
}

TEST(SetProperties, BitSetIteratorMovesMatchAModel) {
    Random rnd(77);
    for (uint32_t maximum : kMaxima) {
        for (uint32_t density : kDensities) {
            const Members m = RandomMembers(rnd, maximum, density);
            const Vec sorted(m.begin(), m.end());
            auto s = BitSetOf(maximum, m);
            auto it = std::make_unique<FBL_BitSetIterator>(*s);
            // The model's position is a record number that need not be a member; a new iterator
            // stands on 1, or on 0 if the set can hold no records.
            uint32_t position = maximum ? 1 : 0;
            for (int step = 0; step < 300; ++step) {
                SCOPED_TRACE(::testing::Message() << "max " << maximum << " density " << density << " step " << step);
                const uint32_t op = rnd.Below(7);
                bool expected = false, got = false;
                switch (op) {
                case 0:
                    expected = !m.empty();
                    // A move that fails leaves the position where it was; of the moves here, only
                    // a failed Seek changes it.
                    if (expected) position = *m.begin();
                    got = it->First();
                    break;
                case 1:
                    expected = !m.empty();
                    if (expected) position = *m.rbegin();
                    got = it->Last();
                    break;
                case 2: {
                    // Next goes to the first member strictly above the position, member or not.
                    // After a failed Seek has left 0, that is the first member.
                    auto next = m.upper_bound(position);
                    expected = next != m.end();
                    if (expected) position = *next;
                    got = it->Next();
                    break;
                }
                case 3: {
                    // lower_bound finds the first member at or above the position, so the one
                    // before it lies strictly below. With members 3 and 8, position 5 moves to 3,
                    // and from 3 the move fails.
                    auto next = m.lower_bound(position);
                    expected = next != m.begin();
                    if (expected) position = *std::prev(next);
                    got = it->Prev();
                    break;
                }
                case 4: {
                    const uint32_t n = rnd.Below(static_cast<uint32_t>(sorted.size()) + 2);
                    expected = n >= 1 && n <= sorted.size();
                    // Seek counts members from 1. For n of 0 or one past the count it fails and
                    // resets the position to 0.
                    position = expected ? sorted[n - 1] : 0;
                    got = it->Seek(n);
                    break;
                }
                // Takes ops 5 and 6, so SetPosition comes up twice as often as any other move.
                default: {
                    const uint32_t r = rnd.Below(maximum + 2);
                    // Any number up to the maximum is accepted, 0 and non-members included; only
                    // maximum + 1 is refused.
                    expected = r <= maximum;
                    if (expected) position = r;
                    got = it->SetPosition(r);
                    break;
                }
                }
                // ASSERT ends the test at the first mismatch, since once model and iterator
                // disagree every later step would be compared from a wrong position.
                ASSERT_EQ(got, expected) << "op " << op;
                ASSERT_EQ(it->GetCurrent(), position) << "op " << op;
            }
        }
    }
}

TEST(SetProperties, ArraySetsMatchStdSortAndStdSet) {
    Random rnd(4242);
    for (uint32_t maximum : kMaxima) {
        if (maximum == 0) continue;  // ids start at 1
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(::testing::Message() << "max " << maximum << " round " << round);
            auto randomIds = [&] {
                // Up to 299 ids drawn with repetition, so small maxima are full of duplicates;
                // with maximum 1 every id is 1.
                Vec v(rnd.Below(300));
                for (uint32_t& id : v) id = 1 + rnd.Below(maximum);
                return v;
            };
            const Vec rawA = randomIds(), rawB = randomIds();
            FBL_ArraySet a, b;
            if (!rawA.empty()) a.AppendItems(rawA.data(), static_cast<uint32_t>(rawA.size()));
            // Receives the address of the last item, which does not exist for an empty vector,
            // hence the check.
            if (!rawB.empty()) b.AppendItemsReversed(rawB.data() + rawB.size() - 1, static_cast<uint32_t>(rawB.size()));
            const Members setA(rawA.begin(), rawA.end()), setB(rawB.begin(), rawB.end());

            // Must run before the Make operations, which sort a; the walk below also relies on the
            // order of rawA.
            for (int probe = 0; probe < 50; ++probe) {  // unsorted: a scan
                const uint32_t id = rnd.Below(maximum + 2);
                EXPECT_EQ(a.Include(id), setA.count(id) == 1) << id;
            }
            // Walk in array order through a random sequence of moves.
            {
                std::unique_ptr<FBL_SetIterator> it(a.MakeIterator());
                const uint32_t count = a.GetCount();
                // Here the position is an index into the array, counted from 1, not a record
                // number as in the bit set test.
                uint32_t position = 1;
                for (int step = 0; step < 100; ++step) {
                    const uint32_t op = rnd.Below(5);
                    bool expected = false, got = false;
                    switch (op) {
                    case 0: expected = count > 0; if (expected) position = 1; got = it->First(); break;
                    case 1: expected = count > 0; if (expected) position = count; got = it->Last(); break;
                    // Unlike the bit set's iterator, this one cannot step on from 0: after a
                    // failed Seek, Next and Prev fail until First, Last or a good Seek.
                    case 2: expected = position != 0 && position < count; if (expected) ++position; got = it->Next(); break;
                    case 3: expected = position > 1 && position <= count; if (expected) --position; got = it->Prev(); break;
                    default: {
                        const uint32_t n = rnd.Below(count + 2);
                        expected = n >= 1 && n <= count;
                        position = expected ? n : 0;
                        got = it->Seek(n);
                    }
                    }
                    ASSERT_EQ(got, expected) << "op " << op;
                    ASSERT_EQ(it->GetCurrent(), position >= 1 && position <= count ? rawA[position - 1] : 0u);
                }
            }

            std::unique_ptr<FBL_ArraySet> u(a.MakeUnion(&b));
            std::unique_ptr<FBL_ArraySet> i(a.MakeIntersection(&b));
            Vec sortedA = rawA;
            std::sort(sortedA.begin(), sortedA.end());
            // Sorting keeps duplicates: 5, 2, 5 becomes 2, 5, 5. The union and intersection below
            // must hold each id once.
            EXPECT_EQ(Ids(a), sortedA);  // Make operations sort their inputs
            EXPECT_TRUE(a.IsSorted());
            const Members either = Unite(setA, setB);
            EXPECT_EQ(Ids(*u), Vec(either.begin(), either.end()));
            const Members common = Intersect(setA, setB);
            EXPECT_EQ(Ids(*i), Vec(common.begin(), common.end()));
            for (int probe = 0; probe < 50; ++probe) {  // sorted: by halving
                const uint32_t id = rnd.Below(maximum + 2);
                EXPECT_EQ(a.Include(id), setA.count(id) == 1) << id;
            }

            // Between the two representations.
            FBL_BitSet bits(maximum, a);
            // Duplicates in a fall on the same bit, so the expected content is setA, and the array
            // built back from the bits has each id once.
            ExpectSet(bits, maximum, setA);
            FBL_ArraySet back(bits);
            EXPECT_EQ(Ids(back), Vec(setA.begin(), setA.end()));
            EXPECT_TRUE(back.IsSorted());
        }
    }
}
