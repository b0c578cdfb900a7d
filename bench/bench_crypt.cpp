// Blowfish on 1 KiB cache units against a plain copy of the unit, and value
// compression through the work buffer against zlib's one-call forms. When
// libdeflate was found, its one-call zlib stream at the same level runs
// beside zlib's (stored_bytes: the size each gives): the check of whether
// it would compress the fields' values faster with no larger result.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstring>
#include <vector>

#if OSTROVANE_PEER_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "core/FBL_Compressor.h"
#include "core/FBL_Encryption.h"

namespace {

// Measures the throughput of the cipher on one 1 KiB unit and of value compression in both
// directions, with a bare memory copy and whole-buffer library calls as yardsticks. The cipher
// loops rework one buffer in place. The compression loops all take their input from the same
// generated text, so their speeds can be compared directly. The work-buffer compressor is driven
// as begin, then a loop that moves one piece and rewinds the buffer, then end.
constexpr uint32_t kUnit = 1024;

// The sentence repeated to n bytes, with noise bytes strewn in so that it does not shrink to
// almost nothing. The generator starts from a fixed state, so every call with the same n gives the
// same bytes.
std::vector<uint8_t> TextValue(size_t n) {
    static const char kWords[] = "Name, Street, City, Zip, Phone; record 1024 of the customers table. ";
    std::vector<uint8_t> v(n);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // The top four bits are zero for about one step in sixteen, so 200,000 bytes hold roughly
        // 12,500 noise bytes. Noise comes from bits 16 to 23 because the low bits of such a
        // generator repeat after short periods. The - 1 leaves the terminating zero out of the
        // repeated text.
        v[i] = (x >> 28) == 0 ? static_cast<uint8_t>(x >> 16) : static_cast<uint8_t>(kWords[i % (sizeof kWords - 1)]);
    }
    return v;
}

} // namespace

