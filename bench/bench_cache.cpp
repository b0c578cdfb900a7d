// Reads and writes of 1,024 bytes through the block cache against plain
// pread/pwrite on the same file. The file (16 MB) is larger than the cache
// (3 MB, the engine's default main cache), sequentially and at random
// 1,024-byte positions. Sequential reads also run beside a buffered reader
// (bench/BufferedReader.h: preads of 51,200 bytes, the cache's read size,
// each piece copied out), the floor of what reading ahead can give. The mixed rows read 1,024 or 2,048 bytes at random
// through a 4 MB cache, so that nearly every read misses and blocks of two
// sizes come and go: the case where the pool fragments.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/BufferedReader.h"
#include "core/FBL_Cache.h"
#include "core/platform/FBL_File_Mac.h"
#include "core/platform/FBL_File_MacPaths.h"
#include "tests/support/TempFolder.h"

namespace {

// The sizes have to divide evenly: the file is 16 writes of 1 MB and 16,384 pieces of kChunk
// bytes, and the position arithmetic below relies on both. A 3 MB cache has room for at most 3,072
// of those pieces, so a pass over the file cannot be served from memory held by the cache.
constexpr uint32_t kFileSize = 16u << 20;
constexpr uint32_t kCacheSize = 3145728;
constexpr uint32_t kChunk = 1024;

// One test file opened twice: through file, which goes by way of the cache, and through fd, which
// bypasses it. Both kinds of row therefore work on the same bytes on disk. The cache size is part
// of the file name, so the 3 MB and the 4 MB setup can exist at once without sharing a file.
struct Setup {
    explicit Setup(uint32_t cacheSize = kCacheSize) : cache(cacheSize) {
        std::string name = "bench-cache-" + std::to_string(cacheSize) + ".dat";
        path = fbl_test::PathIn(name);
        file = new FBL_FileMacOS(fbl_test::SpecIn(name));
        file->SetCache(&cache);
        file->Create(MacFourCC("OSTR"), MacFourCC("Odat"));
        file->Open();
        std::vector<uint8_t> bytes(1 << 20, 0x5A);
        for (uint32_t at = 0; at < kFileSize; at += bytes.size()) {
            file->SetPosition(at);
            file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
        }
        // The plain reads go to the file itself, so what the cache still holds has to be written
        // out before fd is used.
        file->Flush();
        fd = open(path.c_str(), O_RDWR);
        if (fd < 0) std::abort();
    }
    // The file is closed and deleted in the body because cache is a member: it is destroyed only
    // after the body ends, so it still exists while the file lets go of it.
    ~Setup() {
        close(fd);
        file->Close();
        delete file;
        unlink(path.c_str());
    }

