// The API database: start and stop of the API, the open-database list,
// create, open and close by path with their counts, declared wrappers bound
// at create and open (501, 524, 525), wrappers made on demand, long names
// binding again, the wrapper lifetimes with the registry, and the
// operations not built yet.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "database/OBL_BaseObject.h"
#include "database/OBL_DataBase.h"
#include "fields/base/FBL_BaseField.h"
#include "tests/api/ODK_ApiSupport.h"
#include "tests/support/FaultLoop.h"

using namespace fbl_test;

namespace {

// The engine's user base objects by name (none when absent).
OBL_BaseObject* EngineObject(ODK_DataBase& db, const char* name) {
    OBL_BaseObject* o = db.GetDataBase()->FindBaseObject(name);
    return o && !o->IsSystemTable() ? o : nullptr;
}

} // namespace

// ---------------------------------------------------------------- start and stop

// The API starts and stops twice; the list holds the databases constructed
// while it exists and ShutdownApi deletes those still listed (each client
// pointer nulled), leaving no registered object behind.
TEST(ODK_Api, StartsAndStopsTwiceDeletingTheListedDatabases) {
    const uint32_t before = API_Registry::Instance().Count();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        CreateEngineCaches(4 * kFBL_MinCacheSize);
        InitApi();
        ASSERT_NE(OpenDataBaseList, nullptr);
        InitApi(); // a second INIT keeps the list
        ApiPaths paths("api-startstop");
        auto* open = new ODK_DataBase;
        ODK_DataBase* ref = open;
        open->SetClientRef(&ref);
        open->Create(paths.c_str());
        auto* declared = new ODK_DataBase;
        ODK_DataBase* declaredRef = declared;
        declared->SetClientRef(&declaredRef);
        new PersonObject;
        EXPECT_EQ(OpenDataBaseList->GetCount(), 2u);
        EXPECT_EQ(OpenDataBaseList->Get(1), open);
        EXPECT_EQ(CurrentDataBase, declared);
        ShutdownApi();
        EXPECT_EQ(OpenDataBaseList, nullptr);
        EXPECT_EQ(ref, nullptr);
        EXPECT_EQ(declaredRef, nullptr);
        EXPECT_EQ(CurrentDataBase, nullptr);
        EXPECT_EQ(API_Registry::Instance().Count(), before);
    }
}

// A database made while no list exists works but is not listed, so the
// reference check rejects its base objects.
TEST(ODK_Api, ADatabaseMadeBeforeTheStartIsNotListed) {
    CreateEngineCaches(4 * kFBL_MinCacheSize);
    ApiPaths paths("api-unlisted");
    auto* db = new ODK_DataBase;
    InitApi();
    ASSERT_EQ(OpenDataBaseList->GetCount(), 0u);
    db->Create(paths.c_str());
    ODK_BaseObject* t = db->MakeNewBaseObject("T");
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(ODK_BaseObject::IsValidReference(t));
    delete db;
    ShutdownApi();
}

// ---------------------------------------------------------------- open counts

TEST_F(ApiTest, OpenCountsEachOpenAndOnlyTheLastCloseCloses) {
    ApiPaths paths("api-counts");
    ODK_DataBase db;
    EXPECT_FALSE(db.IsOpen());
    db.Close(); // nothing to close
    db.Create(paths.c_str());
    EXPECT_TRUE(db.IsOpen());
    EXPECT_EQ(db.GetOpenCount(), 1u);
    EXPECT_STREQ(db.GetLocation(), paths.c_str());
    EXPECT_STRNE(db.GetName(), "");
    db.Open(paths.c_str());
    EXPECT_EQ(db.GetOpenCount(), 2u);
    db.Close();
    EXPECT_TRUE(db.IsOpen());
    db.Close();
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(db.GetOpenCount(), 0u);
    db.Close();
    EXPECT_EQ(db.GetOpenCount(), 0u);
    // Reopened by path.
    db.Open(paths.c_str());
    EXPECT_TRUE(db.IsOpen());
    EXPECT_EQ(db.GetOpenCount(), 1u);
    db.Close();
}

