#include "fields/varchar/FBL_VarCharFile.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"
#include "core/FBL_String.h"

FBL_VarCharFile::FBL_VarCharFile(FBL_DataFile* dataFile, uint64_t id, uint32_t maxLength, FBL_VarCharTable* table)
    : FBL_PageFile(dataFile, id, FBL_InventoryPage::kOwnerVarChar), mPage(MakeVarCharPage(this, kPageFormat)),
      mTable(table), mMaxLength(maxLength) {
    if (!mPage) FBL_RaiseAssertion();
    // A longer maximum would need pages past 16-bit offsets.
    if (maxLength > kMaxLength) throw xFBL_FieldError(fbl::kCannotCreateField);
    SetPageSize(static_cast<uint32_t>(mPage->GetPageSizeFor(maxLength)));
    SetHeaderChanged(false);
}

FBL_VarCharFile::~FBL_VarCharFile() {
    mPage->Release();
    mPage.reset();
}

FBL_EmbededFile& FBL_VarCharFile::Reference() {
    if (!mReferenceFile) throw xFBL_Exception(fbl::kAssertionNull);
    return *mReferenceFile;
}

// ---------------------------------------------------------------- file

void FBL_VarCharFile::Create() {
    if (Exists()) return;
    // Every page is used in place in one cache block.
    if (GetPageSize() > GetMaxPageSize()) throw xFBL_FieldError(fbl::kCannotCreateField);
    SetInventoryPageCount(1);
    SetPhysicalPageCount(1);
    FBL_EmbededFile::Create();
    FBL_EmbededFile::Open();
    FBL_StFileCloser<FBL_VarCharFile> close(this);
    SaveHeader();
    // The header area and inventory page 1, zero.
    SetLength(uint64_t{GetFirstPageOffset()} + GetPageSize());
    GetInventory().Release();
    Flush();
}

void FBL_VarCharFile::Open() {
    // Only an open that loads the header acts on its mark (never the opens
    // the cache makes around its write-backs of a file already loaded).
    const bool first = GetOpenCount() == 0;
    if (first) mHeaderLoaded = 0;
    FBL_PageFile::Open();
    if (!first) return;
    if (!mHeaderLoaded || mMovingReferences || !mReferenceFile || GetOpenCount() != 1) return;
    if (!mReferenceMark && IsReadOnly()) return;
    try {
        if (mReferenceMark)
            RebuildReferences();
        else
            RecoverPages();
    } catch (...) {
        Close();
        throw;
    }
}

void FBL_VarCharFile::Close() {
    // A closed file keeps no page locked in the cache.
    if (mOpenCount == 1) mPage->Release();
    FBL_PageFile::Close();
}

void FBL_VarCharFile::LoadHeader() {
    uint8_t bytes[kHeaderBytes];
    SetPosition(0);
    Read(bytes, kHeaderBytes);
    const uint16_t inventoryPages = fbl::Load16(bytes, NeedsSwap());
    const uint32_t pageSize = fbl::Load32(bytes + 4, NeedsSwap());
    if (pageSize < 1024 || pageSize > kMaxPageSize || pageSize % 1024 != 0) FBL_RaiseCorruptedVarChar();
    SetInventoryPageCount(inventoryPages);
    SetPageSize(pageSize);
    mReferenceMark = fbl::Load16(bytes + 2, NeedsSwap()) != 0 ? 1 : 0;
    mHeaderLoaded = 1;
    SetHeaderChanged(false);
}

void FBL_VarCharFile::SaveHeader() {
    uint8_t bytes[kHeaderBytes] = {};
    fbl::Store16(bytes, GetInventoryPageCount(), NeedsSwap());
    fbl::Store16(bytes + 2, mReferenceMark, NeedsSwap());
    fbl::Store32(bytes + 4, GetPageSize(), NeedsSwap());
    SetPosition(0);
    Write(bytes, kHeaderBytes);
    SetHeaderChanged(false);
}

FBL_PhysicalPage* FBL_VarCharFile::GetCurrentPage() { return mPage.get(); }

void FBL_VarCharFile::DropCachedPages() {
    SetInventoryPageCount(0);
    SetHeaderChanged(false);
    GetInventory().Release();
    GetInventory().UnlockHolders();
    mPage->Release();
    if (GetCache()) GetCache()->DropFileBlocks(this);
}

