#include "fields/pages/FBL_PageFile.h"

#include <algorithm>
#include <memory>

#include "core/FBL_Cache.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"
#include "fields/pages/FBL_PageOptimiser.h"
#include "fields/pages/FBL_PhysicalPage.h"

namespace {

// A growth of the inventory cut off after its first step
// (GrowInventoryInOrder): every place of the full inventory names a page,
// the data page behind the inventory (first + 1) is named by none while the
// last page (its copy) is, and no page between the others and the last is
// named. Taking the copy back to first + 1 leaves the named pages first + 1
// .. first + named, with the pages behind them named by none.
bool IsCutGrowth(const std::vector<uint32_t>& entries, uint64_t capacity, uint32_t first, uint32_t last) {
    if (capacity == 0 || entries.size() != capacity) return false;
    const uint64_t named = entries.size();
    if (uint64_t{first} + named >= last) return false;
    std::vector<uint8_t> isNamed(uint64_t{last} + 1, 0);
    for (uint32_t entry : entries) {
        const uint32_t p = entry & FBL_InventoryPage::kPageMask;
        if (p == 0 || p > last) return false;
        isNamed[p] = 1;
    }
    if (isNamed[first + 1] || !isNamed[last]) return false;
    for (uint64_t q = uint64_t{first} + 2; q <= first + named; ++q)
        if (!isNamed[q]) return false;
    for (uint64_t q = first + named + 1; q < last; ++q)
        if (isNamed[q]) return false;
    return true;
}

} // namespace

FBL_PageFile::FBL_PageFile(FBL_DataFile* dataFile, uint64_t id, uint8_t inventoryOwnerKind)
    : FBL_EmbededFile(dataFile, id), mInventory(this, inventoryOwnerKind) {}

FBL_PageFile::~FBL_PageFile() {
    // Page objects should be gone by now; one that is not gives its block
    // back and no longer refers to this file.
    std::vector<FBL_PhysicalPage*> left;
    left.swap(mHolders);
    for (FBL_PhysicalPage* page : left) {
        if (page->mBlock && page->mBlock->GetLocker() == this) FBL_Block::Unlock(page->mBlock);
        page->mBlock = nullptr;
        page->mData = nullptr;
        page->mFile = nullptr;
    }
    mInventory.UnlockHolders();
}

// ---------------------------------------------------------------- sizes

uint32_t FBL_PageFile::GetMaxPageSize() {
    FBL_Cache* cache = GetCache();
    if (!cache) throw xFBL_Exception(fbl::kCacheNotExists);
    return cache->GetBlockLimit() / kUnit * kUnit;
}

void FBL_PageFile::SetInventoryPageCount(uint16_t count) {
    mInventoryPages = count;
    mHeaderChanged = 1;
}

void FBL_PageFile::SetPageSize(uint32_t size) {
    mPageSize = size;
    mHeaderChanged = 1;
}

uint32_t FBL_PageFile::GetLogicalPageCount() const {
    const uint32_t pages = mPhysicalPages > mInventoryPages ? mPhysicalPages - mInventoryPages : 0;
    return pages > mReadPhysicalLess ? pages - mReadPhysicalLess : 0;
}

uint64_t FBL_PageFile::GetPageOffset(uint32_t n) const {
    return uint64_t{mFirstPageOffset} + (uint64_t{n} - 1) * mPageSize;
}

uint64_t FBL_PageFile::GetInventoryEnd() const {
    return uint64_t{mFirstPageOffset} + uint64_t{mInventoryPages} * mPageSize;
}

bool FBL_PageFile::NeedsSwap() const { return mDataFile && mDataFile->IsSwapped(); }

// ---------------------------------------------------------------- open, close, flush

