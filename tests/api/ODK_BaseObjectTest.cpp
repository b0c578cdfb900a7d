// The API base object: field numbering with the RecID field at position 0,
// the 23 typed adders and MakeFieldByType, removing and retyping fields in
// place, records added, updated, deleted, walked and locked against a model,
// IsRecordAlive over holes, Find and Sort against brute force, and what an
// unbound base object answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "database/OBL_BaseObject.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "tests/api/ODK_ApiSupport.h"

using namespace fbl_test;

namespace {

const uint8_t kOrders[] = {fbl::kBigEndianMark, fbl::kLittleEndianMark};

// Copies a set in its own order, which is what the sort test compares. Items are numbered from 1,
// and a null set gives an empty vector, so a missing result shows as a mismatch and not as a
// crash.
std::vector<uint32_t> Items(const FBL_ArraySet* set) {
    std::vector<uint32_t> out;
    for (uint32_t i = 1; set && i <= set->GetCount(); ++i) out.push_back(set->GetItem(i));
    return out;
}

// Lists the members by probing every RecID from 1 to max, so the result is ascending like the keys
// of a std::map model. A null set and an empty set both give an empty vector, and a member above
// max would not be seen, so callers pass the highest RecID.
std::vector<uint32_t> Members(const FBL_BitSet* set, uint32_t max) {
    std::vector<uint32_t> out;
    for (uint32_t r = 1; set && r <= max; ++r)
        if (set->Include(r)) out.push_back(r);
    return out;
}

// An open database with one base object "T" of two Long fields.
struct TwoLongs {
    explicit TwoLongs(const char* name, uint8_t order = 0) : paths(name) {
        db.Create(paths.c_str(), 32768, 4, order);
        t = db.MakeNewBaseObject("T");
        a = t->AddLongField("a");
        b = t->AddLongField("b");
    }
    // SetBlank comes first so that no value of the record current before is carried into the new
    // one. The RecID returned by AddRecord is what the tests use as the key of their models.
    uint32_t Add(int32_t av, int32_t bv) {
        t->SetBlank();
        a->SetValue(av);
        b->SetValue(bv);
        return t->AddRecord();
    }
    // Declared before db on purpose: its constructor removes leftover files before Create runs,
    // and since members are destroyed in reverse order, the files are unlinked only after the
    // database object is gone.
    ApiPaths paths;
    ODK_DataBase db;
    ODK_BaseObject* t = nullptr;
    ODK_Long* a = nullptr;
    ODK_Long* b = nullptr;
};

} // namespace

// ---------------------------------------------------------------- fields

// A fresh base object has the RecID field alone: GetField(1) is none until a
// field is added, RecID is found by name in any case but never numbered,
// and the name keeps its first 255 characters.
TEST_F(ApiTest, AFreshBaseObjectHasTheRecIDFieldAtPositionZero) {
    ApiPaths paths("bo-fresh");
    ODK_DataBase db;
    const std::string longName(300, 'n');
    ODK_BaseObject* unbound = db.CreateBaseObject(longName.c_str());
    EXPECT_EQ(std::string(unbound->GetName()), longName.substr(0, 255));
    ASSERT_EQ(unbound->GetFieldListCount(), 1u);
    ODK_Field* recID = unbound->FindField("recid");
    ASSERT_NE(recID, nullptr);
    EXPECT_EQ(recID, unbound->GetRecIDField());
    EXPECT_EQ(recID->GetType(), 7u);
    // GetField gives nothing for 0 even though the RecID field is in the list there. GetFieldIndex
    // therefore answers 0 both for the RecID field and for a null field, and 0 never means a field
    // that GetField can return.
    EXPECT_EQ(unbound->GetField(0), nullptr);
    EXPECT_EQ(unbound->GetField(1), nullptr);
    EXPECT_EQ(unbound->GetFieldIndex(recID), 0u);
    EXPECT_EQ(unbound->GetFieldIndex(nullptr), 0u);
    EXPECT_EQ(CurrentBaseObject, unbound);

    db.Create(paths.c_str());
    // Create binds the object declared before it and makes no second one, so the search by the
    // shortened name gives the same pointer.
    ODK_BaseObject* t = db.FindBaseObject(longName.substr(0, 255).c_str());
    ASSERT_EQ(t, unbound);
    ODK_Long* first = t->AddLongField("first");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(t->GetField(1), first);
    EXPECT_EQ(t->GetFieldIndex(first), 1u);
    // GetFieldCount leaves out the RecID field and GetFieldListCount includes it: with one field
    // added they are 1 and 2.
    EXPECT_EQ(t->GetFieldCount(), 1u);
    EXPECT_EQ(t->GetField(2), nullptr);
    // A name in use gives no field.
    EXPECT_EQ(t->AddLongField("FIRST"), nullptr);
    EXPECT_EQ(t->GetFieldListCount(), 2u);
}

