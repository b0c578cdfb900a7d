// Pages of a page file (an embedded file in a data file, through the block
// cache, with the inventory mapping logical to physical pages) against a
// plain array of 1,024-byte pages in a flat file read and written with
// pread/pwrite. Appending a page, getting a random page and moving a page to
// another place; the page file has 4,096 pages (4 MB, more than its 3 MB
// cache).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_Cache.h"
#include "core/FBL_DataFile.h"
#include "fields/pages/FBL_InventoryPage.h"
#include "fields/pages/FBL_PageFile.h"
#include "fields/pages/FBL_PhysicalPage.h"
#include "tests/support/DataFiles.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPageFile.h"

namespace {

constexpr uint32_t kPage = 1024;
constexpr uint32_t kPages = 4096;
constexpr uint32_t kCacheSize = 3145728;
constexpr uint64_t kFileID = 0x0000000100050001ull;

// A new last logical page of the test page kind, holding its tag's items.
void Append(fbl_test::TestPageFile& f, uint16_t tag) { f.InsertLogical(f.GetLogicalPageCount() + 1, tag); }

struct Setup {
    Setup() {
        file.reset(new fbl_test::TestPageFile(data.file.get(), kFileID, FBL_InventoryPage::kOwnerIndex, kPage));
        file->CreateFile();
        file->Open();
        for (uint32_t n = 1; n <= kPages; ++n) Append(*file, static_cast<uint16_t>(n));
        file->Flush();

        flatPath = fbl_test::PathIn("bench-pages.flat");
        fd = open(flatPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) std::abort();
        std::vector<uint8_t> bytes(kPage);
        for (uint32_t n = 1; n <= kPages; ++n) {
            fbl::Store32(bytes.data(), n);
            if (pwrite(fd, bytes.data(), kPage, off_t{n - 1} * kPage) != kPage) std::abort();
        }
    }
    ~Setup() {
        file->Close();
        file.reset();
        data.file.reset();
        close(fd);
        unlink(flatPath.c_str());
        unlink(data.path.c_str());
    }

