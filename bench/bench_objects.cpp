// A base object's SortRecords and Find beside SQLite on the same 1,000,000
// records with the same indexes and the same 32 MB cache (the peer's set-up:
// bench/SQLitePeer.h).
//
// Data (one table, both sides): s a String(16) of 100,000 distinct texts
// ("key-0012345", about ten records each), n a Long of random values, and
// a, b, c Longs of 0 .. 999; every field indexed on both sides (one index
// per column, as the engine keeps one per field).
//
// Sort: every record by (s, n) ascending. Ours: SortRecords of the set of
// all records (the result an array set of RecIDs); SQLite: SELECT rowid
// ORDER BY s, n with the rowids collected into a vector (it walks the index
// of s and sorts each run of equal s by n). Both sides run one sort before
// the timed ones: the engine's record-order files of s and n are made by the
// first sort and kept (as an index is), SQLite's pages come into its cache.
//
// Find: 100 searches, each three AND groups OR-ed:
//   (a = x AND b < 500) OR (b = y AND c < 100) OR (c = z AND a >= 900)
// Ours: an OBL_SearchSet of three groups through Find (a bit set of the
// records); SQLite: SELECT rowid WHERE the same, its rowids collected (it
// answers each OR term from an index and unites the rowids). Both answers
// are counted and checked to agree.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/SQLitePeer.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_SearchSet.h"
#include "database/OBL_SortItem.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_Numeric.h"
#include "fields/types/BF_String.h"
#include "fields/types/FBL_FieldClasses.h"
#include "tests/database/FBL_DataBaseSupport.h"
#include "tests/support/DataFiles.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr uint32_t kRecords = 1000000;
constexpr uint32_t kQueries = 100;
constexpr uint32_t kCacheSize = 32u << 20;

struct Row {
    std::string s;
    int32_t n, a, b, c;
};

const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = [] {
        std::vector<Row> r(kRecords);
        std::mt19937 rng(11);
        char text[32];
        for (Row& row : r) {
            std::snprintf(text, sizeof text, "key-%07u", static_cast<unsigned>(rng() % 100000));
            row.s = text;
            row.n = static_cast<int32_t>(rng() % 2000000000u) - 1000000000;
            row.a = static_cast<int32_t>(rng() % 1000);
            row.b = static_cast<int32_t>(rng() % 1000);
            row.c = static_cast<int32_t>(rng() % 1000);
        }
        return r;
    }();
    return rows;
}

struct Query {
    int32_t x, y, z;
};

std::vector<Query> Queries() {
    std::vector<Query> q(kQueries);
    std::mt19937 rng(12);
    for (Query& one : q)
        one = {static_cast<int32_t>(rng() % 1000), static_cast<int32_t>(rng() % 1000),
               static_cast<int32_t>(rng() % 1000)};
    return q;
}

// The engine's side, made once per process: the caches, the database and
// the base object "T" with its 1,000,000 records.
struct Ours {
    Ours() : caches(kCacheSize), paths("bench-objects.oxd") {
        RegisterFieldClasses();
        paths.RemoveAll();
        db.Create(paths.Spec(), 4096, 4, 0);
        object = new OBL_BaseObject(&db, "T", 101);
        object->Finish();
        s = new BF_STRING("s", 16, fbl::kFieldIndexed);
        n = new BF_LONG("n", fbl::kFieldIndexed);
        a = new BF_LONG("a", fbl::kFieldIndexed);
        b = new BF_LONG("b", fbl::kFieldIndexed);
        c = new BF_LONG("c", fbl::kFieldIndexed);
        for (FBL_BaseField* f : {s, n, a, b, c}) object->AttachField(f);
        object->InitTables();
        for (const Row& row : Rows()) {
            object->SetBlank();
            s->SetValueFromText(row.s.c_str());
            n->SetValueFromText(std::to_string(row.n).c_str());
            a->SetValueFromText(std::to_string(row.a).c_str());
            b->SetValueFromText(std::to_string(row.b).c_str());
            c->SetValueFromText(std::to_string(row.c).c_str());
            object->AddRecord();
        }
        object->Flush();
    }
    ~Ours() {
        db.Close();
        paths.RemoveAll();
    }

    fbl_test::EngineCaches caches;
    fbl_test::DataBasePaths paths;
    OBL_DataBase db;
    OBL_BaseObject* object = nullptr;
    FBL_BaseField *s = nullptr, *n = nullptr, *a = nullptr, *b = nullptr, *c = nullptr;
};

Ours& OurSide() {
    static Ours ours;
    return ours;
}

