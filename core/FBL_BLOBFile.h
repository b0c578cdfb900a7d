// FBL_BLOBFile: values of any length (the contents of BLOB, Text and Picture
// fields) kept in chains of equal blocks of an embedded file.
//
// Layout (B is the block size, C = B - 32 the capacity of a block):
//   [0, 32)                 file header: u32 block size, u32 head of the
//                           deleted-block chain (0: none), six reserved words
//   [32, 1,024)             reserved, never read
//   1,024 + (n - 1) * B     block n (n >= 1): a 32-byte block header, then C
//                           data bytes
// Block header words: 0 mNextBlock, 1 mFirstBlock (mPrevBlock in a deleted
// block), 2 mIndex (position in the value's chain from 1; 0 marks a deleted
// block), 3 mBytesInBlock, 4 mValueLength (first block only), 5
// mUncompressedLength (first block of a compressed value), 6 and 7 reserved.
// Words 0 and 1 of the file header and words 0 to 5 of a block header are in
// the data file's byte order; reserved words are kept as they are and data
// bytes are never swapped.
//
// A value of L bytes is referenced by the number of its first block and owns
// BlocksForLength(L) blocks (one for L = 0); byte k of it lies in the block
// of mIndex k / C + 1 at data offset k % C. Freed blocks form a doubly linked
// chain whose head is in the file header; they are reused head first before
// the file grows, and free blocks at the end of the file are given back.
//
// Soundness rules kept here: a value reference is used only when it names the
// first block of a live value (mIndex 1, mFirstBlock itself), and a chain is
// followed only through blocks that belong to the value (mFirstBlock and
// mIndex in sequence): a repeated or stale reference raises 301 instead of
// freeing or overwriting another value, and no walk can run in a circle. A
// block is taken from the deleted chain only when it is free, and the file
// is shortened only by blocks that are free.
//
// Write order (a process may die between any two writes): freeing a chain
// writes the freed blocks' headers to the medium before the deleted chain
// takes them in (the old head's back link and the file header's head), and
// the deleted chain without the blocks cut off the end before the file is
// shortened. What a death can still leave is repaired after an unclean
// close: a back link not yet written once per session at the first use of
// the file (ReleaseFreeTail), and blocks no chain holds by the BLOB field at
// its table's first open (FreeUnmarkedBlocks, with the chains of the live
// values marked); the BLOB field keeps the order between a value's chain and
// the record that names it.
//
// Ownership: made by its field (the descriptor owns it); registered with its
// data file like every embedded file. Callers open the file around each
// operation. Threads: one operation at a time on the host's thread (the
// header of the block in hand is state of the object).
#ifndef OSTROVANE_CORE_FBL_BLOBFILE_H
#define OSTROVANE_CORE_FBL_BLOBFILE_H

#include <cstdint>
#include <utility>
#include <vector>

#include "core/FBL_EmbededFile.h"
#include "core/platform/FBL_Platform.h"

class FBL_String;

// The blocks a diagnosis has met: the checks mark each block they visit and
// ask whether a block was marked before. The BLOB field passes its used set
// of the record-set layer (fields/types/FBL_BLOBFileCheck.h adapts a bit set), so
// that this layer needs none of it.
class FBL_BlockMarks {
public:
    virtual ~FBL_BlockMarks() = default;
    virtual bool IsMarked(uint32_t block) const = 0;
    virtual void Mark(uint32_t block) = 0;
};

// One block header in the machine's byte order.
struct FBL_BLOBBlockHeader {
    static constexpr uint32_t kSize = 32;

    uint32_t mNextBlock = 0;
    uint32_t mFirstBlock = 0;  // in a deleted block: mPrevBlock
    uint32_t mIndex = 0;
    uint32_t mBytesInBlock = 0;
    uint32_t mValueLength = 0;
    uint32_t mUncompressedLength = 0;
    uint8_t mReserved[8] = {};  // stored as found

    uint32_t GetPrevBlock() const { return mFirstBlock; }
    void SetPrevBlock(uint32_t block) { mFirstBlock = block; }
    bool IsDeleted() const { return mIndex == 0; }

    void Load(const uint8_t* bytes, bool swap);
    void Store(uint8_t* bytes, bool swap) const;
};

class FBL_BLOBFile : public FBL_EmbededFile {
public:
    static constexpr uint32_t kHeaderArea = 1024;
    static constexpr uint32_t kFileHeaderSize = 32;
    // The imported form of a platform file: this header, the data fork, the
    // resource fork (ImportFile).
    static constexpr uint32_t kImportHeaderSize = 88;
    // Block sizes: at least this, at most what one block of the file's cache
    // holds (GetMaxBlockSize).
    static constexpr uint32_t kMinBlockSize = 128;

