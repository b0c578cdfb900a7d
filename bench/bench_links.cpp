// Links beside SQLite's foreign key: 1,000,000 pairs of a one-to-many
// binary relation, then the links of 10,000 records followed both ways.
//
// Ours: an object-layer database with "A" (10,000 records) and "B"
// (1,000,000 records), both without fields, and a binary relation A-B whose
// A side is single (each record of B has at most one partner in A). The
// records are made before the clock runs. Linking: LinkRecords {b % 10,000
// + 1, b} for every b, each call checking both records are live and b has
// no partner yet, then storing the pair in both indexes. Following: the
// partners of 10,000 records of A (100 each, FindLinkedRecords from A), then
// of 10,000 records of B spread over the table (one each, from B).
// SQLite: a(id INTEGER PRIMARY KEY), b(id INTEGER PRIMARY KEY, a_id INTEGER
// REFERENCES a(id)) with foreign_keys=ON and an index on b(a_id); the rows
// are made before the clock runs (a_id NULL). Linking: UPDATE b SET a_id = ?
// WHERE id = ? for every row in one transaction (the foreign key checks the
// row of a). Following: SELECT id FROM b WHERE a_id = ? collecting the ids
// for the 10,000 rows of a, then SELECT a_id FROM b WHERE id = ? for the same
// 10,000 rows of b.
// Both with 32 MB of cache.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/SQLitePeer.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_BinRelation.h"
#include "database/OBL_DataBase.h"
#include "fields/sets/FBL_ArraySet.h"
#include "tests/database/FBL_DataBaseSupport.h"
#include "tests/support/DataFiles.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr uint32_t kCache = 32u << 20;
constexpr uint32_t kOwners = 10000;
constexpr uint32_t kPairs = 1000000;
constexpr uint32_t kFollowed = 10000;

// The database of the run, linked by the first benchmark and followed by the
// second.
struct Links {
    Links() : caches(kCache), paths("bench-links.oxd") {
        paths.RemoveAll();
        db.reset(new OBL_DataBase);
        db->Create(paths.Spec(), 4096, 4, 0);
        a = db->MakeNewBaseObject("A");
        b = db->MakeNewBaseObject("B");
        for (uint32_t i = 0; i < kOwners; ++i) a->AddRecord();
        for (uint32_t i = 0; i < kPairs; ++i) b->AddRecord();
        relation = new OBL_BinRelation(db.get(), "R");
        relation->AddBranch(a, 1, 0);
        relation->AddBranch(b, 0, 0);
        relation->InitLink();
    }
    ~Links() {
        db->Close();
        db.reset();
        paths.RemoveAll();
    }
    fbl_test::EngineCaches caches;
    fbl_test::DataBasePaths paths;
    std::unique_ptr<OBL_DataBase> db;
    OBL_BaseObject* a = nullptr;
    OBL_BaseObject* b = nullptr;
    OBL_BinRelation* relation = nullptr;
};
std::unique_ptr<Links> gLinks;

uint32_t OwnerOf(uint32_t b) { return b % kOwners + 1; }
// The records of B followed: spread over the table.
uint32_t FollowedB(uint32_t i) { return i * (kPairs / kFollowed) + 1; }

void BM_Link_Pairs1M(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        gLinks.reset();
        gLinks.reset(new Links);
        state.ResumeTiming();
        uint32_t stored = 0;
        for (uint32_t b = 1; b <= kPairs; ++b) stored += gLinks->relation->LinkRecords({OwnerOf(b), b}) ? 1 : 0;
        if (stored != kPairs) state.SkipWithError("pairs refused");
        gLinks->db->Flush();
    }
}
BENCHMARK(BM_Link_Pairs1M)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Link_Follow10K(benchmark::State& state) {
    if (!gLinks) {
        state.SkipWithError("no links");
        return;
    }
    uint64_t found = 0;
    for (auto _ : state) {
        for (uint32_t a = 1; a <= kFollowed; ++a) {
            std::unique_ptr<FBL_ArraySet> partners(gLinks->relation->FindLinkedRecords(gLinks->a, a));
            found += partners->GetCount();
        }
        for (uint32_t i = 0; i < kFollowed; ++i) {
            std::unique_ptr<FBL_ArraySet> partners(gLinks->relation->FindLinkedRecords(gLinks->b, FollowedB(i)));
            found += partners->GetCount();
        }
    }
    if (found != static_cast<uint64_t>(state.iterations()) * (kPairs / kOwners * kFollowed + kFollowed))
        state.SkipWithError("wrong partners");
    gLinks.reset();
}
BENCHMARK(BM_Link_Follow10K)->Iterations(3)->Unit(benchmark::kMillisecond);