// Deleting a database opened twice closes it: another object opens the
// files afterwards and finds what the first one stored.
TEST_F(ApiTest, DeletingADatabaseOpenedTwiceClosesIt) {
    ApiPaths paths("api-delete-open");
    {
        auto db = std::make_unique<ODK_DataBase>();
        db->Create(paths.c_str());
        db->Open(paths.c_str());
        ASSERT_NE(db->MakeNewBaseObject("Kept"), nullptr);
    }
    ODK_DataBase again;
    again.Open(paths.c_str());
    EXPECT_EQ(again.GetBaseObjectCount(), 1u);
    ASSERT_NE(again.FindBaseObject("kept"), nullptr);
    again.Close();
}

// A path whose folder does not exist raises the platform's error code from
// Create and Open; nothing is left open.
TEST_F(ApiTest, APathThatCannotBeConvertedRaisesItsCode) {
    ODK_DataBase db;
    const std::string bad = PathIn("no-such-folder/x/db");
    EXPECT_NE(CodeOf([&] { db.Create(bad.c_str()); }), 0);
    EXPECT_NE(CodeOf([&] { db.Open(bad.c_str()); }), 0);
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(db.GetOpenCount(), 0u);
}

// Open (path, password): a protected database opens with its password and
// is refused (325) without it or with another; a refused open leaves the
// count at 0.
TEST_F(ApiTest, APasswordProtectedDatabaseOpensOnlyWithItsPassword) {
    ApiPaths paths("api-password");
    {
        ODK_DataBase db;
        db.Create(paths.c_str());
        EXPECT_FALSE(db.UseEncryptionKey("wrong", "x"));
        ASSERT_TRUE(db.UseEncryptionKey(nullptr, "secret"));
        db.Close();
    }
    struct Case {
        const char* password;
        int32_t code;
    } cases[] = {{nullptr, fbl::kWrongPassword}, {"other", fbl::kWrongPassword}, {"secret", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password ? c.password : "(none)");
        ODK_DataBase db;
        EXPECT_EQ(CodeOf([&] { db.Open(paths.c_str(), c.password); }), c.code);
        EXPECT_EQ(db.IsOpen(), c.code == 0);
        EXPECT_EQ(db.GetOpenCount(), c.code == 0 ? 1u : 0u);
    }
}

// ---------------------------------------------------------------- declared wrappers

// Declared wrappers are made at Create, bound again at Open (the same
// objects), and a database opened without declarations wraps what it finds.
TEST_F(ApiTest, DeclaredWrappersAreMadeAtCreateAndBoundAtOpen) {
    ApiPaths paths("api-declared");
    ODK_DataBase db;
    auto* person = new PersonObject;
    EXPECT_EQ(person->GetDataBase(), &db);
    EXPECT_EQ(person->GetBaseObject(), nullptr);
    EXPECT_EQ(person->GetFieldListCount(), 4u);
    db.Create(paths.c_str());
    OBL_BaseObject* engine = EngineObject(db, "Person");
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(person->GetBaseObject(), engine);
    ASSERT_EQ(engine->GetFieldCount(), 3u);
    EXPECT_EQ(person->GetFieldCount(), 3u);
    EXPECT_EQ(person->age.GetEngineField(), engine->GetField(1));
    EXPECT_EQ(person->name.GetEngineField(), engine->GetField(2));
    EXPECT_EQ(person->score.GetEngineField(), engine->GetField(3));
    EXPECT_TRUE(engine->GetField(1)->HasFlag(0x1));
    EXPECT_NE(person->GetRecIDField()->GetEngineField(), nullptr);
    person->SetBlank();
    person->age.SetValue(41);
    person->name.SetValue("Ada");
    person->score.SetValue(2.5);
    ASSERT_EQ(person->AddRecord(), 1u);
    db.Close();
    EXPECT_EQ(person->GetBaseObject(), nullptr);
    EXPECT_FALSE(person->age.IsBound());
    EXPECT_FALSE(person->GetRecIDField()->IsBound());

    db.Open(paths.c_str());
    EXPECT_EQ(db.GetBaseObjectWrapperCount(), 1u);
    ASSERT_NE(person->GetBaseObject(), nullptr);
    ASSERT_TRUE(person->FirstRecord());
    EXPECT_EQ(person->age.GetValue(), 41);
    EXPECT_STREQ(person->name.GetValue().c_str(), "Ada");
    EXPECT_EQ(person->score.GetValue(), 2.5);
    EXPECT_EQ(person->GetRecIDField()->GetValue(), 1u);
    db.Close();

    ODK_DataBase plain;
    plain.Open(paths.c_str());
    ODK_BaseObject* found = plain.FindBaseObject("PERSON");
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(found->GetFieldListCount(), 4u);
    const struct {
        const char* name;
        uint8_t type;
    } expected[] = {{"age", 6}, {"name", 10}, {"score", 9}};
    for (uint32_t i = 0; i < 3; ++i) {
        ODK_Field* f = found->GetField(i + 1);
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(f->GetNameText(), expected[i].name);
        EXPECT_EQ(f->GetType(), expected[i].type);
        EXPECT_TRUE(f->IsBound());
    }
    EXPECT_TRUE(found->GetField(1)->IsFlagSet(0x1));
    EXPECT_EQ(dynamic_cast<ODK_String*>(found->GetField(2))->GetMaxLength(), 40u);
    ASSERT_TRUE(found->FirstRecord());
    EXPECT_EQ(dynamic_cast<ODK_Long*>(found->FindField("age"))->GetValue(), 41);
    plain.Close();
}

