// Changing a field of a base object with a child into an object pointer:
// every level's copy becomes a pointer that points nowhere (the old values
// name no record), its flags a pointer's, its link made; given a target it
// links records, and the pointer, its target and its links come back after
// a reopen in both byte orders.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/FBL_BitSetFile.h"
#include "core/FBL_EmbededFile.h"
#include "database/OBL_ObjectPtrLink.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/types/BF_ObjectPTR.h"
#include "tests/database/OBL_SchemaSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

// Copies the members out before the unique_ptr frees the set. A null set comes back as the single
// value 0xFFFFFFFF, which no comparison here expects, so a lookup that gives no set at all can't
// pass for one that finds no linked records.
std::vector<uint32_t> Linked(OBL_Link* link, OBL_BaseObject* o, uint32_t record) {
    std::unique_ptr<FBL_ArraySet> set(link->FindLinkedRecords(o, record));
    if (!set) return {0xFFFFFFFFu};
    return std::vector<uint32_t>(set->GetBegin(), set->GetBegin() + set->GetCount());
}

} // namespace

TEST_WITH_CACHES(OBL_SchemaPointer, AFieldChangedIntoAnObjectPointerPointsNowhereThenLinks) {
    // One starting field per run. The flags decide what must happen later: a nullable field has a
    // NULL-bit file to lose, and a unique one turns into a pointer that allows one record per
    // target.
    struct Case {
        const char* name;
        uint8_t from;
        uint16_t flags;
    };
    const Case cases[] = {
        {"Long, indexed and nullable", fbl::kTypeLong, fbl::kFieldIndexed | fbl::kFieldNullable},
        {"ULong, unique", fbl::kTypeULong, fbl::kFieldUnique},
        {"String", fbl::kTypeString, 0},
    };
    for (uint8_t order : {fbl::kBigEndianMark, fbl::kLittleEndianMark}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", byte order " + std::to_string(order));
            SchemaDataBase t("schema-to-pointer");
            t.Create(order);
            OBL_BaseObject* P = t.Root("P");
            P->AddField("name", fbl::kTypeString, 20);
            for (const char* name : {"one", "two", "three"}) SchemaDataBase::Add(P, {{"name", name}});
            OBL_BaseObject* A = t.Root("A");
            A->AddField("n", fbl::kTypeLong);
            FBL_BaseField* f = A->AddField("f", c.from, 10);
            // Sits behind the changed field, so its values 10, 20 and 30 show whether the change
            // disturbed a neighbour.
            A->AddField("after", fbl::kTypeLong);
            if (c.flags) f->SetFlags(c.flags, true);
            OBL_BaseObject* B = t.Child("B", A);
            B->AddField("b", fbl::kTypeLong);
            // Values that would name live records of P, were they read as
            // pointers.
            for (int i = 1; i <= 3; ++i)
                SchemaDataBase::Add(B, {{"n", std::to_string(i).c_str()},
                                        {"f", i == 3 && (c.flags & fbl::kFieldNullable) ? nullptr
                                                                                       : std::to_string(i).c_str()},
                                        {"after", std::to_string(10 * i).c_str()},
                                        {"b", std::to_string(100 * i).c_str()}});

            // The old field's NULL-bit file is not left behind in the data
            // file (a pointer has none).
            FBL_BitSetFile* nulls = f->GetNullFile();
            ASSERT_EQ(nulls != nullptr, (c.flags & fbl::kFieldNullable) != 0);
            // The data file and the file's ID are read before the change, because the file object
            // belongs to the field being replaced. The probe further down opens the same ID afresh
            // and needs nothing from the old field.
            FBL_DataFile* data = nulls ? nulls->GetDataFile() : nullptr;
            const uint64_t nullsID = nulls ? nulls->GetID() : 0;
            auto* pointer = dynamic_cast<F_ObjectPTR*>(A->ChangeFieldType(f, fbl::kTypeObjectPtr));
            ASSERT_NE(pointer, nullptr);
            if (data) {
                FBL_EmbededFile probe(data, nullsID);
                EXPECT_FALSE(probe.Exists()) << "the NULL-bit file went";
            }
            EXPECT_EQ(pointer->GetTarget(), nullptr);
            EXPECT_TRUE(pointer->HasFlag(fbl::kFieldIndexed));
            EXPECT_FALSE(pointer->HasFlag(fbl::kFieldNullable));
            EXPECT_FALSE(pointer->HasFlag(fbl::kFieldUnique)) << "the index repeats the 0 of every record";
            // Uniqueness moves from the index to the link. With 0 in three records a unique index
            // could not hold, so the flag goes and the limit is kept as one record per target.
            EXPECT_EQ(pointer->IsOnePerTarget(), (c.flags & fbl::kFieldUnique) != 0);
            EXPECT_NE(dynamic_cast<F_ObjectPTR*>(B->FindField("f")), nullptr) << "the child's copy is one too";
            OBL_Link* link = OBL_ObjectPtrLink::Of(pointer);
            ASSERT_NE(link, nullptr);
            EXPECT_EQ(A->GetLinks().size(), 1u);
            // The old values were 1, 2 and 3, or NULL in record 3 of the nullable case, and all
            // must now read 0. The link has no target yet but still answers, with an empty set and
            // not the null marker of Linked.
            for (uint32_t r = 1; r <= 3; ++r) {
                ASSERT_TRUE(B->GoToRecord(r));
                EXPECT_EQ(ValueText(B->FindField("f")), "0") << "record " << r << " points nowhere";
                EXPECT_EQ(ValueText(B->FindField("after")), std::to_string(10 * r));
                EXPECT_EQ(Linked(link, A, r), std::vector<uint32_t>{});
            }

            // The target comes before any linking: P becomes the second branch of the link, so the
            // pairs below read as a record of A followed by a record of P.
            pointer->SetPointedTable(P, P->GetOwnTable(), true);
            pointer->SetDeletionControl(2, true);
            EXPECT_EQ(link->GetBranchObject(2), P);
            EXPECT_EQ(Linked(link, P, 2), std::vector<uint32_t>{}) << "no record points at P's record 2";
            EXPECT_TRUE(link->LinkRecords({1, 2}));
            // A second record pointing at P's record 2, which {1, 2} already took. It is refused
            // when the field began as unique and accepted in the other two cases.
            EXPECT_EQ(link->LinkRecords({3, 2}), (c.flags & fbl::kFieldUnique) == 0);
            EXPECT_TRUE(link->LinkRecords({2, 3}));
            // Depends on the case, since record 3 is among the links when the pair above was
            // accepted. Keeping the live answer lets one comparison after the reopen serve all
            // three cases.
            const std::vector<uint32_t> atTwo = Linked(link, P, 2);

            // The objects, the pointer and the link are looked up again from here on, so what
            // follows tests the stored schema and links and not what was in memory.
            t.Reopen();
            P = t.Object("P");
            A = t.Object("A");
            B = t.Object("B");
            pointer = dynamic_cast<F_ObjectPTR*>(A->FindField("f"));
            ASSERT_NE(pointer, nullptr);
            EXPECT_EQ(pointer->GetTarget(), P);
            EXPECT_EQ(pointer->GetDeletionControl(), 2);
            EXPECT_EQ(pointer->IsOnePerTarget(), (c.flags & fbl::kFieldUnique) != 0);
            EXPECT_NE(dynamic_cast<F_ObjectPTR*>(B->FindField("f")), nullptr);
            link = OBL_ObjectPtrLink::Of(pointer);
            ASSERT_NE(link, nullptr);
            EXPECT_EQ(Linked(link, P, 2), atTwo);
            // The pair {2, 3} seen from P's side. The next check reads {1, 2} from A's side, so
            // both directions of the link are covered.
            EXPECT_EQ(Linked(link, P, 3), std::vector<uint32_t>{2});
            EXPECT_EQ(Linked(link, A, 1), std::vector<uint32_t>{2});
            // Deletion control 2: a record pointed at stays.
            ASSERT_TRUE(P->GoToRecord(2));
            EXPECT_FALSE(P->DeleteRecord());
            // Nothing was linked to P's record 1, so its deletion goes through. This shows that
            // the refusal above came from the link and not from P refusing deletions in general.
            ASSERT_TRUE(P->GoToRecord(1));
            EXPECT_TRUE(P->DeleteRecord());
        }
    }
}
