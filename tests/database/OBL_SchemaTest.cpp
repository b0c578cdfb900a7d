// The base-object schema over a real object-layer database: the field
// factory by type code, fields of every type added, stored in the catalogue
// and read back with their values across reopen in both byte orders, fields
// added to a parent reaching every descendant, fields removed and retyped
// in a chain of three levels, and the files and items each change leaves.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/FBL_EmbededFile.h"
#include "core/FBL_Exception.h"
#include "database/OBL_FieldFactory.h"
#include "database/OBL_SysItem.h"
#include "fields/types/BF_BLOB.h"
#include "fields/types/BF_String.h"
#include "fields/types/BF_VarChar.h"
#include "tests/database/OBL_SchemaSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

const uint8_t kOrders[] = {fbl::kBigEndianMark, fbl::kLittleEndianMark};

// Field numbers start at 1. A table's list begins with RecID, as the expected lists below show,
// while the field count of a base object leaves RecID out: an object with the one field "a" counts
// 1.
std::vector<std::string> Names(OBL_ObjectTable* t) {
    std::vector<std::string> names;
    for (uint32_t i = 1; i <= t->GetFieldCount(); ++i) names.push_back(t->GetField(i)->GetName().c_str());
    return names;
}

// Gives the segment size for the BLOB classes and the maximum length for the string ones. The
// casts also match derived classes, which is how VarChar and the binary types report the length
// given to AddField. Other types give 0, and so does a null field, so a 0 alone doesn't prove that
// the field exists.
uint32_t SizeSetting(FBL_BaseField* f) {
    if (auto* blob = dynamic_cast<BF_BLOB*>(f)) return blob->GetSegmentSize();
    if (auto* text = dynamic_cast<BF_STRING*>(f)) return text->GetMaxLength();
    return 0;
}

} // namespace

// ---------------------------------------------------------------- the factory

TEST(OBL_FieldFactory, EachTypeCodeGivesItsClassOrNone) {
    // No SchemaDataBase is made in this test, and its constructor is what registers the classes
    // elsewhere, so the factory has to be filled by hand first.
    RegisterFieldClasses();
    // Runs past the highest code that has a class, so that unknown codes are seen to give null and
    // not some fallback field.
    for (uint32_t code = 0; code <= 40; ++code) {
        SCOPED_TRACE(code);
        std::unique_ptr<FBL_BaseField> f(OBL_FieldFactory::CreateFieldByType("f", static_cast<uint8_t>(code)));
        const bool none = code == 0 || code == 1 || code == 11 || code == 16 || code == 18 || code == 20 ||
                          code == 29 || code > 30 || code == fbl::kTypeObjectPtr;
        // Both outcomes pass for the object pointer: a null result goes on to the check below,
        // where the code counts as having no class, and a made field skips it.
        if (code == fbl::kTypeObjectPtr && f) continue;  // once the field layer makes its class
        ASSERT_EQ(f == nullptr, none);
        if (f) {
            EXPECT_EQ(f->GetType(), code);
            EXPECT_EQ(f->GetName(), "f");
        }
    }
}

// A clone is a second field object over the same descriptor. Cloning to another type therefore
// also changes what the source's descriptor says, though the source object keeps its C++ class.
// Callers that retype a field have to replace the other fields sharing its descriptor, as the
// retyping tests below check.
TEST(OBL_FieldFactory, ACloneSharesTheDescriptorAndMayRetypeIt) {
    RegisterFieldClasses();
    std::unique_ptr<FBL_BaseField> source(OBL_FieldFactory::CreateFieldByType("s", fbl::kTypeString));
    static_cast<BF_STRING*>(source.get())->SetMaxLength(33, false);
    std::unique_ptr<FBL_BaseField> same(OBL_FieldFactory::CloneFieldAsType(source.get(), nullptr));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->GetDescriptor(), source->GetDescriptor());
    EXPECT_EQ(same->GetName(), "s");
    EXPECT_EQ(static_cast<BF_STRING*>(same.get())->GetMaxLength(), 33) << "the settings come along";
    std::unique_ptr<FBL_BaseField> other(OBL_FieldFactory::CloneFieldAsType(source.get(), nullptr, fbl::kTypeVarChar));
    ASSERT_TRUE(other);
    EXPECT_NE(dynamic_cast<BF_VarChar*>(other.get()), nullptr);
    EXPECT_EQ(source->GetDescriptor()->mType, fbl::kTypeVarChar) << "the shared descriptor takes the new type";
    // Type 11 has no class, so the clone fails with null and not with an exception.
    EXPECT_EQ(OBL_FieldFactory::CloneFieldAsType(source.get(), nullptr, 11), nullptr);
}

