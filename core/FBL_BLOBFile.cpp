#include "core/FBL_BLOBFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_Cache.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"
#include "core/FBL_String.h"
#include "core/platform/FBL_Platform.h"

namespace {

constexpr uint32_t kNoBlock = 0;
constexpr uint32_t kMaxU32 = 0xFFFFFFFFu;

[[noreturn]] void PastTheEnd() { throw xFBL_Exception(kFBL_EndOfFileError); }

// Appends one diagnose line: five tabs, the text, a line feed.
void AppendLine(FBL_String& report, const char* text) {
    report.Append("\t\t\t\t\t");
    report.Append(text);
    report.Append("\n");
}

// One line built from a format of unsigned 32-bit block numbers ("%lu") and
// 64-bit file positions ("%llu"); the arguments are passed as unsigned long
// and unsigned long long.
template <class... Args>
void AppendFormatted(FBL_String& report, const char* format, Args... args) {
    char line[256];
    std::snprintf(line, sizeof line, format, args...);
    AppendLine(report, line);
}

unsigned long Lu(uint32_t v) { return static_cast<unsigned long>(v); }
unsigned long long Llu(uint64_t v) { return static_cast<unsigned long long>(v); }

} // namespace

// ---------------------------------------------------------------- block header

void FBL_BLOBBlockHeader::Load(const uint8_t* b, bool swap) {
    mNextBlock = fbl::Load32(b, swap);
    mFirstBlock = fbl::Load32(b + 4, swap);
    mIndex = fbl::Load32(b + 8, swap);
    mBytesInBlock = fbl::Load32(b + 12, swap);
    mValueLength = fbl::Load32(b + 16, swap);
    mUncompressedLength = fbl::Load32(b + 20, swap);
    std::memcpy(mReserved, b + 24, sizeof mReserved);
}

void FBL_BLOBBlockHeader::Store(uint8_t* b, bool swap) const {
    fbl::Store32(b, mNextBlock, swap);
    fbl::Store32(b + 4, mFirstBlock, swap);
    fbl::Store32(b + 8, mIndex, swap);
    fbl::Store32(b + 12, mBytesInBlock, swap);
    fbl::Store32(b + 16, mValueLength, swap);
    fbl::Store32(b + 20, mUncompressedLength, swap);
    std::memcpy(b + 24, mReserved, sizeof mReserved);
}

// ---------------------------------------------------------------- life

FBL_BLOBFile::FBL_BLOBFile(FBL_DataFile* dataFile, uint64_t id, uint32_t blockSize)
    : FBL_EmbededFile(dataFile, id), mBlockSize(blockSize) {}

FBL_BLOBFile::~FBL_BLOBFile() = default;

uint32_t FBL_BLOBFile::GetMaxBlockSize() {
    FBL_Cache* cache = GetCache();
    if (!cache) throw xFBL_Exception(fbl::kCacheNotExists);
    return cache->GetBlockLimit();
}

bool FBL_BLOBFile::IsSoundBlockSize(uint32_t size) { return size >= kMinBlockSize && size <= GetMaxBlockSize(); }

void FBL_BLOBFile::Create() {
    // A file must open again with the block size it is made with.
    if (!IsSoundBlockSize(mBlockSize)) throw xFBL_Exception(fbl::kWrongParameterType);
    // Writing a fresh header over an existing file would lose its values.
    if (Exists()) return;
    FBL_EmbededFile::Create();
    FBL_EmbededFile::Open();
    if (!IsOpen()) FBL_RaiseAssertion();
    FBL_StFileCloser<FBL_EmbededFile> closer(this);
    mDeletedHead = 0;
    std::memset(mFileHeaderReserved, 0, sizeof mFileHeaderReserved);
    WriteFileHeader();
    mHeaderLoaded = 1;
    SetLength(kHeaderArea);
    Flush();
}

void FBL_BLOBFile::Open() {
    // The cache opens a closed file itself to read or write back its blocks,
    // so the first Open must not reach the cache: the header is read at the
    // first operation that needs it.
    if (!IsOpen()) mHeaderLoaded = 0;
    FBL_EmbededFile::Open();
}

bool FBL_BLOBFile::IsEmpty() { return GetLength() <= kHeaderArea; }

// ---------------------------------------------------------------- headers

uint64_t FBL_BLOBFile::BlockPosition(uint32_t block) const {
    return kHeaderArea + (uint64_t{block} - 1) * mBlockSize;
}

