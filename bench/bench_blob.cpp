// Values of 100 bytes, 10 KiB and 1 MiB written to and read from a BLOB file
// (blocks of 1,024 bytes in a data file, through the engine's 3 MB main
// cache) against plain pwrite/pread of the same bytes to a flat file. A
// write stores a new value, deletes the one written before it (so that blocks
// come from the deleted chain, as in a table that is updated) and flushes the
// BLOB file, so that its bytes reach the operating system as pwrite's do.
//
// Stores of many values (BM_Store_*), beside SQLite when it was found (a
// table of id and BLOB with the same 3 MB cache, its file on disk without
// syncing, one transaction per phase: the peer's set-up, bench/SQLitePeer.h):
// 10,000 values of 100 bytes, 400 of 10 KiB or 8 of 1 MiB (1 to 8 MB, beyond
// the cache for the larger sizes), in three phases: writing them all, reading
// all of them in a random order, and replacing a random 10% in place. The
// size of each store's files once written is reported as file_bytes (and
// per byte of payload as file_per_payload).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/FBL_BLOBFile.h"
#include "core/FBL_Cache.h"
#include "core/FBL_DataFile.h"
#include "core/platform/FBL_Platform.h"
#include "tests/support/DataFiles.h"
#include "tests/support/TempFolder.h"

#if OSTROVANE_PEER_SQLITE
#include "bench/SQLitePeer.h"
#endif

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


// Stores of many values ------------------------------------------------------

uint32_t ValueCount(uint32_t size) { return size == 100 ? 10000 : size == 10240 ? 400 : 8; }

uint64_t FileBytes(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The values of one store: value k holds the byte k + round, so that a
// replacement changes every byte.
std::vector<uint8_t> ValueBytes(uint32_t size, uint32_t k, uint32_t round) {
    return std::vector<uint8_t>(size, static_cast<uint8_t>(k + round));
}

// A random order of all values (for reading) and a random tenth (replacing).
struct Picks {
    explicit Picks(uint32_t count) : all(count) {
        for (uint32_t k = 0; k < count; ++k) all[k] = k;
        std::mt19937 random(count);
        std::shuffle(all.begin(), all.end(), random);
        tenth.assign(all.begin(), all.begin() + std::max<uint32_t>(1, count / 10));
    }
    std::vector<uint32_t> all, tenth;
};

class EngineStore {
public:
    explicit EngineStore(uint32_t size) : mSize(size), mCount(ValueCount(size)), mPicks(mCount) {
        S();  // the engine caches
        char tmpl[] = "/tmp/ostrovane-store-XXXXXX";
        mDir = mkdtemp(tmpl);
        mPath = mDir + "/store.dat";
        FSSpec spec;
        if (PathToFileSpec(mPath.c_str(), &spec) != noErr) std::abort();
        mData = std::make_unique<FBL_DataFile>(spec, nullptr);
        mData->Create(MacFourCC("Odat"), 32768, 4, 0);
        mData->Open();
        mBlob = std::make_unique<FBL_BLOBFile>(mData.get(), kBlobID, 1024);
        mBlob->Create();
        mBlob->Open();
        WriteAll();
        mFileBytes = FileBytes(mPath);
    }
    ~EngineStore() {
        mBlob->Close();
        mBlob.reset();
        mData->Close();
        mData.reset();
        unlink(mPath.c_str());
        rmdir(mDir.c_str());
    }

    void WriteAll() {
        mRefs.resize(mCount);
        for (uint32_t k = 0; k < mCount; ++k) {
            const std::vector<uint8_t> bytes = ValueBytes(mSize, k, 0);
            mRefs[k] = mBlob->WriteValue(bytes.data(), mSize, 0, 0);
        }
        mBlob->Flush();
    }
    void DeleteAll() {
        for (uint32_t ref : mRefs) mBlob->DeleteValue(ref);
        mBlob->Flush();
        mRefs.clear();
    }
    void ReadAll(std::vector<uint8_t>& buffer) {
        for (uint32_t k : mPicks.all) mBlob->ReadValue(buffer.data(), mSize, mRefs[k], 0);
    }
    void ReplaceTenth(uint32_t round) {
        for (uint32_t k : mPicks.tenth) {
            const std::vector<uint8_t> bytes = ValueBytes(mSize, k, round);
            mBlob->WriteValue(bytes.data(), mSize, mRefs[k], 0);
        }
        mBlob->Flush();
    }

    uint32_t mSize, mCount;
    Picks mPicks;
    uint64_t mFileBytes = 0;

private:
    std::string mDir, mPath;
    std::unique_ptr<FBL_DataFile> mData;
    std::unique_ptr<FBL_BLOBFile> mBlob;
    std::vector<uint32_t> mRefs;
};

// One store of each kind per value size, built at its first use and kept
// for the run.
template <class Store>
Store& StoreFor(uint32_t size) {
    // The engine caches first, so that they outlive the stores, which close
    // their files through them at exit.
    S();
    static std::map<uint32_t, std::unique_ptr<Store>> stores;
    std::unique_ptr<Store>& s = stores[size];
    if (!s) s = std::make_unique<Store>(size);
    return *s;
}

void StoreCounters(benchmark::State& state, uint32_t size, uint32_t values, uint64_t fileBytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(values) * size);
    state.counters["file_bytes"] = static_cast<double>(fileBytes);
    state.counters["file_per_payload"] = static_cast<double>(fileBytes) / (double(ValueCount(size)) * size);
}

