// FBL_ArraySet, FBL_ArraySetIterator: a record set as an array of ids.
//
// The ids may come in any order and the same id may occur twice; the sorted
// flag says the ids are in ascending order. Every append clears the flag;
// Sort, the constructor from a bit set and the two Make operations set it.
// Storage grows to 100 slots on the first append that needs room and then
// doubles, so appends stay cheap.
//
// The set owns its array. Allocation failures pass std::bad_alloc on.
// Threads: one thread at a time.
#ifndef OSTROVANE_FIELDS_FBL_ARRAYSET_H
#define OSTROVANE_FIELDS_FBL_ARRAYSET_H

#include <cstdint>

#include "fields/sets/FBL_Set.h"

class FBL_BitSet;
class FBL_ArraySetIterator;

class FBL_ArraySet : public FBL_Set {
public:
    // An empty set with room for capacity ids (no storage for 0).
    explicit FBL_ArraySet(uint32_t capacity = 0);
    // The members of the bit set in ascending order; a sorted set whose
    // capacity is the bit set's count.
    explicit FBL_ArraySet(const FBL_BitSet& bits);
    ~FBL_ArraySet() override;

    uint32_t GetCount() const override { return static_cast<uint32_t>(mEnd - mBegin); }
    FBL_SetIterator* MakeIterator() const override;

    uint32_t GetCapacity() const { return static_cast<uint32_t>(mCapacityEnd - mBegin); }
    bool IsSorted() const { return mSorted != 0; }
    // The ids, GetCount() of them, and the slots up to GetCapacity(). A caller
    // that writes ids into the room directly makes them part of the set with
    // SetCount.
    uint32_t* GetBegin() { return mBegin; }
    const uint32_t* GetBegin() const { return mBegin; }
    const uint32_t* GetEnd() const { return mEnd; }
    // The id at the 1-based position; 0 outside 1..count.
    uint32_t GetItem(uint32_t position) const {
        return (position >= 1 && position <= GetCount()) ? mBegin[position - 1] : 0;
    }

    // Makes the set empty with room for n ids (no storage when n is 0); not
    // sorted.
    void Allocate(uint32_t n);
    // Appends n ids read forwards from ids.
    void AppendItems(const uint32_t* ids, uint32_t n);
    // Appends n ids read backwards: ids[0] first, then ids[-1], and so on.
    void AppendItemsReversed(const uint32_t* ids, uint32_t n);
    // Removes n ids from the 1-based position on, moving the later ids down.
    // Positions past the count and ids beyond the end are not touched.
    void RemoveItems(uint32_t position, uint32_t n);
    // 0 frees the storage (an empty set); otherwise the room becomes n slots,
    // keeping the first min(count, n) ids.
    void SetCapacity(uint32_t n);
    // The count becomes min(n, capacity). A raised count takes in slots the
    // caller has written, so the set is no longer taken as sorted.
    void SetCount(uint32_t n);
    // Sorts the ids ascending in place and sets the sorted flag; nothing for
    // an empty or already sorted set.
    void Sort();
    // Whether the id is in the set: a search by halving when sorted, a scan
    // otherwise.
    bool Include(uint32_t id) const;

    // New sorted sets of the ids common to both sets and of the ids of
    // either; each id appears once. Both inputs are sorted first (when the
    // result can hold anything). Null for a null other; the caller deletes
    // the result.
    FBL_ArraySet* MakeIntersection(FBL_ArraySet* other);
    FBL_ArraySet* MakeUnion(FBL_ArraySet* other);

private:
    // Makes room for at least extra more ids by the growth rule.
    void Reserve(uint32_t extra);
    void Reallocate(uint32_t capacity);

    uint32_t* mBegin = nullptr;
    uint32_t* mEnd = nullptr;
    uint32_t* mCapacityEnd = nullptr;
    uint8_t mSorted = 0;
};

// Walks an array set in array order. A new iterator stands at the first slot
// without testing it. A failed First, Last, Next or Prev leaves the position
// where it was; a failed Seek leaves no position: GetCurrent gives 0 and Next
// and Prev fail until First, Last or Seek succeeds. The iterator keeps its
// position as an index, so appends to the set (which may move its storage)
// do not leave it pointing at freed memory.
class FBL_ArraySetIterator : public FBL_SetIterator {
public:
    explicit FBL_ArraySetIterator(const FBL_ArraySet& set);
    ~FBL_ArraySetIterator() override;

    uint32_t GetCurrent() const override { return mSet->GetItem(mPosition); }
    bool First() override;
    bool Last() override;
    bool Next() override;
    bool Prev() override;
    // Moves to the n-th id (from 1); false when n is 0 or above the count.
    bool Seek(uint32_t n) override;
    uint32_t FirstValue() override { return First() ? GetCurrent() : 0; }
    uint32_t LastValue() override { return Last() ? GetCurrent() : 0; }
    uint32_t NextValue() override { return Next() ? GetCurrent() : 0; }
    uint32_t PrevValue() override { return Prev() ? GetCurrent() : 0; }

private:
    const FBL_ArraySet* mSet;
    uint32_t mPosition;  // 1-based; 0 is no position
};

#endif