uint32_t FBL_BLOBFile::GetBlockCount() {
    if (IsOpen()) RequireHeader();
    uint64_t length = GetLength();
    if (length <= kHeaderArea) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>((length - kHeaderArea) / mBlockSize, kMaxU32));
}

uint32_t FBL_BLOBFile::GetCapacity() {
    if (IsOpen()) RequireHeader();
    return Capacity();
}

uint32_t FBL_BLOBFile::BlocksForLength(uint32_t length) {
    if (IsOpen()) RequireHeader();
    return BlocksFor(length);
}

uint32_t FBL_BLOBFile::BlocksFor(uint32_t length) const {
    if (length == 0) return 1;
    uint32_t capacity = Capacity();
    return length / capacity + (length % capacity != 0 ? 1 : 0);
}

void FBL_BLOBFile::RequireHeader() {
    if (!IsOpen()) FBL_RaiseAssertion();
    if (mHeaderLoaded == 0) {
        ReadFileHeader();
        mHeaderLoaded = 1;
        // After an unclean close a change of the deleted chain may have
        // been cut short between its writes (a back link not yet written, a
        // head past a tail already cut): the chain is repaired once per
        // session before it is used.
        if (!mChainRepaired && !IsReadOnly() && Data().WasOpen()) {
            mChainRepaired = 1;
            ReleaseFreeTail();
        }
    }
}

uint32_t FBL_BLOBFile::GetBlockSize() {
    if (IsOpen()) RequireHeader();
    return mBlockSize;
}

uint32_t FBL_BLOBFile::GetDeletedHead() {
    RequireHeader();
    return mDeletedHead;
}

void FBL_BLOBFile::ReadFileHeader() {
    uint8_t bytes[kFileHeaderSize];
    SetPosition(0);
    Read(bytes, kFileHeaderSize);
    bool swap = Data().IsSwapped();
    uint32_t blockSize = fbl::Load32(bytes, swap);
    // A size read from the file: too small to be a block of a value (no
    // room for data), or too large for any allocation or cache block to
    // trust, it is damage.
    if (!IsSoundBlockSize(blockSize)) FBL_RaiseDamagedFile();
    mBlockSize = blockSize;
    mDeletedHead = fbl::Load32(bytes + 4, swap);
    std::memcpy(mFileHeaderReserved, bytes + 8, sizeof mFileHeaderReserved);
}

void FBL_BLOBFile::WriteFileHeader() {
    uint8_t bytes[kFileHeaderSize];
    bool swap = Data().IsSwapped();
    fbl::Store32(bytes, mBlockSize, swap);
    fbl::Store32(bytes + 4, mDeletedHead, swap);
    std::memcpy(bytes + 8, mFileHeaderReserved, sizeof mFileHeaderReserved);
    SetPosition(0);
    Write(bytes, kFileHeaderSize);
}

void FBL_BLOBFile::ReadHeader(uint32_t block, FBL_BLOBBlockHeader& header) {
    uint8_t bytes[FBL_BLOBBlockHeader::kSize];
    mBlockPosition = BlockPosition(block);
    SetPosition(mBlockPosition);
    Read(bytes, FBL_BLOBBlockHeader::kSize);
    header.Load(bytes, Data().IsSwapped());
    mBlock = header;
}

void FBL_BLOBFile::WriteHeader(uint32_t block, const FBL_BLOBBlockHeader& header) {
    uint8_t bytes[FBL_BLOBBlockHeader::kSize];
    header.Store(bytes, Data().IsSwapped());
    mBlockPosition = BlockPosition(block);
    mBlock = header;
    SetPosition(mBlockPosition);
    Write(bytes, FBL_BLOBBlockHeader::kSize);
}

void FBL_BLOBFile::WriteWord(uint32_t block, uint32_t word, uint32_t value) {
    uint8_t bytes[4];
    fbl::Store32(bytes, value, Data().IsSwapped());
    SetPosition(BlockPosition(block) + 4u * word);
    Write(bytes, 4);
}

FBL_BLOBBlockHeader FBL_BLOBFile::ReadBlockHeader(uint32_t block) {
    RequireHeader();
    if (block == 0 || block > GetBlockCount()) FBL_RaiseDamagedFile();
    FBL_BLOBBlockHeader header;
    ReadHeader(block, header);
    return header;
}

