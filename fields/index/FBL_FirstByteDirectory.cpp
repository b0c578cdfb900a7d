/*
 * Maps each leading byte to the first logical page of its keys and gives a key operation the run
 * of pages it may search. SetBucketCount has to size the entries before Load can fill them; Update
 * follows each page that comes or goes and stores the changed tail through Save. A bucket position
 * attaches itself to the index's key page for its lifetime, so two of them must not overlap on one
 * index.
 */
#include "fields/index/FBL_FirstByteDirectory.h"

#include <algorithm>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_Exception.h"
#include "fields/index/FBL_LogicalPage.h"
#include "fields/index/FBL_SecondaryIndex.h"

FirstByteDirectory::FirstByteDirectory(FBL_SecondaryIndex* index) : mIndex(index) {}

void FirstByteDirectory::SetBucketCount(uint16_t buckets) {
    // At the limit, 256 entries of 4 bytes take 1,024 bytes, which end exactly at offset 2,048.
    if (buckets > kMaxBuckets) FBL_RaiseAssertion();
    mBucketCount = buckets;
    mByteSize = static_cast<uint16_t>(buckets * 4u);
    mEntries.assign(buckets, 0);
}

void FirstByteDirectory::Clear() { std::fill(mEntries.begin(), mEntries.end(), 0u); }

void FirstByteDirectory::Load() {
    if (mBucketCount == 0) return;
    std::vector<uint8_t> bytes(mByteSize);
    mIndex->SetPosition(kOffset);
    mIndex->Read(bytes.data(), mByteSize);
    bool swap = mIndex->NeedsSwap();
    uint32_t logical = mIndex->GetLogicalPageCount();
    uint32_t previous = 0;
    for (uint16_t b = 0; b < mBucketCount; ++b) {
        // With L = 9 the entries 0, 1, 0, 4, 9 pass; 0, 1, 4, 4 fail, since two buckets cannot
        // share a page.
        uint32_t e = fbl::Load32(bytes.data() + 4u * b, swap);
        // Non-zero entries name pages of the file and ascend strictly.
        if (e != 0 && (e > logical || e <= previous)) {
            Clear();
            throw xFBL_SXCorrupted(fbl::kIndexCorrupted);
        }
        if (e != 0) previous = e;
        mEntries[b] = e;
    }
    // Logical pages exist only behind a first page (page 1 when any).
    if (logical != 0 && mEntries[FirstNonEmpty()] != 1) {
        Clear();
        throw xFBL_SXCorrupted(fbl::kIndexCorrupted);
    }
}

// When no entry is set, Load reads entry 0 through this result, finds 0 instead of 1 and rejects
// pages that belong to no bucket.
uint16_t FirstByteDirectory::FirstNonEmpty() const {
    for (uint16_t b = 0; b < mBucketCount; ++b)
        if (mEntries[b] != 0) return b;
    return 0;
}

void FirstByteDirectory::Save(uint16_t b) {
    if (b >= mBucketCount) return;
    bool swap = mIndex->NeedsSwap();
    std::vector<uint8_t> bytes(4u * (mBucketCount - b));
    for (uint16_t k = b; k < mBucketCount; ++k) fbl::Store32(bytes.data() + 4u * (k - b), mEntries[k], swap);
    // For B = 256 and b = 250, six entries (24 bytes) go to offset 1,024 + 1,000 = 2,024.
    mIndex->SetPosition(kOffset + 4u * b);
    mIndex->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

bool FirstByteDirectory::IsEmpty(uint16_t b) const {
    if (mBucketCount == 0) return mIndex->GetLogicalPageCount() == 0;
    return GetEntry(b) == 0;
}

bool FirstByteDirectory::IsFirstPage(uint32_t n) const {
    if (mBucketCount == 0) return n == 1;
    for (uint32_t e : mEntries)
        if (e == n) return true;
    return false;
}

uint32_t FirstByteDirectory::NextFirstPageAbove(uint16_t b) const {
    for (uint32_t k = uint32_t{b} + 1; k < mBucketCount; ++k)
        if (mEntries[k] != 0) return mEntries[k];
    return 0;
}

void FirstByteDirectory::Update(uint16_t b, uint32_t page, bool inserted) {
    if (mBucketCount == 0 || b >= mBucketCount) return;
    // Entries 1, 0, 4 with page 4 inserted for bucket 1 become 1, 4, 5.
    if (mEntries[b] == 0 || page == 0) mEntries[b] = page;
    for (uint16_t k = b + 1; k < mBucketCount; ++k) {
        // An empty bucket has to stay 0; lowering it would wrap to 0xFFFFFFFF.
        if (mEntries[k] == 0) continue;
        mEntries[k] = inserted ? mEntries[k] + 1 : mEntries[k] - 1;
    }
    Save(b);
}

// ---------------------------------------------------------------- bucket position

FBL_BucketPosition::FBL_BucketPosition(FBL_SecondaryIndex* index, bool create) : mIndex(index) {
    FBL_LogicalPage* page = index->GetKeyPage();
    FirstByteDirectory& directory = index->GetDirectory();
    const uint16_t buckets = directory.GetBucketCount();
    mByte = buckets == 0 ? 0 : index->GetField()->GetFirstByte();
    if (buckets != 0 && mByte >= buckets) throw xFBL_SXCorrupted(fbl::kIndexCorrupted);
    const uint32_t logical = index->GetLogicalPageCount();
    // Attached before the page is made, because InsertNewPage takes the bucket's byte from here
    // and asserts without a bucket.
    page->SetBucket(this);
    try {
        if (directory.IsEmpty(mByte)) {
            mCreated = 1;
            if (create) {
                uint32_t at = 1;
                if (buckets != 0) {
                    at = directory.NextFirstPageAbove(mByte);
                    if (at == 0) at = logical + 1;
                }
                page->InsertNewPage(at);
                mFirst = mLast = at;
            }
        } else {
            mFirst = buckets == 0 ? 1 : directory.GetEntry(mByte);
            uint32_t next = buckets == 0 ? 0 : directory.NextFirstPageAbove(mByte);
            // An entry of 4 with the next non-empty bucket at 9 gives pages 4 to 8.
            mLast = next != 0 ? next - 1 : logical;
            if (mFirst == 0 || mFirst > mLast || mLast > logical) throw xFBL_SXCorrupted(fbl::kIndexCorrupted);
        }
    } catch (...) {
        // The destructor does not run when the constructor throws, so the page would keep a
        // pointer to a dead object.
        page->SetBucket(nullptr);
        throw;
    }
}

FBL_BucketPosition::~FBL_BucketPosition() {
    if (FBL_LogicalPage* page = mIndex->GetKeyPage()) page->SetBucket(nullptr);
}
