// The indexed table beside SQLite on the same work: 1,000,000 records of
// four fields (a Unique ULong, an Indexed Long, an Indexed String of 20 and
// a Double) added, 10 % of them updated on the Indexed Long, 10 % (other
// records) deleted, then every remaining record walked with all four values
// read. SQLite: a table of the same columns (the ULong column UNIQUE,
// indexes on the Long and String columns), a prepared statement per phase,
// one transaction per phase, UPDATE and DELETE by rowid, the walk a SELECT
// of all columns. Both keep their files on disk without syncing; each side
// has a 256 MB cache.
//
// The phases run in order on one table per side (each phase needs the one
// before it). The SQLite phase of each pair reports `ours_per_sqlite`, our
// time over its time: below 1 we are faster.
//
// The table writes its record-file header (8 bytes) on every add; the
// HeaderWrite benchmark times 1,000,000 of those writes alone on a record
// file of the same size (share_of_add: its time over the add phase's).
// AddIndexesHeldOpen repeats the add on a new table whose three indexes the
// caller holds open, which shows the share of the add that goes into
// opening and closing an index for every key.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/SQLitePeer.h"
#include "core/FBL_ByteOrder.h"
#include "core/FBL_DataBaseFile.h"
#include "database/FBL_DataBase.h"
#include "database/FBL_IndexedTable.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/types/BF_Numeric.h"
#include "fields/types/BF_String.h"
#include "fields/types/FBL_FieldClasses.h"
#include "tests/database/BareDataBase.h"
#include "tests/support/DataFiles.h"
#include "tests/support/FieldDoubles.h"
#include "tests/support/TempFolder.h"

namespace {

// 1,000,000 records; BENCH_TABLE_RECORDS sets another count (a quick run,
// or the growth of the cost with the table's size).
uint32_t RecordCount() {
    const char* text = std::getenv("BENCH_TABLE_RECORDS");
    const unsigned long count = text ? std::strtoul(text, nullptr, 10) : 0;
    return count >= 10 && count <= 100000000 ? static_cast<uint32_t>(count) : 1000000;
}

const uint32_t kRecords = RecordCount();
constexpr uint32_t kCacheSize = 256u << 20;

// The values of the records, and the two disjoint sets of record numbers
// (1-based, in a random order) that the update and the delete touch.
struct Work {
    Work() {
        std::mt19937 rng(35);
        unique.resize(kRecords);
        std::iota(unique.begin(), unique.end(), 1u);
        std::shuffle(unique.begin(), unique.end(), rng);
        for (uint32_t& u : unique) u = u * 2654435761u;  // distinct: the multiplier is odd
        number.resize(kRecords);
        text.resize(kRecords);
        real.resize(kRecords);
        for (uint32_t i = 0; i < kRecords; ++i) {
            number[i] = static_cast<int32_t>(rng() % 100000) - 50000;
            text[i].resize(4 + rng() % 17);
            for (char& c : text[i]) c = static_cast<char>('a' + rng() % 26);
            real[i] = static_cast<double>(rng()) / 7.0;
        }
        std::vector<uint32_t> ids(kRecords);
        std::iota(ids.begin(), ids.end(), 1u);
        std::shuffle(ids.begin(), ids.end(), rng);
        updated.assign(ids.begin(), ids.begin() + kRecords / 10);
        deleted.assign(ids.begin() + kRecords / 10, ids.begin() + kRecords / 5);
        newNumber.resize(updated.size());
        for (int32_t& n : newNumber) n = static_cast<int32_t>(rng() % 100000) - 50000;
    }
    std::vector<uint32_t> unique;
    std::vector<int32_t> number;
    std::vector<std::string> text;
    std::vector<double> real;
    std::vector<uint32_t> updated;
    std::vector<int32_t> newNumber;
    std::vector<uint32_t> deleted;
};

const Work& W() {
    static const Work work;
    return work;
}

// Our time of each phase, for the ratio the SQLite phase reports.
std::map<std::string, double>& OurSeconds() {
    static std::map<std::string, double> seconds;
    return seconds;
}

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void Report(benchmark::State& state, const char* phase, double seconds, int64_t items, bool ours) {
    state.SetIterationTime(seconds);
    state.SetItemsProcessed(items);
    if (ours) {
        OurSeconds()[phase] = seconds;
    } else {
        auto it = OurSeconds().find(phase);
        if (it != OurSeconds().end()) state.counters["ours_per_sqlite"] = it->second / seconds;
    }
}

// ---- the engine ----

using BenchDataBase = fbl_test::BareDataBase;

constexpr uint64_t kTableFileID = fbl::FieldFileID(uint64_t{5} << 32, fbl::kUserTable, 0);

// One set of engine caches per process, made before the first database.
fbl_test::EngineCaches& Caches() {
    static fbl_test::EngineCaches caches{kCacheSize};
    return caches;
}

// A database of storage mode 3 (data and index files apart, as a user's
// database) in the machine's byte order, its table of four fields.
struct Engine {
    explicit Engine(const char* name) {
        Caches();
        RegisterFieldClasses();
        spec = fbl_test::SpecIn(name);
        db.Create(spec, 32768, 3, fbl::kHostByteOrder);
        object.reset(new fbl_test::TestObject(5, 0, &db));
        table.reset(new FBL_IndexedTable(&db, kTableFileID));
        unique = Attach(new BF_ULONG("u", fbl::kFieldUnique));
        number = Attach(new BF_LONG("l", fbl::kFieldIndexed));
        text = Attach(new BF_STRING("s", 20, fbl::kFieldIndexed));
        real = Attach(new BF_DOUBLE("d"));
        table->Init();
    }
    template <class F>
    F* Attach(F* f) {
        f->SetOwnerObject(object.get());
        f->AttachToTable(table.get());
        return f;
    }

