#include "core/FBL_Cache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"
#include "core/platform/FBL_Platform.h"

namespace {

constexpr uint64_t kUnitMask = FBL_Cache::kUnit - 1;

uint64_t RoundDown(uint64_t v) { return v & ~kUnitMask; }
uint64_t RoundUp(uint64_t v) { return (v + kUnitMask) & ~kUnitMask; }

FBL_Cache* gMainCache = nullptr;
FBL_Cache* gSmallCache = nullptr;

// Counts a raw transfer into block data; compaction refuses to run meanwhile
// because it would move the bytes under the transfer.
class StRawBusy {
public:
    explicit StRawBusy(uint32_t* counter) : mCounter(counter) { ++*mCounter; }
    StRawBusy(const StRawBusy&) = delete;
    StRawBusy& operator=(const StRawBusy&) = delete;
    ~StRawBusy() { --*mCounter; }

private:
    uint32_t* mCounter;
};

} // namespace

// ---------------------------------------------------------------- blocks

uint8_t* FBL_Block::GetData() const { return mCache->mPool + mOffset + FBL_Cache::kHeaderSize; }

uint64_t FBL_Block::UnitMask(uint64_t offset, uint64_t n) {
    if (n == 0) return 0;
    const uint64_t first = offset / FBL_Cache::kUnit;
    const uint64_t last = (offset + n - 1) / FBL_Cache::kUnit;
    if (last >= 64) return 0;
    const uint64_t upTo = last == 63 ? ~uint64_t{0} : (uint64_t{1} << (last + 1)) - 1;
    return upTo & ~((uint64_t{1} << first) - 1);
}

void FBL_Block::ClearChecked(uint64_t offset, uint64_t n) {
    if (n == 0) return;
    const uint64_t first = offset / FBL_Cache::kUnit;
    if (first >= 64) return;
    const uint64_t last = std::min<uint64_t>((offset + n - 1) / FBL_Cache::kUnit, 63);
    mCheckedUnits &= ~UnitMask(first * FBL_Cache::kUnit, (last - first + 1) * FBL_Cache::kUnit);
}

void FBL_Block::ClearCheckedFrom(uint64_t offset) {
    const uint64_t unit = offset / FBL_Cache::kUnit;
    if (unit < 64) mCheckedUnits &= (uint64_t{1} << unit) - 1;
}

bool FBL_Block::IsChecked(uint64_t position, uint32_t n) const {
    if (position < mPosition || position - mPosition >= mCapacity) return false;
    const uint64_t mask = UnitMask(position - mPosition, n);
    return mask != 0 && (mCheckedUnits & mask) == mask;
}

void FBL_Block::SetChecked(uint64_t position, uint32_t n) {
    if (position < mPosition || position - mPosition > mCapacity || n > mCapacity - (position - mPosition)) return;
    mCheckedUnits |= UnitMask(position - mPosition, n);
}

void FBL_Block::Lock(FBL_Block* block, FBL_BlockLocker* locker) {
    if (!block || block->mLocker || !locker) return;
    block->mLocker = locker;
    ++block->mCache->mLockedBlocks;
}

void FBL_Block::Unlock(FBL_Block* block) {
    if (!block || !block->mLocker) return;
    block->mLocker = nullptr;
    --block->mCache->mLockedBlocks;
}

FBL_StBlockLock::FBL_StBlockLock(FBL_Block* block, FBL_BlockLocker* locker) : mBlock(nullptr) {
    if (block && !block->GetLocker()) {
        FBL_Block::Lock(block, locker);
        mBlock = block;
        mIncarnation = block->mIncarnation;
    }
}

FBL_StBlockLock::~FBL_StBlockLock() {
    // A block that left the cache meanwhile was unlocked when it went.
    if (mBlock && mBlock->mIncarnation == mIncarnation) FBL_Block::Unlock(mBlock);
}

// ---------------------------------------------------------------- the pool

FBL_Cache::FBL_Cache(uint32_t size) : mAskedSize(size), mSize(size), mMasterCapacity(size / kSmallestBlock) {
    mPool = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
    if (!mPool) throw xFBL_Exception(fbl::kNotEnoughRAM);
    // Every block, in use or free, takes at least a smallest block of the
    // pool, so this many records can never run out.
    uint32_t records = mMasterCapacity + 1;
    mRecords = new (std::nothrow) FBL_Block[records];
    if (!mRecords) {
        std::free(mPool);
        throw xFBL_Exception(fbl::kNotEnoughRAM);
    }
    for (uint32_t i = records; i-- > 0;) {
        mRecords[i].mCache = this;
        mRecords[i].mListNext = mSpareRecords;
        mSpareRecords = &mRecords[i];
    }
}

FBL_Cache::~FBL_Cache() {
    FBL_DropFailure([&] {
        FlushAll();
    });
    // Forget the blocks: their files keep no reference to them.
    for (FBL_Block* b = mRecentFirst; b; b = b->mListNext) {
        FBL_File* f = b->mFile;
        if (!f) continue;
        f->mFirstBlock = f->mLastBlock = f->mCurrentBlock = nullptr;
        f->mCachedBlocks = 0;
        f->mBlockMap.clear();
        f->mUnitPages.clear();
        f->mModifiedBlocks.Clear();
    }
    delete[] mRecords;
    std::free(mPool);
}

FBL_Block* FBL_Cache::NewRecord() {
    FBL_Block* r = mSpareRecords;
    if (!r) throw xFBL_Exception(fbl::kAssertionNull);
    mSpareRecords = r->mListNext;
    *r = FBL_Block();
    r->mCache = this;
    r->mIncarnation = ++mIncarnations;
    return r;
}

void FBL_Cache::DeleteRecord(FBL_Block* record) {
    *record = FBL_Block();
    record->mCache = this;
    record->mListNext = mSpareRecords;
    mSpareRecords = record;
}

void FBL_Cache::FreeListInsert(FBL_Block* block) {
    // Before the first block at least as large, or at the end; found through
    // the first stretch of each size rather than by a walk of the list.
    auto first = mFreeBySize.lower_bound(block->mSize);
    FBL_Block* at = first == mFreeBySize.end() ? nullptr : first->second;
    if (first != mFreeBySize.end() && first->first == block->mSize)
        first->second = block;
    else
        mFreeBySize.emplace_hint(first, block->mSize, block);
    block->mListNext = at;
    block->mListPrior = at ? at->mListPrior : mFreeLast;
    if (block->mListPrior)
        block->mListPrior->mListNext = block;
    else
        mFreeFirst = block;
    if (at)
        at->mListPrior = block;
    else
        mFreeLast = block;
}

// Unlinks a block from a doubly linked list given by its two ends. A block is
// on one list at a time (free or recent), through the same two links.
void FBL_Cache::Unlink(FBL_Block* block, FBL_Block*& first, FBL_Block*& last) {
    if (block->mListPrior)
        block->mListPrior->mListNext = block->mListNext;
    else
        first = block->mListNext;
    if (block->mListNext)
        block->mListNext->mListPrior = block->mListPrior;
    else
        last = block->mListPrior;
    block->mListNext = block->mListPrior = nullptr;
}

