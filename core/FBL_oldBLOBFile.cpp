/*
 * Reads values spread over fixed-size blocks of an embedded file, and can make a new file that
 * holds a header alone. ReadValue and ReadBlockWord first call RequireHeader, which loads the
 * stored block size once after the file is opened. BlockPosition then turns block numbers into
 * file offsets with that size, so a position computed before the header is loaded could use the
 * constructor's size instead.
 */
#include "core/FBL_oldBLOBFile.h"

#include <algorithm>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"

FBL_oldBLOBFile::FBL_oldBLOBFile(FBL_DataFile* dataFile, uint64_t id, uint32_t blockSize)
    : FBL_EmbededFile(dataFile, id), mBlockSize(blockSize) {}

FBL_oldBLOBFile::~FBL_oldBLOBFile() = default;

void FBL_oldBLOBFile::Create() {
    if (mBlockSize <= kFirstBlockWords) throw xFBL_Exception(fbl::kWrongParameterType);
    if (Exists()) return;
    FBL_EmbededFile::Create();
    FBL_EmbededFile::Open();
    if (!IsOpen()) FBL_RaiseAssertion();
    FBL_StFileCloser<FBL_EmbededFile> closer(this);
    mHeader[0] = mBlockSize;
    mHeader[1] = 0;
    uint8_t bytes[8];
    bool swap = Data().IsSwapped();
    fbl::Store32(bytes, mHeader[0], swap);
    fbl::Store32(bytes + 4, mHeader[1], swap);
    SetPosition(0);
    Write(bytes, sizeof bytes);
    mHeaderLoaded = 1;
    // Only 8 bytes are written so far. The length is set to the full header area because block 1
    // starts there and IsEmpty compares with exactly this length.
    SetLength(kHeaderArea);
    Flush();
}

void FBL_oldBLOBFile::Open() {
    // The cache opens a closed file itself to read or write back its
    // blocks, so Open must not reach the cache: the header is read when a
    // value is first read.
    if (!IsOpen()) mHeaderLoaded = 0;
    FBL_EmbededFile::Open();
}

void FBL_oldBLOBFile::RequireHeader() {
    if (!IsOpen()) FBL_RaiseAssertion();
    if (mHeaderLoaded != 0) return;
    uint32_t blockSize = ReadWord(0);
    uint32_t second = ReadWord(4);
    // The members are set only after this check, so a damaged header leaves mHeaderLoaded at 0 and
    // the next read tests it again.
    if (blockSize <= kFirstBlockWords) FBL_RaiseDamagedFile();
    mHeader[0] = blockSize;
    mHeader[1] = second;
    mBlockSize = blockSize;
    mHeaderLoaded = 1;
}

uint32_t FBL_oldBLOBFile::GetBlockSize() {
    if (IsOpen()) RequireHeader();
    return mBlockSize;
}

bool FBL_oldBLOBFile::IsEmpty() { return GetLength() == kHeaderArea; }

// With 512-byte blocks, block 1 is at 1,024 and block 3 at 1,024 + 2 * 512 = 2,048. Block 0 would
// land before block 1, so callers must refuse it first.
uint64_t FBL_oldBLOBFile::BlockPosition(uint32_t block) const {
    return kHeaderArea + (uint64_t{block} - 1) * mBlockSize;
}

uint32_t FBL_oldBLOBFile::ReadWord(uint64_t position) {
    uint8_t bytes[4];
    SetPosition(position);
    Read(bytes, 4);
    return fbl::Load32(bytes, Data().IsSwapped());
}

uint32_t FBL_oldBLOBFile::ReadBlockWord(uint32_t block) {
    RequireHeader();
    if (block == 0) FBL_RaiseDamagedFile();
    return ReadWord(BlockPosition(block));
}

uint32_t FBL_oldBLOBFile::ReadValue(uint32_t block, void* buffer, uint32_t wanted) {
    RequireHeader();
    if (block == 0) FBL_RaiseDamagedFile();
    const uint64_t B = mBlockSize;
    uint64_t position = BlockPosition(block);
    uint32_t length = ReadWord(position);
    uint32_t more = ReadWord(position + 4);
    // The list of further blocks must fit in the first block, and the value
    // in the blocks it has.
    uint64_t listBytes = uint64_t{more} * 4;
    if (kFirstBlockWords + listBytes > B) FBL_RaiseDamagedFile();
    // The check above keeps this subtraction from wrapping. With B = 512 and 3 further blocks, the
    // list takes 12 bytes and 492 remain, so the value may have up to 492 + 3 * 512 = 2,028 bytes.
    uint64_t inFirst = B - kFirstBlockWords - listBytes;
    if (length > inFirst + uint64_t{more} * B) FBL_RaiseDamagedFile();
    uint32_t left = std::min(wanted, length);
    uint32_t total = left;
    // Only the numbers of the blocks the read reaches are taken.
    uint32_t needed = left > inFirst ? static_cast<uint32_t>((left - inFirst + B - 1) / B) : 0;
    // The count is rounded up: in that example a read of 1,100 bytes leaves 608 after the first
    // block, and (608 + 511) / 512 gives 2.
    std::vector<uint32_t> blocks(needed);
    if (needed > 0) {
        std::vector<uint8_t> list(size_t{needed} * 4);
        SetPosition(position + kFirstBlockWords);
        Read(list.data(), needed * 4);
        bool swap = Data().IsSwapped();
        for (uint32_t i = 0; i < needed; ++i) blocks[i] = fbl::Load32(list.data() + 4u * i, swap);
    }
    uint8_t* target = static_cast<uint8_t*>(buffer);
    uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(left, inFirst));
    // The value starts after the whole list, so all of listBytes is skipped even when fewer block
    // numbers were read.
    SetPosition(position + kFirstBlockWords + listBytes);
    Read(target, piece);
    target += piece;
    left -= piece;
    for (uint32_t i = 0; left > 0; ++i) {
        // The length check above keeps i below the count listed.
        if (blocks[i] == 0) FBL_RaiseDamagedFile();
        piece = static_cast<uint32_t>(std::min<uint64_t>(left, B));
        SetPosition(BlockPosition(blocks[i]));
        Read(target, piece);
        target += piece;
        left -= piece;
    }
    return total;
}
