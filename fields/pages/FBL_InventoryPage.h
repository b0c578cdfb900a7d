// FBL_InventoryPage: the map from logical to physical pages of a page file,
// kept in the file's first physical pages.
//
// Stored form: physical pages 1 .. I of the page file, seen as one array of
// 32-bit entries in the database's byte order; the entry of logical page n
// (n >= 1) lies at first page offset + (n - 1) * 4, that is on inventory
// page (n - 1) / E + 1, slot (n - 1) % E, with E = page size / 4 entries per
// page (256 for 1,024-byte pages). Entries of logical pages 1 .. L are used
// (L = P - I, the logical page count); the entries behind L are 0.
//
// Entry bits:
//   0-29  physical page number, I + 1 .. P
//   30    the page starts a run (always with bit 31)
//   31    the page belongs to a run
// A run is a start page followed by continuation pages (bit 31 only); the
// counted-key pages of an index use runs for a key whose records continue
// over several pages. A page with neither bit is a lone page.
//
// Inserting or removing a logical page shifts the entries behind it, so no
// data page moves when the logical order changes. An insertion tells the
// page file, which writes entries shifted up back from the last segment of
// the data file to the first (FBL_PageFile.h: Write order). The inventory grows by one
// page when its pages are full and a logical page is inserted, and shrinks
// by one when its last page falls empty; it never drops below one page.
//
// Inventory pages are held in locked cache blocks (one holder slot per
// inventory page, locked for this object), so that a look-up costs no cache
// search; the cache can still take them away when it runs out of unlocked
// blocks (the inventory always agrees), and the lock notice then empties the
// slot. The holders are given back when the page file closes.
// The page-object part of this class holds no page (header size 0, no
// auto-load).
//
// Errors: an entry that names no data page raises, for an index,
// xFBL_InvPage (372), for the VarChar file, xFBL_InvPageVarChar (348).
//
// Ownership: held by value by its page file. Threads: the caller's thread;
// the page file's users serialise access.
#ifndef OSTROVANE_FIELDS_FBL_INVENTORYPAGE_H
#define OSTROVANE_FIELDS_FBL_INVENTORYPAGE_H

#include <cstdint>
#include <vector>

#include "core/FBL_File.h"
#include "fields/pages/FBL_PhysicalPage.h"

class FBL_InventoryPage : public FBL_PhysicalPage, public FBL_BlockLocker {
public:
    // The owner kind selects the error raised for a bad entry.
    static constexpr uint8_t kOwnerVarChar = 0;
    static constexpr uint8_t kOwnerIndex = 1;

    static constexpr uint32_t kPageMask = 0x3FFFFFFFu;
    static constexpr uint32_t kRunStartBit = 0x40000000u;
    static constexpr uint32_t kInRunBit = 0x80000000u;
    static constexpr uint32_t kHolderStep = 256;

    // A holder table of 256 empty slots.
    FBL_InventoryPage(FBL_PageFile* file, uint8_t ownerKind);
    // Unlocks every held inventory page.
    ~FBL_InventoryPage() override;

    uint8_t GetOwnerKind() const { return mOwnerKind; }

    // The raw entry of logical page n, in the machine's order. The holder of
    // its inventory page is taken on first use. A logical page outside the
    // inventory (0, or past I * E) raises the owner kind's error.
    uint32_t GetEntry(uint32_t n);
    // Stores the entry in the database's order and marks its 4 bytes
    // changed (-61 on a read-only file).
    void SetEntry(uint32_t n, uint32_t value);
    // The physical page of logical page n; an entry that is 0, names an
    // inventory page or lies past P raises the owner kind's error.
    uint32_t GetPhysical(uint32_t n);
    // Stores p with the entry's run bits kept.
    void SetPhysical(uint32_t n, uint32_t p);
    bool IsInRun(uint32_t n) { return (GetEntry(n) & kInRunBit) != 0; }
    bool IsRunStart(uint32_t n) { return (GetEntry(n) & kRunStartBit) != 0; }
    void MarkInRun(uint32_t n) { SetEntry(n, GetEntry(n) | kInRunBit); }
    void MarkRunStart(uint32_t n) { SetEntry(n, GetEntry(n) | kInRunBit | kRunStartBit); }
    // The nearest logical page at or below n that starts a run; 0 when none.
    uint32_t FindRunStart(uint32_t n);
    // The last page of the run continued after n: walks n + 1, n + 2, ...
    // (within the inventory) to the first entry that does not continue a
    // run; n itself when page n + 1 does not continue it.
    uint32_t FindRunEnd(uint32_t n);
    // The logical page whose entry names physical page p; 0 when none.
    uint32_t FindLogical(uint32_t p);

