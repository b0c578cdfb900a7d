// The SQLite peer of every benchmark that stores values, set up as its own
// experts would for a single-user embedded store, and as the engine runs:
//   - a database file in the test folder, removed before and after;
//   - synchronous=OFF: the engine's flush does not sync either;
//   - locking_mode=EXCLUSIVE: one process owns the file, as the engine owns
//     its files, so no file lock is taken and released around each statement;
//   - the same cache as the engine: cache_size is set to the bytes of both
//     engine caches of the benchmark (the main cache the benchmark makes plus
//     the small cache of the data files' own structures);
//   - one transaction per phase: a benchmark wraps each phase (all inserts,
//     all look-ups, ...) in a Transaction.
// Queries answer from an index where the engine does (SELECT rowid, the
// record's number, with the table's rowid being it), and count with count(*)
// where the engine only counts its answer.
#ifndef OSTROVANE_BENCH_SQLITEPEER_H
#define OSTROVANE_BENCH_SQLITEPEER_H

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/FBL_Cache.h"
#include "tests/support/TempFolder.h"

struct SQLitePeer {
    // engineMainCache: the main cache the benchmark gives the engine
    // (fbl_test::EngineCaches); SQLite gets it and the small cache.
    SQLitePeer(const char* name, uint32_t engineMainCache) : path(fbl_test::PathIn(name)) {
        Remove();
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("open");
        Exec("PRAGMA synchronous=OFF");
        Exec("PRAGMA locking_mode=EXCLUSIVE");
        const uint64_t kib = (uint64_t{engineMainCache} + kFBL_SmallCacheSize + 1023) / 1024;
        Exec(("PRAGMA cache_size=-" + std::to_string(kib)).c_str());
    }
    ~SQLitePeer() {
        sqlite3_close(db);
        Remove();
    }
    SQLitePeer(const SQLitePeer&) = delete;
    SQLitePeer& operator=(const SQLitePeer&) = delete;

    void Exec(const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
    }
    sqlite3_stmt* Prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) Fail(sql);
        return s;
    }
    // Steps a statement that changes rows to its end and resets it.
    void Done(sqlite3_stmt* s) {
        if (sqlite3_step(s) != SQLITE_DONE) Fail(sqlite3_sql(s));
        sqlite3_reset(s);
    }
    // The one integer a count(*) statement answers; resets it.
    int64_t Count(sqlite3_stmt* s) {
        if (sqlite3_step(s) != SQLITE_ROW) Fail(sqlite3_sql(s));
        const int64_t n = sqlite3_column_int64(s, 0);
        sqlite3_reset(s);
        return n;
    }
    // The bytes of the database file and of a journal left beside it.
    uint64_t FileBytes() const;

    // One phase's transaction: BEGIN at construction, COMMIT at the end of
    // the scope.
    class Transaction {
    public:
        explicit Transaction(SQLitePeer& peer) : mPeer(peer) { mPeer.Exec("BEGIN"); }
        ~Transaction() { mPeer.Exec("COMMIT"); }
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

    private:
        SQLitePeer& mPeer;
    };

    std::string path;
    sqlite3* db = nullptr;

private:
    [[noreturn]] void Fail(const char* what) {
        std::fprintf(stderr, "sqlite peer: %s: %s\n", what, db ? sqlite3_errmsg(db) : "no database");
        std::abort();
    }
    void Remove() {
        unlink(path.c_str());
        unlink((path + "-journal").c_str());
    }
};

inline uint64_t SQLitePeer::FileBytes() const {
    uint64_t total = 0;
    for (const std::string& p : {path, path + "-journal"}) {
        struct stat st;
        if (stat(p.c_str(), &st) == 0) total += static_cast<uint64_t>(st.st_size);
    }
    return total;
}

#endif
