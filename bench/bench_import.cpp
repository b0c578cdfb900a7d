// The text import and export beside SQLite on the same CSV file: 1,000,000
// records of five fields (a distinct ULong, a Long, a String of 8-40
// letters, a Double and a String of 4-12 letters), about 80 MB, comma
// separated, one record per LF-ended line, written by the benchmark.
//   import  ours: FBL_TextImporter (comma mode, LF records) into an empty
//           indexed table whose ULong field is Unique (indexed) and whose
//           long String field is Indexed, then flushed. SQLite: the file
//           read in 51,200-byte blocks, each line split at its commas and
//           bound to a prepared INSERT in one transaction, into a table of
//           the same columns; the two indexes (UNIQUE on the ULong column,
//           one on the long text column) made after the load, as an expert
//           loads a file, inside the same transaction.
//   export  ours: FBL_TextExporter of every record (comma mode: every value
//           between quotes, inner quotes doubled) to a new file, flushed.
//           SQLite: SELECT of all columns, each value written between
//           quotes with inner quotes doubled through a 51,200-byte buffer to
//           a file (the same bytes a shell's CSV output would hold, quoted).
// Both keep their files on disk without syncing; each side has a 256 MB
// cache (bench/SQLitePeer.h). Each phase runs once (the import needs the
// empty table, the export the imported one); the file is made before.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/SQLitePeer.h"
#include "core/platform/FBL_PlatformFile.h"
#include "database/FBL_DataBase.h"
#include "database/FBL_Exporter.h"
#include "database/FBL_Importer.h"
#include "database/FBL_IndexedTable.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_Numeric.h"
#include "fields/types/BF_String.h"
#include "fields/types/FBL_FieldClasses.h"
#include "tests/database/BareDataBase.h"
#include "tests/support/DataFiles.h"
#include "tests/support/FieldDoubles.h"
#include "tests/support/TempFolder.h"