void FBL_Cache::FreeListRemove(FBL_Block* block) {
    auto first = mFreeBySize.find(block->mSize);
    if (first != mFreeBySize.end() && first->second == block) {
        FBL_Block* next = block->mListNext;
        if (next && next->mSize == block->mSize)
            first->second = next;
        else
            mFreeBySize.erase(first);
    }
    Unlink(block, mFreeFirst, mFreeLast);
}

FBL_Block* FBL_Cache::FirstFreeFitting(uint32_t total) const {
    // The first from the smallest whose size is total, or else leaves room
    // for a smallest block beside it: a stretch of exactly total comes
    // before every larger one.
    auto exact = mFreeBySize.find(total);
    if (exact != mFreeBySize.end()) return exact->second;
    auto larger = mFreeBySize.lower_bound(total + kSmallestBlock);
    return larger == mFreeBySize.end() ? nullptr : larger->second;
}

void FBL_Cache::RecentPushFront(FBL_Block* block) {
    block->mListPrior = nullptr;
    block->mListNext = mRecentFirst;
    if (mRecentFirst)
        mRecentFirst->mListPrior = block;
    else
        mRecentLast = block;
    mRecentFirst = block;
}

void FBL_Cache::RecentRemove(FBL_Block* block) { Unlink(block, mRecentFirst, mRecentLast); }

void FBL_Cache::SetClean(FBL_Block* block) {
    if (!block->mModified) return;
    block->mModified = 0;
    if (block->mFile) block->mFile->mModifiedBlocks.Remove();
}

bool FBL_Cache::HeldBack(const FBL_Block* block) {
    return block->mModified && block->mFile && !block->mFile->mWriteOrders.empty() && block->mFile->WritesWait();
}

void FBL_Cache::Touch(FBL_Block* block) {
    if (mRecentFirst == block) return;
    RecentRemove(block);
    RecentPushFront(block);
}

uint32_t FBL_Cache::GetFreeBlockCount() const {
    uint32_t n = 0;
    for (FBL_Block* f = mFreeFirst; f; f = f->mListNext) ++n;
    return n;
}

uint32_t FBL_Cache::GetPoolTail() const { return mLast ? mSize - (mLast->mOffset + mLast->mSize) : mSize; }

bool FBL_Cache::WouldFitFreeBlock(uint32_t bytes) const { return FirstFreeFitting(bytes + kHeaderSize) != nullptr; }

FBL_Block* FBL_Cache::Allocate(uint32_t bytes) {
    uint32_t total = bytes + kHeaderSize;
    if (mSize - mUsed < total) return nullptr;
    FBL_Block* b = nullptr;
    if (mFreeLast && mFreeLast->mSize >= total) {
        FBL_Block* f = FirstFreeFitting(total);
        if (f) {
            FreeListRemove(f);
            if (f->mSize != total) {
                FBL_Block* rest = NewRecord();
                rest->mFree = 1;
                rest->mOffset = f->mOffset + total;
                rest->mSize = f->mSize - total;
                rest->mPrior = f;
                rest->mNext = f->mNext;
                if (f->mNext) f->mNext->mPrior = rest;
                f->mNext = rest;
                f->mSize = total;
                FreeListInsert(rest);
            }
            f->mFree = 0;
            // A new block in the free stretch's record: what kept the old
            // block's incarnation (a lock, a write under way, a modified
            // entry) must not take it for this one.
            f->mIncarnation = ++mIncarnations;
            b = f;
        }
    }
    if (!b) {
        uint32_t end = mLast ? mLast->mOffset + mLast->mSize : 0;
        if (mSize - end < total) {
            Compact();
            end = mLast ? mLast->mOffset + mLast->mSize : 0;
            if (mSize - end < total) return nullptr;
        }
        b = NewRecord();
        b->mOffset = end;
        b->mSize = total;
        b->mPrior = mLast;
        if (mLast)
            mLast->mNext = b;
        else
            mPoolFirst = b;
        mLast = b;
    }
    mUsed += total;
    ++mBlocksInUse;
    return b;
}

void FBL_Cache::Compact() {
    if (!mFreeFirst) return;
    if (mRawBusy) FBL_RaiseAssertion();
    FBL_Block* firstFree = mPoolFirst;
    while (firstFree && !firstFree->mFree) firstFree = firstFree->mNext;
    if (!firstFree) return;
    FBL_Block* prev = firstFree->mPrior;
    uint32_t dest = firstFree->mOffset;
    for (FBL_Block* b = firstFree; b;) {
        FBL_Block* next = b->mNext;
        if (b->mFree) {
            DeleteRecord(b);
        } else {
            bool moved = b->mOffset != dest;
            if (moved) std::memmove(mPool + dest + kHeaderSize, mPool + b->mOffset + kHeaderSize, b->mCapacity);
            b->mOffset = dest;
            dest += b->mSize;
            b->mPrior = prev;
            b->mNext = nullptr;
            if (prev)
                prev->mNext = b;
            else
                mPoolFirst = b;
            prev = b;
            if (moved && b->mLocker) b->mLocker->OnLockChange(kFBL_BlockMoved, b);
        }
        b = next;
    }
    if (!prev) mPoolFirst = nullptr;
    mLast = prev;
    mFreeFirst = mFreeLast = nullptr;
    mFreeBySize.clear();
}

void FBL_Cache::Release(FBL_Block* block) {
    // Written back first: when that raises, the block stays as it was.
    WriteBack(block);
    if (block->mLocker) {
        block->mLocker->OnLockChange(kFBL_BlockReleased, block);
        FBL_Block::Unlock(block);
    }
    FBL_File* f = block->mFile;
    if (f) {
        if (f->mCurrentBlock == block) f->mCurrentBlock = nullptr;
        if (block->mFilePrior)
            block->mFilePrior->mFileNext = block->mFileNext;
        else
            f->mFirstBlock = block->mFileNext;
        if (block->mFileNext)
            block->mFileNext->mFilePrior = block->mFilePrior;
        else
            f->mLastBlock = block->mFilePrior;
        f->mBlockMap.erase(block->mPosition);
        MapUnits(block, 0, false);
        --f->mCachedBlocks;
    }
    RecentRemove(block);
    SetClean(block);
    block->mFile = nullptr;
    block->mFileNext = block->mFilePrior = nullptr;
    block->mModifiedStart = block->mModifiedEnd = 0;
    block->mPosition = 0;
    block->mValid = block->mCapacity = 0;
}

