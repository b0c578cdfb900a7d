// FBL_FieldSorter and FBL_FieldSorterStr: the key builders of an index
// build. The field's key insertion writes each record's key at the write
// position (GetKeyBuffer) and calls Add (AddKey) with the record; when the
// buffer is full, and once at the end, Flush sorts the collected items by
// key (the field's CompareValues, then the record) and inserts them into the
// field's index in that order, so that the index's pages fill in key order.
//
// Items. Fixed keys: the key bytes (the field's key size), then the record
// (u32, machine order), every item the same size. Strings: a length byte,
// that many bytes, then the record; items follow each other without gaps.
//
// Memory. The budget is 3/4 of the largest free memory block at
// construction, but never more than the whole build needs (total records x
// (largest item + an item pointer)); the string sorter gives 2/3 of its
// budget to the buffer and makes the item pointers at each Flush.
//
// Flush puts the field's value back on every way out, also when an
// insertion raises (a duplicate in a unique index, 344; a damaged index,
// 370); the items of the buffer are gone then. A task whose stop state is 2
// or 3 ends the sort early and nothing is inserted.
//
// Ownership: the sorter owns its buffer and item pointers; field and task
// are not owned. The field's index must be open while Flush inserts (the
// index build holds it open). Threads: the build's thread; it yields to
// other cooperative threads during the sort and the insertion.
#ifndef OSTROVANE_FIELDS_FBL_FIELDSORTER_H
#define OSTROVANE_FIELDS_FBL_FIELDSORTER_H

#include <algorithm>
#include <cstdint>
#include <memory>

#include "fields/base/FBL_BaseField.h"

class FBL_SecondaryIndex;
class FBL_Task;

// How a sorter compares fixed-width keys: through the field's CompareValues,
// or inline as a machine-order number of one of these kinds (the field that
// names a kind promises that its CompareValues orders its keys so; floating
// keys put NaN first, equal to NaN, and -0 equal to 0).
enum class FBL_SortKeyKind : uint8_t {
    kField,
    kUnsigned8,
    kSigned16,
    kUnsigned16,
    kSigned32,
    kUnsigned32,
    kSigned64,
    kUnsigned64,
    kFloat,
    kDouble,
};

class FBL_FieldSorter : public FBL_KeyCollector {
public:
    // Stores field, total and task, reads the key size, sets the budget;
    // nothing allocated before Init.
    FBL_FieldSorter(FBL_BaseField* field, uint32_t total, FBL_Task* task);

    // ---- virtual operations, in slot order ----

    ~FBL_FieldSorter() override;
    // Allocates the buffer (see the class comment); nothing when it is
    // allocated already (a field's MakeSorter starts its sorter).
    virtual void Init();
    // Takes the key at the write position with the record; a full buffer is
    // flushed.
    virtual void Add(uint32_t record);
    // Sorts the items and inserts them into the field's index.
    virtual void Flush();

    // ---- the key collector of the field's key insertion ----

    uint8_t* GetKeyBuffer() override { return mWrite; }
    void AddKey(uint32_t record) override { Add(record); }

    // The index Flush fills (by default the field's).
    void SetIndex(FBL_SecondaryIndex* index) { mIndex = index; }
    // Fixed-width numeric keys are compared inline (the field's MakeSorter
    // names the kind); the order is the field's, the sort the same heap sort.
    void SetKeyKind(FBL_SortKeyKind kind) { mKeyKind = kind; }
    FBL_SortKeyKind GetKeyKind() const { return mKeyKind; }
    uint32_t GetBudget() const { return mBudget; }
    // A smaller budget, before Init (tools and tests bound the memory).
    void SetBudget(uint32_t budget) { mBudget = std::min(mBudget, budget); }
    uint32_t GetCapacity() const { return mCapacity; }
    uint32_t GetItemCount() const { return mItemCount; }
    uint32_t GetDone() const { return mDone; }
    uint32_t GetBufferSize() const { return mBufferSize; }

protected:
    // Sorts mItems[0 .. mItemCount) by key and record; false when the task
    // asked to stop.
    bool SortItems();
    template <class Less>
    bool SortItemsBy(Less less);
    // The record of an item.
    virtual uint32_t RecordOf(const uint8_t* item) const;
    // The bytes of an item's key.
    virtual uint32_t KeyLength(const uint8_t* item) const;
    // The items are key forms (a length byte, the characters, the record),
    // which sort inline for a field whose order is their bytes'.
    virtual bool HoldsKeyForms() const { return false; }
    // Inserts the sorted items (each key copied into the value buffer in
    // turn).
    void InsertItems();
    // The item count and the write position go back to the start.
    virtual void Reset();
    bool StopRequested() const;

    FBL_BaseField* mField;
    FBL_Task* mTask;
    FBL_SecondaryIndex* mIndex = nullptr;
    FBL_SortKeyKind mKeyKind = FBL_SortKeyKind::kField;
    uint32_t mKeySize;
    uint32_t mItemSize;
    uint32_t mMinItemSize;
    uint32_t mBudget;
    std::unique_ptr<uint8_t[]> mBuffer;
    uint32_t mBufferSize = 0;
    uint8_t* mEnd = nullptr;
    uint8_t* mWrite = nullptr;
    std::unique_ptr<uint8_t*[]> mItems;
    uint32_t mCapacity = 0;
    uint32_t mItemCount = 0;
    uint32_t mTotal;
    uint32_t mDone = 0;
};

class FBL_FieldSorterStr : public FBL_FieldSorter {
public:
    // longestKey: the most characters a key of the field may have (the
    // items' room; a longer key is refused by Add).
    FBL_FieldSorterStr(FBL_BaseField* field, uint32_t total, FBL_Task* task, uint32_t longestKey = 255);
    ~FBL_FieldSorterStr() override;
    void Init() override;
    void Add(uint32_t record) override;
    void Flush() override;

protected:
    uint32_t RecordOf(const uint8_t* item) const override;
    uint32_t KeyLength(const uint8_t* item) const override;
    void Reset() override;
    bool HoldsKeyForms() const override { return true; }
};

#endif
