// Joins of two and three tables through one-to-many links beside SQLite's
// JOIN over foreign keys, with ORDER BY over a key of the second table.
//
// Data (both sides, made before the clock runs): A, B and C of 100,000
// records each, every table with one Long key (ka, kb, kc) of random values.
// Record b of B belongs to record b % 50,000 + 1 of A, record c of C to
// record c % 50,000 + 1 of B: half of A and half of B have two partners
// each, the other halves none, so a left outer join keeps 50,000 rows with
// an empty side per link.
//
// Ours: an object-layer database with the three base objects, kb indexed,
// and binary relations A-B and B-C whose first side is single (each record
// of B has at most one partner in A, each of C one in B). A join runs as a
// cursor would make it: the set of all records of each table, the join
// builder over the FROM entries and their links (inner or left outer), its
// result for the tables in FROM order, and the memory set's sort by kb
// ascending. The answer is the row count, checked against the peer's.
// SQLite: a(id INTEGER PRIMARY KEY, ka), b(id INTEGER PRIMARY KEY, a_id
// REFERENCES a, kb), c(id INTEGER PRIMARY KEY, b_id REFERENCES b, kc), with
// indexes on the join keys b(a_id) and c(b_id) and on the sort key b(kb);
// prepared statements such as
//   SELECT a.id, b.id FROM a [LEFT] JOIN b ON b.a_id = a.id ORDER BY b.kb
// stepped to their end in one transaction, each row's ids collected into a
// vector (as the engine's result holds the record ids of each row).
// Both with 32 MB of cache (bench/SQLitePeer.h). Each side runs each join
// once before the timed runs: the engine's record-order file of kb is made
// by its first sort and kept (as an index is), SQLite's pages come into its
// cache.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/SQLitePeer.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_BinRelation.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_SortItem.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_Numeric.h"
#include "fields/types/FBL_FieldClasses.h"
#include "sql/OBL_JoinSetBuilder.h"
#include "sql/OBL_JoinSetRam.h"
#include "sql/OBL_SelectParser.h"
#include "tests/database/FBL_DataBaseSupport.h"
#include "tests/support/DataFiles.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr uint32_t kRecords = 100000;
constexpr uint32_t kHalf = kRecords / 2;
constexpr uint32_t kCacheSize = 32u << 20;
constexpr uint8_t kInner = 5;
constexpr uint8_t kLeftOuter = 16;

uint32_t OwnerOf(uint32_t record) { return record % kHalf + 1; }

// The keys of the three tables, the same on both sides.
struct Keys {
    std::vector<int32_t> ka, kb, kc;
};
const Keys& TheKeys() {
    static const Keys keys = [] {
        Keys k;
        std::mt19937 rng(50);
        for (std::vector<int32_t>* v : {&k.ka, &k.kb, &k.kc})
            for (uint32_t i = 0; i < kRecords; ++i) v->push_back(static_cast<int32_t>(rng() % 1000000));
        return k;
    }();
    return keys;
}

struct Ours {
    Ours() : caches(kCacheSize), paths("bench-joins.oxd") {
        RegisterFieldClasses();
        paths.RemoveAll();
        db.Create(paths.Spec(), 4096, 4, 0);
        const Keys& keys = TheKeys();
        a = MakeTable("A", 101, "ka", 0, keys.ka, &ka);
        b = MakeTable("B", 102, "kb", fbl::kFieldIndexed, keys.kb, &kb);
        c = MakeTable("C", 103, "kc", 0, keys.kc, &kc);
        ab = MakeRelation("AB", a, b);
        bc = MakeRelation("BC", b, c);
        db.Flush();
    }
    ~Ours() {
        db.Close();
        paths.RemoveAll();
    }
    OBL_BaseObject* MakeTable(const char* name, uint16_t id, const char* key, uint16_t flags,
                              const std::vector<int32_t>& values, FBL_BaseField** field) {
        auto* object = new OBL_BaseObject(&db, name, id);
        object->Finish();
        *field = new BF_LONG(key, flags);
        object->AttachField(*field);
        object->InitTables();
        for (int32_t v : values) {
            object->SetBlank();
            (*field)->SetValueFromText(std::to_string(v).c_str());
            object->AddRecord();
        }
        object->Flush();
        return object;
    }
    // One owner of `first` per record of `second`.
    OBL_BinRelation* MakeRelation(const char* name, OBL_BaseObject* first, OBL_BaseObject* second) {
        auto* relation = new OBL_BinRelation(&db, name);
        relation->AddBranch(first, 1, 0);
        relation->AddBranch(second, 0, 0);
        relation->InitLink();
        for (uint32_t r = 1; r <= kRecords; ++r)
            if (!relation->LinkRecords({OwnerOf(r), r})) throw std::runtime_error("link refused");
        return relation;
    }

    fbl_test::EngineCaches caches;
    fbl_test::DataBasePaths paths;
    OBL_DataBase db;
    OBL_BaseObject *a = nullptr, *b = nullptr, *c = nullptr;
    FBL_BaseField *ka = nullptr, *kb = nullptr, *kc = nullptr;
    OBL_BinRelation *ab = nullptr, *bc = nullptr;
};

Ours& OurSide() {
    static Ours ours;
    return ours;
}