// ---------------------------------------------------------------- reference file

void FBL_VarCharFile::OnPageMoved(uint32_t from, uint32_t to) {
    const uint32_t first = GetFirstRecord(from);
    SetFirstRecord(to, first);
    SetFirstRecord(from, 0);
}

void FBL_VarCharFile::AddInventoryPage() {
    FBL_PageFile::AddInventoryPage();
    OnPageMoved(uint32_t{GetInventoryPageCount()} + 1, GetPhysicalPageCount());
}

void FBL_VarCharFile::WriteReferences(const std::vector<uint32_t>& firsts) {
    FBL_EmbededFile& ref = Reference();
    std::vector<uint8_t> bytes((firsts.size() - 1) * 4);
    for (size_t p = 1; p < firsts.size(); ++p) fbl::Store32(bytes.data() + (p - 1) * 4, firsts[p], NeedsSwap());
    ref.Open();
    FBL_StFileCloser<FBL_EmbededFile> closer(&ref);
    ref.SetPosition(0);
    if (!bytes.empty()) ref.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (ref.GetLength() > bytes.size()) ref.SetLength(bytes.size());
    ref.Flush();
}

void FBL_VarCharFile::ClearReferenceMark() {
    mReferenceMark = 0;
    SaveHeader();
    FBL_EmbededFile::Flush();
}

void FBL_VarCharFile::RebuildReferences() {
    struct Moving {
        uint8_t& flag;
        ~Moving() { flag = 0; }
    } moving{mMovingReferences = 1};
    std::vector<uint32_t> firsts(uint64_t{GetPhysicalPageCount()} + 1, 0);
    Reference().Open();
    FBL_StFileCloser<FBL_EmbededFile> closer(&Reference());
    uint64_t first = 1;
    const uint32_t pages = GetLogicalPageCount();
    for (uint32_t n = 1; n <= pages; ++n) {
        const uint32_t physical = GetInventory().GetPhysical(n);
        if (physical == 0 || physical >= firsts.size()) FBL_RaiseCorruptedVarChar();
        mPage->Load(n);
        firsts[physical] = static_cast<uint32_t>(first);
        first += std::min(mPage->GetItemCount(), mPage->GetMaxItemCount());
    }
    mPage->Release();
    WriteReferences(firsts);
    ClearReferenceMark();
}

void FBL_VarCharFile::MarkReferencesForRebuild() {
    mReferenceMark = 1;
    SetHeaderChanged(true);
}

void FBL_VarCharFile::WriteBack() {
    if (mReferenceFile) mReferenceFile->Flush();
    FBL_PageFile::Flush();
}

void FBL_VarCharFile::MovePageInOrder(uint32_t from, uint32_t to) {
    if (from == 0 || to == 0 || from == to) FBL_RaiseAssertion();
    // Copied through the cache as stored: no page object holds a page in
    // the machine's order meanwhile.
    mPage->Release();
    const uint32_t size = GetPageSize();
    std::vector<uint8_t> bytes(size);
    SetPosition(GetPageOffset(from));
    Read(bytes.data(), size);
    SetPosition(GetPageOffset(to));
    Write(bytes.data(), size);
    SetFirstRecord(to, GetFirstRecord(from));
    WriteBack();
    const uint32_t logical = GetInventory().FindLogical(from);
    if (logical != 0) GetInventory().SetPhysical(logical, to);
    WriteBack();
}

namespace {

// The items of records [from, from + n) of the loaded page, or false when
// the page does not hold them with sound offsets.
bool ItemsOf(const FBL_VarCharPage_2& page, uint32_t from, uint32_t n, std::vector<uint8_t>* out) {
    const uint32_t c = page.GetItemCount();
    if (c > page.GetMaxItemCount() || from < page.GetFirstRecord()) return false;
    const uint64_t k = from - page.GetFirstRecord();
    if (k + n > c) return false;
    const uint32_t limit = page.GetPageSize() - 4 - 2 * c;
    const uint32_t start = page.GetEntry(static_cast<uint32_t>(k));
    const uint32_t end = page.GetEntry(static_cast<uint32_t>(k + n));
    if (start > end || end > limit) return false;
    for (uint64_t j = k; j < k + n; ++j)
        if (page.GetEntry(static_cast<uint32_t>(j)) > page.GetEntry(static_cast<uint32_t>(j + 1))) return false;
    out->clear();
    // The offsets relative to the first item, then the bytes.
    for (uint64_t j = k; j <= k + n; ++j) {
        const uint32_t at = page.GetEntry(static_cast<uint32_t>(j)) - start;
        out->push_back(static_cast<uint8_t>(at));
        out->push_back(static_cast<uint8_t>(at >> 8));
    }
    out->insert(out->end(), page.GetData() + start, page.GetData() + end);
    return true;
}

} // namespace

