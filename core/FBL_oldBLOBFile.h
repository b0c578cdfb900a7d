// FBL_oldBLOBFile: the BLOB storage of databases made before the current
// BLOB file (FBL_BLOBFile), read by the format upgrade and nothing else.
//
// Layout (B is the block size; words in the data file's byte order):
//   [0, 8)                 u32 block size B, u32 0
//   [8, 1,024)             not used
//   1,024 + (n - 1) * B    block n (n >= 1)
// The first block of a value holds its length L, the number k of further
// blocks and their numbers, then the value's first bytes; each further block
// holds the next min(remaining, B) bytes from its start.
//
// Every count, length and block number read from the file is checked before
// it is used (301 "DataFile error"): a block list must fit in its block, the
// value must fit in the blocks it lists, and no read runs past the value.
//
// Ownership: made by the converter, registered with its data file like
// every embedded file. Threads: the host's thread only.
#ifndef OSTROVANE_CORE_FBL_OLDBLOBFILE_H
#define OSTROVANE_CORE_FBL_OLDBLOBFILE_H

#include <cstdint>

#include "core/FBL_EmbededFile.h"

class FBL_oldBLOBFile : public FBL_EmbededFile {
public:
    static constexpr uint32_t kHeaderArea = 1024;
    // The first block's own words: length and count of further blocks.
    static constexpr uint32_t kFirstBlockWords = 8;

    // Header zeroed; the block size is the one a new file gets (an opened
    // file reads with its stored one).
    FBL_oldBLOBFile(FBL_DataFile* dataFile, uint64_t id, uint32_t blockSize);
    ~FBL_oldBLOBFile() override;

    // Makes the embedded file with the header (block size, 0) and a length
    // of 1,024, and leaves it closed; an existing file is left as it is. A
    // block size without room for the first block's words raises 310.
    void Create() override;
    // Counted, as the embedded file's. The header is read when a value is
    // first read after the first Open (301 for a block size without room for
    // the first block's words): the cache opens a closed file itself while it
    // reads or writes back blocks, and Open must not reach the cache then.
    // Reads of a file that is not open raise 307.
    void Open() override;
    // True when the file holds its header area alone.
    bool IsEmpty() override;

    // The first word of block n (of a value's first block: its length L).
    uint32_t ReadBlockWord(uint32_t block);
    // Reads the value whose first block is given into the buffer, at most
    // wanted bytes and never more than the value holds; returns the number
    // of bytes read (min(wanted, L)).
    uint32_t ReadValue(uint32_t block, void* buffer, uint32_t wanted);

    // The stored block size once the file is open (the constructor's before).
    uint32_t GetBlockSize();

private:
    uint64_t BlockPosition(uint32_t block) const;
    uint32_t ReadWord(uint64_t position);
    void RequireHeader();

    uint32_t mHeader[2] = {0, 0};
    uint32_t mBlockSize;
    uint8_t mHeaderLoaded = 0;
};

#endif