void FBL_BLOBFile::ReadFirstHeader(uint32_t ref, FBL_BLOBBlockHeader& header) {
    RequireHeader();
    if (ref == 0 || ref > GetBlockCount()) FBL_RaiseDamagedFile();
    ReadHeader(ref, header);
    if (header.mIndex != 1 || header.mFirstBlock != ref || header.mBytesInBlock > Capacity()) FBL_RaiseDamagedFile();
    // A value needs a block for every capacity of its length: a length the
    // file's blocks cannot hold must not size the caller's buffer.
    if (BlocksFor(header.mValueLength) > GetBlockCount()) FBL_RaiseDamagedFile();
}

bool FBL_BLOBFile::ReadFreeBlock(uint32_t block, FBL_BLOBBlockHeader& header) {
    if (block == 0 || block > GetBlockCount()) return false;
    ReadHeader(block, header);
    return header.IsDeleted();
}

uint32_t FBL_BLOBFile::ReadOwnedNext(uint32_t ref, const FBL_BLOBBlockHeader& cur, FBL_BLOBBlockHeader& next) {
    uint32_t block = cur.mNextBlock;
    if (block == 0 || block > GetBlockCount()) return kNoBlock;
    ReadHeader(block, next);
    if (next.mFirstBlock != ref || next.mIndex != cur.mIndex + 1 || next.mBytesInBlock > Capacity())
        return kNoBlock;
    return block;
}

uint32_t FBL_BLOBFile::SeekBlock(uint32_t ref, uint32_t offset, uint32_t& block, FBL_BLOBBlockHeader& header) {
    uint64_t total = header.mBytesInBlock;
    while (offset > total) {
        if (header.mNextBlock == 0) PastTheEnd();
        FBL_BLOBBlockHeader next;
        uint32_t b = ReadOwnedNext(ref, header, next);
        if (b == kNoBlock) FBL_RaiseDamagedFile();
        block = b;
        header = next;
        total += header.mBytesInBlock;
    }
    return static_cast<uint32_t>(offset - (total - header.mBytesInBlock));
}

// ---------------------------------------------------------------- allocation

uint32_t FBL_BLOBFile::AllocateBlock(uint32_t first, uint32_t prev, FBL_BLOBBlockHeader& prevHeader,
                                     FBL_BLOBBlockHeader& header) {
    uint32_t block = kNoBlock;
    if (mDeletedHead != 0) {
        FBL_BLOBBlockHeader head;
        if (ReadFreeBlock(mDeletedHead, head)) {
            block = mDeletedHead;
            header = head;
            // The new head must itself be a free block of the file; a link
            // anywhere else ends the chain (the back link of a block in use
            // is its mFirstBlock and must not be touched).
            uint32_t newHead = head.mNextBlock;
            FBL_BLOBBlockHeader next;
            if (newHead == block || !ReadFreeBlock(newHead, next)) newHead = 0;
            mDeletedHead = newHead;
            WriteFileHeader();
            if (newHead != 0) WriteWord(newHead, 1, 0);
        } else {
            // A head that is not a free block of the file: the chain cannot be
            // trusted, and the file grows instead.
            mDeletedHead = 0;
            WriteFileHeader();
        }
    }
    if (block == kNoBlock) {
        // Free blocks at the end that no chain holds (left by a crash, or
        // past the padded end of a file written in 1,024-byte units) are
        // given back first, so that new blocks follow the last one in use.
        uint32_t count = TrimDeletedTail();
        if (count == kMaxU32) FBL_RaiseDamagedFile();
        block = count + 1;
        // The length covers the whole new block, so that it is counted at the
        // next open even before its last bytes are written. Writing the last
        // byte grows the file through the cache alone; the bytes before it
        // read as zeros until they are written.
        static const uint8_t kZero = 0;
        SetPosition(BlockPosition(block) + mBlockSize - 1);
        Write(&kZero, 1);
        header = FBL_BLOBBlockHeader();
    }
    if (first == 0) {
        header.mFirstBlock = block;
        header.mIndex = 1;
    } else {
        header.mFirstBlock = first;
        header.mIndex = prevHeader.mIndex + 1;
        prevHeader.mNextBlock = block;
        if (mDeferLink) {
            // An append: the chain reaches the new blocks only once they are
            // written (WriteValue writes the link then).
            mDeferLink = 0;
            mDeferredLinkFrom = prev;
            mDeferredLinkTo = block;
        } else {
            WriteWord(prev, 0, block);
        }
    }
    header.mNextBlock = 0;
    header.mBytesInBlock = 0;
    header.mValueLength = 0;
    header.mUncompressedLength = 0;
    return block;
}