    FBL_FileSpec spec;
    BenchDataBase db;
    std::unique_ptr<fbl_test::TestObject> object;
    std::unique_ptr<FBL_IndexedTable> table;
    BF_ULONG* unique = nullptr;
    BF_LONG* number = nullptr;
    BF_STRING* text = nullptr;
    BF_DOUBLE* real = nullptr;
};

Engine& E() {
    static Engine engine("bench-table.oxd");
    return engine;
}

// The add; with holdIndexes the caller keeps the three indexes open around
// it, so that each key goes in without an open and a close of its index
// (each of which writes back the index file's changed blocks).
void Add(Engine& e, benchmark::State& state, bool holdIndexes) {
    const Work& w = W();
    FBL_BaseField* indexed[] = {e.unique, e.number, e.text};
    if (holdIndexes)
        for (FBL_BaseField* f : indexed) f->GetIndex()->Open();
    for (uint32_t i = 0; i < kRecords; ++i) {
        e.unique->PutValue(&w.unique[i]);
        e.number->PutValue(&w.number[i]);
        e.text->SetString(w.text[i].c_str());
        e.real->PutValue(&w.real[i]);
        if (e.table->AddRecord(true) != i + 1) state.SkipWithError("a record id out of order");
    }
    if (holdIndexes)
        for (FBL_BaseField* f : indexed) f->GetIndex()->Close();
    e.table->Flush();
}

void BM_Table_Add(benchmark::State& state) {
    for (auto _ : state) {
        Engine& e = E();
        Clock::time_point start = Clock::now();
        Add(e, state, false);
        Report(state, "add", Since(start), kRecords, true);
    }
}

void BM_Table_AddIndexesHeldOpen(benchmark::State& state) {
    for (auto _ : state) {
        Engine e("bench-table-held.oxd");
        Clock::time_point start = Clock::now();
        Add(e, state, true);
        double seconds = Since(start);
        state.SetIterationTime(seconds);
        state.SetItemsProcessed(kRecords);
        auto it = OurSeconds().find("add");
        if (it != OurSeconds().end()) state.counters["share_of_add"] = seconds / it->second;
    }
}

void BM_Table_Update(benchmark::State& state) {
    for (auto _ : state) {
        const Work& w = W();
        Engine& e = E();
        Clock::time_point start = Clock::now();
        for (size_t i = 0; i < w.updated.size(); ++i) {
            e.table->GoToRecord(w.updated[i]);
            e.number->PutValue(&w.newNumber[i]);
            e.table->UpdateRecord(true);
        }
        e.table->Flush();
        Report(state, "update", Since(start), static_cast<int64_t>(w.updated.size()), true);
    }
}

void BM_Table_Delete(benchmark::State& state) {
    for (auto _ : state) {
        const Work& w = W();
        Engine& e = E();
        Clock::time_point start = Clock::now();
        for (uint32_t r : w.deleted) {
            e.table->GoToRecord(r);
            e.table->DeleteRecord(false);
        }
        e.table->Flush();
        Report(state, "delete", Since(start), static_cast<int64_t>(w.deleted.size()), true);
    }
}

void BM_Table_Walk(benchmark::State& state) {
    for (auto _ : state) {
        Engine& e = E();
        Clock::time_point start = Clock::now();
        uint64_t sum = 0;
        int64_t rows = 0;
        // Moving to a record loads every field's value.
        for (bool on = e.table->FirstRecord(); on; on = e.table->NextRecord()) {
            sum += e.unique->GetUnsigned();
            sum += static_cast<uint32_t>(e.number->GetSigned());
            const char* t = e.text->GetString();
            sum += static_cast<unsigned char>(t[0]) + std::strlen(t);
            sum += static_cast<uint64_t>(e.real->GetDouble());
            ++rows;
        }
        benchmark::DoNotOptimize(sum);
        if (rows != kRecords - static_cast<int64_t>(W().deleted.size())) state.SkipWithError("records missing");
        Report(state, "walk", Since(start), rows, true);
    }
}

// The record-file header as the add writes it (the counters, 8 bytes at
// offset 0), 1,000,000 times, on a record file of 1,000,000 live bits.
void BM_Table_HeaderWrite(benchmark::State& state) {
    for (auto _ : state) {
        // A record file of its own in the table's database (one set of
        // engine caches per process).
        BenchDataBase& db = E().db;
        FBL_DataBaseFile* file = db.OpenSharedFile(fbl::FieldFileID(uint64_t{6} << 32, fbl::kUserTable, 0));
        file->Create();
        file->Open();
        for (uint32_t r = 1; r <= kRecords; ++r) file->EnsureBit(r, true);
        Clock::time_point start = Clock::now();
        uint8_t header[8];
        for (uint32_t r = 1; r <= kRecords; ++r) {
            fbl::Store32(header, r, false);
            fbl::Store32(header + 4, r, false);
            file->SetPosition(0);
            file->Write(header, 8);
        }
        double seconds = Since(start);
        file->Close();
        file->Delete();
        db.ReleaseSharedFile(file);
        state.SetIterationTime(seconds);
        state.SetItemsProcessed(kRecords);
        auto it = OurSeconds().find("add");
        if (it != OurSeconds().end()) state.counters["share_of_add"] = seconds / it->second;
    }
}

// ---- SQLite ----

struct Lite {
    Lite() : peer("bench-table.sqlite", kCacheSize) {
        peer.Exec("CREATE TABLE t(u INTEGER UNIQUE, l INTEGER, s TEXT, d REAL)");
        peer.Exec("CREATE INDEX tl ON t(l)");
        peer.Exec("CREATE INDEX ts ON t(s)");
    }
    SQLitePeer peer;
};

Lite& L() {
    static Lite lite;
    return lite;
}

void Step(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) std::abort();
    sqlite3_reset(s);
}