void FBL_Cache::AbsorbFreeNext(FBL_Block* block) {
    FBL_Block* n = block->mNext;
    if (!n || !n->mFree) return;
    FreeListRemove(n);
    block->mSize += n->mSize;
    block->mNext = n->mNext;
    if (n->mNext) n->mNext->mPrior = block;
    DeleteRecord(n);
}

void FBL_Cache::Free(FBL_Block* block) {
    Release(block);
    --mBlocksInUse;
    mUsed -= block->mSize;
    if (block == mLast) {
        // The used part of the pool now ends before the block (and before a
        // free predecessor).
        mLast = block->mPrior;
        DeleteRecord(block);
        if (mLast && mLast->mFree) {
            FBL_Block* p = mLast;
            FreeListRemove(p);
            mLast = p->mPrior;
            DeleteRecord(p);
        }
        if (mLast)
            mLast->mNext = nullptr;
        else
            mPoolFirst = nullptr;
        return;
    }
    AbsorbFreeNext(block);
    FBL_Block* p = block->mPrior;
    if (p && p->mFree) {
        FreeListRemove(p);
        p->mSize += block->mSize;
        p->mNext = block->mNext;
        if (block->mNext) block->mNext->mPrior = p;
        DeleteRecord(block);
        block = p;
    }
    block->mFree = 1;
    FreeListInsert(block);
}

FBL_Block* FBL_Cache::LeastRecentUnlocked() {
    FBL_Block* victim = mRecentLast;
    // Modified blocks whose bytes wait for other files' are passed over as
    // the locked ones are.
    while (victim && (victim->mLocker || HeldBack(victim))) victim = victim->mListPrior;
    // Blocks held for long (pages kept in hand, the inventory's pages) sink
    // to the least recent end and would be walked past on every eviction.
    // Those passed over move, in their order, to the front: the order of
    // the unlocked blocks, which alone decides the victims, stays as it
    // was. With every block locked nothing moves.
    if (victim && victim != mRecentLast) {
        FBL_Block* passedFirst = victim->mListNext;
        FBL_Block* passedLast = mRecentLast;
        victim->mListNext = nullptr;
        mRecentLast = victim;
        passedFirst->mListPrior = nullptr;
        passedLast->mListNext = mRecentFirst;
        mRecentFirst->mListPrior = passedLast;
        mRecentFirst = passedFirst;
    }
    return victim;
}

void FBL_Cache::Evict(FBL_Block* victim) {
    try {
        Free(victim);
    } catch (...) {
        // Its write-back failed: it stays modified; try others first
        // next time.
        Touch(victim);
        throw;
    }
}

FBL_Block* FBL_Cache::LeastRecentReclaimable() const {
    for (FBL_Block* b = mRecentLast; b; b = b->mListPrior) {
        FBL_BlockLocker* locker = b->mLocker;
        // A block in the cache's own hands is being read or written now.
        if (locker && locker != &mInternalLocker && !b->mWriting && locker->AgreesToRelease(b)) return b;
    }
    return nullptr;
}

void FBL_Cache::MakeRoom(uint32_t bytes) {
    while (mSize - mUsed < bytes + kRoomReserve) {
        FBL_Block* victim = LeastRecentUnlocked();
        if (!victim) {
            // The unlocked blocks left wait for other files: those are
            // written first, and then the blocks can go.
            bool ran = false;
            for (FBL_Block* b = mRecentLast; b && !ran; b = b->mListPrior)
                if (!b->mLocker && HeldBack(b) && !b->mFile->mWritingFirst) {
                    b->mFile->WriteWhatGoesFirst();
                    ran = true;
                }
            if (ran) continue;
            // Every block is locked: ask for smaller blocks from now on, and
            // take one whose holder is idle. Blocks used in place are never
            // taken: without an idle holder the cache is too small.
            if (mReadSize > kUnit) mReadSize = ((mReadSize / kUnit + 1) / 2) * kUnit;
            victim = LeastRecentReclaimable();
            if (!victim) throw xFBL_Exception(fbl::kCacheTooSmall);
        }
        Evict(victim);
    }
}

bool FBL_Cache::FitsWithoutCompaction(uint32_t bytes) const {
    uint32_t total = bytes + kHeaderSize;
    if (mSize - mUsed < total) return false;
    uint32_t end = mLast ? mLast->mOffset + mLast->mSize : 0;
    if (mSize - end >= total) return true;
    return mFreeLast && mFreeLast->mSize >= total && WouldFitFreeBlock(bytes);
}

uint32_t FBL_Cache::CutToNextBlock(FBL_File* file, uint64_t start, uint32_t capacity) const {
    auto next = file->mBlockMap.upper_bound(start);
    if (next != file->mBlockMap.end() && next->second->mPosition - start < capacity)
        return static_cast<uint32_t>(next->second->mPosition - start);
    return capacity;
}

uint32_t FBL_Cache::MakeRoomInOnePiece(FBL_File* file, uint64_t start, uint32_t capacity, uint32_t least) {
    // When the free bytes are little more than the reserve, scattered over
    // the pool, compaction would move most of the pool to gather a few
    // kilobytes. Taking the next least recently used blocks as well (the
    // order MakeRoom takes them in) soon leaves a stretch that fits, and the
    // stretches they leave serve the loads that follow. The free bytes so
    // gathered stay within a 64th of the pool (what a compaction would move
    // is in proportion to the pool) plus twice the block, up to a 16th of the
    // pool (large blocks are few, so fewer of them fit the stretches left);
    // a pool with more free than that is fragmented, not full, and
    // compaction gathers it.
    uint32_t spare = mSize / 64 + std::min(2 * (capacity + kHeaderSize), mSize / 16);
    for (;;) {
        // An eviction that wrote back may have reached the cache again.
        MakeRoom(capacity);
        uint32_t cut = CutToNextBlock(file, start, capacity);
        if (FitsWithoutCompaction(cut)) return capacity;
        // A block grown past what its caller asked for (a write's read
        // size) that only a compaction could place gives way to the size
        // asked for when a free stretch holds that: a new page after a
        // split takes the place an evicted page left instead of moving the
        // whole pool.
        if (least < capacity && FitsWithoutCompaction(CutToNextBlock(file, start, least))) return least;
        if (mSize - mUsed >= cut + kHeaderSize + kRoomReserve + spare) return capacity;
        FBL_Block* victim = LeastRecentUnlocked();
        if (!victim) return capacity;
        Evict(victim);
    }
}