uint32_t FBL_BLOBFile::NextOrAllocate(uint32_t ref, uint32_t cur, FBL_BLOBBlockHeader& curHeader,
                                      FBL_BLOBBlockHeader& header, bool& allocated) {
    allocated = false;
    if (curHeader.mNextBlock != 0) {
        uint32_t next = ReadOwnedNext(ref, curHeader, header);
        if (next != kNoBlock) return next;
    }
    allocated = true;
    return AllocateBlock(ref, cur, curHeader, header);
}

// ---------------------------------------------------------------- values

uint32_t FBL_BLOBFile::WriteValue(const void* buffer, uint32_t n, uint32_t ref, uint32_t offset) {
    RequireHeader();
    if (uint64_t{offset} + n > kMaxU32) PastTheEnd();
    FBL_BLOBBlockHeader header;
    uint32_t block;
    uint32_t d = 0;
    bool dirty;
    uint32_t grownLength = 0;  // an append's new length, stored last
    if (ref == 0) {
        // A new value holds nothing yet: there is no offset inside it but 0.
        if (offset != 0) PastTheEnd();
        FBL_BLOBBlockHeader none;
        block = AllocateBlock(0, 0, none, header);
        ref = block;
        header.mValueLength = n;
        dirty = true;
    } else {
        ReadFirstHeader(ref, header);
        if (header.mValueLength < offset) PastTheEnd();
        // The new length goes into the first block only once the appended
        // bytes and blocks are on the medium: a process that dies part way
        // leaves the old value readable, its chain at worst longer than its
        // length says.
        if (header.mValueLength < offset + n) grownLength = offset + n;
        if (n == 0) {
            if (grownLength) {
                header.mValueLength = grownLength;
                WriteHeader(ref, header);
            }
            return ref;
        }
        block = ref;
        d = SeekBlock(ref, offset, block, header);
        dirty = false;
    }
    const uint8_t* source = static_cast<const uint8_t*>(buffer);
    uint32_t capacity = Capacity();
    uint32_t left = n;
    mDeferredLinkFrom = 0;
    // Cleared again on every way out (a failure before the first block
    // was added leaves nothing deferred).
    FBL_StValueSaver<uint8_t> deferring(&mDeferLink, grownLength ? 1 : 0);
    auto writeLink = [&] {
        if (mDeferredLinkFrom == 0) return;
        WriteWord(mDeferredLinkFrom, 0, mDeferredLinkTo);
        mDeferredLinkFrom = 0;
    };
    auto writeLength = [&] {
        FBL_BLOBBlockHeader first;
        ReadFirstHeader(ref, first);
        first.mValueLength = grownLength;
        WriteHeader(ref, first);
    };
    FBL_CleanUpOnFailure(
        [&] {
            for (;;) {
                uint32_t piece = std::min(left, capacity - d);
                if (d + piece > header.mBytesInBlock) {
                    header.mBytesInBlock = d + piece;
                    dirty = true;
                }
                if (dirty) WriteHeader(block, header);
                if (piece > 0) {
                    SetPosition(BlockPosition(block) + FBL_BLOBBlockHeader::kSize + d);
                    Write(source, piece);
                    source += piece;
                    left -= piece;
                }
                if (left == 0) break;
                // An overwrite inside the value follows its chain; only past
                // its end are blocks added.
                FBL_BLOBBlockHeader next;
                block = NextOrAllocate(ref, block, header, next, dirty);
                header = next;
                d = 0;
            }
            if (grownLength) {
                // The appended blocks first, then the link into them, then
                // the length that counts them: each on the medium before the
                // next.
                Flush();
                if (mDeferredLinkFrom != 0) {
                    writeLink();
                    Flush();
                }
                writeLength();
            }
        },
        [&] {
            // A failure leaves the cache holding the append as far as it
            // went: the chain and the length take it in there too, so that
            // the value (or its removal by the caller) covers every block.
            if (grownLength)
                FBL_DropFailure([&] {
                    writeLink();
                    writeLength();
                });
        });
    return ref;
}

