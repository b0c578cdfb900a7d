/*
 * Stores variable-length values by record number in pages, with a separate reference file giving
 * the first record of each physical page. Value access goes through the one page object mPage: a
 * method locates or loads a page, then works on its items, so a call that loads another page ends
 * the use of earlier offsets and data pointers. Growing or shrinking the record count works at the
 * last page. The header holds the inventory page count and page size, and must be loaded or
 * created before pages are used.
 */
#include "fields/FBL_VarCharFile.h"

#include <algorithm>
#include <cstring>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"
#include "core/FBL_String.h"

FBL_VarCharFile::FBL_VarCharFile(FBL_DataFile* dataFile, uint64_t id, uint32_t maxLength, FBL_VarCharTable* table)
    : FBL_PageFile(dataFile, id, FBL_InventoryPage::kOwnerVarChar), mPage(MakeVarCharPage(this, kPageFormat)),
      mTable(table), mMaxLength(maxLength) {
    if (!mPage) FBL_RaiseAssertion();
    // A longer maximum would need pages past 16-bit offsets or past one
    // block of the smallest cache.
    if (maxLength > kMaxLength) throw xFBL_FieldError(fbl::kCannotCreateField);
    // The page class derives the page size from the longest value, so the length is checked first.
    SetPageSize(static_cast<uint32_t>(mPage->GetPageSizeFor(maxLength)));
    SetHeaderChanged(false);
}

FBL_VarCharFile::~FBL_VarCharFile() {
    // The page was made with a pointer to this file, so it is released and destroyed while the
    // file object is still whole.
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
    // The counts are set before SaveHeader, which writes the inventory count of 1 into the new
    // header.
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
    // The size must be a multiple of 1024 within the limits. It is checked before any setter runs,
    // so a bad header leaves the object's counts and size as they were.
    if (pageSize < 1024 || pageSize > kMaxPageSize || pageSize % 1024 != 0) FBL_RaiseCorruptedVarChar();
    SetInventoryPageCount(inventoryPages);
    SetPageSize(pageSize);
    SetHeaderChanged(false);
}

void FBL_VarCharFile::SaveHeader() {
    uint8_t bytes[kHeaderBytes] = {};
    fbl::Store16(bytes, GetInventoryPageCount(), NeedsSwap());
    fbl::Store32(bytes + 4, GetPageSize(), NeedsSwap());
    SetPosition(0);
    Write(bytes, kHeaderBytes);
    SetHeaderChanged(false);
}

FBL_PhysicalPage* FBL_VarCharFile::GetCurrentPage() { return mPage.get(); }

void FBL_VarCharFile::DropCachedPages() {
    // The count is zeroed in memory only, and clearing the flag keeps that from counting as a
    // header change. The inventory and the page let go of their blocks before the cache drops
    // them.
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

uint32_t FBL_VarCharFile::GetFirstRecord(uint32_t physical) {
    if (physical == 0) return 0;
    FBL_EmbededFile& ref = Reference();
    // Entries are 4 bytes and physical pages count from 1, so page 5 is at byte 16. A page past
    // the end of the file has no entry and gives 0.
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
    // A longer value is cut to the buffer: 300 stored bytes with a maximum of 255 copy and return
    // 255, so the result does not show the cut.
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
    // Resizing makes the room and returns where the item now is, so it must precede the copy.
    const uint32_t offset = mPage->ResizeItem(record, length);
    const uint32_t size = GetPageSize();
    if (length != 0) {
        // The sum is taken in 64 bits so that it cannot wrap past the check.
        if (offset >= size || uint64_t{offset} + length >= size) FBL_RaiseCorruptedVarChar();
        std::memcpy(mPage->GetData() + offset, bytes, length);
    }
    mPage->MarkDirty();
    return length;
}

// Grows or shrinks the file to n records. If the last page starts at record 101 with 20 items,
// last is 120; for n = 150, add is 30. Should 12 fit on that page, AppendEmptyItems returns 18,
// last becomes 132, and the new pages start at record 133.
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
    // CutTrailingItems returns how many are still to be cut, so the loop goes back page by page
    // until none remain or no page is left.
    uint64_t remove = last - n;
    while (remove > 0 && GetLogicalPageCount() > 0) remove = mPage->CutTrailingItems(static_cast<uint32_t>(remove));
}

uint32_t FBL_VarCharFile::GetRecordCount() {
    const uint32_t pages = GetLogicalPageCount();
    if (pages == 0) return 0;
    mPage->Load(pages);
    return mPage->GetFirstRecord() + mPage->GetItemCount() - 1;
}

// Rewrites each page's item table in place from 32-bit to 16-bit entries. With size 1024 and count
// 2, the count moves from byte 1020 to 1022, the entries from 1016, 1012 and 1008 to 1020, 1018
// and 1016, and the 8 bytes from 1008 are zeroed.
void FBL_VarCharFile::ConvertPages() {
    // The former pages are read as stored: the page object must not swap
    // them, and must hold no page swapped while the flag is off.
    mPage->Release();
    mPage->SetTableSwap(false);
    const bool swap = NeedsSwap();
    const uint32_t size = GetPageSize();
    try {
        const uint32_t pages = GetLogicalPageCount();
        for (uint32_t i = 1; i <= pages; ++i) {
            mPage->Load(i);
            uint8_t* d = mPage->GetData();
            const uint32_t count = fbl::Load32(d + size - 4, swap);
            // Entries 0 .. count of 4 bytes each below the count.
            if (count > (size - 8) / 4) FBL_RaiseCorruptedVarChar();
            fbl::Store16(d + size - 2, static_cast<uint16_t>(count), swap);
            // From the highest address down: entry k is written only after
            // entries 0 .. k are read, and below them nothing is written.
            for (uint32_t k = 0; k <= count; ++k) {
                const uint32_t entry = fbl::Load32(d + size - 8 - 4 * k, swap);
                // An item offset may reach up to the start of the new table but not into it.
                if (entry > size - 4 - 2 * count) FBL_RaiseCorruptedVarChar();
                fbl::Store16(d + size - 4 - 2 * k, static_cast<uint16_t>(entry), swap);
            }
            std::memset(d + size - 8 - 4 * count, 0, (size - 4 - 2 * count) - (size - 8 - 4 * count));
            mPage->MarkDirty();
        }
    } catch (...) {
        // The page is let go while swapping is still off, and the flag is restored so that later
        // loads swap again.
        mPage->Release();
        mPage->SetTableSwap(true);
        throw;
    }
    mPage->Release();
    mPage->SetTableSwap(true);
    Flush();
}

// Walks the pages in order and checks that each starts where the previous one ended: a first page
// with 40 items makes 41 the next expected record. Without verbose or a report, only the result
// tells of errors.
bool FBL_VarCharFile::Diagnose(FBL_String* report, bool verbose, FBL_VarCharTable* table) {
    const bool say = verbose && report;
    uint64_t expected = 1;
    bool ok = true;
    bool refOk = true;
    const uint32_t pages = GetLogicalPageCount();
    for (uint32_t i = 1; i <= pages; ++i) {
        // Messages are collected per page, so the page heading can go before them and appears only
        // for a page that fails.
        FBL_String scratch;
        mPage->Load(i);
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
        // Reference errors are gathered into one flag and reported once at the end.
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
        // The item count is capped at what a page can hold, which limits how far a damaged count
        // shifts the expectation for later pages.
        expected += std::min(mPage->GetItemCount(), mPage->GetMaxItemCount());
    }
    if (!refOk && say) report->Append("(!) RefFile is not correct. Must be rebuilt.\n");
    return ok;
}