void BM_SQLite_Add(benchmark::State& state) {
    for (auto _ : state) {
        const Work& w = W();
        Lite& l = L();
        Clock::time_point start = Clock::now();
        l.peer.Exec("BEGIN");
        sqlite3_stmt* s = l.peer.Prepare("INSERT INTO t(u, l, s, d) VALUES(?, ?, ?, ?)");
        // Rowids 1, 2, ... as our record ids.
        for (uint32_t i = 0; i < kRecords; ++i) {
            sqlite3_bind_int64(s, 1, w.unique[i]);
            sqlite3_bind_int(s, 2, w.number[i]);
            sqlite3_bind_text(s, 3, w.text[i].data(), static_cast<int>(w.text[i].size()), SQLITE_STATIC);
            sqlite3_bind_double(s, 4, w.real[i]);
            Step(s);
        }
        sqlite3_finalize(s);
        l.peer.Exec("COMMIT");
        Report(state, "add", Since(start), kRecords, false);
    }
}

void BM_SQLite_Update(benchmark::State& state) {
    for (auto _ : state) {
        const Work& w = W();
        Lite& l = L();
        Clock::time_point start = Clock::now();
        l.peer.Exec("BEGIN");
        sqlite3_stmt* s = l.peer.Prepare("UPDATE t SET l = ? WHERE rowid = ?");
        for (size_t i = 0; i < w.updated.size(); ++i) {
            sqlite3_bind_int(s, 1, w.newNumber[i]);
            sqlite3_bind_int64(s, 2, w.updated[i]);
            Step(s);
        }
        sqlite3_finalize(s);
        l.peer.Exec("COMMIT");
        Report(state, "update", Since(start), static_cast<int64_t>(w.updated.size()), false);
    }
}

