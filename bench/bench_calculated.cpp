// A calculated Double field "a * 2 + b" over 1,000,000 records (a Long, b a
// Double, both stored), beside SQLite's generated column of the same
// expression, with the same cache and without syncing (bench/SQLitePeer.h).
//   evaluate    ours: the field's formula computed for every record (the
//               fields read each record into the items' own buffers), the
//               values summed; SQLite: SELECT sum(c) over the virtual
//               generated column (computed per row).
//   index       ours: the calculated field's index rebuilt (the table's side
//               computes every record's value); SQLite: CREATE INDEX on the
//               generated column, after DROP INDEX.
//   day of year ours: a calculated Long field "DAYOFYEAR(d)" over a stored
//               Date field of dates in 1970-2099, computed for every record
//               and summed; SQLite: SELECT sum(strftime('%j', d)) over a
//               table of the same dates as 'YYYY-MM-DD' texts (its date
//               functions read texts).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench/SQLitePeer.h"
#include "core/FBL_ByteOrder.h"
#include "database/FBL_IndexerTask.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/types/BF_Date.h"
#include "fields/types/BF_Numeric.h"
#include "fields/types/FBL_FieldClasses.h"
#include "sql/OBL_ExprParser.h"
#include "tests/support/ExpressionSupport.h"
#include "tests/support/FieldDoubles.h"

namespace {

// Both sides hold this many rows and get the same cache size, 33,554,432 bytes.
constexpr uint32_t kRecords = 1000000;
constexpr uint32_t kCacheSize = 32u << 20;

struct Row {
    int32_t a;
    double b;
    int32_t year;
    uint32_t month;
    uint32_t day;
};

// The one source of data for both sides, made once from a fixed seed. The draws are taken in field
// order, so reordering them changes every value.
const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = [] {
        std::mt19937 rng(23);
        std::vector<Row> out(kRecords);
        for (Row& r : out) {
            r.a = static_cast<int32_t>(rng() % 1000000);
            // Eighths are exact in a double: b runs from 0 to 12,499.875. The formula's results,
            // and their sum over a million rows, therefore carry no rounding, whatever order they
            // are added in.
            r.b = static_cast<double>(rng() % 100000) / 8;
            r.year = static_cast<int32_t>(1970 + rng() % 130);
            r.month = 1 + rng() % 12;
            // Stopping at 28 makes every date valid in every month, without a leap year test.
            r.day = 1 + rng() % 28;
        }
        return out;
    }();
    return rows;
}

// Writes the values straight into a field's value file.
template <class V>
void Fill(FBL_BaseField* field, V (*value)(const Row&)) {
    // This bypasses the field's own storing, so V must have the size of the stored value: 4 bytes
    // for the Long and Date fields, 8 for the Double. Row i lands at byte i * sizeof(V), so row 2
    // of b is at byte 16. V has to be named at the call, since it cannot be deduced from a lambda.
    FBL_EmbededFile* file = field->GetValueFile();
    const bool swap = file->GetDataFile()->IsSwapped();
    std::vector<uint8_t> bytes(uint64_t{kRecords} * sizeof(V));
    for (uint32_t i = 0; i < kRecords; ++i) {
        V v = value(Rows()[i]);
        uint8_t* p = bytes.data() + uint64_t{i} * sizeof(V);
        std::memcpy(p, &v, sizeof(V));
        // Raw writes get no conversion on the way, so a file kept in the other byte order needs
        // each value swapped here.
        if (swap) field->SwapBytes(p, sizeof(V));
    }
    file->SetPosition(0);
    file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    file->Flush();
}

// Our side: a table with three stored fields (a, b, d) filled directly, and two calculated ones
// (c, yearDay) that read them. The constructor works in that order: parser installed, stored
// fields added and filled, records marked as existing, and only then the formulas, which name the
// stored fields.
struct Engine {
    Engine() : db("bench-calc", fbl::kHostByteOrder), object(&db), table(&db, 1, fbl::kUserTable) {
        RegisterFieldClasses();
        OBL_InstallExpressionParser();
        table.Open();
        a = Add(new BF_LONG("a"));
        b = Add(new BF_DOUBLE("b"));
        Fill<int32_t>(a, [](const Row& r) { return r.a; });
        Fill<double>(b, [](const Row& r) { return r.b; });
        d = Add(new BF_DATE("d"));
        Fill<int32_t>(d, [](const Row& r) { return fbl::PackDate(r.year, r.month, r.day); });
        FBL_DataBaseFile* records = table.GetRecordFile();
        // Fill writes values but adds no records, so the record bits, the count and the highest ID
        // are set by hand, and then the header is written.
        for (uint32_t r = 1; r <= kRecords; ++r) records->EnsureBit(r, true);
        records->SetRecordCount(kRecords);
        records->SetMaxRecordID(kRecords);
        table.WriteHeader();
        c = new BF_DOUBLE("c", fbl::kFieldIndexed);
        c->SetMethod("a * 2 + b", false, false);
        // Only c is indexed. It gets its formula and its table side before it is added to the
        // table; yearDay needs just the formula.
        side.reset(new FBL_TableIndexSide(c, "T"));
        c->SetIndexTable(side.get());
        Add(c);
        yearDay = new BF_LONG("j");
        yearDay->SetMethod("DAYOFYEAR(d)", false, false);
        Add(yearDay);
    }
    FBL_BaseField* Add(FBL_BaseField* f) {
        object.Add(f);
        return table.Add(f, &object);
    }