FBL_Block* FBL_Cache::Place(FBL_File* file, uint64_t position, uint32_t n, uint32_t least) {
    n = std::min(n, Tenth());
    if (n == 0) n = 1;
    uint64_t start = RoundDown(position);
    uint64_t capacity64 = RoundUp((position - start) + n);
    uint32_t capacity = static_cast<uint32_t>(capacity64);
    uint32_t leastCapacity =
        least == 0 ? capacity : static_cast<uint32_t>(RoundUp((position - start) + std::min(least, n)));
    capacity = MakeRoomInOnePiece(file, start, capacity, leastCapacity);
    auto next = file->mBlockMap.upper_bound(start);
    FBL_Block* nextBlock = next == file->mBlockMap.end() ? nullptr : next->second;
    if (nextBlock && nextBlock->mPosition - start < capacity)
        capacity = static_cast<uint32_t>(nextBlock->mPosition - start);
    FBL_Block* b = Allocate(capacity);
    if (!b) throw xFBL_Exception(fbl::kAssertionNull);
    b->mFile = file;
    b->mPosition = start;
    b->mCapacity = capacity;
    b->mValid = 0;
    b->mModified = 0;
    b->mModifiedStart = capacity;
    b->mModifiedEnd = 0;
    b->mLocker = nullptr;
    RecentPushFront(b);
    b->mFileNext = nextBlock;
    b->mFilePrior = nextBlock ? nextBlock->mFilePrior : file->mLastBlock;
    if (b->mFilePrior)
        b->mFilePrior->mFileNext = b;
    else
        file->mFirstBlock = b;
    if (nextBlock)
        nextBlock->mFilePrior = b;
    else
        file->mLastBlock = b;
    file->mBlockMap.emplace_hint(next, start, b);
    MapUnits(b, 0, true);
    ++file->mCachedBlocks;
    return b;
}

// ---------------------------------------------------------------- I/O of blocks

void FBL_Cache::ReadBlock(FBL_Block* b) {
    FBL_StBlockLock lock(b, &mInternalLocker);
    FBL_File* file = b->mFile;
    uint8_t* data = b->GetData();
    uint32_t got = 0;
    uint32_t valid = 0;
    {
        FBL_StFileOpener<FBL_File> open(file);
        uint64_t length = file->GetLength();
        if (b->mCapacity != 0 && b->mPosition < length) {
            valid = static_cast<uint32_t>(std::min<uint64_t>(b->mCapacity, length - b->mPosition));
            // Enciphered bytes are read in whole units: a unit cannot be
            // deciphered from part of it.
            uint32_t want = file->mDecrypt ? static_cast<uint32_t>(std::min<uint64_t>(b->mCapacity, RoundUp(valid)))
                                           : valid;
            StRawBusy busy(&mRawBusy);
            got = file->ReadRawAvailable(data, b->mPosition, want);
            if (got > want) got = want;
        }
    }
    // What the medium does not hold (a hole, or bytes of a previous block
    // of the pool) reads as zeros.
    std::memset(data + got, 0, b->mCapacity - got);
    if (file->mDecrypt) {
        for (uint32_t u = 0; u < got; u += kUnit) file->mDecrypt->CryptBuffer(data + u, kUnit);
        std::memset(data + valid, 0, b->mCapacity - valid);
    }
    b->mValid = valid;
    b->mCheckedUnits = 0;
}

void FBL_Cache::RefreshTail(FBL_Block* b) {
    if (b->mValid >= b->mCapacity) return;
    FBL_File* file = b->mFile;
    // The bytes past the valid count are never modified, so when the file
    // has grown (by raw writes, or by writes to later blocks) they are
    // taken from the medium.
    uint64_t length = file->GetLength();
    if (length <= b->mPosition + b->mValid) return;
    FBL_StBlockLock lock(b, &mInternalLocker);
    uint32_t newValid = static_cast<uint32_t>(std::min<uint64_t>(b->mCapacity, length - b->mPosition));
    bool enciphered = static_cast<bool>(file->mDecrypt);
    uint32_t from = enciphered ? static_cast<uint32_t>(RoundDown(b->mValid)) : b->mValid;
    uint32_t to = enciphered ? static_cast<uint32_t>(std::min<uint64_t>(b->mCapacity, RoundUp(newValid))) : newValid;
    std::unique_ptr<uint8_t[]> temp(new uint8_t[to - from]());
    uint32_t got;
    {
        FBL_StFileOpener<FBL_File> open(file);
        got = file->ReadRawAvailable(temp.get(), b->mPosition + from, to - from);
    }
    if (got > to - from) got = to - from;
    std::memset(temp.get() + got, 0, (to - from) - got);
    if (enciphered)
        for (uint32_t u = 0; u < got; u += kUnit) file->mDecrypt->CryptBuffer(temp.get() + u, kUnit);
    std::memcpy(b->GetData() + b->mValid, temp.get() + (b->mValid - from), newValid - b->mValid);
    b->ClearCheckedFrom(b->mValid);
    b->mValid = newValid;
}

void FBL_Cache::WrittenRange(const FBL_Block* b, uint32_t* start, uint32_t* end) {
    *start = b->mModifiedStart;
    *end = std::min(b->mModifiedEnd, b->mCapacity);
    if (b->mFile->mEncrypt) {
        *start = static_cast<uint32_t>(RoundDown(*start));
        *end = static_cast<uint32_t>(std::min<uint64_t>(b->mCapacity, RoundUp(*end)));
    }
}

bool FBL_Cache::ContinuesRun(const FBL_Block* a, const FBL_Block* b) {
    if (!b || b->mFile != a->mFile || b->mPosition != a->mPosition + a->mCapacity) return false;
    if (!b->mModified || b->mWriting || b->mModifiedStart >= b->mModifiedEnd) return false;
    uint32_t aStart, aEnd, bStart, bEnd;
    WrittenRange(a, &aStart, &aEnd);
    WrittenRange(b, &bStart, &bEnd);
    return aEnd == a->mCapacity && bStart == 0;
}

FBL_Block* FBL_Cache::RunEnd(FBL_Block* first, FBL_Block* stop) {
    FBL_Block* last = first;
    uint64_t total = first->mCapacity;
    for (FBL_Block* next = last->mFileNext; next && next != stop && ContinuesRun(last, next); next = next->mFileNext) {
        total += next->mCapacity;
        if (total > kMaxWriteRun) break;
        last = next;
    }
    return last;
}

void FBL_Cache::WriteBack(FBL_Block* b) { WriteBackRun(b, b); }

