#include "fields/pages/FBL_InventoryPage.h"

#include <algorithm>
#include <memory>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_Cache.h"
#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"
#include "fields/pages/FBL_PageFile.h"

FBL_InventoryPage::FBL_InventoryPage(FBL_PageFile* file, uint8_t ownerKind)
    : FBL_PhysicalPage(file, 0), mHolders(kHolderStep, nullptr), mOwnerKind(ownerKind) {
    mAutoLoad = 0;
}

FBL_InventoryPage::~FBL_InventoryPage() { UnlockHolders(); }

void FBL_InventoryPage::RaiseBadEntry() const {
    if (mOwnerKind == kOwnerIndex) throw xFBL_InvPage(fbl::kInvPageIndex);
    throw xFBL_InvPageVarChar(fbl::kInvPageVarChar);
}

uint32_t FBL_InventoryPage::EntriesPerPage() const { return mFile->GetPageSize() / 4; }

// ---------------------------------------------------------------- holders

void FBL_InventoryPage::SizeHolderTable() {
    uint32_t pages = std::max<uint32_t>(mFile->GetInventoryPageCount(), 1);
    size_t slots = size_t{(pages / kHolderStep) + 1} * kHolderStep;
    for (size_t k = slots; k < mHolders.size(); ++k)
        if (mHolders[k]) {
            FBL_Block::Unlock(mHolders[k]);
            mHolders[k] = nullptr;
        }
    mHolders.resize(slots, nullptr);
}

void FBL_InventoryPage::UnlockHolders() {
    mView.clear();
    mHasView = 0;
    for (FBL_Block*& block : mHolders)
        if (block) {
            if (block->GetLocker() == this) FBL_Block::Unlock(block);
            block = nullptr;
        }
}

FBL_Block* FBL_InventoryPage::GetHolder(uint32_t k) const {
    return k >= 1 && k <= mHolders.size() ? mHolders[k - 1] : nullptr;
}

FBL_Block* FBL_InventoryPage::Holder(uint32_t k) {
    if (k > mHolders.size()) SizeHolderTable();
    if (k == 0 || k > mHolders.size()) RaiseBadEntry();
    FBL_Block*& slot = mHolders[k - 1];
    if (!slot) {
        FBL_Cache* cache = mFile->GetCache();
        if (!cache) throw xFBL_Exception(fbl::kCacheNotExists);
        uint32_t size = mFile->GetPageSize();
        FBL_Block* block = cache->GetPageBlock(mFile, mFile->GetPageOffset(k), size, false);
        FBL_Block::Lock(block, this);
        // An inventory page held by someone else would not tell us when it
        // leaves the cache.
        if (block->GetLocker() != this) FBL_RaiseAssertion();
        slot = block;
    }
    return slot;
}

FBL_Block* FBL_InventoryPage::Locate(uint32_t n, uint32_t* offset) {
    uint32_t perPage = EntriesPerPage();
    if (n == 0 || perPage == 0) RaiseBadEntry();
    uint32_t k = (n - 1) / perPage + 1;
    if (k > mFile->GetInventoryPageCount()) RaiseBadEntry();
    FBL_Block* block = Holder(k);
    uint64_t position = mFile->GetPageOffset(k) + uint64_t{(n - 1) % perPage} * 4;
    *offset = static_cast<uint32_t>(position - block->GetPosition());
    return block;
}

void FBL_InventoryPage::HoldEntryPage(uint32_t n) {
    uint32_t perPage = EntriesPerPage();
    if (n == 0 || perPage == 0 || (n - 1) / perPage + 1 > mFile->GetInventoryPageCount()) return;
    uint32_t offset = 0;
    Locate(n, &offset);
}

void FBL_InventoryPage::OnLockChange(uint32_t code, FBL_Block* block) {
    if (code != kFBL_BlockReleased) return;
    for (FBL_Block*& slot : mHolders)
        if (slot == block) {
            slot = nullptr;
            FBL_Block::Unlock(block);
        }
}

bool FBL_InventoryPage::AgreesToRelease(FBL_Block* block) {
    return std::find(mHolders.begin(), mHolders.end(), block) != mHolders.end();
}

