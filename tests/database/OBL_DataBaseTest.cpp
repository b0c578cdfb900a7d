// The object-layer database: the own item and its properties across reopen,
// base-object ids (never reused, also after a failure or a crash between
// taking an id and flushing it), the data key checked right, wrong and
// missing (a damaged catalogue included), the read-only cases, the registry
// look-ups and the dump entry points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/database/OBL_DataBaseSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FaultLoop.h"

using namespace fbl_test;

namespace {

const uint8_t kOrders[] = {fbl::kBigEndianMark, fbl::kLittleEndianMark};

std::string OwnValue(ObjectDataBase& t, int32_t property) {
    return t.Items()->GetItemValue(t.Own(), property).c_str();
}

} // namespace

// A new database has its own item under 0 with every property stored; the
// system tables stand first in the registry and are found by name in any
// case.
TEST_WITH_CACHES(OBL_DataBase, ANewDatabaseStoresItsOwnItemAndProperties) {
    for (uint8_t order : kOrders) {
        ObjectDataBase t("odb-new");
        t.Create(order);
        t.Reopen();
        ASSERT_NE(t.Own(), 0u);
        EXPECT_EQ(t.Items()->FindItem(0, fbl::kKindDatabase), t.Own());
        EXPECT_EQ(t.Items()->GetItemKind(t.Own()), fbl::kKindDatabase);
        EXPECT_EQ(OwnValue(t, fbl::kPropEncrypted), "0");
        EXPECT_EQ(OwnValue(t, fbl::kPropStructureEncrypted), "0");
        EXPECT_EQ(OwnValue(t, fbl::kPropBaseObjectLastID), "0");
        EXPECT_EQ(OwnValue(t, fbl::kPropFieldLastID), "0");
        EXPECT_EQ(OwnValue(t, fbl::kPropTimeOut), "4294967295");
        EXPECT_EQ(t.Items()->FindItem(t.Own(), fbl::kPropEncryptedExample), 0u);
        EXPECT_EQ(t.db->GetTimeOut(), 4294967295u);
        ASSERT_EQ(t.db->GetBaseObjectCount(), 2u);
        EXPECT_EQ(t.db->GetBaseObject(1), static_cast<OBL_BaseObject*>(t.Descriptions()));
        EXPECT_EQ(t.db->GetBaseObject(2), static_cast<OBL_BaseObject*>(t.Items()));
        EXPECT_EQ(t.db->FindBaseObject("SYSITEM"), static_cast<OBL_BaseObject*>(t.Items()));
        EXPECT_EQ(t.db->FindBaseObject("sysitemdescription"), static_cast<OBL_BaseObject*>(t.Descriptions()));
        EXPECT_EQ(t.db->FindBaseObject("nothing"), nullptr);
        EXPECT_EQ(t.db->FindBaseObjectByID(fbl::kSysItemID), static_cast<OBL_BaseObject*>(t.Items()));
        EXPECT_EQ(t.db->GetCatalogue(), static_cast<FBL_FieldCatalogue*>(t.Items()));
    }
}

TEST_WITH_CACHES(OBL_DataBase, DateSettingsAreStoredAndLoaded) {
    ObjectDataBase t("odb-dates");
    t.Create();
    t.db->SetDateFormat(2);
    t.db->SetDateSep('.');
    t.db->SetTimeSep('-');
    t.db->Flush();
    t.Reopen();
    EXPECT_EQ(t.db->GetDateFormat()->mOrder, 2);
    EXPECT_EQ(t.db->GetDateFormat()->mDateSeparator, '.');
    EXPECT_EQ(t.db->GetDateFormat()->mTimeSeparator, '-');
    EXPECT_EQ(OwnValue(t, fbl::kPropDateFormat), "2");
    EXPECT_EQ(OwnValue(t, fbl::kPropDateSep), ".");
}

// ---------------------------------------------------------------- ids

TEST_WITH_CACHES(OBL_DataBase, BaseObjectIDsCountOnAcrossReopen) {
    for (uint8_t order : kOrders) {
        ObjectDataBase t("odb-ids");
        t.Create(order);
        EXPECT_EQ(t.db->NextBaseObjectID(), 1);
        EXPECT_EQ(t.db->NextBaseObjectID(), 2);
        // No close: the id is on disk as soon as it is handed out.
        t.db->Flush();
        t.Reopen();
        EXPECT_EQ(t.db->GetLastBaseObjectID(), 2);
        EXPECT_EQ(t.db->NextBaseObjectID(), 3);
        EXPECT_EQ(OwnValue(t, fbl::kPropBaseObjectLastID), "3");
    }
}

