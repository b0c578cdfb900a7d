// Values of 100 bytes, 10 KiB and 1 MiB written to and read from a BLOB file
// (blocks of 1,024 bytes in a data file, through the engine's 3 MB main
// cache) against plain pwrite/pread of the same bytes to a flat file. A
// write stores a new value, deletes the one written before it (so that blocks
// come from the deleted chain, as in a table that is updated) and flushes the
// BLOB file, so that its bytes reach the operating system as pwrite's do.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/FBL_BLOBFile.h"
#include "core/FBL_Cache.h"
#include "core/FBL_DataFile.h"
#include "tests/support/DataFiles.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr uint32_t kCacheSize = 3145728;
constexpr uint64_t kBlobID = 0x0000000100070001ull;

struct Setup {
    Setup() {
        flatPath = fbl_test::PathIn("bench-blob.flat");
        blob = new FBL_BLOBFile(data.file.get(), kBlobID, 1024);
        blob->Create();
        blob->Open();
        for (uint32_t size : {100u, 10240u, 1u << 20}) {
            std::vector<uint8_t> bytes(size, 0x5A);
            stored.push_back(blob->WriteValue(bytes.data(), size, 0, 0));
        }
        blob->Flush();
        fd = open(flatPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) std::abort();
        std::vector<uint8_t> bytes(1u << 20, 0x5A);
        if (pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) std::abort();
    }
    ~Setup() {
        close(fd);
        blob->Close();
        delete blob;
        data.file.reset();
        unlink(flatPath.c_str());
        unlink(data.path.c_str());
    }

    uint32_t Stored(uint32_t size) const { return stored[size == 100 ? 0 : size == 10240 ? 1 : 2]; }

    fbl_test::EngineCaches caches{kCacheSize};
    fbl_test::OpenDataFile data{"bench-blob.dat", 32768, 0};
    FBL_BLOBFile* blob = nullptr;
    std::vector<uint32_t> stored;
    int fd = -1;
    std::string flatPath;
};

Setup& S() {
    static Setup setup;
    return setup;
}

void BM_BLOB_Write(benchmark::State& state) {
    Setup& s = S();
    uint32_t n = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> bytes(n, 0x33);
    uint32_t previous = 0;
    for (auto _ : state) {
        uint32_t ref = s.blob->WriteValue(bytes.data(), n, 0, 0);
        s.blob->DeleteValue(previous);
        s.blob->Flush();
        previous = ref;
    }
    s.blob->DeleteValue(previous);
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void BM_Pwrite_Write(benchmark::State& state) {
    Setup& s = S();
    uint32_t n = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> bytes(n, 0x33);
    for (auto _ : state)
        if (pwrite(s.fd, bytes.data(), n, 0) != static_cast<ssize_t>(n)) state.SkipWithError("pwrite");
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void BM_BLOB_Read(benchmark::State& state) {
    Setup& s = S();
    uint32_t n = static_cast<uint32_t>(state.range(0));
    uint32_t ref = s.Stored(n);
    std::vector<uint8_t> bytes(n);
    for (auto _ : state) {
        s.blob->ReadValue(bytes.data(), n, ref, 0);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void BM_Pread_Read(benchmark::State& state) {
    Setup& s = S();
    uint32_t n = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> bytes(n);
    for (auto _ : state) {
        if (pread(s.fd, bytes.data(), n, 0) != static_cast<ssize_t>(n)) state.SkipWithError("pread");
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

} // namespace

BENCHMARK(BM_BLOB_Write)->Arg(100)->Arg(10240)->Arg(1 << 20);
BENCHMARK(BM_Pwrite_Write)->Arg(100)->Arg(10240)->Arg(1 << 20);
BENCHMARK(BM_BLOB_Read)->Arg(100)->Arg(10240)->Arg(1 << 20);
BENCHMARK(BM_Pread_Read)->Arg(100)->Arg(10240)->Arg(1 << 20);
