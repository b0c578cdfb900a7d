// FBL_LogicalPage: the base of the key page kinds of a secondary index.
//
// Key pages are addressed by logical page number (the inventory maps it to
// the physical page). Every key in logical page n sorts before every key in
// page n + 1, and the keys of one leading byte occupy one run of contiguous
// logical pages, a bucket (FirstByteDirectory). A key is located by its
// bucket, a binary search over the bucket's pages (CompareKey of a page's
// first and last keys) and a search inside one page (SearchInPage).
//
// This class holds what every kind shares: finding pages, inserting and
// removing logical pages with their directory and inventory entries,
// splitting a full page, and tidying a page after a removal (an emptied
// page goes; a page below 20 % use merges into its predecessor when that one
// is at least 40 % free). A kind supplies its layout: the searches in a page,
// inserting and removing items, the split point (SplitMove), merging
// (MergeInto), free and needed space, range positions and collection, and
// its byte swap.
//
// Invariants:
// - The page object holds at most one page; its bytes are in the machine's
//   order while held (the base class swaps on taking hold and on every way
//   back to the cache). A kind keeps no pointers into the page across calls
//   that may load another block: the cache may move or take the block (its
//   pointers are derived from GetData at each use).
// - Counts read from a page are checked against the page's capacity when it
//   is loaded (Parse); a count that does not fit raises 370. A kind whose
//   whole check walks the page does it once after the page's bytes came
//   from the medium, not at every hold (IsPageChecked).
// - The bucket position of the running operation bounds the searches; a page
//   inserted into the bucket raises its last page, a removed one lowers it.
// - Fence keys: the first and last pair (key, and record for the kinds that
//   order by pairs) of every key page seen, kept in memory by physical page,
//   let the searches over pages compare with a page without loading it
//   (CompareWithPage gives exactly what CompareKey of the loaded page
//   would), so that a look-up loads one page. A page's fence is taken when
//   the page is loaded and again when the page object leaves a page it
//   changed; a change (MarkDirty) forgets it until then, and so do pages
//   moved, dropped or overwritten outside the page object (page removal,
//   inventory growth). Everything the index forgets (a reload, a failed
//   operation, Delete) forgets the fences. Nothing of them is stored.
//
// Ownership: owned by its index; refers to the index and its page file.
// Threads: the index's caller's thread.
#ifndef OSTROVANE_FIELDS_FBL_LOGICALPAGE_H
#define OSTROVANE_FIELDS_FBL_LOGICALPAGE_H

#include <cstdint>
#include <functional>
#include <vector>

#include "fields/index/FBL_FirstByteDirectory.h"
#include "fields/pages/FBL_PhysicalPage.h"

class FBL_ArraySet;
class FBL_BitSet;
class FBL_IndexKeys;
class FBL_SecondaryIndex;

class FBL_LogicalPage : public FBL_PhysicalPage {
public:
    ~FBL_LogicalPage() override;

    // As the base; the logical page number becomes 0.
    void Release() override;
    // As the base; a page that changed is taken in again: its fence keys
    // are taken from it.
    bool Load(uint32_t n) override;
    // As the base; the page's fence keys are forgotten until the page object
    // leaves the page.
    void MarkDirty() override;
    bool IsPage(uint32_t n) const override { return n == mLogical && mBlock != nullptr; }
    // Logical page n: false when it is current and held; else the physical
    // page the inventory names is taken hold of and n recorded.
    bool SetPage(uint32_t n) override;
    // Kinds check the page's counts here (370 when they do not fit).
    void Parse() override {}

    // ---- what the kinds supply
    // Whether the current value is a key, and its record count.
    virtual bool FindFirst(uint32_t* count) = 0;
    // The records between the positions as an array (at most recordCount
    // when that is not 0) or as a bit set for records 1 .. maxRecord.
    virtual FBL_ArraySet* CollectRange(const FBL_RangePosition& left, const FBL_RangePosition& right,
                                       uint32_t recordCount) {
        return CollectArray(left, right, RecordsPerPage(), recordCount);
    }
    virtual FBL_BitSet* CollectRangeBits(const FBL_RangePosition& left, const FBL_RangePosition& right,
                                         uint32_t maxRecord) {
        return CollectBits(left, right, maxRecord);
    }
    // The most records a page of the kind holds.
    virtual uint32_t RecordsPerPage() const = 0;
    // Position of the first key not below (inclusive) or above (exclusive)
    // the current value; of the last key not above (below) it.
    virtual FBL_RangePosition PositionFrom(bool inclusive) = 0;
    virtual FBL_RangePosition PositionTo(bool inclusive) = 0;
    // Inserts the current value with the record at the current item.
    virtual void InsertItem() = 0;
    // Makes the current value with the record the page's only item.
    virtual void InitFirstItem() = 0;
    // The binary search's comparison of the value with the page.
    virtual int16_t ComparePage() { return CompareKey(); }
    // Removes the current value with the record (370 when absent).
    virtual void RemoveItem() = 0;
    // Removes logical page n: the last physical page moves into its place,
    // the file shrinks, the inventory and directory entries follow.
    virtual void RemovePage(uint32_t n);
    // The page is the bucket's last and the value sorts after it.
    virtual bool IsAfterBucketEnd();
    // Loads the page of the bucket where the current value belongs.
    virtual void FindPage();
    virtual void FindPageForLookup() { FindPage(); }
    virtual void FindPageForRemove() { FindPage(); }
    // Free bytes of the page; bytes the pending insertion needs.
    virtual uint32_t FreeSpace() = 0;
    virtual uint32_t NeededSpace() = 0;
    // Appends the items of the copied page to logical page target.
    virtual void MergeInto(const uint8_t* copy, uint32_t target) = 0;
    // Fills the newly inserted (current) page with the upper part of the
    // copy and shortens the copy; 2 when the insertion belongs to the new
    // page, 1 when to the old one.
    virtual int SplitMove(uint8_t* copy) = 0;
    // Not the bucket's first page and more than 80 % free.
    virtual bool IsNearlyEmpty();
    // Searches the current page for the value; sets the current item.
    virtual bool SearchInPage() { return false; }
    // A new empty logical page after the current one becomes current.
    virtual void AppendEmptyPage() = 0;
    // Makes room for the pending insertion (see the class comment).
    virtual void SplitPage();
    // True when the last SearchInPage found the value.
    virtual bool IsFound() const { return false; }

