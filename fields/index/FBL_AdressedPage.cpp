/*
 * Keeps record numbers in sorted pages of 32-bit words, grouped into buckets of consecutive
 * logical pages; no keys are stored in the pages. A page starts with its own record count and a
 * total, which is kept up to date on the bucket's first page alone. FindPage loads the page for
 * mRecord, Place finds the slot in it, and InsertItem or RemoveItem shifts the records and then
 * corrects the total through AddToTotal. Splits, merges and page removal keep the records
 * ascending and the total on the first page. Range positions name whole pages, taken from the
 * bucket and the directory.
 */
#include "fields/index/FBL_AdressedPage.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_Exception.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"

FBL_AdressedPage::FBL_AdressedPage(FBL_SecondaryIndex* index) : FBL_LogicalPage(index, kHeaderSize) {}

FBL_AdressedPage::~FBL_AdressedPage() { Release(); }

uint32_t FBL_AdressedPage::GetCount() const { return fbl::Load32(Bytes()); }
uint32_t FBL_AdressedPage::GetTotal() const { return fbl::Load32(Bytes() + 4); }
uint32_t FBL_AdressedPage::GetPageRecord(uint32_t j) const { return fbl::Load32(Bytes() + kHeaderSize + 4 * j); }
void FBL_AdressedPage::SetCount(uint32_t n) { fbl::Store32(Bytes(), n); }
void FBL_AdressedPage::SetTotal(uint32_t n) { fbl::Store32(Bytes() + 4, n); }

// A count too large for the page gives 0 instead of wrapping round; the sum is 64-bit for the same
// reason.
uint32_t FBL_AdressedPage::FreeSpace() {
    uint64_t used = kHeaderSize + 4 * uint64_t{GetCount()};
    uint32_t size = GetPageSize();
    return used >= size ? 0 : static_cast<uint32_t>(size - used);
}

// Rejects a count that would lead reads past the end of the page.
void FBL_AdressedPage::Parse() {
    if (GetCount() > GetCapacity()) throw xFBL_SXCorrupted(fbl::kIndexCorrupted);
}

// ---------------------------------------------------------------- byte order

void FBL_AdressedPage::SwapPage() {
    // Only one of the two counts is meaningful, depending on the order the page is in now. Both
    // are capped at the capacity, so a damaged count cannot carry the loop out of the page.
    uint8_t* b = mData;
    const uint32_t count = std::min(fbl::Load32(b), GetCapacity());
    const uint32_t swapped = std::min(fbl::Swap32(fbl::Load32(b)), GetCapacity());
    // The count in the machine's order bounds the records either way.
    const uint32_t n = IsNative() ? count : swapped;
    for (uint32_t i = 0; i < 2 + n; ++i) fbl::Store32(b + 4 * i, fbl::Swap32(fbl::Load32(b + 4 * i)));
}

void FBL_AdressedPage::SwapToNative() {
    // The words are turned before the base class call, while IsNative still describes the order
    // they are in.
    if (mData) SwapPage();
    FBL_PhysicalPage::SwapToNative();
}

void FBL_AdressedPage::SwapToFile() {
    if (mData) SwapPage();
    FBL_PhysicalPage::SwapToFile();
}

// ---------------------------------------------------------------- searching

int16_t FBL_AdressedPage::CompareKey() {
    // An empty page counts as a match, as it has no bounds to compare with; otherwise 0 means that
    // mRecord lies between the first and last record, not that it is present.
    uint32_t count = GetCount();
    if (count == 0) return 0;
    if (mRecord < GetPageRecord(0)) return -1;
    if (mRecord > GetPageRecord(count - 1)) return 1;
    return 0;
}

void FBL_AdressedPage::FindPage() {
    if (!mBucket || mBucket->IsEmpty()) FBL_RaiseAssertion();
    // Records mostly come in ascending order: the bucket's last page first.
    Load(mBucket->mLast);
    // An empty last page is accepted too, so the search runs only for a record below the last
    // page's first one.
    if (GetCount() == 0 || mRecord >= GetPageRecord(0)) return;
    BinarySearchPages(mBucket->mFirst, mBucket->mLast);
}

