// FBL_BlockLocker and FBL_File: the stored file base of the engine.
//
// FBL_File is a byte sequence with a 64-bit length and a 64-bit current
// position, read and written through a block cache (FBL_Cache). A concrete
// file supplies opening, closing, raw positioned reads and writes, length
// control and deletion; buffered reads and writes, zero filling, line
// reading, write-through mode, the cache window and the enciphering of
// stored bytes are done here and in the cache, once for every kind of file.
//
// FBL_BlockLocker is the base of every object that holds cache blocks
// locked; the cache tells it through OnLockChange when a block it holds moved
// in memory, is about to leave the cache, or is about to be written.
//
// Ownership: a file keeps a pointer to its cache (which outlives it) and
// counted references to its two ciphers. Its cached blocks belong to the
// cache; the file lists them. Threads: one thread at a time, no locks.
//
// A holder of locked cache blocks that can load them again answers true from
// FBL_BlockLocker::AgreesToRelease while no operation uses them; the cache
// then takes them under pressure with the notice 2.
#ifndef OSTROVANE_CORE_FBL_FILE_H
#define OSTROVANE_CORE_FBL_FILE_H

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/FBL_Encryption.h"
#include "core/platform/FBL_Platform.h"

class FBL_Block;
class FBL_Cache;

// The modified cached blocks of one file, by position (kept by the cache). A
// block that becomes modified is appended, and one that becomes clean only
// lowers the count: the entries are put in order, and those of blocks no
// longer modified dropped, when a walk by position needs them, so that a
// write costs O(1) amortised and a flush still visits only modified blocks.
class FBL_ModifiedBlocks {
public:
    // The block has just become modified.
    void Add(FBL_Block* block);
    // A block of the set has just become clean, or left the cache.
    void Remove() {
        if (--mCount == 0) Clear();
    }
    void Clear() {
        mEntries.clear();
        mSorted = 0;
        mCount = 0;
    }
    uint32_t GetCount() const { return mCount; }
    bool IsEmpty() const { return mCount == 0; }
    // The modified block that begins first at or past the position; null
    // when none does.
    FBL_Block* FirstFrom(uint64_t position);
    // The modified block that begins last; null when none is.
    FBL_Block* Last();

private:
    struct Entry {
        uint64_t position;
        FBL_Block* block;
        uint32_t incarnation;
    };
    // The entry still stands for a modified block (the header record may have
    // been cleaned, or reused for another block, since it was added).
    static bool Stands(const Entry& e);
    // Sorts the entries added since the last time and drops the ones that
    // no longer stand, and the repeats.
    void Settle();

    std::vector<Entry> mEntries;
    size_t mSorted = 0;   // mEntries[0, mSorted) are in position order
    uint32_t mCount = 0;  // modified blocks (entries that stand, once each)
};

// Error numbers the stored files raise (as the code of a plain
// xFBL_Exception, without text). A read past the end is -39 on every
// build; a change to a read-only file raises the platform's own number,
// kFBL_NoWritePermission (core/platform/FBL_Platform.h).
constexpr int32_t kFBL_EndOfFileError = -39;       // a read past the end
constexpr int32_t kFBL_FileLockedError = -45;      // a locked file (opened read-only)

// The notifications a block locker receives.
enum : uint32_t {
    kFBL_BlockMoved = 1,     // compaction moved the block's data; the block is passed
    kFBL_BlockReleased = 2,  // the block is about to leave the cache
    kFBL_BlockWriting = 3,   // the block's modified bytes are about to be written
};

class FBL_BlockLocker {
public:
    // Does nothing here.
    virtual void OnLockChange(uint32_t code, FBL_Block* block);
    // Asked by a cache under pressure, when no unlocked block is left: true
    // lets it take the block (with the notice kFBL_BlockReleased, as for any
    // locked block that leaves). Only a holder that no operation is using in
    // place may agree; false here.
    virtual bool AgreesToRelease(FBL_Block* block);
    virtual ~FBL_BlockLocker() = default;
};