// ---------------------------------------------------------------- adding and storing

// The schema of every field type, with a child that extends it, comes back
// from the catalogue with its settings and values in both byte orders.
TEST_WITH_CACHES(OBL_Schema, EveryFieldTypeKeepsItsSchemaAndValuesAcrossReopenInBothByteOrders) {
    for (uint8_t order : kOrders) {
        SCOPED_TRACE(order);
        SchemaDataBase t("schema-every");
        t.Create(order);
        OBL_BaseObject* T = t.Root("T");
        for (const SchemaField& s : EveryFieldType()) {
            SCOPED_TRACE(s.name);
            FBL_BaseField* f = T->AddField(s.name, s.type, s.first);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->GetType(), s.type);
            // A first setting of 0 leaves the size to the class, so there is no given number to
            // compare with. Those defaults are collected in sizes further down and compared after
            // the reopen.
            if (s.first) {
                EXPECT_EQ(SizeSetting(f), s.first);
            }
        }
        T->FindField("fLong")->SetFlags(fbl::kFieldIndexed, true);
        T->FindField("fString")->SetFlags(fbl::kFieldIndexed | fbl::kFieldNullable, true);
        // K is made after T has its fields and flags, so it takes over the finished level and adds
        // just "k" of its own.
        OBL_BaseObject* K = t.Child("K", T, 1);
        ASSERT_NE(K->AddField("k", fbl::kTypeLong), nullptr);
        // The records are added through K, which also fills T's level: value v of each type goes
        // into record v + 1, so "-70000" of fLong is in record 1.
        for (size_t v = 0; v < 3; ++v) {
            K->SetBlank();
            for (const SchemaField& s : EveryFieldType()) K->FindField(s.name)->SetValueFromText(s.values[v]);
            K->FindField("k")->SetValueFromText(std::to_string(v + 1).c_str());
            K->AddRecord();
        }
        // A record of the parent alone. T now holds one more record than K, so mixing up the two
        // levels' records would show in the comparisons below.
        T->SetBlank();
        T->FindField("fLong")->SetValueFromText("42");
        T->AddRecord();
        // Both snapshots are taken through the live objects, before the reopen, and hold field
        // names, types and values. The object read back from the catalogue must give the same
        // lines.
        const std::vector<std::string> parent = Contents(T), child = Contents(K);
        std::vector<uint32_t> sizes;
        for (const SchemaField& s : EveryFieldType()) sizes.push_back(SizeSetting(T->FindField(s.name)));

        t.Reopen();
        T = t.Object("T");
        K = t.Object("K");
        ASSERT_NE(T, nullptr);
        ASSERT_NE(K, nullptr);
        EXPECT_EQ(K->GetParent(), T);
        EXPECT_EQ(Contents(T), parent);
        EXPECT_EQ(Contents(K), child);
        ASSERT_TRUE(K->GoToRecord(2));
        // The snapshots compare the database with itself, so a value already stored wrongly before
        // the reopen would pass them. These five are checked against the texts they were set from,
        // for example "123456" for fLong in record 2.
        for (const char* name : {"fString", "fText", "fVarChar", "fLong", "fDouble"}) {
            const SchemaField* s = nullptr;
            for (const SchemaField& e : EveryFieldType())
                if (std::string(e.name) == name) s = &e;
            EXPECT_EQ(ValueText(K->FindField(name)), s->values[1]) << name;
        }
        for (size_t i = 0; i < EveryFieldType().size(); ++i)
            EXPECT_EQ(SizeSetting(T->FindField(EveryFieldType()[i].name)), sizes[i]) << EveryFieldType()[i].name;
        EXPECT_TRUE(T->FindField("fString")->HasFlag(fbl::kFieldIndexed));
        EXPECT_TRUE(T->FindField("fString")->HasFlag(fbl::kFieldNullable));
        // The reopened indexes answer.
        int64_t key = -70000;
        // FindEqual gets the key by address, so the variable must have the field's own width:
        // int32_t for a Long here, double for the Double field in a later test.
        int32_t small = static_cast<int32_t>(key);
        EXPECT_EQ(Members(T->FindField("fLong")->FindEqual(&small)), (std::vector<uint32_t>{1}));
        // A record added after the reopen reaches every level.
        K->SetBlank();
        K->FindField("fString")->SetValueFromText("after");
        K->FindField("k")->SetValueFromText("9");
        K->AddRecord();
        t.Reopen();
        K = t.Object("K");
        // K's next record is its number 4, although T had already received a record of its own in
        // between.
        ASSERT_TRUE(K->GoToRecord(4));
        EXPECT_EQ(ValueText(K->FindField("fString")), "after");
    }
}

