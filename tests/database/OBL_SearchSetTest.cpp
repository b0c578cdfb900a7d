// Search sets over three-level chains: OR-ed groups of AND-ed conditions on
// fields of every level, against a brute-force evaluation of the same
// records, with both inheritance types; conditions on a linked base object
// mapped through the link; an empty level's answer; the group list.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "database/OBL_SearchSet.h"
#include "tests/database/OBL_BaseObjectSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

struct Values {
    int32_t a, b, c;
    bool bNull;
};

// One condition of the model: field, operator ('=', '>', '<', 'N' for =
// NULL) and value.
struct Condition {
    std::string field;
    char op;
    int32_t value;
    std::string Text() const {
        if (op == 'N') return "= NULL";
        return std::string(1, op) + " " + std::to_string(value);
    }
    bool Holds(const Values& v) const {
        const bool isNull = field == "b" && v.bNull;
        if (op == 'N') return isNull;
        if (isNull) return false;
        const int32_t x = field == "a" ? v.a : field == "b" ? v.b : v.c;
        return op == '=' ? x == value : op == '>' ? x > value : x < value;
    }
};

std::vector<uint32_t> Members(const FBL_BitSet* set) {
    std::vector<uint32_t> ids;
    if (!set) return ids;
    FBL_BitSetIterator it(*set);
    for (uint32_t r = it.FirstValue(); r; r = it.NextValue()) ids.push_back(r);
    return ids;
}

// No field of the object keeps a condition after a search.
bool NoConditionLeft(OBL_BaseObject* o) {
    for (OBL_ObjectTable* t : o->GetChain())
        for (uint32_t i = 1; i <= t->GetFieldCount(); ++i) {
            std::unique_ptr<FBL_Set> left(t->GetField(i)->FindByCondition());
            if (left) return false;
        }
    return true;
}

} // namespace

TEST_WITH_CACHES(OBL_SearchSet, GroupsOfConditionsAcrossLevelsMatchABruteForceSearch) {
    for (uint8_t type : {1, 2}) {
        SCOPED_TRACE(type);
        std::mt19937 random(20261228u + type);
        ChainDataBase t("search-model", type);
        t.CreateChain();
        // Records of A and B alone, so that the parent levels hold records
        // that no C record extends.
        std::map<uint32_t, Values> model;
        for (int i = 0; i < 120; ++i) {
            const Values v{static_cast<int32_t>(random() % 5), static_cast<int32_t>(random() % 5),
                           static_cast<int32_t>(random() % 5), random() % 4 == 0};
            if (random() % 5 == 0) t.AddA(v.a);
            if (random() % 5 == 0) t.AddB(v.a, v.b);
            t.C->SetBlank();
            ChainDataBase::Put(t.C, "a", v.a);
            if (!v.bNull) ChainDataBase::Put(t.C, "b", v.b);
            ChainDataBase::Put(t.C, "c", v.c);
            ChainDataBase::Put(t.C, "u", i);
            model[t.C->AddRecord()] = v;
        }
        // Deleted records must never be answered.
        for (uint32_t r : {3u, 17u, 60u}) {
            ASSERT_TRUE(t.C->GoToRecord(r));
            ASSERT_TRUE(t.C->DeleteRecord());
            model.erase(r);
        }
        const char* fields[] = {"a", "b", "c"};
        const char ops[] = {'=', '>', '<', 'N'};
        for (int round = 0; round < 60; ++round) {
            OBL_SearchSet search(t.C);
            std::vector<std::map<std::string, Condition>> groups(1);
            const int groupCount = 1 + random() % 3;
            for (int g = 0; g < groupCount; ++g) {
                OBL_SearchGroup* group = search.GetGroup(1);
                if (g > 0) {
                    group = new OBL_SearchGroup;
                    search.AddCondition(group);
                    groups.emplace_back();
                }
                const int conditions = 1 + random() % 3;
                for (int k = 0; k < conditions; ++k) {
                    Condition c{fields[random() % 3], ops[random() % 3], static_cast<int32_t>(random() % 5)};
                    if (c.field == "b" && random() % 4 == 0) c.op = 'N';
                    // A second condition on a field replaces the first.
                    group->AddFieldValue(t.C->FindField(c.field.c_str()), c.Text().c_str());
                    groups.back()[c.field] = c;
                }
            }
            std::vector<uint32_t> expected;
            for (const auto& [r, v] : model) {
                bool any = false;
                for (const auto& g : groups) {
                    bool all = true;
                    for (const auto& [name, c] : g) all = all && c.Holds(v);
                    any = any || all;
                }
                if (any) expected.push_back(r);
            }
            std::unique_ptr<FBL_BitSet> found(t.C->Find(&search));
            ASSERT_TRUE(found) << "every group has a condition";
            ASSERT_EQ(Members(found.get()), expected) << "round " << round;
            ASSERT_TRUE(NoConditionLeft(t.C));
        }
    }
}