void FBL_Cache::WriteBackRun(FBL_Block* first, FBL_Block* last, FBL_Block** rest) {
    if (rest) *rest = nullptr;
    // A flush reached from inside this block's own write-back (a file that
    // flushes itself while it grows) leaves the block to the outer one.
    if (!first->mModified || first->mWriting) return;
    FBL_File* file = first->mFile;
    // Bytes that depend on other files' wait for them (the paths that give
    // a block up for another reach here; flushes and evictions saw to it
    // before). The file's blocks are not evicted meanwhile.
    if (file->WritesWait() && !file->mWritingFirst) {
        file->WriteWhatGoesFirst();
        if (!first->mModified || first->mWriting) return;
    }
    if (first->mModifiedStart >= first->mModifiedEnd) {
        SetClean(first);
        first->mModifiedStart = first->mCapacity;
        first->mModifiedEnd = 0;
        return;
    }
    // Each block of the run is locked for the write, and its holder told
    // before its bytes are taken (the holder may still change them).
    std::deque<FBL_StBlockLock> locks;
    std::vector<FBL_Block*> run;
    for (FBL_Block* b = first;; b = b->mFileNext) {
        FBL_BlockLocker* holder = b->mLocker;
        locks.emplace_back(b, &mInternalLocker);
        if (holder) holder->OnLockChange(kFBL_BlockWriting, b);
        run.push_back(b);
        if (b == last) break;
    }
    // A holder may have written the first block itself on its notice:
    // nothing of it is left to write, and the run goes on from the next.
    if (!first->mModified || first->mModifiedStart >= first->mModifiedEnd) {
        SetClean(first);
        first->mModifiedStart = first->mCapacity;
        first->mModifiedEnd = 0;
        if (rest && run.size() > 1) *rest = run[1];
        return;
    }
    // What a holder did on the notice may end the run early; the blocks cut
    // off stay modified for a later write.
    size_t count = 1;
    while (count < run.size() && ContinuesRun(run[count - 1], run[count])) ++count;
    if (rest && count < run.size()) *rest = run[count];
    run.resize(count);
    uint32_t start, end;
    WrittenRange(run.front(), &start, &end);
    uint64_t position = run.front()->mPosition + start;
    uint32_t lastStart, lastEnd;
    WrittenRange(run.back(), &lastStart, &lastEnd);
    uint32_t n = static_cast<uint32_t>(run.back()->mPosition + lastEnd - position);
    // The bytes leave the pool before any call into the file: its WriteRaw
    // may reach this cache again (lengthening an embedded file, say), which
    // can move the blocks' data but not this copy, and a block is never
    // enciphered in place.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[n]);
    struct Taken {
        FBL_Block* block;
        uint32_t change;
        uint32_t incarnation;
    };
    std::vector<Taken> taken;
    taken.reserve(run.size());
    for (FBL_Block* b : run) {
        uint32_t from, to;
        WrittenRange(b, &from, &to);
        std::memcpy(copy.get() + (b->mPosition + from - position), b->GetData() + from, to - from);
        taken.push_back({b, b->mChangeCount, b->mIncarnation});
        b->mWriting = 1;
    }
    if (file->mEncrypt)
        for (uint32_t u = 0; u < n; u += kUnit) file->mEncrypt->CryptBuffer(copy.get() + u, kUnit);
    try {
        FBL_StFileOpener<FBL_File> open(file);
        uint32_t written = file->WriteRaw(copy.get(), position, n);
        if (written != n) FBL_RaiseDamagedFile();
    } catch (...) {
        // Every block of the run stays modified.
        for (const Taken& t : taken)
            if (t.block->mIncarnation == t.incarnation) t.block->mWriting = 0;
        throw;
    }
    for (const Taken& t : taken) {
        FBL_Block* b = t.block;
        if (b->mIncarnation != t.incarnation) continue;  // dropped meanwhile
        b->mWriting = 0;
        // A change made while the bytes were on their way stays to be written.
        if (b->mChangeCount == t.change) {
            SetClean(b);
            b->mModifiedStart = b->mCapacity;
            b->mModifiedEnd = 0;
        }
    }
}

void FBL_Cache::MarkRange(FBL_Block* b, uint32_t offset, uint32_t n) {
    uint32_t end = offset + n;
    if (end > b->mValid) b->mValid = end;
    if (offset < b->mModifiedStart) b->mModifiedStart = offset;
    if (end > b->mModifiedEnd) b->mModifiedEnd = end;
    if (!b->mModified) {
        b->mModified = 1;
        b->mFile->mModifiedBlocks.Add(b);
    }
    ++b->mChangeCount;
}

void FBL_Cache::MarkDirty(FBL_Block* block, uint64_t position, uint32_t n) {
    if (!block || !block->mFile) throw xFBL_Exception(fbl::kAssertionNull);
    if (block->mFile->IsReadOnly()) throw xFBL_Exception(kFBL_NoWritePermission);
    if (position < block->mPosition || position - block->mPosition > block->mCapacity ||
        n > block->mCapacity - (position - block->mPosition))
        FBL_RaiseAssertion();
    if (n == 0) return;
    MarkRange(block, static_cast<uint32_t>(position - block->mPosition), n);
}

// ---------------------------------------------------------------- finding blocks

FBL_Block* FBL_Cache::FindCached(FBL_File* file, uint64_t position) const {
    FBL_Block* current = file->mCurrentBlock;
    if (current && current->Holds(position)) return current;
    uint64_t unit = position / kUnit;
    if (unit < FBL_File::kMappedUnits) {
        uint64_t page = unit / FBL_File::kUnitsPerPage;
        if (page >= file->mUnitPages.size() || !file->mUnitPages[page]) return nullptr;
        return file->mUnitPages[page]->blocks[unit % FBL_File::kUnitsPerPage];
    }
    auto it = file->mBlockMap.upper_bound(position);
    if (it == file->mBlockMap.begin()) return nullptr;
    --it;
    return it->second->Holds(position) ? it->second : nullptr;
}

void FBL_Cache::MapUnits(FBL_Block* block, uint32_t from, bool enter) {
    FBL_File* file = block->mFile;
    std::vector<std::unique_ptr<FBL_File::UnitPage>>& pages = file->mUnitPages;
    uint64_t first = block->mPosition / kUnit + from / kUnit;
    uint64_t end = std::min<uint64_t>(block->mPosition / kUnit + block->mCapacity / kUnit, FBL_File::kMappedUnits);
    for (uint64_t unit = first; unit < end; ++unit) {
        uint64_t page = unit / FBL_File::kUnitsPerPage;
        if (enter) {
            if (page >= pages.size()) pages.resize(static_cast<size_t>(page + 1));
            if (!pages[page]) pages[page].reset(new FBL_File::UnitPage);
        } else if (page >= pages.size() || !pages[page]) {
            continue;
        }
        FBL_File::UnitPage& p = *pages[page];
        FBL_Block*& slot = p.blocks[unit % FBL_File::kUnitsPerPage];
        if (enter) {
            if (!slot) ++p.used;
            slot = block;
        } else if (slot == block) {
            slot = nullptr;
            if (--p.used == 0) pages[page].reset();
        }
    }
}