static void BM_Blowfish_Encrypt1KiB(benchmark::State& state) {
    FBL_EncryptionPtr cipher = CreateBlowfish(FBL_EncryptionKeyPtr(new FBL_EncryptionKey("bench key")), false);
    std::vector<uint8_t> unit(kUnit, 0x5A);
    for (auto _ : state) {
        // Works in place, so each round encrypts the previous round's output. 1,024 bytes are 128
        // Blowfish blocks of 8 bytes, and the work does not depend on what they hold.
        cipher->CryptBuffer(unit.data(), kUnit);
        benchmark::DoNotOptimize(unit.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kUnit);
}
BENCHMARK(BM_Blowfish_Encrypt1KiB);

static void BM_Blowfish_Decrypt1KiB(benchmark::State& state) {
    // Only the flag differs from the encrypting benchmark. The unit was never encrypted, which
    // does not matter for speed: a block cipher maps any block to some other block.
    FBL_EncryptionPtr cipher = CreateBlowfish(FBL_EncryptionKeyPtr(new FBL_EncryptionKey("bench key")), true);
    std::vector<uint8_t> unit(kUnit, 0x5A);
    for (auto _ : state) {
        cipher->CryptBuffer(unit.data(), kUnit);
        benchmark::DoNotOptimize(unit.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kUnit);
}
BENCHMARK(BM_Blowfish_Decrypt1KiB);

// Peer: the cache copying the unit aside without a cipher.
static void BM_Memcpy1KiB(benchmark::State& state) {
    std::vector<uint8_t> unit(kUnit, 0x5A), copy(kUnit);
    for (auto _ : state) {
        std::memcpy(copy.data(), unit.data(), kUnit);
        benchmark::DoNotOptimize(copy.data());
        // Makes the compiler assume that memory was read and changed, so the copy is repeated each
        // round although its source stays the same.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kUnit);
}
BENCHMARK(BM_Memcpy1KiB);

static void BM_Blowfish_KeySchedule(benchmark::State& state) {
    FBL_EncryptionKeyPtr key(new FBL_EncryptionKey("bench key"));
    // The key object is made once, the cipher anew each round, and its destruction is timed too.
    // Blowfish's key set-up runs the cipher 521 times: 9 for the 18 subkeys and 512 for the four
    // tables of 256 entries.
    for (auto _ : state) benchmark::DoNotOptimize(CreateBlowfish(key, false).get());
}
BENCHMARK(BM_Blowfish_KeySchedule);

static void BM_ZipCompressor_Compress(benchmark::State& state) {
    std::vector<uint8_t> value = TextValue(static_cast<size_t>(state.range(0)));
    FBL_ZipCompressor zip(static_cast<int32_t>(state.range(1)));
    std::vector<uint8_t> stored;
    for (auto _ : state) {
        // Clearing keeps the vector's capacity, so after the first round the inserts need no new
        // memory.
        stored.clear();
        zip.BeginCompress(value.data(), static_cast<uint32_t>(value.size()));
        bool more;
        do {
            more = zip.Compress();
            // While more output follows, the whole buffer is taken; the last piece is what remains
            // of the total. With a buffer of 1,000 bytes and 2,300 bytes of output the pieces are
            // 1,000, 1,000 and 300.
            uint32_t piece = more ? zip.GetBufferSize() : zip.GetOutputLength() % zip.GetBufferSize();
            // A total that is an exact multiple leaves remainder 0 although the last buffer is
            // full: 2,000 bytes must end with a piece of 1,000, not 0. A total of 0 still adds
            // nothing.
            if (!more && piece == 0 && zip.GetOutputLength()) piece = zip.GetBufferSize();
            stored.insert(stored.end(), zip.GetBuffer(), zip.GetBuffer() + piece);
            // The rewind must follow the insert, which reads the piece from the buffer.
            zip.RewindBuffer(true);
        } while (more);
        zip.EndCompress();
        benchmark::DoNotOptimize(stored.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ZipCompressor_Compress)->Args({200000, 9})->Args({200000, 1});

// Peer: zlib's one-call compression of the same value into one output area.
static void BM_Zlib_Compress2(benchmark::State& state) {
    std::vector<uint8_t> value = TextValue(static_cast<size_t>(state.range(0)));
    // compressBound gives the worst-case size, so the output fits even if the value does not
    // shrink.
    std::vector<uint8_t> stored(compressBound(static_cast<uLong>(value.size())));
    uLongf len = 0;
    for (auto _ : state) {
        // len goes in as the room available and comes out as the size written, so it is set again
        // before each call.
        len = static_cast<uLongf>(stored.size());
        compress2(stored.data(), &len, value.data(), static_cast<uLong>(value.size()),
                  static_cast<int>(state.range(1)));
        benchmark::DoNotOptimize(stored.data());
    }
    state.counters["stored_bytes"] = static_cast<double>(len);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Zlib_Compress2)->Args({200000, 9})->Args({200000, 1});

#if OSTROVANE_PEER_LIBDEFLATE
// The same zlib stream from libdeflate's whole-buffer compressor.
static void BM_Libdeflate_Compress(benchmark::State& state) {
    std::vector<uint8_t> value = TextValue(static_cast<size_t>(state.range(0)));
    // Allocated once outside the timing, whereas compress2 sets up and frees its deflate state in
    // every call. The bound below needs the compressor, and it is freed only after the loop.
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(static_cast<int>(state.range(1)));
    std::vector<uint8_t> stored(libdeflate_zlib_compress_bound(compressor, value.size()));
    size_t len = 0;
    for (auto _ : state) {
        // Returns 0 when the output does not fit, which the bound on stored rules out.
        len = libdeflate_zlib_compress(compressor, value.data(), value.size(), stored.data(), stored.size());
        benchmark::DoNotOptimize(stored.data());
    }
    libdeflate_free_compressor(compressor);
    state.counters["stored_bytes"] = static_cast<double>(len);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Libdeflate_Compress)->Args({200000, 9})->Args({200000, 1});
#endif

static void BM_ZipCompressor_Decompress(benchmark::State& state) {
    std::vector<uint8_t> value = TextValue(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> stored(compressBound(static_cast<uLong>(value.size())));
    uLongf len = static_cast<uLongf>(stored.size());
    // The input is made once by zlib at level 9, outside the timing, and then cut to the length
    // actually written.
    compress2(stored.data(), &len, value.data(), static_cast<uLong>(value.size()), 9);
    stored.resize(len);
    FBL_ZipCompressor zip;
    std::vector<uint8_t> back(value.size());
    for (auto _ : state) {
        zip.BeginDecompress(back.data(), static_cast<uint32_t>(back.size()));
        for (size_t at = 0; at < stored.size();) {
            // Feeds at most one buffer at a time: 10,000 stored bytes through a buffer of 4,096 go
            // in as 4,096, 4,096 and 1,808.
            uint32_t n = static_cast<uint32_t>(std::min<size_t>(stored.size() - at, zip.GetBufferSize()));
            std::memcpy(zip.GetBuffer(), stored.data() + at, n);
            zip.Decompress(n);
            zip.RewindBuffer(false);
            at += n;
        }
        zip.EndDecompress();
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ZipCompressor_Decompress)->Arg(200000);

// Peer: zlib's one-call decompression from the whole stored form.
static void BM_Zlib_Uncompress(benchmark::State& state) {
    std::vector<uint8_t> value = TextValue(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> stored(compressBound(static_cast<uLong>(value.size())));
    uLongf len = static_cast<uLongf>(stored.size());
    compress2(stored.data(), &len, value.data(), static_cast<uLong>(value.size()), 9);
    stored.resize(len);
    // A zlib stream does not record its unpacked length, so the output is sized from the original
    // value.
    std::vector<uint8_t> back(value.size());
    for (auto _ : state) {
        // In and out like len above: the room on entry, the unpacked size on return.
        uLongf n = static_cast<uLongf>(back.size());
        uncompress(back.data(), &n, stored.data(), static_cast<uLong>(stored.size()));
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Zlib_Uncompress)->Arg(200000);
