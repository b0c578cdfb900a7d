// Random reads of a long embedded file beside pread on a flat file of the
// same bytes: through the main cache (Read) and through the segment chain
// alone (ReadRaw). The embedded file's segments alternate with another
// file's, so that its chain is not one run; the cost of a raw read must not
// grow with the length of the chain (compare the 1 MB rows, 256 segments,
// with the 32 MB rows, 8,192 segments).
//
// Sequential reads (BM_*_SequentialRead): a 32 MB embedded file written in
// one piece (its 32 KiB segments follow each other on disk), read from start
// to end in pieces of 1 KiB, 4 KiB and 64 KiB through the 4 MB main cache,
// beside pread of the same pieces on a flat file and beside a buffered
// reader of that file (bench/BufferedReader.h: preads of 51,200 bytes, the
// cache's read size, each piece copied out), the floor of reading ahead.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BufferedReader.h"
#include "core/FBL_Cache.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_EmbededFile.h"
#include "tests/support/BytePatterns.h"
#include "tests/support/DataFiles.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr uint32_t kSegmentSize = 4096;
constexpr uint32_t kMainCache = 4u << 20;
constexpr uint32_t kReads = 4096;

// A flat file holding the bytes, for pread; removed with the data file.
struct FlatCopy {
    FlatCopy(const std::string& name, const std::vector<uint8_t>& bytes) : path(fbl_test::PathIn(name)) {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) std::abort();
    }
    FlatCopy(const FlatCopy&) = delete;
    FlatCopy& operator=(const FlatCopy&) = delete;
    ~FlatCopy() {
        close(fd);
        unlink(path.c_str());
    }
    std::string path;
    int fd = -1;
};

// Closes the embedded file, then the data file, and removes the data file.
void CloseAndRemove(std::unique_ptr<FBL_EmbededFile>& file, std::unique_ptr<fbl_test::OpenDataFile>& data) {
    file.reset();
    std::string dataPath = data->path;
    data.reset();
    unlink(dataPath.c_str());
}

// One data file with two interleaved embedded files of the size, and a flat
// file holding the first one's bytes; made once per size.
struct Fixture {
    explicit Fixture(uint32_t megabytes) : size(uint64_t{megabytes} << 20) {
        CreateEngineCaches(kMainCache);
        std::string stem = "bench-chain-" + std::to_string(megabytes);
        data.reset(new fbl_test::OpenDataFile(stem + ".dat", kSegmentSize, 0));
        file.reset(new FBL_EmbededFile(data->file.get(), 0x0000000100030001ull));
        FBL_EmbededFile other(data->file.get(), 0x0000000100030002ull);
        file->Create();
        other.Create();
        file->Open();
        other.Open();
        std::vector<uint8_t> bytes = fbl_test::Pattern(size, 1);
        for (uint64_t at = 0; at < size; at += kSegmentSize) {
            file->SetPosition(at);
            file->Write(bytes.data() + at, kSegmentSize);
            other.SetPosition(at);
            other.Write(bytes.data() + at, kSegmentSize);
            // Written back piece by piece, so that the two chains interleave.
            file->Flush();
            other.Flush();
        }
        other.Close();
        file->Flush();
        GetMainEngineCache()->DropFileBlocks(file.get());
        flat.reset(new FlatCopy(stem + ".flat", bytes));
        std::mt19937_64 random(7);
        for (uint32_t i = 0; i < kReads; ++i) positions.push_back(random() % (size - 4096));
    }

    ~Fixture() { CloseAndRemove(file, data); }

    uint64_t size;
    std::unique_ptr<fbl_test::OpenDataFile> data;
    std::unique_ptr<FBL_EmbededFile> file;
    std::unique_ptr<FlatCopy> flat;
    std::vector<uint64_t> positions;
};

Fixture& FixtureOf(uint32_t megabytes) {
    static std::map<uint32_t, std::unique_ptr<Fixture>> fixtures;
    auto& f = fixtures[megabytes];
    if (!f) f.reset(new Fixture(megabytes));
    return *f;
}