    // Members are destroyed in reverse order: the table goes before side, object and db, and the
    // caches, made first, go last.
    fbl_test::EngineCaches caches{kCacheSize};
    fbl_test::TestDataBase db;
    fbl_test::FieldsObject object;
    std::unique_ptr<FBL_TableIndexSide> side;
    fbl_test::TestTable table;
    FBL_BaseField* a = nullptr;
    FBL_BaseField* b = nullptr;
    FBL_BaseField* c = nullptr;
    FBL_BaseField* d = nullptr;
    FBL_BaseField* yearDay = nullptr;
};

// Built at first use and before the caller's timed loop, as L() is, so a run filtered to one side
// does not build the other.
Engine& E() {
    static Engine engine;
    return engine;
}

// The SQLite side, loaded from the same Rows(). Column c is VIRTUAL: SQLite computes it when it is
// read and stores nothing for it, so the insert names only a and b.
struct Lite : SQLitePeer {
    Lite() : SQLitePeer("bench-calc.sqlite", kCacheSize) {
        Exec("CREATE TABLE t(a INTEGER, b REAL, c REAL GENERATED ALWAYS AS (a * 2 + b) VIRTUAL)");
        // Lives to the end of the constructor, so the loads of both tables fall within it.
        Transaction load(*this);
        sqlite3_stmt* s = Prepare("INSERT INTO t(a, b) VALUES(?, ?)");
        for (const Row& r : Rows()) {
            sqlite3_bind_int64(s, 1, r.a);
            sqlite3_bind_double(s, 2, r.b);
            Done(s);
        }
        sqlite3_finalize(s);
        Exec("CREATE TABLE dates(d TEXT)");
        s = Prepare("INSERT INTO dates(d) VALUES(?)");
        for (const Row& r : Rows()) {
            char text[16];
            std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(r.year),
                          static_cast<unsigned>(r.month), static_cast<unsigned>(r.day));
            // The text buffer is local to one pass of the loop, so SQLite is told to make its own
            // copy.
            sqlite3_bind_text(s, 1, text, -1, SQLITE_TRANSIENT);
            Done(s);
        }
        sqlite3_finalize(s);
    }
};

Lite& L() {
    static Lite lite;
    return lite;
}

void BM_Calc_Evaluate1M(benchmark::State& state) {
    Engine& e = E();
    double sum = 0;
    for (auto _ : state) {
        sum = 0;
        double v = 0;
        for (uint32_t r = 1; r <= kRecords; ++r) {
            // The value is written through an untyped address, so v must have the field's own
            // type: a double here, an int32_t for the Long field in the day of year row.
            e.c->CalculateValue(r, &v);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_SQLite_Evaluate1M(benchmark::State& state) {
    Lite& l = L();
    sqlite3_stmt* s = l.Prepare("SELECT sum(c) FROM t");
    for (auto _ : state) {
        if (sqlite3_step(s) != SQLITE_ROW) state.SkipWithError("no sum");
        benchmark::DoNotOptimize(sqlite3_column_double(s, 0));
        // Without the reset the next step would continue a statement that has already given its
        // only row; after it, the sum is computed afresh.
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_Calc_IndexBuild1M(benchmark::State& state) {
    Engine& e = E();
    for (auto _ : state) e.c->RebuildIndex();
    // Checked once, after the timing: a range with no bound at either end should bring back every
    // record, so a null set or a count other than 1,000,000 turns the row into an error.
    std::unique_ptr<FBL_BitSet> all(e.c->FindRange(nullptr, false, nullptr, false));
    if (!all || all->GetCount() != kRecords) state.SkipWithError("the index missed records");
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_SQLite_CreateIndex1M(benchmark::State& state) {
    Lite& l = L();
    for (auto _ : state) {
        // The drop is inside the timed loop because each pass needs the name free again. On the
        // first pass there is no index yet, which IF EXISTS allows.
        l.Exec("DROP INDEX IF EXISTS tc");
        l.Exec("CREATE INDEX tc ON t(c)");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_Calc_DayOfYear1M(benchmark::State& state) {
    Engine& e = E();
    int64_t sum = 0;
    for (auto _ : state) {
        sum = 0;
        int32_t v = 0;
        for (uint32_t r = 1; r <= kRecords; ++r) {
            e.yearDay->CalculateValue(r, &v);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_SQLite_DayOfYear1M(benchmark::State& state) {
    Lite& l = L();
    // strftime gives text, '036' for 5 February, and sum() turns it into a number for each row.
    sqlite3_stmt* s = l.Prepare("SELECT sum(strftime('%j', d)) FROM dates");
    for (auto _ : state) {
        if (sqlite3_step(s) != SQLITE_ROW) state.SkipWithError("no sum");
        benchmark::DoNotOptimize(sqlite3_column_int64(s, 0));
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

} // namespace

// Each iteration is a full pass over a million records, so the count is fixed at 3. The order
// matters too: the evaluate rows come before the index rows, because the last pass leaves tc in
// place, and SQLite could then sum c from the index without computing it.
BENCHMARK(BM_Calc_Evaluate1M)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SQLite_Evaluate1M)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Calc_IndexBuild1M)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SQLite_CreateIndex1M)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Calc_DayOfYear1M)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SQLite_DayOfYear1M)->Unit(benchmark::kMillisecond)->Iterations(3);
