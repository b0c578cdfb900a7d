/*
 * Stores one record number per key in sorted items of fixed size, and searches, changes, splits,
 * merges and enumerates them for the index. A search leaves its result in mItem and mFound, and
 * later steps build on it: InsertItem writes at that slot without searching again, and the two
 * Position methods turn it into the ends of a range. RemoveItem runs its own search. Keys are
 * compared with the field's current value, so that value must be set before a search, and mRecord
 * before an insertion or removal.
 */
#include "fields/index/FBL_UniquePage.h"

#include <algorithm>
#include <cstring>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_Exception.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"

FBL_UniquePage::FBL_UniquePage(FBL_SecondaryIndex* index)
    : FBL_LogicalPage(index, kHeaderSize), mItemSize(static_cast<uint16_t>(mKeyLength + 4)) {
    // At least two items a page, so that a split always leaves both halves
    // with keys.
    if (uint64_t{mKeyLength} + 4 > (index->GetPageSize() - kHeaderSize) / 2) FBL_RaiseAssertion();
}

// Released here and not left to a base destructor, where virtual calls would no longer reach this
// class's overrides.
FBL_UniquePage::~FBL_UniquePage() { Release(); }

uint32_t FBL_UniquePage::GetCapacity() const { return (GetPageSize() - kHeaderSize) / mItemSize; }

uint32_t FBL_UniquePage::GetCount() const { return fbl::Load32(Bytes()); }

void FBL_UniquePage::SetCount(uint32_t n) { fbl::Store32(Bytes(), n); }

uint32_t FBL_UniquePage::GetItemRecord(uint32_t i) const { return fbl::Load32(Item(i) + mKeyLength); }

uint32_t FBL_UniquePage::FreeSpace() {
    uint64_t used = kHeaderSize + uint64_t{GetCount()} * mItemSize;
    uint32_t size = GetPageSize();
    // A count too large for the page gives 0 here, not a wrapped difference.
    return used >= size ? 0 : static_cast<uint32_t>(size - used);
}

void FBL_UniquePage::Parse() {
    // Checked before any item is addressed, since a larger count would lead reads past the page's
    // end.
    if (GetCount() > GetCapacity()) throw xFBL_SXCorrupted(fbl::kIndexCorrupted);
    mItem = 0;
    mFound = 0;
}

bool FBL_UniquePage::ReadFence(Fence* fence, uint8_t* firstKey, uint8_t* lastKey) {
    const uint32_t count = GetCount();
    // A bad count is reported by false here, where Parse raises. An empty page succeeds but leaves
    // both key buffers untouched.
    if (count > GetCapacity()) return false;
    fence->keys = count;
    if (count != 0) {
        std::memcpy(firstKey, Item(0), mKeyLength);
        std::memcpy(lastKey, Item(count - 1), mKeyLength);
    }
    return true;
}

int16_t FBL_UniquePage::CompareFence(const Fence& fence, const uint8_t* firstKey, const uint8_t* lastKey) {
    // As CompareKey.
    if (fence.keys == 0) return 0;
    FBL_IndexKeys* field = Field();
    if (field->CompareWithCurrent(firstKey) < 0) return -1;
    // Equality counts as above: with keys 10, 20 and 30, the value 5 gives -1, 10 and 25 give 0,
    // and 30 gives 1.
    if (field->CompareWithCurrent(lastKey) >= 0) return 1;
    return 0;
}

// ---------------------------------------------------------------- byte order

void FBL_UniquePage::SwapItems(uint32_t count, bool toNative) {
    // The clamp keeps a damaged count from driving the swap beyond the page.
    count = std::min(count, GetCapacity());
    uint8_t* item = mData + kHeaderSize;
    for (uint32_t i = 0; i < count; ++i, item += mItemSize) {
        SwapKey(item, toNative);
        fbl::Store32(item + mKeyLength, fbl::Swap32(fbl::Load32(item + mKeyLength)));
    }
}