    fbl_test::EngineCaches caches{kCacheSize};
    fbl_test::OpenDataFile data{"bench-pages.dat", 32768, 0};
    std::unique_ptr<fbl_test::TestPageFile> file;
    int fd = -1;
    std::string flatPath;
};

Setup& S() {
    static Setup setup;
    return setup;
}

// Pages appended past the 4,096 are taken off again outside the timing.
constexpr uint32_t kAppendRoom = 2048;

void BM_PageFile_Append(benchmark::State& state) {
    Setup& s = S();
    fbl_test::TestPageFile& f = *s.file;
    for (auto _ : state) {
        if (f.GetLogicalPageCount() >= kPages + kAppendRoom) {
            state.PauseTiming();
            while (f.GetLogicalPageCount() > kPages) f.RemoveLogical(f.GetLogicalPageCount());
            state.ResumeTiming();
        }
        Append(f, 7);
    }
    while (f.GetLogicalPageCount() > kPages) f.RemoveLogical(f.GetLogicalPageCount());
    f.Flush();
    state.SetBytesProcessed(int64_t(state.iterations()) * kPage);
}

void BM_Flat_Append(benchmark::State& state) {
    Setup& s = S();
    std::vector<uint8_t> bytes(kPage, 0);
    uint32_t count = kPages;
    for (auto _ : state) {
        if (count >= kPages + kAppendRoom) {
            state.PauseTiming();
            if (ftruncate(s.fd, off_t{kPages} * kPage) != 0) state.SkipWithError("ftruncate");
            count = kPages;
            state.ResumeTiming();
        }
        fbl::Store32(bytes.data(), 7);
        if (pwrite(s.fd, bytes.data(), kPage, off_t{count} * kPage) != kPage) state.SkipWithError("pwrite");
        ++count;
    }
    if (ftruncate(s.fd, off_t{kPages} * kPage) != 0) state.SkipWithError("ftruncate");
    state.SetBytesProcessed(int64_t(state.iterations()) * kPage);
}

void BM_PageFile_GetRandom(benchmark::State& state) {
    Setup& s = S();
    fbl_test::TestPageFile& f = *s.file;
    std::mt19937 rng(5);
    uint64_t sum = 0;
    for (auto _ : state) {
        uint32_t n = 1 + rng() % kPages;
        f.LoadLogical(n);
        sum += f.page->Count();
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(int64_t(state.iterations()) * kPage);
}

void BM_Flat_GetRandom(benchmark::State& state) {
    Setup& s = S();
    std::mt19937 rng(5);
    std::vector<uint8_t> bytes(kPage);
    uint64_t sum = 0;
    for (auto _ : state) {
        uint32_t n = 1 + rng() % kPages;
        if (pread(s.fd, bytes.data(), kPage, off_t{n - 1} * kPage) != kPage) state.SkipWithError("pread");
        sum += fbl::Load32(bytes.data());
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(int64_t(state.iterations()) * kPage);
}

// Moves the page of a random logical page to the end and the last page into
// its place, which keeps the file's size: the page file's MovePage (which
// also finds and rewrites the inventory entry) twice, against two page
// copies of the flat file.
void BM_PageFile_Move(benchmark::State& state) {
    Setup& s = S();
    fbl_test::TestPageFile& f = *s.file;
    std::mt19937 rng(3);
    for (auto _ : state) {
        uint32_t inventory = f.GetInventoryPageCount();
        uint32_t last = f.GetPhysicalPageCount();
        uint32_t p = inventory + 1 + rng() % (last - inventory - 1);
        f.MovePage(p, last + 1, false);
        f.MovePage(last, p, false);
        f.MovePage(last + 1, last, false);
        f.RemoveLastPage();
    }
    f.page->Release();
    f.Flush();
    state.SetBytesProcessed(int64_t(state.iterations()) * kPage * 3);
}

void BM_Flat_Move(benchmark::State& state) {
    Setup& s = S();
    std::mt19937 rng(3);
    std::vector<uint8_t> a(kPage), b(kPage);
    for (auto _ : state) {
        uint32_t last = kPages;
        uint32_t p = 1 + rng() % (last - 1);
        // Swap page p and the last page through a spare page behind them.
        if (pread(s.fd, a.data(), kPage, off_t{p - 1} * kPage) != kPage) state.SkipWithError("pread");
        if (pwrite(s.fd, a.data(), kPage, off_t{last} * kPage) != kPage) state.SkipWithError("pwrite");
        if (pread(s.fd, b.data(), kPage, off_t{last - 1} * kPage) != kPage) state.SkipWithError("pread");
        if (pwrite(s.fd, b.data(), kPage, off_t{p - 1} * kPage) != kPage) state.SkipWithError("pwrite");
        if (pwrite(s.fd, a.data(), kPage, off_t{last - 1} * kPage) != kPage) state.SkipWithError("pwrite");
        if (ftruncate(s.fd, off_t{last} * kPage) != 0) state.SkipWithError("ftruncate");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPage * 3);
}

// The first open of a page file of 4,096 pages whose blocks are cached: the
// header is loaded and the inventory checked (every entry a data page of its
// own), against opening the flat file and reading its first page.
void BM_PageFile_Open(benchmark::State& state) {
    Setup& s = S();
    fbl_test::TestPageFile& f = *s.file;
    f.Flush();
    f.Close();
    for (auto _ : state) {
        f.SetInventoryPageCount(0);  // nothing loaded: the next open loads it
        f.SetHeaderChanged(false);
        f.Open();
        f.Close();
    }
    f.Open();
}

void BM_Flat_Open(benchmark::State& state) {
    Setup& s = S();
    std::vector<uint8_t> bytes(kPage);
    for (auto _ : state) {
        int fd = open(s.flatPath.c_str(), O_RDWR);
        if (fd < 0 || pread(fd, bytes.data(), kPage, 0) != kPage) state.SkipWithError("open");
        close(fd);
    }
}

} // namespace

BENCHMARK(BM_PageFile_Open);
BENCHMARK(BM_Flat_Open);
BENCHMARK(BM_PageFile_Append);
BENCHMARK(BM_Flat_Append);
BENCHMARK(BM_PageFile_GetRandom);
BENCHMARK(BM_Flat_GetRandom);
BENCHMARK(BM_PageFile_Move);
BENCHMARK(BM_Flat_Move);
