// 100,000 text values of 1 to 10 KB written through the BLOB field and the
// Text field (each value written, then its record added) and read back
// (record loaded, value read whole), plain and compressed (zlib streams at
// the field's level, 9), and through a Text field of a database of the other
// byte order (every byte translated both ways), beside SQLite with the same
// values in a BLOB column (inserted in one transaction, read by rowid in
// another), plain and compressed by zlib at level 9 before the insert and
// inflated after the read. Both sides keep an 8 MB cache (the peer's set-up:
// bench/SQLitePeer.h) and flush once at the end of the writes. The counters
// give the bytes of the files each side leaves.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/SQLitePeer.h"
#include "core/FBL_ByteOrder.h"
#include "fields/types/BF_BLOB.h"
#include "fields/types/BF_Text.h"
#include "tests/support/DataFiles.h"
#include "tests/support/FieldDoubles.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr uint32_t kValues = 100000;
constexpr uint32_t kCacheBytes = 8u << 20;

// A pool of words; value i is a slice of it, 1,000 to 10,239 bytes long.
const std::string& TextPool() {
    static const std::string pool = [] {
        static const char* const kWords[] = {"record", "field", "value",  "table", "index", "the",   "of",
                                             "and",    "a",     "stored", "chain", "block", "page",  "engine",
                                             "query",  "text",  "number", "set",   "order", "cursor"};
        std::string s;
        uint32_t x = 12345;
        while (s.size() < (1u << 16) + 12000) {
            x = x * 1103515245u + 12345u;
            s += kWords[(x >> 16) % 20];
            s += (x >> 8) % 11 == 0 ? ".\n" : " ";
        }
        return s;
    }();
    return pool;
}

struct Slice {
    const char* bytes;
    uint32_t length;
};
Slice ValueOf(uint32_t i) {
    const std::string& pool = TextPool();
    uint32_t length = 1000 + (i * 2654435761u >> 8) % 9240;
    uint32_t at = (i * 7919u) % (1u << 16);
    return {pool.data() + at, length};
}

uint64_t FileBytes(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The field of a run: a BLOB or a Text field, its values compressed or not,
// in a database of the machine's byte order or the other one.
struct FieldRun {
    bool text;
    bool compressed;
    bool otherOrder;
};

void BM_Field(benchmark::State& state, FieldRun run) {
    const bool compressed = run.compressed;
    uint64_t fileBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fbl_test::EngineCaches caches(kCacheBytes);
        const std::string name = std::string("bench-blobfield") + (run.text ? "-text" : "") +
                                 (compressed ? "-zip" : "") + (run.otherOrder ? "-other" : "");
        {
            // Data files of 32 KB segments, as a database of large values has.
            const uint8_t order = !run.otherOrder            ? 0
                                  : fbl::kHostIsBigEndian   ? fbl::kLittleEndianMark
                                                            : fbl::kBigEndianMark;
            fbl_test::TestDataBase db(name, order, 32768);
            fbl_test::TestObject object(5, 50, &db);
            fbl_test::TestTable table(&db, 5, fbl::kUserTable);
            table.Open();
            BF_BLOB* field = run.text ? new BF_TEXT("text") : new BF_BLOB("text");
            if (compressed) field->SetFlags(fbl::kFieldCompressed, false);
            table.Add(field, &object);
            state.ResumeTiming();
            for (uint32_t i = 0; i < kValues; ++i) {
                Slice v = ValueOf(i);
                field->WriteData(v.bytes, v.length, 0);
                table.AddRecord();
            }
            db.Flush();
            std::vector<uint8_t> buffer(10240);
            uint64_t total = 0;
            for (uint32_t r = 1; r <= kValues; ++r) {
                table.GoToRecord(r);
                uint32_t n = field->GetDataLength();
                total += field->ReadData(buffer.data(), n, 0);
            }
            benchmark::DoNotOptimize(total);
            state.PauseTiming();
            db.Flush();
            fileBytes = FileBytes(db.data.path) + FileBytes(db.description.path) + FileBytes(db.temp.path);
        }
        for (const char* part : {"-desc.dat", "-data.dat", "-temp.dat"}) unlink(fbl_test::PathIn(name + part).c_str());
        state.ResumeTiming();
    }
    state.counters["file_bytes"] = static_cast<double>(fileBytes);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kValues * 2);
}

void BM_SQLite(benchmark::State& state, bool compressed) {
    uint64_t fileBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            SQLitePeer peer("bench-blobfield.sqlite", kCacheBytes);
            peer.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v BLOB)");
            sqlite3_stmt* insert = peer.Prepare("INSERT INTO t (id, v) VALUES (?, ?)");
            sqlite3_stmt* select = peer.Prepare("SELECT v FROM t WHERE id = ?");
            std::vector<uint8_t> packed(compressBound(10240));
            state.ResumeTiming();
            {
                SQLitePeer::Transaction phase(peer);
                for (uint32_t i = 0; i < kValues; ++i) {
                    Slice v = ValueOf(i);
                    sqlite3_bind_int64(insert, 1, i + 1);
                    if (compressed) {
                        uLongf n = packed.size();
                        if (compress2(packed.data(), &n, reinterpret_cast<const Bytef*>(v.bytes), v.length, 9) != Z_OK)
                            std::abort();
                        sqlite3_bind_blob(insert, 2, packed.data(), static_cast<int>(n), SQLITE_STATIC);
                    } else {
                        sqlite3_bind_blob(insert, 2, v.bytes, static_cast<int>(v.length), SQLITE_STATIC);
                    }
                    peer.Done(insert);
                }
            }
            std::vector<uint8_t> buffer(10240);
            uint64_t total = 0;
            {
                SQLitePeer::Transaction phase(peer);
                for (uint32_t r = 1; r <= kValues; ++r) {
                    sqlite3_bind_int64(select, 1, r);
                    if (sqlite3_step(select) != SQLITE_ROW) std::abort();
                    const int n = sqlite3_column_bytes(select, 0);
                    const void* bytes = sqlite3_column_blob(select, 0);
                    if (compressed) {
                        uLongf length = buffer.size();
                        if (uncompress(buffer.data(), &length, static_cast<const Bytef*>(bytes), uLong(n)) != Z_OK)
                            std::abort();
                        total += length;
                    } else {
                        std::memcpy(buffer.data(), bytes, static_cast<size_t>(n));
                        total += static_cast<uint64_t>(n);
                    }
                    sqlite3_reset(select);
                }
            }
            benchmark::DoNotOptimize(total);
            state.PauseTiming();
            sqlite3_finalize(insert);
            sqlite3_finalize(select);
            fileBytes = peer.FileBytes();
        }
        state.ResumeTiming();
    }
    state.counters["file_bytes"] = static_cast<double>(fileBytes);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kValues * 2);
}

BENCHMARK_CAPTURE(BM_Field, plain, FieldRun{false, false, false})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Field, compressed, FieldRun{false, true, false})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Field, text_plain, FieldRun{true, false, false})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Field, text_compressed, FieldRun{true, true, false})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Field, text_plain_other_order, FieldRun{true, false, true})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SQLite, plain, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SQLite, compressed, true)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
