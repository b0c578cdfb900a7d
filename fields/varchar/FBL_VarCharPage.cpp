#include "fields/varchar/FBL_VarCharPage.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"
#include "core/FBL_String.h"
#include "fields/pages/FBL_InventoryPage.h"
#include "fields/varchar/FBL_VarCharFile.h"

namespace {

template <typename T>
T LoadAs(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void StoreAs(uint8_t* p, uint32_t v) {
    T t = static_cast<T>(v);
    std::memcpy(p, &t, sizeof t);
}

} // namespace

// ---------------------------------------------------------------- FBL_VarCharPage

FBL_VarCharPage::FBL_VarCharPage(FBL_VarCharFile* file) : FBL_PhysicalPage(file, 0), mVarCharFile(file) {}

bool FBL_VarCharPage::SetPage(uint32_t logical) {
    if (logical == 0) FBL_RaiseAssertion();
    if (logical == mLogical && mBlock) {
        EnsureNative();
        return false;
    }
    uint32_t physical = mFile->GetInventory().GetPhysical(logical);
    mLogical = 0;
    FBL_PhysicalPage::SetPage(physical);
    mLogical = logical;
    mFirst = mVarCharFile->GetFirstRecord(physical);
    return true;
}

void FBL_VarCharPage::LocatePage(uint32_t record) {
    const bool loaded = mBlock && mLogical != 0;
    if (loaded) {
        EnsureNative();
        if (mFirst <= record && uint64_t{record} < uint64_t{mFirst} + GetItemCount()) return;
    }
    FBL_InventoryPage& inventory = mFile->GetInventory();
    const uint32_t pages = mFile->GetLogicalPageCount();
    FBL_VarCharTable* table = mVarCharFile->GetTable();
    const uint32_t highest = table ? table->GetMaxRecordID() : 0;

    // The window [lo, hi] always holds the page: the first record of lo is
    // at most the record (loRec), the pages past hi start at hiRec or later.
    // Each guess lies in (lo, hi], so the window shrinks at every step; a
    // guess by interpolation over the first records that fails to halve the
    // window is followed by a halving step, which bounds the steps by twice
    // the logarithm of the page count whatever the record numbers look like.
    uint32_t lo = 1, hi = pages;
    uint64_t loRec = 1, hiRec = uint64_t{highest} + 1;
    if (loaded && mFirst <= record) {
        lo = mLogical;
        loRec = mFirst;
    } else if (loaded) {
        hi = mLogical - 1;
        hiRec = mFirst;
    }
    bool halve = false;
    while (lo < hi) {
        const uint32_t width = hi - lo;
        uint32_t step = (width + 1) / 2;
        if (!halve && hiRec > loRec) {
            const double estimate =
                (double(record) - double(loRec)) * (double(width) + 1) / (double(hiRec) - double(loRec));
            step = estimate >= double(width) ? width : estimate < 1 ? 1 : static_cast<uint32_t>(estimate);
        }
        const uint32_t guess = lo + step;
        const uint32_t f = mVarCharFile->GetFirstRecord(inventory.GetPhysical(guess));
        if (f == record) {
            lo = guess;
            break;
        }
        if (record < f) {
            hi = guess - 1;
            hiRec = f;
        } else {
            lo = guess;
            loRec = f;
        }
        halve = uint64_t{hi - lo} * 2 > width;
    }
    Load(lo);
}

void FBL_VarCharPage::InitNewPage(uint32_t logical, uint32_t firstRecord, const std::function<void()>& fill) {
    // The new page with its reference entry and its items reaches the file
    // before the inventory entry that names it: a process that dies in
    // between leaves a trailing page that no entry names, which the next
    // open drops. The steps that may need new blocks come first, each undone
    // when it fails.
    const uint32_t physical = mFile->GetPhysicalPageCount() + 1;
    mVarCharFile->SetFirstRecord(physical, firstRecord);
    FBL_CleanUpOnFailure([this] { AppendPage(); },
                         [this] { FBL_DropFailure([this] { mVarCharFile->TrimReferenceFile(); }); });
    mLogical = 0;
    mFirst = 0;
    FBL_CleanUpOnFailure(
        [&] {
            if (fill) {
                fill();
                MarkDirty();
            }
            mVarCharFile->WriteBack();
            mFile->GetInventory().InsertEntry(logical, physical);
        },
        [&] {
            // Without a new inventory page the file is as before once the
            // page is dropped again.
            if (mFile->GetPhysicalPageCount() != physical) return;
            FBL_DropFailure([this] {
                Release();
                mFile->RemoveLastPage();
                mVarCharFile->TrimReferenceFile();
            });
        });
    mLogical = logical;
    mFirst = firstRecord;
    // A new inventory page may have moved the page.
    if (GetPhysicalPage() != physical) mVarCharFile->SetFirstRecord(GetPhysicalPage(), firstRecord);
}

void FBL_VarCharPage::FreeLogicalPage(uint32_t logical) {
    FBL_InventoryPage& inventory = mFile->GetInventory();
    const uint32_t physical = inventory.GetPhysical(logical);
    const uint32_t last = mFile->GetPhysicalPageCount();
    // The page's entry names no page first, and that is written back; then
    // the last physical page is copied into its place (bytes and reference
    // entry written back before its entry names the copy); only then is the
    // file shortened and the entry taken out of the order. Each step cut
    // off leaves an entry of 0 and pages that no entry names, which the
    // next open takes out and drops (or moves into the hole).
    Release();
    inventory.SetEntry(logical, 0);
    mVarCharFile->WriteBack();
    if (physical != last) mVarCharFile->MovePageInOrder(last, physical);
    mFile->RemoveLastPage();
    inventory.RemoveEntry(logical);
    mVarCharFile->TrimReferenceFile();
}

uint32_t FBL_VarCharPage::AppendItemsOnNewPages(uint32_t n, uint32_t next) {
    const uint32_t most = GetMaxItemCount();
    while (n > 0) {
        const uint32_t count = std::min(n, most);
        // A fresh page is zero: the items are empty.
        InitNewPage(mFile->GetLogicalPageCount() + 1, next, [&] { SetItemCount(count); });
        n -= count;
        next += count;
    }
    return 0;
}

// ---------------------------------------------------------------- FBL_VarCharPage_T

template <typename Count, typename Offset>
void FBL_VarCharPage_T<Count, Offset>::Release() {
    FBL_PhysicalPage::Release();
    mLogical = 0;
    mFirst = 0;
    mCountPtr = nullptr;
    mOffsetsPtr = nullptr;
}

template <typename Count, typename Offset>
void FBL_VarCharPage_T<Count, Offset>::SetData(uint8_t* data) {
    FBL_PhysicalPage::SetData(data);
    const uint32_t size = GetPageSize();
    mCountPtr = data ? data + size - sizeof(Count) : nullptr;
    mOffsetsPtr = data ? data + size - sizeof(Count) - sizeof(Offset) : nullptr;
}

template <typename Count, typename Offset>
void FBL_VarCharPage_T<Count, Offset>::RebaseData(uint8_t* data) {
    SetData(data);
}

template <typename Count, typename Offset>
uint64_t FBL_VarCharPage_T<Count, Offset>::GetPageSizeFor(uint32_t maxLength) const {
    const uint64_t unit = 1024;
    // Two items of the longest length, the count and three offsets.
    uint64_t size = 2 * uint64_t{maxLength} + sizeof(Count) + 3 * sizeof(Offset);
    if (size < unit) return unit;
    return (size + unit - 1) / unit * unit;
}

template <typename Count, typename Offset>
uint32_t FBL_VarCharPage_T<Count, Offset>::GetItemCount() const {
    return LoadAs<Count>(mCountPtr);
}

template <typename Count, typename Offset>
void FBL_VarCharPage_T<Count, Offset>::SetItemCount(uint32_t n) {
    StoreAs<Count>(mCountPtr, n);
}

template <typename Count, typename Offset>
uint32_t FBL_VarCharPage_T<Count, Offset>::GetMaxItemCount() const {
    return (GetPageSize() - sizeof(Count) - sizeof(Offset)) / sizeof(Offset);
}

template <typename Count, typename Offset>
uint32_t FBL_VarCharPage_T<Count, Offset>::EntryPlace(uint32_t k) const {
    return GetPageSize() - sizeof(Count) - sizeof(Offset) * (k + 1);
}

template <typename Count, typename Offset>
uint32_t FBL_VarCharPage_T<Count, Offset>::GetEntry(uint32_t k) const {
    return LoadAs<Offset>(mData + EntryPlace(k));
}

template <typename Count, typename Offset>
void FBL_VarCharPage_T<Count, Offset>::SetEntry(uint32_t k, uint32_t value) {
    StoreAs<Offset>(mData + EntryPlace(k), value);
}

template <typename Count, typename Offset>
uint32_t FBL_VarCharPage_T<Count, Offset>::BoundedCount() const {
    return std::min(GetItemCount(), GetMaxItemCount());
}

template <typename Count, typename Offset>
uint32_t FBL_VarCharPage_T<Count, Offset>::GetFreeSpace() const {
    const uint32_t c = BoundedCount();
    const uint32_t limit = EntryPlace(c);
    const uint32_t used = GetEntry(c);
    return used < limit ? limit - used : 0;
}

template <typename Count, typename Offset>
uint32_t FBL_VarCharPage_T<Count, Offset>::AppendEmptyItems(uint32_t n) {
    if (!mData) FBL_RaiseAssertion();
    uint32_t c = GetItemCount();
    const uint32_t most = GetMaxItemCount();
    if (c > most) FBL_RaiseCorruptedVarChar();
    const uint32_t used = GetEntry(c);
    bool changed = false;
    // A new entry takes the bytes just below the lowest one, which must lie
    // wholly above the data.
    while (n > 0 && c < most && EntryPlace(c + 1) >= used) {
        SetEntry(c + 1, used);
        ++c;
        --n;
        changed = true;
    }
    if (changed) {
        SetItemCount(c);
        MarkDirty();
    }
    return n;
}

template <typename Count, typename Offset>
uint32_t FBL_VarCharPage_T<Count, Offset>::GetItem(uint32_t record, uint32_t* length) const {
    if (!mData) FBL_RaiseAssertion();
    const uint32_t c = GetItemCount();
    if (c > GetMaxItemCount() || record < mFirst || record - mFirst >= c) FBL_RaiseCorruptedVarChar();
    const uint32_t k = record - mFirst;
    const uint32_t start = GetEntry(k);
    const uint32_t end = GetEntry(k + 1);
    if (start > end || end > EntryPlace(c)) FBL_RaiseCorruptedVarChar();
    *length = end - start;
    return start;
}

template <typename Count, typename Offset>
uint32_t FBL_VarCharPage_T<Count, Offset>::ResizeItem(uint32_t record, uint32_t length, const void* bytes) {
    if (length > GetMaxItemLength()) FBL_RaiseCorruptedVarChar();
    // Each split leaves fewer items on the page that holds the record, and a
    // lone item of at most the longest length always fits: the loop ends.
    for (;;) {
        if (!mData || mLogical == 0) FBL_RaiseAssertion();
        const uint32_t c = GetItemCount();
        if (c > GetMaxItemCount() || record < mFirst) FBL_RaiseCorruptedVarChar();
        const uint32_t k = record - mFirst;
        if (c == 0) {
            // A page's first item (a new page starts with its first record).
            if (k != 0) FBL_RaiseCorruptedVarChar();
            SetEntry(0, 0);
            SetEntry(1, length);
            SetItemCount(1);
            MarkDirty();
            return 0;
        }
        const uint32_t limit = EntryPlace(c);
        const uint32_t used = GetEntry(c);
        if (k > c || used > limit) FBL_RaiseCorruptedVarChar();
        const uint32_t start = GetEntry(k);
        if (start > used) FBL_RaiseCorruptedVarChar();
        if (k == c) {
            // After the last item: only the last page takes new records.
            if (mLogical != mFile->GetLogicalPageCount()) FBL_RaiseCorruptedVarChar();
            if (uint64_t{length} + 4 <= limit - used) {
                SetEntry(c + 1, used + length);
                SetItemCount(c + 1);
                MarkDirty();
                return used;
            }
            InitNewPage(mLogical + 1, record);
            continue;
        }
        const uint32_t end = GetEntry(k + 1);
        if (end < start || end > used) FBL_RaiseCorruptedVarChar();
        const uint32_t old = end - start;
        if (length == old) return start;
        uint8_t* d = mData;
        if (length < old) {
            const uint32_t shrink = old - length;
            std::memmove(d + end - shrink, d + end, used - end);
            std::memset(d + used - shrink, 0, shrink);
            for (uint32_t j = k + 1; j <= c; ++j) SetEntry(j, GetEntry(j) - shrink);
            // The new bytes are in place before a merge writes the page
            // back: a write-back never holds the item at its new length
            // with its old bytes.
            if (bytes && length) std::memcpy(d + start, bytes, length);
            MarkDirty();
            return start + MergeWithPreceding();
        }
        const uint32_t grow = length - old;
        if (grow > limit - used) {
            SplitPage(record);
            continue;
        }
        std::memmove(d + end + grow, d + end, used - end);
        for (uint32_t j = k + 1; j <= c; ++j) SetEntry(j, GetEntry(j) + grow);
        MarkDirty();
        return start;
    }
}

template <typename Count, typename Offset>
uint32_t FBL_VarCharPage_T<Count, Offset>::MergeWithPreceding() {
    if (!mData || mLogical == 0) FBL_RaiseAssertion();
    const uint32_t logical = mLogical;
    const uint32_t c = GetItemCount();
    if (c > GetMaxItemCount()) FBL_RaiseCorruptedVarChar();
    if (c == 0) {
        FreeLogicalPage(logical);
        if (logical > 1) Load(logical - 1);
        return 0;
    }
    const uint64_t size = GetPageSize();
    auto mostlyFree = [&](uint32_t free) { return uint64_t{free} * 5 >= size * 4; };
    if (logical <= 1 || !mostlyFree(GetFreeSpace())) return 0;

    Load(logical - 1);
    const uint32_t priorFree = GetFreeSpace();
    const uint32_t priorCount = BoundedCount();
    const uint32_t priorUsed = GetEntry(priorCount);
    Load(logical);
    if (!mostlyFree(priorFree)) return 0;
    const uint32_t used = GetEntry(c);
    // Both are four-fifths free, so the items always fit; a damaged page
    // that says otherwise stays as it is.
    if (uint64_t{priorUsed} + used + sizeof(Offset) * (uint64_t{priorCount} + c + 1) + sizeof(Count) > size)
        return 0;

    // The items reach the predecessor before this page is freed, so that a
    // failure on the way loses none; this page's own change is written back
    // first, so that both copies of the items agree on disk.
    mVarCharFile->WriteBack();
    std::vector<uint8_t> copy(mData, mData + size);
    Load(logical - 1);
    const uint32_t base = GetUsed();
    const uint32_t count = GetItemCount();
    std::memcpy(mData + base, copy.data(), used);
    for (uint32_t i = 1; i <= c; ++i)
        SetEntry(count + i, LoadAs<Offset>(copy.data() + EntryPlace(i)) + base);
    SetItemCount(count + c);
    MarkDirty();
    // The items are on the predecessor on disk before this page goes: cut
    // off in between, both hold them and the next open cuts the predecessor
    // back. A write-back that fails takes the copies off the predecessor
    // again, so that the pages in memory do not hold them twice.
    FBL_CleanUpOnFailure([&] { mVarCharFile->WriteBack(); },
                         [&] {
                             FBL_DropFailure([&] {
                                 Load(logical - 1);
                                 std::memset(mData + base, 0, used);
                                 for (uint32_t i = 1; i <= c; ++i) SetEntry(count + i, 0);
                                 SetItemCount(count);
                                 MarkDirty();
                             });
                         });
    FreeLogicalPage(logical);
    Load(logical - 1);
    return base;
}

template <typename Count, typename Offset>
void FBL_VarCharPage_T<Count, Offset>::SplitPage(uint32_t record) {
    if (!mData || mLogical == 0) FBL_RaiseAssertion();
    const uint32_t c = GetItemCount();
    if (c > GetMaxItemCount() || c < 2) FBL_RaiseCorruptedVarChar();
    const uint32_t size = GetPageSize();
    const uint32_t half = (size - 8) / 2;
    auto s = [&](uint32_t k) { return GetEntry(k) + 2 * k; };

    uint32_t k = c / 2;
    uint32_t t;
    if (s(k) < half) {
        while (k < c && s(k) <= half) ++k;
        t = k - 1;
    } else {
        while (k > 0 && s(k) > half) --k;
        t = k;
    }
    // Never an empty side: a split that moved every item (or none) would
    // leave the growing item on an identical page.
    t = std::clamp<uint32_t>(t, 1, c - 1);

    const uint32_t used = GetEntry(c);
    const uint32_t from = GetEntry(t);
    if (used > EntryPlace(c) || from > used) FBL_RaiseCorruptedVarChar();
    std::vector<uint8_t> image(size, 0);
    std::memcpy(image.data(), mData + from, used - from);
    for (uint32_t j = 0; j <= c - t; ++j) StoreAs<Offset>(image.data() + EntryPlace(j), GetEntry(t + j) - from);
    StoreAs<Count>(image.data() + size - sizeof(Count), c - t);

    // The new page first, with its items, named and written back: when it
    // cannot be made the old page is as it was, and a process that dies
    // before the old page is cut leaves both pages holding the moved items,
    // which the next open resolves by cutting the old page (the items are
    // the same). The old page is cut only then.
    const uint32_t logical = mLogical;
    const uint32_t first = mFirst;
    InitNewPage(logical + 1, first + t, [&] { std::memcpy(mData, image.data(), size); });
    auto cutOldPage = [&] {
        Load(logical);
        std::memset(mData + from, 0, used - from);
        for (uint32_t j = t + 1; j <= c; ++j) SetEntry(j, 0);
        SetItemCount(t);
        MarkDirty();
    };
    // A write-back that fails still leaves the pages in memory split (the
    // moved items on the new page only); the error goes on.
    FBL_CleanUpOnFailure([&] { mVarCharFile->WriteBack(); }, [&] { FBL_DropFailure(cutOldPage); });
    cutOldPage();
    if (record >= first + t) Load(logical + 1);
}

template <typename Count, typename Offset>
uint32_t FBL_VarCharPage_T<Count, Offset>::CutTrailingItems(uint32_t n) {
    if (!mData || mLogical == 0) FBL_RaiseAssertion();
    const uint32_t c = GetItemCount();
    if (c > GetMaxItemCount()) FBL_RaiseCorruptedVarChar();
    if (n < c) {
        const uint32_t keep = c - n;
        const uint32_t end = GetEntry(keep);
        const uint32_t used = GetEntry(c);
        if (end > used || used > EntryPlace(c)) FBL_RaiseCorruptedVarChar();
        // The dropped items' bytes and entries become free space: zero.
        std::memset(mData + end, 0, used - end);
        for (uint32_t j = keep + 1; j <= c; ++j) SetEntry(j, 0);
        SetItemCount(keep);
        MarkDirty();
        return 0;
    }
    const uint32_t logical = mLogical;
    FreeLogicalPage(logical);
    if (logical > 1) Load(logical - 1);
    return n - c;
}

template <typename Count, typename Offset>
bool FBL_VarCharPage_T<Count, Offset>::CheckPage(FBL_String* report, bool verbose, FBL_VarCharTable* table) const {
    if (!mData) return false;
    const bool say = verbose && report;
    const uint32_t c = GetItemCount();
    const uint32_t most = GetMaxItemCount();
    if (c > most) {
        if (say) {
            report->Append("(!) ItemCount =");
            report->AppendULong(c);
            report->Append(" is bigger of max possible value =");
            report->AppendULong(most);
            report->Append('\n');
        }
        return false;
    }
    bool ok = true;
    const uint32_t limit = EntryPlace(c);
    // Entry 0 is 0 on every page, and the used bytes end below the offset
    // table (on an empty page entry 0 is the used bytes: an entry 0 past 0
    // would give the page's first record two pages once the page grows).
    if (GetEntry(0) != 0) {
        ok = false;
        if (say) {
            report->Append("(!) Offset of record ");
            report->AppendULong(mFirst);
            report->Append(" is wrong. It is = ");
            report->AppendULong(GetEntry(0));
            report->Append(" but must be = 0\n");
        }
    }
    if (c == 0 && GetEntry(0) > limit) {
        ok = false;
        if (say) {
            report->Append("(!) Free space of the page is wrong. Used = ");
            report->AppendULong(GetEntry(0));
            report->Append(" but can be maximum = ");
            report->AppendULong(limit);
            report->Append('\n');
        }
    }
    for (uint32_t k = 0; k < c; ++k) {
        const uint32_t record = mFirst + k;
        const uint32_t start = GetEntry(k);
        const uint32_t end = GetEntry(k + 1);
        if (start > limit) {
            ok = false;
            if (say) {
                report->Append("(!) Offset of record ");
                report->AppendULong(record);
                report->Append(" is wrong. It is = ");
                report->AppendULong(start);
                report->Append(" but can be maximum = ");
                report->AppendULong(limit);
                report->Append('\n');
            }
        }
        if (end < start) {
            ok = false;
            if (say) {
                report->Append("Next offset must be >=, but it is less. For RecID = ");
                report->AppendULong(record);
                report->Append('\n');
            }
        } else if (table && end != start && !table->IsRecordLive(record)) {
            ok = false;
            if (say) {
                report->Append("(!) Length of deleted ");
                report->AppendULong(record);
                report->Append(" record is NOT zero\n");
            }
        }
        // The last item must end below the offset table.
        if (k + 1 == c && end > limit) {
            ok = false;
            if (say) {
                report->Append("(!) End of record ");
                report->AppendULong(record);
                report->Append(" is wrong. It is = ");
                report->AppendULong(end);
                report->Append(" but can be maximum = ");
                report->AppendULong(limit);
                report->Append('\n');
            }
        }
    }
    return ok;
}

template class FBL_VarCharPage_T<uint16_t, uint16_t>;

// ---------------------------------------------------------------- FBL_VarCharPage_2

void FBL_VarCharPage_2::SwapToNative() {
    if (mTableSwap && mData && !mNative) {
        fbl::Store16(mCountPtr, fbl::Swap16(fbl::Load16(mCountPtr)));
        const uint32_t c = BoundedCount();
        for (uint32_t k = 0; k <= c; ++k) {
            uint8_t* p = mData + EntryPlace(k);
            fbl::Store16(p, fbl::Swap16(fbl::Load16(p)));
        }
    }
    FBL_PhysicalPage::SwapToNative();
}

void FBL_VarCharPage_2::SwapToFile() {
    if (mTableSwap && mData && mNative) {
        const uint32_t c = BoundedCount();
        for (uint32_t k = 0; k <= c; ++k) {
            uint8_t* p = mData + EntryPlace(k);
            fbl::Store16(p, fbl::Swap16(fbl::Load16(p)));
        }
        fbl::Store16(mCountPtr, fbl::Swap16(fbl::Load16(mCountPtr)));
    }
    FBL_PhysicalPage::SwapToFile();
}

void FBL_RaiseCorruptedVarChar() { throw xFBL_CorruptedVarChar(fbl::kCorruptedVarChar); }

FBL_VarCharPage_2* MakeVarCharPage(FBL_VarCharFile* file, uint32_t format) {
    return format == 2 ? new FBL_VarCharPage_2(file) : nullptr;
}
