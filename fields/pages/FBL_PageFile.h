// FBL_PageFile: an embedded file cut into fixed-size pages behind a header
// area, with an inventory that maps logical page numbers to physical pages.
//
// Layout (every page file):
//   [0, first page offset)                  the header area; its content is
//                                           the derived class's (LoadHeader,
//                                           SaveHeader)
//   first page offset + (n - 1) * page size physical page n, n >= 1
// Physical pages 1 .. I are the inventory pages (FBL_InventoryPage), pages
// I + 1 .. P the derived class's pages; the logical page count is P - I (0
// when P is 0). The first page offset is 1,024 unless the derived class sets
// another (an index: 2,048); the page size is 1,024 unless it sets another
// before the first open. P follows from the file's length.
//
// Page objects (FBL_PhysicalPage and its kinds) hold their pages in locked
// cache blocks, locked for this file: the cache's notices about those blocks
// reach OnLockChange here, which passes them to the page that holds the
// block (moved: its data pointer follows; leaving: it releases the page;
// about to be written: it puts the page into file order first, so that a
// database of the other byte order never receives machine-order bytes).
//
// A derived page file supplies LoadHeader, SaveHeader, GetCurrentPage (the
// page object through which it reads its pages; MovePage uses it too) and
// DropCachedPages, and creates its file itself (header, I = 1, one zeroed
// inventory page).
//
// Ownership: the inventory is held by value; page objects belong to the
// derived class and must be gone before this file is destroyed. Threads:
// the caller's thread; the owners of page files serialise their users.
//
// Write order (what a process that dies part way leaves on the medium):
// Flush writes the changed blocks back as data pages first, then (when the
// file's length changed) the data file's record of the length and segments,
// then the inventory pages and the header; the data file records a shorter
// length at once. A new page is thus on the medium before the entry that
// names it: an append cut off in between leaves a page behind the named
// ones that no entry names. Entries shifted from one inventory page into
// the next go back as one write (the changed ranges meet) within one
// segment of the data file, which writes a run one segment at a time.
// Across segments the direction of the shift decides the order: entries
// shifted up (an insertion) go back from the last segment to the first,
// entries shifted down (a removal) from the first to the last, and a
// removal first writes back an insertion pending. A shift cut off between
// two segments thus leaves the entry at the boundary twice, never a page
// that no entry names, and the open drops the twin. When the inventory
// grows or shrinks by a page the whole header and inventory are marked
// changed, so that the new page count and the pages it counts go back as
// one write too (within one segment). A growth of the inventory
// (GrowInventoryInOrder) goes back in three steps of their own, before the
// entries shift: the data page at I + 1 is copied to the end and its entry
// names the copy (the copy and the length before the entry); the freed page
// is cleared while nothing names or counts it; then the header counts it.
// A cut after the first step leaves page I + 1 unnamed while a full
// inventory names the copy at the end, which the open moves back (the old
// inventory); a cut after the last leaves the new inventory with an entry
// of 0 over the caller's page, a removal that the open finishes. A removal
// that moves the last page into the
// removed one's place (RemovePageInOrder) first writes the removed page's
// entry back as 0, then the copy and the inventory without the entry, and
// only then cuts the file; a shrinking inventory writes the page moved into
// its freed page and the smaller count back before the cut. The first
// writable open after an unclean close of the data file finishes what such
// a change left (RepairCutOffChanges): of two neighbouring entries that
// name one page the second goes (a shift cut off between segments); pages
// behind the named ones that no entry names go; one entry of 0 with one
// page no entry names is a removal to finish; a full inventory whose
// first data page no entry names while one names the last page is a growth
// to take back; an inventory larger than its entries need shrinks. Each repair is written back before the open ends.
// The index needs none of these (its change mark rebuilds it) and the
// VarChar file makes its own, twins included. Blocks
// that a closed file leaves changed in the cache go back in the cache's own
// order (on eviction or when the data file closes): an owner flushes the
// page file before it reports its data safe.
//
// For page kinds and their files: removing a page takes several steps (move
// the last page, cut the file, drop the entry) that an I/O failure can
// separate; appends are safe. Page sizes are whole 1,024-byte units; a kind
// whose pages must stay smaller than one cache block lowers GetMaxPageSize().
// Enciphered page files may be longer than their data by the rest of the
// last 1,024-byte unit: count whole pages, and take record counts from the
// owner, never from a length. A file with per-page data elsewhere overrides
// OnPagesRenumbered (after a defragmentation: the new physical page of every
// old one). A page file's first open ends a defragmentation that was cut off
// (FBL_PageOptimiser::Recover).
#ifndef OSTROVANE_FIELDS_FBL_PAGEFILE_H
#define OSTROVANE_FIELDS_FBL_PAGEFILE_H

#include <cstdint>
#include <vector>

#include "core/FBL_EmbededFile.h"
#include "fields/pages/FBL_InventoryPage.h"

class FBL_PhysicalPage;

class FBL_PageFile : public FBL_EmbededFile {
public:
    static constexpr uint32_t kUnit = 1024;
    static constexpr uint32_t kDefaultPageSize = 1024;
    static constexpr uint32_t kDefaultFirstPageOffset = 1024;

