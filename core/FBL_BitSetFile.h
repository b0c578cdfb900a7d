// FBL_BitSetFile: a bit array in an embedded file, behind a fixed-size header.
//
// Layout: bytes [0, header size) belong to the user (0 bytes for NULL-bit
// files and Boolean value files, 8 for a table's record file); byte k of the
// bit area lies at header size + k, and its bit j (mask 1 << j, least
// significant first) stands for number 8k + j + 1. Bit r - 1 is record r.
// The bit area is the memory image of the bit-set record set and is never
// byte-swapped: the layout is the same in both byte orders. Bits past the end
// of the file count as clear.
//
// One byte of the bit area is cached: a run of tests and changes within the
// same eight bits costs one read, and every change is written back at once as
// a one-byte write. The cached byte is forgotten whenever the length of the
// file changes (growth, truncation, deletion), so that a byte that was cut
// away can never return on new records; a write over the cached byte drops
// it too. The walks (FirstSetBit, NextSetBit,
// PrevSetBit ...) share one position (a byte index and a bit position) with
// EnsureBit: a walk continues from the last bit touched, which the table
// relies on after deleting a record.
//
// Every access sets the file position first. The file must be open for
// reads and changes (a closed embedded file raises 307 on its raw I/O).
//
// Loading the bit area into an FBL_BitSet and storing a set back live with
// the record sets (fields/sets/FBL_BitSetFileLoad.h); ReadBitArea and WriteBitArea
// are the file side of that.
//
// Ownership: made and owned by its user (a field keeps its NULL-bit file, a
// table its record file); registered with its data file like every embedded
// file. Threads: the host's thread only.
#ifndef OSTROVANE_CORE_FBL_BITSETFILE_H
#define OSTROVANE_CORE_FBL_BITSETFILE_H

#include <cstdint>

#include "core/FBL_EmbededFile.h"

class FBL_BitSetFile : public FBL_EmbededFile {
public:
    // The longest bit area used: 2^29 bytes hold the bits of every 32-bit
    // record number. Bytes of a longer file beyond it are ignored.
    static constexpr uint32_t kMaxAreaBytes = 0x20000000u;

    // Nothing cached; the walk position lies outside the bit area.
    FBL_BitSetFile(FBL_DataFile* dataFile, uint64_t id, uint16_t headerSize);
    ~FBL_BitSetFile() override;

    // Runs when the file is created afresh or deleted: the cached byte is
    // forgotten and the walk position goes to byte 0, bit 0.
    void InitFields() override;
    // The embedded file's; the cached byte is forgotten.
    void SetLength(uint64_t length) override;
    // The embedded file's; the cached byte is forgotten when the write
    // changes the length or covers it (a write into the header does not).
    uint32_t Write(const void* buffer, uint32_t n) override;
    // For code that changes the bit area by other means (FillZero, say):
    // the next access reads the byte from the file again.
    void ForgetCachedByte() { mCacheValid = 0; }

    uint16_t GetHeaderSize() const { return mHeaderSize; }
    // The bytes of the bit area: the length minus the header size, 0 when
    // the file is shorter than its header (at most kMaxAreaBytes).
    uint32_t GetAreaBytes();

    // Makes byte `index` of the bit area the cached byte: it is read unless
    // it already is the cached one. A byte past the end raises -39, and the
    // cache then stays as it was.
    void LoadByte(uint32_t index);
    uint8_t GetCachedByte() const { return mCachedByte; }
    uint32_t GetCachedByteIndex() const { return mCachedIndex; }
    uint8_t GetBitPosition() const { return mBitPosition; }

    // Bit n (from 1), read the way field and table code test NULL bits,
    // Boolean values and live records: clear for 0 and for bits past the
    // end of the bit area; otherwise through the cached byte.
    bool TestBit(uint32_t n);

    // Sets (value true) or clears bit n. Nothing for n = 0. A bit area
    // shorter than n / 8 + 1 bytes first grows to that size with zero bytes
    // (so bit 8 makes it two bytes long). The one changed byte is written
    // back; the walk position becomes bit n. A failed write leaves nothing
    // cached.
    void EnsureBit(uint32_t n, bool value);

    // The walks; all results are bit numbers from 1, 0 meaning none. Each
    // byte of the area is read at most once per walk. A bit area of no bytes
    // has no set bits (and no clear ones).
    //
    // The first set bit; the position ends on it (or at the end).
    uint32_t FirstSetBit();
    // The last set bit; the position ends on it (or at the start).
    uint32_t LastSetBit();
    // The next set bit after the position; 0 when there is none or the
    // position lies past the end of the area.
    uint32_t NextSetBit();
    // The previous set bit before the position; from a position past the end
    // of the area, the last set bit of the area.
    uint32_t PrevSetBit();
    // The first clear bit inside the bit area; 0 when every bit is set.
    uint32_t FirstClearBit();

    // The length becomes header size + ((n - 1) >> 3) + 1, or the header size
    // for n = 0; growth is zero-filled. Nothing when it already is that.
    void SetBitCount(uint32_t n);

    // Reads the first min(n, area bytes) bytes of the bit area into buffer in
    // one read, under a cache window that spans the whole file (so that the
    // cache reads it sequentially); the window is reset on every way out.
    // Returns the bytes read.
    uint32_t ReadBitArea(uint8_t* buffer, uint32_t n);
    // The bit area becomes the n bytes: a longer file is cut to header size
    // + n, a file shorter than its header gets a header of zeros, and the
    // bytes are written at the header's end in one write.
    void WriteBitArea(const uint8_t* bytes, uint32_t n);

private:
    // Walk helpers: move to the neighbouring bit; false at the area's end.
    bool StepForward(uint32_t areaBytes);
    bool StepBackward();
    uint32_t CurrentBit() const { return mCachedIndex * 8 + mBitPosition + 1; }
    bool CurrentBitIsSet() const { return (mCachedByte >> mBitPosition) & 1u; }
    void WriteZerosAtEnd(uint64_t from, uint64_t to);

    uint16_t mHeaderSize;
    uint8_t mCachedByte = 0;
    uint8_t mCacheValid = 0;        // the cached byte equals the file's byte at the index
    uint32_t mCachedIndex;          // the byte of the bit area the walks stand on
    uint8_t mBitPosition = 0;       // 0..7 within that byte
};

#endif