    // ---- walks in key order, over every kind
    // One record with its key (null for a kind that stores no keys).
    using ItemVisitor = std::function<void(const uint8_t* key, uint32_t record)>;
    // The held page's records from item index from to item index to (as a
    // range position names items; an index past the page means all),
    // in key order. The kinds that keep keys give them.
    virtual void VisitItems(uint32_t from, uint32_t to, const ItemVisitor& visit);
    // The same records, for kinds that keep a page's records in consecutive
    // 4-byte slots in key order from the page's end down: the lowest slot
    // of the items' records and their count (the records in key order from
    // the highest of them down), so that collecting a range takes them with
    // no call per record. False (the default): only VisitItems walks them.
    virtual bool RecordSlots(uint32_t from, uint32_t to, const uint8_t** low, uint32_t* count) { return false; }
    // The first (last) record in key order; false for an empty index.
    bool FirstRecord(uint32_t* record);
    bool LastRecord(uint32_t* record);
    // The first n records in key order; the last n, last first.
    FBL_ArraySet* FirstRecords(uint32_t n);
    FBL_ArraySet* LastRecords(uint32_t n);
    // The records between the positions whose key's leading 4 bytes (a
    // record number, in the machine's order) are members of the sorted set,
    // in key order. Kinds without keys give none (null).
    virtual FBL_ArraySet* CollectBySet(const FBL_ArraySet& set, const FBL_RangePosition& left,
                                       const FBL_RangePosition& right);
    // The records between the positions as an array (room for perPage
    // records a page, at most recordCount when that is not 0) or as a bit
    // set for records 1 .. maxRecord; the kinds' CollectRange and
    // CollectRangeBits.
    FBL_ArraySet* CollectArray(const FBL_RangePosition& left, const FBL_RangePosition& right, uint32_t perPage,
                               uint32_t recordCount);
    FBL_BitSet* CollectBits(const FBL_RangePosition& left, const FBL_RangePosition& right, uint32_t maxRecord);
    // Every record between the positions, in key order.
    void WalkRange(const FBL_RangePosition& left, const FBL_RangePosition& right, const ItemVisitor& visit);
    // False when the last InsertItem found the record already stored under
    // the key (nothing changed, nothing to count).
    bool WasStored() const { return mStored != 0; }
    void SetStored(bool stored) { mStored = stored ? 1 : 0; }

    // A new zeroed physical page becomes logical page n of the bucket: the
    // directory and the inventory take it, the bucket's last page rises
    // (unless the bucket was made for this page).
    void InsertNewPage(uint32_t n);
    // Loads the page of low .. high that may hold the value. For kinds with
    // leading characters (ValueLead) a table of every page's first lead
    // narrows the range first (NarrowByLeads).
    void BinarySearchPages(uint32_t low, uint32_t high);
    // CompareKey of logical page n: the held page's own, else from its fence
    // keys when they are known, else the page is loaded (and its fence keys
    // taken).
    int16_t CompareWithPage(uint32_t n);
    // Forgets the fence keys of every page, or of one physical page.
    void ForgetFences();
    void ForgetFence(uint32_t physical);
    // Physical pages whose fence keys are known.
    uint32_t GetKnownFenceCount() const;
    // Every known fence equals the first and last pairs of its page
    // (loading each logical page in turn; for tests and diagnosis).
    bool FencesMatchPages();
    // After RemoveItem: removes an emptied page or merges a nearly empty one.
    void TidyAfterRemoval();

