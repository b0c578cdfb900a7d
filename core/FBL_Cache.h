// FBL_Cache and FBL_Block: the block cache under every stored file.
//
// A cache is a fixed pool of memory, allocated once, in which variable-size
// blocks hold 1,024-byte-aligned stretches of files. Each block takes its
// data capacity plus a 68-byte header's worth of the pool (so the smallest
// block takes 1,092 bytes); free stretches are kept in a list by size and
// merged with free neighbours, and the pool is compacted when no free stretch
// fits. The cache keeps the most recently used blocks and writes modified
// ranges back lazily: on eviction, on a file's flush, at once in write-through
// mode. Bytes are enciphered on their way to the medium and deciphered on
// their way in, in 1,024-byte units, when the file carries ciphers.
//
// Handles. An FBL_Block pointer stays valid while the block is in the cache:
// only its data moves, when the pool is compacted. A holder that keeps a
// block in hand locks it (FBL_Block::Lock); the cache then tells the locker
// when the data moved (code 1, read GetData again), when the block is about
// to leave the cache (2) and just before its modified bytes are written (3).
// A locked block is never chosen for eviction while an unlocked one is left.
// When every block is locked and room is needed, the read size is halved and
// the least recently used block whose locker agrees to give it up
// (AgreesToRelease: a holder that no operation is using, such as an
// inventory page between look-ups) is taken with the notice 2; when none
// agrees, 309 is raised. A block that a holder uses in place is never
// taken, neither to make room nor to make a page or range fit one block.
//
// Write order. A file may carry write orders (FBL_WriteOrder, core/FBL_File.h):
// while one waits, the file's modified blocks are passed over for eviction
// like locked ones, and every write-back of them (a flush, FlushAll, a block
// given up for a larger one, the eviction that has no other block left to
// take) first lets the order write what they depend on. A file's flush
// visits only its modified blocks (the file keeps their positions).
//
// Failures. A write-back that raises, or that the file reports short, leaves
// the block modified and the error reaches the caller: data is never dropped
// silently. Only DropFileBlocks (and the file destructor and Delete that use
// it) discards modified bytes, by design.
//
// Ownership: the engine caches live from CreateEngineCaches to
// DestroyEngineCaches; files keep a pointer to the cache they use and must
// not be used after it is destroyed. Threads: the host's thread only.
#ifndef OSTROVANE_CORE_FBL_CACHE_H
#define OSTROVANE_CORE_FBL_CACHE_H

#include <cstdint>
#include <map>

#include "core/FBL_File.h"

class FBL_Cache;

class FBL_Block {
public:
    // The data area: capacity bytes, of which the first valid hold file data
    // (the rest are zero). Moves when the pool is compacted.
    uint8_t* GetData() const;
    uint64_t GetPosition() const { return mPosition; }
    uint32_t GetValid() const { return mValid; }
    uint32_t GetCapacity() const { return mCapacity; }
    bool Holds(uint64_t position) const { return position >= mPosition && position - mPosition < mCapacity; }
    bool IsModified() const { return mModified != 0; }
    // The modified range [start, end) in the data area; empty is (capacity, 0).
    uint32_t GetModifiedStart() const { return mModifiedStart; }
    uint32_t GetModifiedEnd() const { return mModifiedEnd; }
    FBL_File* GetFile() const { return mFile; }
    FBL_BlockLocker* GetLocker() const { return mLocker; }
    FBL_Block* GetFileNext() const { return mFileNext; }
    FBL_Block* GetFilePrior() const { return mFilePrior; }
    // The next less recently used block (blocks in use).
    FBL_Block* GetRecentNext() const { return mListNext; }
    // Bytes of the pool the block takes, header included, and its place.
    uint32_t GetPoolSize() const { return mSize; }
    uint32_t GetPoolOffset() const { return mOffset; }

    // Marks of the holders that checked the soundness of the bytes of
    // [position, position + n) since they came from the medium, by unit:
    // bytes that come from the medium again (a new block, a refreshed tail)
    // or that a file's write or fill replaces lose the mark; changes that a
    // holder makes in place (MarkDirty) keep it, the holder keeping the
    // bytes sound. Only the first 64 units of a block carry marks: a range
    // beyond them is never marked.
    bool IsChecked(uint64_t position, uint32_t n) const;
    void SetChecked(uint64_t position, uint32_t n);

    // A block without a locker takes this one; a locked block keeps its own.
    static void Lock(FBL_Block* block, FBL_BlockLocker* locker);
    static void Unlock(FBL_Block* block);

private:
    friend class FBL_Cache;
    friend class FBL_StBlockLock;
    friend class FBL_ModifiedBlocks;