    FBL_Cache cache;
    FBL_FileMacOS* file = nullptr;
    int fd = -1;
    std::string path;
};

// Built at the first call and shared by the rows that use the 3 MB cache. The callers fetch it
// before their timing loop, so writing the 16 MB is not measured. The file is removed when the
// program exits.
Setup& S() {
    static Setup setup;
    return setup;
}

constexpr uint32_t kMixedCacheSize = 4u << 20;

// Starts without the large blocks that writing the file left in the cache.
Setup& Mixed() {
    // The lambda makes the drop run once, at the first call, and not before each row. The inner
    // object is static too, so the reference stays valid until the program ends.
    static Setup& setup = [] () -> Setup& {
        static Setup s(kMixedCacheSize);
        s.cache.DropFileBlocks(s.file);
        return s;
    }();
    return setup;
}

// The same sequence of (position, length) for the cache and its peer.
struct MixedRead {
    uint64_t position;
    uint32_t length;
};

// Drawn once from a fixed seed, so the cache row and the pread row make identical requests in
// identical order, and drawing them costs nothing inside the timed loops.
const std::vector<MixedRead>& MixedReads() {
    static std::vector<MixedRead> reads = [] {
        std::vector<MixedRead> v;
        std::mt19937 rng(11);
        for (uint32_t i = 0; i < 65536; ++i) {
            uint32_t length = (rng() & 1) ? 2 * kChunk : kChunk;
            // The last piece is left out as a start so that a double-length read stays inside the
            // file. The highest index is 16,382, at byte 16,775,168, and 2,048 bytes from there
            // end exactly at 16,777,216.
            uint64_t position = uint64_t{rng() % (kFileSize / kChunk - 1)} * kChunk;
            v.push_back({position, length});
        }
        return v;
    }();
    return reads;
}

// Gives the position of the next access. The random case draws any of the 16,384 pieces and leaves
// *at alone; the sequential case returns the old *at and moves it on, going from 16,776,192 back
// to 0. Only the random case touches rng, so a sequential caller may pass null.
uint64_t NextPosition(bool random, uint64_t* at, std::mt19937* rng) {
    if (random) return uint64_t{(*rng)() % (kFileSize / kChunk)} * kChunk;
    uint64_t p = *at;
    *at = (*at + kChunk) % kFileSize;
    return p;
}

void CacheRead(benchmark::State& state, bool random) {
    Setup& s = S();
    std::vector<uint8_t> buffer(kChunk);
    // The seed is the same as in PlainRead, so both visit the same random positions. The write
    // pair shares its own seed in the same way.
    std::mt19937 rng(7);
    uint64_t at = 0;
    for (auto _ : state) {
        s.file->SetPosition(NextPosition(random, &at, &rng));
        s.file->Read(buffer.data(), kChunk);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kChunk);
}

void PlainRead(benchmark::State& state, bool random) {
    Setup& s = S();
    std::vector<uint8_t> buffer(kChunk);
    std::mt19937 rng(7);
    uint64_t at = 0;
    for (auto _ : state) {
        if (pread(s.fd, buffer.data(), kChunk, static_cast<off_t>(NextPosition(random, &at, &rng))) != kChunk)
            state.SkipWithError("pread");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kChunk);
}

void BM_Buffered_SequentialRead(benchmark::State& state) {
    Setup& s = S();
    // Made outside the loop, so a piece read ahead in one iteration can serve the following ones.
    BufferedReader reader(s.fd);
    std::vector<uint8_t> buffer(kChunk);
    uint64_t at = 0;
    for (auto _ : state) {
        if (!reader.Read(NextPosition(false, &at, nullptr), buffer.data(), kChunk)) state.SkipWithError("read");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kChunk);
}

void CacheWrite(benchmark::State& state, bool random) {
    Setup& s = S();
    std::vector<uint8_t> buffer(kChunk, 0x33);
    std::mt19937 rng(9);
    uint64_t at = 0;
    for (auto _ : state) {
        s.file->SetPosition(NextPosition(random, &at, &rng));
        s.file->Write(buffer.data(), kChunk);
    }
    // Runs after the timed loop, so writing out what is still in the cache is not part of the
    // measured time. It also brings the file up to date for rows that use fd.
    s.file->Flush();
    state.SetBytesProcessed(int64_t(state.iterations()) * kChunk);
}

void PlainWrite(benchmark::State& state, bool random) {
    Setup& s = S();
    std::vector<uint8_t> buffer(kChunk, 0x33);
    std::mt19937 rng(9);
    uint64_t at = 0;
    for (auto _ : state) {
        if (pwrite(s.fd, buffer.data(), kChunk, static_cast<off_t>(NextPosition(random, &at, &rng))) != kChunk)
            state.SkipWithError("pwrite");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kChunk);
}

void BM_Cache_MixedRandomRead(benchmark::State& state) {
    Setup& s = Mixed();
    const std::vector<MixedRead>& reads = MixedReads();
    std::vector<uint8_t> buffer(2 * kChunk);
    size_t i = 0;
    for (auto _ : state) {
        const MixedRead& r = reads[i++ % reads.size()];
        s.file->SetPosition(r.position);
        s.file->Read(buffer.data(), r.length);
        benchmark::DoNotOptimize(buffer.data());
    }
    // Lengths are 1,024 or 2,048 with equal chance, so an iteration counts as their mean, 3 *
    // 1,024 / 2 = 1,536 bytes. The multiplication comes first, so the halving loses nothing.
    state.SetBytesProcessed(int64_t(state.iterations()) * 3 * kChunk / 2);
}

void BM_Pread_MixedRandomRead(benchmark::State& state) {
    Setup& s = Mixed();
    const std::vector<MixedRead>& reads = MixedReads();
    std::vector<uint8_t> buffer(2 * kChunk);
    size_t i = 0;
    for (auto _ : state) {
        // The list is reused from its start after 65,536 reads, however many iterations the
        // library chooses.
        const MixedRead& r = reads[i++ % reads.size()];
        if (pread(s.fd, buffer.data(), r.length, static_cast<off_t>(r.position)) != ssize_t(r.length))
            state.SkipWithError("pread");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 3 * kChunk / 2);
}

void BM_Cache_SequentialRead(benchmark::State& state) { CacheRead(state, false); }
void BM_Pread_SequentialRead(benchmark::State& state) { PlainRead(state, false); }
void BM_Cache_RandomRead(benchmark::State& state) { CacheRead(state, true); }
void BM_Pread_RandomRead(benchmark::State& state) { PlainRead(state, true); }
void BM_Cache_SequentialWrite(benchmark::State& state) { CacheWrite(state, false); }
void BM_Pwrite_SequentialWrite(benchmark::State& state) { PlainWrite(state, false); }
void BM_Cache_RandomWrite(benchmark::State& state) { CacheWrite(state, true); }
void BM_Pwrite_RandomWrite(benchmark::State& state) { PlainWrite(state, true); }

} // namespace

BENCHMARK(BM_Cache_SequentialRead);
BENCHMARK(BM_Pread_SequentialRead);
BENCHMARK(BM_Buffered_SequentialRead);
BENCHMARK(BM_Cache_RandomRead);
BENCHMARK(BM_Pread_RandomRead);
BENCHMARK(BM_Cache_SequentialWrite);
BENCHMARK(BM_Pwrite_SequentialWrite);
BENCHMARK(BM_Cache_RandomWrite);
BENCHMARK(BM_Pwrite_RandomWrite);
// The mixed rows use their own setup, which is first built here, so its second 16 MB file does not
// exist while the rows above run in the default order.
BENCHMARK(BM_Cache_MixedRandomRead);
BENCHMARK(BM_Pread_MixedRandomRead);
