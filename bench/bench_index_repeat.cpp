// Indexes of repeating keys beside SQLite's B-tree on the same data, both
// with the same 32 MB cache and their files on disk without syncing (the
// peer's set-up: bench/SQLitePeer.h). SQLite keeps (key, record) in one
// B-tree, t(k, r, PRIMARY KEY(k, r)) WITHOUT ROWID, as the index keeps keys
// and their records (no table beside it on either side); each phase is one
// transaction.
//   ULong keys, 1,000,000 records over 1,000 and over 10 distinct keys:
//     insert  ours: InsertKey in record order; SQLite: INSERT of (k, r).
//     equal   100 selections of one key as a bit set of records. Ours:
//             SelectRangeAsBits. SQLite: r of k = ?, each set into a bit set.
//     range   100 selections of 1 % of the keys in key order. Ours:
//             SelectRangeAsArray. SQLite: r of k >= ? AND k <= ? ORDER BY k
//             into a vector.
//   String keys, 1,000,000 random 8-32 byte texts:
//     insert  as above (a TEXT key).
//     look-up 1,000,000 present keys. Ours: FindFirst. SQLite: r of k = ?.
//     prefix  1,000 ranges of two leading letters (about 1,500 records
//             each), as for the ranges above.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/SQLitePeer.h"
#include "core/FBL_Language.h"
#include "fields/index/FBL_SXKinds.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_Numeric.h"
#include "tests/support/DataFiles.h"
#include "tests/support/StringKeyField.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr uint32_t kRecords = 1000000;
constexpr uint32_t kCacheSize = 32u << 20;

// The key of record r (1-based) with d distinct keys, spread over the
// ULong range.
uint32_t KeyOf(uint32_t r, uint32_t distinct) {
    uint32_t n = (r * 2654435761u) % distinct;
    return n * (4294967295u / distinct);
}

std::vector<std::string> MakeTexts() {
    std::mt19937 rng(21);
    std::vector<std::string> texts(kRecords);
    for (auto& t : texts) {
        t.resize(8 + rng() % 25);
        for (char& c : t) c = static_cast<char>('a' + rng() % 26);
    }
    return texts;
}

const std::vector<std::string>& Texts() {
    static const std::vector<std::string> texts = MakeTexts();
    return texts;
}

// The key form of a text in a buffer kept from call to call, so that the
// engine's side makes no allocation per key that SQLite's binding does not.
const uint8_t* KeyFormOf(const std::string& text) {
    static uint8_t key[256];
    const size_t n = std::min<size_t>(text.size(), 255);
    key[0] = static_cast<uint8_t>(n);
    std::memcpy(key + 1, text.data(), n);
    return key;
}

struct Engine {
    Engine() : number("k", 0), text("ASCII") { unlink(fbl_test::PathIn("bench-repeat.dat").c_str()); }
    ~Engine() {
        index.reset();
        data.file.reset();
        unlink(data.path.c_str());
    }
    void Fresh(bool strings) {
        if (index) {
            while (index->IsOpen()) index->Close();
            index->Delete();
        }
        const uint64_t id = FBL_SecondaryIndex::MakeFileID(1, 1);
        if (strings)
            index.reset(new FBL_SXString(data.file.get(), id, &text));
        else
            index.reset(new FBL_SXNotUnique(data.file.get(), id, &number));
        index->Create();
    }

    fbl_test::EngineCaches caches{kCacheSize};
    fbl_test::OpenDataFile data{"bench-repeat.dat", 1 << 20, 0};
    BF_ULONG number;
    fbl_test::StringKeyField text;
    std::unique_ptr<FBL_SecondaryIndex> index;
    // What the index holds now: distinct numeric keys, or 0 for strings.
    int64_t holds = -1;
};

Engine& E() {
    static const bool languages = (InitLanguages(), true);
    static Engine engine;
    (void)languages;
    return engine;
}

struct Lite : SQLitePeer {
    Lite() : SQLitePeer("bench-repeat.sqlite", kCacheSize) {}
    // Rows of the query with its two bounds, as record numbers.
    uint64_t Select(sqlite3_stmt* s) {
        uint64_t n = 0;
        while (sqlite3_step(s) == SQLITE_ROW) {
            records.push_back(uint32_t(sqlite3_column_int64(s, 0)));
            ++n;
        }
        sqlite3_reset(s);
        return n;
    }

    int64_t holds = -1;
    std::vector<uint32_t> records;
};

Lite& L() {
    static Lite lite;
    return lite;
}

void FillEngine(uint32_t distinct) {
    Engine& e = E();
    e.Fresh(false);
    e.index->Open();
    for (uint32_t r = 1; r <= kRecords; ++r) {
        uint32_t k = KeyOf(r, distinct);
        e.number.PutValue(&k);
        e.index->InsertKey(r);
    }
    e.index->Close();
    e.holds = distinct;
}

