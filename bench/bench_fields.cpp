// Field values beside plain I/O, an array in memory and SQLite, with one
// engine cache of 256 MB for the whole program (it holds every file here)
// and the same bytes for SQLite (the peer's set-up: bench/SQLitePeer.h).
//   Long values: loading and saving 1,000,000 values (one 4-byte slot per
//     record) in record order and in random order. Ours: LoadRecord and
//     GetSigned / PutValue and SaveRecord through the block cache, a flush
//     after the saves. Beside: pread/pwrite of the same slots in a plain
//     file, and the floor, the same loads and stores on an array in memory.
//   String(40) values, 1,000,000 random texts of 8-40 letters:
//     load+compare  ours: every record loaded and compared with "mmm" by the
//                   field's language; SQLite: one scan of a TEXT column in
//                   rowid order with strcmp, in one transaction.
//     index build   ours: RebuildIndex from the stored values; SQLite:
//                   CREATE INDEX over the column (a second index beside the
//                   one its searches use).
//     prefix        1,000 searches of a random 3-letter prefix, each
//                   answering the set of its records. Ours:
//                   FindRangeFromText (a bit set), then its count. SQLite:
//                   the rowids of v >= 'abc' AND v < 'abc\xFF' from its
//                   index, collected as the records, and of v LIKE 'abc%'
//                   (case-sensitive, so that its index serves it), in one
//                   transaction.
//   VarChar(40): the same texts saved in record order (each stored with its
//     own length in the VarChar file) and loaded and compared, beside the
//     same SQLite scan.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_Numeric.h"
#include "fields/types/BF_String.h"
#include "fields/types/BF_VarChar.h"
#include "tests/support/FieldDoubles.h"
#include "tests/support/TempFolder.h"
#ifdef OSTROVANE_PEER_SQLITE
#include "bench/SQLitePeer.h"
#endif

