// Bit-set files against plain file I/O on the same bytes: loading a NULL-bit
// file of 1,000,000 records into a bit set (peer: one pread of the area into
// a buffer), walking its set bits (peer: pread and a scan of the bytes), and
// changing single bits (peer: pread and pwrite of the one byte).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/FBL_BitSetFile.h"
#include "core/FBL_Cache.h"
#include "core/FBL_DataFile.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/sets/FBL_BitSetFileLoad.h"
#include "tests/support/DataFiles.h"
#include "tests/support/TempFolder.h"

namespace {

// Times work on one bit-set file against the same work on a flat file that starts out with
// identical bytes. S builds both on first use, ahead of the timed loop of the benchmark that asks
// first, and the benchmarks share that one pair. The two change benchmarks leave their files
// altered; they are registered last, so in the default order the walks before them still meet the
// original pattern.
constexpr uint32_t kRecords = 1000000;
// One bit per record plus one byte: 1,000,000 / 8 + 1 = 125,001. Records 1 to 1,000,000 fill bytes
// 0 to 124,999, so the last byte stays zero in the area built below.
constexpr uint32_t kAreaBytes = kRecords / 8 + 1;
constexpr uint64_t kFileID = (uint64_t{1} << 32) | (uint64_t{10} << 16) | 1;

struct Setup {
    Setup() {
        file = new FBL_BitSetFile(data.file.get(), kFileID, 0);
        file->Create();
        file->Open();
        std::vector<uint8_t> area(kAreaBytes);
        // Every third record (1, 4, 7 and so on) gives 333,334 set bits. Record r is bit r - 1,
        // lowest bit first: record 10 is bit 1 of byte 1.
        for (uint32_t r = 1; r <= kRecords; r += 3) area[(r - 1) >> 3] |= static_cast<uint8_t>(1u << ((r - 1) & 7));
        file->WriteBitArea(area.data(), kAreaBytes);
        file->Flush();
        peerPath = fbl_test::PathIn("bench-bits.raw");
        fd = open(peerPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || pwrite(fd, area.data(), area.size(), 0) != static_cast<ssize_t>(area.size())) std::abort();
    }
    ~Setup() {
        close(fd);
        unlink(peerPath.c_str());
        // The bit-set file was built on data.file, so it is closed and deleted before that is
        // reset.
        file->Close();
        delete file;
        data.file.reset();
        unlink(data.path.c_str());
    }

    // Members are constructed in this order and destroyed in reverse, so the caches exist before
    // data is constructed and outlive it.
    fbl_test::EngineCaches caches{3145728};
    fbl_test::OpenDataFile data{"bench-bits.dat", 32768, 0};
    FBL_BitSetFile* file = nullptr;
    int fd = -1;
    std::string peerPath;
};

Setup& S() {
    static Setup setup;
    return setup;
}

void BM_LoadBitSet(benchmark::State& state) {
    Setup& s = S();
    for (auto _ : state) {
        std::unique_ptr<FBL_BitSet> set(FBL_LoadBitSet(*s.file));
        benchmark::DoNotOptimize(set->GetBits());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kAreaBytes);
}
BENCHMARK(BM_LoadBitSet);

void BM_LoadPeerPread(benchmark::State& state) {
    Setup& s = S();
    for (auto _ : state) {
        // Rounded up to whole 4-byte units, 4 * (125,001 / 4 + 1) = 125,004 bytes, and zeroed by
        // the trailing parentheses. Allocating, zeroing and freeing all count in the time.
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[4 * (kAreaBytes / 4 + 1)]());
        if (pread(s.fd, buffer.get(), kAreaBytes, 0) != kAreaBytes) std::abort();
        benchmark::DoNotOptimize(buffer.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kAreaBytes);
}
BENCHMARK(BM_LoadPeerPread);

void BM_WalkSetBits(benchmark::State& state) {
    Setup& s = S();
    for (auto _ : state) {
        uint32_t count = 0;
        // Record 0 ends the walk. NextSetBit takes no argument, so the position is kept on the
        // file's side between calls.
        for (uint32_t n = s.file->FirstSetBit(); n != 0; n = s.file->NextSetBit()) ++count;
        benchmark::DoNotOptimize(count);
    }
    // Counts the records covered, not the bits found, as the peer scan does, so the two rates
    // compare directly.
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}
BENCHMARK(BM_WalkSetBits);

void BM_WalkPeerScan(benchmark::State& state) {
    Setup& s = S();
    std::vector<uint8_t> buffer(kAreaBytes);
    for (auto _ : state) {
        if (pread(s.fd, buffer.data(), kAreaBytes, 0) != kAreaBytes) std::abort();
        uint32_t count = 0;
        for (uint32_t i = 0; i < kAreaBytes; ++i)
            for (uint32_t j = 0; j < 8; ++j)
                if ((buffer[i] >> j) & 1u) ++count;
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}
BENCHMARK(BM_WalkPeerScan);

void BM_ChangeBit(benchmark::State& state) {
    Setup& s = S();
    // The peer has the same seed and also draws the record first and the value second, so both go
    // through the same sequence of changes.
    std::mt19937 rng(3);
    for (auto _ : state) {
        uint32_t r = 1 + rng() % kRecords;
        s.file->EnsureBit(r, (rng() & 1) != 0);
    }
}
BENCHMARK(BM_ChangeBit);

void BM_ChangeBitPeerPreadPwrite(benchmark::State& state) {
    Setup& s = S();
    std::mt19937 rng(3);
    for (auto _ : state) {
        uint32_t r = 1 + rng() % kRecords;
        uint8_t byte;
        // Record 10 lives in byte 1 under mask 2. Seven other bits share the byte, hence the read
        // before the write.
        if (pread(s.fd, &byte, 1, (r - 1) >> 3) != 1) std::abort();
        uint8_t mask = static_cast<uint8_t>(1u << ((r - 1) & 7));
        byte = (rng() & 1) ? (byte | mask) : static_cast<uint8_t>(byte & ~mask);
        if (pwrite(s.fd, &byte, 1, (r - 1) >> 3) != 1) std::abort();
    }
}
BENCHMARK(BM_ChangeBitPeerPreadPwrite);

} // namespace