void FBL_BLOBFile::ReadValue(void* buffer, uint32_t n, uint32_t ref, uint32_t offset) {
    if (ref == 0) return;
    FBL_BLOBBlockHeader header;
    ReadFirstHeader(ref, header);
    if (offset > header.mValueLength || n > header.mValueLength - offset) PastTheEnd();
    if (n == 0) return;
    uint32_t block = ref;
    uint32_t d = SeekBlock(ref, offset, block, header);
    uint8_t* target = static_cast<uint8_t*>(buffer);
    uint32_t left = n;
    for (;;) {
        uint32_t piece = std::min(left, header.mBytesInBlock - d);
        if (piece > 0) {
            SetPosition(BlockPosition(block) + FBL_BLOBBlockHeader::kSize + d);
            Read(target, piece);
            target += piece;
            left -= piece;
        }
        if (left == 0) return;
        if (header.mNextBlock == 0) PastTheEnd();
        FBL_BLOBBlockHeader next;
        block = ReadOwnedNext(ref, header, next);
        if (block == kNoBlock) FBL_RaiseDamagedFile();
        header = next;
        d = 0;
    }
}

void FBL_BLOBFile::DeleteValue(uint32_t ref) {
    if (ref == 0) return;
    FBL_BLOBBlockHeader header;
    // A block already freed, or one inside another value, is refused here:
    // freeing it again would link the deleted chain to itself.
    ReadFirstHeader(ref, header);
    FreeChain(ref, header, BlocksFor(header.mValueLength), ref);
}

void FBL_BLOBFile::FreeChain(uint32_t block, FBL_BLOBBlockHeader header, uint32_t count, uint32_t ref) {
    // Every header is read before the first one changes, so that a failing
    // read leaves the value and the deleted chain as they were. The next
    // block is freed too only when it belongs to this value.
    std::vector<std::pair<uint32_t, FBL_BLOBBlockHeader>> chain{{block, header}};
    while (chain.size() < count) {
        FBL_BLOBBlockHeader next;
        uint32_t nextBlock = ReadOwnedNext(ref, chain.back().second, next);
        if (nextBlock == kNoBlock) break;
        chain.push_back({nextBlock, next});
    }
    FreeBlocks(chain);
}

void FBL_BLOBFile::FreeBlocks(std::vector<std::pair<uint32_t, FBL_BLOBBlockHeader>>& chain) {
    if (chain.empty()) return;
    const uint32_t block = chain.front().first;
    const uint32_t oldHead = mDeletedHead;
    // The last freed block leads on to the old deleted chain, when that
    // begins at a free block.
    FBL_BLOBBlockHeader headHeader;
    bool headIsFree = oldHead != 0 && ReadFreeBlock(oldHead, headHeader);
    // The file header is read as well, so that naming the new chain there
    // needs no read of its own once the block headers have changed: a read
    // failing then would leave the freed blocks outside every chain.
    uint8_t fileHeader[kFileHeaderSize];
    SetPosition(0);
    Read(fileHeader, kFileHeaderSize);
    for (size_t i = 0; i < chain.size(); ++i) {
        FBL_BLOBBlockHeader& h = chain[i].second;
        h.SetPrevBlock(i == 0 ? 0 : chain[i - 1].first);
        h.mIndex = 0;
        h.mBytesInBlock = 0;
        h.mValueLength = 0;
        h.mUncompressedLength = 0;
        h.mNextBlock = i + 1 < chain.size() ? chain[i + 1].first : (headIsFree ? oldHead : 0);
        WriteHeader(chain[i].first, h);
    }
    // The freed blocks reach the medium before anything names them: a
    // process that dies here leaves blocks no chain holds (orphans), never
    // a deleted chain that runs into a block still marked in use.
    auto link = [&] {
        if (headIsFree) WriteWord(oldHead, 1, chain.back().first);
        mDeletedHead = block;
        // The header names the new chain before the tail is trimmed: a
        // failing trim leaves a sound file with its free tail kept.
        WriteFileHeader();
    };
    // When the write-back fails the blocks stay modified in the cache: the
    // chain takes them in there too, and a later write-back stores both.
    FBL_CleanUpOnFailure([&] { Flush(); }, [&] { FBL_DropFailure(link); });
    link();
    TrimDeletedTail();
    WriteFileHeader();
}

uint32_t FBL_BLOBFile::FindPredecessor(uint32_t block, uint32_t count, FBL_BLOBBlockHeader& header) {
    uint32_t b = mDeletedHead;
    for (uint32_t steps = 0; b != 0 && steps < count; ++steps) {
        if (!ReadFreeBlock(b, header)) return kNoBlock;
        if (header.mNextBlock == block) return b;
        b = header.mNextBlock;
    }
    return kNoBlock;
}

