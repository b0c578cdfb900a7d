#include "core/FBL_BitSetFile.h"

#include <algorithm>

#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"

namespace {

// Growth writes zeros from this buffer; a growth by one or a few bytes (the
// usual case) is one write.
constexpr uint32_t kZeroChunk = 4096;
const uint8_t kZeros[kZeroChunk] = {};

} // namespace

FBL_BitSetFile::FBL_BitSetFile(FBL_DataFile* dataFile, uint64_t id, uint16_t headerSize)
    : FBL_EmbededFile(dataFile, id), mHeaderSize(headerSize), mCachedIndex(0xFFFFFFFFu) {}

FBL_BitSetFile::~FBL_BitSetFile() = default;

void FBL_BitSetFile::InitFields() {
    FBL_EmbededFile::InitFields();
    mCachedByte = 0;
    mCacheValid = 0;
    mCachedIndex = 0;
    mBitPosition = 0;
}

void FBL_BitSetFile::SetLength(uint64_t length) {
    // Forgotten first: whatever part of the change happens before a failure,
    // the next read takes the byte from the file.
    ForgetCachedByte();
    FBL_EmbededFile::SetLength(length);
}

uint32_t FBL_BitSetFile::Write(const void* buffer, uint32_t n) {
    const uint64_t start = GetPosition();
    const uint64_t before = GetLength();
    const uint64_t cached = uint64_t{mHeaderSize} + mCachedIndex;
    try {
        FBL_EmbededFile::Write(buffer, n);
    } catch (...) {
        ForgetCachedByte();
        throw;
    }
    if (GetLength() != before || (cached >= start && cached - start < n)) ForgetCachedByte();
    return n;
}

uint32_t FBL_BitSetFile::GetAreaBytes() {
    uint64_t length = GetLength();
    if (length <= mHeaderSize) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(length - mHeaderSize, kMaxAreaBytes));
}

void FBL_BitSetFile::LoadByte(uint32_t index) {
    if (mCacheValid && index == mCachedIndex) return;
    uint8_t byte = 0;
    SetPosition(uint64_t{mHeaderSize} + index);
    Read(&byte, 1);
    mCachedByte = byte;
    mCachedIndex = index;
    mCacheValid = 1;
}

bool FBL_BitSetFile::TestBit(uint32_t n) {
    if (n == 0 || uint64_t{n} > uint64_t{GetAreaBytes()} * 8) return false;
    LoadByte((n - 1) >> 3);
    return (mCachedByte >> ((n - 1) & 7)) & 1u;
}

void FBL_BitSetFile::WriteZerosAtEnd(uint64_t from, uint64_t to) {
    while (from < to) {
        uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(to - from, kZeroChunk));
        SetPosition(from);
        Write(kZeros, k);
        from += k;
    }
}

void FBL_BitSetFile::EnsureBit(uint32_t n, bool value) {
    if (n == 0) return;
    const uint32_t index = (n - 1) >> 3;
    const uint8_t position = static_cast<uint8_t>((n - 1) & 7);
    // One byte more than needed when n is a multiple of 8: stored files and
    // the Boolean field's sizes follow this rule.
    const uint32_t needed = n / 8 + 1;
    const uint32_t have = GetAreaBytes();
    if (have < needed) {
        // The length changes, so the cached byte is forgotten (it may be
        // one that a truncation cut away and that returns as a zero byte). A
        // file shorter than its header gets a header of zeros too.
        ForgetCachedByte();
        WriteZerosAtEnd(GetLength(), uint64_t{mHeaderSize} + needed);
    }
    LoadByte(index);
    mBitPosition = position;
    const uint8_t mask = static_cast<uint8_t>(1u << position);
    const uint8_t changed = value ? static_cast<uint8_t>(mCachedByte | mask) : static_cast<uint8_t>(mCachedByte & ~mask);
    // A failed write leaves nothing cached: the cache may or may not hold
    // the new byte now.
    SetPosition(uint64_t{mHeaderSize} + index);
    Write(&changed, 1);
    mCachedByte = changed;
    mCacheValid = 1;
}

