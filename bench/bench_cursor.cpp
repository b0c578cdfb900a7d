// The cursor beside SQLite on the same data with the same indexes and the
// same 32 MB cache (the peer's set-up: bench/SQLitePeer.h).
//
// Data: T, 1,000,000 records: g a Long of 0 .. 999 (1,000 groups of about
// 1,000), v a Long of 0 .. 999,999, w a Double; U, 1,000 records: k a Long
// 0 .. 999 and name a String(16). g, v and k are indexed on both sides.
//
// GroupBy: SELECT g, COUNT(*), SUM(v), AVG(w) FROM T GROUP BY g, every row
// of the answer read (1,000 rows). Join: SELECT T.v, U.name FROM T, U
// WHERE T.g = U.k AND T.v < 100000 ORDER BY U.name, T.v, every row read
// (about 100,000 rows). Each answer is checked against the other side's
// row count.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/SQLitePeer.h"
#include "core/FBL_FieldTypes.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_DataBase.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/types/FBL_FieldClasses.h"
#include "sql/OBL_Cursor.h"
#include "sql/OBL_ExprParser.h"
#include "tests/database/FBL_DataBaseSupport.h"
#include "tests/support/DataFiles.h"
#include "tests/support/TempFolder.h"

namespace {

// Runs a grouping and a sorted join through the engine's cursor and through SQLite. Each side is a
// database built on first use and kept until the program ends, and both are filled from the same
// generated rows. The cursor benchmarks first run the SQLite statement once to learn the expected
// row count, so they build both databases even when run alone. Both sides also make one untimed
// run of their statement before the measured ones.
constexpr uint32_t kRecords = 1000000;
constexpr uint32_t kGroups = 1000;
constexpr uint32_t kCacheSize = 32u << 20;

const char* kGroupBy = "SELECT g, COUNT(*), SUM(v), AVG(w) FROM T GROUP BY g";
const char* kJoinOurs = "SELECT T.v, U.name FROM T, U WHERE T.g = U.k AND T.v < 100000 ORDER BY U.name, T.v";
// For an inner join a condition means the same in ON as in WHERE, so both texts ask for the same
// rows.
const char* kJoinPeer =
    "SELECT T.v, U.name FROM T JOIN U ON T.g = U.k WHERE T.v < 100000 ORDER BY U.name, T.v";

struct Row {
    int32_t g, v;
    double w;
};

// Made once and shared by both sides. The seed is fixed and the values come from plain remainders,
// not from a library distribution whose results may differ between implementations, so the data is
// the same on each run.
const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = [] {
        std::vector<Row> r(kRecords);
        std::mt19937 rng(51);
        for (Row& row : r) {
            row.g = static_cast<int32_t>(rng() % kGroups);
            row.v = static_cast<int32_t>(rng() % 1000000);
            // Hundredths from 0.00 to 999.99.
            row.w = static_cast<double>(rng() % 100000) / 100.0;
        }
        return r;
    }();
    return rows;
}

std::string Name(uint32_t k) {
    char text[32];
    // 7919 shares no factor with 1,000, so each k below 1,000 gets its own name, and the names do
    // not follow the keys: 1 gives dept-0919, 2 gives dept-0838. Sorting by name is therefore real
    // work even when the rows arrive in key order.
    std::snprintf(text, sizeof text, "dept-%04u", (k * 7919u) % kGroups);
    return text;
}

