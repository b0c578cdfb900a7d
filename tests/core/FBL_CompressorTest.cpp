#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/FBL_Compressor.h"
#include "core/FBL_Exception.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Deterministic bytes that do not compress (xorshift, the same on every machine).
Bytes Noise(size_t n, uint32_t seed = 2463534242u) {
    Bytes b(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = static_cast<uint8_t>(x >> 24);
    }
    return b;
}

Bytes Text(size_t n) {
    static const char kWords[] = "the quick brown fox jumps over the lazy dog; ";
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(kWords[(i * 7 / 5) % (sizeof kWords - 1)]);
    return b;
}

// The writer's loop of a compressed field: each answer of Compress yields one
// piece of the work buffer, stored in turn.
struct Written {
    Bytes stored;
    std::vector<uint32_t> pieces;
};

Written CompressValue(FBL_Compressor& c, const Bytes& value) {
    Written w;
    const uint32_t size = c.GetBufferSize();
    c.BeginCompress(value.data(), static_cast<uint32_t>(value.size()));
    bool more;
    do {
        more = c.Compress();
        uint32_t piece = size;
        if (!more) {
            piece = c.GetOutputLength() % size;
            if (piece == 0 && c.GetOutputLength() != 0) piece = size;
        }
        w.stored.insert(w.stored.end(), c.GetBuffer(), c.GetBuffer() + piece);
        w.pieces.push_back(piece);
        c.RewindBuffer(true);
    } while (more);
    EXPECT_EQ(c.GetOutputLength(), w.stored.size());
    c.EndCompress();
    return w;
}

enum class Read { kWhole, kPrefix, kPrefixUntilFull };

// The reader's loop: up to a work buffer of stored bytes at a time; a prefix
// read may stop as soon as the target is full. Returns 0, or the code of the
// exception raised.
int32_t DecompressValue(FBL_Compressor& c, const Bytes& stored, Bytes& target, Read read = Read::kWhole) {
    try {
        if (read == Read::kWhole)
            c.BeginDecompress(target.data(), static_cast<uint32_t>(target.size()));
        else
            c.BeginDecompressPrefix(target.data(), static_cast<uint32_t>(target.size()));
        size_t at = 0;
        while (at < stored.size()) {
            if (read == Read::kPrefixUntilFull && c.GetOutputLength() == target.size()) break;
            uint32_t n = static_cast<uint32_t>(std::min<size_t>(stored.size() - at, c.GetBufferSize()));
            std::memcpy(c.GetBuffer(), stored.data() + at, n);
            int32_t r = c.Decompress(n);
            EXPECT_TRUE(r == kFBL_StreamEnd || r == kFBL_NeedInput) << r;
            c.RewindBuffer(false);
            at += n;
        }
        c.EndDecompress();
    } catch (const xFBL_Exception& e) {
        return e.GetCode();
    }
    return 0;
}

Bytes ZlibInflate(const Bytes& stored, size_t n) {
    Bytes out(n ? n : 1);
    uLongf len = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &len, stored.data(), static_cast<uLong>(stored.size())), Z_OK);
    out.resize(len);
    return out;
}

} // namespace

