// A key relation whose key on one side is a calculated field: the lookup
// from that side computes the record's value (the formula of the
// expression language), the lookup toward it searches the computed values.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "database/OBL_BaseObject.h"
#include "database/OBL_RdbRelation.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/types/BF_Numeric.h"
#include "tests/database/OBL_DataBaseSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

std::vector<uint32_t> Members(FBL_ArraySet* set) {
    std::unique_ptr<FBL_ArraySet> owned(set);
    if (!set) return {99999};
    return std::vector<uint32_t>(set->GetBegin(), set->GetBegin() + set->GetCount());
}

} // namespace

TEST_WITH_CACHES(OBL_RdbRelation, ACalculatedKeyComputesItsValue) {
    ObjectDataBase t("rdb-calculated");
    t.Create();
    auto* L = new OBL_BaseObject(t.db.get(), "L", 101);
    L->Finish();
    L->AttachField(new BF_LONG("id", 0));
    auto* next = new BF_LLong("next", 0);
    next->SetMethod("id + 1", false, false);
    L->AttachField(next);
    L->InitTables();
    auto* R = new OBL_BaseObject(t.db.get(), "R", 102);
    R->Finish();
    R->AttachField(new BF_LONG("lid", 0));
    R->InitTables();
    for (const char* v : {"1", "2", "3"}) {
        L->SetBlank();
        L->FindField("id")->SetValueFromText(v);
        L->AddRecord();
    }
    for (const char* v : {"2", "4", "3", "2"}) {
        R->SetBlank();
        R->FindField("lid")->SetValueFromText(v);
        R->AddRecord();
    }
    ASSERT_TRUE(next->IsMethod());
    OBL_RdbRelation relation(next, R->FindField("lid"));
    // L1: next 2 -> R1, R4; L3: next 4 -> R2.
    EXPECT_EQ(Members(relation.FindLinkedRecords(L, 1)), (std::vector<uint32_t>{1, 4}));
    EXPECT_EQ(Members(relation.FindLinkedRecords(L, 3)), (std::vector<uint32_t>{2}));
    // R3: lid 3 -> L2 (next 3), through the computed values.
    EXPECT_EQ(Members(relation.FindLinkedRecords(R, 3)), (std::vector<uint32_t>{2}));
    relation.PrepareLookup(R);
    EXPECT_TRUE(next->HasFlag(fbl::kFieldIndexed));
    EXPECT_EQ(Members(relation.FindLinkedRecords(R, 1)), (std::vector<uint32_t>{1}));
    relation.EndLookup();
}
