// FBL_Array<T*>: the engine's growable list of pointers.
//
// Items are addressed from 1; index 0 means "no item". The array grows to 10
// slots on its first append and then doubles. An owning array deletes its
// items (with the element type's own destructor) when they are removed
// without keep, when it is emptied and when it is destroyed; a non-owning
// array, every copy included, never deletes them.
// Threads: one thread at a time.
#ifndef OSTROVANE_CORE_FBL_ARRAY_H
#define OSTROVANE_CORE_FBL_ARRAY_H

#include <cstdint>
#include <cstring>
#include <type_traits>

template <class P>
class FBL_Array {
    static_assert(std::is_pointer_v<P>, "FBL_Array holds pointers");

public:
    explicit FBL_Array(uint32_t capacity = 0, bool owns = true) : mCapacity(capacity), mOwns(owns ? 1 : 0) {
        if (capacity > 0) mItems = new P[capacity]();
    }

    // A copy shares the items but never owns them.
    FBL_Array(const FBL_Array& other) : mCount(other.mCount), mCapacity(other.mCapacity), mOwns(0) {
        if (mCapacity > 0) {
            mItems = new P[mCapacity]();
            if (mCount) std::memcpy(static_cast<void*>(mItems), other.mItems, sizeof(P) * mCount);
        }
    }
    FBL_Array& operator=(const FBL_Array&) = delete;

    virtual ~FBL_Array() {
        if (mOwns) MakeEmpty();
        delete[] mItems;
    }

    uint32_t GetCount() const { return mCount; }
    uint32_t GetCapacity() const { return mCapacity; }
    bool OwnsItems() const { return mOwns != 0; }
    void SetOwnsItems(bool owns) { mOwns = owns ? 1 : 0; }

    // The item at 1-based i; null for 0 or beyond the count.
    P Get(uint32_t i) const { return (i >= 1 && i <= mCount) ? mItems[i - 1] : nullptr; }
    P operator[](uint32_t i) const { return Get(i); }

    void Append(P item) {
        Grow();
        mItems[mCount++] = item;
    }

    // Inserts before 0-based slot position (clamped to the count).
    void InsertAt(P item, uint32_t position) {
        if (position > mCount) position = mCount;
        Grow();
        std::memmove(static_cast<void*>(mItems + position + 1), mItems + position, sizeof(P) * (mCount - position));
        mItems[position] = item;
        ++mCount;
    }

    // Removes 1-based item i; an owning array deletes it unless keep is set.
    void RemoveAt(uint32_t i, bool keep = false) {
        if (i < 1 || i > mCount) return;
        P item = mItems[i - 1];
        std::memmove(static_cast<void*>(mItems + i - 1), mItems + i, sizeof(P) * (mCount - i));
        mItems[--mCount] = nullptr;
        if (mOwns && !keep) delete item;
    }

    // The 1-based position of the first slot equal to item, 0 when absent.
    uint32_t Find(P item) const {
        for (uint32_t i = 0; i < mCount; ++i)
            if (mItems[i] == item) return i + 1;
        return 0;
    }

    // Clears every slot, first to last, deleting the items when the array
    // owns them; the capacity stays.
    void MakeEmpty() {
        for (uint32_t i = 0; i < mCount; ++i) {
            P item = mItems[i];
            mItems[i] = nullptr;
            if (mOwns) delete item;
        }
        mCount = 0;
    }

    // n = 0 frees the slots (emptying first when owning); otherwise the slot
    // array becomes n slots holding the first min(count, n) pointers.
    void SetCapacity(uint32_t n) {
        if (n == 0) {
            if (mItems) {
                if (mOwns) MakeEmpty();
                delete[] mItems;
                mItems = nullptr;
            }
            mCount = 0;
            mCapacity = 0;
            return;
        }
        P* fresh = new P[n]();
        uint32_t keep = mCount < n ? mCount : n;
        if (keep) std::memcpy(static_cast<void*>(fresh), mItems, sizeof(P) * keep);
        delete[] mItems;
        mItems = fresh;
        mCount = keep;
        mCapacity = n;
    }

private:
    void Grow() {
        if (mCount == mCapacity) SetCapacity(mCapacity == 0 ? 10 : 2 * mCapacity);
    }

    P* mItems = nullptr;
    uint32_t mCount = 0;
    uint32_t mCapacity;
    uint8_t mOwns;
};

#endif