uint32_t FBL_BLOBFile::TrimDeletedTail() {
    uint32_t count = GetBlockCount();
    uint32_t end = count;
    while (end >= 1) {
        FBL_BLOBBlockHeader header;
        ReadHeader(end, header);
        if (!header.IsDeleted()) break;
        // Only a member of the deleted chain is unlinked, through links that
        // are checked: a zeroed block (a crash) or a stale one that no chain
        // leads to is simply given back, and no other block is written for it.
        bool isHead = mDeletedHead == end;
        uint32_t prev = 0;
        FBL_BLOBBlockHeader prevHeader;
        bool linked = isHead;
        if (!isHead) {
            prev = header.GetPrevBlock();
            if (prev == 0 || prev == end || !ReadFreeBlock(prev, prevHeader) || prevHeader.mNextBlock != end)
                prev = FindPredecessor(end, count, prevHeader);
            linked = prev != 0;
        }
        if (linked) {
            uint32_t next = header.mNextBlock;
            FBL_BLOBBlockHeader nextHeader;
            if (next == end || !ReadFreeBlock(next, nextHeader)) next = 0;
            // The block after takes the new back link only when its own
            // points at the block cut off. The links of a block no chain
            // reaches any more can still agree with each other (a freed run
            // whose joining to the chain a dying process cut off: each block
            // leads to the next, the last to the chain's head): unlinking the
            // last of such a run must not give the head a back link into it.
            if (next != 0 && nextHeader.GetPrevBlock() == end) WriteWord(next, 1, prev);
            if (isHead) {
                mDeletedHead = next;
            } else {
                prevHeader.mNextBlock = next;
                WriteHeader(prev, prevHeader);
            }
        }
        --end;
    }
    // An enciphered file keeps the rest of its last unit: the blocks there
    // are free, and the next block appended follows block `end`. The chain
    // without the cut blocks reaches the medium first: the file never ends
    // before a block its deleted chain names.
    if (end < count) {
        WriteFileHeader();
        Flush();
        SetLength(BlockPosition(end + 1));
    }
    return end;
}

void FBL_BLOBFile::SetValueLength(uint32_t ref, uint32_t length) {
    if (ref == 0) return;
    FBL_BLOBBlockHeader first;
    ReadFirstHeader(ref, first);
    uint32_t old = first.mValueLength;
    if (length == old) return;
    uint32_t capacity = Capacity();
    uint32_t k = BlocksFor(length);
    uint32_t k0 = BlocksFor(old);
    first.mValueLength = length;
    uint32_t block = ref;
    FBL_BLOBBlockHeader header = first;
    if (length < old) {
        // Block k keeps the end of the value; the chain after it is freed.
        for (uint32_t i = 1; i < k; ++i) {
            FBL_BLOBBlockHeader next;
            uint32_t b = ReadOwnedNext(ref, header, next);
            if (b == kNoBlock) FBL_RaiseDamagedFile();
            block = b;
            header = next;
        }
        FBL_BLOBBlockHeader restHeader;
        uint32_t rest = k0 > k ? ReadOwnedNext(ref, header, restHeader) : kNoBlock;
        if (block != ref) WriteHeader(ref, first);
        header.mBytesInBlock = length - (k - 1) * capacity;
        header.mNextBlock = 0;
        WriteHeader(block, header);
        if (rest != kNoBlock) FreeChain(rest, restHeader, k0 - k, ref);
        return;
    }
    // The old last block is filled, and blocks are added after it.
    SeekBlock(ref, old, block, header);
    if (block != ref) WriteHeader(ref, first);
    if (k == k0) {
        header.mBytesInBlock = length - (k - 1) * capacity;
        WriteHeader(block, header);
        return;
    }
    header.mBytesInBlock = capacity;
    WriteHeader(block, header);
    for (uint32_t i = k0 + 1; i <= k; ++i) {
        FBL_BLOBBlockHeader next;
        bool allocated;
        block = NextOrAllocate(ref, block, header, next, allocated);
        header = next;
        header.mBytesInBlock = i < k ? capacity : length - (k - 1) * capacity;
        WriteHeader(block, header);
    }
}

uint32_t FBL_BLOBFile::ReadValueLength(uint32_t ref) {
    if (ref == 0) return 0;
    FBL_BLOBBlockHeader header;
    ReadFirstHeader(ref, header);
    return header.mValueLength;
}

uint32_t FBL_BLOBFile::ReadValueInfo(uint32_t ref) {
    if (ref == 0) return 0;
    FBL_BLOBBlockHeader header;
    ReadFirstHeader(ref, header);
    return header.mUncompressedLength;
}

