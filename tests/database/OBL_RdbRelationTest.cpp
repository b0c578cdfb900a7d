// Key relations over a real object-layer database: partners both ways
// through one key pair and through several, keys of different types
// compared as typed values (or refused when the relation is made), and
// lookups prepared on a writable and on a read-only database.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_Exception.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_ObjectTable.h"
#include "database/OBL_RdbRelation.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/types/BF_Numeric.h"
#include "fields/types/BF_String.h"
#include "fields/types/BF_VarChar.h"
#include "fields/types/FBL_FieldClasses.h"
#include "tests/database/OBL_DataBaseSupport.h"
#include "tests/database/OBL_SchemaSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FileAccess.h"

using namespace fbl_test;

namespace {

// L (id 101): id (Long, Unique), code (String 10), grp (Long), uid (ULong).
// R (id 102): lid (Long), big (LLong), sh (Short), vc (VarChar 4), name
// (String 20), grp (Long), d (Double). Nothing of R is indexed.
class KeyDataBase : public ObjectDataBase {
public:
    explicit KeyDataBase(const std::string& name) : ObjectDataBase(name) { RegisterFieldClasses(); }

    void CreateObjects(uint8_t order = fbl::kHostByteOrder) {
        Create(order);
        MakeObjects();
    }
    void OpenObjects() {
        Open();
        MakeObjects();
    }

    uint32_t AddL(int32_t id, const char* code, int32_t grp, const char* uid) {
        L->SetBlank();
        Set(L, "id", std::to_string(id).c_str());
        Set(L, "code", code);
        Set(L, "grp", std::to_string(grp).c_str());
        Set(L, "uid", uid);
        return L->AddRecord();
    }
    uint32_t AddR(int32_t lid, const char* big, int32_t sh, const char* vc, const char* name, int32_t grp) {
        R->SetBlank();
        Set(R, "lid", std::to_string(lid).c_str());
        Set(R, "big", big);
        Set(R, "sh", std::to_string(sh).c_str());
        Set(R, "vc", vc);
        Set(R, "name", name);
        Set(R, "grp", std::to_string(grp).c_str());
        return R->AddRecord();
    }

    OBL_BaseObject* L = nullptr;
    OBL_BaseObject* R = nullptr;

private:
    static void Set(OBL_BaseObject* o, const char* field, const char* text) {
        if (text) o->FindField(field)->SetValueFromText(text);
    }
    void MakeObjects() {
        L = new OBL_BaseObject(db.get(), "L", 101);
        L->Finish();
        L->AttachField(new BF_LONG("id", fbl::kFieldUnique));
        L->AttachField(new BF_STRING("code", 10, fbl::kFieldNullable));
        L->AttachField(new BF_LONG("grp", 0));
        L->AttachField(new BF_ULONG("uid", 0));
        L->InitTables();
        R = new OBL_BaseObject(db.get(), "R", 102);
        R->Finish();
        R->AttachField(new BF_LONG("lid", 0));
        R->AttachField(new BF_LLong("big", 0));
        R->AttachField(new BF_SHORT("sh", 0));
        R->AttachField(new BF_VarChar("vc", 4, fbl::kFieldNullable));
        R->AttachField(new BF_STRING("name", 20, fbl::kFieldNullable));
        R->AttachField(new BF_LONG("grp", 0));
        R->AttachField(new BF_DOUBLE("d", 0));
        R->InitTables();
    }
};

std::vector<uint32_t> Members(FBL_ArraySet* set) {
    std::unique_ptr<FBL_ArraySet> owned(set);
    if (!set) return {99999};  // "none", told apart from an empty set
    return std::vector<uint32_t>(set->GetBegin(), set->GetBegin() + set->GetCount());
}

// L: 1 {id 5, "apple", grp 1, uid 7}, 2 {id 0, "apricot", grp 2, uid
// 4294967295}, 3 {id 9, NULL code, grp 1, uid 9}.
// R: 1 {lid 5, big 5, sh 7, "appl", "apple", grp 1}, 2 {lid 5, big
// 4294967296, sh -1, "apri", "banana", grp 2}, 3 {lid 0, big -1, sh 9,
// "zz", "apricot", grp 1}, 4 {lid 9, big 9, sh 0, NULL, NULL, grp 1}.
void Fill(KeyDataBase& t) {
    t.AddL(5, "apple", 1, "7");
    t.AddL(0, "apricot", 2, "4294967295");
    t.AddL(9, nullptr, 1, "9");
    t.AddR(5, "5", 7, "appl", "apple", 1);
    t.AddR(5, "4294967296", -1, "apri", "banana", 2);
    t.AddR(0, "-1", 9, "zz", "apricot", 1);
    t.AddR(9, "9", 0, nullptr, nullptr, 1);
}

} // namespace

