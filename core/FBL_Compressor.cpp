#include "core/FBL_Compressor.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include "core/FBL_Exception.h"

namespace {

// zlib's allocations: items x size bytes, zero-filled, freed as byte arrays.
// A product that does not fit is refused (zlib then reports a memory error).
voidpf Allocate(voidpf, uInt items, uInt size) {
    size_t n = size_t{items} * size_t{size};
    if (size != 0 && n / size != items) return Z_NULL;
    return new (std::nothrow) uint8_t[n ? n : 1]();
}

void Free(voidpf, voidpf address) { delete[] static_cast<uint8_t*>(address); }

[[noreturn]] void Raise(int result) { throw xFBL_Exception(static_cast<int32_t>(result)); }

} // namespace

// A work buffer has at least one byte: output must be able to move.
FBL_Compressor::FBL_Compressor(int32_t level, uint32_t bufferSize)
    : mLevel(level), mBuffer(new uint8_t[bufferSize ? bufferSize : 1]), mBufferSize(bufferSize ? bufferSize : 1) {}

FBL_Compressor::~FBL_Compressor() { delete[] mBuffer; }

FBL_ZipCompressor::FBL_ZipCompressor(int32_t level, uint32_t bufferSize) : FBL_Compressor(level, bufferSize) {
    NewStream();
}

FBL_ZipCompressor::~FBL_ZipCompressor() { Abandon(); }

void FBL_ZipCompressor::NewStream() {
    std::memset(&mStream, 0, sizeof mStream);
    mStream.zalloc = Allocate;
    mStream.zfree = Free;
    mStream.opaque = this;
    mEnded = false;
    mCapacity = 0;
    mFinished = false;
    mRewound = false;
    mHasCarry = false;
    mPrefixRead = false;
}

void FBL_ZipCompressor::Abandon() {
    if (mMode == Mode::kCompressing) deflateEnd(&mStream);
    if (mMode == Mode::kDecompressing) inflateEnd(&mStream);
    mMode = Mode::kIdle;
    NewStream();
}

void FBL_ZipCompressor::BeginCompress(const uint8_t* source, uint32_t length) {
    Abandon();
    mStream.next_in = const_cast<Bytef*>(source);
    mStream.avail_in = length;
    mStream.next_out = mBuffer;
    mStream.avail_out = mBufferSize;
    mRewound = true;
    // zlib's own stream record and version, so the library's size check holds
    // on every machine.
    int result = deflateInit(&mStream, mLevel);
    if (result != Z_OK) {
        NewStream();
        Raise(result);
    }
    mMode = Mode::kCompressing;
}

bool FBL_ZipCompressor::Compress() {
    if (mMode != Mode::kCompressing) Raise(Z_STREAM_ERROR);
    bool rewound = mRewound;
    mRewound = false;
    if (mFinished) return false;  // the buffer holds the stream's last byte
    // A full buffer not taken since the last answer: no progress possible.
    if (mStream.avail_out == 0 && !rewound) Raise(Z_BUF_ERROR);
    // Calls that stop short of a full buffer are continued, so that true
    // always means a whole buffer of output.
    while (mStream.avail_out != 0) {
        int result = deflate(&mStream, Z_FINISH);
        if (result == Z_STREAM_END) {
            mFinished = true;
            return false;
        }
        if (result != Z_OK) Raise(result);
    }
    // The buffer is full and zlib says "not finished", which it also says
    // when that output happened to complete the stream. One byte of room
    // tells the two apart; a byte written there is carried to the start of
    // the next buffer. Without this a stream ending on a buffer boundary
    // would make the caller take the same buffer twice.
    int result;
    bool wrote;
    do {
        uint8_t spare = 0;
        mStream.next_out = &spare;
        mStream.avail_out = 1;
        result = deflate(&mStream, Z_FINISH);
        wrote = mStream.avail_out == 0;
        mStream.next_out = mBuffer + mBufferSize;
        mStream.avail_out = 0;
        if (result != Z_OK && result != Z_STREAM_END) Raise(result);
        if (wrote) {
            mCarry = spare;
            mHasCarry = true;
        }
    } while (result == Z_OK && !wrote);
    if (result == Z_STREAM_END) mFinished = true;
    return wrote;
}