    FBL_Cache* mCache = nullptr;
    uint32_t mSize = 0;           // pool bytes, header included
    uint32_t mOffset = 0;         // place in the pool
    uint8_t mFree = 0;            // a free stretch of the pool
    uint8_t mModified = 0;
    FBL_Block* mNext = nullptr;   // physical neighbours in the pool
    FBL_Block* mPrior = nullptr;
    FBL_BlockLocker* mLocker = nullptr;
    FBL_Block* mListNext = nullptr;   // free list, or the recent list
    FBL_Block* mListPrior = nullptr;
    FBL_File* mFile = nullptr;
    FBL_Block* mFileNext = nullptr;   // the file's blocks by position
    FBL_Block* mFilePrior = nullptr;
    uint32_t mModifiedStart = 0;
    uint32_t mModifiedEnd = 0;
    uint64_t mPosition = 0;
    uint32_t mValid = 0;
    uint32_t mCapacity = 0;
    uint32_t mChangeCount = 0;        // bumped by every change of the data
    uint32_t mIncarnation = 0;        // tells a reused header record from its old block
    uint8_t mWriting = 0;             // a write-back of the block is under way
    uint64_t mCheckedUnits = 0;       // units a holder checked (IsChecked)

    // The mark of the units that hold bytes of [offset, offset + n) of the
    // data area; 0 when a unit lies beyond the marked ones.
    static uint64_t UnitMask(uint64_t offset, uint64_t n);
    // Units that hold bytes of [offset, offset + n), or all units from the
    // byte offset on, lose their mark.
    void ClearChecked(uint64_t offset, uint64_t n);
    void ClearCheckedFrom(uint64_t offset);
};

// Locks a block for a scope: the lock is released on every way out.
class FBL_StBlockLock {
public:
    FBL_StBlockLock(FBL_Block* block, FBL_BlockLocker* locker);
    FBL_StBlockLock(const FBL_StBlockLock&) = delete;
    FBL_StBlockLock& operator=(const FBL_StBlockLock&) = delete;
    ~FBL_StBlockLock();

private:
    FBL_Block* mBlock;
    uint32_t mIncarnation = 0;
};

class FBL_Cache {
public:
    static constexpr uint32_t kUnit = 1024;             // block alignment and cipher unit
    static constexpr uint32_t kHeaderSize = 68;         // pool bytes of a block's header
    static constexpr uint32_t kSmallestBlock = kHeaderSize + kUnit;
    static constexpr uint32_t kRoomReserve = 2116;      // kept free when making room
    static constexpr uint32_t kDefaultReadSize = 51200;
    // The most bytes one write-back of neighbouring blocks stores at once.
    static constexpr uint32_t kMaxWriteRun = 1u << 20;
    // A read of at least this many bytes that no cached block holds goes
    // straight from the medium into the caller's buffer.
    static constexpr uint32_t kDirectReadSize = 16384;

    // A pool of size bytes (raises 311 when it cannot be allocated).
    explicit FBL_Cache(uint32_t size);
    FBL_Cache(const FBL_Cache&) = delete;
    FBL_Cache& operator=(const FBL_Cache&) = delete;
    // Writes every modified block back (failures are dropped: flush first to
    // see them), then forgets all blocks.
    virtual ~FBL_Cache();

    // A block that holds the position, loaded when none does. For writing,
    // a read-only file raises kFBL_NoWritePermission.
    FBL_Block* GetBlock(FBL_File* file, uint64_t position, uint32_t n, bool forWriting);
    // One block that holds [position, position + n); the range must fit one
    // block (at most a tenth of the cache and the file's I/O block size).
    FBL_Block* LoadBlocks(FBL_File* file, uint64_t position, uint32_t n, bool forWriting);
    // A block that holds [position, position + n), starting at the position
    // unless a locked block already holds the whole range (pages smaller
    // than a block, or pages read ahead together, share it). A locked block
    // that holds the start of the range but not its end gives up its bytes
    // from the position on (its holders' pages lie before it); when the
    // position is not a multiple of 1,024 it cannot, and 307 is raised.
    FBL_Block* GetPageBlock(FBL_File* file, uint64_t position, uint32_t n, bool forWriting);
    // Records that the caller changed n bytes of the block at the file
    // position: valid count, modified range and flag follow.
    void MarkDirty(FBL_Block* block, uint64_t position, uint32_t n);

