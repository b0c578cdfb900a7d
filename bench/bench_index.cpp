// The unique secondary index over a ULong field beside SQLite's B-tree on
// the same keys, both with the same cache and their files on disk without
// syncing (the peer's set-up: bench/SQLitePeer.h):
//   insert   N random unique keys, record numbers 1 .. N. Ours: InsertKey
//            into an empty index. SQLite: one transaction of INSERTs of
//            (key, record) into t(k INTEGER PRIMARY KEY, r) WITHOUT ROWID:
//            one B-tree of keys holding record numbers, as the index is (no
//            table beside it on either side).
//   look-up  min(N, 1,000,000) random keys that are present. Ours:
//            FindFirst, the record number. SQLite: SELECT r ... WHERE k = ?,
//            from that tree, in one transaction.
//   range    1,000 ranges of 1 % of the key space each. Ours: the record
//            numbers in key order (SelectRangeAsArray). SQLite: r of
//            k >= ? AND k < ? in key order, into a vector.
// Built twice: bench_index runs N = 1,000,000 with 32 MB caches;
// scale_index (`make bench-scale`) runs insert and look-up for N = 100,000,
// 1,000,000 and 10,000,000 with caches of 32 MB and of 256 MB, to show how
// the cost per key grows with N on both sides.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/SQLitePeer.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/types/BF_Numeric.h"
#include "tests/support/DataFiles.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr uint32_t kMaxLookups = 1000000;
constexpr uint32_t kScans = 1000;
constexpr uint64_t kSpan = 4294967296ull;

// The key of the i-th record (0-based): a fixed permutation of the 32-bit
// numbers (each step is invertible), so N keys are unique and spread at
// random over the key space without a set to draw them.
uint32_t KeyOf(uint32_t i) {
    uint32_t x = i * 0x9E3779B1u;
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x;
}

// One row of sizes: the number of keys and the engine's main cache (SQLite
// gets the same bytes).
struct Size {
    uint32_t keys;
    uint32_t cache;
    bool operator==(const Size&) const = default;
};

struct Engine {
    explicit Engine(Size size) : size(size), caches(size.cache), field("k", 0) {}
    ~Engine() {
        if (index) {
            while (index->IsOpen()) index->Close();
        }
        index.reset();
        data.file.reset();
        unlink(data.path.c_str());
    }
    void Fill() {
        if (index) {
            while (index->IsOpen()) index->Close();
            index->Delete();
        }
        index.reset(new FBL_SXUnique(data.file.get(), FBL_SecondaryIndex::MakeFileID(1, 1), &field));
        index->Create();
        index->Open();
        for (uint32_t i = 0; i < size.keys; ++i) {
            uint32_t k = KeyOf(i);
            field.PutValue(&k);
            index->InsertKey(i + 1);
        }
        index->Close();
        filled = true;
    }

    Size size;
    fbl_test::EngineCaches caches;
    fbl_test::OpenDataFile data{"bench-index.dat", 1 << 20, 0};
    BF_ULONG field;
    std::unique_ptr<FBL_SXUnique> index;
    bool filled = false;
};

struct Lite : SQLitePeer {
    explicit Lite(Size size) : SQLitePeer("bench-index.sqlite", size.cache), size(size) {}
    void Fill() {
        Exec("DROP TABLE IF EXISTS t");
        Exec("CREATE TABLE t(k INTEGER PRIMARY KEY, r INTEGER) WITHOUT ROWID");
        Transaction phase(*this);
        sqlite3_stmt* s = Prepare("INSERT INTO t(k, r) VALUES(?, ?)");
        for (uint32_t i = 0; i < size.keys; ++i) {
            sqlite3_bind_int64(s, 1, KeyOf(i));
            sqlite3_bind_int64(s, 2, i + 1);
            Done(s);
        }
        sqlite3_finalize(s);
        filled = true;
    }

    Size size;
    bool filled = false;
};

// One side's store of one size at a time: a new size drops the old store
// (and, for the engine, its caches) before making the new one.
template <class Store>
Store& StoreOf(Size size) {
    static std::unique_ptr<Store> store;
    if (!store || !(store->size == size)) {
        store.reset();
        store = std::make_unique<Store>(size);
    }
    return *store;
}

Size SizeOf(const benchmark::State& state) {
    return {uint32_t(state.range(0)), uint32_t(state.range(1)) << 20};
}