std::unique_ptr<SQLitePeer> gPeer;

void MakePeer() {
    gPeer.reset();
    gPeer.reset(new SQLitePeer("bench-links.sqlite", kCache));
    gPeer->Exec("PRAGMA foreign_keys=ON");
    gPeer->Exec("CREATE TABLE a(id INTEGER PRIMARY KEY)");
    gPeer->Exec("CREATE TABLE b(id INTEGER PRIMARY KEY, a_id INTEGER REFERENCES a(id))");
    gPeer->Exec("CREATE INDEX b_a ON b(a_id)");
    SQLitePeer::Transaction t(*gPeer);
    sqlite3_stmt* addA = gPeer->Prepare("INSERT INTO a(id) VALUES (?)");
    for (uint32_t i = 1; i <= kOwners; ++i) {
        sqlite3_bind_int64(addA, 1, i);
        gPeer->Done(addA);
    }
    sqlite3_finalize(addA);
    sqlite3_stmt* addB = gPeer->Prepare("INSERT INTO b(id) VALUES (?)");
    for (uint32_t i = 1; i <= kPairs; ++i) {
        sqlite3_bind_int64(addB, 1, i);
        gPeer->Done(addB);
    }
    sqlite3_finalize(addB);
}

void BM_SQLite_Link_Pairs1M(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        MakePeer();
        state.ResumeTiming();
        SQLitePeer::Transaction t(*gPeer);
        sqlite3_stmt* link = gPeer->Prepare("UPDATE b SET a_id = ? WHERE id = ?");
        for (uint32_t b = 1; b <= kPairs; ++b) {
            sqlite3_bind_int64(link, 1, OwnerOf(b));
            sqlite3_bind_int64(link, 2, b);
            gPeer->Done(link);
        }
        sqlite3_finalize(link);
    }
}
BENCHMARK(BM_SQLite_Link_Pairs1M)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SQLite_Link_Follow10K(benchmark::State& state) {
    if (!gPeer) {
        state.SkipWithError("no links");
        return;
    }
    uint64_t found = 0;
    sqlite3_stmt* down = gPeer->Prepare("SELECT id FROM b WHERE a_id = ?");
    sqlite3_stmt* up = gPeer->Prepare("SELECT a_id FROM b WHERE id = ?");
    for (auto _ : state) {
        SQLitePeer::Transaction t(*gPeer);
        std::vector<uint32_t> ids;
        for (uint32_t a = 1; a <= kFollowed; ++a) {
            ids.clear();
            sqlite3_bind_int64(down, 1, a);
            while (sqlite3_step(down) == SQLITE_ROW) ids.push_back(static_cast<uint32_t>(sqlite3_column_int64(down, 0)));
            sqlite3_reset(down);
            found += ids.size();
        }
        for (uint32_t i = 0; i < kFollowed; ++i) {
            ids.clear();
            sqlite3_bind_int64(up, 1, FollowedB(i));
            while (sqlite3_step(up) == SQLITE_ROW) ids.push_back(static_cast<uint32_t>(sqlite3_column_int64(up, 0)));
            sqlite3_reset(up);
            found += ids.size();
        }
    }
    sqlite3_finalize(down);
    sqlite3_finalize(up);
    if (found != static_cast<uint64_t>(state.iterations()) * (kPairs / kOwners * kFollowed + kFollowed))
        state.SkipWithError("wrong partners");
    gPeer.reset();
}
BENCHMARK(BM_SQLite_Link_Follow10K)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
