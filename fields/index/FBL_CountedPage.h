// FBL_CountedPage: the key page kind of an index whose keys repeat
// (FBL_SXNotUnique): one item per distinct key, each with the number of its
// records in the page; the records fill the page from its end downwards.
//
// Page layout (multi-byte values in the database's byte order):
//   0                   u16  key count k
//   2                   u16  record count r
//   4 + i * (K + 4)     K    key i (K = key length), ascending
//   4 + i * (K + 4) + K u32  records of key i in this page
//   size - 4 * (j + 1)  u32  record j of the page, j = 0 .. r - 1: first
//                            the records of key 0, then of key 1, ...;
//                            ascending within a key
// The free space lies between the key items and the records.
//
// Runs: a key whose records outgrow a page continues over a run of logical
// pages that hold only that key (inventory bits 30 and 31 on the first, 31
// on the others); its records ascend from page to page. A key lives either
// in one page that is not in a run, or in one run.
//
// Order: (key, record) pairs ascend over the pages of a bucket, so pages
// are found by a binary search over pairs (CompareKey with the index's
// current record). A value never enters a run of another key; a record of
// a run's key never lands beside the run. A run page left without records
// loses its key item too, so that the page is removed and the inventory's
// run bits are repaired.
//
// Item positions are byte offsets from the first item (range positions use
// them as their index); no pointer into the page is kept across calls that
// may load another block.
//
// In the kind's operations: CompareKey compares (value, current record)
// with the page's first and last pairs (-1 below the first, 1 above the
// last, else 0; 0 for an empty page); InsertItem of a record already stored
// under the key changes nothing (WasStored); RemoveItem raises 370 when the
// key or the record is not there.
//
// FBL_StringPage derives from it for length-prefixed string keys.
//
// Ownership: owned by its index. Threads: the index's caller's thread.
#ifndef OSTROVANE_FIELDS_FBL_COUNTEDPAGE_H
#define OSTROVANE_FIELDS_FBL_COUNTEDPAGE_H

#include <cstdint>

#include "fields/index/FBL_LogicalPage.h"

class FBL_CountedPage : public FBL_LogicalPage {
public:
    static constexpr uint16_t kHeaderSize = 4;
    // No item: searches that run off a page's items answer this offset.
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    explicit FBL_CountedPage(FBL_SecondaryIndex* index);
    ~FBL_CountedPage() override;

    FBL_KEY_PAGE_KIND_OPERATIONS
    // The page of the bucket for (value, record), never a run of another
    // key and never past the bucket's last page (new pages are made inside
    // the bucket).
    void FindPage() override;
    void FindPageForLookup() override;
    void FindPageForRemove() override;
    uint32_t NeededSpace() override;
    bool IsNearlyEmpty() override;
    bool SearchInPage() override;
    void SplitPage() override;
    bool IsAfterBucketEnd() override;
    bool IsFound() const override { return mFound != 0; }

    // The held page: key and record counts, the key at an item offset, the
    // records of the key, record j; whether the page is in a run.
    uint32_t GetKeyCount() const;
    uint32_t GetRecordCount() const;
    const uint8_t* GetKey(uint32_t offset) const;
    uint32_t GetItemCount(uint32_t offset) const;
    uint32_t GetPageRecord(uint32_t j) const;
    // The offset of the item after the one at offset.
    uint32_t NextItem(uint32_t offset) const { return offset + ItemSize(Bytes(), offset); }
    bool IsInRun();
    // The records of a key follow those of the keys before it in the
    // page's slots.
    bool RecordSlots(uint32_t from, uint32_t to, const uint8_t** low, uint32_t* count) override;

protected:
    FBL_CountedPage(FBL_SecondaryIndex* index, uint16_t headerSize);

    // ---- the layout (b: a page's bytes in the machine's order)
    // Bytes of the key at the item offset; of the whole item.
    virtual uint32_t KeyLength(const uint8_t* b, uint32_t offset) const;
    uint32_t ItemSize(const uint8_t* b, uint32_t offset) const { return KeyLength(b, offset) + 4; }
    // Bytes used by the key items.
    virtual uint32_t KeyBytes(const uint8_t* b) const;
    // Brings header words that describe the key area up to date (string
    // pages), after key items came or went.
    virtual void KeyAreaChanged(uint8_t* b) const {}
    // Bytes of the current value's key.
    virtual uint32_t NewKeyLength();
    // Writes the current value's key at p.
    virtual void WriteNewKey(uint8_t* p);
    // Swaps the header words beyond the two counts (string pages).
    virtual void SwapHeaderWords(uint8_t* b) const {}
    // Finds the first item whose key is not below the value (above it, with
    // above): its offset and number, kNone and the key count when none.
    virtual void Seek(bool above, uint32_t* offset, uint32_t* number);

    static uint32_t Keys(const uint8_t* b);
    static uint32_t Records(const uint8_t* b);
    static void SetKeys(uint8_t* b, uint32_t n);
    static void SetRecords(uint8_t* b, uint32_t n);
    uint8_t* ItemAt(uint8_t* b, uint32_t offset) const { return b + mHeaderSize + offset; }
    const uint8_t* ItemAt(const uint8_t* b, uint32_t offset) const { return b + mHeaderSize + offset; }
    uint32_t CountOf(const uint8_t* b, uint32_t offset) const;
    void SetCountOf(uint8_t* b, uint32_t offset, uint32_t n) const;
    uint32_t RecordAt(const uint8_t* b, uint32_t j) const;
    void SetRecordAt(uint8_t* b, uint32_t j, uint32_t record) const;
    // Offset of item number n.
    virtual uint32_t OffsetOf(const uint8_t* b, uint32_t n) const;
    // Index of the first record of the item at offset (walking the items).
    uint32_t RecordStart(const uint8_t* b, uint32_t offset) const;
    // Offset of the last item (0 for an empty page).
    virtual uint32_t LastOffset(const uint8_t* b) const;
    // The value against the key of the item at offset.
    int32_t CompareItem(uint32_t offset) const;
    // Whether the held counts fit the page (every key item within the key
    // area, the key area and the records within the page, counts adding up).
    bool CountsFit(const uint8_t* b) const;
    // The part of that check that needs no walk over the items: the key
    // area and the records within the page, the last item ending the key
    // area. Enough for comparing a page's first and last pairs; everything
    // that walks the items first calls Check, which does the rest once per
    // page taken (a binary search over pages walks none).
    bool HeaderFits(const uint8_t* b) const;
    void Check();
    // The first and last pairs (key, record).
    bool KeepsFences() const override { return true; }
    bool ReadFence(Fence* fence, uint8_t* firstKey, uint8_t* lastKey) override;
    int16_t CompareFence(const Fence& fence, const uint8_t* firstKey, const uint8_t* lastKey) override;
    // Loads the bucket's page for (value, record) by the pair order only.
    void SeekPair(uint32_t record);
    // The first key at or above (inclusive) / above the value, as a page and
    // offset; false when the index holds none from this bucket's page on.
    bool LowerBound(bool inclusive, uint32_t* page, uint32_t* offset);
    // The place of the record among the records first .. first + n - 1.
    uint32_t RecordPlace(const uint8_t* b, uint32_t first, uint32_t n, uint32_t record) const;
    void SetCurrent(uint32_t offset, uint32_t number, bool found);
    void SwapPage(bool toNative);

    uint16_t mItemSize;
    uint8_t mFound = 0;
    uint32_t mItem = 0;
    uint32_t mItemNumber = 0;
    // The held page passed the whole check (Check).
    uint8_t mChecked = 0;
};

#endif
