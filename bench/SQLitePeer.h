// The SQLite peer of the index benchmarks: a database file in the test
// folder without syncing, held exclusively (as the engine's own files) with
// a 256 MB cache that keeps its tables and indexes in memory.
#ifndef OSTROVANE_BENCH_SQLITEPEER_H
#define OSTROVANE_BENCH_SQLITEPEER_H

#include <sqlite3.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/TempFolder.h"

struct SQLitePeer {
    explicit SQLitePeer(const char* name) : path(fbl_test::PathIn(name)) {
        unlink(path.c_str());
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
        Exec("PRAGMA synchronous=OFF");
        // One process owns the file: no file lock is taken and released
        // around every statement.
        Exec("PRAGMA locking_mode=EXCLUSIVE");
        Exec("PRAGMA cache_size=-262144");
    }
    ~SQLitePeer() {
        sqlite3_close(db);
        unlink(path.c_str());
    }
    SQLitePeer(const SQLitePeer&) = delete;
    SQLitePeer& operator=(const SQLitePeer&) = delete;

    void Exec(const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    }
    sqlite3_stmt* Prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) std::abort();
        return s;
    }

    std::string path;
    sqlite3* db = nullptr;
};

#endif
