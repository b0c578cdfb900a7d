// VarChar values (a VarChar file and its reference file in a data file,
// through the block cache) beside SQLite (a table t(id INTEGER PRIMARY KEY,
// v TEXT)), on the same 1,000,000 values of 0-200 bytes, both with the same
// 32 MB cache and their files on disk without syncing (the peer's set-up:
// bench/SQLitePeer.h; each phase is one transaction):
//   write in order  ours: WriteValue for records 1 .. N, then a flush;
//                   SQLite: INSERT of (id, v).
//   read in order   ours: ReadValue of every record into a buffer; SQLite:
//   read random     SELECT v ... WHERE id = ?, the bytes taken.
//   update 10 %     ours: WriteValue of a random tenth to new lengths, then
//                   a flush; SQLite: UPDATE ... SET v = ? WHERE id = ?.
// Each phase is one iteration; the file sizes are reported as counters.
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/SQLitePeer.h"
#include "core/FBL_Cache.h"
#include "core/FBL_DataFile.h"
#include "fields/varchar/FBL_VarCharFile.h"
#include "tests/support/DataFiles.h"
#include "tests/support/TempFolder.h"

namespace {

// Writes, reads and partly rewrites a million variable-length values in a VarChar file and in a
// SQLite table, timing each phase on both. The benchmarks share one Setup, made by the first of
// them that calls S(), which holds the generated values, the caches and both stores. Data written
// by one benchmark is what the later ones read and update, so they depend on their registration
// order. A value is not stored by itself: it is a slice of a small shared pool chosen by record
// number, with its length kept in a separate vector.
constexpr uint32_t kRecords = 1000000;
constexpr uint32_t kMaxLength = 200;
constexpr uint32_t kCacheSize = 32 * 1024 * 1024;
// The two ids must differ, because both embedded files are created in the same data file.
constexpr uint64_t kValueID = 0x0000000100140002ull;
constexpr uint64_t kRefID = 0x0000000100150002ull;

// Takes the place of a real table for the VarChar file: it reports the full range of records as
// live from the start, even before their values are written.
class AllLive : public FBL_VarCharTable {
public:
    uint32_t GetMaxRecordID() override { return kRecords; }
    bool IsRecordLive(uint32_t) override { return true; }
};

struct Values {
    Values() {
        std::mt19937 rng(11);
        lengths.resize(kRecords);
        // The modulus is 201, so lengths run from 0 to 200 with both ends included; empty values
        // do occur.
        for (uint32_t& l : lengths) l = rng() % (kMaxLength + 1);
        // Printable bytes, so that the TEXT column holds text.
        pool.resize(kMaxLength * 64);
        // The pool has 200 * 64 = 12,800 bytes and Bytes() starts at most at 12,599, so a slice of
        // up to 200 bytes stays inside it. Record 1000 starts at 37,000 mod 12,600 = 11,800.
        // Slices have no terminator, so the length must travel with the pointer.
        for (char& c : pool) c = static_cast<char>('a' + rng() % 26);
        order.resize(kRecords);
        std::iota(order.begin(), order.end(), 1u);
        std::shuffle(order.begin(), order.end(), rng);
        // A prefix of a permutation, so the 100,000 records to update are distinct and none is
        // written twice in that phase.
        updates.assign(order.begin(), order.begin() + kRecords / 10);
        newLengths.resize(updates.size());
        for (uint32_t& l : newLengths) l = rng() % (kMaxLength + 1);
    }
    // The bytes of record r's value.
    const char* Bytes(uint32_t r) const { return pool.data() + (r * 37u) % (pool.size() - kMaxLength); }