bool FBL_VarCharFile::RecoverPages() {
    const uint32_t logical = GetLogicalPageCount();
    if (logical == 0) return false;
    FBL_InventoryPage& inventory = GetInventory();
    const uint32_t inventoryPages = GetInventoryPageCount();
    const uint32_t pages = GetPhysicalPageCount();
    const uint64_t capacity = uint64_t{inventoryPages} * (GetPageSize() / 4);
    // The open checked that the entries of 1 .. L are 0 or name data pages
    // of their own. A page freed and cut off after the file was shortened
    // leaves its entry 0 and the last one at L + 1, so that one is read too
    // (when it names a page nothing else names).
    const uint32_t scan = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{logical} + 1, capacity));
    std::vector<uint8_t> isNamed(uint64_t{pages} + 1, 0);
    std::vector<uint32_t> entries;
    bool inOrder = true;
    for (uint32_t n = 1; n <= scan; ++n) {
        const uint32_t entry = inventory.GetEntry(n);
        const uint32_t p = entry & FBL_InventoryPage::kPageMask;
        if (p == 0 || p <= inventoryPages || p > pages || isNamed[p]) continue;
        if (n > logical && entries.size() == logical) continue;
        isNamed[p] = 1;
        entries.push_back(entry);
        if (entries.size() != n) inOrder = false;
    }
    const uint32_t named = static_cast<uint32_t>(entries.size());
    const bool unclean = GetDataFile() && GetDataFile()->WasOpen();
    if (inOrder && named == logical && !unclean) return false;
    FBL_EmbededFile& ref = Reference();
    ref.Open();
    FBL_StFileCloser<FBL_EmbededFile> closer(&ref);
    bool changed = false;
    if (!inOrder) {
        // The named pages close up, in their order (one inventory block
        // while the order fits one page).
        for (uint32_t n = 1; n <= scan; ++n) inventory.SetEntry(n, n <= named ? entries[n - 1] : 0);
        WriteBack();
        changed = true;
    }
    if (named < logical) {
        // Pages that no entry names: a page appended and cut off before its
        // entry, or one whose entry went and whose place was not yet taken.
        const uint32_t end = inventoryPages + named;
        uint32_t hole = inventoryPages + 1;
        for (uint32_t q = pages; q > end; --q) {
            if (!isNamed[q]) continue;
            while (hole <= end && isNamed[hole]) ++hole;
            if (hole > end) FBL_RaiseAssertion();
            MovePageInOrder(q, hole);
            isNamed[hole] = 1;
            isNamed[q] = 0;
        }
        mPage->Release();
        while (GetPhysicalPageCount() > end) RemoveLastPage();
        TrimReferenceFile();
        WriteBack();
        // An inventory page that no entry needs any more is handed back.
        if (uint64_t{GetLogicalPageCount()} + 1 <= capacity) inventory.RemoveEntry(GetLogicalPageCount() + 1);
        changed = true;
    }
    // A page whose items run into the next page's first record: a split or
    // a merge cut off after both pages held the moved items. The items are
    // the same on both; the earlier page gives its copies up. Only a data
    // file that was not closed can hold one (the pages are read for it).
    if (!unclean) {
        if (changed) WriteBack();
        mPage->Release();
        return changed;
    }
    std::vector<uint8_t> next, mine;
    const uint32_t now = GetLogicalPageCount();
    for (uint32_t n = 1; n < now; ++n) {
        mPage->Load(n);
        const uint32_t first = mPage->GetFirstRecord();
        const uint32_t count = mPage->GetItemCount();
        const uint32_t nextFirst = GetFirstRecord(inventory.GetPhysical(n + 1));
        if (count > mPage->GetMaxItemCount() || nextFirst <= first || uint64_t{first} + count <= nextFirst) continue;
        const uint32_t doubled = static_cast<uint32_t>(uint64_t{first} + count - nextFirst);
        if (!ItemsOf(*mPage, nextFirst, doubled, &mine)) continue;
        mPage->Load(n + 1);
        if (!ItemsOf(*mPage, nextFirst, doubled, &next) || next != mine) continue;
        mPage->Load(n);
        mPage->CutTrailingItems(doubled);
        changed = true;
    }
    if (changed) WriteBack();
    mPage->Release();
    return changed;
}