    // Writes back the file's modified blocks from `from` (null: the first)
    // up to, not including, `stop` (null: to the end), between an Open and a
    // Close of the file when any is modified. Every block is tried; the first
    // failure is raised after the others.
    void FlushFile(FBL_File* file, FBL_Block* from = nullptr, FBL_Block* stop = nullptr);
    // The same for the blocks that begin at positions in [begin, end).
    void FlushFileRange(FBL_File* file, uint64_t begin, uint64_t end);
    // Every modified block, in recent order; the first failure is raised.
    void FlushAll();
    // Frees the file's blocks from its first up to `stop` without writing.
    void DropFileBlocks(FBL_File* file, FBL_Block* stop = nullptr);
    // The file became newEnd long: blocks wholly past it are dropped, the
    // one across it keeps only its bytes before it.
    void TruncateFileBlocks(FBL_File* file, uint64_t newEnd);

    // The read and write paths of FBL_File. ReadFile returns the bytes
    // copied (fewer than n when the data ends first); ReadLine also reports
    // the bytes taken; WriteFile copies all n bytes.
    uint32_t ReadFile(FBL_File* file, uint64_t position, void* buffer, uint32_t n);
    uint32_t ReadLine(FBL_File* file, uint64_t position, void* buffer, uint32_t n, uint8_t delimiter);
    void WriteFile(FBL_File* file, uint64_t position, const void* buffer, uint32_t n);
    void FillZero(FBL_File* file, uint64_t from, uint64_t end);

    uint32_t GetSize() const { return mAskedSize; }
    // The most bytes one block holds: a tenth of the pool. A page, or a
    // stored block read from a file, must not be larger.
    uint32_t GetBlockLimit() const { return Tenth(); }
    uint32_t GetPoolSize() const { return mSize; }
    uint32_t GetUsed() const { return mUsed; }
    uint32_t GetReadSize() const { return mReadSize; }
    void SetReadSize(uint32_t n) { mReadSize = n; }
    uint32_t GetBlocksInUse() const { return mBlocksInUse; }
    uint32_t GetLockedBlocks() const { return mLockedBlocks; }
    uint32_t GetMasterCapacity() const { return mMasterCapacity; }
    uint32_t GetFreeBlockCount() const;
    // The block with the highest address in use; the used part of the pool
    // ends behind it.
    FBL_Block* GetLastPoolBlock() const { return mLast; }
    // The free stretch of the pool behind the last block.
    uint32_t GetPoolTail() const;
    FBL_Block* GetRecentFirst() const { return mRecentFirst; }
    FBL_Block* GetRecentLast() const { return mRecentLast; }

    // The first free stretch from the smallest whose size is exactly
    // bytes + 68 or leaves at least a smallest block over; used for tests
    // of the fitting rule.
    bool WouldFitFreeBlock(uint32_t bytes) const;

private:
    friend class FBL_Block;
    friend class FBL_StBlockLock;
    class InternalLocker : public FBL_BlockLocker {};

    uint32_t Tenth() const { return mSize / 10; }