FBL_Block* FBL_Cache::LoadNew(FBL_File* file, uint64_t position, uint32_t n, bool forWriting, bool wholeRange) {
    FBL_Block* b;
    bool read;
    if (position >= file->mWindowStart && position < file->mWindowEnd) {
        uint64_t start = position;
        uint64_t end = UINT64_MAX;
        uint32_t readAhead = 0;
        file->GetCacheWindow(&start, &end, &readAhead);
        uint64_t count = end > position ? std::min<uint64_t>(end - position, readAhead) : 0;
        if (wholeRange && count < n) count = n;
        b = Place(file, position, static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX)));
        read = true;
    } else {
        const uint32_t asked = n;
        if (forWriting && position > kUnit && !file->mFlushMode && n < mReadSize) n = mReadSize;
        n = std::min(n, file->GetIOBlockSize(position));
        // A range asked for as one piece (a page) may be placed at the size
        // asked for rather than compact the pool; other writes keep the
        // read size.
        b = Place(file, position, n, wholeRange ? std::min(asked, n) : 0);
        read = b->mPosition < file->GetLength();
    }
    file->mCurrentBlock = b;
    if (!read) {
        std::memset(b->GetData(), 0, b->mCapacity);
        return b;
    }
    try {
        ReadBlock(b);
    } catch (...) {
        Free(b);
        throw;
    }
    return b;
}

FBL_Block* FBL_Cache::GetBlock(FBL_File* file, uint64_t position, uint32_t n, bool forWriting) {
    if (forWriting && file->IsReadOnly()) throw xFBL_Exception(kFBL_NoWritePermission);
    FBL_Block* b = FindCached(file, position);
    if (!b) return LoadNew(file, position, n, forWriting, false);
    file->mCurrentBlock = b;
    Touch(b);
    RefreshTail(b);
    return b;
}

FBL_Block* FBL_Cache::GetReadBlock(FBL_File* file, uint64_t position, uint32_t n, bool onward, bool first) {
    if (n >= mReadSize || FindCached(file, position)) return GetBlock(file, position, n, false);
    // A read that starts where the last one ended, or in the unit after the
    // block the last one used (a walk over headers at the starts of
    // consecutive records), reads on sequentially: the read size is loaded
    // at once (within the file's length), not one small block per call.
    FBL_Block* last = file->mCurrentBlock;
    if (onward || (first && last && last->mPosition + last->mCapacity == RoundDown(position))) {
        uint64_t length = file->GetLength();
        if (position < length)
            n = static_cast<uint32_t>(std::max<uint64_t>(n, std::min<uint64_t>(mReadSize, length - position)));
    }
    return GetBlock(file, position, n, false);
}

bool FBL_Cache::AnyLockedIn(FBL_File* file, uint64_t from, uint64_t end) const {
    auto it = file->mBlockMap.upper_bound(from);
    if (it != file->mBlockMap.begin()) --it;
    for (; it != file->mBlockMap.end() && it->second->mPosition < end; ++it) {
        const FBL_Block* b = it->second;
        if (b->mPosition + b->mCapacity > from && b->mLocker) return true;
    }
    return false;
}

void FBL_Cache::CutBlock(FBL_Block* b, uint64_t end) {
    // The bytes given up reach the medium first.
    WriteBack(b);
    if (b->mWriting) FBL_RaiseAssertion();
    uint32_t keep = static_cast<uint32_t>(end - b->mPosition);
    if (b->mValid > keep) b->mValid = keep;
    if (b->mModifiedEnd > keep) b->mModifiedEnd = keep;
    if (b->mModifiedStart >= b->mModifiedEnd) {
        SetClean(b);
        b->mModifiedStart = keep;
        b->mModifiedEnd = 0;
    }
    std::memset(b->GetData() + keep, 0, b->mCapacity - keep);
    b->ClearCheckedFrom(keep);
    MapUnits(b, keep, false);
    b->mCapacity = keep;
    ++b->mChangeCount;
    // The pool behind the kept bytes becomes free when it makes a block of
    // its own; less stays with the block until it is freed.
    uint32_t size = keep + kHeaderSize;
    if (b->mSize - size < kSmallestBlock) return;
    uint32_t tail = b->mSize - size;
    b->mSize = size;
    mUsed -= tail;
    if (b == mLast) return;  // the used part of the pool now ends behind it
    FBL_Block* rest = NewRecord();
    rest->mFree = 1;
    rest->mOffset = b->mOffset + size;
    rest->mSize = tail;
    rest->mPrior = b;
    rest->mNext = b->mNext;
    b->mNext->mPrior = rest;
    b->mNext = rest;
    AbsorbFreeNext(rest);
    FreeListInsert(rest);
}

void FBL_Cache::FreeOverlapping(FBL_File* file, uint64_t from, uint64_t end) {
    // A block that a holder uses in place is never taken to make a range fit.
    if (AnyLockedIn(file, from, end)) throw xFBL_Exception(fbl::kCacheTooSmall);
    auto it = file->mBlockMap.upper_bound(from);
    FBL_Block* b;
    if (it != file->mBlockMap.begin() && std::prev(it)->second->Holds(from))
        b = std::prev(it)->second;
    else
        b = it == file->mBlockMap.end() ? nullptr : it->second;
    while (b && b->mPosition < end) {
        FBL_Block* next = b->mFileNext;
        Free(b);
        b = next;
    }
}

FBL_Block* FBL_Cache::LoadBlocks(FBL_File* file, uint64_t position, uint32_t n, bool forWriting) {
    if (forWriting && file->IsReadOnly()) throw xFBL_Exception(kFBL_NoWritePermission);
    uint64_t end = position + n;
    FBL_Block* b = FindCached(file, position);
    if (b && end <= b->mPosition + b->mCapacity) {
        file->mCurrentBlock = b;
        Touch(b);
        RefreshTail(b);
        return b;
    }
    if (b) {
        FBL_Block* last = b;
        while (last->mPosition + last->mCapacity < end) {
            FBL_Block* next = last->mFileNext;
            if (!next || next->mPosition != last->mPosition + last->mCapacity) break;
            last = next;
        }
        uint64_t start = RoundDown(position);
        uint64_t total = last->mPosition + last->mCapacity - start;
        // Blocks that holders use in place are never merged away.
        if (AnyLockedIn(file, b->mPosition, end)) throw xFBL_Exception(fbl::kCacheTooSmall);
        if (last->mPosition + last->mCapacity >= end && total <= RoundUp(Tenth())) {
            // Merge the contiguous run into one block. Each block's bytes
            // keep their place (a short block's tail is first filled from the
            // medium), and each is freed, written back first, as it is
            // copied, so that nothing modified is lost if placing fails.
            std::unique_ptr<uint8_t[]> buffer(new uint8_t[total]());
            bool anyModified = false;
            uint64_t dataEnd = start;
            FBL_Block* x = b;
            for (;;) {
                RefreshTail(x);
                uint64_t from = std::max(x->mPosition, start);
                uint32_t skip = static_cast<uint32_t>(from - x->mPosition);
                std::memcpy(buffer.get() + (from - start), x->GetData() + skip, x->mCapacity - skip);
                if (x->mValid > skip) dataEnd = x->mPosition + x->mValid;
                anyModified = anyModified || x->mModified;
                FBL_Block* next = x->mFileNext;
                bool wasLast = x == last;
                Free(x);
                if (wasLast) break;
                x = next;
            }
            FBL_Block* merged = Place(file, start, static_cast<uint32_t>(total));
            uint32_t valid = static_cast<uint32_t>(dataEnd - start);
            std::memcpy(merged->GetData(), buffer.get(), merged->mCapacity);
            std::memset(merged->GetData() + valid, 0, merged->mCapacity - valid);
            merged->mValid = valid;
            if (anyModified && valid > 0) MarkRange(merged, 0, valid);
            file->mCurrentBlock = merged;
            return merged;
        }
        FreeOverlapping(file, b->mPosition, end);
    } else {
        FreeOverlapping(file, position, end);
    }
    FBL_Block* loaded = LoadNew(file, position, n, forWriting, true);
    if (end > loaded->mPosition + loaded->mCapacity) FBL_RaiseAssertion();
    return loaded;
}

