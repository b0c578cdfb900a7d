// FBL_VarCharFile: the values of a VarChar or VarBinary field, one item per
// record of the table, stored back to back in the data pages of a page file
// (page layout and operations: FBL_VarCharPage.h).
//
// File layout (numbers in the database's byte order):
//   0..1       u16 inventory page count I (1 at creation)
//   2..3       u16 0; 1 while the reference entries are being moved after
//              a defragmentation (the rewritten pages are in place, the
//              reference file may still name the old ones): an open that
//              finds it rebuilds the reference file from the pages
//   4..7       u32 page size
//   8..1023    zero
//   1024 + (n - 1) * page size   physical page n: 1 .. I the inventory,
//                                I + 1 .. P the data pages
// Logical data pages follow record order: page 1 holds the items of records
// 1 .. a, page 2 those of a + 1 .. b, and so on; an empty value is an item
// of length 0.
//
// The reference file (a second embedded file, owned by the field) holds one
// u32 per physical page: entry p at byte (p - 1) * 4 is the first record of
// the data page stored in physical page p, 0 for inventory pages and unused
// entries. It is exactly 4 * P bytes long once the first data page exists.
//
// Page size: 2m + 8 for a maximum length m (two items of the maximum length,
// the count and three offsets), at least 1,024 and a multiple of 1,024; the
// stored value replaces it when a file is opened. The 16-bit offsets bound a
// page to kMaxPageSize (every offset lies below the page size), so a larger
// maximum length is refused (349) and a larger stored size is damage (351).
// A page is also held in one block of the file's cache (at most a tenth of
// it): a new file whose pages that cache cannot hold is refused (349), and
// an existing one does not open (348, as for every page file).
//
// What the file needs of its field and table comes through the constructor
// (the maximum length) and FBL_VarCharTable (the highest record id, a hint
// for finding pages, and the live records, for the diagnosis).
//
// Order of writes (a process may die after any write; nothing is
// journalled): new data before the pointers to it, pointers before freeing
// what they replaced. A new page is written back with its reference entry
// and its items before the inventory entry that names it; a split writes the
// new page, then its entry, each written back, before the old page gives its
// items up; a merge writes the shrunk item's page, then the items onto the
// predecessor, before the emptied page goes; a freed page's entry becomes 0
// (written back) before the last physical page is copied into its place,
// the copy with its reference entry is written back before its entry names
// it, and only then is the file shortened and the entry taken out of the
// order. Changes within one page are one block. The first open of a
// writable file repairs what a cut-off change leaves (RecoverPages): entries
// of 0 close up, and so does the second of two entries that name one page
// (a shift cut off between two segments of the data file, whose entries the
// page file writes back in the shift's direction, so that the entry at the
// boundary is left twice rather than lost), pages that no entry names are dropped (named pages above
// them move down into the holes first), and, after an unclean close of the
// data file, a page whose items run into the next page's first record is
// cut back to it (the items are the same on the next page). Anything else
// that disagrees is damage: the field refuses to size such a file (351)
// rather than make empty items over stored values. A copy of the values
// (a new maximum length) carries the header's mark until its first open, so
// that a reference file renamed in apart from it is made again from its
// pages.
//
// Ownership: the field owns the file and its reference file, and opens,
// closes and deletes them together; the file owns its page object. Threads:
// the field's (host's) thread; the cache's lock notices arrive on it.
//
// For the VarChar field: it makes its file with its data file, file id and
// maximum length (at most kMaxLength, else 349), sets the reference file (its
// second file, opened and closed with the value file) with SetReferenceFile,
// and gives the table through FBL_VarCharTable (highest record id as a search
// hint, live records for the diagnosis). It keeps every record's item:
// SetRecordCount when records are added or removed, WriteValue only for
// records 1 .. count + 1. Text bytes are translated by the field, not the
// file. A defragmentation moves the reference entries with their pages
// (OnPagesRenumbered), under the header's mark until they have moved.
#ifndef OSTROVANE_FIELDS_FBL_VARCHARFILE_H
#define OSTROVANE_FIELDS_FBL_VARCHARFILE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/FBL_Cache.h"
#include "fields/pages/FBL_PageFile.h"
#include "fields/varchar/FBL_VarCharPage.h"