    // Both header copies zeroed; the block size is the one a new file gets
    // (an opened file takes its stored one).
    FBL_BLOBFile(FBL_DataFile* dataFile, uint64_t id, uint32_t blockSize);
    ~FBL_BLOBFile() override;

    // Makes the embedded file with its header (block size, empty deleted
    // chain) and a length of 1,024, flushes it and leaves it closed. A file
    // that exists already is left as it is (its values stay). A block size
    // below kMinBlockSize or above GetMaxBlockSize raises 310.
    void Create() override;
    // Counted, as the embedded file's. The file header is read at the first
    // operation after the first Open (301 for a block size outside the
    // bounds Create keeps): the cache opens a closed file itself while it reads or
    // writes back blocks, and Open must not reach the cache then. A file
    // without an entry does not count as open; operations on a file that is
    // not open raise 307.
    void Open() override;
    // True when the file holds no block (length at most 1,024).
    bool IsEmpty() override;
    // The largest block size: what one block of the file's cache holds.
    uint32_t GetMaxBlockSize();

    // Writes n bytes at offset o of the value ref (0: a new value, then o
    // must be 0) and returns the value's reference. The write runs along the
    // value's chain and adds blocks past its end; the stored length grows to
    // o + n when that is more. An offset beyond the stored length raises -39.
    uint32_t WriteValue(const void* buffer, uint32_t n, uint32_t ref, uint32_t offset);
    // Reads n bytes of the value from offset o; ref 0 reads nothing. A range
    // that runs past the stored length raises -39 before anything is read.
    void ReadValue(void* buffer, uint32_t n, uint32_t ref, uint32_t offset);
    // Frees every block of the value; 0 does nothing.
    void DeleteValue(uint32_t ref);
    // Cuts or extends the value's chain to the new length; the reference
    // stays valid (length 0 keeps one empty block). Added bytes have no
    // defined content. Ref 0 does nothing.
    void SetValueLength(uint32_t ref, uint32_t length);
    // mValueLength and mUncompressedLength of the value's first block (0
    // for ref 0).
    uint32_t ReadValueLength(uint32_t ref);
    uint32_t ReadValueInfo(uint32_t ref);
    // Stores the length before compression in the value's first block.
    void RewriteHeader(uint32_t ref, uint32_t uncompressedLength);

    // Diagnose checks. Each block visited is marked in used; a block marked
    // before is used twice. Lines are appended to the report only when
    // verbose; the result is false on any problem either way.
    bool CheckValueChain(FBL_String& report, bool verbose, uint32_t ref, FBL_BlockMarks& used);
    bool CheckDeletedChain(FBL_String& report, bool verbose, FBL_BlockMarks& used);
    // Repairs the deleted chain (its head and back links; a link to a block
    // that is not free, out of the file or seen before ends the chain there)
    // and gives the free blocks at the end of the file back.
    void ReleaseFreeTail();
    // Frees every block that the marks do not hold onto the deleted chain,
    // then gives the free tail back; returns how many it freed. The caller
    // has marked what stays: the chain of every value it keeps and the
    // deleted chain (the checks above mark them). What a change cut off by
    // a dying process leaves (the old chain of a value written anew, a new
    // chain no record came to name, blocks appended and not yet linked) is
    // so given back. The freed headers reach the medium before the deleted
    // chain names them.
    uint32_t FreeUnmarkedBlocks(const FBL_BlockMarks& kept);

    // Stores a platform file as a new value: an 88-byte header (the name as
    // a zero-terminated text in bytes 0..63, creator at 64, type at 68, the
    // data and resource fork lengths at 72 and 76, the Finder flags as 16
    // bits at 80, zeros to 88; words in the data file's byte order), then the
    // data fork, then the resource fork (a file without one has an empty
    // one). Returns the new value's reference. The value ref that the import
    // replaces is left as it is: the caller frees it once it has stored the
    // new reference, as for any value written anew. A failure raises and
    // leaves no new value behind.
    // The platform reads the file (FBL_OpenImportFile); the Windows build's
    // import is not built and raises.
    uint32_t ImportFile(const FBL_FileSpec& file, uint32_t ref);