FBL_Block* FBL_Cache::GetPageBlock(FBL_File* file, uint64_t position, uint32_t n, bool forWriting) {
    if (forWriting && file->IsReadOnly()) throw xFBL_Exception(kFBL_NoWritePermission);
    FBL_Block* b = FindCached(file, position);
    if (b && b->mLocker) {
        // Another holder uses pages of this block in place: it stays. When
        // it holds the whole range it serves this page too.
        if (position + n <= b->mPosition + b->mCapacity) {
            file->mCurrentBlock = b;
            Touch(b);
            RefreshTail(b);
            return b;
        }
        // Its holders' pages are whole pages before this one: it gives up
        // the bytes from the position on, which only a unit boundary allows.
        if (position % kUnit != 0) FBL_RaiseAssertion();
        CutBlock(b, position);
    } else if (b && !(b->mPosition == position && b->mPosition + b->mCapacity <= position + n)) {
        Free(b);
    }
    return LoadBlocks(file, position, n, forWriting);
}

// ---------------------------------------------------------------- flushing and dropping

void FBL_Cache::FlushFile(FBL_File* file, FBL_Block* from, FBL_Block* stop) {
    FlushFileRange(file, from ? from->mPosition : 0, stop ? stop->mPosition : UINT64_MAX);
}

void FBL_Cache::FlushFileRange(FBL_File* file, uint64_t begin, uint64_t end) {
    // Only the modified blocks are visited, by position: a large file's
    // clean blocks cost nothing.
    FBL_Block* next = file->mModifiedBlocks.FirstFrom(begin);
    if (!next || next->mPosition >= end) return;
    // The first cached block at or past the end bounds the runs.
    auto bound = file->mBlockMap.lower_bound(end);
    FBL_Block* stop = bound == file->mBlockMap.end() ? nullptr : bound->second;
    // What the file's bytes depend on goes first (its blocks stay where
    // they are meanwhile: they are not evicted while they wait).
    if (file->WritesWait() && !file->mWritingFirst) file->WriteWhatGoesFirst();
    FBL_StFileOpener<FBL_File> open(file);
    FBL_FirstFailure failure;
    // A write-back may reach the cache again (a file that grows), so each
    // next block is looked up afresh from the positions left to write.
    uint64_t at = begin;
    for (;;) {
        FBL_Block* b = file->mModifiedBlocks.FirstFrom(at);
        if (!b || b->mPosition >= end) break;
        // Modified neighbours that continue the block's range go out with
        // it in one write, not past stop.
        FBL_Block* last = b->mWriting ? b : RunEnd(b, stop);
        at = last->mPosition + 1;
        FBL_Block* rest = nullptr;
        failure.Run([&] { WriteBackRun(b, last, &rest); });
        // Blocks a holder's notice cut off the run are written next.
        if (rest) at = rest->mPosition;
    }
    failure.Raise();
}

void FBL_Cache::FlushFileFrom(FBL_File* file, uint64_t position) {
    FBL_Block* from = FindCached(file, position);
    if (!from) {
        auto it = file->mBlockMap.lower_bound(position);
        if (it == file->mBlockMap.end()) return;
        from = it->second;
    }
    FlushFile(file, from, nullptr);
}

void FBL_Cache::FlushAll() {
    // The files whose bytes wait for others' see to those first.
    std::vector<FBL_File*> waiting;
    for (FBL_Block* b = mRecentFirst; b; b = b->mListNext)
        if (HeldBack(b) && std::find(waiting.begin(), waiting.end(), b->mFile) == waiting.end())
            waiting.push_back(b->mFile);
    FBL_FirstFailure failure;
    for (FBL_File* f : waiting) failure.Run([&] { f->WriteWhatGoesFirst(); });
    failure.Run([&] { WriteBackEach(mRecentFirst, nullptr, &FBL_Block::mListNext); });
    failure.Raise();
}

// Writes back every modified block from first up to stop along one list; every
// block is tried, then the first failure is raised (the failed blocks stay
// modified).
void FBL_Cache::WriteBackEach(FBL_Block* first, FBL_Block* stop, FBL_Block* FBL_Block::*link) {
    FBL_FirstFailure failure;
    bool alongFile = link == &FBL_Block::mFileNext;
    for (FBL_Block* b = first; b && b != stop;) {
        FBL_Block* next = b->*link;
        if (b->mModified) {
            // Modified neighbours that continue the block's range go out
            // with it in one write (along a file's list, not past stop).
            FBL_Block* last = b->mWriting ? b : RunEnd(b, alongFile ? stop : nullptr);
            if (alongFile) next = last->mFileNext;
            // Blocks a holder's notice cut off the run are written next, not
            // passed over (the rest stays locked until the run is written).
            FBL_Block* rest = nullptr;
            failure.Run([&] { WriteBackRun(b, last, &rest); });
            if (alongFile && rest) next = rest;
        }
        b = next;
    }
    failure.Raise();
}

void FBL_Cache::DropFileBlocks(FBL_File* file, FBL_Block* stop) {
    for (FBL_Block* b = file->mFirstBlock; b && b != stop;) {
        FBL_Block* next = b->mFileNext;
        SetClean(b);
        Free(b);
        b = next;
    }
}

void FBL_Cache::TruncateFileBlocks(FBL_File* file, uint64_t newEnd) {
    for (FBL_Block* b = file->mLastBlock; b;) {
        FBL_Block* prior = b->mFilePrior;
        if (b->mPosition >= newEnd) {
            SetClean(b);
            Free(b);
        } else if (b->mPosition + b->mCapacity > newEnd) {
            uint32_t keep = static_cast<uint32_t>(newEnd - b->mPosition);
            if (b->mValid > keep) b->mValid = keep;
            // The cut bytes read as zeros if the file grows again.
            std::memset(b->GetData() + keep, 0, b->mCapacity - keep);
            b->ClearCheckedFrom(keep);
            if (b->mModifiedEnd > keep) b->mModifiedEnd = keep;
            if (b->mModifiedStart >= b->mModifiedEnd) {
                SetClean(b);
                b->mModifiedStart = b->mCapacity;
                b->mModifiedEnd = 0;
            }
            ++b->mChangeCount;
            break;
        } else {
            break;
        }
        b = prior;
    }
}