TEST(ZipCompressor, RoundTripsThroughTheWorkBuffer) {
    struct Case {
        const char* name;
        Bytes value;
        int32_t level;
        uint32_t bufferSize;
    } cases[] = {
        {"empty value", {}, 9, kFBL_CompressorBufferSize},
        {"one byte", {42}, 9, kFBL_CompressorBufferSize},
        {"100,000 identical bytes", Bytes(100000, 'a'), 9, kFBL_CompressorBufferSize},
        {"text, several pieces", Text(400000), 6, kFBL_CompressorBufferSize},
        {"noise, several pieces", Noise(180000), 9, kFBL_CompressorBufferSize},
        {"noise, stored blocks", Noise(120000), 0, kFBL_CompressorBufferSize},
        {"tiny work buffer", Text(5000), 9, 16},
        {"one-byte work buffer", Noise(300), 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FBL_ZipCompressor zip(c.level, c.bufferSize);
        EXPECT_EQ(zip.GetLevel(), c.level);
        Written w = CompressValue(zip, c.value);
        // Every piece but the last is a full work buffer, and none is empty.
        for (size_t i = 0; i + 1 < w.pieces.size(); ++i) EXPECT_EQ(w.pieces[i], c.bufferSize);
        EXPECT_GT(w.pieces.back(), 0u);
        // The stored form is a plain zlib stream.
        EXPECT_EQ(ZlibInflate(w.stored, c.value.size()), c.value);

        Bytes back(c.value.size(), 0xEE);
        EXPECT_EQ(DecompressValue(zip, w.stored, back), 0);
        EXPECT_EQ(back, c.value);
        EXPECT_EQ(zip.GetOutputLength(), 0u);  // no stream open any more
    }
}

TEST(ZipCompressor, StreamsEndingOnAnyBufferBoundaryArePiecedOnce) {
    // Small work buffers put the end of the stream at every position of a
    // buffer, its last byte included; no byte may be taken twice or lost.
    const Bytes values[] = {Noise(700), Text(3000)};
    const int32_t levels[] = {0, 1, 9};
    for (const Bytes& value : values)
        for (int32_t level : levels)
            for (uint32_t size = 1; size <= 48; ++size) {
                SCOPED_TRACE("level " + std::to_string(level) + ", buffer " + std::to_string(size));
                FBL_ZipCompressor zip(level, size);
                Written w = CompressValue(zip, value);
                ASSERT_EQ(ZlibInflate(w.stored, value.size()), value);
                Bytes back(value.size());
                ASSERT_EQ(DecompressValue(zip, w.stored, back), 0);
                ASSERT_EQ(back, value);
            }
}

TEST(ZipCompressor, ReadsStreamsOfOtherWriters) {
    Bytes value = Text(70000);
    Bytes stored(compressBound(static_cast<uLong>(value.size())));
    uLongf len = static_cast<uLongf>(stored.size());
    ASSERT_EQ(compress2(stored.data(), &len, value.data(), static_cast<uLong>(value.size()), 1), Z_OK);
    stored.resize(len);
    FBL_ZipCompressor zip;
    Bytes back(value.size());
    EXPECT_EQ(DecompressValue(zip, stored, back), 0);
    EXPECT_EQ(back, value);
}

TEST(ZipCompressor, ShortValueIsOnePiece) {
    FBL_ZipCompressor zip;
    Bytes value(100000, 'a');
    zip.BeginCompress(value.data(), static_cast<uint32_t>(value.size()));
    EXPECT_FALSE(zip.Compress());
    uint32_t out = zip.GetOutputLength();
    EXPECT_GT(out, 0u);
    EXPECT_LT(out, 1000u);
    EXPECT_EQ(ZlibInflate(Bytes(zip.GetBuffer(), zip.GetBuffer() + out), value.size()), value);
    zip.EndCompress();
}

TEST(ZipCompressor, StreamOfExactlyOneWorkBuffer) {
    // Stored blocks grow one byte per value byte: some length near the buffer
    // size gives a stream of exactly 51,200 bytes.
    FBL_ZipCompressor zip(0);
    const Bytes noise = Noise(kFBL_CompressorBufferSize);
    bool found = false;
    for (uint32_t n = kFBL_CompressorBufferSize; n > kFBL_CompressorBufferSize - 64 && !found; --n) {
        zip.BeginCompress(noise.data(), n);
        bool more = zip.Compress();
        uint32_t out = zip.GetOutputLength();
        if (!more && out == kFBL_CompressorBufferSize) {
            found = true;
            EXPECT_EQ(ZlibInflate(Bytes(zip.GetBuffer(), zip.GetBuffer() + out), n), Bytes(noise.begin(), noise.begin() + n));
            zip.EndCompress();
            // Through the writer's loop: one full piece, nothing repeated.
            Written w = CompressValue(zip, Bytes(noise.begin(), noise.begin() + n));
            EXPECT_EQ(w.pieces, std::vector<uint32_t>{kFBL_CompressorBufferSize});
            Bytes back(n);
            EXPECT_EQ(DecompressValue(zip, w.stored, back), 0);
            EXPECT_EQ(0, std::memcmp(back.data(), noise.data(), n));
        } else {
            while (more) {
                zip.RewindBuffer(true);
                more = zip.Compress();
            }
            zip.EndCompress();
        }
    }
    EXPECT_TRUE(found);
}

TEST(ZipCompressor, DamagedTruncatedOrMisfitValuesRaise) {
    const Bytes value = Text(120000);
    FBL_ZipCompressor zip;
    const Bytes good = CompressValue(zip, value).stored;
    ASSERT_GT(good.size(), 16u);

    struct Case {
        const char* name;
        std::function<Bytes()> stored;
        size_t capacity;
        int32_t code;
    } cases[] = {
        {"not a zlib stream", [] { return Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}; },
         value.size(), Z_DATA_ERROR},
        {"header damaged", [&] { Bytes b = good; b[0] ^= 0x01; return b; }, value.size(), Z_DATA_ERROR},
        {"check value damaged", [&] { Bytes b = good; b.back() ^= 0x40; return b; }, value.size(), Z_DATA_ERROR},
        {"last byte missing", [&] { return Bytes(good.begin(), good.end() - 1); }, value.size(), Z_DATA_ERROR},
        {"cut in half", [&] { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)); },
         value.size(), Z_DATA_ERROR},
        {"nothing stored", [] { return Bytes{}; }, value.size(), Z_DATA_ERROR},
        {"value longer than its target", [&] { return good; }, value.size() - 1, Z_DATA_ERROR},
        {"value shorter than its target", [&] { return good; }, value.size() + 1, Z_DATA_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes target(c.capacity);
        EXPECT_EQ(DecompressValue(zip, c.stored(), target), c.code);
        // The compressor serves the next value after the failure.
        Bytes back(value.size());
        EXPECT_EQ(DecompressValue(zip, good, back), 0);
        EXPECT_EQ(back, value);
    }
}

