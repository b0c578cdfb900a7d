// Opening a database whose schema has N tables of 20 fields (N = 20 and
// 200), beside SQLite opening a database of N tables of 20 columns.
//
// Ours: an object-layer database with N base objects stored in the catalogue
// and, under an item of each, 20 field items of 12 properties (name, type,
// the flags, the length ...), as the schema stores them. One iteration opens
// the database (the catalogue's tables, its (parent, id) map, the base
// objects made from their items) and reads every property of every field
// item (GetItemValue), which is what the fields' reader asks of the
// catalogue, then closes it. The field items stand under an item of their
// own kind, not under the base object's, because the fields' reader is not
// part of this build: the open makes the base objects, the reads cost what
// the reader's would.
// SQLite: open, read the schema (a prepared SELECT on each table, which
// parses it), close. Both keep their files on disk; the engine's caches are
// made once (SQLite's cache is its own per open).
//
// What to look at: the time per iteration at 20 and at 200 tables; linear
// growth is a factor of about 10.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <memory>
#include <string>

#include "bench/SQLitePeer.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_SysItem.h"
#include "tests/database/FBL_DataBaseSupport.h"
#include "tests/support/DataFiles.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr uint32_t kFields = 20;
const int32_t kFieldProperties[] = {-301, -302, -303, -304, -305, -306, -307, -308, -309, -310, -320, -321};

std::string SchemaName(uint32_t tables) { return "bench-catalogue-" + std::to_string(tables) + ".oxd"; }

void MakeSchema(uint32_t tables) {
    fbl_test::DataBasePaths paths(SchemaName(tables));
    paths.RemoveAll();
    OBL_DataBase db;
    db.Create(paths.Spec(), 4096, 4, 0);
    OBL_SysItem* c = db.GetSysItem();
    for (uint32_t t = 0; t < tables; ++t) {
        db.MakeNewBaseObject(("Table" + std::to_string(t)).c_str());
        uint32_t holder = c->AddItem(db.GetOwnItem(), -9);
        for (uint32_t f = 0; f < kFields; ++f) {
            uint32_t field = c->AddItem(holder, -3);
            for (int32_t p : kFieldProperties) c->SetValue(field, p, ("value" + std::to_string(f)).c_str());
        }
    }
    db.Close();
}

void BM_OpenSchema(benchmark::State& state) {
    const uint32_t tables = static_cast<uint32_t>(state.range(0));
    fbl_test::EngineCaches caches(32u << 20);
    MakeSchema(tables);
    fbl_test::DataBasePaths paths(SchemaName(tables));
    uint64_t read = 0;
    for (auto _ : state) {
        OBL_DataBase db;
        db.Open(paths.Spec(), nullptr);
        OBL_SysItem* c = db.GetSysItem();
        for (uint32_t holder : c->FindItems(db.GetOwnItem(), -9))
            for (uint32_t field : c->FindItems(holder, -3))
                for (int32_t p : kFieldProperties) read += c->GetItemValue(field, p).Length();
        db.Close();
    }
    benchmark::DoNotOptimize(read);
    paths.RemoveAll();
}
BENCHMARK(BM_OpenSchema)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_SQLiteOpenSchema(benchmark::State& state) {
    const uint32_t tables = static_cast<uint32_t>(state.range(0));
    SQLitePeer peer(("bench-catalogue-" + std::to_string(tables) + ".sqlite").c_str(), 32u << 20);
    {
        SQLitePeer::Transaction tx(peer);
        for (uint32_t t = 0; t < tables; ++t) {
            std::string sql = "CREATE TABLE Table" + std::to_string(t) + " (";
            for (uint32_t f = 0; f < kFields; ++f) sql += (f ? ", c" : "c") + std::to_string(f) + " VARCHAR(40)";
            peer.Exec((sql + ")").c_str());
        }
    }
    sqlite3_close(peer.db);
    peer.db = nullptr;
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open(peer.path.c_str(), &db);
        for (uint32_t t = 0; t < tables; ++t) {
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(db, ("SELECT * FROM Table" + std::to_string(t)).c_str(), -1, &s, nullptr);
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
    }
}
BENCHMARK(BM_SQLiteOpenSchema)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace
