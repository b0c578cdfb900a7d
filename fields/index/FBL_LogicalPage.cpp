/*
 * Moves a key page object between the logical pages of an index, finds the page for the field's
 * value within its bucket, and splits, merges and removes pages while inventory, directory and
 * bucket stay in step. Fences, the first and last keys kept per physical page, let a search judge
 * a page without loading it: a change forgets the page's fence, and leaving the page learns it
 * again. Leads, running maxima of the pages' first keys, narrow the binary search further. Range
 * walks load pages in logical order and hand their records to sets. Page layout is left to
 * operations such as ReadFence, VisitItems and SplitMove.
 */
#include "fields/index/FBL_LogicalPage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_Cache.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FieldTypes.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"

FBL_LogicalPage::FBL_LogicalPage(FBL_SecondaryIndex* index, uint16_t headerSize)
    : FBL_PhysicalPage(index, headerSize), mIndex(index), mKeyLength(index->GetField()->GetKeySize()) {}

FBL_LogicalPage::~FBL_LogicalPage() = default;

FBL_IndexKeys* FBL_LogicalPage::Field() const { return mIndex->GetField(); }

uint32_t FBL_LogicalPage::LogicalCount() const { return mIndex->GetLogicalPageCount(); }

uint8_t* FBL_LogicalPage::Bytes() const {
    if (!mData) FBL_RaiseAssertion();
    return mData;
}

void FBL_LogicalPage::Changed() {
    mIndex->BeginChange();
    MarkDirty();
}

// The mark is kept on the cache block by offset and length, not in this object; with no block held
// the answer is false and SetPageChecked does nothing.
bool FBL_LogicalPage::IsPageChecked() const { return mBlock && mBlock->IsChecked(mOffset, GetPageSize()); }

void FBL_LogicalPage::SetPageChecked() {
    if (mBlock) mBlock->SetChecked(mOffset, GetPageSize());
}

void FBL_LogicalPage::Release() {
    // Comes before the base class lets go of the page, because learning a changed page's fence
    // reads the bytes still held.
    LeavePage();
    FBL_PhysicalPage::Release();
    mLogical = 0;
}

// Returns true when another page was taken and false when page n was held already. A number
// outside 1 to L is treated as a damaged index.
bool FBL_LogicalPage::SetPage(uint32_t n) {
    if (n == 0 || n > LogicalCount()) throw xFBL_SXCorrupted(fbl::kIndexCorrupted);
    if (n == mLogical && mBlock) {
        EnsureNative();
        return false;
    }
    LeavePage();
    uint32_t physical = mIndex->GetInventory().GetPhysical(n);
    // Stays 0 until the physical page is held, so that a failure in between does not leave this
    // object claiming page n.
    mLogical = 0;
    HoldPhysicalPage(physical);
    mLogical = n;
    return true;
}

