// The first-byte directory of a secondary index, the bucket position through
// which every key operation finds its run of pages, and the range-scan
// position that marks one end of a range.
//
// Stored directory: bytes 1,024 .. 1,024 + 4 * B - 1 of the index file, one
// u32 per bucket in the database's byte order (B = the field's bucket count,
// at most 256): 0 when no key has that leading byte, else the logical page
// number of the bucket's first page. Bytes behind it up to 2,048 are zero.
//
// Invariants a change must keep:
// - The pages of one bucket are contiguous logical pages, and buckets follow
//   one another in leading-byte order, so the non-zero entries ascend
//   strictly with the bucket number. A bucket's last page is one before the
//   first page of the next non-empty bucket above it, or the last logical
//   page (L) when there is none.
// - Inserting or removing a page of bucket b shifts the first pages of every
//   later non-empty bucket by one (Update); the bucket's own entry keeps its
//   number (a page inserted at the bucket's first page takes that number).
// - With B = 0 (keys without a leading byte) the index is one bucket,
//   logical pages 1 .. L, and nothing is stored.
// An entry that breaks these (past L, not ascending, a bucket whose first
// page lies behind its last) is a damaged index: xFBL_SXCorrupted (370).
//
// Ownership: the directory is held by value by its index; a bucket position
// lives on the stack of one key operation; range positions are values.
// Threads: the index's caller's thread.
#ifndef OSTROVANE_FIELDS_FBL_FIRSTBYTEDIRECTORY_H
#define OSTROVANE_FIELDS_FBL_FIRSTBYTEDIRECTORY_H

#include <cstdint>
#include <vector>

class FBL_SecondaryIndex;

class FirstByteDirectory {
public:
    static constexpr uint32_t kOffset = 1024;
    static constexpr uint16_t kMaxBuckets = 256;

    // B entries, all 0; the bucket count is set by the index (SetBucketCount)
    // once it knows its field.
    explicit FirstByteDirectory(FBL_SecondaryIndex* index);

    // B entries of 0 (none for B = 0). More than 256 buckets raise 307.
    void SetBucketCount(uint16_t buckets);
    uint16_t GetBucketCount() const { return mBucketCount; }
    uint16_t GetByteSize() const { return mByteSize; }

    // All entries 0 (in memory).
    void Clear();
    // Reads the entries from the file and checks them against the logical
    // page count: an entry past L, or entries that do not ascend, raise 370.
    void Load();
    // Writes the entries from bucket b to the end (in the file's order).
    void Save(uint16_t b);

    uint32_t GetEntry(uint16_t b) const { return b < mBucketCount ? mEntries[b] : 0; }
    // Entry b is 0; with B = 0, the index has no logical pages.
    bool IsEmpty(uint16_t b) const;
    // Some entry equals n; with B = 0, n is 1.
    bool IsFirstPage(uint32_t n) const;
    // The first page of the nearest non-empty bucket above b; 0 when none.
    uint32_t NextFirstPageAbove(uint16_t b) const;
    // Nothing when B is 0. Entry b becomes page when it is 0 or page is 0
    // (so a page never replaces an existing first page, and 0 empties the
    // bucket); every later non-zero entry rises by 1 when a page was
    // inserted, else falls by 1. Then Save (b).
    void Update(uint16_t b, uint32_t page, bool inserted);

private:
    // The lowest bucket with a page (0 when none).
    uint16_t FirstNonEmpty() const;

    FBL_SecondaryIndex* mIndex;
    std::vector<uint32_t> mEntries;
    uint16_t mByteSize = 0;
    uint16_t mBucketCount = 0;
};

// The bucket of the field's current value, for one key operation. The
// index's key page uses it (first and last page bound its searches) from
// construction to destruction.
class FBL_BucketPosition {
public:
    // The leading byte of the field's current value. An empty bucket is made
    // when create is set: a new logical page at the place where the bucket
    // belongs (the first page of the next non-empty bucket above, L + 1 when
    // none), entered into the directory; the created mark is then set.
    // A damaged directory raises 370.
    FBL_BucketPosition(FBL_SecondaryIndex* index, bool create);
    ~FBL_BucketPosition();
    FBL_BucketPosition(const FBL_BucketPosition&) = delete;
    FBL_BucketPosition& operator=(const FBL_BucketPosition&) = delete;

    bool IsEmpty() const { return mFirst == 0; }

    FBL_SecondaryIndex* mIndex;
    uint8_t mByte = 0;
    uint32_t mFirst = 0;
    uint32_t mLast = 0;
    // 1 when the bucket was empty when the position was made (the page that
    // create made does not count as an extra page of the bucket).
    uint8_t mCreated = 0;
};

// One end of a range of keys: the beginning, a key item on a logical page,
// or the end. The item index is the item's number on unique-key pages (the
// byte offset of the key item from the first item on counted and string
// pages, 0 on one-byte-key pages).
struct FBL_RangePosition {
    enum Kind : uint8_t { kBegin = 0, kAt = 1, kEnd = 2 };

    explicit FBL_RangePosition(Kind kind)
        : mKind(kind), mPage(kind == kEnd ? 0xFFFFFFFFu : 0), mIndex(kind == kEnd ? 0xFFFFu : 0) {}
    FBL_RangePosition(uint32_t page, uint16_t index) : mKind(kAt), mPage(page), mIndex(index) {}

    uint8_t mKind;
    uint32_t mPage;
    uint16_t mIndex;
};

#endif
