// The unique secondary index over a ULong field against SQLite's B-tree on
// the same keys: inserting 1,000,000 random unique keys (SQLite: one
// transaction into a table with an index on the column), 1,000,000 random
// point look-ups, and 1,000 range scans of 1 % of the key space each. Both
// keep their files on disk without syncing; the index has a 32 MB cache,
// SQLite 256 MB (its table and index then stay in memory) and holds its file
// exclusively.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/SQLitePeer.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/types/BF_Numeric.h"
#include "tests/support/DataFiles.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr uint32_t kKeys = 1000000;
constexpr uint32_t kLookups = 1000000;
constexpr uint32_t kScans = 1000;
constexpr uint32_t kCacheSize = 32u << 20;
constexpr uint64_t kSpan = 4294967296ull;

std::vector<uint32_t> MakeKeys() {
    std::mt19937 rng(11);
    std::unordered_set<uint32_t> seen;
    std::vector<uint32_t> keys;
    keys.reserve(kKeys);
    while (keys.size() < kKeys) {
        uint32_t k = static_cast<uint32_t>(rng());
        if (seen.insert(k).second) keys.push_back(k);
    }
    return keys;
}

const std::vector<uint32_t>& Keys() {
    static const std::vector<uint32_t> keys = MakeKeys();
    return keys;
}

struct Engine {
    Engine() : field("k", 0) { unlink(fbl_test::PathIn("bench-index.dat").c_str()); }
    ~Engine() {
        index.reset();
        data.file.reset();
        unlink(data.path.c_str());
    }
    void Fresh() {
        if (index) {
            while (index->IsOpen()) index->Close();
            index->Delete();
        }
        index.reset(new FBL_SXUnique(data.file.get(), FBL_SecondaryIndex::MakeFileID(1, 1), &field));
        index->Create();
    }

    fbl_test::EngineCaches caches{kCacheSize};
    fbl_test::OpenDataFile data{"bench-index.dat", 1 << 20, 0};
    BF_ULONG field;
    std::unique_ptr<FBL_SXUnique> index;
};

Engine& E() {
    static Engine engine;
    return engine;
}

struct Lite : SQLitePeer {
    Lite() : SQLitePeer("bench-index.sqlite") {}
    void Fresh() {
        Exec("DROP TABLE IF EXISTS t");
        Exec("CREATE TABLE t(k INTEGER, r INTEGER)");
        Exec("CREATE UNIQUE INDEX tk ON t(k)");
    }
};

Lite& L() {
    static Lite lite;
    return lite;
}

void FillEngine() {
    Engine& e = E();
    e.Fresh();
    e.index->Open();
    const std::vector<uint32_t>& keys = Keys();
    for (uint32_t i = 0; i < kKeys; ++i) {
        e.field.PutValue(&keys[i]);
        e.index->InsertKey(i + 1);
    }
    e.index->Close();
}

void FillLite() {
    Lite& l = L();
    l.Fresh();
    l.Exec("BEGIN");
    sqlite3_stmt* s = l.Prepare("INSERT INTO t(k, r) VALUES(?, ?)");
    const std::vector<uint32_t>& keys = Keys();
    for (uint32_t i = 0; i < kKeys; ++i) {
        sqlite3_bind_int64(s, 1, keys[i]);
        sqlite3_bind_int64(s, 2, i + 1);
        if (sqlite3_step(s) != SQLITE_DONE) std::abort();
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    l.Exec("COMMIT");
}

void BM_Index_Insert1M(benchmark::State& state) {
    Keys();
    for (auto _ : state) FillEngine();
    state.SetItemsProcessed(int64_t(state.iterations()) * kKeys);
}

void BM_SQLite_Insert1M(benchmark::State& state) {
    Keys();
    for (auto _ : state) FillLite();
    state.SetItemsProcessed(int64_t(state.iterations()) * kKeys);
}

void BM_Index_Lookup1M(benchmark::State& state) {
    Engine& e = E();
    if (!e.index || e.index->GetLength() <= 3072) FillEngine();
    std::mt19937 rng(3);
    const std::vector<uint32_t>& keys = Keys();
    uint64_t found = 0;
    e.index->Open();
    for (auto _ : state) {
        for (uint32_t i = 0; i < kLookups; ++i) {
            uint32_t k = keys[rng() % kKeys];
            e.field.PutValue(&k);
            uint32_t count = 0;
            found += e.index->FindFirst(&count);
        }
    }
    e.index->Close();
    if (found != uint64_t(state.iterations()) * kLookups) state.SkipWithError("a key was not found");
    state.SetItemsProcessed(int64_t(state.iterations()) * kLookups);
}

void BM_SQLite_Lookup1M(benchmark::State& state) {
    Lite& l = L();
    FillLite();
    sqlite3_stmt* s = l.Prepare("SELECT r FROM t WHERE k = ?");
    std::mt19937 rng(3);
    const std::vector<uint32_t>& keys = Keys();
    uint64_t found = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kLookups; ++i) {
            sqlite3_bind_int64(s, 1, keys[rng() % kKeys]);
            if (sqlite3_step(s) == SQLITE_ROW) ++found;
            sqlite3_reset(s);
        }
    }
    sqlite3_finalize(s);
    if (found != uint64_t(state.iterations()) * kLookups) state.SkipWithError("a key was not found");
    state.SetItemsProcessed(int64_t(state.iterations()) * kLookups);
}

void BM_Index_Range1000x1pct(benchmark::State& state) {
    Engine& e = E();
    if (!e.index || e.index->GetLength() <= 3072) FillEngine();
    std::mt19937 rng(9);
    uint64_t records = 0;
    e.index->Open();
    for (auto _ : state) {
        for (uint32_t i = 0; i < kScans; ++i) {
            uint64_t lo = rng() % (kSpan - kSpan / 100);
            uint32_t a = static_cast<uint32_t>(lo);
            uint32_t b = static_cast<uint32_t>(lo + kSpan / 100);
            std::unique_ptr<FBL_ArraySet> set(e.index->SelectRangeAsArray(&a, true, &b, false));
            records += set->GetCount();
        }
    }
    e.index->Close();
    state.counters["records"] = double(records) / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()) * kScans);
}

void BM_SQLite_Range1000x1pct(benchmark::State& state) {
    Lite& l = L();
    sqlite3_stmt* s = l.Prepare("SELECT r FROM t WHERE k >= ? AND k < ? ORDER BY k");
    std::mt19937 rng(9);
    uint64_t records = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kScans; ++i) {
            uint64_t lo = rng() % (kSpan - kSpan / 100);
            sqlite3_bind_int64(s, 1, int64_t(lo));
            sqlite3_bind_int64(s, 2, int64_t(lo + kSpan / 100));
            std::vector<uint32_t> ids;
            while (sqlite3_step(s) == SQLITE_ROW) ids.push_back(uint32_t(sqlite3_column_int64(s, 0)));
            records += ids.size();
            sqlite3_reset(s);
        }
    }
    sqlite3_finalize(s);
    state.counters["records"] = double(records) / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()) * kScans);
}

} // namespace

BENCHMARK(BM_Index_Insert1M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLite_Insert1M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Index_Lookup1M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLite_Lookup1M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Index_Range1000x1pct)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLite_Range1000x1pct)->Unit(benchmark::kMillisecond)->Iterations(1);