bool FBL_VarCharFile::PagesChain() {
    const uint32_t pages = GetLogicalPageCount();
    const uint64_t places = uint64_t{GetInventoryPageCount()} * (GetPageSize() / 4);
    if (pages > places) return false;
    uint64_t expected = 1;
    for (uint32_t n = 1; n <= pages; ++n) {
        if ((GetInventory().GetEntry(n) & FBL_InventoryPage::kPageMask) == 0) return false;
        mPage->Load(n);
        if (mPage->GetFirstRecord() != expected || mPage->GetItemCount() > mPage->GetMaxItemCount()) return false;
        expected += mPage->GetItemCount();
    }
    return true;
}

void FBL_VarCharFile::Defragment(uint32_t argument) {
    const uint32_t opens = GetOpenCount();
    mRenumbered = 0;
    Open();
    FBL_CleanUpOnFailure(
        [&] {
            if (GetInventory().GetDisorderPercent() != 0) {
                // The copy takes the header with the mark: should the move of
                // the reference entries not complete, the next open rebuilds
                // them from the rewritten pages.
                mReferenceMark = 1;
                SaveHeader();
                FBL_EmbededFile::Flush();
                FBL_PageFile::Defragment(argument);
                // Stopped before the swap: the old file and its entries stay.
                if (!mRenumbered) ClearReferenceMark();
            }
        },
        [&] {
            // The caller's opens come back as far as they can (an open of a
            // rewritten file whose entries did not move rebuilds them); the
            // first error goes on.
            FBL_DropFailure([&] {
                while (GetOpenCount() > opens) Close();
                while (GetOpenCount() < opens) Open();
            });
        });
    // The swap closed the file: the caller's opens are restored.
    while (GetOpenCount() > opens) Close();
    while (GetOpenCount() < opens) Open();
}

void FBL_VarCharFile::OnPagesRenumbered(const std::vector<uint32_t>& newOfOld) {
    mRenumbered = 1;
    FBL_EmbededFile& ref = Reference();
    ref.Open();
    FBL_StFileCloser<FBL_EmbededFile> closer(&ref);
    const uint64_t entries = ref.GetLength() / 4;
    std::vector<uint8_t> old(entries * 4);
    ref.SetPosition(0);
    if (!old.empty()) ref.Read(old.data(), static_cast<uint32_t>(old.size()));
    uint32_t pages = 0;
    for (uint32_t to : newOfOld) pages = std::max(pages, to);
    std::vector<uint32_t> firsts(uint64_t{pages} + 1, 0);
    for (size_t p = 1; p < newOfOld.size() && p <= entries; ++p)
        if (newOfOld[p] != 0) firsts[newOfOld[p]] = fbl::Load32(old.data() + (p - 1) * 4, NeedsSwap());
    // The rewritten file (closed, nothing loaded) is opened without the
    // rebuild its mark would start.
    struct Moving {
        uint8_t& flag;
        ~Moving() { flag = 0; }
    } moving{mMovingReferences = 1};
    WriteReferences(firsts);
    Open();
    FBL_StFileCloser<FBL_VarCharFile> closeThis(this);
    ClearReferenceMark();
}

uint32_t FBL_VarCharFile::GetFirstRecord(uint32_t physical) {
    if (physical == 0) return 0;
    FBL_EmbededFile& ref = Reference();
    const uint64_t at = (uint64_t{physical} - 1) * 4;
    if (at + 4 > ref.GetLength()) return 0;
    uint8_t bytes[4];
    ref.SetPosition(at);
    ref.Read(bytes, 4);
    return fbl::Load32(bytes, NeedsSwap());
}

void FBL_VarCharFile::SetFirstRecord(uint32_t physical, uint32_t record) {
    if (physical == 0) FBL_RaiseAssertion();
    FBL_EmbededFile& ref = Reference();
    uint8_t bytes[4];
    fbl::Store32(bytes, record, NeedsSwap());
    ref.SetPosition((uint64_t{physical} - 1) * 4);
    ref.Write(bytes, 4);
}