namespace {

// 1,000,000 records; BENCH_IMPORT_RECORDS sets another count.
uint32_t RecordCount() {
    const char* text = std::getenv("BENCH_IMPORT_RECORDS");
    const unsigned long count = text ? std::strtoul(text, nullptr, 10) : 0;
    return count >= 10 && count <= 100000000 ? static_cast<uint32_t>(count) : 1000000;
}

const uint32_t kRecords = RecordCount();
constexpr uint32_t kCacheSize = 256u << 20;
constexpr uint32_t kBlock = 51200;

// The CSV file of the records, made once.
const std::string& SourceFile() {
    static const std::string path = [] {
        std::string p = fbl_test::PathIn("bench-import.csv");
        std::mt19937 rng(53);
        std::string out;
        out.reserve(size_t{kRecords} * 82);
        char number[64];
        for (uint32_t i = 0; i < kRecords; ++i) {
            const uint32_t u = (i + 1) * 2654435761u;  // distinct: the multiplier is odd
            const int32_t n = static_cast<int32_t>(rng() % 2000000) - 1000000;
            const double d = static_cast<double>(rng()) / 7.0;
            std::snprintf(number, sizeof number, "%u,%d,", u, n);
            out += number;
            const uint32_t sl = 8 + rng() % 33;
            for (uint32_t k = 0; k < sl; ++k) out += static_cast<char>('a' + rng() % 26);
            std::snprintf(number, sizeof number, ",%.17g,", d);
            out += number;
            const uint32_t tl = 4 + rng() % 9;
            for (uint32_t k = 0; k < tl; ++k) out += static_cast<char>('A' + rng() % 26);
            out += '\n';
        }
        fbl_test::PutDiskBytes(p, std::vector<uint8_t>(out.begin(), out.end()));
        return p;
    }();
    return path;
}

// ---- the engine ----

constexpr uint64_t kTableFileID = fbl::FieldFileID(uint64_t{5} << 32, fbl::kUserTable, 0);

fbl_test::EngineCaches& Caches() {
    static fbl_test::EngineCaches caches{kCacheSize};
    return caches;
}

struct Engine {
    Engine() {
        Caches();
        RegisterFieldClasses();
        db.Create(fbl_test::SpecIn("bench-import.oxd"), 32768, 3, fbl::kHostByteOrder);
        object.reset(new fbl_test::TestObject(5, 0, &db));
        table.reset(new FBL_IndexedTable(&db, kTableFileID));
        fields = {Attach(new BF_ULONG("u", fbl::kFieldUnique | fbl::kFieldIndexed)), Attach(new BF_LONG("n")),
                  Attach(new BF_STRING("s", 40, fbl::kFieldIndexed)), Attach(new BF_DOUBLE("d")),
                  Attach(new BF_STRING("t", 12))};
        table->Init();
    }
    FBL_BaseField* Attach(FBL_BaseField* f) {
        f->SetOwnerObject(object.get());
        f->AttachToTable(table.get());
        return f;
    }
    fbl_test::BareDataBase db;
    std::unique_ptr<fbl_test::TestObject> object;
    std::unique_ptr<FBL_IndexedTable> table;
    std::vector<FBL_BaseField*> fields;
};

Engine& E() {
    static Engine engine;
    return engine;
}

void BM_Ours_Import(benchmark::State& state) {
    SourceFile();
    Engine& e = E();
    for (auto _ : state) {
        auto* importer = new FBL_TextImporter(new FBL_PlatformFile(fbl_test::SpecIn("bench-import.csv")), true, ',', '\n');
        importer->Prepare();
        for (FBL_BaseField* f : e.fields) importer->AddField(f);
        RunTask(importer);
        if (e.table->GetRecordCount() != kRecords) state.SkipWithError("records missing");
    }
    state.SetItemsProcessed(kRecords);
}

void BM_Ours_Export(benchmark::State& state) {
    Engine& e = E();
    for (auto _ : state) {
        auto* exporter = new FBL_TextExporter(e.table->GetAllRecords(), true,
                                              new FBL_PlatformFile(fbl_test::SpecIn("bench-export.csv")), true, ',', '\n');
        for (FBL_BaseField* f : e.fields) exporter->AddField(f);
        RunTask(exporter);
    }
    state.SetItemsProcessed(kRecords);
}

// ---- SQLite ----

struct Lite {
    Lite() : peer("bench-import.sqlite", kCacheSize) {
        peer.Exec("CREATE TABLE t(u INTEGER, n INTEGER, s TEXT, d REAL, x TEXT)");
    }
    SQLitePeer peer;
};

Lite& L() {
    static Lite lite;
    return lite;
}

void BM_SQLite_Import(benchmark::State& state) {
    const std::string& path = SourceFile();
    Lite& l = L();
    for (auto _ : state) {
        SQLitePeer::Transaction transaction(l.peer);
        sqlite3_stmt* s = l.peer.Prepare("INSERT INTO t(u, n, s, d, x) VALUES(?, ?, ?, ?, ?)");
        const int fd = open(path.c_str(), O_RDONLY);
        std::vector<char> block(kBlock);
        std::string line;
        int64_t rows = 0;
        auto insert = [&] {
            // The five fields of the line, split at its commas.
            const char* p = line.data();
            const char* end = p + line.size();
            int column = 1;
            while (column <= 5) {
                const char* q = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(end - p)));
                if (!q) q = end;
                if (column == 1 || column == 2)
                    sqlite3_bind_int64(s, column, std::strtoll(p, nullptr, 10));
                else if (column == 4)
                    sqlite3_bind_double(s, column, std::strtod(p, nullptr));
                else
                    sqlite3_bind_text(s, column, p, static_cast<int>(q - p), SQLITE_TRANSIENT);
                ++column;
                p = q < end ? q + 1 : end;
            }
            l.peer.Done(s);
            ++rows;
        };
        for (;;) {
            const ssize_t n = read(fd, block.data(), block.size());
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) {
                if (block[i] == '\n') {
                    insert();
                    line.clear();
                } else {
                    line += block[i];
                }
            }
        }
        if (!line.empty()) insert();
        close(fd);
        sqlite3_finalize(s);
        l.peer.Exec("CREATE UNIQUE INDEX tu ON t(u)");
        l.peer.Exec("CREATE INDEX ts ON t(s)");
        if (rows != kRecords) state.SkipWithError("rows missing");
    }
    state.SetItemsProcessed(kRecords);
}

void BM_SQLite_Export(benchmark::State& state) {
    Lite& l = L();
    const std::string path = fbl_test::PathIn("bench-export-sqlite.csv");
    for (auto _ : state) {
        SQLitePeer::Transaction transaction(l.peer);
        sqlite3_stmt* s = l.peer.Prepare("SELECT u, n, s, d, x FROM t");
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string out;
        out.reserve(kBlock * 2);
        while (sqlite3_step(s) == SQLITE_ROW) {
            for (int c = 0; c < 5; ++c) {
                const unsigned char* text = sqlite3_column_text(s, c);
                const int n = sqlite3_column_bytes(s, c);
                out += '"';
                for (int i = 0; i < n; ++i) {
                    out += static_cast<char>(text[i]);
                    if (text[i] == '"') out += '"';
                }
                out += '"';
                out += c == 4 ? '\n' : ',';
            }
            if (out.size() >= kBlock) {
                if (write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) std::abort();
                out.clear();
            }
        }
        if (!out.empty() && write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) std::abort();
        close(fd);
        sqlite3_finalize(s);
    }
    state.SetItemsProcessed(kRecords);
    unlink(path.c_str());
}

} // namespace

// Each pair: ours, then SQLite's (which reports the ratio).
BENCHMARK(BM_Ours_Import)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Import)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_Export)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Export)->Iterations(1)->Unit(benchmark::kMillisecond);