void BM_SQLite_Delete(benchmark::State& state) {
    for (auto _ : state) {
        const Work& w = W();
        Lite& l = L();
        Clock::time_point start = Clock::now();
        l.peer.Exec("BEGIN");
        sqlite3_stmt* s = l.peer.Prepare("DELETE FROM t WHERE rowid = ?");
        for (uint32_t r : w.deleted) {
            sqlite3_bind_int64(s, 1, r);
            Step(s);
        }
        sqlite3_finalize(s);
        l.peer.Exec("COMMIT");
        Report(state, "delete", Since(start), static_cast<int64_t>(w.deleted.size()), false);
    }
}

void BM_SQLite_Walk(benchmark::State& state) {
    for (auto _ : state) {
        Lite& l = L();
        Clock::time_point start = Clock::now();
        l.peer.Exec("BEGIN");
        sqlite3_stmt* s = l.peer.Prepare("SELECT u, l, s, d FROM t");
        uint64_t sum = 0;
        int64_t rows = 0;
        while (sqlite3_step(s) == SQLITE_ROW) {
            sum += static_cast<uint64_t>(sqlite3_column_int64(s, 0));
            sum += static_cast<uint32_t>(sqlite3_column_int(s, 1));
            const unsigned char* text = sqlite3_column_text(s, 2);
            sum += text ? text[0] + static_cast<uint64_t>(sqlite3_column_bytes(s, 2)) : 0;
            sum += static_cast<uint64_t>(sqlite3_column_double(s, 3));
            ++rows;
        }
        sqlite3_finalize(s);
        l.peer.Exec("COMMIT");
        benchmark::DoNotOptimize(sum);
        if (rows != kRecords - static_cast<int64_t>(W().deleted.size())) state.SkipWithError("rows missing");
        Report(state, "walk", Since(start), rows, false);
    }
}

} // namespace

// Each pair in phase order: ours, then SQLite's (which reports the ratio).
BENCHMARK(BM_Table_Add)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Add)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table_Update)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Update)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table_Delete)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Delete)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table_Walk)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Walk)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table_AddIndexesHeldOpen)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table_HeaderWrite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
