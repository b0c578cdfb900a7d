// WHERE leaves of a field search beside SQLite running the same WHERE on
// the same data with the same index and the same 32 MB cache (the peer's
// set-up: bench/SQLitePeer.h): 1,000,000 records of a Nullable Long field
// with a unique index (values 0 .. 999,999 shuffled, one record in twenty
// NULL) and a String(16) field of the values' texts ("item-0004242").
// Ours answers each leaf as a set and counts it; SQLite counts the same rows
// with count(*) (from its index where it has one), all queries of a run in
// one transaction:
//   equal      100 leaves k = v             count(*) ... WHERE k = v
//   range 1 %  100 leaves v <= k < v + 1 %  count(*) ... k >= ? AND k < ?
//   <>         100 leaves k <> v            count(*) ... WHERE k <> v
//   IS NULL    100 leaves k IS NULL         count(*) ... WHERE k IS NULL
//   literal    the String field's REGEX     count(*) ... WHERE s LIKE
//              '4242' (every record's        '%4242%' (a scan of the table)
//              value loaded and matched)
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/SQLitePeer.h"
#include "fields/sets/FBL_Set.h"
#include "fields/types/BF_Numeric.h"
#include "fields/types/BF_String.h"
#include "sql/OBL_ConditionNode.h"
#include "tests/support/FieldDoubles.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr uint32_t kRecords = 1000000;
constexpr uint32_t kQueries = 100;
constexpr uint32_t kCacheSize = 32u << 20;

struct Data {
    Data() {
        values.resize(kRecords);
        for (uint32_t i = 0; i < kRecords; ++i) values[i] = static_cast<int32_t>(i);
        std::mt19937 rng(5);
        std::shuffle(values.begin(), values.end(), rng);
        isNull.resize(kRecords);
        for (uint32_t i = 0; i < kRecords; ++i) isNull[i] = rng() % 20 == 0;
        texts.resize(kRecords);
        char b[32];
        for (uint32_t i = 0; i < kRecords; ++i) {
            std::snprintf(b, sizeof b, "item-%07d", values[i]);
            texts[i] = b;
        }
    }
    std::vector<int32_t> values;
    std::vector<bool> isNull;
    std::vector<std::string> texts;
};

const Data& D() {
    static const Data data;
    return data;
}

struct Engine {
    Engine() : db("bench-fsearch", 0), object(1, 0, &db), table(&db, 1, fbl::kUserTable) {
        table.Open();
        field = table.Add(new BF_LONG("k", fbl::kFieldNullable), &object);
        text = table.Add(new BF_STRING("s", 16), &object);
        const Data& d = D();
        for (uint32_t i = 0; i < kRecords; ++i) {
            if (d.isNull[i]) {
                field->SetNull();
            } else {
                field->PutValue(&d.values[i]);
            }
            text->SetString(d.texts[i].c_str());
            table.AddRecord();
        }
        // The index is built from the stored values.
        field->SetFlags(fbl::kFieldUnique, false);
    }
    FBL_Set* Leaf(uint8_t kind, const char* value) {
        ConditionNode node;
        node.mKind = kind;
        node.mValue = value;
        return field->FindByConditionNode(&node);
    }
    fbl_test::EngineCaches caches{kCacheSize};
    fbl_test::TestDataBase db;
    fbl_test::TestObject object;
    fbl_test::TestTable table;
    FBL_BaseField* field = nullptr;
    BF_STRING* text = nullptr;
};

Engine& E() {
    static Engine engine;
    return engine;
}

struct Lite : SQLitePeer {
    Lite() : SQLitePeer("bench-fsearch.sqlite", kCacheSize) {
        Exec("CREATE TABLE t(k INTEGER, s TEXT)");
        {
            Transaction load(*this);
            sqlite3_stmt* s = Prepare("INSERT INTO t(rowid, k, s) VALUES(?, ?, ?)");
            const Data& d = D();
            for (uint32_t i = 0; i < kRecords; ++i) {
                sqlite3_bind_int64(s, 1, i + 1);
                if (d.isNull[i]) {
                    sqlite3_bind_null(s, 2);
                } else {
                    sqlite3_bind_int64(s, 2, d.values[i]);
                }
                sqlite3_bind_text(s, 3, d.texts[i].c_str(), -1, SQLITE_STATIC);
                Done(s);
            }
            sqlite3_finalize(s);
        }
        Exec("CREATE UNIQUE INDEX tk ON t(k)");
    }
    // The count(*) of a statement with one or two bound texts.
    uint64_t CountOf(sqlite3_stmt* s, const std::string& a, const std::string* b = nullptr) {
        sqlite3_bind_text(s, 1, a.c_str(), -1, SQLITE_TRANSIENT);
        if (b) sqlite3_bind_text(s, 2, b->c_str(), -1, SQLITE_TRANSIENT);
        return uint64_t(Count(s));
    }
};

Lite& L() {
    static Lite lite;
    return lite;
}

std::string Probe(std::mt19937& rng) { return std::to_string(rng() % kRecords); }

void EngineLeaf(benchmark::State& state, uint8_t kind) {
    Engine& e = E();
    std::mt19937 rng(7);
    uint64_t found = 0;
    for (auto _ : state) {
        for (uint32_t q = 0; q < kQueries; ++q) {
            std::unique_ptr<FBL_Set> set(e.Leaf(kind, Probe(rng).c_str()));
            found += set->GetCount();
        }
    }
    state.counters["records"] = double(found) / double(state.iterations() * kQueries);
    state.SetItemsProcessed(int64_t(state.iterations()) * kQueries);
}

