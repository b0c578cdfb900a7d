// The data pages of a VarChar file (FBL_VarCharFile): one page object per
// file reads and changes them in place in the block cache.
//
// Page layout (page format 2; count and offsets in the database's byte
// order, machine order while the page object holds the page):
//   [0, used)                    the items' bytes, item 0 first, back to back
//   [used, table start)          free, zero
//   size - 4 - 2k, k = 0 .. c    u16 offset entry k: where item k starts;
//                                entry 0 is 0, entry c is the end of the
//                                last item (= used)
//   size - 2                     u16 item count c
// Item k belongs to record first + k, where first is the page's entry in
// the file's reference file; it runs from entry k up to entry k + 1. Free
// space is size - (used + 2 (c + 1) + 2); a page counts at most
// (size - 4) / 2 items.
//
// Invariants the operations keep (CheckPage verifies them):
// - entries rise (entry k <= entry k + 1) and never reach into the offset
//   table; bytes between the data and the table are zero;
// - logical data pages follow record order without gaps: page n + 1 starts
//   at the record after the last item of page n, page 1 at record 1;
// - a split leaves at least one item on each side, so growing an item
//   always ends on a page where it fits (a lone item of at most
//   (size - 8) / 2 bytes always fits);
// - a page that falls empty is freed at once: the last physical page moves
//   into its place, so the file never holds a hole.
// The operations that span several pages write them back in the order the
// header of FBL_VarCharFile.h gives (new data before the pointers to it),
// so that a process dying between two writes leaves what its open mends.
//
// Finding a record's page reads only reference and inventory entries (an
// interpolation search over the first records of the pages); the loaded page
// stays loaded while the record asked for lies on it, so sequential access
// stays on one page.
//
// Ownership: the page object belongs to its VarChar file and lives as long
// as it; it holds at most one page. Threads: the file's user's thread.
#ifndef OSTROVANE_FIELDS_FBL_VARCHARPAGE_H
#define OSTROVANE_FIELDS_FBL_VARCHARPAGE_H

#include <cstdint>
#include <functional>

#include "fields/pages/FBL_PhysicalPage.h"

class FBL_String;
class FBL_VarCharFile;
class FBL_VarCharTable;

class FBL_VarCharPage : public FBL_PhysicalPage {
public:
    explicit FBL_VarCharPage(FBL_VarCharFile* file);

    // Logical page n: false when n is the loaded logical page; otherwise its
    // physical page from the inventory (348 when it has none), which this
    // page object takes hold of, and its first record from the reference
    // file; true.
    bool SetPage(uint32_t logical) override;

    // The page size for a maximum item length m: 2m + 8 raised to a multiple
    // of 1,024, at least 1,024 (64-bit: a huge m does not wrap).
    virtual uint64_t GetPageSizeFor(uint32_t maxLength) const = 0;
    virtual uint32_t GetItemCount() const = 0;
    virtual void SetItemCount(uint32_t n) = 0;
    // (page size - 4) / 2.
    virtual uint32_t GetMaxItemCount() const = 0;
    // Adds n empty items on new pages after the last one, the first for
    // record next; returns 0.
    virtual uint32_t AppendItemsOnNewPages(uint32_t n, uint32_t next);

    // Loads the data page that holds the record (the last page for a
    // record past the end; 348 when the file has no data page).
    void LocatePage(uint32_t record);
    // Appends a zeroed physical page, writes its first record to the
    // reference file, lets fill (when given) put the page's items in place,
    // writes the files back, and only then makes it logical page n (the
    // pages from n on move up by one); the page object holds it with its
    // first record. The inventory entry is not written back here.
    void InitNewPage(uint32_t logical, uint32_t firstRecord, const std::function<void()>& fill = nullptr);
    // Drops logical page n: its entry leaves the inventory (written back),
    // the last physical page is copied into its place (FBL_VarCharFile::
    // MovePageInOrder), and the file and the reference file shrink by one
    // page. The page object then holds no page.
    void FreeLogicalPage(uint32_t logical);

    // The loaded logical page (0: none) and its first record.
    uint32_t GetLogicalPage() const { return mBlock ? mLogical : 0; }
    uint32_t GetFirstRecord() const { return mFirst; }
    // While off, taking hold of a page leaves its offset table as stored
    // (the conversion of the former page format reads it raw).
    bool GetTableSwap() const { return mTableSwap != 0; }
    void SetTableSwap(bool on) { mTableSwap = on ? 1 : 0; }

protected:
    FBL_VarCharFile* mVarCharFile;
    uint32_t mLogical = 0;
    uint32_t mFirst = 0;
    uint8_t mTableSwap = 1;
};