// The direction matters just for text keys; swapping bytes is its own inverse. Types not listed
// keep their bytes as they are.
void FBL_LogicalPage::SwapKey(uint8_t* key, bool toNative) const {
    switch (Field()->GetKeyType()) {
    case fbl::kTypeShort:
    case fbl::kTypeUShort:
        fbl::Store16(key, fbl::Swap16(fbl::Load16(key)));
        break;
    // Record numbers (the parent-table pointer, the record id) are stored in
    // the database's order like the ULong keys, so that their numeric order
    // holds on machines of either order.
    case fbl::kTypeTablePtr:
    case fbl::kTypeRecID:
    case fbl::kTypeLong:
    case fbl::kTypeULong:
    case fbl::kTypeFloat:
    case fbl::kTypeDate:
    case fbl::kTypeTime:
    case fbl::kTypeObjectPtr:
        fbl::Store32(key, fbl::Swap32(fbl::Load32(key)));
        break;
    case fbl::kTypeDouble:
    case fbl::kTypeDateTime:
    case fbl::kTypeLLong:
    case fbl::kTypeULLong:
        fbl::Store64(key, fbl::Swap64(fbl::Load64(key)));
        break;
    case fbl::kTypeString:
    case fbl::kTypeText:
    case fbl::kTypeVarChar:
        Field()->TranslateKey(key, toNative);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- fence keys

bool FBL_LogicalPage::Load(uint32_t n) {
    if (!FBL_PhysicalPage::Load(n)) return false;
    LearnFence();
    return true;
}

void FBL_LogicalPage::MarkDirty() {
    // Forgotten at once, because the kept keys may no longer be the page's; mChangedPage notes the
    // page so that LeavePage can learn the fence anew after the last change.
    ForgetFence(mPage);
    mChangedPage = mPage;
    FBL_PhysicalPage::MarkDirty();
}

void FBL_LogicalPage::LearnFence() {
    const uint32_t physical = mPage;
    // The key bytes are kept as the machine reads them, so a page in the other byte order teaches
    // nothing.
    if (physical == 0 || !mBlock || !mData || !IsInMachineOrder() || !KeepsFences()) return;
    // A known fence is the page's until a change forgets it.
    if (physical < mFences.size() && mFences[physical].known) return;
    try {
        // A slot holds the first key and then the last. With 8-byte keys physical page 3 has bytes
        // 48 to 63, its last key starting at 56.
        const size_t slot = 2 * size_t{mKeyLength};
        if (physical >= mFences.size()) {
            mFences.resize(physical + 1);
            mFenceKeys.resize((size_t{physical} + 1) * slot);
        }
        Fence fence;
        uint8_t* first = mFenceKeys.data() + physical * slot;
        uint8_t* last = first + mKeyLength;
        // Bytes that ReadFence leaves unwritten must have a fixed value, since FencesMatchPages
        // compares whole slots.
        std::memset(first, 0, slot);
        if (ReadFence(&fence, first, last)) {
            fence.known = 1;
            mFences[physical] = fence;
        } else {
            mFences[physical].known = 0;
        }
    } catch (...) {
        // Without room for it the page's fence stays unknown.
        ForgetFence(physical);
    }
}

void FBL_LogicalPage::LeavePage() {
    if (mChangedPage != 0 && mChangedPage == mPage) LearnFence();
    mChangedPage = 0;
}

// Empty fences also switch off the leads, and a wait of 0 lets the next search that finds fences
// build leads at once.
void FBL_LogicalPage::ForgetFences() {
    mFences.clear();
    mFenceKeys.clear();
    mLeads.clear();
    mLeadSearches = mLeadMisses = mLeadWait = 0;
    mChangedPage = 0;
}

void FBL_LogicalPage::ForgetFence(uint32_t physical) {
    if (physical < mFences.size()) mFences[physical].known = 0;
}

uint32_t FBL_LogicalPage::GetKnownFenceCount() const {
    uint32_t n = 0;
    for (const Fence& f : mFences) n += f.known;
    return n;
}

// Negative means the value lies before page n, 0 that it belongs there, positive that it lies
// behind. With a known fence the held page stays as it is, otherwise n gets loaded; a caller that
// settles on n must therefore still call Load.
int16_t FBL_LogicalPage::CompareWithPage(uint32_t n) {
    if (IsPage(n)) {
        EnsureNative();
        return CompareKey();
    }
    if (!mFences.empty()) {
        // The fence path does not go through SetPage, so the range check is repeated here.
        if (n == 0 || n > LogicalCount()) throw xFBL_SXCorrupted(fbl::kIndexCorrupted);
        const uint32_t physical = mIndex->GetInventory().GetPhysical(n);
        if (physical < mFences.size() && mFences[physical].known) {
            const uint8_t* first = mFenceKeys.data() + physical * (2 * size_t{mKeyLength});
            return CompareFence(mFences[physical], first, first + mKeyLength);
        }
    }
    Load(n);
    return CompareKey();
}

// Reads each page with a known fence afresh and compares the result with what was kept; pages
// without a known fence are passed over. The walk changes which page is held.
bool FBL_LogicalPage::FencesMatchPages() {
    const uint32_t logical = LogicalCount();
    std::vector<uint8_t> keys(2 * size_t{mKeyLength});
    for (uint32_t p = 1; p <= logical; ++p) {
        const uint32_t physical = mIndex->GetInventory().GetPhysical(p);
        if (physical >= mFences.size() || !mFences[physical].known) continue;
        // Copies are taken because Load runs LearnFence, which may write to or grow both vectors.
        const Fence kept = mFences[physical];
        const std::vector<uint8_t> keptKeys(mFenceKeys.begin() + physical * keys.size(),
                                            mFenceKeys.begin() + (physical + 1) * keys.size());
        Load(p);
        Fence now;
        std::fill(keys.begin(), keys.end(), 0);
        if (!ReadFence(&now, keys.data(), keys.data() + mKeyLength)) return false;
        if (now.keys != kept.keys || now.records != kept.records) return false;
        if (now.keys == 0) continue;
        if (keys != keptKeys || now.firstLead != kept.firstLead || now.lastLead != kept.lastLead) return false;
        if (now.records != 0 && (now.firstRecord != kept.firstRecord || now.lastRecord != kept.lastRecord))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- finding pages

bool FBL_LogicalPage::IsAfterBucketEnd() { return mBucket && mLogical == mBucket->mLast && ComparePage() > 0; }

bool FBL_LogicalPage::IsNearlyEmpty() {
    // The first page of a bucket does not count as nearly empty, as the page before it belongs to
    // another bucket and cannot take its keys.
    if (!mBucket || mLogical == mBucket->mFirst) return false;
    // More than 80 percent free: on a page of 4,096 bytes, 3,277 free bytes or more. The 64-bit
    // products cannot overflow.
    return uint64_t{FreeSpace()} * 10 > uint64_t{GetPageSize()} * 8;
}

// Leaves the page held where the field's value is or would be inserted. It needs a bucket position
// with at least one page, and starts from the page already held when that lies in the bucket.
void FBL_LogicalPage::FindPage() {
    if (!mBucket || mBucket->IsEmpty()) FBL_RaiseAssertion();
    uint32_t first = mBucket->mFirst;
    uint32_t last = mBucket->mLast;
    // With nothing held c is 0, which is below any first page, so the shortcut is skipped.
    uint32_t c = mBlock ? mLogical : 0;
    if (first < last && c >= first && c <= last) {
        // The page held from the last operation is often the right one (keys
        // inserted in order, neighbouring look-ups).
        EnsureNative();
        int16_t r = ComparePage();
        if (r == 0) return;
        if (r < 0) {
            // A value before the bucket's first page still belongs to that page, so the range must
            // not become empty.
            last = c > first ? c - 1 : first;
        } else {
            // Behind the bucket's last page there is nowhere further to go; the value belongs at
            // this page's end.
            if (c == last) return;
            // The value lies behind the held page, most often a few pages
            // on (the far end of a narrow range, the next key of an ordered
            // insertion): steps of 1, 2, 4 and 8 pages find the stretch that
            // holds it before the binary search narrows it down. A value
            // farther on (a look-up anywhere) goes to the binary search
            // over the rest, which longer steps would only delay.
            first = c;
            // From held page 10 with last page 100 the probes are 11, 13, 17 and 25, then the
            // binary search takes 25 to 100. Should 17 lie above the value, the search gets 13 to
            // 16.
            for (uint32_t step = 1; step <= last - first && step <= 8;) {
                const uint32_t probe = first + step;
                const int16_t k = CompareWithPage(probe);
                if (k == 0) {
                    Load(probe);
                    return;
                }
                if (k < 0) {
                    last = probe - 1;
                    break;
                }
                first = probe;
                // A doubled step that would pass the last page is cut to land on it; 0 means the
                // last page has been probed.
                step = step > (last - first) / 2 ? last - first : step * 2;
                if (step == 0) break;
            }
        }
    }
    BinarySearchPages(first, last);
}

// Gives each logical page the highest first-key lead seen up to it, so the array ascends as the
// searches in NarrowByLeads require. Pages with leads 5, unknown, 9 yield 5, 5, 9. The held page
// counts as unknown. Of 80 pages 10 may be unknown; with 11 the leads are dropped.
void FBL_LogicalPage::BuildLeads() {
    const uint32_t logical = LogicalCount();
    mLeads.assign(logical, 0);
    FBL_InventoryPage& inventory = mIndex->GetInventory();
    uint64_t lead = 0;
    uint32_t unknown = 0;
    for (uint32_t p = 1; p <= logical; ++p) {
        const uint32_t physical = inventory.GetPhysical(p);
        if (physical < mFences.size() && mFences[physical].known && mFences[physical].keys != 0 && p != mLogical)
            lead = std::max(lead, mFences[physical].firstLead);
        else
            ++unknown;
        mLeads[p - 1] = lead;
    }
    // Too few known pages say too little.
    if (uint64_t{unknown} * 8 > logical) mLeads.clear();
}

// Leads are a hint that page changes can make stale. The limits found are therefore passed on just
// when comparisons with the real pages or their fences confirm them; otherwise the caller's limits
// stand.
void FBL_LogicalPage::NarrowByLeads(uint32_t* low, uint32_t* high) {
    uint64_t value = 0;
    if (mFences.empty() || !ValueLead(&value)) return;
    ++mLeadSearches;
    if (mLeads.empty() || mLeadMisses > 16) {
        // A build visits every logical page, so rebuilds are spaced out: with 1,000 pages the next
        // may come after 314 searches. Until then searches run without narrowing.
        if (mLeadSearches < mLeadWait) return;
        BuildLeads();
        mLeadSearches = mLeadMisses = 0;
        mLeadWait = LogicalCount() / 4 + 64;
        if (mLeads.empty()) return;
    }
    // Pages up to lower have leads below the value's, so the value is not
    // below their first keys; pages from upper on have leads above it, so it
    // is below theirs.
    const uint32_t lower = static_cast<uint32_t>(std::lower_bound(mLeads.begin(), mLeads.end(), value) - mLeads.begin());
    // For leads 5, 5, 9, 9, 12 and value 9, lower is 2 and upper is 4, so pages 2 to 4 remain of 1
    // to 5.
    const uint32_t upper = static_cast<uint32_t>(std::upper_bound(mLeads.begin(), mLeads.end(), value) - mLeads.begin());
    const uint32_t from = std::max(*low, lower == 0 ? *low : lower);
    const uint32_t to = std::min(*high, upper >= mLeads.size() ? *high : upper);
    // A value below every lead gives upper 0 and ends here, as does a stretch outside the caller's
    // limits.
    if (from > to) {
        ++mLeadMisses;
        return;
    }
    if (from == *low && to == *high) return;
    // The answer is the last page not above the value: it lies within
    // from .. to when the value is not below page from's first pair and is
    // below page to + 1's.
    if ((from > *low && CompareWithPage(from) < 0) || (to < *high && CompareWithPage(to + 1) >= 0)) {
        ++mLeadMisses;
        return;
    }
    *low = from;
    *high = to;
}

// Ends with the last page in the range whose first key is not above the value loaded, or with the
// lowest page when there is none. A value between two pages thus goes to the earlier one.
void FBL_LogicalPage::BinarySearchPages(uint32_t low, uint32_t high) {
    if (low < high) NarrowByLeads(&low, &high);
    if (low == high) {
        Load(low);
        return;
    }
    while (low < high) {
        // Rounds up so that the range always shrinks: 4 and 5 give 5. Rounding down would give 4,
        // and setting low to it would loop forever.
        uint32_t mid = (low + high) / 2 + 1;
        int16_t r = CompareWithPage(mid);
        if (r == 0) {
            Load(mid);
            return;
        }
        if (r > 0)
            low = mid;
        else
            high = mid - 1;
    }
    Load(high);
}

// ---------------------------------------------------------------- pages in and out

void FBL_LogicalPage::InsertNewPage(uint32_t n) {
    if (!mBucket) FBL_RaiseAssertion();
    mIndex->BeginChange();
    // Logical numbers from n on are about to shift, so the old number must not pass for the held
    // page.
    mLogical = 0;
    uint32_t physical = AppendPage();
    mIndex->OnPagesChanged();
    mIndex->GetDirectory().Update(mBucket->mByte, n, true);
    // Both counts are taken after AppendPage, so the loops below cover just the pages that
    // InsertEntry adds.
    const uint32_t inventoryBefore = mIndex->GetInventoryPageCount();
    const uint32_t pagesBefore = mIndex->GetPhysicalPageCount();
    mIndex->GetInventory().InsertEntry(n, physical);
    // A new inventory page took the place of the first key page, which
    // moved to the end of the file.
    for (uint32_t p = inventoryBefore + 1; p <= mIndex->GetInventoryPageCount(); ++p) ForgetFence(p);
    for (uint32_t p = pagesBefore + 1; p <= mIndex->GetPhysicalPageCount(); ++p) ForgetFence(p);
    // Growing the inventory may have moved the page object: the new page is
    // taken again through its logical number.
    Load(n);
    if (!mBucket->mCreated) mBucket->mLast += 1;
}

void FBL_LogicalPage::RemovePage(uint32_t n) {
    if (!mBucket) FBL_RaiseAssertion();
    mIndex->BeginChange();
    FBL_InventoryPage& inventory = mIndex->GetInventory();
    uint32_t physical = inventory.GetPhysical(n);
    uint32_t last = mIndex->GetPhysicalPageCount();
    mIndex->OnPagesChanged();
    // The file has no holes: with 12 physical pages and page n on 7, page 12 moves to 7 and the
    // file shrinks to 11.
    if (physical != last) {
        mIndex->MovePage(last, physical, false);
        mIndex->OnPageMoved(last, physical);
    }
    mIndex->RemoveLastPage();
    // Place 7 of that example now holds other keys and place 12 is gone, so neither fence may be
    // used in a search.
    ForgetFence(physical);
    ForgetFence(last);
    inventory.RemoveEntry(n);
    bool emptied = mBucket->mFirst == n && mBucket->mLast == n;
    // The 1 stands for any non-zero page: it leaves the bucket's own entry as it is, while 0
    // clears the entry.
    mIndex->GetDirectory().Update(mBucket->mByte, emptied ? 0 : 1, false);
    if (emptied) {
        mBucket->mFirst = mBucket->mLast = 0;
    } else {
        // The first page keeps its number even when it was the one removed, since the page behind
        // it moves up into that number.
        mBucket->mLast -= 1;
    }
    // No page is held afterwards; a caller has to load one before it reads items again.
    Release();
}

void FBL_LogicalPage::SplitPage() {
    if (IsAfterBucketEnd()) {
        // Keys inserted in ascending order fill their pages completely.
        AppendEmptyPage();
        return;
    }
    const uint32_t size = GetPageSize();
    const uint32_t c = mLogical;
    // InsertNewPage makes this object hold the new page, so the old page's bytes are split in a
    // copy. Allocating it first means that a lack of memory shows before any page is added.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
    std::memcpy(copy.get(), Bytes(), size);
    InsertNewPage(c + 1);
    int target = SplitMove(copy.get());
    Changed();
    Load(c);
    std::memcpy(Bytes(), copy.get(), size);
    Changed();
    // The page's bytes were replaced beneath the object, so what it had read from them must be
    // read again.
    Parse();
    // Target 2 names the new page; in the other case page c is held already.
    if (target == 2) Load(c + 1);
}

// Removes an emptied page, or merges a nearly empty one into the page before it. The page held on
// return may be c, c - 1 or, after a removal, none.
void FBL_LogicalPage::TidyAfterRemoval() {
    const uint32_t size = GetPageSize();
    const uint32_t c = mLogical;
    if (size - FreeSpace() <= mHeaderSize) {
        RemovePage(c);
        return;
    }
    if (!IsNearlyEmpty()) return;
    Load(c - 1);
    // Page c has under 20 percent in use and the page before needs 40 percent free, so a merge
    // leaves room for later insertions. At 4,096 bytes that is at most 819 used against at least
    // 1,639 free.
    if (uint64_t{FreeSpace()} * 10 < uint64_t{size} * 4) return;
    Load(c);
    // The merge works from a copy because this object can hold just one page at a time.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
    std::memcpy(copy.get(), Bytes(), size);
    MergeInto(copy.get(), c - 1);
    RemovePage(c);
}

// ---------------------------------------------------------------- walks

void FBL_LogicalPage::VisitItems(uint32_t, uint32_t, const ItemVisitor&) { FBL_RaiseAssertion(); }

// Loads the pages of the range one after another, so the page held before is lost. From page 3,
// item 5 to page 6, item 2, the left limit applies to page 3, the right one to page 6, and pages 4
// and 5 are visited whole.
void FBL_LogicalPage::WalkRange(const FBL_RangePosition& left, const FBL_RangePosition& right,
                                const ItemVisitor& visit) {
    if (left.mKind == FBL_RangePosition::kEnd || right.mKind == FBL_RangePosition::kBegin) return;
    const uint32_t logical = LogicalCount();
    uint32_t first = left.mKind == FBL_RangePosition::kBegin ? 1 : left.mPage;
    uint32_t last = right.mKind == FBL_RangePosition::kEnd ? logical : std::min(right.mPage, logical);
    // The test for 0 ends the walk should p wrap, and skips a position that names no page.
    for (uint32_t p = first; p <= last && p != 0; ++p) {
        Load(p);
        uint32_t from = (p == first && left.mKind == FBL_RangePosition::kAt) ? left.mIndex : 0;
        uint32_t to = (p == last && right.mKind == FBL_RangePosition::kAt) ? right.mIndex : 0xFFFFFFFFu;
        VisitItems(from, to, visit);
    }
}

// Covers the same pages as WalkRange but passes on records without keys, which lets it read a
// page's record slots directly when RecordSlots offers them.
template <class Take>
void FBL_LogicalPage::TakeRange(const FBL_RangePosition& left, const FBL_RangePosition& right, Take take) {
    if (left.mKind == FBL_RangePosition::kEnd || right.mKind == FBL_RangePosition::kBegin) return;
    const uint32_t logical = LogicalCount();
    uint32_t first = left.mKind == FBL_RangePosition::kBegin ? 1 : left.mPage;
    uint32_t last = right.mKind == FBL_RangePosition::kEnd ? logical : std::min(right.mPage, logical);
    for (uint32_t p = first; p <= last && p != 0; ++p) {
        Load(p);
        uint32_t from = (p == first && left.mKind == FBL_RangePosition::kAt) ? left.mIndex : 0;
        uint32_t to = (p == last && right.mKind == FBL_RangePosition::kAt) ? right.mIndex : 0xFFFFFFFFu;
        const uint8_t* low = nullptr;
        uint32_t count = 0;
        if (RecordSlots(from, to, &low, &count)) {
            // Slots are read from the highest address down, so a layout has to place the range's
            // first record last for the order to match VisitItems.
            for (uint32_t i = count; i-- > 0;) take(fbl::Load32(low + 4 * size_t{i}));
        } else {
            VisitItems(from, to, [&](const uint8_t*, uint32_t record) { take(record); });
        }
    }
}

FBL_ArraySet* FBL_LogicalPage::CollectArray(const FBL_RangePosition& left, const FBL_RangePosition& right,
                                            uint32_t perPage, uint32_t recordCount) {
    uint64_t room = 0;
    if (left.mKind != FBL_RangePosition::kEnd && right.mKind != FBL_RangePosition::kBegin) {
        uint32_t first = left.mKind == FBL_RangePosition::kBegin ? 1 : left.mPage;
        uint32_t last = right.mKind == FBL_RangePosition::kEnd ? LogicalCount() : right.mPage;
        // Counts whole pages although the ends may be partial: pages 3 to 5 at 100 records each
        // give 300, cut to 250 when recordCount is 250. A recordCount of 0 sets no limit.
        if (first <= last) room = (uint64_t{last} - first + 1) * perPage;
    }
    if (recordCount != 0) room = std::min<uint64_t>(room, recordCount);
    // Held by a smart pointer while pages are loaded, so that an exception frees the set; on
    // success the caller owns it.
    std::unique_ptr<FBL_ArraySet> set(new FBL_ArraySet(static_cast<uint32_t>(room)));
    TakeRange(left, right, [&](uint32_t record) { set->AppendItems(&record, 1); });
    return set.release();
}

FBL_BitSet* FBL_LogicalPage::CollectBits(const FBL_RangePosition& left, const FBL_RangePosition& right,
                                         uint32_t maxRecord) {
    std::unique_ptr<FBL_BitSet> set(new FBL_BitSet(maxRecord));
    TakeRange(left, right, [&](uint32_t record) { set->Append(record); });
    return set.release();
}

bool FBL_LogicalPage::FirstRecord(uint32_t* record) {
    std::unique_ptr<FBL_ArraySet> set(FirstRecords(1));
    if (record) *record = set->GetItem(1);
    return set->GetCount() != 0;
}

bool FBL_LogicalPage::LastRecord(uint32_t* record) {
    std::unique_ptr<FBL_ArraySet> set(LastRecords(1));
    if (record) *record = set->GetItem(1);
    return set->GetCount() != 0;
}

FBL_ArraySet* FBL_LogicalPage::FirstRecords(uint32_t n) {
    std::unique_ptr<FBL_ArraySet> set(new FBL_ArraySet(n));
    const uint32_t logical = LogicalCount();
    // Later pages are not loaded once n records are found. Within a page the visit cannot be
    // stopped, so the visitor itself drops the surplus.
    for (uint32_t p = 1; p <= logical && set->GetCount() < n; ++p) {
        Load(p);
        VisitItems(0, 0xFFFFFFFFu, [&](const uint8_t*, uint32_t record) {
            if (set->GetCount() < n) set->AppendItems(&record, 1);
        });
    }
    return set.release();
}

// Returns records from the highest key down. Pages are visited forwards, so each page's records
// are gathered first and taken from the back: pages with 4, 9 and 2, 7, 5 give 5, 7, 2, 9 for n =
// 4.
FBL_ArraySet* FBL_LogicalPage::LastRecords(uint32_t n) {
    std::unique_ptr<FBL_ArraySet> set(new FBL_ArraySet(n));
    std::vector<uint32_t> page;
    // The test p >= 1 stops the unsigned counter before it wraps and covers an index without
    // pages.
    for (uint32_t p = LogicalCount(); p >= 1 && set->GetCount() < n; --p) {
        Load(p);
        page.clear();
        VisitItems(0, 0xFFFFFFFFu, [&](const uint8_t*, uint32_t record) { page.push_back(record); });
        for (auto it = page.rbegin(); it != page.rend() && set->GetCount() < n; ++it) {
            uint32_t record = *it;
            set->AppendItems(&record, 1);
        }
    }
    return set.release();
}

// Merges the set with the range in one pass, which requires both the members and the keys' leading
// numbers to ascend. Members 3, 7 and keys 2, 3, 3, 5, 7 yield the records of both 3s and of the
// 7.
FBL_ArraySet* FBL_LogicalPage::CollectBySet(const FBL_ArraySet& set, const FBL_RangePosition& left,
                                            const FBL_RangePosition& right) {
    std::unique_ptr<FBL_ArraySet> out(new FBL_ArraySet());
    // Keys shorter than a record number hold none.
    if (mKeyLength < 4) return out.release();
    const uint32_t* member = set.GetBegin();
    const uint32_t* end = set.GetEnd();
    WalkRange(left, right, [&](const uint8_t* key, uint32_t record) {
        // Items handed over without a key cannot match a member and are skipped.
        if (!key) return;
        uint32_t leading = fbl::Load32(key);
        // Members below the key's number have no key; equal keys repeat, so
        // the cursor stays on a member while keys match it.
        while (member != end && *member < leading) ++member;
        if (member != end && *member == leading) out->AppendItems(&record, 1);
    });
    return out.release();
}
