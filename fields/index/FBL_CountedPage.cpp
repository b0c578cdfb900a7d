/*
 * Stores each distinct key of a page once with the count of its records, and packs the records
 * from the page's end towards the keys. An insertion finds its page by (value, record) order, then
 * the item inside the page; the item's offset and whether it was found stay in the object, and the
 * item operations work from that state, so a search or SetCurrent must come before them. A full
 * page is split between keys or, when one key fills it, continued as a run marked in the
 * inventory. Lookups and ranges borrow the current record as the low or high end of a key.
 */
#include "fields/index/FBL_CountedPage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_Exception.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"

FBL_CountedPage::FBL_CountedPage(FBL_SecondaryIndex* index) : FBL_CountedPage(index, kHeaderSize) {}

// Derived kinds with a longer header come in here. With the 4-byte header and a 1,024-byte page,
// keys of up to 502 bytes pass the check: 2 * (502 + 8) = 1,020.
FBL_CountedPage::FBL_CountedPage(FBL_SecondaryIndex* index, uint16_t headerSize)
    : FBL_LogicalPage(index, headerSize), mItemSize(static_cast<uint16_t>(mKeyLength + 4)) {
    // Two keys with a record each fit, so that a split leaves both sides
    // with something.
    if (2 * (uint64_t{mKeyLength} + 8) > index->GetPageSize() - headerSize) FBL_RaiseAssertion();
}

FBL_CountedPage::~FBL_CountedPage() { Release(); }

// ---------------------------------------------------------------- layout

uint32_t FBL_CountedPage::Keys(const uint8_t* b) { return fbl::Load16(b); }
uint32_t FBL_CountedPage::Records(const uint8_t* b) { return fbl::Load16(b + 2); }
void FBL_CountedPage::SetKeys(uint8_t* b, uint32_t n) { fbl::Store16(b, static_cast<uint16_t>(n)); }
void FBL_CountedPage::SetRecords(uint8_t* b, uint32_t n) { fbl::Store16(b + 2, static_cast<uint16_t>(n)); }

uint32_t FBL_CountedPage::KeyLength(const uint8_t*, uint32_t) const { return mKeyLength; }

uint32_t FBL_CountedPage::KeyBytes(const uint8_t* b) const { return Keys(b) * uint32_t{mItemSize}; }

uint32_t FBL_CountedPage::NewKeyLength() { return mKeyLength; }

void FBL_CountedPage::WriteNewKey(uint8_t* p) { Field()->WriteKey(p); }

uint32_t FBL_CountedPage::CountOf(const uint8_t* b, uint32_t offset) const {
    return fbl::Load32(ItemAt(b, offset) + KeyLength(b, offset));
}

void FBL_CountedPage::SetCountOf(uint8_t* b, uint32_t offset, uint32_t n) const {
    fbl::Store32(ItemAt(b, offset) + KeyLength(b, offset), n);
}

// Record 0 lies at the highest address: in a 1,024-byte page it is at 1,020, record 1 at 1,016.
// Later records therefore lie lower in memory, which is why the moves in InsertItem and RemoveItem
// start at the lowest slot.
uint32_t FBL_CountedPage::RecordAt(const uint8_t* b, uint32_t j) const {
    return fbl::Load32(b + GetPageSize() - 4 * (j + 1));
}

void FBL_CountedPage::SetRecordAt(uint8_t* b, uint32_t j, uint32_t record) const {
    fbl::Store32(b + GetPageSize() - 4 * (j + 1), record);
}

uint32_t FBL_CountedPage::OffsetOf(const uint8_t*, uint32_t n) const { return n * uint32_t{mItemSize}; }

uint32_t FBL_CountedPage::RecordStart(const uint8_t* b, uint32_t offset) const {
    // Callers have checked the page (Check) or made the copy from one.
    uint32_t start = 0;
    // Adds up the counts of the items before offset. With 8-byte items counting 2, 3 and 1
    // records, offset 16 gives 5, the index of the third key's first record.
    for (uint32_t o = 0; o < offset;) {
        uint32_t length = KeyLength(b, o);
        start += fbl::Load32(ItemAt(b, o) + length);
        o += length + 4;
    }
    return start;
}

uint32_t FBL_CountedPage::LastOffset(const uint8_t* b) const {
    uint32_t k = Keys(b);
    return k == 0 ? 0 : OffsetOf(b, k - 1);
}

