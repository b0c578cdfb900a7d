/*
 * Holds record ids in one heap array, tracked by pointers to its start, the end of the ids and the
 * end of the room, with a flag saying whether the ids ascend. Appends go through Reserve, which
 * may move the array. Lookups and merges depend on the flag: the two Make operations sort both
 * inputs in place, then walk them side by side into a new set. Iterators hold only a position and
 * ask the set for its count and ids on each call.
 */
#include "fields/sets/FBL_ArraySet.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "fields/sets/FBL_BitSet.h"
#include "fields/sets/FBL_SetSort.h"

namespace {

// Appends v to out unless it equals the id written last (inputs are sorted,
// so this keeps each id once).
inline void PutDistinct(uint32_t*& out, const uint32_t* start, uint32_t v) {
    // The first test keeps out[-1] from reading before the array while nothing is written yet.
    if (out == start || out[-1] != v) *out++ = v;
}

} // namespace

FBL_ArraySet::FBL_ArraySet(uint32_t capacity) { Allocate(capacity); }

FBL_ArraySet::FBL_ArraySet(const FBL_BitSet& bits) {
    Allocate(bits.GetCount());
    FBL_BitSetIterator it(bits);
    for (uint32_t r = it.FirstValue(); r != 0; r = it.NextValue()) {
        // The room came from the bit set's count, so this grows the array only if the iterator
        // yields more ids than that.
        if (mEnd == mCapacityEnd) Reserve(1);
        *mEnd++ = r;
    }
    mSorted = 1;
}

FBL_ArraySet::~FBL_ArraySet() { delete[] mBegin; }

FBL_SetIterator* FBL_ArraySet::MakeIterator() const { return new FBL_ArraySetIterator(*this); }

void FBL_ArraySet::Allocate(uint32_t n) {
    delete[] mBegin;
    // Cleared before the new allocation, so a throwing new leaves an empty set and not pointers to
    // freed memory.
    mBegin = mEnd = mCapacityEnd = nullptr;
    mSorted = 0;
    if (n == 0) return;
    mBegin = mEnd = new uint32_t[n];
    mCapacityEnd = mBegin + n;
}

void FBL_ArraySet::Reallocate(uint32_t capacity) {
    const uint32_t keep = std::min(GetCount(), capacity);
    // Taken before the old array is freed, so a failed allocation leaves the set unchanged. The
    // sorted flag stays valid because a leading part of the ids keeps its order.
    uint32_t* fresh = new uint32_t[capacity];
    if (keep) std::memcpy(fresh, mBegin, sizeof(uint32_t) * keep);
    delete[] mBegin;
    mBegin = fresh;
    mEnd = fresh + keep;
    mCapacityEnd = fresh + capacity;
}

void FBL_ArraySet::Reserve(uint32_t extra) {
    // Summed in 64 bits so that it cannot wrap. With no storage and 250 ids to add, the room goes
    // 100, 200, 400.
    const uint64_t needed = uint64_t{GetCount()} + extra;
    uint64_t capacity = GetCapacity();
    if (needed <= capacity) return;
    if (needed > 0xFFFFFFFFu) throw std::bad_alloc();
    if (capacity == 0) capacity = 100;
    while (capacity < needed) capacity *= 2;
    Reallocate(static_cast<uint32_t>(std::min<uint64_t>(capacity, 0xFFFFFFFFu)));
}

void FBL_ArraySet::AppendItems(const uint32_t* ids, uint32_t n) {
    if (n == 0) return;
    // The ids may lie in this set's own storage, which Reserve may move.
    const bool own = ids >= mBegin && ids < mEnd;
    const uint32_t offset = own ? static_cast<uint32_t>(ids - mBegin) : 0;
    Reserve(n);
    if (own) ids = mBegin + offset;
    std::memmove(mEnd, ids, sizeof(uint32_t) * n);
    mEnd += n;
    mSorted = 0;
}

void FBL_ArraySet::AppendItemsReversed(const uint32_t* ids, uint32_t n) {
    if (n == 0) return;
    const bool own = ids >= mBegin && ids < mEnd;
    // With ids 5, 7, 9, a start at the 9 and n of 3, the offset is 2 and the set becomes 5, 7, 9,
    // 9, 7, 5.
    const uint32_t offset = own ? static_cast<uint32_t>(ids - mBegin) : 0;
    Reserve(n);
    if (own) ids = mBegin + offset;
    // The source ends at or before the old end, so writing from the old end
    // on never overwrites an id not yet read.
    for (uint32_t i = 0; i < n; ++i) mEnd[i] = *(ids - i);
    mEnd += n;
    mSorted = 0;
}

void FBL_ArraySet::RemoveItems(uint32_t position, uint32_t n) {
    const uint32_t count = GetCount();
    if (position == 0 || position > count || n == 0) return;
    // With 5 ids, position 4 and n of 10, n becomes 2. Removal keeps the order of the rest, so the
    // sorted flag stands.
    n = std::min(n, count - position + 1);
    uint32_t* at = mBegin + (position - 1);
    std::memmove(at, at + n, sizeof(uint32_t) * static_cast<size_t>(mEnd - (at + n)));
    mEnd -= n;
}