void FBL_BLOBFile::RewriteHeader(uint32_t ref, uint32_t uncompressedLength) {
    FBL_BLOBBlockHeader header;
    ReadFirstHeader(ref, header);
    header.mUncompressedLength = uncompressedLength;
    WriteHeader(ref, header);
}

// ---------------------------------------------------------------- diagnosis and repair

bool FBL_BLOBFile::CheckBlockBounds(FBL_String& report, bool verbose, uint32_t block) {
    if (block == 0) return false;
    uint64_t length = GetLength();
    uint64_t begin = BlockPosition(block);
    uint64_t end = begin + mBlockSize - 1;
    bool ok = true;
    if (length < begin) {
        ok = false;
        if (verbose)
            AppendFormatted(report, "Block %lu has beging after EOF file length is %llu but block beging is %llu",
                            Lu(block), Llu(length), Llu(begin));
    }
    // The byte at end is the block's last one: the file must hold it.
    if (length <= end) {
        ok = false;
        if (verbose)
            AppendFormatted(report, "Block %lu has end after EOF file length is %llu but block end is %llu", Lu(block),
                            Llu(length), Llu(end));
    }
    return ok;
}

bool FBL_BLOBFile::CheckValueChain(FBL_String& report, bool verbose, uint32_t ref, FBL_BlockMarks& used) {
    RequireHeader();
    uint32_t count = GetBlockCount();
    uint32_t capacity = Capacity();
    bool ok = true;
    uint32_t block = ref;
    uint32_t index = 1;
    for (uint32_t steps = 1; block != 0; ++steps) {
        if (!CheckBlockBounds(report, verbose, block)) return false;
        // More blocks than the file has: a circle above the used set's reach.
        if (steps > count) return false;
        FBL_BLOBBlockHeader header;
        ReadHeader(block, header);
        bool seen = used.IsMarked(block);
        if (seen) {
            ok = false;
            if (verbose)
                AppendFormatted(report,
                                "Block %lu already belong to OTHER record."
                                "Probably developer forget call SetBlank() before AddRecord().",
                                Lu(block));
        } else {
            used.Mark(block);
        }
        if (header.mBytesInBlock > capacity) {
            ok = false;
            if (verbose)
                AppendFormatted(report, "Block %lu has wrong mBytesInBlock must be <= %lu in fact %lu", Lu(block),
                                Lu(capacity), Lu(header.mBytesInBlock));
        }
        if (header.mIndex != index) {
            ok = false;
            if (verbose)
                AppendFormatted(report, "Block %lu has wrong mIndex must be %lu in fact %lu", Lu(block), Lu(index),
                                Lu(header.mIndex));
        }
        if (header.mFirstBlock != ref) {
            ok = false;
            if (verbose)
                AppendFormatted(report, "Block %lu has wrong mFirstBlock must be %lu in fact %lu", Lu(block), Lu(ref),
                                Lu(header.mFirstBlock));
        }
        // A block met before (in this chain or another) ends the walk: what
        // follows it was walked already, or belongs elsewhere.
        if (seen) break;
        block = header.mNextBlock;
        ++index;
    }
    return ok;
}

bool FBL_BLOBFile::CheckDeletedChain(FBL_String& report, bool verbose, FBL_BlockMarks& used) {
    RequireHeader();
    if (mDeletedHead == 0) return true;
    uint32_t count = GetBlockCount();
    bool ok = true;
    uint32_t expected = 0;
    uint32_t block = mDeletedHead;
    for (uint32_t steps = 1; block != 0; ++steps) {
        if (!CheckBlockBounds(report, verbose, block)) return false;
        if (steps > count) return false;
        FBL_BLOBBlockHeader header;
        ReadHeader(block, header);
        // A deleted block that a value's chain holds too, or that this chain
        // met before (a circle), is used twice.
        if (used.IsMarked(block)) {
            if (verbose)
                AppendFormatted(report,
                                "Block %lu already belong to OTHER record."
                                "Probably developer forget call SetBlank() before AddRecord().",
                                Lu(block));
            return false;
        }
        used.Mark(block);
        if (header.GetPrevBlock() != expected) {
            ok = false;
            if (verbose)
                AppendFormatted(report, "Deleted block %lu has wrong mPrevBlock must be %lu in fact %lu", Lu(block),
                                Lu(expected), Lu(header.GetPrevBlock()));
        }
        expected = block;
        block = header.mNextBlock;
    }
    return ok;
}