struct Ours {
    Ours() : caches(kCacheSize), paths("bench-cursor.oxd") {
        RegisterFieldClasses();
        OBL_InstallExpressionParser();
        // Clears files left by a run that did not reach the destructor, before the database is
        // created under the same name.
        paths.RemoveAll();
        db.Create(paths.Spec(), 4096, 4, 0);
        t = db.MakeNewBaseObject("T");
        FBL_BaseField* g = t->AddField("g", fbl::kTypeLong);
        FBL_BaseField* v = t->AddField("v", fbl::kTypeLong);
        FBL_BaseField* w = t->AddField("w", fbl::kTypeDouble);
        g->SetFlags(fbl::kFieldIndexed, true);
        v->SetFlags(fbl::kFieldIndexed, true);
        for (const Row& row : Rows()) {
            t->SetBlank();
            // Values are handed over by address, so the variable must have the field's own width:
            // int32_t for a Long, double for a Double.
            g->PutValue(&row.g);
            v->PutValue(&row.v);
            w->PutValue(&row.w);
            t->AddRecord();
        }
        u = db.MakeNewBaseObject("U");
        FBL_BaseField* k = u->AddField("k", fbl::kTypeLong);
        FBL_BaseField* name = u->AddField("name", fbl::kTypeString, 16);
        k->SetFlags(fbl::kFieldIndexed, true);
        for (uint32_t i = 0; i < kGroups; ++i) {
            u->SetBlank();
            const int32_t key = static_cast<int32_t>(i);
            k->PutValue(&key);
            name->SetValueFromText(Name(i).c_str());
            u->AddRecord();
        }
        // Writes the loaded data out now, so that this work does not fall into a measured run.
        db.Flush();
    }
    ~Ours() {
        // The database is closed before its files are removed.
        db.Close();
        paths.RemoveAll();
    }

    // Members are built in this order and destroyed in reverse, so the caches exist before the
    // database and outlive it.
    fbl_test::EngineCaches caches;
    fbl_test::DataBasePaths paths;
    OBL_DataBase db;
    OBL_BaseObject* t = nullptr;
    OBL_BaseObject* u = nullptr;
};

Ours& OurSide() {
    static Ours ours;
    return ours;
}

struct Peer {
    Peer() : peer("bench-cursor.sqlite", kCacheSize) {
        peer.Exec("CREATE TABLE T (id INTEGER PRIMARY KEY, g INTEGER, v INTEGER, w REAL)");
        // The indexes exist before the rows, as on the other side, so SQLite maintains them insert
        // by insert.
        peer.Exec("CREATE INDEX t_g ON T (g)");
        peer.Exec("CREATE INDEX t_v ON T (v)");
        peer.Exec("CREATE TABLE U (id INTEGER PRIMARY KEY, k INTEGER, name TEXT)");
        peer.Exec("CREATE INDEX u_k ON U (k)");
        // One transaction spans the loading of both tables and ends with the constructor, after
        // both inserts are finalized. Without it SQLite would commit each of the 1,001,000 inserts
        // separately.
        SQLitePeer::Transaction tx(peer);
        sqlite3_stmt* insert = peer.Prepare("INSERT INTO T VALUES (?, ?, ?, ?)");
        int64_t id = 0;
        for (const Row& row : Rows()) {
            sqlite3_bind_int64(insert, 1, ++id);
            sqlite3_bind_int(insert, 2, row.g);
            sqlite3_bind_int(insert, 3, row.v);
            sqlite3_bind_double(insert, 4, row.w);
            peer.Done(insert);
        }
        sqlite3_finalize(insert);
        insert = peer.Prepare("INSERT INTO U VALUES (?, ?, ?)");
        for (uint32_t i = 0; i < kGroups; ++i) {
            const std::string name = Name(i);
            sqlite3_bind_int64(insert, 1, i + 1);
            sqlite3_bind_int(insert, 2, static_cast<int>(i));
            // SQLITE_TRANSIENT makes SQLite copy the text, since name is gone at the end of each
            // round while the binding stays until the next one.
            sqlite3_bind_text(insert, 3, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
            peer.Done(insert);
        }
        sqlite3_finalize(insert);
    }
    SQLitePeer peer;
};

Peer& PeerSide() {
    static Peer p;
    return p;
}

// Opens the statement and reads every value of every row; the row count.
uint32_t RunOurs(Ours& ours, const char* sql, uint64_t& checksum) {
    OBL_Cursor cursor(&ours.db);
    // The cursor is new on each call, so setting the SQL and opening are part of the measured
    // time. A failure gives 0 rows, which the caller reports as a differing count.
    if (cursor.SetSQL(sql) != 0 || cursor.Open() != 0) return 0;
    uint32_t rows = 0;
    char text[64];
    for (bool more = cursor.FirstRecord(); more; more = cursor.NextRecord()) {
        ++rows;
        // Fields are numbered from 1. Adding the first character of each text to the checksum
        // makes every value be fetched and converted.
        for (uint16_t i = 1; i <= cursor.GetFieldCount(); ++i) checksum += cursor.GetField(i)->GetValueAsText(text, 63)[0];
    }
    return rows;
}

uint32_t RunPeer(sqlite3_stmt* select, uint64_t& checksum) {
    uint32_t rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
        ++rows;
        for (int i = 0; i < sqlite3_column_count(select); ++i) {
            const unsigned char* t = sqlite3_column_text(select, i);
            // A null pointer stands for an SQL NULL and adds nothing.
            checksum += t ? t[0] : 0;
        }
    }
    // Readies the prepared statement to run again from its first row.
    sqlite3_reset(select);
    return rows;
}

