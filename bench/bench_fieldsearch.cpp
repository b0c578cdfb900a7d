// WHERE leaves of a field search against SQLite running the same WHERE on
// the same data with the same index: 1,000,000 records of a Nullable Long
// field with a unique index (values 0 .. 999,999 shuffled, one record in
// twenty NULL). Each run answers an equality leaf, a 1 % range leaf, <>,
// IS NULL, and a literal REGEX over the values' texts (SQLite: LIKE with
// the literal between two %). The engine gives bit sets; SQLite steps
// through the row ids.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fields/search/FBL_Formula.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_Numeric.h"
#include "sql/OBL_ConditionNode.h"
#include "tests/support/FieldDoubles.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr uint32_t kRecords = 1000000;
constexpr uint32_t kQueries = 100;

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
        const Data& d = D();
        for (uint32_t i = 0; i < kRecords; ++i) {
            if (d.isNull[i]) {
                field->SetNull();
            } else {
                field->PutValue(&d.values[i]);
            }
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
    fbl_test::EngineCaches caches{32u << 20};
    fbl_test::TestDataBase db;
    fbl_test::TestObject object;
    fbl_test::TestTable table;
    FBL_BaseField* field = nullptr;
};

Engine& E() {
    static Engine engine;
    return engine;
}

struct Lite {
    Lite() {
        path = fbl_test::PathIn("bench-fsearch.sqlite");
        unlink(path.c_str());
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
        Exec("PRAGMA synchronous=OFF");
        Exec("PRAGMA cache_size=-32768");
        Exec("CREATE TABLE t(k INTEGER, s TEXT)");
        Exec("BEGIN");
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
            if (sqlite3_step(s) != SQLITE_DONE) std::abort();
            sqlite3_reset(s);
        }
        sqlite3_finalize(s);
        Exec("COMMIT");
        Exec("CREATE UNIQUE INDEX tk ON t(k)");
    }
    ~Lite() {
        sqlite3_close(db);
        unlink(path.c_str());
    }
    void Exec(const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    }
    sqlite3_stmt* Prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) std::abort();
        return s;
    }
    // Steps through the row ids of a statement with one bound text.
    uint64_t Count(sqlite3_stmt* s, const std::string& a, const std::string* b = nullptr) {
        sqlite3_bind_text(s, 1, a.c_str(), -1, SQLITE_TRANSIENT);
        if (b) sqlite3_bind_text(s, 2, b->c_str(), -1, SQLITE_TRANSIENT);
        uint64_t n = 0;
        while (sqlite3_step(s) == SQLITE_ROW) n += sqlite3_column_int64(s, 0) != 0;
        sqlite3_reset(s);
        return n;
    }
    std::string path;
    sqlite3* db = nullptr;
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
        for (uint32_t q = 0; q < kQueries; ++q) found += l.Count(s, Probe(rng));
    }
    sqlite3_finalize(s);
    state.counters["records"] = double(found) / double(state.iterations() * kQueries);
    state.SetItemsProcessed(int64_t(state.iterations()) * kQueries);
}

void BM_Field_Equal(benchmark::State& state) { EngineLeaf(state, ConditionNode::kEqual); }
void BM_SQLite_Equal(benchmark::State& state) { LiteLeaf(state, "SELECT rowid FROM t WHERE k = CAST(?1 AS INTEGER)"); }
void BM_Field_NotEqual(benchmark::State& state) { EngineLeaf(state, ConditionNode::kNotEqual); }
void BM_SQLite_NotEqual(benchmark::State& state) {
    LiteLeaf(state, "SELECT rowid FROM t WHERE k <> CAST(?1 AS INTEGER)");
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
    sqlite3_stmt* s = l.Prepare("SELECT rowid FROM t WHERE k >= CAST(?1 AS INTEGER) AND k < CAST(?2 AS INTEGER)");
    std::mt19937 rng(9);
    uint64_t found = 0;
    for (auto _ : state) {
        for (uint32_t q = 0; q < kQueries; ++q) {
            uint32_t lo = rng() % (kRecords - kRecords / 100);
            std::string b = std::to_string(lo + kRecords / 100);
            found += l.Count(s, std::to_string(lo), &b);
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
    sqlite3_stmt* s = l.Prepare("SELECT rowid FROM t WHERE k IS NULL AND ?1 IS NOT NULL");
    uint64_t found = 0;
    for (auto _ : state)
        for (uint32_t q = 0; q < kQueries; ++q) found += l.Count(s, "x");
    sqlite3_finalize(s);
    state.counters["records"] = double(found) / double(state.iterations() * kQueries);
    state.SetItemsProcessed(int64_t(state.iterations()) * kQueries);
}

// The literal search over the texts of the values, as the text fields run
// it (one formula, every live record's text).
void BM_Field_RegexLiteral(benchmark::State& state) {
    const Data& d = D();
    uint64_t found = 0;
    for (auto _ : state) {
        FBL_BitSet result(kRecords);
        FBL_RegExprFormula formula(&result, FBL_String("4242"), true, nullptr);
        for (uint32_t i = 0; i < kRecords; ++i) formula.Apply(i + 1, d.texts[i].c_str(), false);
        found += result.GetCount();
    }
    state.counters["records"] = double(found) / double(state.iterations());
}

void BM_SQLite_LikeLiteral(benchmark::State& state) {
    Lite& l = L();
    sqlite3_stmt* s = l.Prepare("SELECT rowid FROM t WHERE s LIKE ?1");
    uint64_t found = 0;
    for (auto _ : state) found += l.Count(s, "%4242%");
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
