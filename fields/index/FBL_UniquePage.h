// FBL_UniquePage: the key page kind of a unique index (one record per key).
//
// Page layout (multi-byte values in the database's byte order):
//   0                      u32  item count
//   4 + i * (K + 4)        K    key of item i (K = key length), as the field
//                               stores its value
//   4 + i * (K + 4) + K    u32  record number of item i
// Items ascend by the field's comparison; the rest of the page is free. A
// 1,024-byte page holds (1,024 - 4) / (K + 4) items. Keys are swapped by the
// field's type code (FBL_LogicalPage::SwapKey) on a database of the other
// byte order.
//
// The current item (an index, not a pointer: the cache may move the page)
// is where the last search ended; the found flag says whether it holds the
// value.
//
// In the kind's operations: CompareKey gives -1 when the value is below the
// first key, 1 when it is not below the last key, else 0 (0 for an empty
// page); InsertItem raises 344 when the search found the value; RemoveItem
// raises 370 when the value is not a key, or its record is another one;
// SplitMove splits at the middle item, the copy keeping the items below it.
//
// Ownership: owned by its index. Threads: the index's caller's thread.
#ifndef OSTROVANE_FIELDS_FBL_UNIQUEPAGE_H
#define OSTROVANE_FIELDS_FBL_UNIQUEPAGE_H

#include <cstdint>

#include "fields/index/FBL_LogicalPage.h"

class FBL_UniquePage : public FBL_LogicalPage {
public:
    static constexpr uint16_t kHeaderSize = 4;

    explicit FBL_UniquePage(FBL_SecondaryIndex* index);
    ~FBL_UniquePage() override;

    FBL_KEY_PAGE_KIND_OPERATIONS
    uint32_t NeededSpace() override { return mItemSize; }
    bool SearchInPage() override;
    bool IsFound() const override { return mFound != 0; }

    // Items a page holds.
    uint32_t GetCapacity() const;
    // The held page's item count, the key and record of item i.
    uint32_t GetCount() const;
    const uint8_t* GetKey(uint32_t i) const { return Item(i); }
    uint32_t GetItemRecord(uint32_t i) const;
    uint32_t GetCurrentItem() const { return mItem; }

protected:
    // The first and last keys (the records play no part in the order).
    bool KeepsFences() const override { return true; }
    bool ReadFence(Fence* fence, uint8_t* firstKey, uint8_t* lastKey) override;
    int16_t CompareFence(const Fence& fence, const uint8_t* firstKey, const uint8_t* lastKey) override;

private:
    uint8_t* Item(uint32_t i) const { return Bytes() + kHeaderSize + i * mItemSize; }
    void SetCount(uint32_t n);
    void WriteItem(uint32_t i);
    // The swap of the held page's items (count bounded by the capacity).
    void SwapItems(uint32_t count, bool toNative);

    uint16_t mItemSize;
    uint8_t mFound = 0;
    uint32_t mItem = 0;
};

#endif