void FBL_PageFile::Open() {
    bool first = mOpenCount == 0;
    if (first && mInventoryPages == 0) FBL_PageOptimiser::Recover(this);
    FBL_EmbededFile::Open();
    // Only a file with an entry counts as open; the bookkeeping is loaded
    // once (I = 0 means not loaded), so that the opens the cache makes around
    // its own reads and write-backs of a closed file stay light.
    if (!first || mOpenCount == 0 || mInventoryPages != 0) return;
    mReadPhysicalLess = 0;
    try {
        LoadHeader();
        // The header is read from the file: a page size that is not whole
        // units (pages would share units with their neighbours) or that one
        // cache block cannot hold, or an inventory larger than the pages, is
        // a damaged file.
        if (mPageSize < kUnit || mPageSize % kUnit != 0 || mPageSize > GetMaxPageSize()) mInventory.RaiseBadEntry();
        mInventory.SizeHolderTable();
        uint64_t length = GetLength();
        uint64_t pages = length > mFirstPageOffset ? (length - mFirstPageOffset) / mPageSize : 0;
        if (pages > FBL_InventoryPage::kPageMask) mInventory.RaiseBadEntry();
        mPhysicalPages = static_cast<uint32_t>(pages);
        // A file always has an inventory page (I = 0 would also read as
        // "nothing loaded"); only a file without pages may not hold it yet.
        if (mInventoryPages == 0 || (mPhysicalPages > 0 && mInventoryPages > mPhysicalPages))
            mInventory.RaiseBadEntry();
        // Only after an unclean close can a shift have been cut half way.
        // A writable open mends it; a read-only one reads past the twin
        // entry in memory, as the mended file would read, and writes
        // nothing.
        const bool cutOff = mDataFile && mDataFile->WasOpen();
        const bool unclean = !IsReadOnly() && cutOff;
        uint32_t twin = 0;
        mInventory.CheckEntries(cutOff && RepairsTornShifts() ? &twin : nullptr);
        mDurableLength = length;
        if (RepairsCutOffChanges() && unclean) {
            RepairCutOffChanges(twin);
        } else if (cutOff && IsReadOnly() && RepairsTornShifts()) {
            ReadPastCutOffChanges(twin);
        }
    } catch (...) {
        mInventoryPages = 0;
        mPhysicalPages = 0;
        mHeaderChanged = 0;
        mInventory.UnlockHolders();
        FBL_EmbededFile::Close();
        throw;
    }
}

bool FBL_PageFile::RepairsCutOffChanges() const { return true; }

void FBL_PageFile::ReadPastCutOffChanges(uint32_t twin) {
    const uint32_t first = mInventoryPages;
    const uint32_t logical = GetLogicalPageCount();
    const uint64_t capacity = uint64_t{first} * (mPageSize / 4);
    const uint32_t places = static_cast<uint32_t>(std::min<uint64_t>(logical, capacity));
    std::vector<uint32_t> entries;
    entries.reserve(places);
    for (uint32_t n = 1; n <= places; ++n) entries.push_back(mInventory.GetEntry(n));
    bool changed = false;
    if (twin >= 2 && twin <= places) {
        // The twin goes, the entries behind it move down (DropTwinEntry).
        entries.erase(entries.begin() + (twin - 1));
        entries.push_back(0);
        changed = true;
    }
    // The same findings as RepairCutOffChanges, read rather than mended.
    uint32_t named = 0;
    uint32_t zeros = 0;
    uint32_t zero = 0;
    bool namedAfterZero = false;
    uint32_t highest = first;
    for (uint32_t n = 1; n <= places; ++n) {
        const uint32_t p = entries[n - 1] & FBL_InventoryPage::kPageMask;
        if (p == 0) {
            ++zeros;
            if (zero == 0) zero = n;
            continue;
        }
        if (zeros != 0) namedAfterZero = true;
        ++named;
        highest = std::max(highest, p);
    }
    if (!namedAfterZero && named < logical && highest == first + named) {
        // An append or insertion cut off before its entry: its pages, behind
        // the named ones, are not read as pages of the file.
        mPhysicalPages = highest;
        entries.resize(named);
        changed = true;
    } else if (logical <= capacity && zeros == 1 && named + 1 == logical) {
        // A removal cut off after its entry went: the entry is not read.
        // The page it named stays where it is, unnamed, as the last page
        // does that the repair would move into it; the count reads one less.
        entries.erase(entries.begin() + (zero - 1));
        mReadPhysicalLess = 1;
        changed = true;
    } else if (IsCutGrowth(entries, capacity, first, mPhysicalPages)) {
        // A growth cut off after its copy was named: the entries are read as
        // they stand (the copy holds the page's bytes), the pages that no
        // entry names are not counted.
        mReadPhysicalLess = logical - named;
    }
    if (changed) mInventory.SetReadView(std::move(entries));
}

