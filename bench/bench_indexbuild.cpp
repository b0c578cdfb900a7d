// The bulk build of a unique index over 1,000,000 existing ULong values
// beside SQLite's CREATE UNIQUE INDEX over the same values in a table, both
// with the same 32 MB cache and their files on disk without syncing (the
// peer's set-up: bench/SQLitePeer.h).
//   build       ours: the index build task (values read in place from the
//               value file's cache blocks, sorted in batches, inserted in key
//               order); SQLite: CREATE UNIQUE INDEX on t(k), after DROP INDEX.
//   slow path   ours: the same build through the slow path (values loaded
//               record by record).
//   key by key  ours: InsertKey for every record in record order (the
//               insertion a build replaces).
//   String(40)  1,000,000 random texts of 8-40 letters in a String(40)
//               field, with the table's side of the index set as a table
//               sets it: ours, the index built again from the stored values
//               (the String field builds its own: keys sorted in batches by
//               its sorter, inserted in key order; an index of repeating
//               keys on string pages); SQLite, CREATE INDEX on a TEXT column
//               of the same values, after DROP INDEX.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/SQLitePeer.h"
#include "core/FBL_ByteOrder.h"
#include "database/FBL_IndexerTask.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/types/BF_Numeric.h"
#include "fields/types/BF_String.h"
#include "tests/support/FieldDoubles.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr uint32_t kRecords = 1000000;
constexpr uint32_t kCacheSize = 32u << 20;

const std::vector<uint32_t>& Values() {
    static const std::vector<uint32_t> values = [] {
        std::mt19937 rng(17);
        std::unordered_set<uint32_t> seen;
        std::vector<uint32_t> out;
        out.reserve(kRecords);
        while (out.size() < kRecords) {
            uint32_t v = static_cast<uint32_t>(rng());
            if (seen.insert(v).second) out.push_back(v);
        }
        return out;
    }();
    return values;
}

// The engine caches of the program, made by the first setup and gone after
// the last one (the caches are the process's): every setup begins with one.
struct Caches {
    Caches() { static fbl_test::EngineCaches caches{kCacheSize}; }
};

// A table of the values, its field and the index's table side.
struct Engine {
    Engine() : db("bench-build", fbl::kHostByteOrder), object(1, 1, &db), table(&db, 1, fbl::kUserTable) {
        table.Open();
        field = table.Add(CreateNumericField("k", fbl::kTypeULong), &object);
        // The values straight into the value file, the table's counters and
        // live bits after them.
        FBL_EmbededFile* file = field->GetValueFile();
        file->Open();
        std::vector<uint8_t> bytes(uint64_t{kRecords} * 4);
        for (uint32_t i = 0; i < kRecords; ++i) fbl::Store32(bytes.data() + uint64_t{i} * 4, Values()[i]);
        file->SetPosition(0);
        file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
        file->Flush();
        file->Close();
        FBL_DataBaseFile* records = table.GetRecordFile();
        for (uint32_t r = 1; r <= kRecords; ++r) records->EnsureBit(r, true);
        records->SetRecordCount(kRecords);
        records->SetMaxRecordID(kRecords);
        table.WriteHeader();
        side.reset(new FBL_TableIndexSide(field, "T"));
    }
    ~Engine() { field->GetDescriptor()->mIndex.Free(); }
    FBL_SXUnique* Fresh() {
        if (FBL_SecondaryIndex* old = field->GetIndex()) {
            while (old->IsOpen()) old->Close();
            old->Delete();
        }
        auto* index = new FBL_SXUnique(db.CreateTempFile(false), FBL_SecondaryIndex::MakeFileID(1, 1), field);
        index->SetTable(side.get());
        field->GetDescriptor()->mIndex.Take(index);
        return index;
    }

    Caches caches;
    fbl_test::TestDataBase db;
    fbl_test::TestObject object;
    fbl_test::TestTable table;
    FBL_BaseField* field = nullptr;
    std::unique_ptr<FBL_TableIndexSide> side;
};

Engine& E() {
    static Engine engine;
    return engine;
}

struct Lite : SQLitePeer {
    Lite() : SQLitePeer("bench-build.sqlite", kCacheSize) {
        Exec("CREATE TABLE t(k INTEGER)");
        Transaction load(*this);
        sqlite3_stmt* s = Prepare("INSERT INTO t(k) VALUES(?)");
        for (uint32_t v : Values()) {
            sqlite3_bind_int64(s, 1, v);
            Done(s);
        }
        sqlite3_finalize(s);
    }
};

Lite& L() {
    static Lite lite;
    return lite;
}