// ---------------------------------------------------------------- entries

uint32_t FBL_InventoryPage::GetEntry(uint32_t n) {
    if (mHasView) return n >= 1 && n <= mView.size() ? mView[n - 1] : 0;
    uint32_t offset = 0;
    FBL_Block* block = Locate(n, &offset);
    return fbl::Load32(block->GetData() + offset, NeedsSwap());
}

void FBL_InventoryPage::SetEntry(uint32_t n, uint32_t value) {
    uint32_t offset = 0;
    FBL_Block* block = Locate(n, &offset);
    FBL_Cache* cache = mFile->GetCache();
    if (!cache) throw xFBL_Exception(fbl::kCacheNotExists);
    if (mFile->IsReadOnly()) throw xFBL_Exception(kFBL_NoWritePermission);
    fbl::Store32(block->GetData() + offset, value, NeedsSwap());
    cache->MarkDirty(block, block->GetPosition() + offset, 4);
}

uint32_t FBL_InventoryPage::GetPhysical(uint32_t n) {
    uint32_t p = GetEntry(n) & kPageMask;
    // A data page lies behind the inventory and within the file.
    if (p <= mFile->GetInventoryPageCount() || p > mFile->GetPhysicalPageCount()) RaiseBadEntry();
    return p;
}

void FBL_InventoryPage::SetPhysical(uint32_t n, uint32_t p) {
    uint32_t e = GetEntry(n);
    SetEntry(n, (e & ~kPageMask) | (p & kPageMask));
}

uint32_t FBL_InventoryPage::FindRunStart(uint32_t n) {
    for (uint32_t m = n; m >= 1; --m)
        if (GetEntry(m) & kRunStartBit) return m;
    return 0;
}

uint32_t FBL_InventoryPage::FindRunEnd(uint32_t n) {
    uint64_t limit = uint64_t{mFile->GetInventoryPageCount()} * EntriesPerPage();
    uint32_t m = n + 1;
    for (; m <= limit; ++m) {
        uint32_t e = GetEntry(m);
        if (!(e & kInRunBit) || (e & kRunStartBit)) break;
    }
    return m - 1;
}

uint32_t FBL_InventoryPage::FindLogical(uint32_t p) {
    // Only entries inside the inventory: while a page is being added to it,
    // L may already count a page whose entry has no place yet.
    uint64_t limit = uint64_t{mFile->GetInventoryPageCount()} * EntriesPerPage();
    uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(mFile->GetLogicalPageCount(), limit));
    for (uint32_t m = 1; m <= last; ++m)
        if ((GetEntry(m) & kPageMask) == p) return m;
    return 0;
}

void FBL_InventoryPage::ShiftEntries(uint32_t first, uint32_t count, uint32_t to) {
    if (count == 0) return;
    uint32_t bytes = count * 4;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[bytes]);
    uint64_t base = mFile->GetFirstPageOffset();
    mFile->SetPosition(base + (uint64_t{first} - 1) * 4);
    mFile->Read(buffer.get(), bytes);
    mFile->SetPosition(base + (uint64_t{to} - 1) * 4);
    mFile->Write(buffer.get(), bytes);
}