    uint32_t GetLogicalPage() const { return mLogical; }
    void SetRecord(uint32_t record) { mRecord = record; }
    uint32_t GetRecord() const { return mRecord; }
    uint32_t GetKeyLength() const { return mKeyLength; }
    void SetBucket(FBL_BucketPosition* bucket) { mBucket = bucket; }
    FBL_BucketPosition* GetBucket() const { return mBucket; }
    FBL_SecondaryIndex* GetIndex() const { return mIndex; }

protected:
    FBL_LogicalPage(FBL_SecondaryIndex* index, uint16_t headerSize);

    FBL_IndexKeys* Field() const;
    // Swaps (or translates) one key in place between the machine's and the
    // file's form, by the field's type code.
    void SwapKey(uint8_t* key, bool toNative) const;
    // The page's bytes, held and in the machine's order (307 when none).
    uint8_t* Bytes() const;
    // The logical page count of the index.
    uint32_t LogicalCount() const;
    // Marks the page changed, after the index wrote its change mark.
    void Changed();
    // Whether the held page's bytes passed the kind's whole check since its
    // block came from the medium (the mark stays through the kinds' own
    // changes, which keep a page sound); SetPageChecked records it.
    bool IsPageChecked() const;
    void SetPageChecked();

    // ---- fence keys, for the kinds that have them
    // Counts and records of one page's first and last pairs (the keys are
    // kept beside them, mKeyLength bytes each).
    struct Fence {
        uint32_t keys = 0;
        uint32_t records = 0;
        uint32_t firstRecord = 0;
        uint32_t lastRecord = 0;
        // The leading characters of the two keys, for kinds that compare
        // byte-ordered keys by them (string pages); 0 for the others.
        uint64_t firstLead = 0;
        uint64_t lastLead = 0;
        uint8_t known = 0;
    };
    // Whether the kind keeps fences (ReadFence and CompareFence).
    virtual bool KeepsFences() const { return false; }
    // Takes the held page's fence (keys zero-padded to the key length);
    // false when the page cannot give them.
    virtual bool ReadFence(Fence* fence, uint8_t* firstKey, uint8_t* lastKey) { return false; }
    // What CompareKey of the page with that fence answers.
    virtual int16_t CompareFence(const Fence& fence, const uint8_t* firstKey, const uint8_t* lastKey) { return 0; }
    // The value's leading characters in the order of the fences' firstLead
    // (string pages of byte-ordered keys); false when there are none.
    virtual bool ValueLead(uint64_t* lead) { return false; }

    FBL_SecondaryIndex* mIndex;
    uint32_t mLogical = 0;
    uint32_t mRecord = 0;
    uint32_t mKeyLength;
    FBL_BucketPosition* mBucket = nullptr;
    uint8_t mStored = 1;

private:
    // Takes the held page's fence keys; leaves a changed page after taking
    // them. Neither raises (a fence that cannot be taken stays unknown).
    void LearnFence();
    void LeavePage();
    // The leads table: by logical page, the first key's leading characters
    // from the known fences, in one array that a search bisects without
    // touching the fences. It is a hint only: pages inserted or changed
    // since it was made shift or change what it says, so a range it gives
    // is taken only after the fences of its ends confirm it, and a table
    // that misses too often is made again, at most once per a quarter of
    // the pages' count of searches.
    void NarrowByLeads(uint32_t* low, uint32_t* high);
    void BuildLeads();
    // Every record between the positions to take, in key order (by
    // RecordSlots where the kind has them).
    template <class Take>
    void TakeRange(const FBL_RangePosition& left, const FBL_RangePosition& right, Take take);

    // By physical page: the fence, and its two keys at 2 * key length each.
    std::vector<Fence> mFences;
    std::vector<uint8_t> mFenceKeys;
    // The physical page changed since its fence was taken (0: none).
    uint32_t mChangedPage = 0;
    // The leads table, by logical page - 1; searches since it was made,
    // ranges it gave that the fences did not confirm, and the searches to
    // wait before making it again.
    std::vector<uint64_t> mLeads;
    uint32_t mLeadSearches = 0;
    uint32_t mLeadMisses = 0;
    uint32_t mLeadWait = 0;
};

// The operations every key-page kind supplies (the pure slots of
// FBL_LogicalPage, the page's comparison, parse and swaps), declared in a
// kind's class by this one list; what each kind does in them its header
// tells.
#define FBL_KEY_PAGE_KIND_OPERATIONS                                                \
    int16_t CompareKey() override;                                                  \
    void Parse() override;                                                          \
    void SwapToNative() override;                                                   \
    void SwapToFile() override;                                                     \
    uint32_t RecordsPerPage() const override;                                       \
    bool FindFirst(uint32_t* count) override;                                       \
    FBL_RangePosition PositionFrom(bool inclusive) override;                        \
    FBL_RangePosition PositionTo(bool inclusive) override;                          \
    void InsertItem() override;                                                     \
    void InitFirstItem() override;                                                  \
    void RemoveItem() override;                                                     \
    uint32_t FreeSpace() override;                                                  \
    void MergeInto(const uint8_t* copy, uint32_t target) override;                  \
    int SplitMove(uint8_t* copy) override;                                          \
    void AppendEmptyPage() override;                                                \
    void VisitItems(uint32_t from, uint32_t to, const ItemVisitor& visit) override;

#endif