uint32_t Lookups(Size size) { return std::min(size.keys, kMaxLookups); }

void BM_Index_Insert(benchmark::State& state) {
    Engine& e = StoreOf<Engine>(SizeOf(state));
    for (auto _ : state) e.Fill();
    state.SetItemsProcessed(int64_t(state.iterations()) * e.size.keys);
}

void BM_SQLite_Insert(benchmark::State& state) {
    Lite& l = StoreOf<Lite>(SizeOf(state));
    for (auto _ : state) l.Fill();
    state.SetItemsProcessed(int64_t(state.iterations()) * l.size.keys);
}

void BM_Index_Lookup(benchmark::State& state) {
    Engine& e = StoreOf<Engine>(SizeOf(state));
    if (!e.filled) e.Fill();
    const uint32_t lookups = Lookups(e.size);
    std::mt19937 rng(3);
    uint64_t found = 0;
    e.index->Open();
    for (auto _ : state) {
        for (uint32_t i = 0; i < lookups; ++i) {
            uint32_t k = KeyOf(rng() % e.size.keys);
            e.field.PutValue(&k);
            uint32_t count = 0;
            found += e.index->FindFirst(&count) != 0;
        }
    }
    e.index->Close();
    if (found != uint64_t(state.iterations()) * lookups) state.SkipWithError("a key was not found");
    state.SetItemsProcessed(int64_t(state.iterations()) * lookups);
}

void BM_SQLite_Lookup(benchmark::State& state) {
    Lite& l = StoreOf<Lite>(SizeOf(state));
    if (!l.filled) l.Fill();
    const uint32_t lookups = Lookups(l.size);
    sqlite3_stmt* s = l.Prepare("SELECT r FROM t WHERE k = ?");
    std::mt19937 rng(3);
    uint64_t found = 0;
    for (auto _ : state) {
        SQLitePeer::Transaction phase(l);
        for (uint32_t i = 0; i < lookups; ++i) {
            sqlite3_bind_int64(s, 1, KeyOf(rng() % l.size.keys));
            if (sqlite3_step(s) == SQLITE_ROW) found += sqlite3_column_int64(s, 0) != 0;
            sqlite3_reset(s);
        }
    }
    sqlite3_finalize(s);
    if (found != uint64_t(state.iterations()) * lookups) state.SkipWithError("a key was not found");
    state.SetItemsProcessed(int64_t(state.iterations()) * lookups);
}

void BM_Index_Range1000x1pct(benchmark::State& state) {
    Engine& e = StoreOf<Engine>(SizeOf(state));
    if (!e.filled) e.Fill();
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
    Lite& l = StoreOf<Lite>(SizeOf(state));
    if (!l.filled) l.Fill();
    sqlite3_stmt* s = l.Prepare("SELECT r FROM t WHERE k >= ? AND k < ? ORDER BY k");
    std::mt19937 rng(9);
    uint64_t records = 0;
    for (auto _ : state) {
        SQLitePeer::Transaction phase(l);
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

// The rows of a size, in an order that makes each store once: the engine's
// insert and look-up, then SQLite's.
void Register(int64_t keys, int64_t cacheMB, bool ranges) {
    auto add = [&](const char* name, void (*fn)(benchmark::State&)) {
        benchmark::RegisterBenchmark(name, fn)
            ->Args({keys, cacheMB})
            ->ArgNames({"keys", "cacheMB"})
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->UseRealTime();
    };
    add("BM_Index_Insert", BM_Index_Insert);
    add("BM_Index_Lookup", BM_Index_Lookup);
    if (ranges) add("BM_Index_Range1000x1pct", BM_Index_Range1000x1pct);
    add("BM_SQLite_Insert", BM_SQLite_Insert);
    add("BM_SQLite_Lookup", BM_SQLite_Lookup);
    if (ranges) add("BM_SQLite_Range1000x1pct", BM_SQLite_Range1000x1pct);
}

[[maybe_unused]] const bool registered = [] {
#ifdef OSTROVANE_BENCH_SCALE
    for (int64_t cacheMB : {32, 256})
        for (int64_t keys : {100000, 1000000, 10000000}) Register(keys, cacheMB, false);
#else
    Register(1000000, 32, true);
#endif
    return true;
}();

} // namespace
