// The Boolean field's value search on 1,000,000 records (every third TRUE,
// 1% deleted) beside SQLite and a floor, with the same 32 MB cache for the
// engine and SQLite (the peer's set-up: bench/SQLitePeer.h). Each side makes
// the answer as a set of records: ours FindBoolValue, a bit set (then its
// count); SQLite the rowids of "b = ?" from an index on an INTEGER column,
// into a vector (whose size is the count), in one transaction; the floor a
// byte-per-record loop over arrays in memory into a bit set. And the
// date-time text conversions beside sscanf/snprintf and SQLite's strftime.
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/SQLitePeer.h"
#include "core/FBL_Cache.h"
#include "core/FBL_DateFormat.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/sets/FBL_BitSetFileLoad.h"
#include "fields/types/BF_Boolean.h"
#include "fields/types/BF_Date.h"
#include "fields/types/FBL_FieldClasses.h"
#include "tests/support/FieldDoubles.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr uint32_t kRecords = 1000000;
constexpr uint32_t kCacheSize = 32u << 20;

bool ValueOf(uint32_t r) { return r % 3 == 0; }
bool IsLive(uint32_t r) { return r % 100 != 7; }

struct BooleanSetup {
    BooleanSetup() : caches(kCacheSize), db("bench-bool", fbl::kHostByteOrder), object(3, 50, &db) {
        RegisterFieldClasses();
        table = std::make_unique<fbl_test::TestTable>(&db, 3, fbl::kUserTable);
        table->Open();
        field = table->Add(new BF_BOOL("b"), &object);
        // The bits are stored whole, as a table that adds many records
        // leaves them.
        FBL_BitSet values(kRecords), live(kRecords);
        uint32_t count = 0;
        for (uint32_t r = 1; r <= kRecords; ++r) {
            if (ValueOf(r)) values.Append(r);
            if (IsLive(r)) {
                live.Append(r);
                ++count;
            }
        }
        FBL_StoreBitSet(*static_cast<FBL_BitSetFile*>(field->GetValueFile()), values);
        FBL_DataBaseFile* records = table->GetRecordFile();
        records->SetMaxRecordID(kRecords);
        records->SetRecordCount(count);
        table->WriteHeader();
        FBL_BitSet image(kRecords);
        image.Union(live);
        // The record file's bits lie behind its 8-byte header.
        std::vector<uint8_t> bytes(image.GetBits(), image.GetBits() + (kRecords + 7) / 8);
        records->SetPosition(8);
        records->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    ~BooleanSetup() {
        field->CloseStorageFiles();
        table.reset();
    }
    fbl_test::EngineCaches caches;
    fbl_test::TestDataBase db;
    fbl_test::TestObject object;
    std::unique_ptr<fbl_test::TestTable> table;
    BF_BOOL* field = nullptr;
};

void BM_BoolFindValue(benchmark::State& state) {
    BooleanSetup s;
    const uint8_t wanted = static_cast<uint8_t>(state.range(0));
    uint32_t found = 0;
    for (auto _ : state) {
        std::unique_ptr<FBL_BitSet> set(s.field->FindBoolValue(&wanted));
        found = set->GetCount();
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = found;
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}
BENCHMARK(BM_BoolFindValue)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_SQLiteFindValue(benchmark::State& state) {
    SQLitePeer peer("bench-bool.sqlite", kCacheSize);
    peer.Exec("CREATE TABLE t(b INTEGER)");
    {
        SQLitePeer::Transaction load(peer);
        sqlite3_stmt* insert = peer.Prepare("INSERT INTO t(rowid, b) VALUES(?, ?)");
        for (uint32_t r = 1; r <= kRecords; ++r) {
            if (!IsLive(r)) continue;
            sqlite3_bind_int(insert, 1, static_cast<int>(r));
            sqlite3_bind_int(insert, 2, ValueOf(r) ? 1 : 0);
            peer.Done(insert);
        }
        sqlite3_finalize(insert);
        peer.Exec("CREATE INDEX tb ON t(b)");
    }
    sqlite3_stmt* select = peer.Prepare("SELECT rowid FROM t WHERE b = ?");
    std::vector<uint32_t> ids;
    for (auto _ : state) {
        SQLitePeer::Transaction phase(peer);
        ids.clear();
        sqlite3_bind_int(select, 1, static_cast<int>(state.range(0)));
        while (sqlite3_step(select) == SQLITE_ROW) ids.push_back(static_cast<uint32_t>(sqlite3_column_int(select, 0)));
        sqlite3_reset(select);
        benchmark::DoNotOptimize(ids.data());
    }
    state.counters["found"] = static_cast<double>(ids.size());
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
    sqlite3_finalize(select);
}
BENCHMARK(BM_SQLiteFindValue)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The floor: one byte per record, compared into a bit set.
void BM_FloorByteLoop(benchmark::State& state) {
    std::vector<uint8_t> values(kRecords + 1), live(kRecords + 1);
    for (uint32_t r = 1; r <= kRecords; ++r) {
        values[r] = ValueOf(r);
        live[r] = IsLive(r);
    }
    const uint8_t wanted = static_cast<uint8_t>(state.range(0));
    for (auto _ : state) {
        FBL_BitSet set(kRecords);
        for (uint32_t r = 1; r <= kRecords; ++r)
            if (live[r] && values[r] == wanted) set.Append(r);
        benchmark::DoNotOptimize(set.GetBits());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}
BENCHMARK(BM_FloorByteLoop)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// ---- date-time text ----

constexpr uint32_t kTexts = 100000;

std::vector<std::string> DateTimeTexts() {
    std::vector<std::string> texts;
    for (uint32_t i = 0; i < kTexts; ++i) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%02u/%02u/%04u %02u:%02u:%02u", 1 + i % 12, 1 + i % 28, 1900 + i % 200,
                      i % 24, i % 60, (i * 7) % 60);
        texts.push_back(buffer);
    }
    return texts;
}

void BM_DateTimeTextRoundTrip(benchmark::State& state) {
    std::vector<std::string> texts = DateTimeTexts();
    const DateFormatRecord format = {kDateOrderMDY, '/', ':', 1900, 2000, 20};
    char out[32];
    for (auto _ : state) {
        for (const std::string& t : texts) {
            uint8_t value[8];
            fbl::DateTimeFromText(value, fbl::kTypeDateTime, t.c_str(), &format);
            fbl::DateTimeToText(value, fbl::kTypeDateTime, out, sizeof out, &format);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kTexts);
}
BENCHMARK(BM_DateTimeTextRoundTrip)->Unit(benchmark::kMillisecond);

// The floor: the C library's scan and print of the same fields.
void BM_FloorScanfPrintf(benchmark::State& state) {
    std::vector<std::string> texts = DateTimeTexts();
    char out[32];
    for (auto _ : state) {
        for (const std::string& t : texts) {
            unsigned m = 0, d = 0, y = 0, h = 0, mi = 0, s = 0;
            char c;
            std::sscanf(t.c_str(), "%u%c%u%c%u%c%u%c%u%c%u", &m, &c, &d, &c, &y, &c, &h, &c, &mi, &c, &s);
            std::snprintf(out, sizeof out, "%.2u/%.2u/%.4u %.2u:%.2u:%.2u", m, d, y, h, mi, s);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kTexts);
}
BENCHMARK(BM_FloorScanfPrintf)->Unit(benchmark::kMillisecond);

// SQLite reading the same texts (in its own ISO form) and formatting them.
void BM_SQLiteStrftime(benchmark::State& state) {
    std::vector<std::string> texts;
    for (const std::string& t : DateTimeTexts())
        texts.push_back(t.substr(6, 4) + "-" + t.substr(0, 2) + "-" + t.substr(3, 2) + " " + t.substr(11));
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT strftime('%m/%d/%Y %H:%M:%S', ?)", -1, &st, 0);
    for (auto _ : state) {
        for (const std::string& t : texts) {
            sqlite3_bind_text(st, 1, t.c_str(), static_cast<int>(t.size()), SQLITE_STATIC);
            sqlite3_step(st);
            benchmark::DoNotOptimize(sqlite3_column_text(st, 0));
            sqlite3_reset(st);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kTexts);
    sqlite3_finalize(st);
    sqlite3_close(db);
}
BENCHMARK(BM_SQLiteStrftime)->Unit(benchmark::kMillisecond);

} // namespace