void FillEngineTexts() {
    Engine& e = E();
    e.Fresh(true);
    e.index->Open();
    const auto& texts = Texts();
    for (uint32_t r = 1; r <= kRecords; ++r) {
        e.text.PutValue(KeyFormOf(texts[r - 1]));
        e.index->InsertKey(r);
    }
    e.index->Close();
    e.holds = 0;
}

void FillLite(uint32_t distinct) {
    Lite& l = L();
    l.Exec("DROP TABLE IF EXISTS t");
    l.Exec(distinct ? "CREATE TABLE t(k INTEGER, r INTEGER, PRIMARY KEY(k, r)) WITHOUT ROWID"
                    : "CREATE TABLE t(k TEXT, r INTEGER, PRIMARY KEY(k, r)) WITHOUT ROWID");
    SQLitePeer::Transaction phase(l);
    sqlite3_stmt* s = l.Prepare("INSERT INTO t(k, r) VALUES(?, ?)");
    const auto& texts = Texts();
    for (uint32_t r = 1; r <= kRecords; ++r) {
        if (distinct)
            sqlite3_bind_int64(s, 1, KeyOf(r, distinct));
        else
            sqlite3_bind_text(s, 1, texts[r - 1].data(), int(texts[r - 1].size()), SQLITE_STATIC);
        sqlite3_bind_int64(s, 2, r);
        l.Done(s);
    }
    sqlite3_finalize(s);
    l.holds = distinct;
}

void BM_Index_Insert(benchmark::State& state) {
    uint32_t distinct = uint32_t(state.range(0));
    for (auto _ : state) FillEngine(distinct);
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_SQLite_Insert(benchmark::State& state) {
    uint32_t distinct = uint32_t(state.range(0));
    for (auto _ : state) FillLite(distinct);
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

// 100 equal selections (bit sets) of random keys.
void BM_Index_EqualBits(benchmark::State& state) {
    uint32_t distinct = uint32_t(state.range(0));
    Engine& e = E();
    if (e.holds != distinct) FillEngine(distinct);
    std::mt19937 rng(3);
    uint64_t records = 0;
    e.index->Open();
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            uint32_t k = KeyOf(1 + rng() % kRecords, distinct);
            std::unique_ptr<FBL_BitSet> set(e.index->SelectRangeAsBits(&k, true, &k, true, kRecords));
            records += set->GetCount();
        }
    }
    e.index->Close();
    state.counters["records"] = double(records) / double(state.iterations());
}

void BM_SQLite_EqualBits(benchmark::State& state) {
    uint32_t distinct = uint32_t(state.range(0));
    Lite& l = L();
    if (l.holds != distinct) FillLite(distinct);
    sqlite3_stmt* s = l.Prepare("SELECT r FROM t WHERE k = ?");
    std::mt19937 rng(3);
    uint64_t records = 0;
    for (auto _ : state) {
        SQLitePeer::Transaction phase(l);
        for (int i = 0; i < 100; ++i) {
            sqlite3_bind_int64(s, 1, KeyOf(1 + rng() % kRecords, distinct));
            // The same answer as a bit set: one bit per record.
            l.records.clear();
            l.Select(s);
            FBL_BitSet bits(kRecords);
            for (uint32_t r : l.records) bits.Append(r);
            records += l.records.size();
        }
    }
    sqlite3_finalize(s);
    state.counters["records"] = double(records) / double(state.iterations());
}

// 100 range selections (arrays in key order) of 1 % of the keys, at least
// one key: the bounds of the next one.
struct Ranges {
    explicit Ranges(uint32_t distinct)
        : distinct(distinct), step(4294967295u / distinct), width(std::max<uint32_t>(1, distinct / 100)) {}
    void Next(std::mt19937& rng, uint32_t* low, uint32_t* high) const {
        uint32_t first = rng() % (distinct - width + 1);
        *low = first * step;
        *high = (first + width - 1) * step;
    }

    uint32_t distinct;
    uint32_t step;
    uint32_t width;
};

void BM_Index_Range(benchmark::State& state) {
    uint32_t distinct = uint32_t(state.range(0));
    Engine& e = E();
    if (e.holds != distinct) FillEngine(distinct);
    std::mt19937 rng(9);
    uint64_t records = 0;
    const Ranges ranges(distinct);
    e.index->Open();
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            uint32_t a = 0, b = 0;
            ranges.Next(rng, &a, &b);
            std::unique_ptr<FBL_ArraySet> set(e.index->SelectRangeAsArray(&a, true, &b, true));
            records += set->GetCount();
        }
    }
    e.index->Close();
    state.counters["records"] = double(records) / double(state.iterations());
}