TEST_F(ApiTest, ABaseObjectNeedsACurrentDatabase) {
    ODK_DataBase db;
    // Cleared after db is constructed, so that db cannot be the current database when the base
    // object looks for one.
    CurrentDataBase = nullptr;
    // The language frees the memory of a new expression whose constructor throws, so there is
    // nothing to delete. The count of 0 below shows that the failed object did not join db either.
    EXPECT_EQ(CodeOf([] { new ODK_BaseObject("Lost"); }), fbl::kAssertionNull);
    EXPECT_EQ(db.GetBaseObjectWrapperCount(), 0u);
}

// MakeFieldByType: the class of every type code and none for the codes
// without API class; each field made joins the current base object.
TEST_F(ApiTest, MakeFieldByTypeMakesTheClassOfEachTypeCode) {
    ODK_DataBase db;
    ODK_BaseObject* t = db.CreateBaseObject("T");
    // Each row pairs a type code with a test of the object made. The result comes back as a plain
    // ODK_Field pointer, so its real class has to be found with dynamic_cast.
    struct Row {
        uint8_t code;
        std::function<bool(ODK_Field*)> is;
    } rows[] = {
        {2, [](ODK_Field* f) { return dynamic_cast<ODK_Boolean*>(f) != nullptr; }},
        {3, [](ODK_Field* f) { return dynamic_cast<ODK_Byte*>(f) != nullptr; }},
        {4, [](ODK_Field* f) { return dynamic_cast<ODK_Short*>(f) != nullptr; }},
        {5, [](ODK_Field* f) { return dynamic_cast<ODK_UShort*>(f) != nullptr; }},
        {6, [](ODK_Field* f) { return dynamic_cast<ODK_Long*>(f) != nullptr; }},
        {7, [](ODK_Field* f) { return dynamic_cast<ODK_ULong*>(f) != nullptr; }},
        {8, [](ODK_Field* f) { return dynamic_cast<ODK_Float*>(f) != nullptr; }},
        {9, [](ODK_Field* f) { return dynamic_cast<ODK_Double*>(f) != nullptr; }},
        {10, [](ODK_Field* f) {
             auto* s = dynamic_cast<ODK_String*>(f);
             // The cast to ODK_String would also succeed for a class derived from it, so
             // ODK_VarChar is ruled out separately. The ODK_BLOB row does the same with ODK_Text.
             return s && !dynamic_cast<ODK_VarChar*>(f) && s->GetMaxLength() == 20;
         }},
        {12, [](ODK_Field* f) { return dynamic_cast<ODK_Date*>(f) != nullptr; }},
        {13, [](ODK_Field* f) { return dynamic_cast<ODK_Time*>(f) != nullptr; }},
        {14, [](ODK_Field* f) { return dynamic_cast<ODK_DateTime*>(f) != nullptr; }},
        {15, [](ODK_Field* f) {
             auto* p = dynamic_cast<ODK_ObjectPtr*>(f);
             return p && !p->GetTarget() && p->GetDeletionControl() == 0;
         }},
        {17, [](ODK_Field* f) {
             auto* x = dynamic_cast<ODK_Text*>(f);
             return x && x->GetSegmentSize() == 10240;
         }},
        {19, [](ODK_Field* f) { return dynamic_cast<ODK_Picture*>(f) != nullptr; }},
        {21, [](ODK_Field* f) {
             auto* x = dynamic_cast<ODK_BLOB*>(f);
             return x && !dynamic_cast<ODK_Text*>(f) && x->GetSegmentSize() == 10240;
         }},
        {22, [](ODK_Field* f) { return dynamic_cast<ODK_Medium*>(f) != nullptr; }},
        {23, [](ODK_Field* f) { return dynamic_cast<ODK_UMedium*>(f) != nullptr; }},
        {24, [](ODK_Field* f) {
             auto* x = dynamic_cast<ODK_FixedBinary*>(f);
             return x && x->GetMaxLength() == 504;
         }},
        {25, [](ODK_Field* f) {
             auto* x = dynamic_cast<ODK_VarBinary*>(f);
             return x && x->GetMaxLength() == 504;
         }},
        {26, [](ODK_Field* f) {
             auto* x = dynamic_cast<ODK_VarChar*>(f);
             return x && x->GetMaxLength() == 504;
         }},
        {27, [](ODK_Field* f) { return dynamic_cast<ODK_LLong*>(f) != nullptr; }},
        {28, [](ODK_Field* f) { return dynamic_cast<ODK_ULLong*>(f) != nullptr; }},
        {30, [](ODK_Field* f) { return dynamic_cast<ODK_ULong*>(f) != nullptr; }},
    };
    uint32_t count = t->GetFieldListCount();
    // All rows use the name "f". On this object, which is not bound to an engine object, a name in
    // use does not stop another field from being made, unlike AddLongField on a created database.
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.code));
        // Only a name and a code are passed, so the lengths 20 and 504 and the segment size 10240
        // tested in the rows are the defaults of MakeFieldByType.
        ODK_Field* f = t->MakeFieldByType("f", row.code);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(row.is(f));
        // Bit 0x1 is masked out, so a field may have it set or not; any other flag fails the test.
        EXPECT_EQ(f->GetFlags() & ~0x1u, 0u);
        EXPECT_FALSE(f->IsBound());
        EXPECT_EQ(t->GetFieldListCount(), ++count);
        // GetFieldAt counts from 0 with the RecID field included, so the newest field is at the
        // list count less one: after the first row the count is 2 and the field is at 1.
        EXPECT_EQ(t->GetFieldAt(count - 1), f);
    }
    // These are the gaps between the codes of the table and values on both sides of it. A refused
    // code must also leave the list as it was, so count is not advanced here.
    for (uint8_t code : {0, 1, 11, 16, 18, 20, 29, 31, 255}) {
        SCOPED_TRACE(int(code));
        EXPECT_EQ(t->MakeFieldByType("none", code), nullptr);
        EXPECT_EQ(t->GetFieldListCount(), count);
    }
}

