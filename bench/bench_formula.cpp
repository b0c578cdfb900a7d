// The writing formula task over 100,000 records of a base object whose Long
// field v is Indexed and whose calculated field w = v * 2 is Indexed too,
// beside SQLite's UPDATE of the same column with an index on it and on an
// indexed virtual generated column w, in one transaction, without syncing
// (bench/SQLitePeer.h).
//   bulk        ours: v := v + 1 for every record, the bulk way (the two
//               indexes dropped, the values written, the indexes built once)
//   per record  ours: the same, each record through the table's update (the
//               old keys out, the value written, the new keys in)
//   SQLite      UPDATE t SET v = v + 1 (every row, both indexes kept)
// Both sides flush at the end of each iteration; each iteration starts from
// the values the one before left.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "bench/SQLitePeer.h"
#include "database/FBL_FormulaTasks.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_ObjectTable.h"
#include "fields/search/FBL_Formula.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_Numeric.h"
#include "fields/types/FBL_FieldClasses.h"
#include "sql/OBL_ExprParser.h"
#include "tests/database/FBL_DataBaseSupport.h"
#include "tests/support/DataFiles.h"

namespace {

constexpr uint32_t kRecords = 100000;
constexpr uint32_t kCacheSize = 32u << 20;

// v + 1 in place.
class Increment : public FBL_Formula {
public:
    bool Apply(uint32_t, void* destination, bool* isNull) override {
        int32_t v = 0;
        std::memcpy(&v, destination, 4);
        ++v;
        std::memcpy(destination, &v, 4);
        *isNull = false;
        return true;
    }
};

struct Engine {
    explicit Engine(const char* name) : caches(kCacheSize), paths(name) {
        RegisterFieldClasses();
        OBL_InstallExpressionParser();
        paths.RemoveAll();
        db.Create(paths.Spec(), 4096, 4, fbl::kHostByteOrder);
        object = new OBL_BaseObject(&db, "T", 101);
        object->Finish();
        object->AttachField(new BF_LONG("v", fbl::kFieldIndexed));
        auto* w = new BF_LONG("w", fbl::kFieldIndexed);
        w->SetMethod("v * 2", false, false);
        object->AttachField(w);
        object->InitTables();
        for (uint32_t r = 1; r <= kRecords; ++r) {
            object->SetBlank();
            object->FindField("v")->SetValueFromText(std::to_string(r * 7 % kRecords).c_str());
            object->AddRecord();
        }
        object->Flush();
    }
    ~Engine() {
        db.Close();
        paths.RemoveAll();
    }
    void Run(FBL_ApplyFormula::Walk walk) {
        auto* task = new FBL_ApplyFormula(object->FindField("v"), new Increment, object->GetAllRecords(), true);
        task->SetWalk(walk);
        RunTask(task);
        object->Flush();
    }

    fbl_test::EngineCaches caches;
    fbl_test::DataBasePaths paths;
    OBL_DataBase db;
    OBL_BaseObject* object = nullptr;
};

void BM_ApplyFormula(benchmark::State& state, FBL_ApplyFormula::Walk walk, const char* name) {
    Engine e(name);
    for (auto _ : state) e.Run(walk);
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_Formula_Bulk100K(benchmark::State& state) {
    BM_ApplyFormula(state, FBL_ApplyFormula::Walk::kBulk, "bench-formula-bulk.oxd");
}
void BM_Formula_PerRecord100K(benchmark::State& state) {
    BM_ApplyFormula(state, FBL_ApplyFormula::Walk::kPerRecord, "bench-formula-record.oxd");
}

void BM_SQLite_Update100K(benchmark::State& state) {
    SQLitePeer peer("bench-formula.sqlite", kCacheSize);
    peer.Exec("CREATE TABLE t (v INTEGER, w INTEGER GENERATED ALWAYS AS (v * 2) VIRTUAL)");
    {
        SQLitePeer::Transaction tx(peer);
        sqlite3_stmt* insert = peer.Prepare("INSERT INTO t (v) VALUES (?)");
        for (uint32_t r = 1; r <= kRecords; ++r) {
            sqlite3_bind_int(insert, 1, static_cast<int>(r * 7 % kRecords));
            peer.Done(insert);
        }
        sqlite3_finalize(insert);
    }
    peer.Exec("CREATE INDEX tv ON t (v)");
    peer.Exec("CREATE INDEX tw ON t (w)");
    for (auto _ : state) {
        SQLitePeer::Transaction tx(peer);
        peer.Exec("UPDATE t SET v = v + 1");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

} // namespace

BENCHMARK(BM_Formula_Bulk100K)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Formula_PerRecord100K)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SQLite_Update100K)->Unit(benchmark::kMillisecond)->Iterations(3);