bool FBL_PageFile::RepairsTornShifts() const { return RepairsCutOffChanges(); }

void FBL_PageFile::RepairCutOffChanges(uint32_t twin) {
    const uint32_t first = mInventoryPages;
    const uint32_t logical = GetLogicalPageCount();
    const uint64_t capacity = uint64_t{first} * (mPageSize / 4);
    const uint32_t places = static_cast<uint32_t>(std::min<uint64_t>(logical, capacity));
    bool changed = false;
    if (twin != 0) {
        // A shift cut off between two segments: the entries on one side of
        // the boundary moved, those on the other did not, and the entry at
        // the boundary is there twice. One of the two goes (they are the
        // same); what is left is the shift not begun, with the insertion's
        // page unnamed behind the others, or the removal's entries moved,
        // and the repairs below finish from there.
        mInventory.DropTwinEntry(twin, places);
        changed = true;
    }
    // The open checked that the entries name distinct data pages of the
    // file.
    uint32_t named = 0;
    uint32_t zeros = 0;
    uint32_t zero = 0;
    bool namedAfterZero = false;
    uint32_t highest = first;
    std::vector<uint8_t> isNamed(uint64_t{mPhysicalPages} + 1, 0);
    for (uint32_t n = 1; n <= places; ++n) {
        uint32_t p = mInventory.GetEntry(n) & FBL_InventoryPage::kPageMask;
        if (p == 0) {
            ++zeros;
            if (zero == 0) zero = n;
            continue;
        }
        if (zeros != 0) namedAfterZero = true;
        ++named;
        isNamed[p] = 1;
        highest = std::max(highest, p);
    }
    if (!namedAfterZero && named < logical && highest == first + named) {
        // An append or insertion cut off before its entry: its page (and
        // those of the appends before it in the same write-back) lies behind
        // the named ones, the entries that would name them 0 (or without a
        // place, when the inventory was to grow). The pages go from the file
        // itself: a count kept only in memory would let them come back at
        // the next clean open, and page moves that take P for the length
        // would take them for free places.
        while (mPhysicalPages > highest) RemoveLastPage();
        changed = true;
    } else if (logical <= capacity && zeros == 1 && named + 1 == logical) {
        // A removal (RemovePageInOrder) cut off after its entry went: one
        // entry is 0 and one data page is named by none. The removal is
        // finished: the last page moves into the unnamed one, the entry
        // goes. A shift cut off part way leaves a twin entry rather than a
        // page without one (see WriteBackInOrder), so the unnamed page is
        // the removed one.
        uint32_t hole = first + 1;
        while (hole <= mPhysicalPages && isNamed[hole]) ++hole;
        if (hole > mPhysicalPages) FBL_RaiseAssertion();
        FinishRemoval(zero, hole);
        changed = true;
    } else if (zeros == 0 && places == capacity) {
        std::vector<uint32_t> entries;
        entries.reserve(places);
        for (uint32_t n = 1; n <= places; ++n) entries.push_back(mInventory.GetEntry(n));
        if (IsCutGrowth(entries, capacity, first, mPhysicalPages)) {
            // A growth of the inventory cut off after its copy was named:
            // the copy goes back into the place it left (the old
            // inventory), and the pages behind the named ones go.
            const uint32_t last = mPhysicalPages;
            MovePage(last, first + 1, false);
            OnPageMoved(last, first + 1);
            if (FBL_PhysicalPage* page = GetCurrentPage()) page->Release();
            while (mPhysicalPages > first + named) RemoveLastPage();
            changed = true;
        }
    }
    if (mInventory.IsOversized()) {
        // A shrink of the inventory cut off after the last page moved into
        // the freed inventory page (or a removal just finished): the move
        // is made again and the count written.
        ShrinkInOrder();
        changed = true;
    }
    if (!changed) return;
    if (FBL_PhysicalPage* page = GetCurrentPage()) page->Release();
    Flush();
    // The data file's record of the shortened length reaches the medium.
    mDataFile->Flush();
    mDurableLength = GetLength();
}

void FBL_PageFile::RemovePageInOrder(uint32_t n) {
    // Entries shifted up go back in their own order before these shift
    // down (a write-back has one order).
    if (mShiftedUp) Flush();
    const uint32_t p = mInventory.GetPhysical(n);
    if (p != mPhysicalPages) {
        // The entry stops naming the page before the last page's copy
        // overwrites it (an entry on the medium never names a page whose
        // bytes another page's took): the entry becomes 0, run bits kept,
        // and goes back first.
        // A failed write-back names the page again, so that nothing the
        // file's later write-backs give the medium leaves it unnamed.
        const uint32_t entry = mInventory.GetEntry(n);
        mInventory.SetEntry(n, entry & ~FBL_InventoryPage::kPageMask);
        // So does a failure to read what the move needs (the two pages and
        // the entries), which is read before anything else changes.
        FBL_CleanUpOnFailure(
            [&] {
                Flush();
                FBL_PhysicalPage* page = GetCurrentPage();
                std::unique_ptr<FBL_PhysicalPage> plain;
                if (!page) {
                    plain.reset(new FBL_PhysicalPage(this, 0));
                    page = plain.get();
                }
                page->HoldPhysicalPage(mPhysicalPages);
                page->HoldPhysicalPage(p);
                page->Release();
                mInventory.FindLogical(mPhysicalPages);
            },
            [&] { FBL_DropFailure([&] { mInventory.SetEntry(n, entry); }); });
    }
    FinishRemoval(n, p);
    if (mInventory.IsOversized()) ShrinkInOrder();
}

void FBL_PageFile::FinishRemoval(uint32_t n, uint32_t p) {
    const uint32_t last = mPhysicalPages;
    if (p != last) {
        MovePage(last, p, false);
        OnPageMoved(last, p);
    }
    if (FBL_PhysicalPage* page = GetCurrentPage()) page->Release();
    // The data file records a shorter length at once: the entries go back
    // first (the copy, then the inventory without entry n), and only then
    // is the last page cut. The entries shift as for a file already one
    // page shorter.
    mPhysicalPages = last - 1;
    FBL_CleanUpOnFailure([&] { mInventory.RemoveEntry(n, false); }, [&] { mPhysicalPages = last; });
    mPhysicalPages = last;
    FlushThenCutLastPage();
}

void FBL_PageFile::ShrinkInOrder() {
    // As the inventory's own shrink, with the moved page and the smaller
    // count written back before the file is cut.
    mInventory.ShrinkIfUnneeded(false);
    FlushThenCutLastPage();
}

void FBL_PageFile::FlushThenCutLastPage() {
    // When the write-back fails, the page is cut all the same: what the
    // cache holds then agrees with itself, and the file's later write-backs
    // give the medium the change whole.
    FBL_CleanUpOnFailure([&] { Flush(); }, [&] { FBL_DropFailure([&] { RemoveLastPage(); }); });
    RemoveLastPage();
}

void FBL_PageFile::WriteBackInOrder() {
    FBL_Cache* cache = GetCache();
    if (!cache || !GetFirstBlock()) return;
    // The data pages begin at the inventory's end. Only modified blocks are
    // visited, by position, so a write-back of a large file costs what it
    // writes.
    const uint64_t end = GetInventoryEnd();
    if (HasModifiedBlockFrom(end)) {
        cache->FlushFileRange(this, end, UINT64_MAX);
        // A page past the old end counts only once the data file's own
        // record of the length (and of the segments that hold it) is
        // written back too.
        if (mDataFile && GetLength() != mDurableLength) mDataFile->WriteBack();
    }
    const uint64_t segment = mDataFile ? mDataFile->GetSegmentSize() : 0;
    if (mShiftedUp && segment != 0 && end > segment) {
        // Entries shifted up go back from the last segment to the first:
        // a write-back cut off in between leaves the entry at the boundary
        // on both sides of it (named twice, which the open mends), never a
        // page that no entry names.
        for (uint64_t from = (end - 1) / segment * segment;; from -= segment) {
            cache->FlushFileRange(this, from, std::min(end, from + segment));
            if (from == 0) break;
        }
    } else {
        cache->FlushFileRange(this, 0, end);
    }
    mShiftedUp = 0;
    mDurableLength = GetLength();
}