void LiteLeaf(benchmark::State& state, const char* sql) {
    Lite& l = L();
    sqlite3_stmt* s = l.Prepare(sql);
    std::mt19937 rng(7);
    uint64_t found = 0;
    for (auto _ : state) {
        SQLitePeer::Transaction phase(l);
        for (uint32_t q = 0; q < kQueries; ++q) found += l.CountOf(s, Probe(rng));
    }
    sqlite3_finalize(s);
    state.counters["records"] = double(found) / double(state.iterations() * kQueries);
    state.SetItemsProcessed(int64_t(state.iterations()) * kQueries);
}

void BM_Field_Equal(benchmark::State& state) { EngineLeaf(state, ConditionNode::kEqual); }
void BM_SQLite_Equal(benchmark::State& state) { LiteLeaf(state, "SELECT count(*) FROM t WHERE k = CAST(?1 AS INTEGER)"); }
void BM_Field_NotEqual(benchmark::State& state) { EngineLeaf(state, ConditionNode::kNotEqual); }
void BM_SQLite_NotEqual(benchmark::State& state) {
    LiteLeaf(state, "SELECT count(*) FROM t WHERE k <> CAST(?1 AS INTEGER)");
}

void BM_Field_Range1pct(benchmark::State& state) {
    Engine& e = E();
    std::mt19937 rng(9);
    uint64_t found = 0;
    for (auto _ : state) {
        for (uint32_t q = 0; q < kQueries; ++q) {
            uint32_t lo = rng() % (kRecords - kRecords / 100);
            FBL_String a(std::to_string(lo).c_str()), b(std::to_string(lo + kRecords / 100).c_str());
            std::unique_ptr<FBL_Set> set(e.field->FindRangeFromText(&a, true, &b, false));
            found += set->GetCount();
        }
    }
    state.counters["records"] = double(found) / double(state.iterations() * kQueries);
    state.SetItemsProcessed(int64_t(state.iterations()) * kQueries);
}

void BM_SQLite_Range1pct(benchmark::State& state) {
    Lite& l = L();
    sqlite3_stmt* s =
        l.Prepare("SELECT count(*) FROM t WHERE k >= CAST(?1 AS INTEGER) AND k < CAST(?2 AS INTEGER)");
    std::mt19937 rng(9);
    uint64_t found = 0;
    for (auto _ : state) {
        SQLitePeer::Transaction phase(l);
        for (uint32_t q = 0; q < kQueries; ++q) {
            uint32_t lo = rng() % (kRecords - kRecords / 100);
            std::string b = std::to_string(lo + kRecords / 100);
            found += l.CountOf(s, std::to_string(lo), &b);
        }
    }
    sqlite3_finalize(s);
    state.counters["records"] = double(found) / double(state.iterations() * kQueries);
    state.SetItemsProcessed(int64_t(state.iterations()) * kQueries);
}

void BM_Field_IsNull(benchmark::State& state) {
    Engine& e = E();
    uint64_t found = 0;
    for (auto _ : state) {
        for (uint32_t q = 0; q < kQueries; ++q) {
            std::unique_ptr<FBL_Set> set(e.Leaf(ConditionNode::kIsNull, ""));
            found += set->GetCount();
        }
    }
    state.counters["records"] = double(found) / double(state.iterations() * kQueries);
    state.SetItemsProcessed(int64_t(state.iterations()) * kQueries);
}

void BM_SQLite_IsNull(benchmark::State& state) {
    Lite& l = L();
    sqlite3_stmt* s = l.Prepare("SELECT count(*) FROM t WHERE k IS NULL AND ?1 IS NOT NULL");
    uint64_t found = 0;
    for (auto _ : state) {
        SQLitePeer::Transaction phase(l);
        for (uint32_t q = 0; q < kQueries; ++q) found += l.CountOf(s, "x");
    }
    sqlite3_finalize(s);
    state.counters["records"] = double(found) / double(state.iterations() * kQueries);
    state.SetItemsProcessed(int64_t(state.iterations()) * kQueries);
}

// The literal search over the stored texts: the String field's REGEX leaf
// (case-sensitive) loads every live record's value and matches it.
void BM_Field_RegexLiteral(benchmark::State& state) {
    Engine& e = E();
    uint64_t found = 0;
    for (auto _ : state) {
        ConditionNode node;
        node.mKind = ConditionNode::kRegex;
        node.mValue = "4242";
        node.mWord = 1;
        std::unique_ptr<FBL_Set> set(e.text->FindByConditionNode(&node));
        found += set->GetCount();
    }
    state.counters["records"] = double(found) / double(state.iterations());
}

void BM_SQLite_LikeLiteral(benchmark::State& state) {
    Lite& l = L();
    sqlite3_stmt* s = l.Prepare("SELECT count(*) FROM t WHERE s LIKE ?1");
    uint64_t found = 0;
    for (auto _ : state) {
        SQLitePeer::Transaction phase(l);
        found += l.CountOf(s, "%4242%");
    }
    sqlite3_finalize(s);
    state.counters["records"] = double(found) / double(state.iterations());
}

} // namespace

BENCHMARK(BM_Field_Equal)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLite_Equal)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Field_Range1pct)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLite_Range1pct)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Field_NotEqual)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_NotEqual)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Field_IsNull)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_IsNull)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Field_RegexLiteral)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_LikeLiteral)->Unit(benchmark::kMillisecond);