// The 23 typed adders on both byte orders: each gives its class at the next
// position with the engine field of its type and settings; a new database
// object opening the file finds all 23 again, in order, with their settings.
TEST_F(ApiTest, TheTypedAddersMakeEveryTypeAndAReopenFindsThem) {
    for (uint8_t order : kOrders) {
        SCOPED_TRACE(int(order));
        // Made anew in each round: the files of the first byte order are removed before the second
        // database is created under the same name.
        ApiPaths paths("bo-adders");
        // Held by pointer so that the whole API database can be destroyed in mid-test, before
        // another object opens the same files.
        auto db = std::make_unique<ODK_DataBase>();
        db->Create(paths.c_str(), 32768, 4, order);
        ODK_BaseObject* t = db->MakeNewBaseObject("All");
        // Needed before the table is used, since the fObjectPtr row passes it as the target. Its
        // lambda captures the variable by reference, so target must outlive the loop that calls
        // add.
        ODK_BaseObject* target = db->MakeNewBaseObject("Target");
        struct Row {
            const char* name;
            uint8_t type;
            std::function<ODK_Field*(ODK_BaseObject*)> add;
        };
        const Row rows[] = {
            {"fBoolean", 2, [](ODK_BaseObject* o) { return o->AddBooleanField("fBoolean"); }},
            {"fByte", 3, [](ODK_BaseObject* o) { return o->AddByteField("fByte"); }},
            {"fShort", 4, [](ODK_BaseObject* o) { return o->AddShortField("fShort"); }},
            {"fUShort", 5, [](ODK_BaseObject* o) { return o->AddUShortField("fUShort"); }},
            {"fMedium", 22, [](ODK_BaseObject* o) { return o->AddMediumField("fMedium"); }},
            {"fUMedium", 23, [](ODK_BaseObject* o) { return o->AddUMediumField("fUMedium"); }},
            {"fLong", 6, [](ODK_BaseObject* o) { return o->AddLongField("fLong"); }},
            {"fULong", 7, [](ODK_BaseObject* o) { return o->AddULongField("fULong"); }},
            {"fLLong", 27, [](ODK_BaseObject* o) { return o->AddLLongField("fLLong"); }},
            {"fULLong", 28, [](ODK_BaseObject* o) { return o->AddULLongField("fULLong"); }},
            {"fFloat", 8, [](ODK_BaseObject* o) { return o->AddFloatField("fFloat"); }},
            {"fDouble", 9, [](ODK_BaseObject* o) { return o->AddDoubleField("fDouble"); }},
            {"fDate", 12, [](ODK_BaseObject* o) { return o->AddDateField("fDate"); }},
            {"fTime", 13, [](ODK_BaseObject* o) { return o->AddTimeField("fTime"); }},
            {"fDateTime", 14, [](ODK_BaseObject* o) { return o->AddDateTimeField("fDateTime"); }},
            {"fString", 10, [](ODK_BaseObject* o) { return o->AddStringField("fString", 33); }},
            {"fVarChar", 26, [](ODK_BaseObject* o) { return o->AddVarCharField("fVarChar", 300); }},
            {"fFixedBinary", 24, [](ODK_BaseObject* o) { return o->AddFixedBinaryField("fFixedBinary", 12); }},
            {"fVarBinary", 25, [](ODK_BaseObject* o) { return o->AddVarBinaryField("fVarBinary", 99); }},
            {"fBLOB", 21, [](ODK_BaseObject* o) { return o->AddBLOBField("fBLOB", 2048); }},
            {"fText", 17, [](ODK_BaseObject* o) { return o->AddTextField("fText", 4096); }},
            {"fPicture", 19, [](ODK_BaseObject* o) { return o->AddPictureField("fPicture", 8192); }},
            {"fObjectPtr", 15, [&](ODK_BaseObject* o) { return o->AddObjectPtrField("fObjectPtr", target, 2); }},
        };
        // Position i + 1 follows from the RecID field at 0: fBoolean, row 0, is at 1 and
        // fObjectPtr, row 22, is at 23.
        for (uint32_t i = 0; i < 23; ++i) {
            SCOPED_TRACE(rows[i].name);
            ODK_Field* f = rows[i].add(t);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->GetType(), rows[i].type);
            EXPECT_EQ(t->GetFieldIndex(f), i + 1);
            ASSERT_TRUE(f->IsBound());
            EXPECT_EQ(f->GetEngineField()->GetType(), rows[i].type);
            // API and engine number their fields alike. Code that passes a position from one to
            // the other depends on this.
            EXPECT_EQ(f->GetEngineField(), t->GetBaseObject()->GetField(i + 1));
        }
        EXPECT_EQ(t->GetFieldCount(), 23u);
        // The database is destroyed without a call of Close, and the reopen below must still find
        // everything. From here on t, target and the fields are not to be used.
        db.reset();

        ODK_DataBase again;
        again.Open(paths.c_str());
        ODK_BaseObject* all = again.FindBaseObject("All");
        ASSERT_NE(all, nullptr);
        // The 23 stored fields and the RecID field.
        ASSERT_EQ(all->GetFieldListCount(), 24u);
        for (uint32_t i = 0; i < 23; ++i) {
            SCOPED_TRACE(rows[i].name);
            ODK_Field* f = all->GetField(i + 1);
            EXPECT_STREQ(f->GetNameText(), rows[i].name);
            EXPECT_EQ(f->GetType(), rows[i].type);
            EXPECT_TRUE(f->IsBound());
        }
        EXPECT_EQ(dynamic_cast<ODK_String*>(all->FindField("fString"))->GetMaxLength(), 33u);
        EXPECT_EQ(dynamic_cast<ODK_VarChar*>(all->FindField("fVarChar"))->GetMaxLength(), 300u);
        EXPECT_EQ(dynamic_cast<ODK_FixedBinary*>(all->FindField("fFixedBinary"))->GetMaxLength(), 12u);
        EXPECT_EQ(dynamic_cast<ODK_VarBinary*>(all->FindField("fVarBinary"))->GetMaxLength(), 99u);
        EXPECT_EQ(dynamic_cast<ODK_BLOB*>(all->FindField("fBLOB"))->GetSegmentSize(), 2048u);
        auto* pointer = dynamic_cast<ODK_ObjectPtr*>(all->FindField("fObjectPtr"));
        ASSERT_NE(pointer, nullptr);
        // The target must be the wrapper that belongs to the new database object, not just some
        // object of the right name. Target was made after All, so the link has to work for a base
        // object made later than the one that points to it.
        EXPECT_EQ(pointer->GetTarget(), again.FindBaseObject("Target"));
        EXPECT_EQ(pointer->GetDeletionControl(), 2u);
        again.Close();
    }
}