// Walks the items in 64-bit sums, so that a damaged count cannot wrap around and seem to fit.
bool FBL_CountedPage::CountsFit(const uint8_t* b) const {
    const uint64_t size = GetPageSize();
    const uint32_t k = Keys(b);
    const uint32_t r = Records(b);
    uint64_t offset = 0;
    uint64_t total = 0;
    uint64_t last = 0;
    for (uint32_t i = 0; i < k; ++i) {
        // At least one byte of the item must lie in the page before KeyLength may look at it; a
        // derived kind reads the length from there.
        if (mHeaderSize + offset + 1 > size) return false;
        last = offset;
        const uint8_t* at = ItemAt(b, static_cast<uint32_t>(offset));
        uint32_t length = KeyLength(b, static_cast<uint32_t>(offset));
        if (mHeaderSize + offset + length + 4 > size) return false;
        total += fbl::Load32(at + length);
        offset += length + 4;
    }
    // The walk must end where KeyBytes says, with its last item where LastOffset says. Derived
    // kinds may take both from the header instead of computing them, so this ties the header to
    // the items.
    if (offset != KeyBytes(b) || last != LastOffset(b)) return false;
    return mHeaderSize + offset + 4 * uint64_t{r} <= size && total == r;
}

bool FBL_CountedPage::HeaderFits(const uint8_t* b) const {
    const uint64_t size = GetPageSize();
    const uint32_t k = Keys(b);
    const uint64_t used = KeyBytes(b);
    if (mHeaderSize + used + 4 * uint64_t{Records(b)} > size) return false;
    if (k == 0) return used == 0 && LastOffset(b) == 0;
    // Every item takes at least 5 bytes.
    const uint64_t last = LastOffset(b);
    // These bounds come before ItemSize below, which reads the page at the last item's offset.
    if (5 * uint64_t{k} > used || last + 5 > used) return false;
    return last + ItemSize(b, static_cast<uint32_t>(last)) == used;
}

// Does the full walk once per page taken and notes the result on the page as well, so that a later
// Parse of the same page can skip both checks.
void FBL_CountedPage::Check() {
    if (mChecked) return;
    if (!CountsFit(Bytes())) throw xFBL_SXCorrupted(fbl::kIndexCorrupted);
    mChecked = 1;
    SetPageChecked();
}

void FBL_CountedPage::Parse() {
    // A page checked whole since it was read needs no check again.
    mChecked = IsPageChecked() ? 1 : 0;
    if (!mChecked && !HeaderFits(Bytes())) throw xFBL_SXCorrupted(fbl::kIndexCorrupted);
    // An item position belongs to one page, so taking a page drops the position left from the
    // previous one.
    SetCurrent(0, 0, false);
}

// When found is false, offset is the place where the value's key would be inserted, not an item
// that holds it.
void FBL_CountedPage::SetCurrent(uint32_t offset, uint32_t number, bool found) {
    mItem = offset;
    mItemNumber = number;
    mFound = found ? 1 : 0;
}

uint32_t FBL_CountedPage::GetKeyCount() const { return Keys(Bytes()); }
uint32_t FBL_CountedPage::GetRecordCount() const { return Records(Bytes()); }
const uint8_t* FBL_CountedPage::GetKey(uint32_t offset) const { return ItemAt(Bytes(), offset); }
uint32_t FBL_CountedPage::GetItemCount(uint32_t offset) const { return CountOf(Bytes(), offset); }
uint32_t FBL_CountedPage::GetPageRecord(uint32_t j) const { return RecordAt(Bytes(), j); }

bool FBL_CountedPage::IsInRun() { return mLogical != 0 && mIndex->GetInventory().IsInRun(mLogical); }

// ---------------------------------------------------------------- byte order

void FBL_CountedPage::SwapPage(bool toNative) {
    uint8_t* b = mData;
    const uint32_t size = GetPageSize();
    // The counts steer the walk below, so they are swapped before it on the way in and after it on
    // the way out; in between they must be in native order.
    if (toNative) {
        fbl::Store16(b, fbl::Swap16(fbl::Load16(b)));
        fbl::Store16(b + 2, fbl::Swap16(fbl::Load16(b + 2)));
        SwapHeaderWords(b);
    }
    // Counts are bounded by the page, so that a damaged page is swapped
    // harmlessly and then refused by Parse.
    const uint32_t k = Keys(b);
    // A 1,024-byte page with a 4-byte header gives at most 255 slots, whatever the stored count
    // says.
    const uint32_t r = std::min<uint32_t>(Records(b), (size - mHeaderSize) / 4);
    uint32_t offset = 0;
    for (uint32_t i = 0; i < k; ++i) {
        if (mHeaderSize + offset + 1 > size) break;
        uint32_t length = KeyLength(b, offset);
        if (mHeaderSize + offset + length + 4 > size) break;
        uint8_t* item = ItemAt(b, offset);
        SwapKey(item, toNative);
        fbl::Store32(item + length, fbl::Swap32(fbl::Load32(item + length)));
        offset += length + 4;
    }
    for (uint32_t j = 0; j < r; ++j) {
        uint8_t* p = b + size - 4 * (j + 1);
        fbl::Store32(p, fbl::Swap32(fbl::Load32(p)));
    }
    if (!toNative) {
        SwapHeaderWords(b);
        fbl::Store16(b, fbl::Swap16(fbl::Load16(b)));
        fbl::Store16(b + 2, fbl::Swap16(fbl::Load16(b + 2)));
    }
}