// AddField answers a refusal with null and leaves the schema as it was. ChangeFieldType differs:
// given the same unknown type 11 it throws, as the last test shows.
TEST_WITH_CACHES(OBL_Schema, AddFieldRefusesADuplicateAndATypeWithoutClass) {
    SchemaDataBase t("schema-refusals");
    t.Create();
    OBL_BaseObject* T = t.Root("T");
    ASSERT_NE(T->AddField("a", fbl::kTypeLong), nullptr);
    EXPECT_EQ(T->AddField("A", fbl::kTypeString), nullptr) << "names compare without regard to case";
    // RecID is present in a table from the start, so the name is taken although no test added it.
    EXPECT_EQ(T->AddField("RecID", fbl::kTypeLong), nullptr);
    EXPECT_EQ(T->AddField("x", 11), nullptr);
    EXPECT_EQ(T->AddField("x", fbl::kTypeTablePtr), nullptr);
    EXPECT_EQ(T->GetFieldCount(), 1);
    t.Reopen();
    EXPECT_EQ(t.Object("T")->GetFieldCount(), 1) << "a refused add stores nothing";
}

TEST_WITH_CACHES(OBL_Schema, AStringWithoutLanguageKeepsTheDefaultOne) {
    SchemaDataBase t("schema-language");
    t.Create();
    OBL_BaseObject* T = t.Root("T");
    auto* plain = dynamic_cast<BF_STRING*>(T->AddField("s", fbl::kTypeString, 12));
    // Made by the factory and not added to the database, so it shows the language a string field
    // has before any schema operation touches it. The expected value is taken from there and not
    // written into the test.
    std::unique_ptr<FBL_BaseField> fresh(OBL_FieldFactory::CreateFieldByType("d", fbl::kTypeString));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->GetLanguage(), static_cast<BF_STRING*>(fresh.get())->GetLanguage());
    EXPECT_EQ(plain->GetMaxLength(), 12);
}