class FBL_String;

// What a VarChar file asks of the table of its field.
class FBL_VarCharTable {
public:
    virtual ~FBL_VarCharTable() = default;
    // The table's highest record id (only a hint: a wrong value costs
    // look-ups, never a wrong page).
    virtual uint32_t GetMaxRecordID() = 0;
    // True when the record is live (set in the table's record file).
    virtual bool IsRecordLive(uint32_t record) = 0;
};

class FBL_VarCharFile : public FBL_PageFile {
public:
    static constexpr uint32_t kHeaderBytes = 8;
    static constexpr uint32_t kPageFormat = 2;
    // The largest page whose offsets fit 16 bits, and the maximum length
    // whose page size that is (32,764).
    static constexpr uint32_t kMaxPageSize = 65536;
    static constexpr uint32_t kMaxLength = (kMaxPageSize - 8) / 2;

    // A page file of that id in the data file (inventory of the VarChar
    // kind) for values of at most maxLength bytes; 349 when maxLength is
    // above kMaxLength. The table may be null (no hint, no live check).
    FBL_VarCharFile(FBL_DataFile* dataFile, uint64_t id, uint32_t maxLength, FBL_VarCharTable* table = nullptr);
    ~FBL_VarCharFile() override;

    // The reference file, set by the field once it exists; it must be open
    // while this file is used.
    void SetReferenceFile(FBL_EmbededFile* file) { mReferenceFile = file; }
    FBL_EmbededFile* GetReferenceFile() const { return mReferenceFile; }
    FBL_VarCharTable* GetTable() const { return mTable; }
    void SetTable(FBL_VarCharTable* table) { mTable = table; }
    uint32_t GetMaxLength() const { return mMaxLength; }

    // Makes the file: header, I = 1, P = 1, one zeroed inventory page; the
    // file is left closed. Nothing when it exists; 349 when one block of the
    // file's cache cannot hold a page.
    void Create() override;
    // The page file's open; a first open that finds the header's mark of
    // an unfinished reference move rebuilds the reference file from the
    // pages (the item counts in logical order) and clears the mark. A first
    // open of a writable file with its reference file set then repairs what
    // a cut-off change leaves (RecoverPages).
    void Open() override;
    // The last close lets the page object give its page back.
    void Close() override;
    // Rewrites the pages in logical order (the page file's step) with the
    // mark in the header until the reference entries have moved with their
    // pages; the open count is as before.
    void Defragment(uint32_t argument = 0) override;
    // The open's repair (RecoverPages) reads the pages no entry names and
    // moves or drops them itself: the page file leaves them counted.
    bool RepairsCutOffChanges() const override { return false; }
    // RecoverPages reads a twin entry (an insertion or removal cut off
    // between two segments of the data file) as a page named once, and
    // closes the entries up: yes, while it will run (a reference file, no
    // rebuild of the reference entries pending).
    bool RepairsTornShifts() const override { return mReferenceFile && !mReferenceMark && !mMovingReferences; }
    // Moves every reference entry to its page's new place, then clears the
    // mark in the rewritten file's header.
    void OnPagesRenumbered(const std::vector<uint32_t>& newOfOld) override;

    // ref[to] = ref[from], ref[from] = 0.
    void OnPageMoved(uint32_t from, uint32_t to) override;
    // The page file's step, then the moved data page's reference entry.
    void AddInventoryPage() override;
    // The 8 header bytes; a page size that is not a multiple of 1,024
    // within [1,024, kMaxPageSize] raises 351.
    void LoadHeader() override;
    void SaveHeader() override;
    FBL_PhysicalPage* GetCurrentPage() override;
    void DropCachedPages() override;