// What has to reach the medium before a file's own modified bytes can: a
// structure whose bytes in one file count or name bytes kept in others (a
// record file's live bits and header, over the fields' values) registers one
// with that file. While an order is Waiting, the cache evicts none of the
// file's modified blocks while another block can go, and before it writes
// any of them back (a flush, an eviction it cannot avoid, a block given up
// for a larger one) it calls WriteFirst, which writes the other files and
// stops waiting; a failure there leaves the file's blocks unwritten and
// reaches the caller. WriteFirst is not entered again from its own writes.
class FBL_WriteOrder {
public:
    virtual bool Waiting() const = 0;
    virtual void WriteFirst() = 0;
    virtual ~FBL_WriteOrder() = default;
};

class FBL_File : public FBL_BlockLocker {
public:
    // No ciphers, the main engine cache (which may not exist yet: operations
    // that need a cache then raise 306), then InitFields.
    FBL_File();
    FBL_File(const FBL_File&) = delete;
    FBL_File& operator=(const FBL_File&) = delete;
    // Drops this file's cached blocks unwritten: modified data that was not
    // flushed is lost here (concrete files flush in their own destructors).
    ~FBL_File() override;

    // Drops the cached blocks without writing them; concrete files then
    // delete their storage.
    virtual void Delete();
    // Counted: the first Open opens the storage, the last Close closes it.
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const { return mOpenCount != 0; }
    virtual bool IsEmpty() { return GetLength() == 0; }
    // n bytes at the position through the cache; advances the position. A
    // position past the length, or fewer than n bytes before the end, raise
    // -39 and leave the position unchanged.
    virtual uint32_t Read(void* buffer, uint32_t n);
    // n bytes at the position into the cache (all of them, however many);
    // advances the position and raises the length to it. A read-only file
    // raises kFBL_NoWritePermission and takes nothing.
    virtual uint32_t Write(const void* buffer, uint32_t n);
    // Unbuffered transfers at an absolute position. ReadRaw raises when the
    // medium holds fewer than n bytes there; WriteRaw extends the medium.
    virtual uint32_t ReadRaw(void* buffer, uint64_t position, uint32_t n) = 0;
    virtual uint32_t WriteRaw(const void* buffer, uint64_t position, uint32_t n) = 0;
    virtual void SetLength(uint64_t length) = 0;
    virtual uint64_t GetLength() = 0;
    // Writes this file's modified cached blocks back.
    virtual void Flush();
    // The largest block the cache may load at the position (here the I/O
    // block size, whatever the position).
    virtual uint32_t GetIOBlockSize(uint64_t position);
    // On entry *start is the position about to be loaded. Returns the stored
    // window and read-ahead size (a tenth of the cache when none is stored).
    virtual void GetCacheWindow(uint64_t* start, uint64_t* end, uint32_t* readAhead);
    // Open count, length and position 0, no cached blocks, no I/O block
    // limit, flush mode off, empty window, read-ahead 0. The cache and the
    // ciphers stay; blocks still cached for the file are dropped unwritten.
    virtual void InitFields();

    // True when changes must be refused (a locked file, or one that refused
    // a write); the cache checks it before a change enters a block.
    virtual bool IsReadOnly() const { return false; }
    // Reads at most n bytes at the position and returns how many the medium
    // holds there (fewer when it ends first, as when later blocks of a grown
    // file are not written back yet). The cache loads blocks with it; the
    // base answers through ReadRaw.
    virtual uint32_t ReadRawAvailable(void* buffer, uint64_t position, uint32_t n);

    // Up to n bytes at the position, stopping after the first delimiter (and
    // a line feed that follows a carriage-return delimiter). Advances the
    // position by the bytes taken and returns their number, less one when
    // the last byte taken is a line feed. Raises nothing at the end.
    uint32_t ReadLine(void* buffer, uint32_t n, uint8_t delimiter);
    // Zeroes [from, from + count) (count 0: up to the length; cut at the
    // length) through the cache, then flushes. Nothing when the length is 0
    // or from lies past it.
    void FillZero(uint64_t from, uint64_t count);
    void SetCacheWindow(uint64_t start, uint64_t end);
    // n, or a tenth of the cache's size when n exceeds the cache's size.
    void SetReadAheadSize(uint32_t n);
    // Turning the mode on flushes the file first.
    void SetFlushMode(bool on);
    bool GetFlushMode() const { return mFlushMode != 0; }
    void SetIOBlockSize(uint32_t n) { mIOBlockSize = n; }