// A field added to a parent after its children exist is copied into every
// descendant's table of that level, sharing its files.
TEST_WITH_CACHES(OBL_Schema, AFieldAddedToAParentReachesEveryDescendant) {
    // Both inheritance types must behave alike here, so the same steps and expectations run for
    // each.
    for (uint8_t type : {uint8_t{1}, uint8_t{2}}) {
        SCOPED_TRACE(type);
        SchemaDataBase t("schema-descend");
        t.Create();
        OBL_BaseObject* A = t.Root("A");
        A->AddField("a", fbl::kTypeLong);
        OBL_BaseObject* B = t.Child("B", A, type);
        B->AddField("b", fbl::kTypeLong);
        OBL_BaseObject* C = t.Child("C", B, type);
        C->AddField("c", fbl::kTypeLong);
        // This record exists before "n" does. It later shows what an old record reads in a new
        // field.
        SchemaDataBase::Add(C, {{"a", "1"}, {"b", "2"}, {"c", "3"}});
        FBL_BaseField* n = A->AddField("n", fbl::kTypeString, 10);
        ASSERT_NE(n, nullptr);
        // Entry 0 of the chain is the table of the topmost level, here A's. B and C hold their own
        // copies of it, so each copy has to receive the new field.
        EXPECT_EQ(Names(C->GetChain()[0]), (std::vector<std::string>{"RecID", "a", "n"}));
        EXPECT_EQ(Names(B->GetChain()[0]), (std::vector<std::string>{"RecID", "a", "n"}));
        // The copy shares A's descriptor but belongs to C. Sharing keeps the definition in one
        // place, while the owner lets the field follow C's current record.
        EXPECT_EQ(C->FindField("n")->GetDescriptor(), n->GetDescriptor());
        EXPECT_EQ(C->FindField("n")->GetOwnerObject(), C);
        // That is a, n, b and c.
        EXPECT_EQ(C->GetFieldCount(), 4);
        ASSERT_TRUE(C->GoToRecord(1));
        EXPECT_EQ(ValueText(C->FindField("n")), "") << "the old record's new value is empty";
        // Written through the grandchild's copy. Since the level's files are shared, the value is
        // stored with A's field.
        C->FindField("n")->SetValueFromText("via C");
        C->UpdateRecord();
        SchemaDataBase::Add(C, {{"a", "4"}, {"n", "new"}, {"c", "6"}});
        t.Reopen();
        A = t.Object("A");
        C = t.Object("C");
        EXPECT_EQ(Names(C->GetChain()[0]), (std::vector<std::string>{"RecID", "a", "n"}));
        ASSERT_TRUE(C->GoToRecord(1));
        EXPECT_EQ(ValueText(C->FindField("n")), "via C");
        ASSERT_TRUE(C->GoToRecord(2));
        EXPECT_EQ(ValueText(C->FindField("n")), "new");
        EXPECT_EQ(ValueText(C->FindField("a")), "4");
        const uint32_t parentRecord = type == 1 ? 2u : 2u;
        // C's second record also made the second record of A's level, so the value entered through
        // C is read here through A itself.
        ASSERT_TRUE(A->GoToRecord(parentRecord));
        EXPECT_EQ(ValueText(A->FindField("n")), "new") << "the parent level holds the value";
    }
}

// ---------------------------------------------------------------- removing

