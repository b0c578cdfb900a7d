// Test helpers for the object-layer database: a real OBL_DataBase of the
// test folder that a test creates, opens (with or without keys) and closes,
// and the rows of its catalogue read back as plain values.
#ifndef OSTROVANE_TESTS_DATABASE_OBL_DATABASESUPPORT_H
#define OSTROVANE_TESTS_DATABASE_OBL_DATABASESUPPORT_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/FBL_Guards.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_SysItem.h"
#include "database/OBL_ObjectTable.h"
#include "database/OBL_SysItemDescription.h"
#include "tests/database/FBL_DataBaseSupport.h"
#include "tests/support/FileAccess.h"

namespace fbl_test {

// The keys a database is made or opened with (none: no key).
struct DataBaseKeys {
    const char* data = nullptr;
    const char* structure = nullptr;
};

class ObjectDataBase {
public:
    explicit ObjectDataBase(const std::string& name) : paths(name + ".oxd") {}
    ~ObjectDataBase() {
        FBL_DropFailure([&] { Close(); });
    }

    void Create(uint8_t order = fbl::kHostByteOrder, DataBaseKeys keys = {}, uint8_t mode = 4) {
        Close();
        paths.RemoveAll();
        db.reset(new OBL_DataBase);
        SetKeys(keys);
        db->Create(paths.Spec(), 1024, mode, order);
    }
    void Open(DataBaseKeys keys = {}) {
        Close();
        db.reset(new OBL_DataBase);
        SetKeys(keys);
        db->Open(paths.Spec(), nullptr);
    }
    // The code Open raises (0 when it opens), the database left closed then.
    int32_t OpenCode(DataBaseKeys keys = {}) {
        try {
            Open(keys);
        } catch (const xFBL_Exception& e) {
            db.reset();
            return e.GetCode();
        }
        return 0;
    }
    void Close() {
        if (!db) return;
        std::unique_ptr<OBL_DataBase> closing(db.release());
        closing->Close();
    }
    void Reopen(DataBaseKeys keys = {}) {
        Close();
        Open(keys);
    }

    OBL_SysItem* Items() const { return db->GetSysItem(); }
    OBL_SysItemDescription* Descriptions() const { return db->GetSysItemDescription(); }
    uint32_t Own() const { return db->GetOwnItem(); }

    DataBasePaths paths;
    std::unique_ptr<OBL_DataBase> db;

private:
    void SetKeys(DataBaseKeys keys) {
        if (keys.data) db->Encrypt(Key(keys.data));
        if (keys.structure) db->EncryptStructure(Key(keys.structure));
    }
};

} // namespace fbl_test

#endif
