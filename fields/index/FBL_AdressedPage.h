// FBL_AdressedPage: the key page kind of a Byte field's index
// (FBL_SXOnBYTE). The directory has 256 buckets, one per value, so the
// bucket alone names the key: pages store only record numbers, and the
// pages of a bucket together hold its records in ascending order.
//
// Page layout (multi-byte values in the database's byte order):
//   0          u32  records in this page
//   4          u32  records in the bucket: kept in the bucket's first page,
//                   0 in its other pages
//   8 + 4 * j  u32  record j, ascending
// A 1,024-byte page holds 254 records.
//
// Searches compare the index's current record with a page's records; the
// bucket's first page carries the total, also when it is removed (the next
// page takes it).
//
// In the kind's operations: CompareKey compares the current record with the
// page's records (-1 below the first, 1 above the last, else 0); InsertItem
// of a record already there changes nothing (WasStored); RemoveItem raises
// 370 when the record is not there.
//
// Ownership: owned by its index. Threads: the index's caller's thread.
#ifndef OSTROVANE_FIELDS_FBL_ADRESSEDPAGE_H
#define OSTROVANE_FIELDS_FBL_ADRESSEDPAGE_H

#include <cstdint>

#include "fields/index/FBL_LogicalPage.h"

class FBL_AdressedPage : public FBL_LogicalPage {
public:
    static constexpr uint16_t kHeaderSize = 8;

    explicit FBL_AdressedPage(FBL_SecondaryIndex* index);
    ~FBL_AdressedPage() override;

    FBL_KEY_PAGE_KIND_OPERATIONS
    void RemovePage(uint32_t n) override;
    void FindPage() override;
    uint32_t NeededSpace() override { return 4; }
    // The bucket alone names the value: in a unique index the value is
    // found when its bucket's total is not 0. Other indexes do not search
    // (insertion and removal find a record's place themselves).
    bool SearchInPage() override;
    bool IsFound() const override { return mFound != 0; }
    // No keys to match.
    FBL_ArraySet* CollectBySet(const FBL_ArraySet& set, const FBL_RangePosition& left,
                               const FBL_RangePosition& right) override;

    // Records a page holds; the held page's count, total and record j.
    uint32_t GetCapacity() const { return (GetPageSize() - kHeaderSize) / 4; }
    uint32_t GetCount() const;
    uint32_t GetTotal() const;
    uint32_t GetPageRecord(uint32_t j) const;

private:
    void SetCount(uint32_t n);
    void SetTotal(uint32_t n);
    // The place of the current record among the page's records.
    uint32_t Place() const;
    // Adds delta to the bucket's total (in its first page).
    void AddToTotal(int32_t delta);
    void SwapPage();

    uint8_t mFound = 0;
};

#endif