void BM_SQLite_Range(benchmark::State& state) {
    uint32_t distinct = uint32_t(state.range(0));
    Lite& l = L();
    if (l.holds != distinct) FillLite(distinct);
    sqlite3_stmt* s = l.Prepare("SELECT r FROM t WHERE k >= ? AND k <= ? ORDER BY k");
    std::mt19937 rng(9);
    uint64_t records = 0;
    const Ranges ranges(distinct);
    for (auto _ : state) {
        SQLitePeer::Transaction phase(l);
        for (int i = 0; i < 100; ++i) {
            uint32_t low = 0, high = 0;
            ranges.Next(rng, &low, &high);
            sqlite3_bind_int64(s, 1, low);
            sqlite3_bind_int64(s, 2, high);
            l.records.clear();
            records += l.Select(s);
        }
    }
    sqlite3_finalize(s);
    state.counters["records"] = double(records) / double(state.iterations());
}

void BM_Index_StringInsert(benchmark::State& state) {
    Texts();
    for (auto _ : state) FillEngineTexts();
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_SQLite_StringInsert(benchmark::State& state) {
    Texts();
    for (auto _ : state) FillLite(0);
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_Index_StringLookup(benchmark::State& state) {
    Engine& e = E();
    if (e.holds != 0) FillEngineTexts();
    const auto& texts = Texts();
    std::mt19937 rng(5);
    uint64_t found = 0;
    e.index->Open();
    for (auto _ : state) {
        for (uint32_t i = 0; i < kRecords; ++i) {
            e.text.PutValue(KeyFormOf(texts[rng() % kRecords]));
            uint32_t count = 0;
            found += e.index->FindFirst(&count);
        }
    }
    e.index->Close();
    if (found != uint64_t(state.iterations()) * kRecords) state.SkipWithError("a key was not found");
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_SQLite_StringLookup(benchmark::State& state) {
    Lite& l = L();
    if (l.holds != 0) FillLite(0);
    sqlite3_stmt* s = l.Prepare("SELECT r FROM t WHERE k = ?");
    const auto& texts = Texts();
    std::mt19937 rng(5);
    uint64_t found = 0;
    for (auto _ : state) {
        SQLitePeer::Transaction phase(l);
        for (uint32_t i = 0; i < kRecords; ++i) {
            const std::string& t = texts[rng() % kRecords];
            sqlite3_bind_text(s, 1, t.data(), int(t.size()), SQLITE_STATIC);
            if (sqlite3_step(s) == SQLITE_ROW) ++found;
            sqlite3_reset(s);
        }
    }
    sqlite3_finalize(s);
    if (found != uint64_t(state.iterations()) * kRecords) state.SkipWithError("a key was not found");
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

// 1,000 prefix ranges: the keys that begin with two given letters (about
// 1,500 records each).
std::string Prefix(std::mt19937& rng) {
    std::string p(2, 'a');
    p[0] = char('a' + rng() % 26);
    p[1] = char('a' + rng() % 26);
    return p;
}

void BM_Index_StringPrefix(benchmark::State& state) {
    Engine& e = E();
    if (e.holds != 0) FillEngineTexts();
    std::mt19937 rng(7);
    uint64_t records = 0;
    e.index->Open();
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            std::string p = Prefix(rng);
            std::string q = p;
            ++q[1];
            auto low = fbl_test::StringKeyField::KeyForm(p);
            auto high = fbl_test::StringKeyField::KeyForm(q);
            std::unique_ptr<FBL_ArraySet> set(e.index->SelectRangeAsArray(low.data(), true, high.data(), false));
            records += set->GetCount();
        }
    }
    e.index->Close();
    state.counters["records"] = double(records) / double(state.iterations());
}

void BM_SQLite_StringPrefix(benchmark::State& state) {
    Lite& l = L();
    if (l.holds != 0) FillLite(0);
    sqlite3_stmt* s = l.Prepare("SELECT r FROM t WHERE k >= ? AND k < ? ORDER BY k");
    std::mt19937 rng(7);
    uint64_t records = 0;
    for (auto _ : state) {
        SQLitePeer::Transaction phase(l);
        for (int i = 0; i < 1000; ++i) {
            std::string p = Prefix(rng);
            std::string q = p;
            ++q[1];
            sqlite3_bind_text(s, 1, p.data(), int(p.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(s, 2, q.data(), int(q.size()), SQLITE_TRANSIENT);
            l.records.clear();
            records += l.Select(s);
        }
    }
    sqlite3_finalize(s);
    state.counters["records"] = double(records) / double(state.iterations());
}

} // namespace

BENCHMARK(BM_Index_Insert)->Arg(1000)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLite_Insert)->Arg(1000)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Index_EqualBits)->Arg(1000)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLite_EqualBits)->Arg(1000)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Index_Range)->Arg(1000)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLite_Range)->Arg(1000)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Index_StringInsert)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLite_StringInsert)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Index_StringLookup)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLite_StringLookup)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Index_StringPrefix)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLite_StringPrefix)->Unit(benchmark::kMillisecond)->Iterations(1);