// 501 on a duplicate (names differing only in case): the engine database
// made by the create is closed again, never left open with a count of 0.
TEST_F(ApiTest, ACreateRefusedForADuplicateNameClosesTheEngineDatabase) {
    ApiPaths paths("api-501");
    ODK_DataBase db;
    new PersonObject("Twin");
    new PersonObject("TWIN");
    EXPECT_EQ(CodeOf([&] { db.Create(paths.c_str()); }), fbl::kBaseObjectError);
    EXPECT_FALSE(db.IsOpen());
    EXPECT_FALSE(db.GetDataBase()->IsOpen());
    EXPECT_EQ(db.GetOpenCount(), 0u);
    for (uint32_t i = 1; i <= db.GetBaseObjectWrapperCount(); ++i) {
        EXPECT_EQ(db.GetBaseObjectWrapper(i)->GetBaseObject(), nullptr);
        EXPECT_FALSE(db.GetBaseObjectWrapper(i)->GetField(1)->IsBound());
    }
    // A close after the failure has nothing to balance.
    db.Close();
    EXPECT_FALSE(db.GetDataBase()->IsOpen());
}

// 524 and 525 at open: a declared base object missing from the file, a
// declared field the stored object lacks (at the end and in between), a
// stored field the declaration lacks. Each refused open leaves the database
// closed and its wrappers unbound.
TEST_F(ApiTest, AnOpenRefusesDeclarationsTheStoredSchemaLacks) {
    ApiPaths paths("api-524");
    {
        ODK_DataBase db;
        new PersonObject;
        db.Create(paths.c_str());
        db.Close();
    }
    struct Extra : PersonObject {
        ODK_Long more{"more"};
    };
    struct Fewer : ODK_BaseObject {
        Fewer() : ODK_BaseObject("Person") {}
        ODK_Long age{"age"};
        ODK_String name{"name", 40};
    };
    struct Renamed : ODK_BaseObject {
        Renamed() : ODK_BaseObject("Person") {}
        ODK_Long age{"age"};
        ODK_String other{"other", 40};
        ODK_Double score{"score"};
    };
    struct Case {
        const char* what;
        std::function<void()> declare;
        int32_t code;
    } cases[] = {
        {"missing base object", [] { new PersonObject("Nobody"); }, fbl::kExpectedBONotFound},
        {"extra field at the end", [] { new Extra; }, fbl::kExpectedFieldNotFound},
        {"stored field not declared", [] { new Fewer; }, fbl::kExpectedFieldNotFound},
        {"field of another name", [] { new Renamed; }, fbl::kExpectedFieldNotFound},
        {"as stored", [] { new PersonObject; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ODK_DataBase db;
        c.declare();
        EXPECT_EQ(CodeOf([&] { db.Open(paths.c_str()); }), c.code);
        EXPECT_EQ(db.IsOpen(), c.code == 0);
        EXPECT_EQ(db.GetOpenCount(), c.code == 0 ? 1u : 0u);
        if (c.code) {
            EXPECT_EQ(db.GetBaseObjectWrapper(1)->GetBaseObject(), nullptr);
        }
    }
}

// A failed binding on a database that was open already leaves it open with
// its count as before.
TEST_F(ApiTest, AFailedBindingOfAnOpenDatabaseKeepsItOpen) {
    ApiPaths paths("api-rebind-open");
    ODK_DataBase db;
    db.Create(paths.c_str());
    new PersonObject("Late");
    EXPECT_EQ(CodeOf([&] { db.Open(paths.c_str()); }), fbl::kExpectedBONotFound);
    EXPECT_TRUE(db.IsOpen());
    EXPECT_EQ(db.GetOpenCount(), 1u);
}

// Wrappers bind again whole: a base object named with 300 characters and a
// field named with 40 (their wrappers keep 255 and 32) are bound again at
// every open, by the same database object and by a new one, never 524 or
// 525.
TEST_F(ApiTest, LongNamesBindAgainAtEveryOpen) {
    ApiPaths paths("api-long");
    const std::string objectName(300, 'o');
    const std::string fieldName = std::string(40, 'f');
    ODK_DataBase db;
    db.Create(paths.c_str());
    ODK_BaseObject* t = db.MakeNewBaseObject(objectName.c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t->GetName()), objectName.substr(0, 255));
    ODK_Long* f = t->AddLongField(fieldName.c_str());
    ASSERT_NE(f, nullptr);
    t->SetBlank();
    f->SetValue(7);
    t->AddRecord();
    for (int round = 0; round < 2; ++round) {
        db.Close();
        ASSERT_EQ(CodeOf([&] { db.Open(paths.c_str()); }), 0);
        EXPECT_EQ(db.GetBaseObjectWrapperCount(), 1u);
        EXPECT_NE(t->GetBaseObject(), nullptr);
        ASSERT_TRUE(f->IsBound());
        ASSERT_TRUE(t->FirstRecord());
        EXPECT_EQ(f->GetValue(), 7);
    }
    db.Close();
    ODK_DataBase other;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(CodeOf([&] { other.Open(paths.c_str()); }), 0);
        ASSERT_EQ(other.GetBaseObjectWrapperCount(), 1u);
        ODK_BaseObject* w = other.GetBaseObjectWrapper(1);
        ASSERT_EQ(w->GetFieldListCount(), 2u);
        EXPECT_TRUE(w->GetField(1)->IsBound());
        other.Close();
    }
}