    // An embedded file of that id in the data file: page size 1,024, first
    // page offset 1,024, I = 0 (nothing loaded), P = 0, header unchanged, an
    // inventory of the owner kind (FBL_InventoryPage::kOwner...).
    FBL_PageFile(FBL_DataFile* dataFile, uint64_t id, uint8_t inventoryOwnerKind);
    ~FBL_PageFile() override;

    // Counted. An open that finds nothing loaded (I = 0: a new object, or
    // after DropCachedPages) calls LoadHeader after opening the embedded
    // file, sizes the inventory's holder table and computes P from the
    // length (rounded down to whole pages); otherwise I and P are kept from
    // before. A header whose page size is not a multiple of 1,024 from 1,024
    // to GetMaxPageSize, or whose I does not fit the pages, raises the
    // inventory's error (372 for an index, 348 for the VarChar file), leaves
    // the file closed and nothing loaded; so does an inventory entry that
    // names no data page of the file or the page of another entry (one
    // pass over the inventory, FBL_InventoryPage::CheckEntries). A file
    // without an entry does not open. The first open with nothing loaded first ends a defragmentation
    // that was cut off (FBL_PageOptimiser::Recover), and on a writable file
    // after an unclean close of its data file finishes what a cut-off change
    // left (RepairCutOffChanges, unless the kind repairs its own).
    void Open() override;
    // The last close saves a changed header, lets the inventory give its
    // blocks back to the cache, then closes the embedded file.
    void Close() override;
    // Held pages go into file order, a changed header is saved (while the
    // file is open), the file's blocks are written back in the order above
    // (data pages, the data file's record of the length, inventory and
    // header), and the held pages return to the machine's order.
    void Flush() override;
    // The page size for the header and the inventory, else the file's own.
    uint32_t GetIOBlockSize(uint64_t position) override;
    // The stored window; a read-ahead of one page for the header and the
    // inventory, else the file's own (a tenth of the cache when none).
    void GetCacheWindow(uint64_t* start, uint64_t* end, uint32_t* readAhead) override;
    // Passes the cache's notices to the page that holds the block.
    void OnLockChange(uint32_t code, FBL_Block* block) override;

    // The largest page size a header may give: what one block of the file's
    // cache holds, rounded down to whole 1,024-byte units (every page is
    // held in one block). A kind with a smaller bound lowers it.
    virtual uint32_t GetMaxPageSize();
    // Whether the first open of a writable file after an unclean close of
    // its data file repairs what a cut-off change left (RepairCutOffChanges):
    // yes here. A kind that repairs its own cut-off changes at open (the
    // VarChar file reads the pages no entry names for it) or rebuilds
    // itself (the index, by its change mark) says no.
    virtual bool RepairsCutOffChanges() const;
    // Whether that open lets one pair of neighbouring entries that name the
    // same page through (a shift cut off between two segments of the data
    // file) because the kind's repair drops one of them: as
    // RepairsCutOffChanges here; the VarChar file's repair does.
    virtual bool RepairsTornShifts() const;
    // Entries were shifted up (FBL_InventoryPage::InsertEntry): the next
    // write-back gives the inventory back from its last segment to its
    // first.
    void NoteEntriesShiftedUp() { mShiftedUp = 1; }
    // Physical page `from` has been moved to `to`: nothing here (the VarChar
    // file moves its per-page entry).
    virtual void OnPageMoved(uint32_t from, uint32_t to);
    // P += 1, then MovePage (I + 1, P, the old place kept as it is, since
    // the entry on the medium may still name it); GrowInventoryInOrder then
    // clears it and counts it as the inventory's own. OnPageMoved is not
    // called here (an override that needs it calls it after this).
    virtual void AddInventoryPage();
    // The inventory grows by one page (the inventory's InsertEntry, when its
    // pages are full), each step written back before the next (see the
    // header: Write order): AddInventoryPage and a flush; physical page
    // I + 1 zeroed and a flush; I + 1 saved in the header and a flush. The
    // caller sizes the inventory's holder table afterwards.
    void GrowInventoryInOrder();
    // Opens the file; when the inventory's disorder is not 0, rewrites it in
    // logical order (FBL_PageOptimiser) and raises a non-zero result; closes.
    // The argument is the caller's (the field passes its own on); unused
    // here.
    virtual void Defragment(uint32_t argument = 0);
    // The derived class's header (SaveHeader clears the changed flag).
    virtual void LoadHeader() = 0;
    virtual void SaveHeader() = 0;
    // The page object through which the derived class reads its pages.
    virtual FBL_PhysicalPage* GetCurrentPage() = 0;
    // Forgets all loaded state (I = 0 makes the next open reload it).
    virtual void DropCachedPages() = 0;
    // After a defragmentation swapped the rewritten file in: newOfOld[p] is
    // the physical page that old physical page p became (p = 1 .. old P;
    // inventory pages keep their numbers). Nothing here; a file with
    // per-page data elsewhere (the VarChar file's reference entries) moves
    // it. The file is closed and nothing is loaded when this is called.
    // Not called when an open ends a swap that was cut off after the old
    // file went (FBL_PageOptimiser::Recover): the old inventory is gone, and
    // nothing knows the old places. Such a file marks its header before the
    // copy is made (the copy takes the header as it is), so that the first
    // open of the copy rebuilds the per-page data from the pages, and clears
    // the mark here.
    virtual void OnPagesRenumbered(const std::vector<uint32_t>& newOfOld);