namespace {

constexpr uint32_t kRecords = 1000000;
constexpr uint32_t kCacheSize = 256u << 20;

// The engine caches of the program, made by the first setup and gone after
// the last one: every setup begins with one of these.
struct Caches {
    Caches() { static fbl_test::EngineCaches caches{kCacheSize}; }
};

struct Setup {
    Setup() : db("bench-fld", 0), object(1, 50, &db), table(&db, 1, fbl::kUserTable) {
        table.Open();
        table.GetRecordFile()->SetMaxRecordID(kRecords);
        table.GetRecordFile()->SetRecordCount(kRecords);
        field = table.Add(new BF_LONG("v"), &object);
        for (uint32_t r = 1; r <= kRecords; ++r) {
            int32_t v = static_cast<int32_t>(r * 2654435761u);
            field->PutValue(&v);
            field->SaveRecord(r);
        }
        field->Flush();
        order.resize(kRecords);
        std::iota(order.begin(), order.end(), 1u);
        random = order;
        std::shuffle(random.begin(), random.end(), std::mt19937(7));
        peerPath = fbl_test::PathIn("bench-fld.raw");
        fd = open(peerPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        std::vector<uint8_t> bytes(size_t{kRecords} * 4, 0x5A);
        if (fd < 0 || pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) std::abort();
    }
    ~Setup() {
        close(fd);
        unlink(peerPath.c_str());
    }

    // The cache holds the whole value file, as a working set would.
    Caches caches;
    fbl_test::TestDataBase db;
    fbl_test::TestObject object;
    fbl_test::TestTable table;
    BF_LONG* field = nullptr;
    std::vector<uint32_t> order, random;
    int fd = -1;
    std::string peerPath;
};

Setup& S() {
    static Setup setup;
    return setup;
}

const std::vector<uint32_t>& Records(const benchmark::State& state) {
    return state.range(0) ? S().random : S().order;
}

// One pass over all records per iteration, in the order of the argument.
template <class Pass>
void RunPasses(benchmark::State& state, Pass pass) {
    const std::vector<uint32_t>& records = Records(state);
    for (auto _ : state) pass(records);
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_FieldLoad(benchmark::State& state) {
    RunPasses(state, [](const std::vector<uint32_t>& records) {
        int64_t sum = 0;
        for (uint32_t r : records) {
            S().field->LoadRecord(r);
            sum += S().field->GetSigned();
        }
        benchmark::DoNotOptimize(sum);
    });
}
BENCHMARK(BM_FieldLoad)->Arg(0)->Arg(1)->ArgName("random")->Unit(benchmark::kMillisecond);

void BM_FieldSave(benchmark::State& state) {
    int32_t v = 0;
    RunPasses(state, [&v](const std::vector<uint32_t>& records) {
        for (uint32_t r : records) {
            ++v;
            S().field->PutValue(&v);
            S().field->SaveRecord(r);
        }
        S().field->Flush();
    });
}
BENCHMARK(BM_FieldSave)->Arg(0)->Arg(1)->ArgName("random")->Unit(benchmark::kMillisecond);

void BM_PeerPread(benchmark::State& state) {
    RunPasses(state, [](const std::vector<uint32_t>& records) {
        int64_t sum = 0;
        for (uint32_t r : records) {
            int32_t v;
            if (pread(S().fd, &v, 4, off_t{r - 1} * 4) != 4) std::abort();
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    });
}
BENCHMARK(BM_PeerPread)->Arg(0)->Arg(1)->ArgName("random")->Unit(benchmark::kMillisecond);

void BM_PeerPwrite(benchmark::State& state) {
    int32_t v = 0;
    RunPasses(state, [&v](const std::vector<uint32_t>& records) {
        for (uint32_t r : records) {
            ++v;
            if (pwrite(S().fd, &v, 4, off_t{r - 1} * 4) != 4) std::abort();
        }
    });
}
BENCHMARK(BM_PeerPwrite)->Arg(0)->Arg(1)->ArgName("random")->Unit(benchmark::kMillisecond);

// The floor: the same loads and stores on an array in memory.
std::vector<int32_t>& Array() {
    static std::vector<int32_t> values(kRecords, 0x5A);
    return values;
}

void BM_ArrayLoad(benchmark::State& state) {
    Array();
    RunPasses(state, [](const std::vector<uint32_t>& records) {
        const int32_t* values = Array().data();
        int64_t sum = 0;
        for (uint32_t r : records) sum += values[r - 1];
        benchmark::DoNotOptimize(sum);
    });
}
BENCHMARK(BM_ArrayLoad)->Arg(0)->Arg(1)->ArgName("random")->Unit(benchmark::kMillisecond);

void BM_ArraySave(benchmark::State& state) {
    Array();
    int32_t v = 0;
    RunPasses(state, [&v](const std::vector<uint32_t>& records) {
        int32_t* values = Array().data();
        for (uint32_t r : records) values[r - 1] = ++v;
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_ArraySave)->Arg(0)->Arg(1)->ArgName("random")->Unit(benchmark::kMillisecond);

// ---- String(40) ----

// Random texts of 8 to 40 lower-case letters, the same for field and peer.
std::string RandomText(std::mt19937& rng) {
    std::string t(8 + rng() % 33, 'a');
    for (char& c : t) c = static_cast<char>('a' + rng() % 26);
    return t;
}

std::string RandomPrefix(std::mt19937& rng) {
    std::string t(3, 'a');
    for (char& c : t) c = static_cast<char>('a' + rng() % 26);
    return t;
}

struct StringSetup {
    StringSetup() : db("bench-str", 0), object(1, 50, &db), table(&db, 2, fbl::kUserTable) {
        table.Open();
        FBL_DataBaseFile* records = table.GetRecordFile();
        for (uint32_t r = 1; r <= kRecords; ++r) records->EnsureBit(r, true);
        records->SetMaxRecordID(kRecords);
        records->SetRecordCount(kRecords);
        table.WriteHeader();
        field = table.Add(new BF_STRING("s", 40), &object);
        std::mt19937 rng(11);
        texts.reserve(kRecords);
        for (uint32_t r = 1; r <= kRecords; ++r) {
            texts.push_back(RandomText(rng));
            field->SetString(texts.back().c_str());
            field->SaveRecord(r);
        }
        field->Flush();
        // The index is built from the stored values.
        field->SetFlags(fbl::kFieldIndexed, false);
    }

    Caches caches;
    fbl_test::TestDataBase db;
    fbl_test::TestObject object;
    fbl_test::TestTable table;
    BF_STRING* field = nullptr;
    std::vector<std::string> texts;
};

StringSetup& Str() {
    static StringSetup setup;
    return setup;
}

constexpr uint32_t kPrefixSearches = 1000;

// Loads every record's value and compares it with a constant text by the
// field's language.
void LoadAndCompare(benchmark::State& state, BF_STRING* f) {
    const FBL_Language* language = f->GetLanguage();
    for (auto _ : state) {
        uint32_t below = 0;
        for (uint32_t r = 1; r <= kRecords; ++r) {
            f->LoadRecord(r);
            below += language->Compare(f->GetString(), static_cast<uint32_t>(std::strlen(f->GetString())), "mmm", 3) < 0;
        }
        benchmark::DoNotOptimize(below);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_StringLoadCompare(benchmark::State& state) { LoadAndCompare(state, Str().field); }
BENCHMARK(BM_StringLoadCompare)->Unit(benchmark::kMillisecond);

// The index built again from the 1,000,000 stored values.
void BM_StringIndexBuild(benchmark::State& state) {
    BF_STRING* f = Str().field;
    for (auto _ : state) {
        f->RebuildIndex();
        if (f->GetIndex()->GetKeyCount() != kRecords) state.SkipWithError("the build missed records");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}
BENCHMARK(BM_StringIndexBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StringPrefixSearch(benchmark::State& state) {
    BF_STRING* f = Str().field;
    std::mt19937 rng(5);
    uint64_t found = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kPrefixSearches; ++i) {
            const FBL_String p(RandomPrefix(rng).c_str());
            std::unique_ptr<FBL_Set> set(f->FindRangeFromText(&p, true, &p, false));
            found += set->GetCount();
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["records"] = double(found) / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()) * kPrefixSearches);
}
BENCHMARK(BM_StringPrefixSearch)->Unit(benchmark::kMillisecond);

// ---- VarChar(40) ----

struct VarCharSetup {
    VarCharSetup() : db("bench-vch", 0), object(1, 50, &db), table(&db, 3, fbl::kUserTable) {
        table.Open();
        field = table.Add(new BF_VarChar("s", 40), &object);
        FBL_DataBaseFile* records = table.GetRecordFile();
        for (uint32_t r = 1; r <= kRecords; ++r) records->EnsureBit(r, true);
        records->SetMaxRecordID(kRecords);
        records->SetRecordCount(kRecords);
        table.WriteHeader();
        Save();
    }
    // Every record's value in record order (the items appended or rewritten).
    void Save() {
        const std::vector<std::string>& texts = Str().texts;
        for (uint32_t r = 1; r <= kRecords; ++r) {
            field->SetString(texts[r - 1].c_str());
            field->SaveRecord(r);
        }
        field->Flush();
    }

    Caches caches;
    fbl_test::TestDataBase db;
    fbl_test::TestObject object;
    fbl_test::TestTable table;
    BF_VarChar* field = nullptr;
};

VarCharSetup& VarChars() {
    static VarCharSetup setup;
    return setup;
}

void BM_VarCharLoadCompare(benchmark::State& state) { LoadAndCompare(state, VarChars().field); }
BENCHMARK(BM_VarCharLoadCompare)->Unit(benchmark::kMillisecond);

void BM_VarCharSave(benchmark::State& state) {
    for (auto _ : state) VarChars().Save();
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}
BENCHMARK(BM_VarCharSave)->Unit(benchmark::kMillisecond);

#ifdef OSTROVANE_PEER_SQLITE
struct StringPeer : SQLitePeer {
    StringPeer() : SQLitePeer("bench-str.sqlite", kCacheSize) {
        Exec("CREATE TABLE t(v TEXT)");
        {
            Transaction load(*this);
            sqlite3_stmt* s = Prepare("INSERT INTO t(rowid, v) VALUES(?, ?)");
            const std::vector<std::string>& texts = Str().texts;
            for (uint32_t i = 0; i < texts.size(); ++i) {
                sqlite3_bind_int64(s, 1, i + 1);
                sqlite3_bind_text(s, 2, texts[i].data(), int(texts[i].size()), SQLITE_STATIC);
                Done(s);
            }
            sqlite3_finalize(s);
        }
        Exec("CREATE INDEX tv ON t(v)");
    }
};

StringPeer& Peer() {
    static StringPeer peer;
    return peer;
}

void BM_SQLiteTextLoadCompare(benchmark::State& state) {
    // One scan of the table in rowid order, as a query over all values runs.
    sqlite3_stmt* s = Peer().Prepare("SELECT v FROM t ORDER BY rowid");
    for (auto _ : state) {
        SQLitePeer::Transaction phase(Peer());
        uint32_t below = 0;
        while (sqlite3_step(s) == SQLITE_ROW) {
            const char* v = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            below += std::strcmp(v, "mmm") < 0;
        }
        sqlite3_reset(s);
        benchmark::DoNotOptimize(below);
    }
    sqlite3_finalize(s);
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}
BENCHMARK(BM_SQLiteTextLoadCompare)->Unit(benchmark::kMillisecond);

// kPrefixSearches queries over the same random prefixes as the field's
// search, which makes the set of its records: each query's rowids are
// collected as the records of its answer. bind gives each its prefix.
template <class Bind>
void RunPeerPrefixSearches(benchmark::State& state, const char* sql, Bind bind) {
    sqlite3_stmt* s = Peer().Prepare(sql);
    std::mt19937 rng(5);
    uint64_t found = 0;
    std::vector<uint32_t> records;
    for (auto _ : state) {
        SQLitePeer::Transaction phase(Peer());
        for (uint32_t i = 0; i < kPrefixSearches; ++i) {
            bind(s, RandomPrefix(rng));
            records.clear();
            while (sqlite3_step(s) == SQLITE_ROW) records.push_back(uint32_t(sqlite3_column_int64(s, 0)));
            sqlite3_reset(s);
            found += records.size();
        }
        benchmark::DoNotOptimize(found);
    }
    sqlite3_finalize(s);
    state.counters["records"] = double(found) / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()) * kPrefixSearches);
}

void BindText(sqlite3_stmt* s, int parameter, const std::string& text) {
    sqlite3_bind_text(s, parameter, text.data(), int(text.size()), SQLITE_TRANSIENT);
}

void BM_SQLitePrefixRange(benchmark::State& state) {
    RunPeerPrefixSearches(state, "SELECT rowid FROM t WHERE v >= ? AND v < ?",
                          [](sqlite3_stmt* s, const std::string& prefix) {
                              BindText(s, 1, prefix);
                              BindText(s, 2, prefix + "\xFF");
                          });
}
BENCHMARK(BM_SQLitePrefixRange)->Unit(benchmark::kMillisecond);

// The same prefixes as LIKE 'abc%' (case-sensitive, so the index serves it).
void BM_SQLitePrefixLike(benchmark::State& state) {
    Peer().Exec("PRAGMA case_sensitive_like=ON");
    RunPeerPrefixSearches(state, "SELECT rowid FROM t WHERE v LIKE ?",
                          [](sqlite3_stmt* s, const std::string& prefix) { BindText(s, 1, prefix + "%"); });
}
BENCHMARK(BM_SQLitePrefixLike)->Unit(benchmark::kMillisecond);

// CREATE INDEX over the 1,000,000 TEXT values (a second index beside the
// one the searches use, dropped outside the timing).
void BM_SQLiteCreateTextIndex(benchmark::State& state) {
    StringPeer& peer = Peer();
    for (auto _ : state) {
        peer.Exec("CREATE INDEX tb ON t(v)");
        state.PauseTiming();
        peer.Exec("DROP INDEX tb");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}
BENCHMARK(BM_SQLiteCreateTextIndex)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

} // namespace
