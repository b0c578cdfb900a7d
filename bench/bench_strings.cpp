// The string functions per record: the formula
// CONCAT(UPPER(s), '-', LEFT(t, 3)) over 1,000,000 records of two String(40)
// fields (random texts of 8-40 letters), beside SQLite's
// upper(s) || '-' || substr(t, 1, 3) over the same rows, with the same cache
// and without syncing (bench/SQLitePeer.h).
//   ours:   the parsed formula's buffer form for every record (the fields
//           read each record into the items' own buffers), the result
//           lengths summed;
//   SQLite: SELECT sum(length(...)) over the table.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/SQLitePeer.h"
#include "core/FBL_ByteOrder.h"
#include "fields/types/BF_String.h"
#include "fields/types/FBL_FieldClasses.h"
#include "sql/OBL_ExprParser.h"
#include "tests/support/ExpressionSupport.h"
#include "tests/support/FieldDoubles.h"

namespace {

// Times one string expression over the same rows in two engines. Both draw on a single set of
// generated texts that R() builds once, and each engine sits in a function-local static filled
// when its benchmark first asks for it, so that generating and loading stay outside the timed
// loops. The engine side evaluates a formula parsed once, record by record, and checks the summed
// lengths against the source texts; the SQLite side leaves the whole sum to one prepared query.
constexpr uint32_t kRecords = 1000000;
constexpr uint32_t kCacheSize = 32u << 20;

std::string RandomText(std::mt19937& rng) {
    // The remainder is 0 to 32, so a text has 8 to 40 letters and never exceeds the String(40)
    // fields.
    std::string t(8 + rng() % 33, 'a');
    for (char& c : t) c = static_cast<char>('a' + rng() % 26);
    return t;
}

struct Rows {
    Rows() {
        std::mt19937 rng(43);
        s.reserve(kRecords);
        t.reserve(kRecords);
        for (uint32_t r = 0; r < kRecords; ++r) {
            s.push_back(RandomText(rng));
            t.push_back(RandomText(rng));
        }
    }
    std::vector<std::string> s;
    std::vector<std::string> t;
};

const Rows& R() {
    static const Rows rows;
    return rows;
}

struct Engine {
    Engine() : db("bench-strings", fbl::kHostByteOrder), object(&db), table(&db, 1, fbl::kUserTable) {
        RegisterFieldClasses();
        OBL_InstallExpressionParser();
        table.Open();
        FBL_DataBaseFile* records = table.GetRecordFile();
        // The records are marked live straight in the record file instead of being added through
        // the table, so the count and the highest id have to be set by hand before the header is
        // written.
        for (uint32_t r = 1; r <= kRecords; ++r) records->EnsureBit(r, true);
        records->SetRecordCount(kRecords);
        records->SetMaxRecordID(kRecords);
        table.WriteHeader();
        s = Add(new BF_STRING("s", 40));
        t = Add(new BF_STRING("t", 40));
        for (uint32_t r = 1; r <= kRecords; ++r) {
            s->SetString(R().s[r - 1].c_str());
            s->SaveRecord(r);
            t->SetString(R().t[r - 1].c_str());
            t->SaveRecord(r);
        }
        s->Flush();
        t->Flush();
        formula = fbl_test::Parse(&object, "CONCAT(UPPER(s), '-', LEFT(t, 3))");
    }
    BF_STRING* Add(BF_STRING* f) {
        object.Add(f);
        table.Add(f, &object);
        return f;
    }

    // Declared first, so the caches exist before the database and go away after it; the formula,
    // declared last, is destroyed before the object it was parsed against.
    fbl_test::EngineCaches caches{kCacheSize};
    fbl_test::TestDataBase db;
    fbl_test::FieldsObject object;
    fbl_test::TestTable table;
    BF_STRING* s = nullptr;
    BF_STRING* t = nullptr;
    std::unique_ptr<OBL_Item> formula;
};

Engine& E() {
    static Engine engine;
    return engine;
}

struct Lite : SQLitePeer {
    Lite() : SQLitePeer("bench-strings.sqlite", kCacheSize) {
        Exec("CREATE TABLE t(s TEXT, t TEXT)");
        Transaction load(*this);
        sqlite3_stmt* st = Prepare("INSERT INTO t(s, t) VALUES(?, ?)");
        for (uint32_t r = 0; r < kRecords; ++r) {
            // SQLITE_STATIC makes SQLite keep the pointer without a copy, which holds because the
            // texts live in the static Rows.
            sqlite3_bind_text(st, 1, R().s[r].c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 2, R().t[r].c_str(), -1, SQLITE_STATIC);
            Done(st);
        }
        sqlite3_finalize(st);
    }
};

Lite& L() {
    static Lite lite;
    return lite;
}

void BM_Str_Concat1M(benchmark::State& state) {
    Engine& e = E();
    char buffer[128];
    uint64_t total = 0;
    for (auto _ : state) {
        total = 0;
        // GetString returns the end of the text it wrote, so the difference is the length. The
        // longest result is 40 + 1 + 3 = 44 bytes, well within the buffer.
        for (uint32_t r = 1; r <= kRecords; ++r) total += uint64_t(e.formula->GetString(r, buffer, sizeof buffer) - buffer);
        benchmark::DoNotOptimize(total);
    }
    // Every record gives its upper-cased s, '-' and three letters of t.
    uint64_t expected = 0;
    // A text t has at least 8 letters, so LEFT(t, 3) is never short: an s of 12 letters adds 16.
    for (const std::string& s : R().s) expected += s.size() + 4;
    if (total != expected) state.SkipWithError("wrong result lengths");
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_SQLite_Concat1M(benchmark::State& state) {
    Lite& l = L();
    sqlite3_stmt* st = l.Prepare("SELECT sum(length(upper(s) || '-' || substr(t, 1, 3))) FROM t");
    for (auto _ : state) {
        if (sqlite3_step(st) != SQLITE_ROW) state.SkipWithError("no sum");
        benchmark::DoNotOptimize(sqlite3_column_int64(st, 0));
        // The aggregate gives a single row; the reset makes the next step compute the sum again.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

} // namespace

BENCHMARK(BM_Str_Concat1M)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SQLite_Concat1M)->Unit(benchmark::kMillisecond)->Iterations(3);