// The three phases, for either kind of store.
template <class Store>
void StoreWrite(benchmark::State& state, Store& s) {
    for (auto _ : state) {
        state.PauseTiming();
        s.DeleteAll();
        state.ResumeTiming();
        s.WriteAll();
    }
    StoreCounters(state, s.mSize, s.mCount, s.mFileBytes);
}

template <class Store>
void StoreRead(benchmark::State& state, Store& s) {
    std::vector<uint8_t> buffer(s.mSize);
    for (auto _ : state) {
        s.ReadAll(buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    StoreCounters(state, s.mSize, s.mCount, s.mFileBytes);
}

template <class Store>
void StoreReplace(benchmark::State& state, Store& s) {
    uint32_t round = 0;
    for (auto _ : state) s.ReplaceTenth(++round);
    StoreCounters(state, s.mSize, static_cast<uint32_t>(s.mPicks.tenth.size()), s.mFileBytes);
}

uint32_t SizeArg(const benchmark::State& state) { return static_cast<uint32_t>(state.range(0)); }

void BM_Store_Write_Engine(benchmark::State& state) { StoreWrite(state, StoreFor<EngineStore>(SizeArg(state))); }
void BM_Store_Read_Engine(benchmark::State& state) { StoreRead(state, StoreFor<EngineStore>(SizeArg(state))); }
void BM_Store_Replace_Engine(benchmark::State& state) { StoreReplace(state, StoreFor<EngineStore>(SizeArg(state))); }

#if OSTROVANE_PEER_SQLITE
class SqliteStore {
public:
    explicit SqliteStore(uint32_t size)
        : mSize(size),
          mCount(ValueCount(size)),
          mPicks(mCount),
          mPeer(("bench-blob-store-" + std::to_string(size) + ".sqlite").c_str(), kCacheSize) {
        Exec("CREATE TABLE v(id INTEGER PRIMARY KEY, b BLOB)");
        mInsert = Prepare("INSERT INTO v(id, b) VALUES(?, ?)");
        mSelect = Prepare("SELECT b FROM v WHERE id = ?");
        mUpdate = Prepare("UPDATE v SET b = ? WHERE id = ?");
        WriteAll();
        mFileBytes = mPeer.FileBytes();
    }
    ~SqliteStore() {
        sqlite3_finalize(mInsert);
        sqlite3_finalize(mSelect);
        sqlite3_finalize(mUpdate);
    }

    void WriteAll() {
        Exec("BEGIN");
        for (uint32_t k = 0; k < mCount; ++k) {
            const std::vector<uint8_t> bytes = ValueBytes(mSize, k, 0);
            sqlite3_bind_int64(mInsert, 1, k + 1);
            sqlite3_bind_blob(mInsert, 2, bytes.data(), static_cast<int>(mSize), SQLITE_STATIC);
            Done(mInsert);
        }
        Exec("COMMIT");
    }
    void DeleteAll() { Exec("DELETE FROM v"); }
    void ReadAll(std::vector<uint8_t>& buffer) {
        Exec("BEGIN");
        for (uint32_t k : mPicks.all) {
            sqlite3_bind_int64(mSelect, 1, k + 1);
            if (sqlite3_step(mSelect) != SQLITE_ROW) std::abort();
            std::memcpy(buffer.data(), sqlite3_column_blob(mSelect, 0), mSize);
            sqlite3_reset(mSelect);
        }
        Exec("COMMIT");
    }
    void ReplaceTenth(uint32_t round) {
        Exec("BEGIN");
        for (uint32_t k : mPicks.tenth) {
            const std::vector<uint8_t> bytes = ValueBytes(mSize, k, round);
            sqlite3_bind_blob(mUpdate, 1, bytes.data(), static_cast<int>(mSize), SQLITE_STATIC);
            sqlite3_bind_int64(mUpdate, 2, k + 1);
            Done(mUpdate);
        }
        Exec("COMMIT");
    }

    uint32_t mSize, mCount;
    Picks mPicks;
    uint64_t mFileBytes = 0;

private:
    void Exec(const char* sql) { mPeer.Exec(sql); }
    sqlite3_stmt* Prepare(const char* sql) { return mPeer.Prepare(sql); }
    void Done(sqlite3_stmt* stmt) { mPeer.Done(stmt); }

    SQLitePeer mPeer;
    sqlite3_stmt* mInsert = nullptr;
    sqlite3_stmt* mSelect = nullptr;
    sqlite3_stmt* mUpdate = nullptr;
};

void BM_Store_Write_Sqlite(benchmark::State& state) { StoreWrite(state, StoreFor<SqliteStore>(SizeArg(state))); }
void BM_Store_Read_Sqlite(benchmark::State& state) { StoreRead(state, StoreFor<SqliteStore>(SizeArg(state))); }
void BM_Store_Replace_Sqlite(benchmark::State& state) { StoreReplace(state, StoreFor<SqliteStore>(SizeArg(state))); }
#endif

} // namespace

BENCHMARK(BM_BLOB_Write)->Arg(100)->Arg(10240)->Arg(1 << 20);
BENCHMARK(BM_Pwrite_Write)->Arg(100)->Arg(10240)->Arg(1 << 20);
BENCHMARK(BM_BLOB_Read)->Arg(100)->Arg(10240)->Arg(1 << 20);
BENCHMARK(BM_Pread_Read)->Arg(100)->Arg(10240)->Arg(1 << 20);

#define STORE_BENCH(name) BENCHMARK(name)->Arg(100)->Arg(10240)->Arg(1 << 20)->Unit(benchmark::kMillisecond)
#if OSTROVANE_PEER_SQLITE
STORE_BENCH(BM_Store_Write_Sqlite);
#endif
STORE_BENCH(BM_Store_Write_Engine);
#if OSTROVANE_PEER_SQLITE
STORE_BENCH(BM_Store_Read_Sqlite);
#endif
STORE_BENCH(BM_Store_Read_Engine);
#if OSTROVANE_PEER_SQLITE
STORE_BENCH(BM_Store_Replace_Sqlite);
#endif
STORE_BENCH(BM_Store_Replace_Engine);