void FBL_InventoryPage::InsertEntry(uint32_t n, uint32_t p) {
    uint32_t logical = mFile->GetLogicalPageCount();
    if (n == 0 || n > logical) FBL_RaiseAssertion();
    const uint16_t inventoryPages = mFile->GetInventoryPageCount();
    const uint32_t physicalPages = mFile->GetPhysicalPageCount();
    uint64_t capacity = uint64_t{inventoryPages} * EntriesPerPage();
    const bool grow = logical - 1 >= capacity;
    if (grow && inventoryPages == 0xFFFF) RaiseBadEntry();
    // What a failure part way must put back, read before anything changes:
    // the entries that move, and when the inventory grows the header and
    // inventory and the data page that gives its place up (as the cache
    // holds them, in stored form: a page object holding that page gives it
    // back first). Without them the objects would keep, and their closes
    // write out, a count of inventory pages, a moved page or shifted entries
    // that no longer agree with one another.
    const uint64_t base = mFile->GetFirstPageOffset();
    const uint32_t count = logical - n;
    std::vector<uint8_t> entries(uint64_t{count} * 4);
    std::vector<uint8_t> head, moved;
    if (grow) {
        FBL_PhysicalPage* page = mFile->GetCurrentPage();
        if (page && page->GetPhysicalPage() == uint32_t{inventoryPages} + 1) page->Release();
        head.resize(mFile->GetInventoryEnd());
        mFile->SetPosition(0);
        mFile->Read(head.data(), static_cast<uint32_t>(head.size()));
        moved.resize(mFile->GetPageSize());
        mFile->SetPosition(mFile->GetPageOffset(uint32_t{inventoryPages} + 1));
        mFile->Read(moved.data(), static_cast<uint32_t>(moved.size()));
    } else if (count != 0) {
        mFile->SetPosition(base + (uint64_t{n} - 1) * 4);
        mFile->Read(entries.data(), static_cast<uint32_t>(entries.size()));
    }
    FBL_CleanUpOnFailure(
        [&] {
            if (grow) {
                // The growth reaches the medium whole before the entries
                // shift (its write-backs would otherwise give the shift back
                // in the order of a growth).
                mFile->GrowInventoryInOrder();
                SizeHolderTable();
            }
            mFile->NoteEntriesShiftedUp();
            if (grow) {
                ShiftEntries(n, count, n + 1);
            } else if (count != 0) {
                // The entries read for the way back are the ones that move:
                // written one place up without reading them again.
                mFile->SetPosition(base + uint64_t{n} * 4);
                mFile->Write(entries.data(), static_cast<uint32_t>(entries.size()));
            }
            SetEntry(n, p & kPageMask);
        },
        [&] {
            FBL_DropFailure([&] {
                if (grow) {
                    if (FBL_PhysicalPage* page = mFile->GetCurrentPage()) page->Release();
                    mFile->SetInventoryPageCount(inventoryPages);
                    SizeHolderTable();
                    if (FBL_Block* last = mHolders[inventoryPages]) {
                        if (last->GetLocker() == this) FBL_Block::Unlock(last);
                        mHolders[inventoryPages] = nullptr;
                    }
                    mFile->SetPosition(0);
                    mFile->Write(head.data(), static_cast<uint32_t>(head.size()));
                    mFile->SetPosition(mFile->GetPageOffset(uint32_t{inventoryPages} + 1));
                    mFile->Write(moved.data(), static_cast<uint32_t>(moved.size()));
                    while (mFile->GetPhysicalPageCount() > physicalPages) mFile->RemoveLastPage();
                } else if (count != 0) {
                    mFile->SetPosition(base + (uint64_t{n} - 1) * 4);
                    mFile->Write(entries.data(), static_cast<uint32_t>(entries.size()));
                    SetEntry(logical, 0);
                }
            });
        });
}

void FBL_InventoryPage::RemoveEntry(uint32_t n, bool shrink) {
    uint32_t logical = mFile->GetLogicalPageCount();
    if (n == 0 || n > logical + 1) return;

    // Run repair: the run that page n belongs to keeps a start page.
    uint32_t e = GetEntry(n);
    if ((e & kRunStartBit) && FindRunEnd(n) != n) {
        uint32_t next = GetEntry(n + 1);
        if (FindRunEnd(n) == n + 1)
            SetEntry(n + 1, next & kPageMask);  // a lone page now
        else
            SetEntry(n + 1, next | kRunStartBit | kInRunBit);
    } else if ((e & kInRunBit) && !(e & kRunStartBit) && n > 1 && FindRunEnd(n) == n) {
        uint32_t before = GetEntry(n - 1);
        if (before & kRunStartBit) SetEntry(n - 1, before & kPageMask);
    }

    ShiftEntries(n + 1, logical + 1 - n, n);
    SetEntry(logical + 1, 0);
    if (shrink) ShrinkIfUnneeded();
}

bool FBL_InventoryPage::IsOversized() const {
    uint16_t pages = mFile->GetInventoryPageCount();
    return pages > 1 && uint64_t{mFile->GetLogicalPageCount()} <= uint64_t{pages - 1u} * EntriesPerPage();
}