// ---------------------------------------------------------------- lifetimes

// The registry holds exactly the live objects: the database, each wrapper
// and each field, through create, close (wrappers stay), reopen (nothing
// new), a wrapper deleted by the client and the database's release (all
// gone, the client's pointers nulled and their release notices called).
TEST_F(ApiTest, TheRegistryHoldsExactlyTheLiveObjects) {
    ApiPaths paths("api-registry");
    static int released = 0;
    released = 0;
    auto* db = new ODK_DataBase;
    EXPECT_EQ(Live(), 1u);
    auto* person = new PersonObject;
    ODK_BaseObject* personRef = person;
    person->SetClientRef(&personRef);
    person->SetOnRelease([](void*) { ++released; });
    EXPECT_EQ(Live(), 6u); // database, base object, RecID and three fields
    db->Create(paths.c_str());
    EXPECT_EQ(Live(), 6u);
    ODK_BaseObject* other = db->MakeNewBaseObject("Other");
    other->AddLongField("n");
    EXPECT_EQ(Live(), 9u);
    db->Close();
    EXPECT_EQ(Live(), 9u);
    // Used while closed: a clear error, never a dereference of nothing.
    EXPECT_EQ(CodeOf([&] { person->AddRecord(); }), fbl::kDatabaseIsNotOpened);
    EXPECT_EQ(CodeOf([&] { other->GetAllRecords(); }), fbl::kDatabaseIsNotOpened);
    EXPECT_EQ(CodeOf([&] { person->age.SetValue(1); }), fbl::kDatabaseIsNotOpened);
    EXPECT_EQ(person->GetRecordCount(), 0u);
    EXPECT_FALSE(person->IsRecordAlive(1));
    db->Open(paths.c_str());
    EXPECT_EQ(Live(), 9u);
    EXPECT_TRUE(ODK_BaseObject::IsValidReference(person));
    EXPECT_TRUE(ODK_BaseObject::IsValidReference(other));
    // A cursor's field: bound, owned by the base object, in no list; its
    // maker deletes it.
    ODK_Field* forCursor = other->WrapFieldForCursor(other->GetField(1)->GetEngineField());
    ASSERT_NE(forCursor, nullptr);
    EXPECT_TRUE(forCursor->IsBound());
    EXPECT_EQ(forCursor->GetOwner(), other);
    EXPECT_EQ(other->GetFieldListCount(), 2u);
    EXPECT_EQ(Live(), 10u);
    delete forCursor;
    EXPECT_EQ(other->GetFieldListCount(), 2u);
    EXPECT_EQ(db->GetBaseObjectWrapperCount(), 2u);
    EXPECT_EQ(db->FindBaseObject("other"), other);
    ASSERT_TRUE(other->GetField(1)->IsBound());
    delete other; // with its RecID and "n"
    EXPECT_EQ(Live(), 6u);
    EXPECT_FALSE(ODK_BaseObject::IsValidReference(other));
    EXPECT_EQ(db->GetBaseObjectWrapperCount(), 1u);
    ODK_DataBase* dbRef = db;
    db->SetClientRef(&dbRef);
    delete db;
    EXPECT_EQ(Live(), 0u);
    EXPECT_EQ(dbRef, nullptr);
    EXPECT_EQ(personRef, nullptr);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(OpenDataBaseList->GetCount(), 0u);
}