// RemoveField takes the engine field and deletes the API field; the fields
// after it move up.
TEST_F(ApiTest, RemoveFieldDeletesTheFieldAndItsEngineField) {
    TwoLongs s("bo-removefield");
    ODK_Long* c = s.t->AddLongField("c");
    // Taken after c is added, so the drop by exactly one below comes from the removal alone and
    // shows that the API field was destroyed along with its engine field. The pointer s.a dangles
    // after the call.
    const uint32_t live = Live();
    s.t->RemoveField(s.a);
    EXPECT_EQ(Live(), live - 1);
    EXPECT_EQ(s.t->GetFieldCount(), 2u);
    EXPECT_EQ(s.t->FindField("a"), nullptr);
    EXPECT_EQ(s.t->GetField(1), s.b);
    EXPECT_EQ(s.t->GetField(2), c);
    EXPECT_EQ(s.t->GetBaseObject()->FindField("a"), nullptr);
    // The RecID field and none are not removed.
    s.t->RemoveField(s.t->GetRecIDField());
    s.t->RemoveField(nullptr);
    // The RecID field, b and c are left: the two calls above neither threw nor removed anything.
    EXPECT_EQ(s.t->GetFieldListCount(), 3u);
}

// ChangeFieldType keeps the position (in the list and in the engine) and
// converts the values; the same type gives the field itself; a change the
// engine refuses keeps the client's field, still bound.
TEST_F(ApiTest, ChangeFieldTypeRetypesInPlace) {
    TwoLongs s("bo-retype");
    ODK_Long* c = s.t->AddLongField("c");
    const uint32_t r = s.Add(5, 6);
    // The result is a new object of another class, and it takes the place of the old field. From
    // here on the test uses changed and no longer s.a.
    ODK_Field* changed = s.t->ChangeFieldType(s.a, 10, 12);
    ASSERT_NE(changed, nullptr);
    auto* text = dynamic_cast<ODK_String*>(changed);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(s.t->GetFieldIndex(changed), 1u);
    EXPECT_EQ(s.t->GetField(2), s.b);
    EXPECT_EQ(s.t->GetField(3), c);
    EXPECT_EQ(changed->GetEngineField(), s.t->GetBaseObject()->GetField(1));
    // The record is loaded again because the new field has to read the converted value from
    // storage: the Long 5 comes back as the text "5".
    ASSERT_TRUE(s.t->GoToRecord(r));
    EXPECT_STREQ(text->GetValue().c_str(), "5");
    EXPECT_EQ(text->GetMaxLength(), 12u);
    // b already has type 6, so no new object is made and pointers to it stay valid.
    EXPECT_EQ(s.t->ChangeFieldType(s.b, 6), s.b);

    ODK_BLOB* blob = s.t->AddBLOBField("blob", 1024);
    ASSERT_NE(blob, nullptr);
    // The refusal comes as an exception, and it must come before the client's field is given up:
    // the same pointer is still listed and bound afterwards.
    EXPECT_NE(CodeOf([&] { s.t->ChangeFieldType(blob, 6); }), 0);
    EXPECT_EQ(s.t->FindField("blob"), blob);
    EXPECT_TRUE(blob->IsBound());

    // A field the engine gives no new field for (here one bound to another
    // object's engine field) stays the client's, listed and bound.
    ODK_BaseObject* other = s.db.MakeNewBaseObject("Other");
    ODK_Long* x = other->AddLongField("x");
    // Kept so that b can be bound to its own engine field again before the database is closed;
    // otherwise b would go into Close bound to a field of Other.
    FBL_BaseField* own = s.b->GetEngineField();
    s.b->BindEngineField(x->GetEngineField());
    // Here the failure is a null result and not an exception as for the BLOB field, so a caller
    // has to be ready for both.
    EXPECT_EQ(s.t->ChangeFieldType(s.b, 10), nullptr);
    EXPECT_EQ(s.t->GetField(2), s.b);
    s.b->BindEngineField(own);

    // Closing and reopening through the same ODK_DataBase keeps the API objects, so s.t and
    // changed are still valid pointers and are bound again to the stored String field.
    s.db.Close();
    s.db.Open(s.paths.c_str());
    EXPECT_EQ(s.t->GetField(1), changed);
    EXPECT_TRUE(changed->IsBound());
    EXPECT_EQ(changed->GetEngineField()->GetType(), 10u);
}