void FBL_UniquePage::SwapToNative() {
    if (mData) {
        // The count is made native first because it bounds the item loop. SwapToFile goes the
        // other way and swaps it last.
        uint32_t count = fbl::Swap32(fbl::Load32(mData));
        fbl::Store32(mData, count);
        SwapItems(count, true);
    }
    FBL_PhysicalPage::SwapToNative();
}

void FBL_UniquePage::SwapToFile() {
    if (mData) {
        uint32_t count = fbl::Load32(mData);
        SwapItems(count, false);
        fbl::Store32(mData, fbl::Swap32(count));
    }
    FBL_PhysicalPage::SwapToFile();
}

// ---------------------------------------------------------------- searching

int16_t FBL_UniquePage::CompareKey() {
    uint32_t count = GetCount();
    if (count == 0) return 0;
    FBL_IndexKeys* field = Field();
    if (field->CompareWithCurrent(Item(0)) < 0) return -1;
    if (field->CompareWithCurrent(Item(count - 1)) >= 0) return 1;
    return 0;
}

bool FBL_UniquePage::SearchInPage() {
    FBL_IndexKeys* field = Field();
    const uint8_t* items = Item(0);
    const uint32_t count = std::min(GetCount(), GetCapacity());
    uint32_t lo = 0;
    uint32_t hi = count;
    // Narrows to the first key not below the value. With keys 10, 20 and 30, the value 20 ends at
    // item 1 and is found; 25 ends at item 2, its insertion place; 35 ends at 3, the count, so the
    // lo < count test below must precede the read.
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (field->CompareWithCurrent(items + size_t{mid} * mItemSize) <= 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    mItem = lo;
    mFound = lo < count && field->CompareWithCurrent(items + size_t{lo} * mItemSize) == 0 ? 1 : 0;
    return mFound != 0;
}

bool FBL_UniquePage::FindFirst(uint32_t* count) {
    FindPageForLookup();
    bool found = SearchInPage();
    if (count) *count = found ? 1 : 0;
    return found;
}

// ---------------------------------------------------------------- items

void FBL_UniquePage::WriteItem(uint32_t i) {
    uint8_t* item = Item(i);
    Field()->WriteKey(item);
    fbl::Store32(item + mKeyLength, mRecord);
}

void FBL_UniquePage::InsertItem() {
    // Relies on a search for this same value having just run on this page; a stale mItem would
    // break the key order.
    if (mFound) throw xFBL_FieldIsUnique(fbl::kFieldIsUnique);
    uint32_t count = GetCount();
    if (count >= GetCapacity() || mItem > count) FBL_RaiseAssertion();
    mIndex->BeginChange();
    std::memmove(Item(mItem + 1), Item(mItem), size_t{count - mItem} * mItemSize);
    WriteItem(mItem);
    SetCount(count + 1);
    mFound = 1;
    Changed();
}

// Writes item 0 without shifting anything and sets the count to 1, so it suits only a page without
// items.
void FBL_UniquePage::InitFirstItem() {
    mIndex->BeginChange();
    mItem = 0;
    WriteItem(0);
    SetCount(1);
    mFound = 1;
    Changed();
}

void FBL_UniquePage::RemoveItem() {
    // The key must be there with this very record: anything else means the
    // index and its table disagree.
    if (!SearchInPage() || GetItemRecord(mItem) != mRecord) throw xFBL_SXCorrupted(fbl::kIndexCorrupted);
    mIndex->BeginChange();
    uint32_t count = GetCount();
    // For the last item the length is 0 and nothing moves. The vacated last slot is then zeroed.
    std::memmove(Item(mItem), Item(mItem + 1), size_t{count - mItem - 1} * mItemSize);
    std::memset(Item(count - 1), 0, mItemSize);
    SetCount(count - 1);
    mFound = 0;
    Changed();
}

// ---------------------------------------------------------------- splits and merges

int FBL_UniquePage::SplitMove(uint8_t* copy) {
    uint32_t count = std::min(fbl::Load32(copy), GetCapacity());
    uint32_t keep = count / 2;
    uint32_t moved = count - keep;
    uint8_t* from = copy + kHeaderSize + size_t{keep} * mItemSize;
    std::memcpy(Item(0), from, size_t{moved} * mItemSize);
    SetCount(moved);
    std::memset(from, 0, size_t{moved} * mItemSize);
    fbl::Store32(copy, keep);
    mItem = 0;
    mFound = 0;
    return moved != 0 && Field()->CompareWithCurrent(Item(0)) >= 0 ? 2 : 1;
}

// The copy's items are appended without comparison, so its keys must all lie above the target's.
// Load makes the target the held page, which is why the source comes as a separate copy.
void FBL_UniquePage::MergeInto(const uint8_t* copy, uint32_t target) {
    Load(target);
    uint32_t count = GetCount();
    uint32_t added = std::min(fbl::Load32(copy), GetCapacity());
    if (uint64_t{count} + added > GetCapacity()) FBL_RaiseAssertion();
    std::memcpy(Item(count), copy + kHeaderSize, size_t{added} * mItemSize);
    SetCount(count + added);
    Changed();
}

void FBL_UniquePage::AppendEmptyPage() {
    InsertNewPage(mLogical + 1);
    mItem = 0;
    mFound = 0;
}

// ---------------------------------------------------------------- ranges

FBL_RangePosition FBL_UniquePage::PositionFrom(bool inclusive) {
    const uint32_t logical = LogicalCount();
    uint32_t page = 0;
    uint32_t item = 0;
    bool found = false;
    if (!mBucket->IsEmpty()) {
        FindPageForLookup();
        found = SearchInPage();
        page = mLogical;
        item = mItem;
        if (!inclusive && found) ++item;
        if (item >= GetCount()) {
            ++page;
            item = 0;
        }
    } else {
        page = mIndex->GetDirectory().NextFirstPageAbove(mBucket->mByte);
        // No later bucket has a page, so the position falls past the last page and becomes kEnd.
        if (page == 0) page = logical + 1;
    }
    if (page > logical) return FBL_RangePosition(FBL_RangePosition::kEnd);
    if (page == 1 && item == 0 && inclusive && !found) return FBL_RangePosition(FBL_RangePosition::kBegin);
    return FBL_RangePosition(page, static_cast<uint16_t>(item));
}

// Finds the last item inside the range. With keys 10, 20 and 30, ending at 20 gives item 1 when
// inclusive and item 0 when exclusive; ending at 5 steps back to the previous page, and from page
// 1 to kBegin.
FBL_RangePosition FBL_UniquePage::PositionTo(bool inclusive) {
    // An index past every item of a page: collection clamps it.
    const uint32_t past = GetCapacity() + 1;
    uint32_t page = 0;
    uint32_t item = past;
    if (!mBucket->IsEmpty()) {
        FindPageForLookup();
        bool found = SearchInPage();
        page = mLogical;
        if (inclusive && found) {
            item = mItem;
        } else if (mItem == 0) {
            --page;
            item = past;
        } else {
            item = mItem - 1;
        }
    } else {
        uint32_t next = mIndex->GetDirectory().NextFirstPageAbove(mBucket->mByte);
        page = next != 0 ? next - 1 : LogicalCount();
    }
    if (page == 0) return FBL_RangePosition(FBL_RangePosition::kBegin);
    return FBL_RangePosition(page, static_cast<uint16_t>(item));
}

uint32_t FBL_UniquePage::RecordsPerPage() const { return GetCapacity(); }

void FBL_UniquePage::VisitItems(uint32_t from, uint32_t to, const ItemVisitor& visit) {
    uint32_t count = std::min(GetCount(), GetCapacity());
    // Must come before count - 1, which would wrap for an empty page.
    if (count == 0) return;
    to = std::min(to, count - 1);
    for (uint32_t i = from; i <= to; ++i) visit(Item(i), GetItemRecord(i));
}