void BM_Index_Build1M(benchmark::State& state) {
    Engine& e = E();
    for (auto _ : state) {
        FBL_SXUnique* index = e.Fresh();
        index->Open();
        if (index->GetKeyCount() != kRecords) state.SkipWithError("the build missed records");
        index->Close();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_Index_BuildSlowPath1M(benchmark::State& state) {
    Engine& e = E();
    e.side->SetSlowPath(true);
    for (auto _ : state) {
        FBL_SXUnique* index = e.Fresh();
        index->Open();
        index->Close();
    }
    e.side->SetSlowPath(false);
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_Index_KeyByKey1M(benchmark::State& state) {
    Engine& e = E();
    for (auto _ : state) {
        FBL_SXUnique* index = e.Fresh();
        index->SetTable(nullptr);
        index->Create();
        index->Open();
        for (uint32_t r = 1; r <= kRecords; ++r) {
            e.field->PutValue(&Values()[r - 1]);
            index->InsertKey(r);
        }
        index->Close();
        index->SetTable(e.side.get());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_SQLite_CreateIndex1M(benchmark::State& state) {
    Lite& l = L();
    for (auto _ : state) {
        l.Exec("DROP INDEX IF EXISTS tk");
        l.Exec("CREATE UNIQUE INDEX tk ON t(k)");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

// ---- String(40)

// Random texts of 8 to 40 lower-case letters (as the field benchmark's).
const std::vector<std::string>& Texts() {
    static const std::vector<std::string> texts = [] {
        std::mt19937 rng(11);
        std::vector<std::string> out(kRecords);
        for (std::string& t : out) {
            t.assign(8 + rng() % 33, 'a');
            for (char& c : t) c = static_cast<char>('a' + rng() % 26);
        }
        return out;
    }();
    return texts;
}

// A table of the texts in a String(40) field, the table's side of its index
// set as a database's table sets it.
struct StringEngine {
    StringEngine()
        : db("bench-build-str", fbl::kHostByteOrder), object(1, 1, &db), table(&db, 2, fbl::kUserTable) {
        table.Open();
        FBL_DataBaseFile* records = table.GetRecordFile();
        for (uint32_t r = 1; r <= kRecords; ++r) records->EnsureBit(r, true);
        records->SetRecordCount(kRecords);
        records->SetMaxRecordID(kRecords);
        table.WriteHeader();
        field = table.Add(new BF_STRING("s", 40), &object);
        field->SetFlags(fbl::kFieldIndexed, false);
        for (uint32_t r = 1; r <= kRecords; ++r) {
            field->SetString(Texts()[r - 1].c_str());
            field->SaveRecord(r);
        }
        field->Flush();
        side.reset(new FBL_TableIndexSide(field, "T"));
        field->SetIndexTable(side.get());
    }
    // The index built again from the stored values.
    FBL_SecondaryIndex* Build() {
        field->RebuildIndex();
        return field->GetIndex();
    }

    Caches caches;
    fbl_test::TestDataBase db;
    fbl_test::TestObject object;
    fbl_test::TestTable table;
    BF_STRING* field = nullptr;
    std::unique_ptr<FBL_TableIndexSide> side;
};

StringEngine& SE() {
    static StringEngine engine;
    return engine;
}

struct StringLite : SQLitePeer {
    StringLite() : SQLitePeer("bench-build-str.sqlite", kCacheSize) {
        Exec("CREATE TABLE t(v TEXT)");
        Transaction load(*this);
        sqlite3_stmt* s = Prepare("INSERT INTO t(rowid, v) VALUES(?, ?)");
        for (uint32_t r = 1; r <= kRecords; ++r) {
            const std::string& t = Texts()[r - 1];
            sqlite3_bind_int64(s, 1, r);
            sqlite3_bind_text(s, 2, t.data(), int(t.size()), SQLITE_STATIC);
            Done(s);
        }
        sqlite3_finalize(s);
    }
};

StringLite& SL() {
    static StringLite lite;
    return lite;
}

void BM_Index_StringBuild1M(benchmark::State& state) {
    StringEngine& e = SE();
    for (auto _ : state) {
        FBL_SecondaryIndex* index = e.Build();
        if (!index || index->GetKeyCount() != kRecords) state.SkipWithError("the build missed records");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_SQLite_CreateTextIndex1M(benchmark::State& state) {
    StringLite& l = SL();
    for (auto _ : state) {
        l.Exec("DROP INDEX IF EXISTS tv");
        l.Exec("CREATE INDEX tv ON t(v)");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

} // namespace

BENCHMARK(BM_Index_Build1M)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Index_BuildSlowPath1M)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Index_KeyByKey1M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLite_CreateIndex1M)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Index_StringBuild1M)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SQLite_CreateTextIndex1M)->Unit(benchmark::kMillisecond)->Iterations(3);