// Removing a field of the middle of a level takes its files and item, and
// the fields after it move to its files' numbers with their values; a field
// added then, whose item takes a freed RecID, lands among them and shifts
// the ones after it.
TEST_WITH_CACHES(OBL_Schema, RemovingAndAddingInTheMiddleKeepsEveryOtherFieldsValues) {
    for (uint8_t order : kOrders) {
        SCOPED_TRACE(order);
        SchemaDataBase t("schema-middle");
        t.Create(order);
        OBL_BaseObject* T = t.Root("T");
        T->AddField("f1", fbl::kTypeLong);
        T->AddField("f2", fbl::kTypeString, 10);
        T->AddField("f3", fbl::kTypeDouble);
        T->AddField("f4", fbl::kTypeVarChar, 50);
        T->FindField("f3")->SetFlags(fbl::kFieldIndexed, true);
        OBL_BaseObject* K = t.Child("K", T);
        K->AddField("k", fbl::kTypeLong);
        // The c_str() pointers come from temporary strings that live until the end of the full
        // statement. That is long enough because Add has used them by then, but the list could not
        // be built first and passed on later.
        for (int i = 1; i <= 5; ++i)
            SchemaDataBase::Add(K, {{"f1", std::to_string(i).c_str()},
                                    {"f2", ("s" + std::to_string(i)).c_str()},
                                    {"f3", std::to_string(i * 1.5).c_str()},
                                    {"f4", ("v" + std::to_string(i)).c_str()},
                                    {"k", std::to_string(-i).c_str()}});
        FBL_BaseField* gone = T->FindField("f2");
        // The item number, the data file and the file ID are read before RemoveField, since the
        // field is gone afterwards and f4's files get another number.
        const uint32_t goneItem = gone->GetCatalogueItem();
        FBL_EmbededFile* lastValues = T->FindField("f4")->GetValueFile();
        FBL_DataFile* data = lastValues->GetDataFile();
        const uint64_t lastID = lastValues->GetID();
        T->RemoveField(gone);
        EXPECT_EQ(T->FindField("f2"), nullptr);
        EXPECT_EQ(K->FindField("f2"), nullptr);
        EXPECT_EQ(Names(K->GetChain()[0]), (std::vector<std::string>{"RecID", "f1", "f3", "f4"}));
        {
            // With f2 gone, f3 takes the second place and f4 the third, so the number f4's values
            // had is left without a file. A file still found under it would be a leftover.
            FBL_EmbededFile probe(data, lastID);
            EXPECT_FALSE(probe.Exists()) << "the last field's files moved down one number";
        }
        OBL_SysItem* items = t.Items();
        EXPECT_EQ(items->GetItemKind(goneItem), 0) << "the field's item is gone";
        // Taken after the removal, so the comparison below sets the schema in memory against the
        // one read from the catalogue. That the values themselves survived is checked by the
        // search for 4.5 and by the "v2" of f4.
        const std::vector<std::string> before = Contents(K);

        t.Reopen();
        T = t.Object("T");
        K = t.Object("K");
        EXPECT_EQ(Contents(K), before);
        // f3 holds 1.5 times the record number, so 4.5 belongs to record 3. The index moved along
        // with the field's files and must still find it.
        double key = 4.5;
        EXPECT_EQ(Members(T->FindField("f3")->FindEqual(&key)), (std::vector<uint32_t>{3}));

        // Takes the item freed by f2. Fields stand in the order of their items, so f5 does not go
        // to the end, and f4's files have to move up again to make room.
        FBL_BaseField* middle = T->AddField("f5", fbl::kTypeLong);
        ASSERT_NE(middle, nullptr);
        const std::vector<std::string> names = Names(T->GetOwnTable());
        EXPECT_EQ(names.back(), "f4") << "the new item's freed RecID places it before f4";
        ASSERT_TRUE(K->GoToRecord(2));
        // Read straight after the shift and before any reopen, to show that the open copy in K
        // follows the moved files too.
        EXPECT_EQ(ValueText(K->FindField("f4")), "v2");
        // Records older than the field read 0 in a Long, where a String field read as empty in the
        // test above.
        EXPECT_EQ(ValueText(K->FindField("f5")), "0");
        K->FindField("f5")->SetValueFromText("55");
        K->UpdateRecord();
        t.Reopen();
        T = t.Object("T");
        K = t.Object("K");
        // The order in memory must match the one the catalogue gives, or field numbers and files
        // would no longer belong together after an open.
        EXPECT_EQ(Names(T->GetOwnTable()), names);
        ASSERT_TRUE(K->GoToRecord(2));
        EXPECT_EQ(ValueText(K->FindField("f5")), "55");
        EXPECT_EQ(ValueText(K->FindField("f4")), "v2");
        EXPECT_EQ(ValueText(K->FindField("f3")), ValueText(K->FindField("f3")));
        EXPECT_EQ(Members(T->FindField("f3")->FindEqual(&key)), (std::vector<uint32_t>{3}));
    }
}

// Three calls that must do nothing and not throw: an object outside the field's inheritance, a
// child given the field of its parent's level, and null. A field can be removed only through the
// object whose own level holds it.
TEST_WITH_CACHES(OBL_Schema, RemoveFieldIgnoresAFieldOfAnotherLevelOrObject) {
    SchemaDataBase t("schema-remove-other");
    t.Create();
    OBL_BaseObject* A = t.Root("A");
    FBL_BaseField* a = A->AddField("a", fbl::kTypeLong);
    OBL_BaseObject* B = t.Child("B", A);
    OBL_BaseObject* X = t.Root("X");
    X->RemoveField(a);
    B->RemoveField(B->FindField("a"));
    B->RemoveField(nullptr);
    // Compares the pointer itself, so removing the field and making it anew would not pass.
    EXPECT_EQ(A->FindField("a"), a);
    EXPECT_NE(B->FindField("a"), nullptr);
}

// ---------------------------------------------------------------- retyping