// A condition on a parent object's own field object is the same as one on
// the child's copy of it.
TEST_WITH_CACHES(OBL_SearchSet, AParentsFieldSelectsTheChildsRecords) {
    ChainDataBase t("search-parent-field");
    t.CreateChain();
    t.AddA(2);
    for (int32_t i = 1; i <= 4; ++i) t.AddC(i % 2 ? 2 : 3, nullptr, i, i, i);
    OBL_SearchSet search(t.C);
    search.GetGroup(1)->AddFieldValue(t.A->FindField("a"), "= 2");
    std::unique_ptr<FBL_BitSet> found(t.C->Find(&search));
    EXPECT_EQ(Members(found.get()), (std::vector<uint32_t>{1, 3}));
}

// A level that matches nothing answers an empty set (never none, which a
// caller could take for every record), and no later level keeps its
// condition for the next search.
TEST_WITH_CACHES(OBL_SearchSet, AnEmptyLevelGivesAnEmptySetAndClearsTheRest) {
    ChainDataBase t("search-empty");
    t.CreateChain();
    for (int32_t i = 1; i <= 4; ++i) t.AddC(i, nullptr, i, i, i);
    OBL_SearchSet search(t.C);
    search.GetGroup(1)->AddFieldValue(t.C->FindField("a"), "= 9");
    search.GetGroup(1)->AddFieldValue(t.C->FindField("b"), "> 0");
    search.GetGroup(1)->AddFieldValue(t.C->FindField("c"), "> 0");
    std::unique_ptr<FBL_BitSet> found(t.C->Find(&search));
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->IsEmpty());
    EXPECT_TRUE(NoConditionLeft(t.C));
    // A group without conditions adds nothing; with no other group the
    // answer is none.
    OBL_SearchSet bare(t.C);
    EXPECT_EQ(std::unique_ptr<FBL_BitSet>(t.C->Find(&bare)), nullptr);
    // A field the object does not hold is refused rather than dropped.
    OBL_SearchSet foreign(t.C);
    std::unique_ptr<OBL_BaseObject> other(new OBL_BaseObject(t.db.get(), "Other", 130));
    other->Finish();
    other->AttachField(new BF_LONG("n"));
    other->InitTables();
    foreign.GetGroup(1)->AddFieldValue(other->FindField("n"), "= 1");
    foreign.GetGroup(1)->AddFieldValue(t.C->FindField("a"), "= 1");
    EXPECT_EQ(CodeOf([&] { std::unique_ptr<FBL_BitSet>(t.C->Find(&foreign)); }), fbl::kAssertionFail);
    EXPECT_TRUE(NoConditionLeft(t.C));
}

// Conditions on a linked object are evaluated on that object and mapped
// through the link into the searched object's records before they meet the
// searched object's own.
TEST_WITH_CACHES(OBL_SearchSet, ConditionsOnALinkedObjectAreMappedThroughTheLink) {
    ChainDataBase t("search-linked");
    t.CreateChain();
    std::unique_ptr<OBL_BaseObject> other(new OBL_BaseObject(t.db.get(), "Other", 131));
    other->Finish();
    other->AttachField(new BF_LONG("n"));
    other->InitTables();
    // Other has more records than C, so unmapped ids would show.
    for (int32_t i = 1; i <= 12; ++i) {
        other->SetBlank();
        ChainDataBase::Put(other.get(), "n", i % 3);
        other->AddRecord();
    }
    for (int32_t i = 1; i <= 6; ++i) t.AddC(i % 2, nullptr, i, i, i);
    TestLink link({t.C, other.get()});
    // C 1 - Other 12 (n 0), C 2 - Other 2 (n 2), C 3 - Other 5 (n 2), C 4 - Other 9 (n 0), C 5 - Other 11 (n 2)
    link.pairs = {{1, 12}, {2, 2}, {3, 5}, {4, 9}, {5, 11}};
    OBL_SearchSet search(t.C);
    search.GetGroup(1)->AddFieldValue(other->FindField("n"), "= 2");
    search.GetGroup(1)->AddFieldValue(t.C->FindField("a"), "= 1");
    auto* second = new OBL_SearchGroup;
    second->AddFieldValue(other->FindField("n"), "= 0");
    search.AddCondition(second);
    std::unique_ptr<FBL_BitSet> found(t.C->Find(&search));
    // Group 1: linked to n = 2 (C 2, 3, 5) and a = 1 (C 1, 3, 5): C 3, 5.
    // Group 2: linked to n = 0: C 1, 4.
    EXPECT_EQ(Members(found.get()), (std::vector<uint32_t>{1, 3, 4, 5}));
    EXPECT_TRUE(NoConditionLeft(t.C));
    EXPECT_TRUE(NoConditionLeft(other.get()));
}

TEST(OBL_SearchSet, GroupsStandInTheOrderTheyWereAdded) {
    OBL_SearchSet search(nullptr);
    EXPECT_EQ(search.GetGroupCount(), 1);
    auto* second = new OBL_SearchGroup;
    search.AddCondition(second);
    EXPECT_EQ(search.GetGroupCount(), 2);
    EXPECT_EQ(search.GetGroup(2), second);
    EXPECT_EQ(search.GetGroup(1)->GetNext(), second);
    EXPECT_EQ(second->GetPrevious(), search.GetGroup(1));
    EXPECT_EQ(search.GetGroup(0), nullptr);
    EXPECT_EQ(search.GetGroup(3), nullptr);
}