// One key pair, both ways, for keys of one type and of different types:
// typed values compare, a number the other type cannot hold matches nothing
// (never the bytes it would leave when cut), a text is cut to the other
// field's length, a NULL key matches nothing.
TEST_WITH_CACHES(OBL_RdbRelation, OneKeyPairBothWaysAndMixedTypes) {
    struct Case {
        const char* left;   // a field of L
        const char* right;  // a field of R
        uint32_t record;
        bool fromLeft;
        std::vector<uint32_t> partners;
    };
    const Case cases[] = {
        {"id", "lid", 1, true, {1, 2}},     {"id", "lid", 2, true, {3}},     {"id", "lid", 1, false, {1}},
        {"id", "lid", 3, false, {2}},       {"id", "lid", 4, false, {3}},    // Long - Long
        {"id", "big", 1, true, {1}},        {"id", "big", 2, false, {}},     // 2^32 is no Long, not 0
        {"id", "big", 3, false, {}},                                         // -1
        {"uid", "sh", 2, true, {}},         {"uid", "sh", 1, true, {1}},     // 4294967295 is no Short, not -1
        {"uid", "sh", 2, false, {}},        {"uid", "sh", 3, false, {3}},    // -1 is no ULong
        {"code", "name", 1, true, {1}},     {"code", "name", 2, true, {3}},  // String - String
        {"code", "name", 3, true, {}},                                       // NULL code
        {"code", "vc", 1, true, {1}},       {"code", "vc", 2, true, {2}},    // cut to VarChar(4)
        {"code", "vc", 4, false, {}},                                        // NULL VarChar
    };
    KeyDataBase t("rdb-one");
    t.CreateObjects();
    Fill(t);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " = " + c.right + " record " + std::to_string(c.record) +
                     (c.fromLeft ? " from L" : " from R"));
        OBL_RdbRelation relation(t.L->FindField(c.left), t.R->FindField(c.right));
        OBL_BaseObject* from = c.fromLeft ? t.L : t.R;
        EXPECT_EQ(Members(relation.FindLinkedRecords(from, c.record)), c.partners);
    }
}

// The relation's constant answers and branches: a Unique key makes its side
// single; record 0 gives no set; the parser's relation is listed by no base
// object.
TEST_WITH_CACHES(OBL_RdbRelation, BranchesAndConstantAnswers) {
    KeyDataBase t("rdb-branches");
    t.CreateObjects();
    Fill(t);
    OBL_RdbRelation relation(t.L->FindField("id"), t.R->FindField("lid"));
    EXPECT_EQ(relation.GetLinkType(), 2);
    ASSERT_EQ(relation.GetBranchCount(), 2);
    uint16_t type = 9;
    uint8_t control = 9;
    relation.GetBranchControl(1, &type, &control);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(control, 0);
    relation.GetBranchControl(2, &type, &control);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(relation.GetBranch(1)->mKeyField, t.L->FindField("id"));
    EXPECT_EQ(relation.GetBranchObject(2), t.R);
    EXPECT_EQ(t.L->CountLinksTo(t.R), 0u);
    EXPECT_EQ(relation.FindLinkedRecords(t.L, 0), nullptr);
    EXPECT_TRUE(relation.IsEmpty());
    EXPECT_TRUE(relation.CanDeleteRecord(t.L));
    EXPECT_TRUE(relation.LinkRecords({1, 2}));
    EXPECT_EQ(relation.FindFirstLinkedRecord(t.L, 1), 0u);
    EXPECT_EQ(Members(relation.FindLinkingRecords(t.L, 1)), std::vector<uint32_t>{});
    EXPECT_EQ(CodeOf([&] { relation.AddBranch(t.L, 0, 0, true); }), fbl::kAssertionFail);
}

// Key types that do not compare are refused when the relation is made or
// the pair added, never read as each other's bytes; a pair on other objects
// than the first pair's is refused too.
TEST_WITH_CACHES(OBL_RdbRelation, UnequalKeyTypesRefusedWhenMade) {
    KeyDataBase t("rdb-refused");
    t.CreateObjects();
    const std::pair<const char*, const char*> refused[] = {{"id", "d"}, {"id", "name"}, {"code", "lid"}, {"uid", "d"}};
    for (auto [left, right] : refused) {
        SCOPED_TRACE(std::string(left) + " = " + right);
        EXPECT_EQ(CodeOf([&] { OBL_RdbRelation r(t.L->FindField(left), t.R->FindField(right)); }),
                  fbl::kCanNotRelate);
        OBL_RdbRelationMult mult;
        EXPECT_EQ(CodeOf([&] { mult.AddKeyField(t.L->FindField(left), t.R->FindField(right)); }), fbl::kCanNotRelate);
        EXPECT_EQ(mult.GetKeyPairCount(), 0u);
    }
    OBL_RdbRelationMult mult;
    mult.AddKeyField(t.L->FindField("id"), t.R->FindField("lid"));
    EXPECT_EQ(CodeOf([&] { mult.AddKeyField(t.R->FindField("grp"), t.L->FindField("grp")); }), fbl::kAssertionFail);
    EXPECT_EQ(mult.GetKeyPairCount(), 1u);
}

