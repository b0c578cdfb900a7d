// The object-layer database: the own item and its properties across reopen,
// base-object ids (never reused, also after a failure or a crash between
// taking an id and flushing it), the data key checked right, wrong and
// missing (a damaged catalogue included), the read-only cases, the registry
// look-ups and the dump entry points.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fields/base/FBL_BaseField.h"
#include "fields/sets/FBL_BitSet.h"
#include "tests/support/TempFolder.h"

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

// A process that dies at any write while it makes a base object: the
// reopen's next id is above every id whose trace reached the disk (the
// object's record file, named after its id, and its catalogue item).
TEST_WITH_CACHES(OBL_DataBase, AnIDIsNeverReusedAfterACrash) {
    ObjectDataBase t("odb-ids-stop");
    auto prepare = [&] {
        t.Create();
        t.db->MakeNewBaseObject("First");
        t.Close();
    };
    auto operation = [&] {
        t.Open();
        t.db->MakeNewBaseObject("Second");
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
    const uint32_t step = FaultStride(writes, kMaxStopRuns);
    for (uint32_t n = 1; n < writes; n += step) {
        SCOPED_TRACE("stop after write " + std::to_string(n) + " of " + std::to_string(writes));
        prepare();
        FaultPlan plan = StopPersistingPlan(n);
        SetFaultPlan(&plan);
        FBL_DropFailure(operation);
        SetFaultPlan(nullptr);
        t.db.reset();
        t.Open();
        int32_t next = t.db->NextBaseObjectID();
        EXPECT_GE(next, 2);
        for (int32_t id = next; id < next + 2; ++id) {
            FBL_EmbededFile trace(t.db->GetDataFile(), (uint64_t(uint32_t(id)) << 32) | 0x00030000u);
            EXPECT_FALSE(trace.Exists()) << "id " << id << " has a record file on disk already";
        }
        for (uint32_t item : t.Items()->FindItems(t.Own(), fbl::kCatalogueBaseObject))
            EXPECT_LT(std::atoi(t.Items()->GetItemValue(item, fbl::kPropBaseObjectID).c_str()), next);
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

TEST_WITH_CACHES(OBL_DataBase, DumpsOfUnknownKindsAndOntoItsOwnFilesRaise) {
    ObjectDataBase t("odb-dump");
    t.Create();
    t.db->MakeNewBaseObject("Kept");
    for (int32_t kind : {0, 3, -1}) {
        SCOPED_TRACE(kind);
        EXPECT_NE(CodeOf([&] { t.db->Dump(SpecIn("odb-dump.txt"), kind); }), 0);
        EXPECT_NE(CodeOf([&] { t.db->LoadDump(SpecIn("odb-dump.txt"), t.paths.Spec(), kind); }), 0);
    }
    // A dump never replaces a file of the database it writes.
    for (int32_t kind : {fbl::kDumpSQL, fbl::kDumpXML}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(CodeOf([&] { t.db->Dump(t.paths.Spec(), kind); }), kFBL_DuplicateFileName);
    }
    t.Reopen();
    EXPECT_NE(t.db->FindBaseObject("Kept"), nullptr);
}

// ---------------------------------------------------------------- the data key change

struct KeyChange {
    const char* name;
    const char* from;  // the database's key (none: plain)
    const char* given;  // the old key given to the change
    const char* to;
    int32_t code;
};

const KeyChange kKeyChanges[] = {
    {"plain to a key", nullptr, nullptr, "new", 0},
    {"plain to a key, an old key given", nullptr, "ignored", "new", 0},
    {"a key to another", "old", "old", "new", 0},
    {"a key to none", "old", "old", nullptr, 0},
    {"a key to an empty key", "old", "old", "", 0},
    {"a wrong old key", "old", "wrong", "new", fbl::kWrongEncryptionKey},
    {"no old key for an encrypted database", "old", nullptr, "new", fbl::kWrongEncryptionKey},
};

TEST_WITH_CACHES(OBL_DataBase, ChangeEncryptionKeyStoresTheNewKeysMark) {
    for (const KeyChange& k : kKeyChanges) {
        SCOPED_TRACE(k.name);
        ObjectDataBase t("odb-change-key");
        t.Create(fbl::kHostByteOrder, {k.from, nullptr});
        int32_t code = CodeOf([&] { t.db->ChangeEncryptionKey(k.given ? Key(k.given) : FBL_EncryptionKeyPtr(),
                                                              k.to ? Key(k.to) : FBL_EncryptionKeyPtr()); });
        EXPECT_EQ(code, k.code);
        t.Close();
        const bool newKey = k.to && *k.to;
        const char* opens = k.code != 0 ? k.from : (newKey ? k.to : nullptr);
        const char* refused = opens ? nullptr : "new";
        EXPECT_EQ(t.OpenCode({opens, nullptr}), 0);
        EXPECT_EQ(OwnValue(t, fbl::kPropEncrypted), opens ? "1" : "0");
        if (opens) {
            EXPECT_EQ(OwnValue(t, fbl::kPropEncryptedExample),
                      std::string(MakeEncryptedExample(kFBL_CipherBlowfish, Key(opens), false)->GetKeyCheck()));
        }
        t.Close();
        EXPECT_EQ(t.OpenCode({refused, nullptr}), fbl::kWrongEncryptionKey);
    }
}

TEST_WITH_CACHES(OBL_DataBase, ChangeEncryptionKeyRefusals) {
    OBL_DataBase closed;
    EXPECT_EQ(CodeOf([&] { closed.ChangeEncryptionKey(FBL_EncryptionKeyPtr(), Key("k")); }),
              fbl::kDatabaseIsNotOpened);
    ObjectDataBase t("odb-change-ro");
    t.Create();
    t.Close();
    t.paths.Lock(true);
    t.Open();
    EXPECT_EQ(CodeOf([&] { t.db->ChangeEncryptionKey(FBL_EncryptionKeyPtr(), Key("k")); }), kFBL_NoWritePermission);
    t.Close();
    t.paths.Lock(false);
}

// Whatever call fails during a change from one key to another, the failure
// reaches the caller and the database opens afterwards with the old key or
// with the new one.
TEST_WITH_CACHES(OBL_DataBase, AFailedKeyChangeLeavesTheOldKeyOrTheNew) {
    ObjectDataBase t("odb-change-fault");
    auto prepare = [&] {
        t.Create(fbl::kLittleEndianMark, {"old", nullptr});
        t.Close();
    };
    auto operation = [&] {
        t.Open({"old", nullptr});
        t.db->ChangeEncryptionKey(Key("old"), Key("new"));
        t.Close();
    };
    prepare();
    const uint32_t calls = CountIOCalls(operation);
    const uint32_t step = FaultStride(calls, kMaxFaultRuns);
    for (uint32_t n = 1; n <= calls; n = (n < calls && n + step > calls) ? calls : n + step) {
        SCOPED_TRACE("failing call " + std::to_string(n) + " of " + std::to_string(calls));
        prepare();
        EXPECT_EQ(CodeWhenCallFails(n, -36, operation), -36);
        t.db.reset();
        const bool old = t.OpenCode({"old", nullptr}) == 0;
        t.Close();
        const bool fresh = t.OpenCode({"new", nullptr}) == 0;
        t.Close();
        EXPECT_TRUE(old != fresh) << "old " << old << ", new " << fresh;
        if (n == calls) break;
    }
}

// ---------------------------------------------------------------- maintenance

namespace {

// Items of some objects, each with a name; the look-ups through the
// catalogue's indexes (FindItemSet) must agree with the rows.
void ExpectIndexesAnswer(ObjectDataBase& t, const std::vector<uint32_t>& objects) {
    for (uint32_t object : objects) {
        std::unique_ptr<FBL_BitSet> set(t.Items()->FindItemSet(object, -900));
        ASSERT_TRUE(set);
        EXPECT_EQ(set->GetCount(), 1u);
        EXPECT_EQ(set->GetNthRecord(1), t.Items()->FindItem(object, -900));
    }
    std::unique_ptr<FBL_BitSet> own(t.Items()->FindItemSet(0, fbl::kKindDatabase));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->GetCount(), 1u);
}

std::vector<uint32_t> MakeProcedures(ObjectDataBase& t, uint32_t n) {
    std::vector<uint32_t> objects;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t object = t.Items()->AddItem(t.Own(), -9);
        t.Items()->SetValue(object, -900, ("procedure " + std::to_string(i)).c_str());
        objects.push_back(object);
    }
    t.Items()->Flush();
    return objects;
}

} // namespace

// A lost index file is made again at open and the indexes built; rebuilding
// and defragmenting keep every look-up's answer, across a reopen.
TEST_WITH_CACHES(OBL_DataBase, RebuildAndDefragmentKeepTheCatalogueAnswering) {
    for (uint8_t order : kOrders) {
        ObjectDataBase t("odb-rebuild");
        t.Create(order);
        std::vector<uint32_t> objects = MakeProcedures(t, 30);
        t.Close();
        ASSERT_TRUE(FileExists(t.paths.index));
        unlink(t.paths.index.c_str());
        t.Open();
        ExpectIndexesAnswer(t, objects);
        t.db->RebuildIndexes(true);
        ExpectIndexesAnswer(t, objects);
        t.db->Defragment(true);
        ExpectIndexesAnswer(t, objects);
        FBL_String report;
        EXPECT_TRUE(t.db->Diagnose(&report, true)) << report.c_str();
        t.Reopen();
        ExpectIndexesAnswer(t, objects);
    }
}

// The catalogue's two pointer indexes overwritten with garbage while the
// database is closed: the open finds them damaged and builds them again, a
// rebuild keeps them so, and every look-up answers from the rows, across a
// reopen.
TEST_WITH_CACHES(OBL_DataBase, DamagedIndexFilesAreRebuilt) {
    for (uint8_t order : kOrders) {
        ObjectDataBase t("odb-damaged-index");
        t.Create(order);
        std::vector<uint32_t> objects = MakeProcedures(t, 40);
        std::vector<uint64_t> ids;
        for (FBL_BaseField* f : {t.Items()->GetDescriptorField(), t.Items()->GetParentField()}) {
            ASSERT_NE(f->GetDescriptor()->mIndex.AsFile(), nullptr);
            ids.push_back(f->GetDescriptor()->mIndex.AsFile()->GetID());
        }
        t.Close();
        {
            FBL_FileSpec spec;
            ASSERT_EQ(PathToFileSpec(t.paths.index.c_str(), &spec), 0);
            FBL_DataFile index(spec, nullptr);
            index.Open();
            for (uint64_t id : ids) {
                std::vector<uint8_t> bytes = GetEmbedded(&index, id);
                ASSERT_FALSE(bytes.empty());
                for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
                PutEmbedded(&index, id, bytes);
            }
            index.Close();
        }
        ASSERT_EQ(t.OpenCode(), 0);
        t.db->RebuildIndexes(true);
        ExpectIndexesAnswer(t, objects);
        FBL_String report;
        EXPECT_TRUE(t.db->Diagnose(&report, true)) << report.c_str();
        t.Reopen();
        ExpectIndexesAnswer(t, objects);
    }
}

// A catalogue that lost a description row and holds an item under a parent
// that is gone: the diagnosis reports both; the repair of the rows puts the
// first right.
TEST_WITH_CACHES(OBL_DataBase, ADamagedCatalogueIsReported) {
    ObjectDataBase t("odb-damaged");
    t.Create();
    std::vector<uint32_t> objects = MakeProcedures(t, 3);
    FBL_IndexedTable* descriptions = t.Descriptions()->GetOwnTable();
    ASSERT_TRUE(descriptions->GoToRecord(t.Descriptions()->FindDescription(-1001)));
    descriptions->DeleteRecord(true);
    // The row of an object goes by itself, leaving its name row behind.
    FBL_IndexedTable* items = t.Items()->GetOwnTable();
    ASSERT_TRUE(items->GoToRecord(objects[1]));
    items->DeleteRecord(true);
    t.Items()->Flush();
    t.Reopen();
    FBL_String report;
    EXPECT_FALSE(t.db->Diagnose(&report, true));
    const std::string text = report.c_str();
    EXPECT_NE(text.find("1 description rows are missing"), std::string::npos) << text;
    EXPECT_NE(text.find("1 items name no description row or no live parent"), std::string::npos) << text;
    FBL_String quiet;
    EXPECT_FALSE(t.db->Diagnose(&quiet, false));
    EXPECT_EQ(std::string(quiet.c_str()), "");
    EXPECT_TRUE(t.Descriptions()->RepairDescriptions());
    EXPECT_EQ(t.Descriptions()->CountMissingDescriptions(), 0u);
}

// ---------------------------------------------------------------- user base objects

TEST_WITH_CACHES(OBL_DataBase, NewBaseObjectsTakeTheNextIdAndANameByDefault) {
    ObjectDataBase t("odb-objects");
    t.Create();
    OBL_BaseObject* named = t.db->NewBaseObject("Orders", 1, nullptr, false);
    OBL_BaseObject* unnamed = t.db->NewBaseObject(nullptr, 1, nullptr, false);
    EXPECT_EQ(named->GetID(), 1);
    EXPECT_EQ(unnamed->GetID(), 2);
    EXPECT_STREQ(unnamed->GetName(), "Object 2");
    EXPECT_EQ(t.db->FindBaseObject("ORDERS"), named);
    EXPECT_EQ(t.db->FindBaseObjectByID(2), unnamed);
    EXPECT_EQ(t.db->GetBaseObjectCount(), 4u);
    // Temporary objects take the first free negative id and stay apart.
    OBL_BaseObject* t1 = t.db->NewBaseObject(nullptr, 1, nullptr, true);
    OBL_BaseObject* t2 = t.db->NewBaseObject(nullptr, 1, nullptr, true);
    OBL_BaseObject* t3 = t.db->NewBaseObject(nullptr, 1, nullptr, true);
    EXPECT_EQ(t1->GetID(), -1);
    EXPECT_EQ(t3->GetID(), -3);
    delete t2;
    EXPECT_EQ(t.db->NextTempBaseObjectID(), -2);
    EXPECT_EQ(t.db->FindTempBaseObjectByID(-3), t3);
    EXPECT_EQ(t.db->FindBaseObjectByID(-3), nullptr);
    EXPECT_EQ(t.db->GetTempBaseObjectCount(), 2u);
    EXPECT_EQ(t.db->GetBaseObjectCount(), 4u);
    // Close deletes what is still registered (the leak checker sees the rest).
    t.Close();
}

// A base object made and stored is found again after a reopen, under its
// id, and the counter goes on above it, in both byte orders.
TEST_WITH_CACHES(OBL_DataBase, StoredBaseObjectsComeBackAfterAReopen) {
    for (uint8_t order : kOrders) {
        ObjectDataBase t("odb-objects-reopen");
        t.Create(order);
        t.db->MakeNewBaseObject("Customers");
        t.db->MakeNewBaseObject("Invoices");
        t.Reopen();
        ASSERT_EQ(t.db->GetBaseObjectCount(), 4u);
        OBL_BaseObject* invoices = t.db->FindBaseObject("invoices");
        ASSERT_NE(invoices, nullptr);
        EXPECT_EQ(invoices->GetID(), 2);
        EXPECT_NE(invoices->GetCatalogueItem(), 0u);
        EXPECT_EQ(t.db->FindBaseObject("Customers")->GetID(), 1);
        EXPECT_EQ(t.db->NextBaseObjectID(), 3);
    }
}

// A counter that is lost (its item gone) is taken from the largest id in
// use at the load, never from 0.
TEST_WITH_CACHES(OBL_DataBase, ALostCounterIsTakenFromTheIdsInUse) {
    ObjectDataBase t("odb-objects-counter");
    t.Create();
    t.db->MakeNewBaseObject("A");
    t.db->MakeNewBaseObject("B");
    t.db->MakeNewBaseObject("C");
    t.Items()->DeleteRecordByID(t.Items()->FindItem(t.Own(), fbl::kPropBaseObjectLastID));
    t.Items()->Flush();
    // Read-only, the counter is raised in memory and nothing is written.
    t.Close();
    t.paths.Lock(true);
    Snapshot before = TakeSnapshot(t.paths);
    t.Open();
    ASSERT_TRUE(t.db->IsReadOnly());
    EXPECT_EQ(t.db->GetLastBaseObjectID(), 3);
    EXPECT_EQ(t.Items()->FindItem(t.Own(), fbl::kPropBaseObjectLastID), 0u);
    t.Close();
    ExpectSameFiles(before, TakeSnapshot(t.paths));
    t.paths.Lock(false);
    t.Open();
    EXPECT_EQ(t.db->GetLastBaseObjectID(), 3);
    EXPECT_EQ(OwnValue(t, fbl::kPropBaseObjectLastID), "3");
    EXPECT_EQ(t.db->MakeNewBaseObject("D")->GetID(), 4);
}