// ---------------------------------------------------------------- walks

bool FBL_BitSetFile::StepForward(uint32_t areaBytes) {
    if (mBitPosition < 7) {
        ++mBitPosition;
        return true;
    }
    if (mCachedIndex + 1 >= areaBytes) return false;
    LoadByte(mCachedIndex + 1);
    mBitPosition = 0;
    return true;
}

bool FBL_BitSetFile::StepBackward() {
    if (mBitPosition > 0) {
        --mBitPosition;
        return true;
    }
    if (mCachedIndex == 0) return false;
    LoadByte(mCachedIndex - 1);
    mBitPosition = 7;
    return true;
}

uint32_t FBL_BitSetFile::FirstSetBit() {
    if (GetAreaBytes() == 0) return 0;
    LoadByte(0);
    mBitPosition = 0;
    if (CurrentBitIsSet()) return 1;
    return NextSetBit();
}

uint32_t FBL_BitSetFile::LastSetBit() {
    const uint32_t bytes = GetAreaBytes();
    if (bytes == 0) return 0;
    LoadByte(bytes - 1);
    mBitPosition = 7;
    if (CurrentBitIsSet()) return CurrentBit();
    return PrevSetBit();
}

uint32_t FBL_BitSetFile::NextSetBit() {
    const uint32_t bytes = GetAreaBytes();
    if (mCachedIndex >= bytes) return 0;
    LoadByte(mCachedIndex);
    while (StepForward(bytes)) {
        // A zero byte has no member: go straight to its last bit.
        if (mCachedByte == 0) {
            mBitPosition = 7;
            continue;
        }
        if (CurrentBitIsSet()) return CurrentBit();
    }
    return 0;
}

uint32_t FBL_BitSetFile::PrevSetBit() {
    const uint32_t bytes = GetAreaBytes();
    if (bytes == 0) return 0;
    // Past the end (after a truncation, or before any walk) every bit is
    // clear, so the previous set bit is the last one of the area.
    if (mCachedIndex >= bytes) return LastSetBit();
    LoadByte(mCachedIndex);
    while (StepBackward()) {
        if (mCachedByte == 0) {
            mBitPosition = 0;
            continue;
        }
        if (CurrentBitIsSet()) return CurrentBit();
    }
    return 0;
}

uint32_t FBL_BitSetFile::FirstClearBit() {
    const uint32_t bytes = GetAreaBytes();
    if (bytes == 0) return 0;
    LoadByte(0);
    mBitPosition = 0;
    if (!CurrentBitIsSet()) return 1;
    while (StepForward(bytes)) {
        if (mCachedByte == 0xFF) {
            mBitPosition = 7;
            continue;
        }
        if (!CurrentBitIsSet()) return CurrentBit();
    }
    return 0;
}

// ---------------------------------------------------------------- whole area

void FBL_BitSetFile::SetBitCount(uint32_t n) {
    const uint64_t target = n == 0 ? uint64_t{mHeaderSize} : uint64_t{mHeaderSize} + ((n - 1) >> 3) + 1;
    if (GetLength() == target) return;
    SetLength(target);
}

uint32_t FBL_BitSetFile::ReadBitArea(uint8_t* buffer, uint32_t n) {
    const uint32_t k = std::min(n, GetAreaBytes());
    if (k == 0) return 0;
    FBL_StCacheWindowReset<FBL_BitSetFile> reset(this);
    SetCacheWindow(0, GetLength());
    SetPosition(mHeaderSize);
    Read(buffer, k);
    return k;
}

void FBL_BitSetFile::WriteBitArea(const uint8_t* bytes, uint32_t n) {
    const uint64_t target = uint64_t{mHeaderSize} + n;
    const uint64_t length = GetLength();
    if (length > target)
        SetLength(target);
    else if (length < mHeaderSize)
        SetLength(mHeaderSize);
    ForgetCachedByte();
    if (n == 0) return;
    SetPosition(mHeaderSize);
    Write(bytes, n);
}