// ---------------------------------------------------------------- records

// Random adds, updates and deletes against a model: the count, the values,
// the walk both ways, GoToRecord and IsRecordAlive over every RecID (holes
// and past the end included) agree after each step and after a reopen.
TEST_F(ApiTest, RecordsMatchAModelAndIsRecordAliveSeesTheHoles) {
    for (uint8_t order : kOrders) {
        SCOPED_TRACE(int(order));
        TwoLongs s("bo-records", order);
        // A fixed seed for each byte order makes a failing run repeatable.
        std::mt19937 random(45u + order);
        std::map<uint32_t, int32_t> model;
        // Compares everything the base object can tell about its records with the model. The
        // ASSERT macros need a function returning void, and one that fails leaves only this
        // lambda, not the test. The walks move the current record, so the steps below must not
        // count on the one before a check.
        auto check = [&] {
            ASSERT_EQ(s.t->GetRecordCount(), model.size());
            std::vector<uint32_t> walked;
            for (bool ok = s.t->FirstRecord(); ok; ok = s.t->NextRecord()) {
                walked.push_back(s.t->GetCurrentRecID());
                EXPECT_EQ(s.a->GetValue(), model[s.t->GetCurrentRecID()]);
                EXPECT_EQ(s.t->GetRecIDField()->GetValue(), s.t->GetCurrentRecID());
            }
            std::vector<uint32_t> expected;
            for (const auto& [r, v] : model) expected.push_back(r);
            EXPECT_EQ(walked, expected);
            std::vector<uint32_t> back;
            for (bool ok = s.t->LastRecord(); ok; ok = s.t->PriorRecord()) back.push_back(s.t->GetCurrentRecID());
            // The backward walk is reversed so that both directions can be compared with the same
            // ascending list.
            std::reverse(back.begin(), back.end());
            EXPECT_EQ(back, expected);
            const uint32_t max = s.t->GetMaxRecID();
            EXPECT_FALSE(s.t->IsRecordAlive(0));
            // Going 70 beyond the highest RecID tests numbers just past the end as well as the
            // holes. Both calls must answer false there and not throw.
            for (uint32_t r = 1; r <= max + 70; ++r) {
                EXPECT_EQ(s.t->IsRecordAlive(r), model.count(r) == 1) << r;
                EXPECT_EQ(s.t->GoToRecord(r), model.count(r) == 1) << r;
            }
            EXPECT_FALSE(s.t->IsRecordAlive(4000000000u));
        };
        for (int step = 0; step < 300; ++step) {
            // Of ten values, 0 to 4 add, 5 to 7 delete, and 8 and 9 update. An empty model always
            // adds, which also keeps the modulo by its size below from dividing by zero.
            const uint32_t what = random() % 10;
            if (what < 5 || model.empty()) {
                const int32_t v = static_cast<int32_t>(random() % 1000);
                const uint32_t r = s.Add(v, 0);
                // A new record may not get the RecID of a live one.
                EXPECT_EQ(model.count(r), 0u);
                model[r] = v;
            } else {
                auto it = model.begin();
                std::advance(it, random() % model.size());
                // Deleting and updating both act on the current record, so the chosen one has to
                // be made current first.
                ASSERT_TRUE(s.t->GoToRecord(it->first));
                if (what < 8) {
                    ASSERT_TRUE(s.t->DeleteRecord());
                    model.erase(it);
                } else {
                    // Gives a value that always differs from the old one and stays in range: 5
                    // becomes -6, and a second update turns -6 back into 5.
                    it->second = -it->second - 1;
                    s.a->SetValue(it->second);
                    s.t->UpdateRecord();
                }
            }
            // The full comparison visits every RecID, so it runs only after steps 59, 119, 179,
            // 239 and 299.
            if (step % 60 == 59) check();
        }
        check();
        s.db.Close();
        s.db.Open(s.paths.c_str());
        check();
        // Deleting a set, then everything.
        FBL_BitSet* all = s.t->GetAllRecords();
        // The set belongs to the caller and is deleted further down. It was taken before the
        // deletions and is not used after them.
        ASSERT_NE(all, nullptr);
        EXPECT_EQ(Members(all, s.t->GetMaxRecID()).size(), model.size());
        // DeleteRecords leaves the set with the caller, so the unique_ptr may free it.
        std::unique_ptr<FBL_BitSet> some(s.t->MakeEmptySet());
        const uint32_t first = model.begin()->first;
        some->Append(first);
        s.t->DeleteRecords(some.get());
        model.erase(first);
        check();
        delete all;
        s.t->DeleteAllRecords();
        model.clear();
        check();
    }
}