void FBL_VarCharFile::TrimReferenceFile() {
    FBL_EmbededFile& ref = Reference();
    const uint64_t wanted = uint64_t{GetPhysicalPageCount()} * 4;
    if (ref.GetLength() > wanted) ref.SetLength(wanted);
}

// ---------------------------------------------------------------- values

uint32_t FBL_VarCharFile::ReadValue(uint32_t record, void* buffer, uint32_t maximum) {
    mPage->LocatePage(record);
    uint32_t length = 0;
    const uint32_t offset = mPage->GetItem(record, &length);
    if (length == 0) return 0;
    length = std::min(length, maximum);
    std::memcpy(buffer, mPage->GetData() + offset, length);
    return length;
}

uint32_t FBL_VarCharFile::WriteValue(uint32_t record, const void* bytes, uint32_t length) {
    if (length > mPage->GetMaxItemLength()) FBL_RaiseCorruptedVarChar();
    if (GetLogicalPageCount() == 0) {
        // The first data page starts at record 1.
        if (record != 1) FBL_RaiseCorruptedVarChar();
        mPage->InitNewPage(1, 1);
    } else {
        mPage->LocatePage(record);
    }
    const uint32_t offset = mPage->ResizeItem(record, length, bytes);
    const uint32_t size = GetPageSize();
    if (length != 0) {
        if (offset >= size || uint64_t{offset} + length >= size) FBL_RaiseCorruptedVarChar();
        std::memcpy(mPage->GetData() + offset, bytes, length);
    }
    mPage->MarkDirty();
    return length;
}

void FBL_VarCharFile::SetRecordCount(uint32_t n) {
    const uint32_t pages = GetLogicalPageCount();
    if (n == 0 && pages == 0) return;
    uint64_t last = 0;
    if (pages > 0) {
        mPage->Load(pages);
        last = uint64_t{mPage->GetFirstRecord()} + mPage->GetItemCount() - 1;
    }
    if (n > last) {
        uint64_t add = n - last;
        if (pages > 0) {
            add = mPage->AppendEmptyItems(static_cast<uint32_t>(add));
            last = uint64_t{mPage->GetFirstRecord()} + mPage->GetItemCount() - 1;
        }
        mPage->AppendItemsOnNewPages(static_cast<uint32_t>(add), static_cast<uint32_t>(last + 1));
        return;
    }
    uint64_t remove = last - n;
    while (remove > 0 && GetLogicalPageCount() > 0) remove = mPage->CutTrailingItems(static_cast<uint32_t>(remove));
}

uint32_t FBL_VarCharFile::GetRecordCount() {
    const uint32_t pages = GetLogicalPageCount();
    if (pages == 0) return 0;
    mPage->Load(pages);
    return mPage->GetFirstRecord() + mPage->GetItemCount() - 1;
}