void FBL_PageFile::MarkHeadChanged() {
    FBL_Cache* cache = GetCache();
    if (!cache) throw xFBL_Exception(fbl::kCacheNotExists);
    const uint64_t end = GetInventoryEnd();
    for (uint64_t position = 0; position < end;) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kUnit, end - position));
        FBL_Block* block = cache->GetBlock(this, position, n, true);
        uint64_t stop = std::min<uint64_t>(end, block->GetPosition() + block->GetCapacity());
        cache->MarkDirty(block, position, static_cast<uint32_t>(stop - position));
        position = stop;
    }
}

void FBL_PageFile::Close() {
    if (mOpenCount == 0) return;
    if (mOpenCount == 1) {
        if (mHeaderChanged) SaveHeader();
        mInventory.Release();
        // A closed file keeps no inventory page locked in the cache: many
        // closed page files would otherwise fill it with blocks it may never
        // reclaim.
        mInventory.UnlockHolders();
    }
    FBL_EmbededFile::Close();
}

void FBL_PageFile::Flush() {
    std::vector<FBL_PhysicalPage*> swapped;
    if (NeedsSwap()) {
        for (FBL_PhysicalPage* page : mHolders)
            if (page->mBlock && page->mNative) {
                page->SwapToFile();
                swapped.push_back(page);
            }
    }
    auto backToMachineOrder = [&] {
        for (FBL_PhysicalPage* page : swapped)
            if (HasHolder(page)) page->EnsureNative();
    };
    try {
        // A closed file saved its header when it closed.
        if (mHeaderChanged && mOpenCount != 0) SaveHeader();
        WriteBackInOrder();
    } catch (...) {
        backToMachineOrder();
        throw;
    }
    backToMachineOrder();
}

// ---------------------------------------------------------------- the cache's view

uint32_t FBL_PageFile::GetIOBlockSize(uint64_t position) {
    if (position < GetInventoryEnd()) return mPageSize;
    return FBL_EmbededFile::GetIOBlockSize(position);
}

void FBL_PageFile::GetCacheWindow(uint64_t* start, uint64_t* end, uint32_t* readAhead) {
    uint64_t position = *start;
    FBL_EmbededFile::GetCacheWindow(start, end, readAhead);
    if (position < GetInventoryEnd()) *readAhead = mPageSize;
}

void FBL_PageFile::OnLockChange(uint32_t code, FBL_Block* block) {
    // A copy: a page that releases itself leaves the list.
    std::vector<FBL_PhysicalPage*> holders = mHolders;
    for (FBL_PhysicalPage* page : holders) {
        if (page->mBlock != block || !HasHolder(page)) continue;
        switch (code) {
        case kFBL_BlockMoved:
            page->RebaseData(block->GetData() + (page->mOffset - block->GetPosition()));
            break;
        case kFBL_BlockReleased:
            page->Release();
            break;
        case kFBL_BlockWriting:
            // The write-back copies the bytes right after this notice.
            if (page->mNative && NeedsSwap()) page->SwapToFile();
            break;
        default:
            break;
        }
    }
}

void FBL_PageFile::AddHolder(FBL_PhysicalPage* page) {
    if (!HasHolder(page)) mHolders.push_back(page);
}

void FBL_PageFile::RemoveHolder(FBL_PhysicalPage* page) {
    auto it = std::find(mHolders.begin(), mHolders.end(), page);
    if (it != mHolders.end()) mHolders.erase(it);
}

bool FBL_PageFile::HasHolder(const FBL_PhysicalPage* page) const {
    return std::find(mHolders.begin(), mHolders.end(), page) != mHolders.end();
}