    // Makes p the physical page of logical page n (without run bits) and
    // moves the entries of n .. L - 1 up by one, after the caller added the
    // physical page p (so that L counts it). When the inventory pages are
    // full, the page file first adds an inventory page and writes the
    // growth back step by step (FBL_PageFile::GrowInventoryInOrder: the data
    // page at physical I + 1 moves to the end, its entry following it, and I
    // grows by one). n outside 1 .. L raises 307.
    // A failure part way puts the entries, and after a growth begun the
    // header, the inventory, I, the page that moved and P, back as they were
    // in the cache before the call, so that nothing a later write-back gives
    // the file disagrees; the caller then drops its page p.
    void InsertEntry(uint32_t n, uint32_t p);
    // Removes logical page n, after the caller moved the last physical page
    // into the freed place and shortened the file (so that L no longer
    // counts it); 1 <= n <= L + 1, other n do nothing. Runs are repaired: a
    // removed run start hands the start to its successor (which becomes a
    // lone page when it was the run's last), and a removed last page of a
    // two-page run leaves its start a lone page. The entries behind n move
    // down, the last becomes 0, and when the last inventory page is no
    // longer needed (and I > 1) it returns to data use: the last physical
    // page moves into it, I shrinks, the header is saved and the file is
    // shortened by one page (ShrinkIfUnneeded; not with shrink false).
    void RemoveEntry(uint32_t n, bool shrink = true);
    // True when I > 1 and the entries of L fit on I - 1 inventory pages.
    bool IsOversized() const;
    // When the inventory is oversized, its last page returns to data use:
    // the last physical page moves into it, I shrinks, the header is saved,
    // the file is shortened by one page, and the header and inventory are
    // marked changed to go back as one write. Nothing otherwise. Without
    // cutLastPage the file keeps its last page (the caller cuts it once the
    // rest is written back: the data file records a shorter length at once).
    void ShrinkIfUnneeded(bool cutLastPage = true);
    // Takes hold of the inventory page that entry n lies in, when the
    // inventory reaches that far (nothing otherwise). A page append calls it
    // for the entry it will need before the file grows, so that a failing
    // read leaves the file as it was.
    void HoldEntryPage(uint32_t n);
    // One pass over the stored entries (the page file's open): each entry
    // of logical pages 1 .. L that has a place in the inventory must be 0
    // (no page: every use raises) or name a data page I + 1 .. P that no
    // other entry names. Raises the owner kind's error otherwise: an entry
    // past the end would come to name the page the file grows by next, one
    // of an inventory page the page that a shrinking inventory hands back,
    // and two entries of one page would let a write to one logical page
    // change another.
    // With twin given (an open that mends a shift cut off part way), one
    // entry that repeats the entry just before it is let through instead,
    // its logical page put in *twin (0: none).
    void CheckEntries(uint32_t* twin = nullptr);
    // The repair of such a twin: the entries of n + 1 .. last move down by
    // one and entry last becomes 0 (2 <= n <= last, else 307).
    void DropTwinEntry(uint32_t n, uint32_t last);
    // A read-only open's view of the entries as a repair would leave them,
    // nothing written: until the last close, entry n reads as entries[n - 1]
    // (0 past them).
    void SetReadView(std::vector<uint32_t> entries) {
        mView = std::move(entries);
        mHasView = 1;
    }
    // Brings the holder table to ((max (I, 1) / 256) + 1) * 256 slots.
    void SizeHolderTable();
    // Unlocks and empties every holder slot (the page file's last close).
    void UnlockHolders();
    // The share of neighbouring logical pages out of physical order, in
    // percent (0 .. 100), rounded up so that 0 means the pages are in order:
    // the descents (logical page m - 1 on a higher physical page than m,
    // m = 2 .. L) over L - 1. 0 when L < 2.
    uint8_t GetDisorderPercent();

    // The notice that the cache takes a block away (2) empties its holder
    // slot and unlocks it; other notices are ignored.
    void OnLockChange(uint32_t code, FBL_Block* block) override;
    // The inventory uses its blocks only inside each look-up or change of
    // an entry, so that between them the cache may always take one: it is
    // loaded again at its next use.
    bool AgreesToRelease(FBL_Block* block) override;

    // The number of holder slots (for tests of the table's sizing).
    uint32_t GetHolderSlotCount() const { return static_cast<uint32_t>(mHolders.size()); }
    // The block held for inventory page k (1-based), null when none.
    FBL_Block* GetHolder(uint32_t k) const;

    // Raises the owner kind's error.
    [[noreturn]] void RaiseBadEntry() const;

private:
    uint32_t EntriesPerPage() const;
    // The locked block of inventory page k, taken on first use.
    FBL_Block* Holder(uint32_t k);
    // The holder's block and the entry's offset inside its data.
    FBL_Block* Locate(uint32_t n, uint32_t* offset);
    // Copies the stored entries of logical pages [first, first + count) to
    // start at logical page to (as bytes, so the byte order needs no care).
    void ShiftEntries(uint32_t first, uint32_t count, uint32_t to);

    std::vector<FBL_Block*> mHolders;
    uint8_t mOwnerKind;
    std::vector<uint32_t> mView;
    uint8_t mHasView = 0;
};

#endif
