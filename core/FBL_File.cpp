/*
 * Runs buffered file access on top of a block cache, and keeps the list of modified blocks, put in
 * position order on demand. Reads and writes take the current position, hand the bytes to the
 * cache and then move the position; opening, raw transfers and length control are left to derived
 * classes. A non-null first block is the sign that the cache holds something to flush or drop.
 * Dropping discards modified bytes, so data that must survive is flushed first.
 */
#include "core/FBL_File.h"

#include <algorithm>

#include "core/FBL_Cache.h"
#include "core/FBL_Exception.h"

void FBL_BlockLocker::OnLockChange(uint32_t, FBL_Block*) {}

bool FBL_BlockLocker::AgreesToRelease(FBL_Block*) { return false; }

FBL_File::FBL_File() : mCache(GetMainEngineCache()) {
    // InitFields drops cached blocks when the first-block pointer is set, so the pointers must be
    // null before it runs on a new object.
    mFirstBlock = mLastBlock = mCurrentBlock = nullptr;
    mCachedBlocks = 0;
    FBL_File::InitFields();
}

FBL_File::~FBL_File() {
    // A file without blocks never touches its cache, which may be gone.
    if (mFirstBlock) mCache->DropFileBlocks(this);
    mDecrypt.reset();
    mEncrypt.reset();
}

FBL_Cache& FBL_File::TheCache() const {
    if (!mCache) throw xFBL_Exception(fbl::kCacheNotExists);
    return *mCache;
}

void FBL_File::Delete() {
    if (mFirstBlock) mCache->DropFileBlocks(this);
}

uint32_t FBL_File::Read(void* buffer, uint32_t n) {
    uint64_t start = mPosition;
    if (start > GetLength()) throw xFBL_Exception(kFBL_EndOfFileError);
    if (n == 0) return 0;
    uint32_t copied = TheCache().ReadFile(this, start, buffer, n);
    if (copied < n) throw xFBL_Exception(kFBL_EndOfFileError);
    mPosition = start + n;
    return n;
}

uint32_t FBL_File::Write(const void* buffer, uint32_t n) {
    if (n == 0) return 0;
    if (IsReadOnly()) throw xFBL_Exception(kFBL_NoWritePermission);
    uint64_t start = mPosition;
    TheCache().WriteFile(this, start, buffer, n);
    // Opening the file for a write-back resets its position, so the end is
    // taken from the start of this write.
    mPosition = start + n;
    if (mPosition > GetLength()) mLength = mPosition;
    return n;
}

uint32_t FBL_File::ReadRawAvailable(void* buffer, uint64_t position, uint32_t n) {
    return ReadRaw(buffer, position, n);
}

uint32_t FBL_File::ReadLine(void* buffer, uint32_t n, uint8_t delimiter) {
    uint64_t start = mPosition;
    if (n == 0 || start >= GetLength()) return 0;
    uint32_t taken = TheCache().ReadLine(this, start, buffer, n, delimiter);
    mPosition = start + taken;
    // The position has already passed the line feed, which only the returned count leaves out:
    // "ab" and a line feed moves it by 3 and returns 2.
    if (taken > 0 && static_cast<const uint8_t*>(buffer)[taken - 1] == 10) return taken - 1;
    return taken;
}

void FBL_File::FillZero(uint64_t from, uint64_t count) {
    uint64_t length = GetLength();
    if (length == 0 || from > length) return;
    if (IsReadOnly()) throw xFBL_Exception(kFBL_NoWritePermission);
    // Comparing count with length - from avoids an overflow of from + count. With length 100 and
    // from 90, a count of 20 ends at 100 and a count of 5 at 95.
    uint64_t end = (count == 0 || count > length - from) ? length : from + count;
    TheCache().FillZero(this, from, end);
    Flush();
}

void FBL_File::Flush() {
    if (mFirstBlock) TheCache().FlushFile(this);
}

uint32_t FBL_File::GetIOBlockSize(uint64_t) { return mIOBlockSize; }

void FBL_File::GetCacheWindow(uint64_t* start, uint64_t* end, uint32_t* readAhead) {
    *start = mWindowStart;
    *end = mWindowEnd;
    *readAhead = mReadAhead ? mReadAhead : (mCache ? mCache->GetSize() / 10 : 0);
}

void FBL_File::InitFields() {
    if (mFirstBlock) mCache->DropFileBlocks(this);
    mOpenCount = 0;
    mLength = 0;
    mPosition = 0;
    mFirstBlock = mLastBlock = mCurrentBlock = nullptr;
    mCachedBlocks = 0;
    mIOBlockSize = 0xFFFFFFFFu;
    mFlushMode = 0;
    mWindowStart = mWindowEnd = 0;
    mReadAhead = 0;
}

void FBL_File::SetCacheWindow(uint64_t start, uint64_t end) {
    mWindowStart = start;
    mWindowEnd = end;
}

void FBL_File::SetReadAheadSize(uint32_t n) {
    uint32_t size = TheCache().GetSize();
    // With a cache size of 1000, a request for 2000 becomes 100 while 1000 is kept. A stored 0
    // makes GetCacheWindow work out the tenth at each call.
    mReadAhead = n > size ? size / 10 : n;
}

void FBL_File::SetFlushMode(bool on) {
    if (!mFlushMode && on) Flush();
    mFlushMode = on ? 1 : 0;
}