// Several key pairs between the same objects answer the records that match
// on every pair, both ways; an object on neither side has no partners.
TEST_WITH_CACHES(OBL_RdbRelationMult, SeveralKeyPairsIntersect) {
    KeyDataBase t("rdb-mult");
    t.CreateObjects();
    Fill(t);
    OBL_RdbRelationMult mult;
    mult.AddKeyField(t.L->FindField("id"), t.R->FindField("lid"));
    mult.AddKeyField(t.L->FindField("grp"), t.R->FindField("grp"));
    EXPECT_EQ(mult.GetLinkType(), 2);
    EXPECT_EQ(Members(mult.FindLinkedRecords(t.L, 1)), (std::vector<uint32_t>{1})) << "lid 5 and grp 1";
    EXPECT_EQ(Members(mult.FindLinkedRecords(t.L, 2)), (std::vector<uint32_t>{})) << "lid 0 has grp 1, not 2";
    EXPECT_EQ(Members(mult.FindLinkedRecords(t.L, 3)), (std::vector<uint32_t>{4}));
    EXPECT_EQ(Members(mult.FindLinkedRecords(t.R, 2)), (std::vector<uint32_t>{})) << "id 5 has grp 1";
    EXPECT_EQ(Members(mult.FindLinkedRecords(t.R, 1)), (std::vector<uint32_t>{1}));
    EXPECT_EQ(mult.FindLinkedRecords(t.R, 0), nullptr);
    // An object on neither side has no partners.
    // (The database owns it from its constructor on.)
    auto* stranger = new OBL_BaseObject(t.db.get(), "S", 103);
    stranger->Finish();
    stranger->InitTables();
    EXPECT_EQ(Members(mult.FindLinkedRecords(stranger, 1)), (std::vector<uint32_t>{}));
    // One pair alone gives more.
    OBL_RdbRelationMult one;
    one.AddKeyField(t.L->FindField("id"), t.R->FindField("lid"));
    EXPECT_EQ(Members(one.FindLinkedRecords(t.L, 1)), (std::vector<uint32_t>{1, 2}));
}

// PrepareLookup on a writable database makes the other side's key indexed
// (the flag set and the index built) and the lookups answer through it; on
// a read-only database it stores nothing, the lookups answer all the same,
// and EndLookup leaves the field as it was.
TEST_WITH_CACHES(OBL_RdbRelation, LookupsPreparedWritableAndReadOnly) {
    KeyDataBase t("rdb-lookup");
    t.CreateObjects();
    Fill(t);
    {
        OBL_RdbRelation relation(t.L->FindField("id"), t.R->FindField("lid"));
        FBL_BaseField* lid = t.R->FindField("lid");
        ASSERT_FALSE(lid->HasFlag(fbl::kFieldIndexed));
        relation.PrepareLookup(t.L);
        EXPECT_TRUE(lid->HasFlag(fbl::kFieldIndexed));
        ASSERT_TRUE(lid->GetIndex() && lid->GetIndex()->Exists());
        EXPECT_EQ(Members(relation.FindLinkedRecords(t.L, 1)), (std::vector<uint32_t>{1, 2}));
        relation.EndLookup();
        EXPECT_TRUE(lid->HasFlag(fbl::kFieldIndexed)) << "the index stays on a writable database";
    }
    t.Close();
    t.paths.Lock(true);
    const Snapshot before = TakeSnapshot(t.paths);
    t.OpenObjects();
    ASSERT_TRUE(t.db->IsReadOnly());
    {
        // From R: L's grp has no index; the pair is looked up both ways.
        OBL_RdbRelationMult mult;
        mult.AddKeyField(t.L->FindField("grp"), t.R->FindField("grp"));
        mult.AddKeyField(t.L->FindField("code"), t.R->FindField("name"));
        FBL_BaseField* grp = t.L->FindField("grp");
        mult.PrepareLookup(t.R);
        EXPECT_TRUE(grp->HasFlag(fbl::kFieldIndexed)) << "in memory for the lookups";
        EXPECT_EQ(Members(mult.FindLinkedRecords(t.R, 1)), (std::vector<uint32_t>{1}));
        EXPECT_EQ(Members(mult.FindLinkedRecords(t.R, 3)), (std::vector<uint32_t>{}));
        mult.EndLookup();
        EXPECT_FALSE(grp->HasFlag(fbl::kFieldIndexed));
        EXPECT_EQ(grp->GetIndex(), nullptr);
        // Again, and from L.
        mult.PrepareLookup(t.L);
        EXPECT_EQ(Members(mult.FindLinkedRecords(t.L, 2)), (std::vector<uint32_t>{}));
        EXPECT_EQ(Members(mult.FindLinkedRecords(t.L, 1)), (std::vector<uint32_t>{1}));
        mult.EndLookup();
    }
    t.Close();
    ExpectSameFiles(before, TakeSnapshot(t.paths));
    t.paths.Lock(false);
}