// ---------------------------------------------------------------- read and write paths

uint32_t FBL_Cache::DirectReadLength(FBL_File* file, uint64_t position, uint32_t n) {
    // Inside the cache window the file asked for its blocks to be kept.
    if (position >= file->mWindowStart && position < file->mWindowEnd) return 0;
    if (FindCached(file, position)) return 0;
    // Up to the next cached block (which may hold modified bytes) and the
    // length; an enciphered file in whole units from a unit's start, so
    // that each is deciphered whole and none holds bytes past the length.
    uint64_t end = std::min<uint64_t>(position + n, file->GetLength());
    auto next = file->mBlockMap.upper_bound(position);
    if (next != file->mBlockMap.end() && next->first < end) end = next->first;
    if (file->mDecrypt) {
        if (position % kUnit != 0) return 0;
        end = RoundDown(end);
    }
    if (end <= position || end - position < kDirectReadSize) return 0;
    return static_cast<uint32_t>(end - position);
}

void FBL_Cache::ReadDirect(FBL_File* file, uint64_t position, uint8_t* out, uint32_t n) {
    uint32_t got;
    {
        FBL_StFileOpener<FBL_File> open(file);
        got = file->ReadRawAvailable(out, position, n);
    }
    if (got > n) got = n;
    // As in a block: what the medium does not hold reads as zeros.
    std::memset(out + got, 0, n - got);
    if (file->mDecrypt)
        for (uint32_t u = 0; u < got; u += kUnit) file->mDecrypt->CryptBuffer(out + u, kUnit);
}

uint32_t FBL_Cache::ReadFile(FBL_File* file, uint64_t position, void* buffer, uint32_t n) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t copied = 0;
    bool onward = position == file->mReadEnd;
    while (copied < n) {
        if (n - copied >= kDirectReadSize) {
            uint32_t direct = DirectReadLength(file, position + copied, n - copied);
            if (direct > 0) {
                ReadDirect(file, position + copied, out + copied, direct);
                copied += direct;
                continue;
            }
        }
        FBL_Block* b = GetReadBlock(file, position + copied, n - copied, onward, copied == 0);
        uint32_t offset = static_cast<uint32_t>(position + copied - b->mPosition);
        if (offset >= b->mValid) break;
        uint32_t k = std::min(n - copied, b->mValid - offset);
        std::memcpy(out + copied, b->GetData() + offset, k);
        copied += k;
        if (b->mValid < b->mCapacity) break;
    }
    file->mReadEnd = position + copied;
    return copied;
}

uint32_t FBL_Cache::ReadLine(FBL_File* file, uint64_t position, void* buffer, uint32_t n, uint8_t delimiter) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t taken = 0;
    bool afterCarriageReturn = false;
    bool onward = position == file->mReadEnd;
    while (taken < n) {
        FBL_Block* b = GetReadBlock(file, position + taken, n - taken, onward, taken == 0);
        uint32_t offset = static_cast<uint32_t>(position + taken - b->mPosition);
        if (offset >= b->mValid) break;
        const uint8_t* data = b->GetData();
        if (afterCarriageReturn) {
            // The line feed after a carriage-return delimiter, across blocks.
            if (data[offset] == 10) out[taken++] = 10;
            break;
        }
        uint32_t k = std::min(n - taken, b->mValid - offset);
        const uint8_t* found = static_cast<const uint8_t*>(std::memchr(data + offset, delimiter, k));
        if (found) {
            uint32_t upTo = static_cast<uint32_t>(found - (data + offset)) + 1;
            std::memcpy(out + taken, data + offset, upTo);
            taken += upTo;
            if (delimiter != 13 || taken >= n) break;
            afterCarriageReturn = true;
            if (offset + upTo < b->mValid) {
                if (data[offset + upTo] == 10) out[taken++] = 10;
                break;
            }
            if (b->mValid < b->mCapacity) break;
            continue;
        }
        std::memcpy(out + taken, data + offset, k);
        taken += k;
        if (b->mValid < b->mCapacity) break;
    }
    file->mReadEnd = position + taken;
    return taken;
}

void FBL_Cache::WriteFile(FBL_File* file, uint64_t position, const void* buffer, uint32_t n) {
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    uint32_t written = 0;
    while (written < n) {
        FBL_Block* b = GetBlock(file, position + written, n - written, true);
        uint32_t offset = static_cast<uint32_t>(position + written - b->mPosition);
        uint32_t k = std::min(n - written, b->mCapacity - offset);
        std::memcpy(b->GetData() + offset, in + written, k);
        b->ClearChecked(offset, k);
        MarkRange(b, offset, k);
        written += k;
    }
    // Blocks of a write larger than the cache may have left already (written
    // back), so the flush starts from the write's position, not a block.
    if (file->mFlushMode) FlushFileFrom(file, position);
}

void FBL_Cache::FillZero(FBL_File* file, uint64_t from, uint64_t end) {
    uint64_t position = from;
    while (position < end) {
        uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(end - position, UINT32_MAX));
        FBL_Block* b = GetBlock(file, position, want, true);
        uint32_t offset = static_cast<uint32_t>(position - b->mPosition);
        uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(end - position, b->mCapacity - offset));
        std::memset(b->GetData() + offset, 0, k);
        b->ClearChecked(offset, k);
        MarkRange(b, offset, k);
        if (b->mValid > b->mModifiedEnd) b->mModifiedEnd = b->mValid;
        position += k;
    }
}

// ---------------------------------------------------------------- engine caches

uint32_t CreateEngineCaches(uint32_t size) {
    if (gMainCache) return gMainCache->GetSize();
    uint32_t bound = FBL_GetMemoryBound();
    if (size == 0) size = bound;
    if (size < kFBL_MinCacheSize) size = kFBL_MinCacheSize;
    if (FBL_CacheSizeCappedByMemory() && size > bound) size = bound;
    FBL_Cache* small = new FBL_Cache(kFBL_SmallCacheSize);
    small->SetReadSize(FBL_Cache::kUnit);
    try {
        gMainCache = new FBL_Cache(size);
    } catch (...) {
        delete small;
        throw;
    }
    gSmallCache = small;
    return size;
}

void DestroyEngineCaches() {
    if (!gMainCache) return;
    bool failed = false;
    xFBL_Exception firstError;
    for (FBL_Cache* c : {gMainCache, gSmallCache}) {
        if (!c) continue;
        try {
            c->FlushAll();
        } catch (const xFBL_Exception& e) {
            if (!failed) firstError = e;
            failed = true;
        }
    }
    delete gMainCache;
    gMainCache = nullptr;
    delete gSmallCache;
    gSmallCache = nullptr;
    if (failed) throw firstError;
}

FBL_Cache* GetMainEngineCache() { return gMainCache; }
FBL_Cache* GetSmallEngineCache() { return gSmallCache; }