uint32_t PeerRows(const char* sql) {
    Peer& p = PeerSide();
    sqlite3_stmt* select = p.peer.Prepare(sql);
    uint64_t sum = 0;
    const uint32_t rows = RunPeer(select, sum);
    sqlite3_finalize(select);
    return rows;
}

void Ours_Statement(benchmark::State& state, const char* sql, const char* peerSql) {
    Ours& ours = OurSide();
    // Found before the timed loop, so the SQLite run does not count.
    const uint32_t expected = PeerRows(peerSql);
    uint64_t checksum = 0;
    // A first run makes the record-order files the sorts keep.
    RunOurs(ours, sql, checksum);
    for (auto _ : state) {
        const uint32_t rows = RunOurs(ours, sql, checksum);
        if (rows != expected) state.SkipWithError("the answers' row counts differ");
    }
    benchmark::DoNotOptimize(checksum);
}

void Peer_Statement(benchmark::State& state, const char* sql) {
    Peer& p = PeerSide();
    // An enclosing transaction spares SQLite from taking and releasing its read lock for every
    // run. It is declared first, so it ends after the statement is finalized.
    SQLitePeer::Transaction tx(p.peer);
    // Prepared once for all runs, so parsing is not timed here, unlike on the cursor's side.
    sqlite3_stmt* select = p.peer.Prepare(sql);
    uint64_t checksum = 0;
    RunPeer(select, checksum);
    for (auto _ : state) RunPeer(select, checksum);
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(checksum);
}

void BM_Cursor_GroupBy1M(benchmark::State& state) { Ours_Statement(state, kGroupBy, kGroupBy); }
// Three iterations are fixed here instead of letting the library pick a number from the elapsed
// time.
BENCHMARK(BM_Cursor_GroupBy1M)->Iterations(3)->Unit(benchmark::kMillisecond);
void BM_SQLite_GroupBy1M(benchmark::State& state) { Peer_Statement(state, kGroupBy); }
BENCHMARK(BM_SQLite_GroupBy1M)->Iterations(3)->Unit(benchmark::kMillisecond);
// The join passes two texts, its own and the peer's, where the grouping passes the same one twice.
void BM_Cursor_JoinOrderBy(benchmark::State& state) { Ours_Statement(state, kJoinOurs, kJoinPeer); }
BENCHMARK(BM_Cursor_JoinOrderBy)->Iterations(3)->Unit(benchmark::kMillisecond);
void BM_SQLite_JoinOrderBy(benchmark::State& state) { Peer_Statement(state, kJoinPeer); }
BENCHMARK(BM_SQLite_JoinOrderBy)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