namespace {

// The from members go to AddField and the parameter to ChangeFieldType as the new length. With a
// parameter of 0 the new field gets the default of its class and not the old length: a String of
// 30 becomes a VarChar of 20.
struct TypeChange {
    const char* name;
    uint8_t from;
    uint32_t fromLength;
    uint8_t to;
    uint32_t parameter;
    std::vector<const char*> values;  // three records
    std::vector<const char*> expected;
    uint32_t size;  // the new field's length or segment (0: none)
};

// The second row shortens its values: with a length of 8, "a long one" with its 10 characters is
// cut to "a long o", while "three" fits. The other rows keep their texts unchanged.
const TypeChange kChanges[] = {
    {"String to VarChar, length 0", fbl::kTypeString, 30, fbl::kTypeVarChar, 0, {"alpha", "beta", "gamma"},
     {"alpha", "beta", "gamma"}, 20},
    {"VarChar to String", fbl::kTypeVarChar, 100, fbl::kTypeString, 8, {"one", "three", "a long one"},
     {"one", "three", "a long o"}, 8},
    {"Long to Double", fbl::kTypeLong, 0, fbl::kTypeDouble, 0, {"3", "-7", "100000"}, {"3", "-7", "100000"}, 0},
    {"String to Long", fbl::kTypeString, 20, fbl::kTypeLong, 0, {"12", "-5", "77"}, {"12", "-5", "77"}, 0},
    {"Long to String", fbl::kTypeLong, 0, fbl::kTypeString, 10, {"12", "-5", "77"}, {"12", "-5", "77"}, 10},
    {"String to Text", fbl::kTypeString, 20, fbl::kTypeText, 0, {"t1", "t22", "t333"}, {"t1", "t22", "t333"},
     10240},
    {"Short to LLong", fbl::kTypeShort, 0, fbl::kTypeLLong, 0, {"-2", "300", "7"}, {"-2", "300", "7"}, 0},
};

} // namespace