struct Peer {
    Peer() : peer("bench-objects.sqlite", kCacheSize) {
        peer.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, s TEXT, n INTEGER, a INTEGER, b INTEGER, c INTEGER)");
        for (const char* column : {"s", "n", "a", "b", "c"})
            peer.Exec((std::string("CREATE INDEX t_") + column + " ON t (" + column + ")").c_str());
        SQLitePeer::Transaction tx(peer);
        sqlite3_stmt* insert = peer.Prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)");
        int64_t id = 0;
        for (const Row& row : Rows()) {
            sqlite3_bind_int64(insert, 1, ++id);
            sqlite3_bind_text(insert, 2, row.s.c_str(), static_cast<int>(row.s.size()), SQLITE_STATIC);
            sqlite3_bind_int(insert, 3, row.n);
            sqlite3_bind_int(insert, 4, row.a);
            sqlite3_bind_int(insert, 5, row.b);
            sqlite3_bind_int(insert, 6, row.c);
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

FBL_ArraySet* SortOnce(Ours& ours) {
    OBL_SortOrder order;
    order.Append(new OBL_SortItem(1, true, ours.s));
    order.Append(new OBL_SortItem(2, true, ours.n));
    // SortRecords takes the set.
    return ours.object->SortRecords(ours.object->GetAllRecords(), &order);
}

void BM_Objects_Sort1M(benchmark::State& state) {
    Ours& ours = OurSide();
    delete SortOnce(ours);
    uint64_t sorted = 0;
    for (auto _ : state) {
        std::unique_ptr<FBL_ArraySet> result(SortOnce(ours));
        if (!result || result->GetCount() != kRecords) state.SkipWithError("the sort lost records");
        sorted += result ? result->GetItem(kRecords / 2) : 0;
    }
    benchmark::DoNotOptimize(sorted);
}
BENCHMARK(BM_Objects_Sort1M)->Iterations(3)->Unit(benchmark::kMillisecond);

std::vector<int64_t> SortPeer(Peer& p, sqlite3_stmt* select) {
    std::vector<int64_t> ids;
    ids.reserve(kRecords);
    while (sqlite3_step(select) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(select, 0));
    sqlite3_reset(select);
    return ids;
}

void BM_SQLite_Sort1M(benchmark::State& state) {
    Peer& p = PeerSide();
    SQLitePeer::Transaction tx(p.peer);
    sqlite3_stmt* select = p.peer.Prepare("SELECT id FROM t ORDER BY s, n");
    SortPeer(p, select);
    uint64_t sorted = 0;
    for (auto _ : state) {
        std::vector<int64_t> ids = SortPeer(p, select);
        if (ids.size() != kRecords) state.SkipWithError("the peer's sort lost rows");
        sorted += static_cast<uint64_t>(ids[kRecords / 2]);
    }
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(sorted);
}
BENCHMARK(BM_SQLite_Sort1M)->Iterations(3)->Unit(benchmark::kMillisecond);

uint32_t FindOnce(Ours& ours, const Query& q) {
    OBL_SearchSet search(ours.object);
    OBL_SearchGroup* first = search.GetFirstGroup();
    first->AddFieldValue(ours.a, ("= " + std::to_string(q.x)).c_str());
    first->AddFieldValue(ours.b, "< 500");
    auto* second = new OBL_SearchGroup;
    second->AddFieldValue(ours.b, ("= " + std::to_string(q.y)).c_str());
    second->AddFieldValue(ours.c, "< 100");
    search.AddCondition(second);
    auto* third = new OBL_SearchGroup;
    third->AddFieldValue(ours.c, ("= " + std::to_string(q.z)).c_str());
    third->AddFieldValue(ours.a, ">= 900");
    search.AddCondition(third);
    std::unique_ptr<FBL_BitSet> found(ours.object->Find(&search));
    return found ? found->GetCount() : 0;
}

uint32_t FindPeer(sqlite3_stmt* select, const Query& q, std::vector<int64_t>& ids) {
    ids.clear();
    sqlite3_bind_int(select, 1, q.x);
    sqlite3_bind_int(select, 2, q.y);
    sqlite3_bind_int(select, 3, q.z);
    while (sqlite3_step(select) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(select, 0));
    sqlite3_reset(select);
    return static_cast<uint32_t>(ids.size());
}

constexpr const char* kPeerFind =
    "SELECT id FROM t WHERE (a = ?1 AND b < 500) OR (b = ?2 AND c < 100) OR (c = ?3 AND a >= 900)";

void BM_Objects_Find3Groups(benchmark::State& state) {
    Ours& ours = OurSide();
    const std::vector<Query> queries = Queries();
    // The answers agree with the peer's.
    {
        Peer& p = PeerSide();
        SQLitePeer::Transaction tx(p.peer);
        sqlite3_stmt* select = p.peer.Prepare(kPeerFind);
        std::vector<int64_t> ids;
        for (const Query& q : queries)
            if (FindOnce(ours, q) != FindPeer(select, q, ids)) state.SkipWithError("the answers differ");
        sqlite3_finalize(select);
    }
    uint64_t found = 0;
    for (auto _ : state)
        for (const Query& q : queries) found += FindOnce(ours, q);
    benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_Objects_Find3Groups)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SQLite_Find3Groups(benchmark::State& state) {
    Peer& p = PeerSide();
    const std::vector<Query> queries = Queries();
    SQLitePeer::Transaction tx(p.peer);
    sqlite3_stmt* select = p.peer.Prepare(kPeerFind);
    std::vector<int64_t> ids;
    uint64_t found = 0;
    for (const Query& q : queries) found += FindPeer(select, q, ids);
    for (auto _ : state)
        for (const Query& q : queries) found += FindPeer(select, q, ids);
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_SQLite_Find3Groups)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