// Whatever call of the id's store or flush fails, the failure reaches the
// caller and no id handed out before or after is handed out again, across
// a reopen.
TEST_WITH_CACHES(OBL_DataBase, AFailedIDStoreNeverHandsAnIDOutTwice) {
    ObjectDataBase t("odb-ids-fault");
    t.Create();
    t.db->NextBaseObjectID();
    t.Close();
    t.Open();
    const uint32_t calls = CountIOCalls([&] { t.db->NextBaseObjectID(); });
    ASSERT_GT(calls, 0u);
    int32_t highest = 2;
    for (uint32_t n = 1; n <= calls; ++n) {
        SCOPED_TRACE("failing call " + std::to_string(n));
        int32_t id = 0;
        int32_t code = CodeWhenCallFails(n, -36, [&] { id = t.db->NextBaseObjectID(); });
        EXPECT_EQ(code, -36);
        EXPECT_EQ(id, 0);
        FBL_DropFailure([&] { t.Close(); });
        t.db.reset();
        t.Open();
        int32_t next = t.db->NextBaseObjectID();
        EXPECT_GT(next, highest);
        highest = next;
    }
}

// A process that dies at any write while it takes an id: the reopen's next
// id is above every id whose trace reached the disk. The trace here is the
// counter itself and a file named after the id, written after the id was
// handed out, as a base object's table files are.
TEST_WITH_CACHES(OBL_DataBase, AnIDIsNeverReusedAfterACrash) {
    ObjectDataBase t("odb-ids-stop");
    auto prepare = [&] {
        t.Create();
        t.db->NextBaseObjectID();
        t.Close();
    };
    auto operation = [&] {
        t.Open();
        int32_t id = t.db->NextBaseObjectID();
        FBL_EmbededFile trace(t.db->GetDataFile(), (uint64_t(uint32_t(id)) << 32) | 0x00030000u);
        trace.Create();
        trace.Open();
        uint32_t word = 1;
        trace.Write(&word, 4);
        trace.Close();
        t.db->Flush();
        FBL_DropFailure([&] { t.Close(); });
        t.db.reset();
    };
    prepare();
    uint32_t writes = 0;
    {
        FaultPlan counting;
        SetFaultPlan(&counting);
        operation();
        writes = GetFaultCounts().writes;
        SetFaultPlan(nullptr);
    }
    ASSERT_GT(writes, 1u);
    for (uint32_t n = 1; n < writes; ++n) {
        SCOPED_TRACE("stop after write " + std::to_string(n));
        prepare();
        FaultPlan plan = StopPersistingPlan(n);
        SetFaultPlan(&plan);
        FBL_DropFailure(operation);
        SetFaultPlan(nullptr);
        t.db.reset();
        t.Open();
        int32_t next = t.db->NextBaseObjectID();
        for (int32_t id = next; id < next + 2; ++id) {
            FBL_EmbededFile trace(t.db->GetDataFile(), (uint64_t(uint32_t(id)) << 32) | 0x00030000u);
            EXPECT_FALSE(trace.Exists()) << "id " << id << " has a file on disk already";
        }
        t.Close();
    }
}

TEST_WITH_CACHES(OBL_DataBase, TemporaryIDsAndReadOnlyIDs) {
    ObjectDataBase t("odb-temp");
    t.Create();
    EXPECT_EQ(t.db->NextTempBaseObjectID(), -1);
    t.Close();
    t.paths.Lock(true);
    t.Open();
    ASSERT_TRUE(t.db->IsReadOnly());
    EXPECT_EQ(CodeOf([&] { t.db->NextBaseObjectID(); }), kFBL_NoWritePermission);
    EXPECT_EQ(CodeOf([&] { t.db->MakeNewBaseObject("T"); }), kFBL_NoWritePermission);
    t.Close();
    t.paths.Lock(false);
}

// ---------------------------------------------------------------- the data key