void BM_EmbeddedFile_RandomRead(benchmark::State& state) {
    Fixture& f = FixtureOf(static_cast<uint32_t>(state.range(0)));
    uint32_t n = static_cast<uint32_t>(state.range(1));
    std::vector<uint8_t> buffer(n);
    // Each run starts from an empty cache: blocks of other sizes left by the
    // run before would make the cache compact its pool.
    f.file->Flush();
    GetMainEngineCache()->DropFileBlocks(f.file.get());
    uint32_t i = 0;
    for (auto _ : state) {
        f.file->SetPosition(f.positions[i++ % kReads]);
        f.file->Read(buffer.data(), n);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
    state.counters["chain_segments"] = double(f.file->GetEntry().mSegmentCount);
}

// The segment path alone: the chain look-up and the raw read of the data
// file, without the block cache.
void BM_EmbeddedFile_RandomReadRaw(benchmark::State& state) {
    Fixture& f = FixtureOf(static_cast<uint32_t>(state.range(0)));
    uint32_t n = static_cast<uint32_t>(state.range(1));
    std::vector<uint8_t> buffer(n);
    uint32_t i = 0;
    for (auto _ : state) {
        f.file->ReadRaw(buffer.data(), f.positions[i++ % kReads], n);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void BM_Pread_RandomRead(benchmark::State& state) {
    Fixture& f = FixtureOf(static_cast<uint32_t>(state.range(0)));
    uint32_t n = static_cast<uint32_t>(state.range(1));
    std::vector<uint8_t> buffer(n);
    uint32_t i = 0;
    for (auto _ : state) {
        if (pread(f.flat->fd, buffer.data(), n, static_cast<off_t>(f.positions[i++ % kReads])) != ssize_t(n)) std::abort();
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

// A 32 MB file of one run of segments, and its flat copy.
struct SequentialFixture {
    static constexpr uint64_t kSize = 32u << 20;
    SequentialFixture() {
        CreateEngineCaches(kMainCache);
        data.reset(new fbl_test::OpenDataFile("bench-sequential.dat", 32768, 0));
        file.reset(new FBL_EmbededFile(data->file.get(), 0x0000000100030003ull));
        file->Create();
        file->Open();
        std::vector<uint8_t> bytes = fbl_test::Pattern(kSize, 2);
        file->SetLength(kSize);
        for (uint64_t at = 0; at < kSize; at += 1u << 20) {
            file->SetPosition(at);
            file->Write(bytes.data() + at, 1u << 20);
        }
        file->Flush();
        GetMainEngineCache()->DropFileBlocks(file.get());
        flat.reset(new FlatCopy("bench-sequential.flat", bytes));
    }
    ~SequentialFixture() { CloseAndRemove(file, data); }
    std::unique_ptr<fbl_test::OpenDataFile> data;
    std::unique_ptr<FBL_EmbededFile> file;
    std::unique_ptr<FlatCopy> flat;
};

SequentialFixture& Sequential() {
    static SequentialFixture fixture;
    return fixture;
}

void BM_EmbeddedFile_SequentialRead(benchmark::State& state) {
    SequentialFixture& f = Sequential();
    uint32_t n = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> buffer(n);
    GetMainEngineCache()->DropFileBlocks(f.file.get());
    uint64_t at = 0;
    for (auto _ : state) {
        f.file->SetPosition(at);
        f.file->Read(buffer.data(), n);
        benchmark::DoNotOptimize(buffer.data());
        at = (at + n) % SequentialFixture::kSize;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
    state.counters["chain_segments"] = double(f.file->GetEntry().mSegmentCount);
}

void BM_Pread_SequentialRead(benchmark::State& state) {
    SequentialFixture& f = Sequential();
    uint32_t n = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> buffer(n);
    uint64_t at = 0;
    for (auto _ : state) {
        if (pread(f.flat->fd, buffer.data(), n, static_cast<off_t>(at)) != ssize_t(n)) std::abort();
        benchmark::DoNotOptimize(buffer.data());
        at = (at + n) % SequentialFixture::kSize;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void BM_Buffered_SequentialRead(benchmark::State& state) {
    SequentialFixture& f = Sequential();
    uint32_t n = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> buffer(n);
    BufferedReader reader(f.flat->fd);
    uint64_t at = 0;
    for (auto _ : state) {
        if (!reader.Read(at, buffer.data(), n)) std::abort();
        benchmark::DoNotOptimize(buffer.data());
        at = (at + n) % SequentialFixture::kSize;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

// Megabytes of file (1 fits the 4 MB cache, 32 does not), bytes per read.
void Sizes(benchmark::internal::Benchmark* b) {
    for (int64_t mb : {1, 32})
        for (int64_t n : {256, 4096}) b->Args({mb, n});
}

} // namespace

BENCHMARK(BM_EmbeddedFile_RandomRead)->Apply(Sizes);
BENCHMARK(BM_EmbeddedFile_RandomReadRaw)->Apply(Sizes);
BENCHMARK(BM_Pread_RandomRead)->Apply(Sizes);
BENCHMARK(BM_EmbeddedFile_SequentialRead)->Arg(1024)->Arg(4096)->Arg(65536);
BENCHMARK(BM_Pread_SequentialRead)->Arg(1024)->Arg(4096)->Arg(65536);
BENCHMARK(BM_Buffered_SequentialRead)->Arg(1024)->Arg(4096)->Arg(65536);