void FBL_File::SetCache(FBL_Cache* cache) {
    if (cache == mCache) return;
    if (mFirstBlock) {
        // Flushing comes before dropping, since dropping writes nothing, and both use the old
        // cache before the pointer changes.
        mCache->FlushFile(this);
        mCache->DropFileBlocks(this);
    }
    mCache = cache;
}

void FBL_File::AddWriteOrder(FBL_WriteOrder* order) {
    for (FBL_WriteOrder* o : mWriteOrders)
        if (o == order) return;
    mWriteOrders.push_back(order);
}

void FBL_File::RemoveWriteOrder(FBL_WriteOrder* order) {
    for (auto it = mWriteOrders.begin(); it != mWriteOrders.end(); ++it)
        if (*it == order) {
            mWriteOrders.erase(it);
            return;
        }
}

bool FBL_File::WritesWait() const {
    for (FBL_WriteOrder* o : mWriteOrders)
        if (o->Waiting()) return true;
    return false;
}

void FBL_File::WriteWhatGoesFirst() {
    if (mWritingFirst) return;
    mWritingFirst = 1;
    try {
        // A copy: an order's writes may reach this file's list.
        const std::vector<FBL_WriteOrder*> orders = mWriteOrders;
        for (FBL_WriteOrder* o : orders)
            if (o->Waiting()) o->WriteFirst();
    } catch (...) {
        // Without this reset a failed WriteFirst would leave the guard set, and later calls would
        // return at once with the orders still waiting.
        mWritingFirst = 0;
        throw;
    }
    mWritingFirst = 0;
}

void FBL_File::SetCiphers(const FBL_EncryptionPtr& encrypt, const FBL_EncryptionPtr& decrypt) {
    mEncrypt = encrypt;
    mDecrypt = decrypt;
}

uint64_t FBL_File::GetCachedDataEnd() const {
    for (FBL_Block* b = mLastBlock; b; b = b->GetFilePrior())
        if (b->GetValid() > 0) return b->GetPosition() + b->GetValid();
    return 0;
}

bool FBL_File::HasModifiedBlockFrom(uint64_t position) {
    FBL_Block* last = mModifiedBlocks.Last();
    return last && last->GetPosition() >= position;
}

// ---------------------------------------------------------------- modified blocks

bool FBL_ModifiedBlocks::Stands(const Entry& e) {
    return e.block->mIncarnation == e.incarnation && e.block->mModified && e.block->mPosition == e.position;
}

void FBL_ModifiedBlocks::Add(FBL_Block* block) {
    // The block must already be marked modified and have its position set: Settle may run from
    // here, and it checks the count against the entries that stand, the new one included.
    ++mCount;
    uint64_t position = block->mPosition;
    // The sorted prefix grows only while it covers the whole list and the new position is strictly
    // higher. After 10 and 20, adding 15 leaves mSorted at 2, and a later 30 does not extend it
    // either.
    bool inOrder = mSorted == mEntries.size() && (mSorted == 0 || mEntries[mSorted - 1].position < position);
    mEntries.push_back({position, block, block->mIncarnation});
    if (inOrder) ++mSorted;
    // Entries of blocks cleaned since are dropped now and then, so that the
    // list stays within a small multiple of the modified blocks.
    if (mEntries.size() >= 2 * size_t{mCount} + 64) Settle();
}

void FBL_ModifiedBlocks::Settle() {
    auto byPosition = [](const Entry& a, const Entry& b) { return a.position < b.position; };
    if (mSorted < mEntries.size()) {
        auto middle = mEntries.begin() + static_cast<std::ptrdiff_t>(mSorted);
        std::sort(middle, mEntries.end(), byPosition);
        std::inplace_merge(mEntries.begin(), middle, mEntries.end(), byPosition);
    }
    // One entry per standing block: a block cleaned and modified again has
    // two that stand, side by side once sorted.
    size_t kept = 0;
    for (size_t i = 0; i < mEntries.size(); ++i) {
        const Entry& e = mEntries[i];
        // Sorting has put equal positions together, so comparing with the last kept entry is
        // enough to drop a repeat.
        if (!Stands(e) || (kept > 0 && mEntries[kept - 1].position == e.position)) continue;
        mEntries[kept++] = e;
    }
    mEntries.resize(kept);
    mSorted = kept;
    if (kept != mCount) FBL_RaiseAssertion();
}

FBL_Block* FBL_ModifiedBlocks::FirstFrom(uint64_t position) {
    if (mCount == 0) return nullptr;
    if (mSorted < mEntries.size()) Settle();
    auto it = std::lower_bound(mEntries.begin(), mEntries.end(), position,
                               [](const Entry& e, uint64_t p) { return e.position < p; });
    // A sorted list may still hold entries of cleaned blocks. With entries at 0, 4096 and 8192, a
    // search from 100 starts at 4096 and moves on to 8192 if the block at 4096 is clean.
    for (; it != mEntries.end(); ++it)
        if (Stands(*it)) return it->block;
    return nullptr;
}

FBL_Block* FBL_ModifiedBlocks::Last() {
    if (mCount == 0) return nullptr;
    if (mSorted < mEntries.size()) Settle();
    for (size_t i = mEntries.size(); i-- > 0;)
        if (Stands(mEntries[i])) return mEntries[i].block;
    return nullptr;
}