void FBL_ArraySet::SetCapacity(uint32_t n) {
    if (n == 0) {
        delete[] mBegin;
        mBegin = mEnd = mCapacityEnd = nullptr;
        return;
    }
    Reallocate(n);
}

void FBL_ArraySet::SetCount(uint32_t n) {
    n = std::min(n, GetCapacity());
    // Must be tested before mEnd moves, since GetCount is derived from it.
    if (n > GetCount()) mSorted = 0;
    mEnd = mBegin + n;
}

void FBL_ArraySet::Sort() {
    // An empty set returns without gaining the flag, so IsSorted may still be false after Sort.
    if (mSorted || mBegin == mEnd) return;
    fbl_detail::SortRecordIds(mBegin, GetCount());
    mSorted = 1;
}

bool FBL_ArraySet::Include(uint32_t id) const {
    if (mBegin == mEnd) return false;
    if (mSorted) {
        const uint32_t* p = std::lower_bound(static_cast<const uint32_t*>(mBegin), static_cast<const uint32_t*>(mEnd), id);
        // The search gives the first id not below the one sought: for 5 in 2, 4, 9 it stops at 9,
        // so equality must still be checked.
        return p != mEnd && *p == id;
    }
    return std::find(static_cast<const uint32_t*>(mBegin), static_cast<const uint32_t*>(mEnd), id) != mEnd;
}

FBL_ArraySet* FBL_ArraySet::MakeIntersection(FBL_ArraySet* other) {
    if (!other) return nullptr;
    // Each id written uses up one from each input, so the smaller count is always enough room.
    const uint32_t room = std::min(GetCount(), other->GetCount());
    FBL_ArraySet* result = new FBL_ArraySet(room);
    result->mSorted = 1;
    if (room == 0) return result;
    Sort();
    // Sorting reorders the caller's sets, so a position held by an iterator on either may now
    // stand for another id.
    other->Sort();
    const uint32_t *a = mBegin, *aEnd = mEnd, *b = other->mBegin, *bEnd = other->mEnd;
    uint32_t* out = result->mBegin;
    while (a != aEnd && b != bEnd) {
        if (*a < *b) {
            ++a;
        } else if (*b < *a) {
            ++b;
        } else {
            // For 2, 2, 5 and 2, 2, 7 the second pair of 2s matches too and is dropped here,
            // leaving just 2.
            PutDistinct(out, result->mBegin, *a);
            ++a;
            ++b;
        }
    }
    result->mEnd = out;
    return result;
}

FBL_ArraySet* FBL_ArraySet::MakeUnion(FBL_ArraySet* other) {
    if (!other) return nullptr;
    Sort();
    other->Sort();
    const uint64_t sum = uint64_t{GetCount()} + other->GetCount();
    FBL_ArraySet* result = new FBL_ArraySet(static_cast<uint32_t>(std::min<uint64_t>(sum, 0xFFFFFFFFu)));
    result->mSorted = 1;
    const uint32_t *a = mBegin, *aEnd = mEnd, *b = other->mBegin, *bEnd = other->mEnd;
    uint32_t* out = result->mBegin;
    while (a != aEnd && b != bEnd) {
        // For 1, 3, 3 and 3, 4 this takes 1, then 3 from both, then the left 3, which PutDistinct
        // drops; the tail adds 4.
        const uint32_t v = std::min(*a, *b);
        if (*a == v) ++a;
        if (*b == v) ++b;
        PutDistinct(out, result->mBegin, v);
    }
    // At most one input has ids left, and its first may equal the id written last, so the tails
    // also go through PutDistinct.
    for (; a != aEnd; ++a) PutDistinct(out, result->mBegin, *a);
    for (; b != bEnd; ++b) PutDistinct(out, result->mBegin, *b);
    result->mEnd = out;
    return result;
}

// Only the address is kept, so the set must outlive the iterator.
FBL_ArraySetIterator::FBL_ArraySetIterator(const FBL_ArraySet& set) : mSet(&set), mPosition(1) {}

FBL_ArraySetIterator::~FBL_ArraySetIterator() = default;

bool FBL_ArraySetIterator::First() {
    if (mSet->GetCount() == 0) return false;
    mPosition = 1;
    return true;
}

bool FBL_ArraySetIterator::Last() {
    const uint32_t count = mSet->GetCount();
    if (count == 0) return false;
    mPosition = count;
    return true;
}

bool FBL_ArraySetIterator::Next() {
    // Position 0 is refused so that a failed Seek does not turn into the first id. The count is
    // read afresh, so ids appended after the end was reached can still be walked.
    if (mPosition == 0 || mPosition >= mSet->GetCount()) return false;
    ++mPosition;
    return true;
}

bool FBL_ArraySetIterator::Prev() {
    if (mPosition <= 1 || mPosition > mSet->GetCount()) return false;
    --mPosition;
    return true;
}

bool FBL_ArraySetIterator::Seek(uint32_t n) {
    if (n == 0 || n > mSet->GetCount()) {
        mPosition = 0;
        return false;
    }
    mPosition = n;
    return true;
}