    FBL_Block* NewRecord();
    void DeleteRecord(FBL_Block* record);
    FBL_Block* Allocate(uint32_t bytes);
    void Free(FBL_Block* block);
    // A free physical successor of the block joins it (and leaves the free
    // list).
    void AbsorbFreeNext(FBL_Block* block);
    void Release(FBL_Block* block);
    void Compact();
    // The least recently used block without a locker; the locked blocks
    // walked past go to the front of the recent list.
    FBL_Block* LeastRecentUnlocked();
    FBL_Block* LeastRecentReclaimable() const;
    bool AnyLockedIn(FBL_File* file, uint64_t from, uint64_t end) const;
    void CutBlock(FBL_Block* block, uint64_t end);
    void Evict(FBL_Block* victim);
    void MakeRoom(uint32_t bytes);
    bool FitsWithoutCompaction(uint32_t bytes) const;
    uint32_t CutToNextBlock(FBL_File* file, uint64_t start, uint32_t capacity) const;
    // Makes room for a block of capacity bytes at start without compacting
    // when it can; answers the capacity to place, which is least (the size
    // the caller asked for) when only that fits without a compaction.
    uint32_t MakeRoomInOnePiece(FBL_File* file, uint64_t start, uint32_t capacity, uint32_t least);
    // least: the bytes the caller asked for when n was grown beyond them
    // (0: n was asked for).
    FBL_Block* Place(FBL_File* file, uint64_t position, uint32_t n, uint32_t least = 0);
    // Places and reads a block for the position; with wholeRange it holds
    // [position, position + n) also inside the cache window.
    FBL_Block* LoadNew(FBL_File* file, uint64_t position, uint32_t n, bool forWriting, bool wholeRange);
    FBL_Block* FindCached(FBL_File* file, uint64_t position) const;
    // Enters the block in its file's unit table (enter), or takes its units
    // from the byte offset `from` on out of it.
    static void MapUnits(FBL_Block* block, uint32_t from, bool enter);
    // GetBlock for the read paths; onward: the read starts where the last
    // one ended, and blocks of the read size are loaded for it; first: the
    // block of the read's first byte.
    FBL_Block* GetReadBlock(FBL_File* file, uint64_t position, uint32_t n, bool onward, bool first);
    void FreeOverlapping(FBL_File* file, uint64_t from, uint64_t end);
    void ReadBlock(FBL_Block* block);
    // The bytes from the position, at most n, that a read may take straight
    // from the medium: none cached, none in the file's cache window, at
    // least kDirectReadSize of them; 0 when the cache must serve the read.
    uint32_t DirectReadLength(FBL_File* file, uint64_t position, uint32_t n);
    void ReadDirect(FBL_File* file, uint64_t position, uint8_t* out, uint32_t n);
    void RefreshTail(FBL_Block* block);
    void WriteBack(FBL_Block* block);
    // Writes the modified ranges of first and the blocks after it up to
    // last, which continue its range without a gap, with one write.
    // Writes back first and the modified neighbours up to last as one
    // write. A holder's notice may end the run early: *rest then names the
    // first block left out (still modified), else it is null.
    void WriteBackRun(FBL_Block* first, FBL_Block* last, FBL_Block** rest = nullptr);
    // The bytes of the block a write-back stores (whole units when the file
    // enciphers).
    static void WrittenRange(const FBL_Block* block, uint32_t* start, uint32_t* end);
    // True when b is a's next block in the file and its written range goes
    // on where a's ends, both modified.
    static bool ContinuesRun(const FBL_Block* a, const FBL_Block* b);
    // The last block of the run that first begins, before stop.
    static FBL_Block* RunEnd(FBL_Block* first, FBL_Block* stop);
    void FlushFileFrom(FBL_File* file, uint64_t position);
    void MarkRange(FBL_Block* block, uint32_t offset, uint32_t n);

    void FreeListInsert(FBL_Block* block);
    // The free stretch Allocate takes for total pool bytes (null: none).
    FBL_Block* FirstFreeFitting(uint32_t total) const;
    void FreeListRemove(FBL_Block* block);
    static void Unlink(FBL_Block* block, FBL_Block*& first, FBL_Block*& last);
    void WriteBackEach(FBL_Block* first, FBL_Block* stop, FBL_Block* FBL_Block::*link);
    // The block is no longer modified (its file's list follows).
    static void SetClean(FBL_Block* block);
    // A modified block whose file's writes wait for other files.
    static bool HeldBack(const FBL_Block* block);
    void RecentPushFront(FBL_Block* block);
    void RecentRemove(FBL_Block* block);
    void Touch(FBL_Block* block);

    uint8_t* mPool;
    FBL_Block* mLast = nullptr;       // highest address in use
    FBL_Block* mPoolFirst = nullptr;  // lowest address (in use or free)
    uint32_t mAskedSize;
    uint32_t mSize;
    uint32_t mUsed = 0;
    uint32_t mReadSize = kDefaultReadSize;
    FBL_Block* mFreeFirst = nullptr;  // smallest
    FBL_Block* mFreeLast = nullptr;   // largest
    // The first stretch of each size on the free list.
    std::map<uint32_t, FBL_Block*> mFreeBySize;
    uint32_t mMasterCapacity;
    uint32_t mBlocksInUse = 0;
    uint32_t mLockedBlocks = 0;
    FBL_Block* mRecords;              // one header record per possible block
    FBL_Block* mSpareRecords = nullptr;
    FBL_Block* mRecentFirst = nullptr;
    FBL_Block* mRecentLast = nullptr;
    uint32_t mRawBusy = 0;            // raw reads into block data in progress
    uint32_t mIncarnations = 0;
    InternalLocker mInternalLocker;
};

// Creates the two engine caches when the main one does not exist yet: the
// small cache of 34,944 bytes (read size 1,024) for data files' own
// structures, and the main cache. Size 0 means the platform's memory bound B;
// a size below 102,400 is raised to 102,400, then lowered to B where the
// platform caps caches at B. Returns the main cache's size (also when it
// existed before, in which case nothing is created).
uint32_t CreateEngineCaches(uint32_t size);
// Flushes both caches, then deletes the main and the small cache; a flush
// failure is raised after both are gone.
void DestroyEngineCaches();
FBL_Cache* GetMainEngineCache();
FBL_Cache* GetSmallEngineCache();

constexpr uint32_t kFBL_SmallCacheSize = 34944;
constexpr uint32_t kFBL_MinCacheSize = 102400;


#endif