void FBL_ZipCompressor::EndCompress() {
    if (mMode != Mode::kCompressing) return;
    int result = deflateEnd(&mStream);
    mMode = Mode::kIdle;
    NewStream();
    if (result != Z_OK) Raise(result);
}

void FBL_ZipCompressor::BeginDecompress(uint8_t* target, uint32_t capacity) {
    Abandon();
    if (!target && capacity) Raise(Z_STREAM_ERROR);
    mStream.next_in = mBuffer;
    mStream.avail_in = 0;
    mStream.next_out = capacity ? target : &mEmptyTarget;
    mStream.avail_out = capacity;
    int result = inflateInit(&mStream);
    if (result != Z_OK) {
        NewStream();
        Raise(result);
    }
    mMode = Mode::kDecompressing;
    mCapacity = capacity;
}

int32_t FBL_ZipCompressor::Decompress(uint32_t available) {
    if (mMode != Mode::kDecompressing || available > mBufferSize) Raise(Z_STREAM_ERROR);
    // The stored bytes always start at the work buffer: inflate either uses
    // all of them or stops for good (end of stream, full target, damage).
    mStream.next_in = mBuffer;
    mStream.avail_in = available;
    int result = inflate(&mStream, Z_FINISH);
    if (result == Z_STREAM_END) {
        // Bytes after the end of the stream are no part of the value: a
        // value written with its last buffer repeated has them.
        mEnded = true;
        return kFBL_StreamEnd;
    }
    if (result == Z_BUF_ERROR) {
        // All input used: the caller brings the next stored bytes. Input
        // left over means the target is full: a prefix of the value is
        // read (a whole read fails at EndDecompress, the value being longer).
        if (mStream.avail_in == 0 || mStream.avail_out == 0) return kFBL_NeedInput;
        Raise(Z_BUF_ERROR);
    }
    Raise(result == Z_OK ? Z_STREAM_ERROR : result);
}

void FBL_ZipCompressor::EndDecompress() {
    if (mMode != Mode::kDecompressing) return;
    // A stream that stopped early (truncated) or gave fewer bytes than the
    // value's length is damaged; so is, for a whole read, one that goes on
    // past the target. A prefix read needs the target filled.
    bool filled = mStream.total_out == mCapacity;
    bool complete = filled && (mEnded || mPrefixRead);
    inflateEnd(&mStream);
    mMode = Mode::kIdle;
    NewStream();
    if (!complete) Raise(Z_DATA_ERROR);
}

uint32_t FBL_ZipCompressor::GetMaxCompressedSize(uint32_t n) const {
    // n + 1.001 n + 12 in whole numbers: 2 n + n / 1000 + 12, which cannot
    // overflow 64 bits; clamped to what a 32-bit length can say.
    uint64_t bound = 2 * uint64_t{n} + n / 1000 + 12;
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(bound < kMax ? bound : kMax);
}

uint32_t FBL_ZipCompressor::GetOutputLength() const { return static_cast<uint32_t>(mStream.total_out); }

void FBL_ZipCompressor::RewindBuffer(bool forOutput) {
    // Each direction belongs to one kind of stream: inflate never writes into
    // the buffer it reads from, deflate never reads the buffer it fills.
    if (forOutput && mMode == Mode::kCompressing) {
        if (mRewound) return;  // nothing written since: the buffer is fresh
        mRewound = true;
        mStream.next_out = mBuffer;
        mStream.avail_out = mBufferSize;
        if (mHasCarry) {
            mBuffer[0] = mCarry;
            mHasCarry = false;
            ++mStream.next_out;
            --mStream.avail_out;
        }
    } else if (!forOutput && mMode == Mode::kDecompressing) {
        mStream.next_in = mBuffer;
    }
}
