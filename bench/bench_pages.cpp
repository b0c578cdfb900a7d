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
#include "core/platform/FBL_File_MacPaths.h"
#include "fields/FBL_InventoryPage.h"
#include "fields/FBL_PageFile.h"
#include "fields/FBL_PhysicalPage.h"

namespace {

constexpr uint32_t kPage = 1024;
constexpr uint32_t kPages = 4096;
constexpr uint32_t kCacheSize = 3145728;
constexpr uint64_t kFileID = 0x0000000100050001ull;

// A page kind with one word, in the machine's order.
class BenchPage : public FBL_PhysicalPage {
public:
    explicit BenchPage(FBL_PageFile* file) : FBL_PhysicalPage(file, 4) {}
    ~BenchPage() override { Release(); }
    uint32_t Word() const { return fbl::Load32(GetData()); }
    void SetWord(uint32_t v) { fbl::Store32(GetData(), v); }
};

class BenchPageFile : public FBL_PageFile {
public:
    BenchPageFile(FBL_DataFile* data) : FBL_PageFile(data, kFileID, FBL_InventoryPage::kOwnerIndex), page(this) {}
    ~BenchPageFile() override { page.Release(); }
    void LoadHeader() override {
        uint8_t b[8];
        SetPosition(0);
        Read(b, 8);
        SetInventoryPageCount(fbl::Load16(b));
        SetPageSize(fbl::Load32(b + 4));
        SetHeaderChanged(false);
    }
    void SaveHeader() override {
        uint8_t b[8] = {};
        fbl::Store16(b, GetInventoryPageCount());
        fbl::Store32(b + 4, GetPageSize());
        SetPosition(0);
        Write(b, 8);
        SetHeaderChanged(false);
    }
    FBL_PhysicalPage* GetCurrentPage() override { return &page; }
    void DropCachedPages() override {
        SetInventoryPageCount(0);
        GetInventory().Release();
        page.Release();
        GetCache()->DropFileBlocks(this);
    }
    void Make() {
        SetInventoryPageCount(1);
        SetPhysicalPageCount(1);
        FBL_EmbededFile::Create();
        FBL_EmbededFile::Open();
        SaveHeader();
        SetLength(uint64_t{GetFirstPageOffset()} + GetPageSize());
        Flush();
    }
    // Logical page n goes: the last physical page moves into its place.
    void RemoveLogical(uint32_t n) {
        uint32_t p = GetInventory().GetPhysical(n);
        uint32_t last = GetPhysicalPageCount();
        if (p != last) MovePage(last, p, false);
        RemoveLastPage();
        GetInventory().RemoveEntry(n);
        page.Release();
    }
    void Append(uint32_t word) {
        uint32_t p = page.AppendPage();
        GetInventory().InsertEntry(GetLogicalPageCount(), p);
        page.SetWord(word);
        page.MarkDirty();
    }

    BenchPage page;
};

struct Setup {
    Setup() {
        CreateEngineCaches(kCacheSize);
        char tmpl[] = "/tmp/ostrovane-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        FSSpec spec;
        if (PathToFileSpec((dir + "/pages.dat").c_str(), &spec) != noErr) std::abort();
        data.reset(new FBL_DataFile(spec, nullptr));
        data->Create(MacFourCC("Odat"), 32768, 4, 0);
        data->Open();
        file.reset(new BenchPageFile(data.get()));
        file->Make();
        for (uint32_t n = 1; n <= kPages; ++n) file->Append(n);
        file->Flush();

        flatPath = dir + "/flat.bin";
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
        data->Close();
        data.reset();
        DestroyEngineCaches();
        close(fd);
        unlink(flatPath.c_str());
        unlink((dir + "/pages.dat").c_str());
        rmdir(dir.c_str());
    }

    std::unique_ptr<FBL_DataFile> data;
    std::unique_ptr<BenchPageFile> file;
    int fd = -1;
    std::string dir, flatPath;
};

Setup& S() {
    static Setup setup;
    return setup;
}

// Pages appended past the 4,096 are taken off again outside the timing.
constexpr uint32_t kAppendRoom = 2048;

void BM_PageFile_Append(benchmark::State& state) {
    Setup& s = S();
    BenchPageFile& f = *s.file;
    for (auto _ : state) {
        if (f.GetLogicalPageCount() >= kPages + kAppendRoom) {
            state.PauseTiming();
            while (f.GetLogicalPageCount() > kPages) f.RemoveLogical(f.GetLogicalPageCount());
            state.ResumeTiming();
        }
        f.Append(7);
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
    BenchPageFile& f = *s.file;
    std::mt19937 rng(5);
    uint64_t sum = 0;
    for (auto _ : state) {
        uint32_t n = 1 + rng() % kPages;
        f.page.Load(f.GetInventory().GetPhysical(n));
        sum += f.page.Word();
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
    BenchPageFile& f = *s.file;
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
    f.page.Release();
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

} // namespace

BENCHMARK(BM_PageFile_Append);
BENCHMARK(BM_Flat_Append);
BENCHMARK(BM_PageFile_GetRandom);
BENCHMARK(BM_Flat_GetRandom);
BENCHMARK(BM_PageFile_Move);
BENCHMARK(BM_Flat_Move);