TEST(ZipCompressor, PrefixReadsStopAtAFullTargetAndStillCatchDamage) {
    // Text, then noise: the stored form spans several work buffers.
    Bytes value = Text(60000);
    const Bytes noise = Noise(60000);
    value.insert(value.end(), noise.begin(), noise.end());
    FBL_ZipCompressor zip;
    const Bytes good = CompressValue(zip, value).stored;
    const size_t size = zip.GetBufferSize();
    ASSERT_GT(good.size(), size / 2);
    // A value written with its last buffer stored again behind it.
    Bytes repeated = good;
    repeated.insert(repeated.end(), good.end() - static_cast<std::ptrdiff_t>(good.size() % size), good.end());

    struct Case {
        const char* name;
        const Bytes* stored;
        size_t capacity;
        Read read;
        int32_t code;
    } cases[] = {
        {"first byte", &good, 1, Read::kPrefix, 0},
        {"one work buffer", &good, size, Read::kPrefix, 0},
        {"one work buffer, stopping when full", &good, size, Read::kPrefixUntilFull, 0},
        {"past one work buffer", &good, size + 1, Read::kPrefix, 0},
        {"all but the last byte", &good, value.size() - 1, Read::kPrefixUntilFull, 0},
        {"the whole value as a prefix", &good, value.size(), Read::kPrefix, 0},
        {"more than the value holds", &good, value.size() + 1, Read::kPrefix, Z_DATA_ERROR},
        {"whole read, bytes after the stream", &repeated, value.size(), Read::kWhole, 0},
        {"prefix, bytes after the stream", &repeated, 70000, Read::kPrefix, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes target(c.capacity);
        EXPECT_EQ(DecompressValue(zip, *c.stored, target, c.read), c.code);
        if (c.code == 0) {
            EXPECT_TRUE(std::equal(target.begin(), target.end(), value.begin()));
        }
    }

    // Damage inside the prefix, or a stream that ends before the prefix is
    // full, still raises zlib's code.
    Bytes header = good;
    header[0] ^= 0x01;
    Bytes codes = good;
    for (size_t i = 40; i < 80; ++i) codes[i] ^= 0x5A;
    const Bytes truncated(good.begin(), good.begin() + 200);
    struct Bad {
        const char* name;
        const Bytes* stored;
        size_t capacity;
    } bad[] = {{"header damaged", &header, 30000},
               {"codes damaged", &codes, 30000},
               {"truncated", &truncated, 30000}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        Bytes target(b.capacity);
        EXPECT_EQ(DecompressValue(zip, *b.stored, target, Read::kPrefix), Z_DATA_ERROR);
        EXPECT_EQ(DecompressValue(zip, *b.stored, target, Read::kPrefixUntilFull), Z_DATA_ERROR);
    }
    // A whole read after a prefix read checks the exact length again.
    Bytes shorter(value.size() - 1);
    EXPECT_EQ(DecompressValue(zip, good, shorter, Read::kPrefix), 0);
    EXPECT_EQ(DecompressValue(zip, good, shorter, Read::kWhole), Z_DATA_ERROR);
}

TEST(ZipCompressor, CallsOutOfOrderRaiseInsteadOfTouchingMemory) {
    FBL_ZipCompressor zip(9, 64);
    Bytes value = Noise(1000);
    auto codeOf = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const xFBL_Exception& e) {
            return e.GetCode();
        }
        return int32_t{0};
    };
    EXPECT_EQ(codeOf([&] { zip.Compress(); }), Z_STREAM_ERROR);
    EXPECT_EQ(codeOf([&] { zip.Decompress(1); }), Z_STREAM_ERROR);
    EXPECT_EQ(codeOf([&] { FBL_ZipCompressor bad(10); bad.BeginCompress(value.data(), 10); }), Z_STREAM_ERROR);
    EXPECT_EQ(codeOf([&] { zip.BeginDecompress(nullptr, 10); }), Z_STREAM_ERROR);

    // A full buffer not taken before the next call: no progress possible.
    zip.BeginCompress(value.data(), static_cast<uint32_t>(value.size()));
    ASSERT_TRUE(zip.Compress());
    EXPECT_EQ(codeOf([&] { zip.Compress(); }), Z_BUF_ERROR);

    // More input than the work buffer holds.
    Bytes target(10);
    zip.BeginDecompress(target.data(), 10);
    EXPECT_EQ(codeOf([&] { zip.Decompress(65); }), Z_STREAM_ERROR);
    // A stream left open is released by the next value (and by the destructor).
    zip.BeginCompress(value.data(), 10);
}

TEST(ZipCompressor, MaxCompressedSize) {
    struct Case {
        uint32_t n, bound;
    } cases[] = {
        {0, 12},
        {1, 14},
        {999, 2010},
        {1000, 2013},
        {51200, 102463},
        {2000000000u, 4002000012u},
        {2146410436u, 4294967294u},  // the last that fits
        {2146410437u, 4294967295u},  // clamped from here on
        {4294967295u, 4294967295u},
    };
    FBL_ZipCompressor zip;
    for (const Case& c : cases) EXPECT_EQ(zip.GetMaxCompressedSize(c.n), c.bound) << c.n;
    // It is a bound for what zlib writes.
    EXPECT_GE(zip.GetMaxCompressedSize(180000), CompressValue(zip, Noise(180000)).stored.size());
}