void FBL_InventoryPage::ShrinkIfUnneeded(bool cutLastPage) {
    // The last inventory page fell empty: it becomes a data page again. One
    // inventory page always stays.
    if (!IsOversized()) return;
    uint16_t pages = mFile->GetInventoryPageCount();
    if (FBL_Block* last = mHolders.size() >= pages ? mHolders[pages - 1u] : nullptr) {
        if (last->GetLocker() == this) FBL_Block::Unlock(last);
        mHolders[pages - 1u] = nullptr;
    }
    uint32_t lastPage = mFile->GetPhysicalPageCount();
    if (lastPage != pages) {
        mFile->MovePage(lastPage, pages, false);
        mFile->OnPageMoved(lastPage, pages);
    }
    mFile->SetInventoryPageCount(static_cast<uint16_t>(pages - 1));
    mFile->SaveHeader();
    if (cutLastPage) mFile->RemoveLastPage();
    SizeHolderTable();
    // The header's smaller count and the entry that names the moved page
    // only agree together: they go back as one write.
    mFile->MarkHeadChanged();
}

void FBL_InventoryPage::DropTwinEntry(uint32_t n, uint32_t last) {
    if (n < 2 || n > last) FBL_RaiseAssertion();
    ShiftEntries(n + 1, last - n, n);
    SetEntry(last, 0);
}

void FBL_InventoryPage::CheckEntries(uint32_t* twin) {
    uint32_t perPage = EntriesPerPage();
    uint32_t first = mFile->GetInventoryPageCount();
    uint32_t last = mFile->GetPhysicalPageCount();
    uint64_t limit = uint64_t{first} * perPage;
    uint32_t logical = static_cast<uint32_t>(std::min<uint64_t>(mFile->GetLogicalPageCount(), limit));
    if (logical == 0 || perPage == 0) return;
    // One bit per data page: set once an entry names it.
    std::vector<uint64_t> named((uint64_t{last} - first + 63) / 64, 0);
    bool swap = NeedsSwap();
    if (twin) *twin = 0;
    uint32_t n = 0;
    uint32_t previous = 0;
    for (uint32_t k = 1; n < logical; ++k) {
        FBL_Block* block = Holder(k);
        const uint8_t* data = block->GetData() + (mFile->GetPageOffset(k) - block->GetPosition());
        uint32_t slots = std::min(perPage, logical - n);
        for (uint32_t s = 0; s < slots; ++s) {
            const uint32_t entry = fbl::Load32(data + uint64_t{s} * 4, swap);
            const uint32_t p = entry & kPageMask;
            const uint32_t before = previous;
            previous = entry;
            // 0 names no page now or later (every use raises): a page added
            // and cut off before its entry was written leaves one.
            if (p == 0) continue;
            if (p <= first || p > last) RaiseBadEntry();
            uint64_t bit = p - first - 1;
            uint64_t& word = named[bit / 64];
            uint64_t mask = uint64_t{1} << (bit % 64);
            if (word & mask) {
                // The one twin a shift cut off between segments leaves: the
                // entry just before, whole.
                if (!twin || *twin != 0 || entry != before) RaiseBadEntry();
                *twin = n + s + 1;
                continue;
            }
            word |= mask;
        }
        n += slots;
    }
}

// ---------------------------------------------------------------- disorder

uint8_t FBL_InventoryPage::GetDisorderPercent() {
    uint32_t logical = mFile->GetLogicalPageCount();
    if (logical < 2) return 0;
    uint64_t limit = uint64_t{mFile->GetInventoryPageCount()} * EntriesPerPage();
    uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(logical, limit));
    if (last < 2) return 0;
    uint64_t descents = 0;
    uint32_t previous = GetEntry(1) & kPageMask;
    for (uint32_t m = 2; m <= last; ++m) {
        uint32_t current = GetEntry(m) & kPageMask;
        if (previous > current) ++descents;
        previous = current;
    }
    uint64_t pairs = last - 1;
    return static_cast<uint8_t>((descents * 100 + pairs - 1) / pairs);
}