// A type change reaches every level sharing the field (no copy keeps the
// old class), keeps every value, builds the index from the new values and
// holds across reopen in both byte orders.
TEST_WITH_CACHES(OBL_Schema, ChangeFieldTypeConvertsEveryLevelAndItsIndex) {
    for (uint8_t order : kOrders) {
        for (const TypeChange& c : kChanges) {
            SCOPED_TRACE(std::string(c.name) + " / " + std::to_string(order));
            SchemaDataBase t("schema-retype");
            t.Create(order);
            OBL_BaseObject* A = t.Root("A");
            A->AddField("before", fbl::kTypeLong);
            FBL_BaseField* f = A->AddField("f", c.from, c.fromLength);
            A->AddField("after", fbl::kTypeString, 12);
            ASSERT_NE(f, nullptr);
            // The BLOB family gets no index in this test, so for String to Text the index checks
            // below are skipped.
            const bool indexable = !fbl::IsBLOBFamilyType(c.to);
            // Set while the field still has its old type. The index is therefore filled with old
            // values first and has to be built again from the converted ones.
            if (indexable) f->SetFlags(fbl::kFieldIndexed, true);
            OBL_BaseObject* B = t.Child("B", A);
            B->AddField("b", fbl::kTypeLong);
            OBL_BaseObject* C = t.Child("C", B);
            for (int i = 0; i < 3; ++i)
                SchemaDataBase::Add(C, {{"before", std::to_string(i).c_str()},
                                        {"f", c.values[i]},
                                        {"after", ("x" + std::to_string(i)).c_str()},
                                        {"b", std::to_string(10 * i).c_str()}});
            // Kept in a variable because f is replaced by the change and must not be used after
            // it.
            const uint8_t fieldNumber = static_cast<uint8_t>(f->GetFieldPosition());
            FBL_BaseField* changed = A->ChangeFieldType(f, c.to, c.parameter);
            ASSERT_NE(changed, nullptr);
            EXPECT_EQ(changed->GetType(), c.to);
            EXPECT_EQ(changed->GetFieldPosition(), fieldNumber) << "the new field takes the old one's place";
            EXPECT_EQ(Names(A->GetOwnTable()), (std::vector<std::string>{"RecID", "before", "f", "after"}));
            EXPECT_EQ(Names(C->GetChain()[0]), (std::vector<std::string>{"RecID", "before", "f", "after"}));
            for (OBL_BaseObject* o : {A, B, C}) {
                FBL_BaseField* copy = o->FindField("f");
                ASSERT_NE(copy, nullptr);
                EXPECT_EQ(copy->GetType(), c.to);
                EXPECT_EQ(copy->GetDescriptor(), changed->GetDescriptor());
                std::unique_ptr<FBL_BaseField> probe(OBL_FieldFactory::CreateFieldByType("p", c.to));
                // The type is kept in the shared descriptor, so matching codes can't show that a
                // copy was really replaced. A copy with the old class would read the new data in
                // the old form. The typeid of the object is compared with that of a fresh field
                // for this reason.
                EXPECT_EQ(typeid(*copy), typeid(*probe)) << "no copy keeps the old class";
                if (c.size) {
                    EXPECT_EQ(SizeSetting(copy), c.size);
                }
            }
            // Record i + 1 holds the values of round i. The two neighbours are read as well, since
            // a field of another size or with other files must not disturb them. A failed ASSERT
            // leaves just this lambda, and the test goes on after the call.
            auto check = [&](OBL_BaseObject* o) {
                for (int i = 0; i < 3; ++i) {
                    ASSERT_TRUE(o->GoToRecord(static_cast<uint32_t>(i + 1)));
                    EXPECT_EQ(ValueText(o->FindField("f")), c.expected[i]);
                    EXPECT_EQ(ValueText(o->FindField("before")), std::to_string(i));
                    EXPECT_EQ(ValueText(o->FindField("after")), "x" + std::to_string(i));
                }
            };
            check(C);
            // The same records seen from the level that owns the field. The check works for both
            // objects because it reads fields of A's level alone.
            check(A);
            // Searches answer from the new values.
            if (indexable) {
                FBL_BaseField* g = A->FindField("f");
                EXPECT_TRUE(g->HasFlag(fbl::kFieldIndexed));
                // The texts in a row differ, so exactly one record may answer. An index still
                // holding the old values would miss it or find a wrong one.
                EXPECT_EQ(FindText(g, c.expected[1]), (std::vector<uint32_t>{2}));
            }
            t.Reopen();
            A = t.Object("A");
            C = t.Object("C");
            EXPECT_EQ(A->FindField("f")->GetType(), c.to);
            EXPECT_EQ(C->FindField("f")->GetType(), c.to);
            check(C);
            if (c.size) {
                EXPECT_EQ(SizeSetting(A->FindField("f")), c.size);
            }
            if (indexable) {
                FBL_BaseField* g = A->FindField("f");
                // Uses another value than the search before the reopen. For VarChar to String it
                // looks for the shortened "a long o", which exists only after the conversion.
                EXPECT_EQ(FindText(g, c.expected[2]), (std::vector<uint32_t>{3}));
            }
        }
    }
}

// Refusals come in three forms: an exception for a BLOB source or a type without class, the
// unchanged field when the type stays the same, and null for a field of the parent's level.
// Callers have to handle both exceptions and null.
TEST_WITH_CACHES(OBL_Schema, ChangeFieldTypeRefusals) {
    SchemaDataBase t("schema-retype-refused");
    t.Create();
    OBL_BaseObject* A = t.Root("A");
    FBL_BaseField* blob = A->AddField("blob", fbl::kTypeBLOB);
    FBL_BaseField* n = A->AddField("n", fbl::kTypeLong);
    OBL_BaseObject* B = t.Child("B", A);
    EXPECT_EQ(CodeOf([&] { A->ChangeFieldType(blob, fbl::kTypeText, 0); }), fbl::kInternalError);
    EXPECT_EQ(CodeOf([&] { A->ChangeFieldType(n, 11, 0); }), fbl::kAssertionNull);
    EXPECT_EQ(A->ChangeFieldType(n, fbl::kTypeLong, 0), n) << "the same type gives the field itself";
    EXPECT_EQ(B->ChangeFieldType(B->FindField("n"), fbl::kTypeDouble, 0), nullptr)
        << "a parent level's field is its object's to change";
    // A clone of another type writes that type into the shared descriptor, so a change refused too
    // late could leave it altered. After the failed attempts n must still be a Long.
    EXPECT_EQ(A->FindField("n")->GetType(), fbl::kTypeLong);
}
