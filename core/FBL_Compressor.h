// Streaming compression of field values through one work buffer.
//
// A compressed value is stored as one zlib stream. The compressor owns a work
// buffer: compression writes into it and the caller empties it piece by
// piece; decompression reads from it and the caller refills it piece by
// piece, so neither form of a large value is held whole by the compressor.
//
// Writing a value:
//     BeginCompress(source, n);
//     do { more = Compress();
//          piece = more ? size : (GetOutputLength() % size, or size when that
//                                 is 0 and there was output);
//          store piece bytes of GetBuffer(); RewindBuffer(true);
//     } while (more);
//     EndCompress();
// Reading it back into a target of exactly the value's length:
//     BeginDecompress(target, n);
//     for each run of up to size stored bytes: copy it into GetBuffer(),
//         Decompress(count); RewindBuffer(false);
//     EndDecompress();   // raises unless the stream ended with n bytes
// Reading only its first n bytes: BeginDecompressPrefix(target, n), the same
// loop, which may stop as soon as GetOutputLength() is n, and EndDecompress,
// which then raises unless the target was filled.
//
// Failures are plain xFBL_Exception objects whose code is zlib's result
// (-2 stream error, -3 data error, -4 memory error, -5 buffer error,
// -6 version error); these codes have no row in the error table. A damaged or
// truncated value is always an error, never a partial success; so is, for a
// whole read, a value longer or shorter than its target. Bytes stored after
// the end of the stream (a value written with its last buffer repeated) are
// not part of the value and are ignored.
//
// Ownership: one compressor belongs to one field and serves one value at a
// time, on the caller's thread. Beginning a new value, or destroying the
// compressor, releases a stream that an error left open.
#ifndef OSTROVANE_CORE_FBL_COMPRESSOR_H
#define OSTROVANE_CORE_FBL_COMPRESSOR_H

#include <cstdint>

#include <zlib.h>

// The work buffer and level that compressed fields use.
constexpr uint32_t kFBL_CompressorBufferSize = 51200;
constexpr int32_t kFBL_DefaultCompressionLevel = 9;

// The two results of Decompress.
constexpr int32_t kFBL_StreamEnd = Z_STREAM_END;  // 1: the value is complete
constexpr int32_t kFBL_NeedInput = Z_BUF_ERROR;   // -5: all input used, more needed

class FBL_Compressor {
public:
    FBL_Compressor(const FBL_Compressor&) = delete;
    FBL_Compressor& operator=(const FBL_Compressor&) = delete;
    virtual ~FBL_Compressor();

    // Input = the source bytes, output = the whole work buffer.
    virtual void BeginCompress(const uint8_t* source, uint32_t length) = 0;
    virtual void EndCompress() = 0;
    // Input = the work buffer, output = the target of capacity bytes, which
    // must be the value's exact length.
    virtual void BeginDecompress(uint8_t* target, uint32_t capacity) = 0;
    // Raises unless the stream ended and filled the target exactly (a
    // prefix read: unless the target was filled).
    virtual void EndDecompress() = 0;
    // A bound for the compressed size of n bytes: n + 1.001 n + 12, rounded
    // down; the largest 32-bit number when that does not fit.
    virtual uint32_t GetMaxCompressedSize(uint32_t n) const = 0;
    // The stream's total output so far: compressed bytes while compressing,
    // value bytes while decompressing.
    virtual uint32_t GetOutputLength() const = 0;
    // Compresses into the work buffer; true when it is full and more output
    // follows, false when the stream is finished.
    virtual bool Compress() = 0;
    // Takes the first `available` bytes of the work buffer as the next stored
    // bytes; kFBL_StreamEnd when the value is complete (bytes after its end
    // are ignored), kFBL_NeedInput when all of them were used and more are
    // needed, or when the target is full with input left (a prefix is read;
    // a whole read then fails at EndDecompress).
    virtual int32_t Decompress(uint32_t available) = 0;
    // forOutput: output = the whole work buffer again (after the caller took
    // a full buffer). Otherwise: input = the start of the work buffer.
    virtual void RewindBuffer(bool forOutput) = 0;

    // BeginDecompress for a read of the value's first `capacity` bytes
    // only: the value may go on past them.
    void BeginDecompressPrefix(uint8_t* target, uint32_t capacity) {
        BeginDecompress(target, capacity);
        mPrefixRead = true;
    }
    bool IsPrefixRead() const { return mPrefixRead; }

    int32_t GetLevel() const { return mLevel; }
    uint8_t* GetBuffer() const { return mBuffer; }
    uint32_t GetBufferSize() const { return mBufferSize; }

protected:
    // Allocates the work buffer (of one byte when asked for none).
    FBL_Compressor(int32_t level, uint32_t bufferSize);

    int32_t mLevel;
    uint8_t* mBuffer;
    uint32_t mBufferSize;
    // Set by BeginDecompressPrefix; every Begin... of a kind clears it.
    bool mPrefixRead = false;
};

// The compressor over zlib: deflate with the level, finished in one pass
// through as many work buffers as it takes; inflate back.
class FBL_ZipCompressor : public FBL_Compressor {
public:
    FBL_ZipCompressor(int32_t level = kFBL_DefaultCompressionLevel,
                      uint32_t bufferSize = kFBL_CompressorBufferSize);
    ~FBL_ZipCompressor() override;

    void BeginCompress(const uint8_t* source, uint32_t length) override;
    void EndCompress() override;
    void BeginDecompress(uint8_t* target, uint32_t capacity) override;
    void EndDecompress() override;
    uint32_t GetMaxCompressedSize(uint32_t n) const override;
    uint32_t GetOutputLength() const override;
    bool Compress() override;
    int32_t Decompress(uint32_t available) override;
    void RewindBuffer(bool forOutput) override;

private:
    enum class Mode : uint8_t { kIdle, kCompressing, kDecompressing };

    // Ends a stream left open without looking at zlib's answer.
    void Abandon();
    void NewStream();

    z_stream mStream;
    Mode mMode = Mode::kIdle;
    bool mEnded = false;       // inflate reached the end of the stream
    bool mFinished = false;    // deflate reached the end of the stream
    bool mRewound = false;     // the work buffer is fresh, nothing taken from it yet
    bool mHasCarry = false;    // one output byte waits for the next buffer
    uint8_t mCarry = 0;
    uint32_t mCapacity = 0;    // the target's length while decompressing
    uint8_t mEmptyTarget = 0;  // zlib wants an output address even for 0 bytes
};

#endif