    // Sets the header's mark, so that the next first open rebuilds the
    // reference file from the pages: for a copy whose reference file is
    // swapped in beside it by separate renames (either may come first).
    // The header is written with the file's next write-back.
    void MarkReferencesForRebuild();
    // Writes the reference file's blocks back, then this file's: the step
    // between the writes that must reach the disk in order.
    void WriteBack();
    // Copies physical page `from` into `to` (no page object holds either
    // afterwards) with its reference entry, writes them back, then lets the
    // inventory entry that named `from` name `to` and writes that back.
    void MovePageInOrder(uint32_t from, uint32_t to);
    // What a change cut off by a dying process leaves, made whole from what
    // is on disk (see the order of writes above): pages that no entry names
    // go, and a page that runs into the next page's first record is cut
    // back. True when it changed anything. Needs the reference file.
    bool RecoverPages();
    // Whether the pages chain: logical page 1 starts at record 1, each next
    // page at the record after the last item of the one before (reference
    // entries and item counts agree), every inventory entry names a page.
    bool PagesChain();

    // The reference entry of physical page p (0 past the file's end) and
    // its change (the file grows as needed).
    uint32_t GetFirstRecord(uint32_t physical);
    void SetFirstRecord(uint32_t physical, uint32_t record);
    // The reference file holds exactly 4 * P bytes.
    void TrimReferenceFile();

    // Copies at most `maximum` bytes of the record's value to the buffer and
    // returns how many. 351 for a record past the last item, 348 when the
    // file has no data page.
    uint32_t ReadValue(uint32_t record, void* buffer, uint32_t maximum);
    // Stores the record's value (at most the page's longest item, else 351,
    // with nothing changed); the record must be 1 .. the item count + 1.
    // Returns the length.
    uint32_t WriteValue(uint32_t record, const void* bytes, uint32_t length);
    // Makes the file hold exactly n items (new ones empty).
    void SetRecordCount(uint32_t n);
    // The number of items the file holds (last page's first record + its
    // count - 1; 0 without data pages).
    uint32_t GetRecordCount();
    // Rewrites every data page from the former format (u32 count in the
    // last 4 bytes, u32 entry k at size - 8 - 4k) into format 2. A record in
    // the header (bytes 8 .. 31: a mark, the pages done, the page being
    // converted and the hash of its bytes before) reaches the medium before
    // each page is rewritten and stays when all are done, so a conversion
    // run again after a cut (or after it completed) converts no page twice.
    void ConvertPages();
    // Checks every data page and the reference file; messages go to the
    // report when verbose. True when all is right. A logical page that the
    // inventory does not give is reported, not raised (the check stops
    // there: the pages after it cannot be placed).
    bool Diagnose(FBL_String* report, bool verbose, FBL_VarCharTable* table);

    FBL_VarCharPage_2& Page() { return *mPage; }

private:
    FBL_EmbededFile& Reference();
    // Writes the entries (index = physical page, from 1) as the whole
    // reference file and flushes it.
    void WriteReferences(const std::vector<uint32_t>& firsts);
    // The reference file made again from the pages; then the mark goes.
    void RebuildReferences();
    // The header with the mark cleared, written through.
    void ClearReferenceMark();

    FBL_EmbededFile* mReferenceFile = nullptr;
    std::unique_ptr<FBL_VarCharPage_2> mPage;
    FBL_VarCharTable* mTable;
    uint32_t mMaxLength;
    // The header's mark of a reference move under way (see the layout).
    uint8_t mReferenceMark = 0;
    // An open made while the references are written does not rebuild them.
    uint8_t mMovingReferences = 0;
    // The last Defragment swapped a rewritten file in.
    uint8_t mRenumbered = 0;
    // The header was loaded by the open under way.
    uint8_t mHeaderLoaded = 0;
};

#endif