uint32_t FBL_BLOBFile::FindDeletedHead() {
    uint32_t count = GetBlockCount();
    for (uint32_t block = 1; block <= count; ++block) {
        FBL_BLOBBlockHeader header;
        ReadHeader(block, header);
        if (header.mIndex == 0 && header.GetPrevBlock() == 0) return block;
    }
    return kNoBlock;
}

void FBL_BLOBFile::ReleaseFreeTail() {
    RequireHeader();
    uint32_t count = GetBlockCount();
    FBL_BLOBBlockHeader header;
    if (mDeletedHead > count || (mDeletedHead != 0 && !ReadFreeBlock(mDeletedHead, header)))
        mDeletedHead = FindDeletedHead();
    if (mDeletedHead != 0) {
        std::vector<bool> seen(uint64_t{count} + 1);
        uint32_t prev = 0;
        uint32_t block = mDeletedHead;
        ReadHeader(block, header);
        for (;;) {
            seen[block] = true;
            bool changed = false;
            if (header.GetPrevBlock() != prev) {
                header.SetPrevBlock(prev);
                changed = true;
            }
            // The chain goes on only to a free block of the file not met yet.
            uint32_t next = header.mNextBlock;
            FBL_BLOBBlockHeader nextHeader;
            bool goesOn = next != 0 && next <= count && !seen[next] && ReadFreeBlock(next, nextHeader);
            if (next != 0 && !goesOn) {
                header.mNextBlock = 0;
                changed = true;
            }
            if (changed) WriteHeader(block, header);
            if (!goesOn) break;
            prev = block;
            block = next;
            header = nextHeader;
        }
    }
    TrimDeletedTail();
    WriteFileHeader();
}

uint32_t FBL_BLOBFile::FreeUnmarkedBlocks(const FBL_BlockMarks& kept) {
    RequireHeader();
    const uint32_t count = GetBlockCount();
    std::vector<std::pair<uint32_t, FBL_BLOBBlockHeader>> loose;
    for (uint32_t block = 1; block <= count; ++block) {
        if (kept.IsMarked(block)) continue;
        FBL_BLOBBlockHeader header;
        ReadHeader(block, header);
        loose.push_back({block, header});
    }
    FreeBlocks(loose);
    return static_cast<uint32_t>(loose.size());
}

// ---------------------------------------------------------------- import

uint32_t FBL_BLOBFile::ImportFile(const FBL_FileSpec& file, uint32_t ref) {
    (void)ref;  // replaced by the caller, not here
    RequireHeader();
    std::unique_ptr<FBL_ImportFileReader> source(FBL_OpenImportFile(file));
    const uint32_t forkSize[2] = {source->GetForkSize(0), source->GetForkSize(1)};
    uint64_t total = uint64_t{kImportHeaderSize} + forkSize[0] + forkSize[1];
    if (total > kMaxU32) FBL_RaiseDamagedFile();

    uint8_t header[kImportHeaderSize] = {};
    bool swap = Data().IsSwapped();
    const unsigned char* name = source->GetName();
    uint32_t nameLength = std::min<uint32_t>(name[0], 63);
    std::memcpy(header, name + 1, nameLength);
    fbl::Store32(header + 64, source->GetCreator(), swap);
    fbl::Store32(header + 68, source->GetType(), swap);
    fbl::Store32(header + 72, forkSize[0], swap);
    fbl::Store32(header + 76, forkSize[1], swap);
    fbl::Store16(header + 80, source->GetFlags(), swap);

    uint32_t value = 0;
    FBL_CleanUpOnFailure(
        [&] {
            value = WriteValue(header, kImportHeaderSize, 0, 0);
            uint32_t at = kImportHeaderSize;
            constexpr uint32_t kPiece = 1u << 20;
            std::vector<uint8_t> piece;
            for (int fork : {0, 1}) {
                for (uint32_t done = 0; done < forkSize[fork];) {
                    uint32_t n = std::min(kPiece, forkSize[fork] - done);
                    piece.resize(n);
                    source->ReadFork(fork, done, n, piece.data());
                    WriteValue(piece.data(), n, value, at);
                    done += n;
                    at += n;
                }
            }
        },
        [&] {
            // No part of a value that was not stored whole stays behind.
            if (value != 0) FBL_DropFailure([&] { DeleteValue(value); });
        });
    return value;
}