TEST_F(ApiTest, RecordLocksAreTheOwnTables) {
    TwoLongs s("bo-locks");
    const uint32_t r = s.Add(1, 2);
    // An owner of 0 means that the record is not locked.
    EXPECT_EQ(s.t->GetRecordLockOwner(r), 0u);
    EXPECT_TRUE(s.t->LockRecord(r));
    EXPECT_NE(s.t->GetRecordLockOwner(r), 0u);
    EXPECT_TRUE(s.t->LockRecord(r)); // the same thread again
    // Locks are not counted: two successful calls by the same thread are undone by this single
    // unlock. A further unlock is refused with an exception, so callers have to pair their calls
    // with that in mind.
    s.t->UnlockRecord(r);
    EXPECT_EQ(s.t->GetRecordLockOwner(r), 0u);
    EXPECT_NE(CodeOf([&] { s.t->UnlockRecord(r); }), 0);
}

// ---------------------------------------------------------------- searching and sorting

// Requests of one to three groups of one or two conditions on two Long
// fields find exactly the records a brute-force evaluation of the model
// finds.
TEST_F(ApiTest, FindMatchesABruteForceSearch) {
    TwoLongs s("bo-find");
    std::mt19937 random(2026u);
    std::map<uint32_t, std::pair<int32_t, int32_t>> model;
    for (int i = 0; i < 150; ++i) {
        // Only six values per field, so that conditions with = find records often and most
        // requests mix hits and misses.
        const int32_t av = static_cast<int32_t>(random() % 6), bv = static_cast<int32_t>(random() % 6);
        model[s.Add(av, bv)] = {av, bv};
    }
    // Leaves holes among the RecIDs, so a search that returned deleted records would be noticed.
    for (uint32_t r : {4u, 40u, 99u}) {
        ASSERT_TRUE(s.t->GoToRecord(r));
        ASSERT_TRUE(s.t->DeleteRecord());
        model.erase(r);
    }
    struct Condition {
        int field; // 0: a, 1: b
        char op;
        int32_t value;
        // The brute-force side of the comparison; it has to give each operator the meaning that
        // the text handed to AddPair has for the engine.
        bool Holds(const std::pair<int32_t, int32_t>& v) const {
            const int32_t x = field == 0 ? v.first : v.second;
            return op == '=' ? x == value : op == '>' ? x > value : x < value;
        }
    };
    const char ops[] = {'=', '>', '<'};
    for (int round = 0; round < 50; ++round) {
        ODK_FindRequest request;
        std::vector<std::vector<Condition>> groups;
        const int groupCount = 1 + random() % 3;
        for (int g = 0; g < groupCount; ++g) {
            ODK_FindGroup* group = request.AddGroup();
            groups.emplace_back();
            const int conditions = 1 + random() % 2;
            for (int k = 0; k < conditions; ++k) {
                // One condition per field and group.
                Condition c{k, ops[random() % 3], static_cast<int32_t>(random() % 6)};
                const std::string text = std::string(1, c.op) + " " + std::to_string(c.value);
                // Condition k is on field k: the first is on a and the second, if there is one, on
                // b. With k 0, op '>' and value 3 the pair is a with the text "> 3".
                group->AddPair(k == 0 ? static_cast<ODK_Field*>(s.a) : s.b, text.c_str());
                groups.back().push_back(c);
            }
        }
        std::vector<uint32_t> expected;
        // The conditions of a group must all hold, and one group that holds is enough. With the
        // groups (a = 2, b > 3) and (a < 1), the record (2, 4) is found by the first, (0, 0) by
        // the second, and (2, 3) by neither.
        for (const auto& [r, v] : model) {
            bool any = false;
            for (const auto& g : groups)
                any = any || std::all_of(g.begin(), g.end(), [&](const Condition& c) { return c.Holds(v); });
            if (any) expected.push_back(r);
        }
        // The caller owns the set that Find returns.
        std::unique_ptr<FBL_BitSet> found(s.t->Find(&request));
        EXPECT_EQ(Members(found.get(), s.t->GetMaxRecID()), expected) << round;
    }
    ODK_FindRequest empty;
    // A request without groups gives no set at all, not a set of every record, so callers have to
    // expect null.
    EXPECT_EQ(s.t->Find(&empty), nullptr);
    EXPECT_EQ(s.t->Find(nullptr), nullptr);
    ODK_FindRequest unboundPair;
    // AddPair accepts the null field; the refusal comes only when Find runs the request.
    unboundPair.AddGroup()->AddPair(nullptr, "= 1");
    EXPECT_EQ(CodeOf([&] { s.t->Find(&unboundPair); }), fbl::kAssertionNull);
}