    // Copies physical page `from` to `to` through the current page object
    // (so that the copy carries the machine's order that the page object
    // keeps while it holds a page), zeroing `from` when asked. A file
    // shorter than page `to` is lengthened with zeros (P follows). The
    // inventory entry that named `from` names `to`, its run bits kept. The
    // page object returns to the page it held before (to `to` when it held
    // `from`). Nothing when from = to; 0 raises 307.
    void MovePage(uint32_t from, uint32_t to, bool zeroOldPlace);
    // Removes logical page n in an order that a file without repairs of its
    // own keeps whole (see the header: Write order): its entry becomes 0 and
    // is written back, then the last physical page moves into its place,
    // the file is shortened and the entry goes; when the inventory can then
    // shrink, that is written back before its last page takes the last data
    // page. The page object is left without a page when pages moved.
    void RemovePageInOrder(uint32_t n);
    // Drops physical page P: a page object holding it releases it, the file
    // is shortened by one page (bytes past the end read as zeros should it
    // grow again), and P -= 1. Nothing when P is 0.
    void RemoveLastPage();
    // Marks the whole header and inventory changed, so that the write-back
    // gives them to the data file as one write (after the inventory grew:
    // its new page count and its pages only agree together).
    void MarkHeadChanged();

    uint16_t GetInventoryPageCount() const { return mInventoryPages; }
    // Marks the header changed.
    void SetInventoryPageCount(uint16_t count);
    uint32_t GetPageSize() const { return mPageSize; }
    // Marks the header changed.
    void SetPageSize(uint32_t size);
    uint32_t GetFirstPageOffset() const { return mFirstPageOffset; }
    void SetFirstPageOffset(uint32_t offset) { mFirstPageOffset = offset; }
    uint32_t GetPhysicalPageCount() const { return mPhysicalPages; }
    void SetPhysicalPageCount(uint32_t count) { mPhysicalPages = count; }
    // P - I, 0 when P does not exceed I.
    uint32_t GetLogicalPageCount() const;
    bool IsHeaderChanged() const { return mHeaderChanged != 0; }
    void SetHeaderChanged(bool changed) { mHeaderChanged = changed ? 1 : 0; }
    FBL_InventoryPage& GetInventory() { return mInventory; }
    // The file offset of physical page n (n >= 1).
    uint64_t GetPageOffset(uint32_t n) const;
    // True when the database's byte order is not the machine's.
    bool NeedsSwap() const;
    // The end of the inventory: first page offset + I * page size.
    uint64_t GetInventoryEnd() const;

private:
    friend class FBL_PhysicalPage;

    // Writes the changed blocks back in the order of their dependencies:
    // the data pages, then (when the file grew or shrank) the data file's
    // record of its length and segments, then the inventory and the header
    // that name them.
    void WriteBackInOrder();
    // The open's repair of a cut-off change (see the header: Write order),
    // written back with the data file's record of the length; twin: the
    // second of two neighbouring entries that name one page (0: none).
    void RepairCutOffChanges(uint32_t twin);
    // The read-only side: the pages read as the repair would leave them
    // (the inventory's read view, the pages counted), nothing written.
    void ReadPastCutOffChanges(uint32_t twin);
    // The steps of RemovePageInOrder after the entry went back as 0 (p its
    // old page): the last page moves into p, the inventory without entry n
    // goes back, then the file is cut.
    void FinishRemoval(uint32_t n, uint32_t p);
    // The inventory's shrink, written back before the file is cut.
    void ShrinkInOrder();
    // Flush, then RemoveLastPage (also when the flush fails).
    void FlushThenCutLastPage();

    void AddHolder(FBL_PhysicalPage* page);
    void RemoveHolder(FBL_PhysicalPage* page);
    bool HasHolder(const FBL_PhysicalPage* page) const;
    // True when a page object in the list holds the block.
    bool HoldsBlock(const FBL_Block* block) const;

    uint16_t mInventoryPages = 0;
    uint32_t mPageSize = kDefaultPageSize;
    uint8_t mHeaderChanged = 0;
    FBL_InventoryPage mInventory;
    uint32_t mFirstPageOffset = kDefaultFirstPageOffset;
    uint32_t mPhysicalPages = 0;
    // Pages a read-only open does not count (ReadPastCutOffChanges).
    uint32_t mReadPhysicalLess = 0;
    // The file's length when its data pages last reached the medium with
    // the data file's record of it (WriteBackInOrder).
    uint64_t mDurableLength = 0;
    // Entries were shifted up (an insertion) since the last write-back.
    uint8_t mShiftedUp = 0;
    // The page objects that hold a block of this file (few: one per kind).
    std::vector<FBL_PhysicalPage*> mHolders;
};

#endif
