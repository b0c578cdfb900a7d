/*
 * Sorts records by rank: an array of (key, record) pairs is filled from a bit set, given keys, and
 * ordered in place by heap sort. Further sort levels go through RunEnd and RankRun, which refine
 * one run of equal keys at a time and renumber the keys. MakeArraySet then copies the records out
 * in pair order. The run-based steps compare neighbours only, so equal keys must already be
 * adjacent.
 */
#include "fields/sets/FBL_MapSet.h"

#include <utility>

#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"

namespace {

// In-place heap sort of n pairs: a max-heap under before (children of i at
// 2i + 1 and 2i + 2), built from the middle down, then the top repeatedly
// swapped to the end of the shrinking range. The result is in ascending
// order of before. A pair always moves as a whole.
template <class Before>
void HeapSortPairs(FBL_MapPair* a, uint64_t n, Before before) {
    if (n < 2) return;
    auto siftDown = [&](uint64_t i, uint64_t size) {
        for (;;) {
            uint64_t child = 2 * i + 1;
            if (child >= size) return;
            // Picks the larger child under before, so that the swap below leaves the parent not
            // below either child.
            if (child + 1 < size && before(a[child], a[child + 1])) ++child;
            if (!before(a[i], a[child])) return;
            std::swap(a[i], a[child]);
            i = child;
        }
    };
    for (uint64_t i = n / 2; i-- > 0;) siftDown(i, n);
    for (uint64_t end = n - 1; end > 0; --end) {
        std::swap(a[0], a[end]);
        siftDown(0, end);
    }
}

inline bool KeyBelow(const FBL_MapPair& x, const FBL_MapPair& y) { return x.mKey < y.mKey; }
inline bool KeyAbove(const FBL_MapPair& x, const FBL_MapPair& y) { return x.mKey > y.mKey; }
inline bool RecordBelow(const FBL_MapPair& x, const FBL_MapPair& y) { return x.mRecord < y.mRecord; }

} // namespace

FBL_MapSet::FBL_MapSet(uint32_t n) : mCount(n) {
    if (n) mPairs = new FBL_MapPair[n]();
}

FBL_MapSet::~FBL_MapSet() { delete[] mPairs; }

void FBL_MapSet::FillFromBitSet(const FBL_BitSet& bits) {
    if (mCount == 0) return;
    FBL_BitSetIterator it(bits);
    uint32_t i = 0;
    // A new iterator stands at record 1 without testing it, so the walk has to start with
    // FirstValue.
    for (uint32_t r = it.FirstValue(); r != 0 && i < mCount; r = it.NextValue()) mPairs[i++].mRecord = r;
}

void FBL_MapSet::SortByKey(uint32_t first, uint32_t last) {
    if (first == 0) first = 1;
    if (last > mCount) last = mCount;
    if (first >= last) return;
    HeapSortPairs(mPairs + (first - 1), uint64_t{last} - first + 1, KeyBelow);
}

void FBL_MapSet::SortByKeyTwin(uint32_t first, uint32_t last) {
    if (first == 0) first = 1;
    if (last > mCount) last = mCount;
    if (first >= last) return;
    HeapSortPairs(mPairs + (first - 1), uint64_t{last} - first + 1, KeyAbove);
}

void FBL_MapSet::CheckDuplicates() {
    if (mCount == 0) return;
    mDuplicates = 0;
    for (uint32_t i = 1; i < mCount; ++i) {
        if (mPairs[i].mKey == mPairs[i - 1].mKey) {
            mDuplicates = 1;
            return;
        }
    }
}

uint32_t FBL_MapSet::RunEnd(uint32_t i) const {
    uint32_t end = i + 1;
    while (end < mCount && mPairs[end].mKey == mPairs[i].mKey) ++end;
    return end;
}

void FBL_MapSet::RankRun(uint32_t i, uint32_t end, uint64_t& rank) {
    if (end - i == 1) {
        // A lone pair is already in place and only takes the next rank.
        mPairs[i].mKey = static_cast<uint32_t>(rank++);
        return;
    }
    HeapSortPairs(mPairs + i, end - i, mAscending ? KeyBelow : KeyAbove);
    // The old key is kept aside because a pair's key is overwritten by its rank before the next
    // pair is compared. Sorted keys 5, 5, 8 with rank 3 become 3, 3, 4, and rank leaves as 5 for
    // the next run.
    uint32_t previous = mPairs[i].mKey;
    mPairs[i].mKey = static_cast<uint32_t>(rank);
    for (uint32_t k = i + 1; k < end; ++k) {
        const uint32_t key = mPairs[k].mKey;
        if (key != previous) ++rank;
        previous = key;
        mPairs[k].mKey = static_cast<uint32_t>(rank);
    }
    ++rank;
}

FBL_BitSet* FBL_MapSet::MakeBitSet() const {
    FBL_BitSet* result = new FBL_BitSet(mCount);
    if (!mDuplicates) {
        // SetRange stops at the maximum: the spare bits of the map stay clear.
        result->SetRange(1, mCount);
        return result;
    }
    // Keys 1, 1, 2 give the members 1 and 3.
    for (uint32_t p = 1; p <= mCount; ++p)
        if (p == 1 || mPairs[p - 1].mKey != mPairs[p - 2].mKey) result->Append(p);
    return result;
}

FBL_ArraySet* FBL_MapSet::MakeArraySet() {
    for (uint32_t i = 0; i < mCount;) {
        const uint32_t end = RunEnd(i);
        // Heap sort does not preserve the order of equal keys, so ties are put in record order
        // here, which makes the result repeatable.
        if (end - i > 1) HeapSortPairs(mPairs + i, end - i, RecordBelow);
        i = end;
    }
    FBL_ArraySet* result = new FBL_ArraySet(mCount);
    uint32_t* out = result->GetBegin();
    for (uint32_t i = 0; i < mCount; ++i) out[i] = mPairs[i].mRecord;
    result->SetCount(mCount);
    return result;
}