struct KeyCase {
    const char* name;
    const char* createKey;  // the key the database is made with (none: plain)
    const char* openKey;
    int32_t code;
};

const KeyCase kKeyCases[] = {
    {"plain, no key", nullptr, nullptr, 0},
    {"plain, a key", nullptr, "key", fbl::kWrongEncryptionKey},
    {"encrypted, the key", "key", "key", 0},
    {"encrypted, another key", "key", "other", fbl::kWrongEncryptionKey},
    {"encrypted, no key", "key", nullptr, fbl::kWrongEncryptionKey},
};

TEST_WITH_CACHES(OBL_DataBase, TheDataKeyIsCheckedAtOpen) {
    for (uint8_t order : kOrders)
        for (const KeyCase& k : kKeyCases) {
            SCOPED_TRACE(k.name);
            ObjectDataBase t("odb-key");
            t.Create(order, {k.createKey, nullptr});
            EXPECT_EQ(OwnValue(t, fbl::kPropEncrypted), k.createKey ? "1" : "0");
            t.Close();
            Snapshot before = TakeSnapshot(t.paths);
            EXPECT_EQ(t.OpenCode({k.openKey, nullptr}), k.code);
            if (k.code != 0) {
                ExpectSameFiles(before, TakeSnapshot(t.paths));
                EXPECT_EQ(t.db, nullptr);
            }
        }
}

// "Encrypted" 1 without its check text: no key can be told right, so none
// is taken, and a diagnosis of the open database reports it.
TEST_WITH_CACHES(OBL_DataBase, AnEncryptedMarkWithoutItsCheckIsADamagedCatalogue) {
    ObjectDataBase t("odb-key-damaged");
    t.Create(fbl::kHostByteOrder, {"key", nullptr});
    FBL_String report;
    EXPECT_TRUE(t.db->Diagnose(&report, true));
    t.Items()->DeleteRecordByID(t.Items()->FindItem(t.Own(), fbl::kPropEncryptedExample));
    report = FBL_String();
    EXPECT_FALSE(t.db->Diagnose(&report, true));
    EXPECT_NE(std::string(report.c_str()).find("EncryptedExample"), std::string::npos) << report.c_str();
    t.Items()->Flush();
    t.Close();
    EXPECT_EQ(t.OpenCode({"key", nullptr}), fbl::kWrongEncryptionKey);
    EXPECT_EQ(t.OpenCode({"other", nullptr}), fbl::kWrongEncryptionKey);
    EXPECT_EQ(t.OpenCode({}), fbl::kWrongEncryptionKey);
}

// ---------------------------------------------------------------- read-only

// Nothing is written to a read-only database: the property stores and the
// id counter keep their values in memory only.
TEST_WITH_CACHES(OBL_DataBase, AReadOnlyDatabaseStoresNothing) {
    ObjectDataBase t("odb-ro");
    t.Create();
    t.Close();
    t.paths.Lock(true);
    Snapshot before = TakeSnapshot(t.paths);
    t.Open();
    ASSERT_TRUE(t.db->IsReadOnly());
    t.db->SetDateFormat(1);
    t.db->SetDateSep(';');
    EXPECT_EQ(t.db->GetDateFormat()->mDateSeparator, ';');
    t.db->ComputeLastBaseObjectID();
    t.db->SaveSchema();
    t.db->Flush();
    EXPECT_EQ(CodeOf([&] { t.Items()->SetValue(t.Own(), fbl::kPropTimeOut, "5"); }), kFBL_NoWritePermission);
    t.Close();
    ExpectSameFiles(before, TakeSnapshot(t.paths));
    t.paths.Lock(false);
}

// ---------------------------------------------------------------- dumps

TEST_WITH_CACHES(OBL_DataBase, DumpsOfEveryKindRaise) {
    ObjectDataBase t("odb-dump");
    t.Create();
    for (int32_t kind : {0, fbl::kDumpSQL, fbl::kDumpXML, 3, -1}) {
        SCOPED_TRACE(kind);
        EXPECT_NE(CodeOf([&] { t.db->Dump(t.paths.Spec(), kind); }), 0);
        EXPECT_NE(CodeOf([&] { t.db->LoadDump(t.paths.Spec(), t.paths.Spec(), kind); }), 0);
    }
}