// A pointer field between two wrappers: deleting the database deletes the
// link before the base objects; deleting the target first leaves the
// pointer without target.
TEST_F(ApiTest, PointerFieldsGoWithTheirDatabaseInEitherOrder) {
    ApiPaths paths("api-links");
    {
        ODK_DataBase db;
        db.Create(paths.c_str());
        ODK_BaseObject* a = db.MakeNewBaseObject("A");
        ODK_BaseObject* b = db.MakeNewBaseObject("B");
        ODK_ObjectPtr* p = a->AddObjectPtrField("toB", b, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->GetTarget(), b);
        EXPECT_EQ(db.GetLinkCount(), 1u);
        delete b;
        EXPECT_EQ(p->GetTarget(), nullptr);
    }
    EXPECT_EQ(Live(), 0u);
    ODK_DataBase db;
    db.Open(paths.c_str());
    ODK_BaseObject* a = db.FindBaseObject("A");
    ODK_BaseObject* b = db.FindBaseObject("B");
    ASSERT_TRUE(a && b);
    auto* p = dynamic_cast<ODK_ObjectPtr*>(a->FindField("toB"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetTarget(), b);
    EXPECT_EQ(b->GetLinkListCount(), 1u);
    EXPECT_EQ(a->GetLinkListCount(), 1u);
    // Removing the pointer field takes it out of every link list.
    a->RemoveField(p);
    EXPECT_EQ(a->GetLinkListCount(), 0u);
    EXPECT_EQ(b->GetLinkListCount(), 0u);
    EXPECT_EQ(db.GetLinkCount(), 0u);
}

// ---------------------------------------------------------------- removing base objects

TEST_F(ApiTest, RemoveBaseObjectRemovesTheEngineObjectAndTheWrapper) {
    ApiPaths paths("api-remove");
    ODK_DataBase db;
    db.Create(paths.c_str());
    ODK_BaseObject* a = db.MakeNewBaseObject("A");
    ODK_BaseObject* b = db.MakeNewBaseObject("B");
    ODK_ObjectPtr* p = a->AddObjectPtrField("toB", b, 0);
    ASSERT_NE(p, nullptr);
    db.RemoveBaseObject(nullptr);
    const uint32_t live = Live();
    db.RemoveBaseObject(b);
    EXPECT_EQ(Live(), live - 2); // B and its RecID field
    EXPECT_EQ(p->GetTarget(), nullptr);
    EXPECT_EQ(db.FindBaseObject("B"), nullptr);
    EXPECT_EQ(EngineObject(db, "B"), nullptr);
    EXPECT_EQ(db.GetBaseObjectCount(), 1u);
    db.Close();
    db.Open(paths.c_str());
    EXPECT_EQ(db.GetBaseObjectCount(), 1u);
    EXPECT_EQ(db.GetBaseObjectWrapperCount(), 1u);
}

// On a read-only database RemoveBaseObject is refused with the
// write-permission error and the base object stays, wrapper and all.
TEST_F(ApiTest, RemoveBaseObjectOnAReadOnlyDatabaseIsAnError) {
    ApiPaths paths("api-remove-ro");
    {
        ODK_DataBase db;
        db.Create(paths.c_str());
        ASSERT_NE(db.MakeNewBaseObject("A"), nullptr);
        db.Close();
    }
    paths.Lock(true);
    ODK_DataBase db;
    db.Open(paths.c_str());
    ASSERT_TRUE(db.IsReadOnly());
    ODK_BaseObject* a = db.FindBaseObject("A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(CodeOf([&] { db.RemoveBaseObject(a); }), kFBL_NoWritePermission);
    EXPECT_EQ(db.FindBaseObject("A"), a);
    EXPECT_NE(a->GetBaseObject(), nullptr);
    EXPECT_EQ(db.GetBaseObjectCount(), 1u);
    EXPECT_EQ(CodeOf([&] { db.MakeNewBaseObject("B"); }), kFBL_NoWritePermission);
    db.Close();
    paths.Lock(false);
}

// ---------------------------------------------------------------- the rest

TEST_F(ApiTest, SettingsForwardAndAnswerWithoutAnOpenDatabase) {
    ApiPaths paths("api-settings");
    ODK_DataBase db;
    EXPECT_EQ(db.GetSchemaVersion(), 0u);
    EXPECT_EQ(db.GetBaseObjectCount(), 0u);
    EXPECT_FALSE(db.IsReadOnly());
    db.Create(paths.c_str(), 4096, 1);
    EXPECT_EQ(db.GetMode(), 1u);
    EXPECT_EQ(db.GetSegmentSize(), 4096u);
    db.SetSchemaVersion(12);
    db.SetDateFormat(2);
    db.SetDateSep('.');
    db.SetTimeSep('-');
    db.Close();
    db.Open(paths.c_str());
    EXPECT_EQ(db.GetSchemaVersion(), 12u);
    EXPECT_EQ(db.GetDateFormat(), 2u);
    EXPECT_EQ(db.GetDateSep(), '.');
    EXPECT_EQ(db.GetTimeSep(), '-');
    EXPECT_EQ(db.GetDateFormatRecord()->mOrder, 2u);
    // The version word goes into the engine's header word as it is.
    db.SetVersionWord(0x00070190u);
    EXPECT_EQ(db.GetSchemaVersion(), 7u);
}

// The keys forward to the engine: a database made under a data key (and
// one under a structure key) opens with that key only.
TEST_F(ApiTest, TheDatabaseKeysForwardToTheEngine) {
    struct Case {
        const char* what;
        bool structure;
        int32_t withoutKey;
    } cases[] = {{"data key", false, fbl::kWrongEncryptionKey}, {"structure key", true, fbl::kWrongStructureEncryptionKey}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ApiPaths paths("api-keys");
        auto set = [&](ODK_DataBase& db, const char* text) {
            FBL_EncryptionKeyPtr key(new FBL_EncryptionKey(text));
            if (c.structure) {
                db.SetStructureEncryption(key);
            } else {
                db.SetEncryption(key);
            }
        };
        {
            ODK_DataBase db;
            set(db, "k1");
            db.Create(paths.c_str());
            ASSERT_NE(db.MakeNewBaseObject("T"), nullptr);
        }
        {
            ODK_DataBase db;
            EXPECT_EQ(CodeOf([&] { db.Open(paths.c_str()); }), c.withoutKey);
            EXPECT_FALSE(db.IsOpen());
        }
        ODK_DataBase db;
        set(db, "k1");
        ASSERT_EQ(CodeOf([&] { db.Open(paths.c_str()); }), 0);
        EXPECT_NE(db.FindBaseObject("T"), nullptr);
    }
}

// The identity a wrapper remembers is that of the file it was bound in: one
// database object opening another file whose ids are the other way round
// binds each wrapper by its name.
TEST_F(ApiTest, WrappersBindByNameInAnotherFile) {
    ApiPaths first("api-ids-first"), second("api-ids-second");
    const char* orders[2][2] = {{"Other", "Person"}, {"Person", "Other"}};
    const ApiPaths* files[2] = {&first, &second};
    for (int f = 0; f < 2; ++f) {
        ODK_DataBase maker;
        maker.Create(files[f]->c_str());
        for (const char* name : orders[f]) maker.MakeNewBaseObject(name)->AddLongField(name);
        maker.Close();
    }
    ODK_DataBase db;
    db.Open(first.c_str());
    ODK_BaseObject* other = db.FindBaseObject("Other");
    ODK_BaseObject* person = db.FindBaseObject("Person");
    ASSERT_TRUE(other && person);
    db.Close();
    ASSERT_EQ(CodeOf([&] { db.Open(second.c_str()); }), 0);
    ASSERT_NE(other->GetBaseObject(), nullptr);
    EXPECT_STREQ(other->GetBaseObject()->GetName(), "Other");
    EXPECT_STREQ(person->GetBaseObject()->GetName(), "Person");
    EXPECT_STREQ(other->GetField(1)->GetNameText(), "Other");
    EXPECT_EQ(db.GetBaseObjectWrapperCount(), 2u);
}

// ---------------------------------------------------------------- failing I/O

// Create and Open of a database with declared wrappers, with the n-th I/O
// call failing: the error reaches the caller, and then nothing is left open
// (the open count 0, every wrapper unbound); a success leaves everything
// bound and the records there. The database object is deleted either way.
TEST_F(ApiTest, CreateAndOpenWithFailingIOLeaveNothingHalfOpen) {
    ApiPaths paths("api-faults");
    auto checkState = [&](ODK_DataBase& db, PersonObject* p, int32_t code) {
        if (code != 0) {
            EXPECT_FALSE(db.GetDataBase()->IsOpen());
            EXPECT_EQ(db.GetOpenCount(), 0u);
            EXPECT_EQ(p->GetBaseObject(), nullptr);
            EXPECT_FALSE(p->age.IsBound());
        } else {
            EXPECT_EQ(db.GetOpenCount(), 1u);
            EXPECT_NE(p->GetBaseObject(), nullptr);
            EXPECT_TRUE(p->age.IsBound());
        }
    };
    const uint32_t createCalls = CountIOCalls([&] {
        ODK_DataBase db;
        new PersonObject;
        db.Create(paths.c_str());
    });
    for (uint32_t n = 1; n <= createCalls; n += FaultStride(createCalls, 40)) {
        SCOPED_TRACE(n);
        paths.RemoveAll();
        auto db = std::make_unique<ODK_DataBase>();
        auto* p = new PersonObject;
        bool completed = false;
        const int32_t code = CodeWithFailingCall(n, &completed, [&] { db->Create(paths.c_str()); });
        checkState(*db, p, code);
        db.reset();
    }
    paths.RemoveAll();
    {
        ODK_DataBase db;
        auto* p = new PersonObject;
        db.Create(paths.c_str());
        p->SetBlank();
        p->age.SetValue(3);
        p->AddRecord();
    }
    const uint32_t openCalls = CountIOCalls([&] {
        ODK_DataBase db;
        new PersonObject;
        db.Open(paths.c_str());
    });
    for (uint32_t n = 1; n <= openCalls; n += FaultStride(openCalls, 40)) {
        SCOPED_TRACE(n);
        auto db = std::make_unique<ODK_DataBase>();
        auto* p = new PersonObject;
        bool completed = false;
        const int32_t code = CodeWithFailingCall(n, &completed, [&] { db->Open(paths.c_str()); });
        checkState(*db, p, code);
        if (code == 0) {
            ASSERT_TRUE(p->FirstRecord());
            EXPECT_EQ(p->age.GetValue(), 3);
        }
        db.reset();
    }
}