void FBL_CountedPage::SwapToNative() {
    if (mData) SwapPage(true);
    FBL_PhysicalPage::SwapToNative();
}

void FBL_CountedPage::SwapToFile() {
    if (mData) SwapPage(false);
    FBL_PhysicalPage::SwapToFile();
}

// ---------------------------------------------------------------- searching

int32_t FBL_CountedPage::CompareItem(uint32_t offset) const {
    // Positive when the current value lies above the key, negative when below, 0 when equal.
    return Field()->CompareWithCurrent(ItemAt(Bytes(), offset));
}

// The page's last record belongs to its last key, so the two ends give the first and last pairs.
// For key 5 with records 10, 20 and key 7 with 3, 9: (5, 4) gives -1, (7, 5) gives 0 and (7, 12)
// gives 1.
int16_t FBL_CountedPage::CompareKey() {
    const uint8_t* b = Bytes();
    const uint32_t k = Keys(b);
    const uint32_t r = Records(b);
    if (k == 0) return 0;
    int32_t c = CompareItem(0);
    if (c < 0 || (c == 0 && r != 0 && mRecord < RecordAt(b, 0))) return -1;
    c = CompareItem(LastOffset(b));
    if (c > 0 || (c == 0 && r != 0 && mRecord > RecordAt(b, r - 1))) return 1;
    return 0;
}

bool FBL_CountedPage::ReadFence(Fence* fence, uint8_t* firstKey, uint8_t* lastKey) {
    const uint8_t* b = Bytes();
    if (!HeaderFits(b)) return false;
    const uint32_t k = Keys(b);
    const uint32_t r = Records(b);
    fence->keys = k;
    fence->records = r;
    if (k == 0) return true;
    const uint64_t size = GetPageSize();
    const uint32_t lastOffset = LastOffset(b);
    const uint32_t firstLength = KeyLength(b, 0);
    const uint32_t lastLength = KeyLength(b, lastOffset);
    // Neither copy may exceed the key length. HeaderFits has already bounded the last item by the
    // page, but not the first key, so that one is tested here.
    if (firstLength > mKeyLength || lastLength > mKeyLength || mHeaderSize + uint64_t{firstLength} > size) return false;
    std::memcpy(firstKey, ItemAt(b, 0), firstLength);
    std::memcpy(lastKey, ItemAt(b, lastOffset), lastLength);
    // Without records the two record fields stay unset; CompareFence looks at fence.records before
    // it uses them.
    if (r != 0) {
        fence->firstRecord = RecordAt(b, 0);
        fence->lastRecord = RecordAt(b, r - 1);
    }
    return true;
}

int16_t FBL_CountedPage::CompareFence(const Fence& fence, const uint8_t* firstKey, const uint8_t* lastKey) {
    // As CompareKey.
    if (fence.keys == 0) return 0;
    FBL_IndexKeys* field = Field();
    int32_t c = field->CompareWithCurrent(firstKey);
    if (c < 0 || (c == 0 && fence.records != 0 && mRecord < fence.firstRecord)) return -1;
    c = field->CompareWithCurrent(lastKey);
    if (c > 0 || (c == 0 && fence.records != 0 && mRecord > fence.lastRecord)) return 1;
    return 0;
}

