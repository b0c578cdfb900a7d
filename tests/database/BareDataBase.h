// A kernel database with no system tables and no schema to load or store,
// for the tests and benchmarks that need only its files and its tables.
#ifndef OSTROVANE_TESTS_DATABASE_BAREDATABASE_H
#define OSTROVANE_TESTS_DATABASE_BAREDATABASE_H

#include "core/FBL_Guards.h"
#include "database/FBL_DataBase.h"

namespace fbl_test {

class BareDataBase : public FBL_DataBase {
public:
    // A failure of the last close is dropped: a destructor has no caller to
    // tell (a test closes explicitly where the close's error matters).
    ~BareDataBase() override {
        FBL_DropFailure([&] { Close(); });
    }
    void CreateSystemTables(bool) override {}
    void LoadSchema() override {}
    void StoreSchema() override {}
};

} // namespace fbl_test

#endif