// Sort and SortByFields give the records in key order, equal keys in RecID
// order, as a stable sort of the model does.
TEST_F(ApiTest, SortMatchesAStableSortOfTheModel) {
    TwoLongs s("bo-sort");
    std::mt19937 random(1228u);
    std::map<uint32_t, std::pair<int32_t, int32_t>> model;
    for (int i = 0; i < 120; ++i) {
        // Keys from -5 to 4 show whether the sign is respected. With ten values of a and four of b
        // for 120 records many keys are equal, which puts the order among equals to the test.
        const int32_t av = static_cast<int32_t>(random() % 10) - 5, bv = static_cast<int32_t>(random() % 4);
        model[s.Add(av, bv)] = {av, bv};
    }
    for (uint32_t r : {7u, 8u, 77u}) {
        ASSERT_TRUE(s.t->GoToRecord(r));
        ASSERT_TRUE(s.t->DeleteRecord());
        model.erase(r);
    }
    // Ascending, as the map is walked in key order. The stable sort below starts from this order,
    // so equal keys stay in RecID order.
    std::vector<uint32_t> ids;
    for (const auto& [r, v] : model) ids.push_back(r);
    // Ties one list of sort keys, each a field with 1 for ascending or 0 for descending, to a
    // comparison of the model that means the same.
    struct Case {
        const char* what;
        ODK_SortList keys;
        std::function<bool(uint32_t, uint32_t)> before;
    };
    auto av = [&](uint32_t r) { return model[r].first; };
    auto bv = [&](uint32_t r) { return model[r].second; };
    const Case cases[] = {
        {"a ascending", {{s.a, 1}}, [&](uint32_t x, uint32_t y) { return av(x) < av(y); }},
        {"a descending", {{s.a, 0}}, [&](uint32_t x, uint32_t y) { return av(x) > av(y); }},
        {"b ascending, a descending",
         {{s.b, 1}, {s.a, 0}},
         [&](uint32_t x, uint32_t y) { return bv(x) != bv(y) ? bv(x) < bv(y) : av(x) > av(y); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> expected = ids;
        // Descending reverses only the keys, not the ties: records 5 and 9 with equal values of a
        // come out as 5, 9 in either direction.
        std::stable_sort(expected.begin(), expected.end(), c.before);
        // One key goes through Sort and several through SortByFields, so both entries are covered.
        // The set passed in is given up to the call and must not be deleted here; the sorted set
        // returned is the caller's.
        std::unique_ptr<FBL_ArraySet> sorted(
            c.keys.size() == 1 ? s.t->Sort(s.t->GetAllRecords(), c.keys[0].field, c.keys[0].ascending != 0)
                               : s.t->SortByFields(s.t->GetAllRecords(), c.keys));
        EXPECT_EQ(Items(sorted.get()), expected);
    }
    // A key of another base object is refused (the set goes all the same).
    ODK_BaseObject* other = s.db.MakeNewBaseObject("Other");
    ODK_Long* foreign = other->AddLongField("x");
    EXPECT_EQ(CodeOf([&] { s.t->Sort(s.t->GetAllRecords(), foreign, true); }), fbl::kAssertionNull);
}

// ---------------------------------------------------------------- unbound

// A declared base object before its database is created answers the
// queries with 0, false or none and refuses the rest with 327.
TEST_F(ApiTest, AnUnboundBaseObjectAnswersZeroOrRefuses) {
    ODK_DataBase db;
    // Joins db, the current database, which has not been created or opened, so the object has its
    // declared fields but no engine object behind it.
    PersonObject* p = new PersonObject;
    // 0 in spite of three declared members, because there is no engine object to count. FindField
    // below still finds age, as it searches the API fields.
    EXPECT_EQ(p->GetFieldCount(), 0u);
    EXPECT_EQ(p->GetRecordCount(), 0u);
    EXPECT_EQ(p->GetMaxRecID(), 0u);
    EXPECT_EQ(p->GetCurrentRecID(), 0u);
    EXPECT_FALSE(p->FirstRecord());
    EXPECT_FALSE(p->NextRecord());
    EXPECT_FALSE(p->IsRecordAlive(1));
    EXPECT_EQ(p->GetRecordLockOwner(1), 0u);
    EXPECT_EQ(p->FindField("age"), &p->age);
    ODK_FindRequest request;
    // Each call has its own lambda, so one exception does not hide the rest. The check for an open
    // database must precede any other work: Sort gets a null set and still answers with this code,
    // and RemoveField must refuse before deleting, since age is a member of p and was not
    // allocated alone.
    const std::function<void()> refused[] = {
        [&] { p->AddRecord(); },
        [&] { p->UpdateRecord(); },
        [&] { p->DeleteRecord(); },
        [&] { p->DeleteAllRecords(); },
        [&] { p->SetBlank(); },
        [&] { p->GoToRecord(1); },
        [&] { p->LockRecord(1); },
        [&] { p->GetAllRecords(); },
        [&] { p->MakeEmptySet(); },
        [&] { p->Find(&request); },
        [&] { p->Sort(nullptr, &p->age, true); },
        [&] { p->AddLongField("x"); },
        [&] { p->RemoveField(&p->age); },
        [&] { p->ChangeFieldType(&p->age, 10); },
        [&] { p->Flush(); },
    };
    for (const auto& call : refused) EXPECT_EQ(CodeOf(call), fbl::kDatabaseIsNotOpened);
}