// Computes item offsets by multiplication, which works as the items here are equally long. With
// keys 10, 20, 30 and value 20 the number is 1, or 2 with above; value 35 gives kNone and 3.
void FBL_CountedPage::Seek(bool above, uint32_t* offset, uint32_t* number) {
    const uint32_t k = Keys(Bytes());
    uint32_t lo = 0;
    uint32_t hi = k;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        int32_t c = CompareItem(mid * uint32_t{mItemSize});
        if (above ? c < 0 : c <= 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    *number = lo;
    *offset = lo < k ? lo * uint32_t{mItemSize} : kNone;
}

bool FBL_CountedPage::SearchInPage() {
    Check();
    const uint8_t* b = Bytes();
    if (IsInRun()) {
        // A run page holds one key.
        SetCurrent(0, 0, Keys(b) != 0 && CompareItem(0) == 0);
        return mFound != 0;
    }
    uint32_t offset = 0;
    uint32_t number = 0;
    Seek(false, &offset, &number);
    if (offset == kNone) {
        // kNone is no place to insert at, so the end of the key area becomes the current item: a
        // new key goes behind the last one.
        SetCurrent(KeyBytes(b), number, false);
        return false;
    }
    SetCurrent(offset, number, CompareItem(offset) == 0);
    return mFound != 0;
}

// Overwrites the current record and leaves it so. FindFirst, PositionFrom and PositionTo save it
// before and put it back after.
void FBL_CountedPage::SeekPair(uint32_t record) {
    mRecord = record;
    FBL_LogicalPage::FindPage();
}

// Corrects the page found by pair order, so that a key stays out of another key's run and does not
// come to lie on two separate pages. It may insert a page, so it is for insertions, not for
// lookups.
void FBL_CountedPage::FindPage() {
    FBL_LogicalPage::FindPage();
    const uint32_t c = mLogical;
    // An empty page takes the value whatever its neighbours hold.
    if (Keys(Bytes()) == 0) return;
    FBL_InventoryPage& inventory = mIndex->GetInventory();
    if (inventory.IsInRun(c)) {
        int32_t r = CompareItem(0);
        if (r == 0) return;
        if (r > 0) {
            // Behind a run of a smaller key: the next page takes the value
            // unless it is a run of another key.
            if (c < mBucket->mLast) {
                // Say the value is 7 behind a run of 5. If the next page begins with 9 and is no
                // run, it stays loaded and takes 7; if it is a run of 9, a new page goes between
                // the two runs.
                Load(c + 1);
                if (Keys(Bytes()) == 0 || !inventory.IsInRun(c + 1) || CompareItem(0) == 0) return;
            }
            InsertNewPage(c + 1);
        } else {
            // Before a run that begins the bucket.
            InsertNewPage(c);
        }
        SetCurrent(0, 0, false);
        return;
    }
    // A key that begins the next page (as a run or not) takes its records
    // there, also those below the key's first record.
    if (c < mBucket->mLast && CompareItem(LastOffset(Bytes())) > 0) {
        // Suppose page c ends with key 5 and page c + 1 begins with (7, 40). The pair (7, 12)
        // sorts between them, and storing it on page c would leave key 7 on both pages.
        Load(c + 1);
        if (Keys(Bytes()) != 0 && CompareItem(0) == 0) return;
        Load(c);
    }
}

// Record 0 is not above any record number, so the search aims at the start of the value's records,
// which matters when they fill a run.
void FBL_CountedPage::FindPageForLookup() { SeekPair(0); }

// Uses the plain pair search: the pair to remove should lie within its page's first and last
// pairs, and a removal must not create pages as FindPage can.
void FBL_CountedPage::FindPageForRemove() { FBL_LogicalPage::FindPage(); }

bool FBL_CountedPage::LowerBound(bool inclusive, uint32_t* page, uint32_t* offset) {
    // Inclusive aims in front of the value's first record, exclusive behind its last possible one,
    // so that a whole run of the value is passed over.
    SeekPair(inclusive ? 0 : 0xFFFFFFFFu);
    Check();
    uint32_t number = 0;
    Seek(!inclusive, offset, &number);
    *page = mLogical;
    if (*offset == kNone) {
        // Every key of the page sorts before: the next page's first key.
        *page = mLogical + 1;
        *offset = 0;
        // The next page may belong to a later bucket. That suits a range, while FindFirst has to
        // compare the page with mBucket->mLast.
        if (*page > LogicalCount()) return false;
    }
    return true;
}

// Answers whether the value is there and how many records it has, without changing the current
// record. The page held afterwards may be another one, for a run its last.
bool FBL_CountedPage::FindFirst(uint32_t* count) {
    const uint32_t saved = mRecord;
    uint32_t page = 0;
    uint32_t offset = 0;
    bool found = false;
    uint32_t total = 0;
    if (LowerBound(true, &page, &offset) && page <= mBucket->mLast) {
        Load(page);
        Check();
        if (Keys(Bytes()) != 0 && CompareItem(offset) == 0) {
            found = true;
            FBL_InventoryPage& inventory = mIndex->GetInventory();
            if (inventory.IsInRun(page)) {
                // Each page of a run counts its own records, so the total is their sum: pages with
                // 250, 254 and 31 records give 535.
                uint32_t end = inventory.FindRunEnd(page);
                for (uint32_t p = page; p <= end; ++p) {
                    Load(p);
                    Check();
                    if (Keys(Bytes()) != 0) total += CountOf(Bytes(), 0);
                }
            } else {
                total = CountOf(Bytes(), offset);
            }
        }
    }
    mRecord = saved;
    if (count) *count = total;
    return found;
}

// ---------------------------------------------------------------- items

uint32_t FBL_CountedPage::FreeSpace() {
    const uint8_t* b = Bytes();
    uint64_t used = mHeaderSize + uint64_t{KeyBytes(b)} + 4 * uint64_t{Records(b)};
    uint32_t size = GetPageSize();
    return used >= size ? 0 : static_cast<uint32_t>(size - used);
}

uint32_t FBL_CountedPage::NeededSpace() {
    // A found key needs a record slot; a new one also needs its key and a 4-byte count, so a
    // 4-byte key takes 12 bytes. The answer depends on the last search in this page.
    if (mFound) return 4;
    return NewKeyLength() + 8;
}

// Gives the first place whose record is not below the given one. For records 10, 20, 30 from index
// 5, record 20 gives 6, 25 gives 7 and 40 gives 8, one past the key's records; callers must test
// for that before comparing.
uint32_t FBL_CountedPage::RecordPlace(const uint8_t* b, uint32_t first, uint32_t n, uint32_t record) const {
    uint32_t lo = first;
    uint32_t hi = first + n;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (RecordAt(b, mid) < record)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void FBL_CountedPage::InsertItem() {
    Check();
    uint8_t* b = Bytes();
    const uint32_t size = GetPageSize();
    uint32_t k = Keys(b);
    uint32_t r = Records(b);
    mIndex->BeginChange();
    if (!mFound) {
        // A new key at the current item.
        uint32_t length = NewKeyLength();
        uint32_t item = length + 4;
        // Taken before SetKeys, as KeyBytes follows from the key count and would already include
        // the new item.
        uint32_t used = KeyBytes(b);
        if (FreeSpace() < item + 4 || mItem > used) FBL_RaiseAssertion();
        uint8_t* at = ItemAt(b, mItem);
        std::memmove(at + item, at, used - mItem);
        WriteNewKey(at);
        // The new key starts with no records; the common path below then adds the record and
        // raises the count to 1.
        fbl::Store32(at + length, 0);
        SetKeys(b, ++k);
        KeyAreaChanged(b);
        mFound = 1;
    } else if (FreeSpace() < 4) {
        FBL_RaiseAssertion();
    }
    uint32_t start = RecordStart(b, mItem);
    uint32_t n = CountOf(b, mItem);
    uint32_t place = RecordPlace(b, start, n, mRecord);
    if (place < start + n && RecordAt(b, place) == mRecord) {
        // Stored already: nothing to do (a key item made above always has
        // no records, so nothing was made either).
        mStored = 0;
        return;
    }
    // Records from place on move one slot down the page.
    uint8_t* low = b + size - 4 * r;
    // With 1,024 bytes, r = 3 and place = 1, the 8 bytes at 1,012 move to 1,008, which frees the
    // slot at 1,016 for record 1.
    std::memmove(low - 4, low, 4 * size_t{r - place});
    SetRecordAt(b, place, mRecord);
    SetRecords(b, r + 1);
    SetCountOf(b, mItem, n + 1);
    mStored = 1;
    Changed();
}

void FBL_CountedPage::InitFirstItem() {
    mIndex->BeginChange();
    uint8_t* b = Bytes();
    SetKeys(b, 0);
    SetRecords(b, 0);
    // The cleared found state makes InsertItem create the key item as well as the record.
    SetCurrent(0, 0, false);
    InsertItem();
}

void FBL_CountedPage::RemoveItem() {
    // The key must be there with this very record: anything else means the
    // index and its table disagree.
    if (!SearchInPage()) throw xFBL_SXCorrupted(fbl::kIndexCorrupted);
    uint8_t* b = Bytes();
    const uint32_t size = GetPageSize();
    const uint32_t k = Keys(b);
    const uint32_t r = Records(b);
    uint32_t start = RecordStart(b, mItem);
    uint32_t n = CountOf(b, mItem);
    uint32_t place = RecordPlace(b, start, n, mRecord);
    if (place >= start + n || RecordAt(b, place) != mRecord) throw xFBL_SXCorrupted(fbl::kIndexCorrupted);
    mIndex->BeginChange();
    uint8_t* low = b + size - 4 * r;
    // Closes the gap by moving the later records one slot up the page; the lowest slot is then
    // free and cleared.
    std::memmove(low + 4, low, 4 * size_t{r - 1 - place});
    std::memset(low, 0, 4);
    SetRecords(b, r - 1);
    if (n == 1) {
        // The key's last record here: its item goes (also in a run page,
        // which is then empty and removed).
        uint32_t item = ItemSize(b, mItem);
        // Read before the key count drops, because both moves below need the old end of the key
        // area.
        uint32_t used = KeyBytes(b);
        uint8_t* at = ItemAt(b, mItem);
        std::memmove(at, at + item, used - mItem - item);
        std::memset(ItemAt(b, used - item), 0, item);
        SetKeys(b, k - 1);
        KeyAreaChanged(b);
        mFound = 0;
    } else {
        SetCountOf(b, mItem, n - 1);
    }
    Changed();
}

// ---------------------------------------------------------------- splits and merges

bool FBL_CountedPage::IsNearlyEmpty() {
    if (!FBL_LogicalPage::IsNearlyEmpty()) return false;
    FBL_InventoryPage& inventory = mIndex->GetInventory();
    // A lone page merges into a lone predecessor; a run's later page into
    // the page before it in the run (records only), so that a run that
    // lost most of its records shrinks back.
    if (!inventory.IsInRun(mLogical)) return !inventory.IsInRun(mLogical - 1);
    // The run's first page stays out, since the page before it belongs to other keys. In a run
    // over pages 3 to 5, pages 4 and 5 can merge backwards.
    return !inventory.IsRunStart(mLogical);
}

void FBL_CountedPage::SplitPage() {
    Check();
    // Splitting this page would spread its one key over a run without making a place for the
    // value.
    if (Keys(Bytes()) == 1 && !IsInRun()) {
        // A lone key that the value is not: a page of its own beside it.
        int32_t r = CompareItem(0);
        if (r != 0) {
            InsertNewPage(r > 0 ? mLogical + 1 : mLogical);
            SetCurrent(0, 0, false);
            return;
        }
    }
    FBL_LogicalPage::SplitPage();
}

bool FBL_CountedPage::IsAfterBucketEnd() {
    // After everything: a new page, not a split. A page of one key (or of
    // a run) continues the key's run; a page of several keys only takes a
    // new page for a value above its last key, as a key that is not a run
    // never continues on another page.
    const uint8_t* b = Bytes();
    const uint32_t k = Keys(b);
    if (k == 0 || CompareKey() <= 0) return false;
    if (k == 1 || IsInRun()) return true;
    // With last pair (7, 9), the pair (7, 12) sorts behind the page but has key 7, so the page is
    // split instead. Value 8 gets a new page, provided this is the bucket's last.
    return mBucket && mLogical == mBucket->mLast && CompareItem(LastOffset(b)) > 0;
}

void FBL_CountedPage::AppendEmptyPage() {
    const uint32_t c = mLogical;
    uint8_t* b = Bytes();
    FBL_InventoryPage& inventory = mIndex->GetInventory();
    // A single key equal to the value is continued; in other cases the new page stays empty for
    // the value's own key.
    const bool run = Keys(b) == 1 && CompareItem(0) == 0;
    if (!run) {
        InsertNewPage(c + 1);
        SetCurrent(0, 0, false);
        return;
    }
    // The key continues on a new page of its run.
    uint32_t length = KeyLength(b, 0);
    // Copied out because InsertNewPage makes another page current, and the key is needed there.
    std::vector<uint8_t> key(ItemAt(b, 0), ItemAt(b, 0) + length);
    if (!inventory.IsInRun(c)) inventory.MarkRunStart(c);
    InsertNewPage(c + 1);
    b = Bytes();
    std::memcpy(ItemAt(b, 0), key.data(), length);
    fbl::Store32(ItemAt(b, 0) + length, 0);
    SetKeys(b, 1);
    SetRecords(b, 0);
    KeyAreaChanged(b);
    inventory.MarkInRun(c + 1);
    Changed();
    // The key item is already in place with a count of 0, so InsertItem adds just the record.
    SetCurrent(0, 0, true);
}

// Moves the upper part of the copy to the new page and clears it in the copy. The answer is 1 when
// the current pair belongs on page c, 2 when it belongs on the new page.
int FBL_CountedPage::SplitMove(uint8_t* copy) {
    // The current page is the new, zeroed page c + 1; the copy is page c.
    const uint32_t size = GetPageSize();
    uint8_t* b = Bytes();
    const uint32_t c = mLogical - 1;
    const uint32_t k = Keys(copy);
    const uint32_t r = Records(copy);
    FBL_InventoryPage& inventory = mIndex->GetInventory();
    int answer = 1;
    if (k == 1) {
        // One key: its records are shared out, the pages form a run.
        uint32_t keep = (r + 1) / 2;
        uint32_t moved = r - keep;
        uint32_t length = KeyLength(copy, 0);
        std::memcpy(ItemAt(b, 0), ItemAt(copy, 0), length);
        fbl::Store32(ItemAt(b, 0) + length, moved);
        for (uint32_t j = 0; j < moved; ++j) SetRecordAt(b, j, RecordAt(copy, keep + j));
        SetKeys(b, 1);
        SetRecords(b, moved);
        KeyAreaChanged(b);
        // The moved records are the highest-numbered ones, so their old slots start at the lowest
        // address used.
        std::memset(copy + size - 4 * r, 0, 4 * size_t{moved});
        SetRecords(copy, keep);
        SetCountOf(copy, 0, keep);
        if (!inventory.IsInRun(c)) inventory.MarkRunStart(c);
        inventory.MarkInRun(c + 1);
        answer = moved != 0 && mRecord >= RecordAt(b, 0) ? 2 : 1;
    } else {
        // Several keys: cut at the first key at which the keys before it
        // and their records take half the page.
        uint32_t offset = 0;
        uint32_t number = 0;
        uint64_t taken = 0;
        for (; number < k; ++number) {
            // At least one key stays, even if it alone takes half the page.
            if (number >= 1 && taken * 2 >= size) break;
            taken += ItemSize(copy, offset) + 4 * uint64_t{CountOf(copy, offset)};
            offset += ItemSize(copy, offset);
        }
        // At least one key moves too. With 4-byte keys of 10 and 200 records in a 1,024-byte page,
        // the first takes 48 bytes, short of half, and the loop runs off the end; the cut is then
        // put before the second key.
        if (number >= k) {
            number = k - 1;
            offset = OffsetOf(copy, number);
        }
        uint32_t used = KeyBytes(copy);
        // The cut falls between items, so a key keeps its records together, and this index divides
        // the records at the same place.
        uint32_t firstRecord = RecordStart(copy, offset);
        uint32_t movedRecords = r - firstRecord;
        std::memcpy(ItemAt(b, 0), ItemAt(copy, offset), used - offset);
        for (uint32_t j = 0; j < movedRecords; ++j) SetRecordAt(b, j, RecordAt(copy, firstRecord + j));
        SetKeys(b, k - number);
        SetRecords(b, movedRecords);
        KeyAreaChanged(b);
        std::memset(ItemAt(copy, offset), 0, used - offset);
        std::memset(copy + size - 4 * r, 0, 4 * size_t{movedRecords});
        SetKeys(copy, number);
        SetRecords(copy, firstRecord);
        KeyAreaChanged(copy);
        // Compares with the new page's first key. A value between the two pages stays on page c.
        answer = CompareItem(0) >= 0 ? 2 : 1;
    }
    SetCurrent(0, 0, false);
    return answer;
}

// Appends the copy behind the target's contents. Order holds only if the copied page directly
// follows the target, as nothing here is sorted again.
void FBL_CountedPage::MergeInto(const uint8_t* copy, uint32_t target) {
    Load(target);
    Check();
    uint8_t* b = Bytes();
    const uint32_t size = GetPageSize();
    const uint32_t k = Keys(b);
    const uint32_t r = Records(b);
    const uint32_t addedKeys = Keys(copy);
    const uint32_t addedRecords = Records(copy);
    const uint32_t used = KeyBytes(b);
    const uint32_t addedBytes = KeyBytes(copy);
    // The copy's key item is dropped in a run, so the size test leaves out its bytes; the target's
    // one count takes up the added records.
    if (mIndex->GetInventory().IsInRun(target)) {
        // Pages of one run: the records follow the target's, under its key.
        if (k != 1 || addedKeys != 1 || 4 * (uint64_t{r} + addedRecords) + used + mHeaderSize > size)
            FBL_RaiseAssertion();
        for (uint32_t j = 0; j < addedRecords; ++j) SetRecordAt(b, r + j, RecordAt(copy, j));
        SetRecords(b, r + addedRecords);
        SetCountOf(b, 0, CountOf(b, 0) + addedRecords);
        Changed();
        return;
    }
    if (uint64_t{mHeaderSize} + used + addedBytes + 4 * (uint64_t{r} + addedRecords) > size) FBL_RaiseAssertion();
    std::memcpy(ItemAt(b, used), ItemAt(copy, 0), addedBytes);
    for (uint32_t j = 0; j < addedRecords; ++j) SetRecordAt(b, r + j, RecordAt(copy, j));
    SetKeys(b, k + addedKeys);
    SetRecords(b, r + addedRecords);
    KeyAreaChanged(b);
    Changed();
}

// ---------------------------------------------------------------- ranges

FBL_RangePosition FBL_CountedPage::PositionFrom(bool inclusive) {
    const uint32_t saved = mRecord;
    uint32_t page = 0;
    uint32_t offset = 0;
    if (!mBucket->IsEmpty()) {
        if (!LowerBound(inclusive, &page, &offset)) page = 0;
    } else {
        page = mIndex->GetDirectory().NextFirstPageAbove(mBucket->mByte);
    }
    mRecord = saved;
    if (page == 0 || page > LogicalCount()) return FBL_RangePosition(FBL_RangePosition::kEnd);
    return FBL_RangePosition(page, static_cast<uint16_t>(offset));
}

FBL_RangePosition FBL_CountedPage::PositionTo(bool inclusive) {
    const uint32_t saved = mRecord;
    // Every key of a page.
    uint32_t offset = 0xFFFF;
    uint32_t page = 0;
    if (!mBucket->IsEmpty()) {
        // The last key not above (below) the value: the one before the
        // first key above (not below) it.
        SeekPair(inclusive ? 0xFFFFFFFFu : 0);
        Check();
        uint32_t first = 0;
        uint32_t number = 0;
        // With keys 10, 20, 30 and value 20, the number is 2 when inclusive, making key 20 the
        // last item, and 1 when exclusive, making it key 10. The offset is not used, so kNone does
        // no harm.
        Seek(inclusive, &first, &number);
        page = mLogical;
        // The page's first key is already past the limit, so the range ends with the whole page
        // before it; before page 1 that means kBegin.
        if (number == 0) {
            --page;
        } else {
            offset = OffsetOf(Bytes(), number - 1);
        }
    } else {
        uint32_t next = mIndex->GetDirectory().NextFirstPageAbove(mBucket->mByte);
        page = next != 0 ? next - 1 : LogicalCount();
    }
    mRecord = saved;
    if (page == 0) return FBL_RangePosition(FBL_RangePosition::kBegin);
    return FBL_RangePosition(page, static_cast<uint16_t>(offset));
}

// Both limits are inclusive item offsets, and each record is passed with its key.
void FBL_CountedPage::VisitItems(uint32_t from, uint32_t to, const ItemVisitor& visit) {
    Check();
    const uint8_t* b = Bytes();
    const uint32_t k = Keys(b);
    uint32_t offset = 0;
    uint32_t j = 0;
    for (uint32_t i = 0; i < k && offset <= to; ++i) {
        uint32_t n = CountOf(b, offset);
        if (offset >= from) {
            for (uint32_t m = 0; m < n; ++m) {
                visit(ItemAt(b, offset), RecordAt(b, j + m));
                // The visitor may not load pages; the bytes stay put.
            }
        }
        // Skipped items advance the record index too, as their records lie in the slots before.
        j += n;
        offset += ItemSize(b, offset);
    }
}

// Gives the slots as one block of memory. With 8-byte items counting 2, 3 and 4 records in a
// 1,024-byte page, from = to = 8 gives records 2 to 4: count 3 and low at 1,004. Reading upwards
// from low meets the records in falling order.
bool FBL_CountedPage::RecordSlots(uint32_t from, uint32_t to, const uint8_t** low, uint32_t* count) {
    Check();
    const uint8_t* b = Bytes();
    const uint32_t k = Keys(b);
    // Records first .. end - 1 of the page belong to the items from .. to.
    uint32_t first = 0;
    uint32_t end = 0;
    // The whole page needs no walk over its items.
    if (from == 0 && to >= KeyBytes(b)) {
        end = Records(b);
    } else {
        uint32_t offset = 0;
        uint32_t j = 0;
        bool started = false;
        for (uint32_t i = 0; i < k && offset <= to; ++i) {
            const uint32_t n = CountOf(b, offset);
            if (offset >= from) {
                if (!started) first = j;
                started = true;
                end = j + n;
            }
            j += n;
            offset += ItemSize(b, offset);
        }
        if (!started) first = end = 0;
    }
    *count = end - first;
    *low = b + GetPageSize() - 4 * size_t{end};
    return true;
}

// An upper bound that leaves the key items out of account: 255 for a 1,024-byte page with the
// 4-byte header.
uint32_t FBL_CountedPage::RecordsPerPage() const { return (GetPageSize() - mHeaderSize) / 4; }