// The page layout with a count of type Count and offsets of type Offset at
// the end of the page (only <uint16_t, uint16_t> is used: format 2).
template <typename Count, typename Offset>
class FBL_VarCharPage_T : public FBL_VarCharPage {
public:
    explicit FBL_VarCharPage_T(FBL_VarCharFile* file) : FBL_VarCharPage(file) {}
    ~FBL_VarCharPage_T() override { Release(); }

    // Also forgets the logical page, its first record and the pointers.
    void Release() override;
    void SetData(uint8_t* data) override;
    void RebaseData(uint8_t* data) override;

    uint64_t GetPageSizeFor(uint32_t maxLength) const override;
    uint32_t GetItemCount() const override;
    void SetItemCount(uint32_t n) override;
    uint32_t GetMaxItemCount() const override;

    // Appends up to n empty items while the offset table has room below it;
    // returns how many were not appended.
    uint32_t AppendEmptyItems(uint32_t n);
    // Gives the record's item the length (at most (size - 8) / 2, else 351)
    // and returns its offset in the page that holds it afterwards (the page
    // object then holds that page). The record must lie on the loaded page
    // or directly after the last item of the last page (351 otherwise).
    // Shrinking may merge the page into its predecessor, growing may split
    // it, appending may start a new page. With bytes given, a shrunk item
    // gets them before a merge writes its page back (the caller still
    // copies them to the offset returned).
    uint32_t ResizeItem(uint32_t record, uint32_t length, const void* bytes = nullptr);
    // The record's item: its offset, and its length in *length. 351 when the
    // record is not on the page or the offsets are out of order.
    uint32_t GetItem(uint32_t record, uint32_t* length) const;
    // Checks the loaded page: the count, every offset, and (with a table)
    // that deleted records hold empty items. Messages go to the report when
    // verbose. Never raises.
    bool CheckPage(FBL_String* report, bool verbose, FBL_VarCharTable* table) const;

    // On the loaded last page: drops up to n items from the end (their bytes
    // zeroed); a page that falls empty is freed and its predecessor loaded.
    // Returns how many are still to drop.
    uint32_t CutTrailingItems(uint32_t n);
    // After an item shrank: frees the page when empty, or, when this page
    // and its predecessor are both at least 80% free, moves this page's
    // items onto the predecessor (then loaded). Returns how far the items
    // moved into the predecessor (0 when not merged).
    uint32_t MergeWithPreceding();
    // Moves the upper items of the loaded page to a new page after it, near
    // the middle of the page's bytes but always at least one item on each
    // side (351 for a page of fewer than two items); the page holding the
    // record is loaded afterwards.
    void SplitPage(uint32_t record);

    // Offset entry k, the used bytes and the free space of the loaded page.
    uint32_t GetEntry(uint32_t k) const;
    void SetEntry(uint32_t k, uint32_t value);
    uint32_t GetUsed() const { return GetEntry(GetItemCount()); }
    uint32_t GetFreeSpace() const;
    // The longest item a page of this size always takes.
    uint32_t GetMaxItemLength() const { return (GetPageSize() - 8) / 2; }

protected:
    // The byte offset in the page of offset entry k.
    uint32_t EntryPlace(uint32_t k) const;
    // The item count bounded by the page's capacity (a count read from a
    // damaged page must not lead past it).
    uint32_t BoundedCount() const;

    uint8_t* mCountPtr = nullptr;
    uint8_t* mOffsetsPtr = nullptr;
};

// Format 2: swaps the count and the offset entries between the database's
// and the machine's byte order.
class FBL_VarCharPage_2 : public FBL_VarCharPage_T<uint16_t, uint16_t> {
public:
    explicit FBL_VarCharPage_2(FBL_VarCharFile* file) : FBL_VarCharPage_T(file) {}
    ~FBL_VarCharPage_2() override { Release(); }

    void SwapToNative() override;
    void SwapToFile() override;
};

// The one place VarChar damage is reported (a record outside a page's
// items, offsets out of order or outside the page, a bad header): raises
// xFBL_CorruptedVarChar (351).
[[noreturn]] void FBL_RaiseCorruptedVarChar();

// A page object of the format: FBL_VarCharPage_2 for 2, none otherwise.
FBL_VarCharPage_2* MakeVarCharPage(FBL_VarCharFile* file, uint32_t format);

#endif