    // Indexed by record number minus one, while order and updates hold the 1-based numbers
    // themselves.
    std::vector<uint32_t> lengths;
    std::string pool;
    std::vector<uint32_t> order;
    std::vector<uint32_t> updates;
    // Parallel to updates: entry i is the new length of record updates[i].
    std::vector<uint32_t> newLengths;
};

uint64_t FileSize(const std::string& path) {
    struct stat st;
    // A file that can't be examined counts as 0 bytes, so a missing file shows up as a zero
    // counter and doesn't stop the run.
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

struct Setup {
    Setup() {
        // The reference file is created and opened first, then handed to the value file before
        // that one is created and opened in turn.
        ref.reset(new FBL_EmbededFile(data.file.get(), kRefID));
        ref->Create();
        ref->Open();
        file.reset(new FBL_VarCharFile(data.file.get(), kValueID, kMaxLength, &table));
        file->SetReferenceFile(ref.get());
        file->Create();
        file->Open();
        peer.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    }
    ~Setup() {
        // Closes in the reverse order of opening. The resets are explicit because members are
        // destroyed only after this body, and the data file object has to be gone before its path
        // is unlinked.
        file->Close();
        file.reset();
        ref->Close();
        ref.reset();
        data.file.reset();
        unlink(data.path.c_str());
    }
    void Exec(const char* sql) { peer.Exec(sql); }
    sqlite3_stmt* Prepare(const char* sql) { return peer.Prepare(sql); }
    // Goes from the two embedded files to the data file that contains them. The write and update
    // phases call it inside the timed loop, as the counterpart of SQLite's COMMIT.
    void Flush() {
        file->Flush();
        ref->Flush();
        data.file->Flush();
    }
    // Reports both sizes whichever side has just run. After our write phase the SQLite table is
    // still empty, so compare the sizes given by the second benchmark of a pair.
    void Sizes(benchmark::State& state) {
        state.counters["varchar_bytes"] = double(FileSize(data.path));
        state.counters["sqlite_bytes"] = double(peer.FileBytes());
    }

    // The order of these members matters: the caches come before the data file that needs them,
    // and the table before the VarChar file that keeps working with its address.
    fbl_test::EngineCaches caches{kCacheSize};
    fbl_test::OpenDataFile data{"bench-varchar.dat", 32768, 0};
    Values values;
    AllLive table;
    SQLitePeer peer{"bench-varchar.sqlite", kCacheSize};
    std::unique_ptr<FBL_EmbededFile> ref;
    std::unique_ptr<FBL_VarCharFile> file;
};

Setup& S() {
    static Setup setup;
    return setup;
}

void BM_VarChar_WriteInOrder(benchmark::State& state) {
    Setup& s = S();
    for (auto _ : state) {
        for (uint32_t r = 1; r <= kRecords; ++r) s.file->WriteValue(r, s.values.Bytes(r), s.values.lengths[r - 1]);
        s.Flush();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
    s.Sizes(state);
}

void BM_SQLite_WriteInOrder(benchmark::State& state) {
    Setup& s = S();
    for (auto _ : state) {
        sqlite3_stmt* st = s.Prepare("INSERT INTO t(id, v) VALUES(?, ?)");
        s.Exec("BEGIN");
        for (uint32_t r = 1; r <= kRecords; ++r) {
            sqlite3_bind_int(st, 1, int(r));
            // The byte count is passed because the slice has no terminator, and SQLITE_STATIC is
            // valid because the pool lives as long as the Setup.
            sqlite3_bind_text(st, 2, s.values.Bytes(r), int(s.values.lengths[r - 1]), SQLITE_STATIC);
            if (sqlite3_step(st) != SQLITE_DONE) std::abort();
            sqlite3_reset(st);
        }
        s.Exec("COMMIT");
        sqlite3_finalize(st);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
    s.Sizes(state);
}

// Works for any sequence of record numbers, so one function serves both read orders. The sum gives
// the caller a result to keep, so that the reads can't be optimized away.
template <typename Records>
uint64_t ReadVarChar(Setup& s, const Records& records) {
    char buffer[kMaxLength];
    uint64_t sum = 0;
    for (uint32_t r : records) sum += s.file->ReadValue(r, buffer, kMaxLength);
    return sum;
}

template <typename Records>
uint64_t ReadSQLite(Setup& s, const Records& records) {
    sqlite3_stmt* st = s.Prepare("SELECT v FROM t WHERE id = ?");
    uint64_t sum = 0;
    s.Exec("BEGIN");
    for (uint32_t r : records) {
        sqlite3_bind_int(st, 1, int(r));
        // An id without a row ends the process here, so this read can't be run by itself through a
        // benchmark filter: the SQLite write phase must come first.
        if (sqlite3_step(st) != SQLITE_ROW) std::abort();
        // The pointer is not used, but the call makes SQLite produce the value as text before its
        // byte count is asked for.
        sqlite3_column_text(st, 0);
        sum += uint64_t(sqlite3_column_bytes(st, 0));
        sqlite3_reset(st);
    }
    s.Exec("COMMIT");
    sqlite3_finalize(st);
    return sum;
}

std::vector<uint32_t> InOrder() {
    std::vector<uint32_t> v(kRecords);
    std::iota(v.begin(), v.end(), 1u);
    return v;
}

void BM_VarChar_ReadInOrder(benchmark::State& state) {
    Setup& s = S();
    // Built before the loop, so that filling the list isn't timed.
    std::vector<uint32_t> records = InOrder();
    for (auto _ : state) benchmark::DoNotOptimize(ReadVarChar(s, records));
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_SQLite_ReadInOrder(benchmark::State& state) {
    Setup& s = S();
    std::vector<uint32_t> records = InOrder();
    for (auto _ : state) benchmark::DoNotOptimize(ReadSQLite(s, records));
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_VarChar_ReadRandom(benchmark::State& state) {
    Setup& s = S();
    // The order is a permutation of the record numbers, so this reads the same values as the
    // in-order phase, and only the access pattern differs.
    for (auto _ : state) benchmark::DoNotOptimize(ReadVarChar(s, s.values.order));
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_SQLite_ReadRandom(benchmark::State& state) {
    Setup& s = S();
    for (auto _ : state) benchmark::DoNotOptimize(ReadSQLite(s, s.values.order));
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_VarChar_Update10Percent(benchmark::State& state) {
    Setup& s = S();
    const Values& v = s.values;
    for (auto _ : state) {
        // Passing r + 1 to Bytes() shifts the slice by 37 bytes, so the content changes as well as
        // the length: record 1000 moves from offset 11,800 to 11,837. The last record is no
        // special case, since the offset wraps.
        for (size_t i = 0; i < v.updates.size(); ++i)
            s.file->WriteValue(v.updates[i], v.Bytes(v.updates[i] + 1), v.newLengths[i]);
        s.Flush();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(v.updates.size()));
    s.Sizes(state);
}

void BM_SQLite_Update10Percent(benchmark::State& state) {
    Setup& s = S();
    const Values& v = s.values;
    for (auto _ : state) {
        sqlite3_stmt* st = s.Prepare("UPDATE t SET v = ? WHERE id = ?");
        s.Exec("BEGIN");
        for (size_t i = 0; i < v.updates.size(); ++i) {
            sqlite3_bind_text(st, 1, v.Bytes(v.updates[i] + 1), int(v.newLengths[i]), SQLITE_STATIC);
            sqlite3_bind_int(st, 2, int(v.updates[i]));
            // An UPDATE that matches no row also ends with SQLITE_DONE, so this check catches
            // errors but not missing records.
            if (sqlite3_step(st) != SQLITE_DONE) std::abort();
            sqlite3_reset(st);
        }
        s.Exec("COMMIT");
        sqlite3_finalize(st);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(v.updates.size()));
    s.Sizes(state);
}

} // namespace

// In phase order: each phase works on what the one before left.
BENCHMARK(BM_VarChar_WriteInOrder)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
// Must stay at one iteration: a second would insert the same primary keys, and the failed step
// would abort the process. Real time is used so that waiting for the disk counts.
BENCHMARK(BM_SQLite_WriteInOrder)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
// Reading leaves the stored values as they are, so this phase can be repeated.
BENCHMARK(BM_VarChar_ReadInOrder)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_ReadInOrder)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VarChar_ReadRandom)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_ReadRandom)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
// The updates come last, so the reads above see the lengths first written.
BENCHMARK(BM_VarChar_Update10Percent)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Update10Percent)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