// Lower bound: the first slot whose record is not below mRecord, or the count when all are below.
// With records 3, 7, 9 and mRecord 7, the range 0..3 narrows to 0..1 and then to 1.
uint32_t FBL_AdressedPage::Place() const {
    uint32_t lo = 0;
    uint32_t hi = std::min(GetCount(), GetCapacity());
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (GetPageRecord(mid) < mRecord)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The count comes from the first page's total, so the bucket's other pages are not read.
bool FBL_AdressedPage::FindFirst(uint32_t* count) {
    Load(mBucket->mFirst);
    if (count) *count = GetTotal();
    return true;
}

// In a unique index one record of whatever number occupies the bucket, so the total decides and
// mRecord is not compared. The page that was current is loaded again afterwards.
bool FBL_AdressedPage::SearchInPage() {
    mFound = 0;
    if (!mIndex->IsUnique()) return false;
    const uint32_t c = mLogical;
    if (c != mBucket->mFirst) Load(mBucket->mFirst);
    mFound = GetTotal() != 0 ? 1 : 0;
    if (c != mBucket->mFirst) Load(c);
    return mFound != 0;
}

// ---------------------------------------------------------------- items

void FBL_AdressedPage::AddToTotal(int32_t delta) {
    // Loading the first page replaces the current one, so callers mark their own edits with
    // Changed before they come here. A delta of -1 becomes 0xFFFFFFFF, and the unsigned sum wraps
    // to one less.
    const uint32_t c = mLogical;
    if (c != mBucket->mFirst) Load(mBucket->mFirst);
    SetTotal(GetTotal() + static_cast<uint32_t>(delta));
    Changed();
    if (c != mBucket->mFirst) Load(c);
}

void FBL_AdressedPage::InsertItem() {
    uint32_t count = GetCount();
    uint32_t place = Place();
    // A record already present leaves page and total untouched, and mStored tells the caller so.
    if (place < count && GetPageRecord(place) == mRecord) {
        mStored = 0;
        return;
    }
    // A full page must have been split before this call.
    if (count >= GetCapacity()) FBL_RaiseAssertion();
    mIndex->BeginChange();
    uint8_t* records = Bytes() + kHeaderSize;
    std::memmove(records + 4 * (place + 1), records + 4 * place, 4 * size_t{count - place});
    fbl::Store32(records + 4 * place, mRecord);
    SetCount(count + 1);
    Changed();
    mStored = 1;
    AddToTotal(1);
}

// Sets the total along with the count, so the page has to be the first of its bucket.
void FBL_AdressedPage::InitFirstItem() {
    mIndex->BeginChange();
    SetCount(1);
    SetTotal(1);
    fbl::Store32(Bytes() + kHeaderSize, mRecord);
    Changed();
}

void FBL_AdressedPage::RemoveItem() {
    uint32_t count = GetCount();
    uint32_t place = Place();
    if (place >= count || GetPageRecord(place) != mRecord) throw xFBL_SXCorrupted(fbl::kIndexCorrupted);
    mIndex->BeginChange();
    uint8_t* records = Bytes() + kHeaderSize;
    std::memmove(records + 4 * place, records + 4 * (place + 1), 4 * size_t{count - place - 1});
    // The slot freed at the end is zeroed, so no stale record number stays in the page.
    std::memset(records + 4 * (count - 1), 0, 4);
    SetCount(count - 1);
    Changed();
    AddToTotal(-1);
}

void FBL_AdressedPage::RemovePage(uint32_t n) {
    if (!mBucket || n != mBucket->mFirst || mBucket->mLast == n) {
        FBL_LogicalPage::RemovePage(n);
        return;
    }
    // The bucket's first page goes: the next page takes the total.
    Load(n);
    uint32_t total = GetTotal();
    FBL_LogicalPage::RemovePage(n);
    // After the removal the following page has moved down to number n.
    Load(n);
    SetTotal(total);
    Changed();
}

// ---------------------------------------------------------------- splits and merges

int FBL_AdressedPage::SplitMove(uint8_t* copy) {
    // The upper half goes to the current page and the lower half stays in the copy: of 5 records,
    // 2 stay and 3 move.
    uint32_t count = std::min(fbl::Load32(copy), GetCapacity());
    uint32_t keep = count / 2;
    uint32_t moved = count - keep;
    uint8_t* from = copy + kHeaderSize + 4 * size_t{keep};
    std::memcpy(Bytes() + kHeaderSize, from, 4 * size_t{moved});
    SetCount(moved);
    // The total stays in the copy's header; the new page is not the bucket's first.
    SetTotal(0);
    std::memset(from, 0, 4 * size_t{moved});
    fbl::Store32(copy, keep);
    // 2 sends the pending record to the new page, 1 to the old one.
    return moved != 0 && mRecord >= GetPageRecord(0) ? 2 : 1;
}

void FBL_AdressedPage::MergeInto(const uint8_t* copy, uint32_t target) {
    Load(target);
    uint32_t count = GetCount();
    uint32_t added = std::min(fbl::Load32(copy), GetCapacity());
    if (uint64_t{count} + added > GetCapacity()) FBL_RaiseAssertion();
    // The records are appended unsorted, so those of the copy must all be above the target's. The
    // target's total stays, as a merge adds no record to the bucket.
    std::memcpy(Bytes() + kHeaderSize + 4 * size_t{count}, copy + kHeaderSize, 4 * size_t{added});
    SetCount(count + added);
    Changed();
}

void FBL_AdressedPage::AppendEmptyPage() { InsertNewPage(mLogical + 1); }

// ---------------------------------------------------------------- ranges

FBL_RangePosition FBL_AdressedPage::PositionFrom(bool inclusive) {
    FirstByteDirectory& directory = mIndex->GetDirectory();
    // An empty bucket has no first page, so even an inclusive range starts at the next bucket.
    uint32_t page = inclusive && !mBucket->IsEmpty() ? mBucket->mFirst : directory.NextFirstPageAbove(mBucket->mByte);
    if (page == 0 || page > LogicalCount()) return FBL_RangePosition(FBL_RangePosition::kEnd);
    return FBL_RangePosition(page, 0);
}

FBL_RangePosition FBL_AdressedPage::PositionTo(bool inclusive) {
    FirstByteDirectory& directory = mIndex->GetDirectory();
    uint32_t next = 0;
    if (inclusive || mBucket->IsEmpty())
        next = directory.NextFirstPageAbove(mBucket->mByte);
    else
        next = mBucket->mFirst;
    // The range ends on the page before the next bucket, or on the last page of all when none
    // follows. For a bucket on pages 4 to 6, inclusive gives 6 and exclusive gives 3.
    uint32_t page = next != 0 ? next - 1 : LogicalCount();
    if (page == 0) return FBL_RangePosition(FBL_RangePosition::kBegin);
    return FBL_RangePosition(page, 0);
}

void FBL_AdressedPage::VisitItems(uint32_t, uint32_t, const ItemVisitor& visit) {
    // Positions name whole pages here.
    const uint32_t count = std::min(GetCount(), GetCapacity());
    // The visitor gets a null key, as the page holds record numbers only.
    for (uint32_t j = 0; j < count; ++j) visit(nullptr, GetPageRecord(j));
}

uint32_t FBL_AdressedPage::RecordsPerPage() const { return GetCapacity(); }

FBL_ArraySet* FBL_AdressedPage::CollectBySet(const FBL_ArraySet&, const FBL_RangePosition&,
                                             const FBL_RangePosition&) {
    return nullptr;
}