bool FBL_PageFile::HoldsBlock(const FBL_Block* block) const {
    for (const FBL_PhysicalPage* page : mHolders)
        if (page->mBlock == block) return true;
    return false;
}

// ---------------------------------------------------------------- pages

void FBL_PageFile::OnPageMoved(uint32_t, uint32_t) {}

void FBL_PageFile::OnPagesRenumbered(const std::vector<uint32_t>&) {}

void FBL_PageFile::Defragment(uint32_t) {
    Open();
    FBL_StFileCloser<FBL_PageFile> closer(this);
    if (mInventory.GetDisorderPercent() == 0) return;
    int32_t result = RunTask(new FBL_PageOptimiser(this));
    if (result != 0) throw xFBL_Exception(result);
}

void FBL_PageFile::AddInventoryPage() {
    mPhysicalPages += 1;
    MovePage(uint32_t{mInventoryPages} + 1, mPhysicalPages, false);
}

void FBL_PageFile::GrowInventoryInOrder() {
    const uint32_t freed = uint32_t{mInventoryPages} + 1;
    // The copy of the page and the file's new length reach the medium
    // before the entry that names the copy.
    AddInventoryPage();
    Flush();
    // Nothing on the medium names or counts the freed page now: it is
    // cleared (the new inventory page's places are all 0) before the header
    // counts it, as a page of its own (no page object holds it).
    if (FBL_PhysicalPage* page = GetCurrentPage())
        if (page->GetPhysicalPage() == freed) page->Release();
    {
        std::unique_ptr<uint8_t[]> zeros(new uint8_t[mPageSize]());
        SetPosition(GetPageOffset(freed));
        Write(zeros.get(), mPageSize);
    }
    Flush();
    SetInventoryPageCount(static_cast<uint16_t>(freed));
    SaveHeader();
    Flush();
}

void FBL_PageFile::MovePage(uint32_t from, uint32_t to, bool zeroOldPlace) {
    if (from == 0 || to == 0) FBL_RaiseAssertion();
    if (from == to) return;
    // Without a page object of the derived class, a plain one copies the
    // bytes as they are stored.
    std::unique_ptr<FBL_PhysicalPage> plain;
    FBL_PhysicalPage* page = GetCurrentPage();
    if (!page) {
        plain.reset(new FBL_PhysicalPage(this, 0));
        page = plain.get();
    }
    const uint32_t size = mPageSize;
    uint32_t prior = page->GetPhysicalPage();
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);

    page->HoldPhysicalPage(from);
    SetPosition(GetPageOffset(from));
    Read(buffer.get(), size);
    if (zeroOldPlace) {
        std::unique_ptr<uint8_t[]> zeros(new uint8_t[size]());
        SetPosition(GetPageOffset(from));
        Write(zeros.get(), size);
    }
    uint64_t needed = GetPageOffset(to) + size;
    if (GetLength() < needed) {
        SetLength(needed);  // the new bytes are zeros
        if (mPhysicalPages < to) mPhysicalPages = to;
    }
    page->HoldPhysicalPage(to);
    SetPosition(GetPageOffset(to));
    Write(buffer.get(), size);

    uint32_t logical = mInventory.FindLogical(from);
    if (logical != 0) mInventory.SetPhysical(logical, to);

    if (prior == from || prior == to)
        page->HoldPhysicalPage(to);
    else if (prior != 0)
        page->HoldPhysicalPage(prior);
    else
        page->GiveBackPage();
}

void FBL_PageFile::RemoveLastPage() {
    if (mPhysicalPages == 0) return;
    uint32_t last = mPhysicalPages;
    std::vector<FBL_PhysicalPage*> holders = mHolders;
    for (FBL_PhysicalPage* page : holders)
        if (HasHolder(page) && page->mPage == last) page->Release();
    uint64_t end = GetPageOffset(last);
    // The data file gives bytes past an embedded file's end back as zeros
    // when the file grows again, so the dropped page needs no zeroing here.
    if (GetLength() > end) SetLength(end);
    mPhysicalPages = last - 1;
}