// One join as a cursor makes it: A, B (and C) in FROM order, every record of
// each, the links of the kind given, sorted by B's key. The rows.
uint32_t JoinOnce(Ours& ours, uint32_t tables, uint8_t kind) {
    SQL_ObjectsArray from;
    from.Append(ours.a);
    from.Append(ours.b);
    if (tables == 3) from.Append(ours.c);
    SQL_LinkArray links(0, true);
    links.Append(new SQL_LInfo(ours.ab, false, ours.a, ours.b, kind));
    if (tables == 3) links.Append(new SQL_LInfo(ours.bc, false, ours.b, ours.c, kind));
    std::vector<FBL_BitSet*> sets = {ours.a->GetAllRecords(), ours.b->GetAllRecords()};
    if (tables == 3) sets.push_back(ours.c->GetAllRecords());
    OBL_JoinSet_Builder builder(&ours.db, from, links, sets);
    builder.Build();
    std::vector<OBL_Object*> columns;
    for (uint32_t i = 1; i <= tables; ++i) columns.push_back(from.Get(i));
    std::unique_ptr<OBL_JoinSet_Ram> result(builder.GetResult(columns, false));
    OBL_SortOrder order;
    order.Append(new OBL_SortItem(0, true, ours.kb, 1));
    result->Sort(&order, nullptr, 0, nullptr);
    return result->GetRowCount();
}

struct Peer {
    Peer() : peer("bench-joins.sqlite", kCacheSize) {
        peer.Exec("CREATE TABLE a(id INTEGER PRIMARY KEY, ka INTEGER)");
        peer.Exec("CREATE TABLE b(id INTEGER PRIMARY KEY, a_id INTEGER REFERENCES a(id), kb INTEGER)");
        peer.Exec("CREATE TABLE c(id INTEGER PRIMARY KEY, b_id INTEGER REFERENCES b(id), kc INTEGER)");
        peer.Exec("CREATE INDEX b_a ON b(a_id)");
        peer.Exec("CREATE INDEX c_b ON c(b_id)");
        peer.Exec("CREATE INDEX b_kb ON b(kb)");
        SQLitePeer::Transaction tx(peer);
        const Keys& keys = TheKeys();
        Fill("INSERT INTO a VALUES (?, ?)", keys.ka, false);
        Fill("INSERT INTO b VALUES (?, ?, ?)", keys.kb, true);
        Fill("INSERT INTO c VALUES (?, ?, ?)", keys.kc, true);
        peer.Exec("ANALYZE");
    }
    // Rows 1 .. 100,000 with their keys, and with owned their owner's id.
    void Fill(const char* sql, const std::vector<int32_t>& values, bool owned) {
        sqlite3_stmt* insert = peer.Prepare(sql);
        for (uint32_t r = 1; r <= kRecords; ++r) {
            sqlite3_bind_int64(insert, 1, r);
            if (owned) {
                sqlite3_bind_int64(insert, 2, OwnerOf(r));
                sqlite3_bind_int(insert, 3, values[r - 1]);
            } else {
                sqlite3_bind_int(insert, 2, values[r - 1]);
            }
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

const char* PeerJoin(uint32_t tables, uint8_t kind) {
    if (tables == 2)
        return kind == kInner ? "SELECT a.id, b.id FROM a JOIN b ON b.a_id = a.id ORDER BY b.kb"
                              : "SELECT a.id, b.id FROM a LEFT JOIN b ON b.a_id = a.id ORDER BY b.kb";
    return kind == kInner ? "SELECT a.id, b.id, c.id FROM a JOIN b ON b.a_id = a.id JOIN c ON c.b_id = b.id "
                            "ORDER BY b.kb"
                          : "SELECT a.id, b.id, c.id FROM a LEFT JOIN b ON b.a_id = a.id LEFT JOIN c ON c.b_id = b.id "
                            "ORDER BY b.kb";
}

uint32_t PeerJoinOnce(sqlite3_stmt* select, uint32_t tables, std::vector<int64_t>& ids) {
    ids.clear();
    uint32_t rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
        for (uint32_t i = 0; i < tables; ++i) ids.push_back(sqlite3_column_int64(select, static_cast<int>(i)));
        ++rows;
    }
    sqlite3_reset(select);
    return rows;
}

// The rows each join gives, for both sides to check against.
uint32_t ExpectedRows(uint32_t tables, uint8_t kind) {
    // Inner: every record of B (two tables) or of C (three) makes one row.
    // Left outer adds 50,000 rows of A with no B, and for three tables
    // 50,000 rows of B with no C.
    if (kind == kInner) return kRecords;
    return tables == 2 ? kRecords + kHalf : kRecords + 2 * kHalf;
}

void BM_Join(benchmark::State& state) {
    const uint32_t tables = static_cast<uint32_t>(state.range(0));
    const uint8_t kind = static_cast<uint8_t>(state.range(1));
    Ours& ours = OurSide();
    JoinOnce(ours, tables, kind);
    for (auto _ : state)
        if (JoinOnce(ours, tables, kind) != ExpectedRows(tables, kind)) state.SkipWithError("wrong rows");
}

void BM_SQLite_Join(benchmark::State& state) {
    const uint32_t tables = static_cast<uint32_t>(state.range(0));
    const uint8_t kind = static_cast<uint8_t>(state.range(1));
    Peer& p = PeerSide();
    SQLitePeer::Transaction tx(p.peer);
    sqlite3_stmt* select = p.peer.Prepare(PeerJoin(tables, kind));
    std::vector<int64_t> ids;
    PeerJoinOnce(select, tables, ids);
    for (auto _ : state)
        if (PeerJoinOnce(select, tables, ids) != ExpectedRows(tables, kind)) state.SkipWithError("wrong rows");
    sqlite3_finalize(select);
}

#define JOIN_ARGS ArgNames({"tables", "kind"})->Args({2, kInner})->Args({2, kLeftOuter})->Args({3, kInner}) \
    ->Args({3, kLeftOuter})->Iterations(3)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Join)->JOIN_ARGS;
BENCHMARK(BM_SQLite_Join)->JOIN_ARGS;

} // namespace