    // The current position, assigned by callers before Read, ReadLine and
    // Write (there is no seek).
    uint64_t GetPosition() const { return mPosition; }
    void SetPosition(uint64_t position) { mPosition = position; }
    // The length field (kept current while open; GetLength may answer from
    // the medium for a closed file).
    uint64_t GetLogicalLength() const { return mLength; }
    void SetLogicalLength(uint64_t length) { mLength = length; }
    uint32_t GetOpenCount() const { return mOpenCount; }

    FBL_Cache* GetCache() const { return mCache; }
    // Moves the file to another cache; its blocks in the old one are written
    // back and dropped first.
    void SetCache(FBL_Cache* cache);

    const FBL_EncryptionPtr& GetEncryption() const { return mEncrypt; }
    const FBL_EncryptionPtr& GetDecryption() const { return mDecrypt; }
    // The enciphering cipher is applied to bytes on their way to the medium,
    // the deciphering one to bytes read from it, in 1,024-byte units on
    // 1,024-byte positions. Cached blocks hold plain bytes, so they stay.
    void SetCiphers(const FBL_EncryptionPtr& encrypt, const FBL_EncryptionPtr& decrypt);

    // The orders the file's write-backs follow (not owned; an order is
    // taken out before it goes). Adding one twice keeps one.
    void AddWriteOrder(FBL_WriteOrder* order);
    void RemoveWriteOrder(FBL_WriteOrder* order);
    // Some order of the file is waiting.
    bool WritesWait() const;
    // Runs WriteFirst of every waiting order; nothing from inside one.
    void WriteWhatGoesFirst();
    // The modified blocks the cache holds for the file.
    uint32_t GetModifiedBlockCount() const { return mModifiedBlocks.GetCount(); }
    // Some modified block the cache holds for the file begins at or past the
    // position.
    bool HasModifiedBlockFrom(uint64_t position);

    uint32_t GetCachedBlockCount() const { return mCachedBlocks; }
    FBL_Block* GetFirstBlock() const { return mFirstBlock; }
    FBL_Block* GetLastBlock() const { return mLastBlock; }
    // One past the last byte of file data held by the cache, 0 when none: a
    // closed file whose growth is not written back yet is that long.
    uint64_t GetCachedDataEnd() const;

protected:
    FBL_Cache& TheCache() const;

    uint64_t mLength;
    uint64_t mPosition;
    uint32_t mOpenCount;

private:
    friend class FBL_Cache;

    FBL_Cache* mCache;
    FBL_Block* mFirstBlock;
    FBL_Block* mLastBlock;
    FBL_Block* mCurrentBlock;
    uint32_t mCachedBlocks;
    uint32_t mIOBlockSize;
    uint8_t mFlushMode;
    uint64_t mWindowStart;
    uint64_t mWindowEnd;
    uint32_t mReadAhead;
    // One past the last byte the last read through the cache took: a read
    // that starts there goes on sequentially (kept by the cache).
    uint64_t mReadEnd = UINT64_MAX;
    FBL_EncryptionPtr mEncrypt;
    FBL_EncryptionPtr mDecrypt;
    // The cached blocks by position, so that finding the block that holds a
    // position never walks the list (kept by the cache).
    std::map<uint64_t, FBL_Block*> mBlockMap;
    // The cached block of every 1,024-byte unit of the file's first
    // kMappedUnits, in pages of kUnitsPerPage units made while a block of
    // theirs is cached: finding the block that holds a position there is two
    // look-ups, whether one holds it or none (kept by the cache; positions
    // further on are found through the map).
    static constexpr uint64_t kMappedUnits = uint64_t{1} << 26;
    static constexpr uint32_t kUnitsPerPage = 64;
    struct UnitPage {
        FBL_Block* blocks[kUnitsPerPage] = {};
        uint32_t used = 0;
    };
    std::vector<std::unique_ptr<UnitPage>> mUnitPages;
    // The modified cached blocks (kept by the cache), so that a flush
    // visits only those.
    FBL_ModifiedBlocks mModifiedBlocks;
    std::vector<FBL_WriteOrder*> mWriteOrders;
    uint8_t mWritingFirst = 0;
};

#endif