    // The stored block size once the file is open (the constructor's before).
    uint32_t GetBlockSize();
    uint32_t GetCapacity();
    uint32_t GetDeletedHead();
    // The number of whole blocks the file holds.
    uint32_t GetBlockCount();
    // Blocks a value of that length owns: 1 for 0, else ceil(length / C).
    uint32_t BlocksForLength(uint32_t length);
    // The header of a block as stored (for diagnosis and tests).
    FBL_BLOBBlockHeader ReadBlockHeader(uint32_t block);

private:
    bool IsSoundBlockSize(uint32_t size);
    uint32_t Capacity() const { return mBlockSize - FBL_BLOBBlockHeader::kSize; }
    uint32_t BlocksFor(uint32_t length) const;
    uint64_t BlockPosition(uint32_t block) const;
    // 307 unless open; reads the file header when it is not read yet.
    void RequireHeader();
    void ReadFileHeader();
    void WriteFileHeader();
    // Reads or writes a block header; the block becomes the current one.
    void ReadHeader(uint32_t block, FBL_BLOBBlockHeader& header);
    void WriteHeader(uint32_t block, const FBL_BLOBBlockHeader& header);
    void WriteWord(uint32_t block, uint32_t word, uint32_t value);
    // The first block of a live value, checked (301 otherwise).
    void ReadFirstHeader(uint32_t ref, FBL_BLOBBlockHeader& header);
    // Whether block is a free block of the file, its header read.
    bool ReadFreeBlock(uint32_t block, FBL_BLOBBlockHeader& header);
    // The block after cur in the chain of value ref, when it belongs to the
    // value (in the file, mFirstBlock ref, the next mIndex); 0 otherwise.
    uint32_t ReadOwnedNext(uint32_t ref, const FBL_BLOBBlockHeader& cur, FBL_BLOBBlockHeader& next);
    // Makes the block holding offset o of the value current: on entry block
    // and header are the first block; on return the block, its header and
    // the data offset in it. Past the chain's end raises -39.
    uint32_t SeekBlock(uint32_t ref, uint32_t offset, uint32_t& block, FBL_BLOBBlockHeader& header);
    // A new block for a chain: the head of the deleted chain when it is
    // free, else a block appended to the file. first 0 starts a chain;
    // otherwise the block follows prev (whose mNextBlock is set, in memory
    // and in the file).
    // The new header is returned in memory only.
    uint32_t AllocateBlock(uint32_t first, uint32_t prev, FBL_BLOBBlockHeader& prevHeader,
                           FBL_BLOBBlockHeader& header);
    // The block after cur in its value's chain, or a new one when the chain
    // ends there (or its link leads out of the value); allocated tells
    // which (a new header is in memory only).
    uint32_t NextOrAllocate(uint32_t ref, uint32_t cur, FBL_BLOBBlockHeader& curHeader,
                            FBL_BLOBBlockHeader& header, bool& allocated);
    // Frees at most count blocks of value ref from block (whose header is
    // given), along the chain while the blocks belong to the value; puts them
    // at the head of the deleted chain, trims the tail, writes the header.
    void FreeChain(uint32_t block, FBL_BLOBBlockHeader header, uint32_t count, uint32_t ref);
    // Frees the blocks (with their headers as read) in that order: the
    // first becomes the head of the deleted chain, the last leads on to the
    // old head; the tail is trimmed and the header written.
    void FreeBlocks(std::vector<std::pair<uint32_t, FBL_BLOBBlockHeader>>& chain);
    // Gives the free blocks at the end of the file back and returns the last
    // block kept (0: none). An enciphered file keeps its last 1,024-byte unit
    // whole, so free blocks may stay behind that block. The file header is
    // not written (callers do).
    uint32_t TrimDeletedTail();
    // The member of the deleted chain whose mNextBlock is block (its header
    // read), or 0; at most count steps from the head.
    uint32_t FindPredecessor(uint32_t block, uint32_t count, FBL_BLOBBlockHeader& header);
    bool CheckBlockBounds(FBL_String& report, bool verbose, uint32_t block);
    // The lowest block whose mIndex and mPrevBlock are both 0, or 0.
    uint32_t FindDeletedHead();

    uint32_t mBlockSize;
    uint8_t mHeaderLoaded = 0;
    uint8_t mChainRepaired = 0;  // the deleted chain was repaired after an unclean close
    // An append links the old chain to its new blocks only after they are
    // written: the link AllocateBlock would write, kept for WriteValue.
    uint8_t mDeferLink = 0;
    uint32_t mDeferredLinkFrom = 0;
    uint32_t mDeferredLinkTo = 0;
    uint32_t mDeletedHead = 0;
    uint8_t mFileHeaderReserved[kFileHeaderSize - 8] = {};
    // The header of the block last read or written, and its position.
    FBL_BLOBBlockHeader mBlock;
    uint64_t mBlockPosition = 0;
};

#endif