namespace {

// The conversion record in the header's unused bytes (8 ..): a mark, the
// pages converted, the page being converted and the hash of its bytes
// before; each reaches the medium before the page it names is rewritten.
constexpr uint32_t kConversionMark = 0x43765032u;
constexpr uint32_t kConversionRecordAt = 8;
constexpr uint32_t kConversionRecordBytes = 24;

uint64_t PageHash(const uint8_t* bytes, uint32_t n) {
    uint64_t h = 1469598103934665603ull;
    for (uint32_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

} // namespace

void FBL_VarCharFile::ConvertPages() {
    // The former pages are read as stored: the page object must not swap
    // them, and must hold no page swapped while the flag is off.
    mPage->Release();
    mPage->SetTableSwap(false);
    const bool swap = NeedsSwap();
    const uint32_t size = GetPageSize();
    // A conversion cut off part way (a process that died, a failed write)
    // is taken up where it stopped: a page converted twice would be
    // garbage. The page named as being converted is converted only when
    // its bytes are still those recorded before (a conversion that leaves
    // a page's bytes as they were is harmless to repeat).
    uint8_t record[kConversionRecordBytes] = {};
    SetPosition(kConversionRecordAt);
    Read(record, kConversionRecordBytes);
    uint32_t done = 0, pending = 0;
    uint64_t pendingHash = 0;
    if (fbl::Load32(record, swap) == kConversionMark) {
        done = fbl::Load32(record + 4, swap);
        pending = fbl::Load32(record + 8, swap);
        pendingHash = fbl::Load64(record + 16, swap);
    }
    auto saveRecord = [&](uint32_t converted, uint32_t next, uint64_t hash) {
        uint8_t bytes[kConversionRecordBytes] = {};
        fbl::Store32(bytes, kConversionMark, swap);
        fbl::Store32(bytes + 4, converted, swap);
        fbl::Store32(bytes + 8, next, swap);
        fbl::Store64(bytes + 16, hash, swap);
        SetPosition(kConversionRecordAt);
        Write(bytes, kConversionRecordBytes);
        Flush();
    };
    try {
        const uint32_t pages = GetLogicalPageCount();
        for (uint32_t i = done + 1; i <= pages; ++i) {
            mPage->Load(i);
            uint8_t* d = mPage->GetData();
            const uint64_t hash = PageHash(d, size);
            if (i == pending && hash != pendingHash) continue;  // converted before the cut
            mPage->Release();
            saveRecord(i - 1, i, hash);
            mPage->Load(i);
            d = mPage->GetData();
            const uint32_t count = fbl::Load32(d + size - 4, swap);
            // Entries 0 .. count of 4 bytes each below the count.
            if (count > (size - 8) / 4) FBL_RaiseCorruptedVarChar();
            fbl::Store16(d + size - 2, static_cast<uint16_t>(count), swap);
            // From the highest address down: entry k is written only after
            // entries 0 .. k are read, and below them nothing is written.
            for (uint32_t k = 0; k <= count; ++k) {
                const uint32_t entry = fbl::Load32(d + size - 8 - 4 * k, swap);
                if (entry > size - 4 - 2 * count) FBL_RaiseCorruptedVarChar();
                fbl::Store16(d + size - 4 - 2 * k, static_cast<uint16_t>(entry), swap);
            }
            std::memset(d + size - 8 - 4 * count, 0, (size - 4 - 2 * count) - (size - 8 - 4 * count));
            mPage->MarkDirty();
            mPage->Release();
            Flush();
        }
        // Every page converted: a rerun of the upgrade before its headers
        // are written converts none again.
        saveRecord(pages, 0, 0);
    } catch (...) {
        mPage->Release();
        mPage->SetTableSwap(true);
        throw;
    }
    mPage->Release();
    mPage->SetTableSwap(true);
    Flush();
}

bool FBL_VarCharFile::Diagnose(FBL_String* report, bool verbose, FBL_VarCharTable* table) {
    const bool say = verbose && report;
    uint64_t expected = 1;
    bool ok = true;
    bool refOk = true;
    const uint32_t pages = GetLogicalPageCount();
    for (uint32_t i = 1; i <= pages; ++i) {
        FBL_String scratch;
        // A page that the inventory does not give (or whose place lies
        // outside the file) is damage to report, not to raise; the pages
        // after it cannot be placed.
        bool loaded = false;
        try {
            mPage->Load(i);
            loaded = true;
        } catch (const xFBL_InvPageVarChar&) {
        } catch (const xFBL_CorruptedVarChar&) {
        }
        if (!loaded) {
            ok = false;
            if (say) {
                report->Append("...........Page ");
                report->AppendULong(i);
                report->Append("\n(!) Page is not in the inventory\n");
            }
            break;
        }
        bool pageOk = true;
        const uint32_t first = mPage->GetFirstRecord();
        if (expected != first) {
            pageOk = false;
            if (say) {
                scratch.Append("(!) FirstRecID is not correct");
                scratch.Append(" Must be ");
                scratch.AppendULLong(expected);
                scratch.Append(" but it is ");
                scratch.AppendULong(first);
                scratch.Append('\n');
            }
        }
        if (GetFirstRecord(mPage->GetPhysicalPage()) != expected) {
            refOk = false;
            ok = false;
        }
        if (!mPage->CheckPage(&scratch, verbose, table)) pageOk = false;
        if (!pageOk) {
            ok = false;
            if (say) {
                report->Append("...........Page ");
                report->AppendULong(i);
                report->Append('\n');
                report->Append(scratch);
            }
        }
        expected += std::min(mPage->GetItemCount(), mPage->GetMaxItemCount());
    }
    if (!refOk && say) report->Append("(!) RefFile is not correct. Must be rebuilt.\n");
    return ok;
}