// The lookups leave both fields' current values alone.
TEST_WITH_CACHES(OBL_RdbRelation, LookupsKeepTheFieldsCurrentValues) {
    KeyDataBase t("rdb-values");
    t.CreateObjects();
    Fill(t);
    ASSERT_TRUE(t.L->GoToRecord(3));
    ASSERT_TRUE(t.R->GoToRecord(4));
    t.R->FindField("lid")->SetValueFromText("77");
    OBL_RdbRelation relation(t.L->FindField("id"), t.R->FindField("lid"));
    EXPECT_EQ(Members(relation.FindLinkedRecords(t.L, 1)), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(Members(relation.FindLinkedRecords(t.R, 3)), (std::vector<uint32_t>{2}));
    char text[32];
    t.R->FindField("lid")->GetValueAsText(text, sizeof text);
    EXPECT_STREQ(text, "77") << "an edit of the current record survives the lookups";
    t.L->FindField("id")->GetValueAsText(text, sizeof text);
    EXPECT_STREQ(text, "9");
    EXPECT_EQ(t.L->FindField("id")->GetCurrentRecord(), 3u);
}

// With a stored schema: PrepareLookup on a writable database stores the
// Indexed flag of the other side's key, so a reopen finds it indexed; on a
// read-only database the lookups answer all the same and a later writable
// open finds the flag as it was.
TEST_WITH_CACHES(OBL_RdbRelation, PrepareLookupStoresTheFlagOnlyWhenWritable) {
    SchemaDataBase t("rdb-stored");
    t.Create();
    OBL_BaseObject* L = t.Root("L");
    OBL_BaseObject* R = t.Root("R");
    ASSERT_NE(L->AddField("id", fbl::kTypeLong), nullptr);
    ASSERT_NE(L->AddField("grp", fbl::kTypeLong), nullptr);
    ASSERT_NE(R->AddField("lid", fbl::kTypeULong), nullptr);
    ASSERT_NE(R->AddField("grp", fbl::kTypeShort), nullptr);
    for (const char* v : {"3", "4"}) SchemaDataBase::Add(L, {{"id", v}, {"grp", v}});
    for (const char* v : {"4", "3", "4"}) SchemaDataBase::Add(R, {{"lid", v}, {"grp", v}});
    {
        OBL_RdbRelation relation(L->FindField("id"), R->FindField("lid"));
        relation.PrepareLookup(L);
        EXPECT_EQ(Members(relation.FindLinkedRecords(L, 2)), (std::vector<uint32_t>{1, 3}));
        relation.EndLookup();
    }
    t.Close();
    t.paths.Lock(true);
    t.Open();
    ASSERT_TRUE(t.db->IsReadOnly());
    L = t.Object("L");
    R = t.Object("R");
    ASSERT_TRUE(L && R);
    EXPECT_TRUE(R->FindField("lid")->HasFlag(fbl::kFieldIndexed)) << "stored by the writable lookup";
    {
        OBL_RdbRelation relation(L->FindField("grp"), R->FindField("grp"));
        relation.PrepareLookup(L);
        EXPECT_EQ(Members(relation.FindLinkedRecords(L, 1)), (std::vector<uint32_t>{2}));
        relation.EndLookup();
        relation.PrepareLookup(R);
        EXPECT_EQ(Members(relation.FindLinkedRecords(R, 3)), (std::vector<uint32_t>{2}));
        relation.EndLookup();
    }
    t.Close();
    t.paths.Lock(false);
    t.Open();
    EXPECT_FALSE(t.Object("R")->FindField("grp")->HasFlag(fbl::kFieldIndexed));
    EXPECT_FALSE(t.Object("L")->FindField("grp")->HasFlag(fbl::kFieldIndexed));
}
