// Base objects over a real object-layer database: the shape of chains of
// one and three levels, records added, updated, walked and deleted through
// every level with both inheritance types, the child-type and chain errors,
// deletes refused and cascading through a link, deleting all records,
// read-only refusals, the diagnosis text, and records kept across reopen in
// both byte orders.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/FBL_EmbededFile.h"
#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_SearchSet.h"
#include "database/OBL_SortItem.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/types/BF_RecID.h"
#include "fields/types/BF_TablePTR.h"
#include "tests/database/OBL_BaseObjectSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

const uint8_t kOrders[] = {fbl::kBigEndianMark, fbl::kLittleEndianMark};
const uint8_t kTypes[] = {1, 2};

std::vector<std::string> FieldNames(OBL_ObjectTable* t) {
    std::vector<std::string> names;
    for (uint32_t i = 1; i <= t->GetFieldCount(); ++i) names.push_back(t->GetField(i)->GetName().c_str());
    return names;
}

} // namespace

// ---------------------------------------------------------------- shape

TEST_WITH_CACHES(OBL_BaseObject, ChainsHoldTheirSystemFieldsPerLevel) {
    ChainDataBase t("bo-shape");
    t.CreateChain();
    ASSERT_EQ(t.A->GetChain().size(), 1u);
    EXPECT_EQ(FieldNames(t.A->GetOwnTable()), (std::vector<std::string>{"RecID", "a", "s"}));
    ASSERT_EQ(t.C->GetChain().size(), 3u);
    // A copy keeps the copied level's layout (a file-less RecID where that
    // level has one), so that a file made through a copy is the original's.
    EXPECT_EQ(FieldNames(t.C->GetChain()[0]), (std::vector<std::string>{"RecID", "a", "s"}))
        << "the root level has no TablePtr";
    EXPECT_EQ(FieldNames(t.C->GetChain()[1]), (std::vector<std::string>{"RecID", "TablePtr", "b"}));
    EXPECT_EQ(t.C->GetChain()[1]->GetRecIDField(), nullptr) << "only the own level's RecID is the object's";
    EXPECT_EQ(FieldNames(t.C->GetChain()[2]), (std::vector<std::string>{"RecID", "TablePtr", "c", "u"}));
    EXPECT_TRUE(t.C->GetChain()[0]->IsRoot());
    EXPECT_FALSE(t.C->GetOwnTable()->IsRoot());
    // The levels of a chain share the record files of the parents' tables.
    EXPECT_EQ(t.C->GetChain()[0]->GetRecordFile(), t.A->GetOwnTable()->GetRecordFile());
    EXPECT_EQ(t.C->GetChain()[1]->GetRecordFile(), t.B->GetOwnTable()->GetRecordFile());
    EXPECT_EQ(t.C->GetOwnTable()->GetRecordFileID(), (uint64_t{103} << 32) | (3u << 16));

    EXPECT_EQ(t.C->GetFieldCount(0), 5);
    EXPECT_EQ(t.C->GetFieldCount(1) + t.C->GetFieldCount(2), t.C->GetFieldCount(0));
    EXPECT_EQ(t.C->GetField(1)->GetName(), "a");
    EXPECT_EQ(t.C->GetField(5)->GetName(), "u");
    EXPECT_EQ(t.C->GetField(6), nullptr);
    EXPECT_EQ(t.C->FindField("B"), t.C->GetField(3)) << "names compare without regard to case";
    EXPECT_EQ(t.C->FindField("recid"), t.C->GetOwnTable()->GetRecIDField());
    EXPECT_EQ(t.C->FindField("TablePtr"), nullptr) << "system fields are not listed";
    EXPECT_EQ(t.C->FindField("a")->GetOwnerObject(), t.C) << "a copy's field belongs to the child";
    std::unique_ptr<FBL_FieldArray> all(t.C->GetFields(0));
    EXPECT_EQ(all->GetCount(), 5u);
    EXPECT_EQ(t.B->GetChildren().size(), 1u);
    EXPECT_EQ(t.B->GetChildrenType(), 1);
}

TEST_WITH_CACHES(OBL_BaseObject, ChildrenOfBothTypesAreRefused) {
    ChainDataBase t("bo-521", 1);
    t.CreateChain();
    std::unique_ptr<OBL_BaseObject> other(new OBL_BaseObject(t.db.get(), "D", 104, t.A, 2));
    try {
        other->Finish();
        FAIL() << "a child of type 2 beside one of type 1";
    } catch (const xOBL_WrongChildType& e) {
        EXPECT_EQ(e.GetCode(), 521);
    }
    EXPECT_EQ(t.A->GetChildren().size(), 1u);
    EXPECT_EQ(t.A->GetChildrenType(), 1);
}

// ---------------------------------------------------------------- records

TEST_WITH_CACHES(OBL_BaseObject, ARecordOfTheLastLevelSpansEveryLevel) {
    for (uint8_t type : kTypes) {
        SCOPED_TRACE(type);
        ChainDataBase t("bo-span", type);
        t.CreateChain();
        EXPECT_EQ(t.AddA(7, "root only"), 1u);
        EXPECT_EQ(t.AddC(1, "one", 10, 100, 1), 1u);
        EXPECT_EQ(t.AddC(2, nullptr, 20, 200, 2), 2u);
        EXPECT_EQ(t.Counts(), std::make_tuple(3u, 2u, 2u));
        EXPECT_TRUE(t.PointersResolve());
        // Moving C moves the levels above to the records its pointers name.
        ASSERT_EQ(t.C->FirstRecord(), 1u);
        EXPECT_EQ(ChainDataBase::Text(t.C, "a"), "1");
        EXPECT_EQ(ChainDataBase::Text(t.C, "s"), "one");
        EXPECT_EQ(ChainDataBase::Text(t.C, "b"), "10");
        ASSERT_EQ(t.C->NextRecord(), 2u);
        EXPECT_EQ(ChainDataBase::Text(t.C, "a"), "2");
        EXPECT_EQ(ChainDataBase::Text(t.C, "s"), "NULL");
        EXPECT_EQ(t.C->NextRecord(), 0u) << "no record after the last";
        EXPECT_EQ(t.C->GetCurrentRecord(), 2u);
        EXPECT_EQ(t.C->PriorRecord(), 1u);
        EXPECT_EQ(t.C->LastRecord(), 2u);
        // The parent sees the parts of the child's records as its own.
        ASSERT_TRUE(t.A->GoToRecord(3));
        EXPECT_EQ(ChainDataBase::Text(t.A, "a"), "2");
        // An update writes every level.
        ASSERT_TRUE(t.C->GoToRecord(1));
        ChainDataBase::Put(t.C, "a", 11);
        ChainDataBase::Put(t.C, "c", 111);
        t.C->UpdateRecord();
        ASSERT_TRUE(t.A->GoToRecord(2));
        EXPECT_EQ(ChainDataBase::Text(t.A, "a"), "11");
        ASSERT_TRUE(t.C->GoToRecord(2));
        ASSERT_TRUE(t.C->GoToRecord(1));
        EXPECT_EQ(ChainDataBase::Text(t.C, "c"), "111");
        EXPECT_EQ(ChainDataBase::Text(t.C, "a"), "11");
    }
}

TEST_WITH_CACHES(OBL_BaseObject, ARepeatedUniqueValueWritesNoLevel) {
    ChainDataBase t("bo-unique");
    t.CreateChain();
    t.AddC(1, "x", 1, 1, 5);
    try {
        t.AddC(2, "y", 2, 2, 5);
        FAIL() << "u is Unique";
    } catch (const xFBL_FieldIsUnique& e) {
        EXPECT_EQ(e.GetCode(), 344);
    }
    EXPECT_EQ(t.Counts(), std::make_tuple(1u, 1u, 1u));
}

TEST_WITH_CACHES(OBL_BaseObject, RecordsAndValuesSurviveReopenInBothByteOrders) {
    for (uint8_t order : kOrders) {
        for (uint8_t type : kTypes) {
            SCOPED_TRACE(std::to_string(order) + "/" + std::to_string(type));
            ChainDataBase t("bo-reopen", type);
            t.CreateChain(order);
            for (int32_t i = 1; i <= 30; ++i) t.AddC(i, ("s" + std::to_string(i)).c_str(), 10 * i, 100 * i, i);
            t.AddB(-1, -2);
            ASSERT_TRUE(t.C->GoToRecord(7));
            ASSERT_TRUE(t.C->DeleteRecord());
            t.ReopenChain();
            EXPECT_EQ(t.Counts(), type == 1 ? std::make_tuple(30u, 30u, 29u) : std::make_tuple(31u, 31u, 29u));
            EXPECT_TRUE(t.PointersResolve());
            for (uint32_t r : ChainDataBase::Records(t.C)) {
                ASSERT_TRUE(t.C->GoToRecord(r));
                const int32_t i = std::stoi(ChainDataBase::Text(t.C, "u"));
                EXPECT_EQ(ChainDataBase::Text(t.C, "a"), std::to_string(i));
                EXPECT_EQ(ChainDataBase::Text(t.C, "s"), "s" + std::to_string(i));
                EXPECT_EQ(ChainDataBase::Text(t.C, "b"), std::to_string(10 * i));
                EXPECT_EQ(ChainDataBase::Text(t.C, "c"), std::to_string(100 * i));
            }
            // The sort order of a parent level's key holds across reopen.
            std::unique_ptr<OBL_SortOrder> order(new OBL_SortOrder);
            order->Append(new OBL_SortItem(0, false, t.C->FindField("b")));
            std::unique_ptr<FBL_ArraySet> sorted(t.C->SortRecords(t.C->GetAllRecords(), order.get()));
            ASSERT_TRUE(sorted);
            ASSERT_EQ(sorted->GetCount(), 29u);
            EXPECT_EQ(sorted->GetItem(1), 30u);
            EXPECT_EQ(sorted->GetItem(29), 1u);
            // A new record takes the freed RecID at every level it spans.
            EXPECT_EQ(t.AddC(99, "new", 99, 99, 99), 7u);
        }
    }
}

// The record operations the API calls refuse a read-only database with the
// write-permission error rather than doing nothing; reads and moves work.
TEST_WITH_CACHES(OBL_BaseObject, ARecordChangeOnAReadOnlyDatabaseRaises) {
    ChainDataBase t("bo-ro");
    t.CreateChain();
    t.AddC(1, "x", 1, 1, 1);
    t.Close();
    t.paths.Lock(true);
    t.OpenChain();
    ASSERT_TRUE(t.db->IsReadOnly());
    ASSERT_EQ(t.C->FirstRecord(), 1u);
    EXPECT_EQ(ChainDataBase::Text(t.C, "a"), "1");
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"add", [&] { t.AddC(2, "y", 2, 2, 2); }},
        {"update",
         [&] {
             ChainDataBase::Put(t.C, "c", 5);
             t.C->UpdateRecord();
         }},
        {"delete", [&] { t.C->DeleteRecord(); }},
        {"delete all", [&] { t.C->DeleteAllRecords(); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CodeOf(c.change), kFBL_NoWritePermission);
        EXPECT_EQ(t.Counts(), std::make_tuple(1u, 1u, 1u));
    }
    t.Close();
    t.paths.Lock(false);
}

TEST_WITH_CACHES(OBL_BaseObject, TheDiagnosisTextKeepsItsForm) {
    ChainDataBase t("bo-diagnose");
    t.CreateChain();
    t.AddC(1, "x", 1, 1, 1);
    FBL_String quiet;
    EXPECT_TRUE(t.C->Diagnose(&quiet, false));
    EXPECT_EQ(quiet.Length(), 0u) << "without verbose nothing is appended";
    FBL_String report("before\n");
    EXPECT_TRUE(t.C->Diagnose(&report, true));
    const std::string stars(72, '*');
    const std::string text = report.c_str();
    const std::string head = "before\n" + stars + "\n* BaseObject: \"C\"\n" + stars + "\nAll right.\n\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");

    // A damaged field fails the object; the fields after it still report.
    FBL_EmbededFile* values = t.C->FindField("c")->GetValueFile();
    {
        FBL_StFileOpener<FBL_EmbededFile> open(values);
        values->SetLength(0);
    }
    FBL_String damaged;
    EXPECT_FALSE(t.C->Diagnose(&damaged, true));
    const std::string bad = damaged.c_str();
    const std::string failed = stars + "\n* BaseObject: \"C\"\n" + stars + "\nProblems found.\n\n";
    EXPECT_EQ(bad.substr(0, failed.size()), failed);
    size_t fields = 0;
    for (size_t at = bad.find("-----> Field:"); at != std::string::npos; at = bad.find("-----> Field:", at + 1)) ++fields;
    EXPECT_EQ(fields, 5u) << "every field reports";
    EXPECT_FALSE(t.C->Diagnose(nullptr, false));
}

// A set of one level's records carried down to the own level: the records
// of C whose parts at that level are in the set.
TEST_WITH_CACHES(OBL_BaseObject, ChainRecordsCarryALevelsSetDown) {
    ChainDataBase t("bo-chainrecord");
    t.CreateChain();
    t.AddA(7);                                                 // A 1
    for (int32_t i = 1; i <= 4; ++i) t.AddC(i, nullptr, i, i, i);  // A 2-5, B 1-4, C 1-4
    FBL_BitSet ofA(t.A->GetOwnTable()->GetMaxRecordID());
    for (uint32_t r : {1u, 3u, 5u}) ofA.Append(r);
    std::unique_ptr<FBL_BitSet> down(t.C->GetChainRecord(&ofA, t.C->GetChain()[0]));
    ASSERT_NE(down.get(), &ofA);
    std::vector<uint32_t> ids;
    FBL_BitSetIterator it(*down);
    for (uint32_t r = it.FirstValue(); r; r = it.NextValue()) ids.push_back(r);
    EXPECT_EQ(ids, (std::vector<uint32_t>{2, 4})) << "A 1 has no C record";
    FBL_BitSet own(4);
    own.Append(2);
    EXPECT_EQ(t.C->GetChainRecord(&own, t.C->GetOwnTable()), &own) << "the own level's set is the set itself";
    EXPECT_EQ(CodeOf([&] { t.C->GetChainRecord(&own, t.A->GetOwnTable()); }), fbl::kAssertionFail)
        << "A's own table is not in C's chain (C has its copy)";
}

TEST_WITH_CACHES(OBL_BaseObject, RecordFileIDsFollowTheKindOfObject) {
    ChainDataBase t("bo-ids");
    t.CreateChain();
    std::unique_ptr<OBL_BaseObject> temporary(new OBL_BaseObject(t.db.get(), "T", -1));
    EXPECT_EQ(temporary->DefaultRecordFileID(), (uint64_t{0xFFFFFFFFu} << 32) | (uint64_t{0xFFFDu} << 16));
    EXPECT_EQ(t.Items()->GetOwnTable()->GetRecordFileID(), (uint64_t{0x7FFFFFFEu} << 32) | (13u << 16));
    EXPECT_EQ(t.A->DefaultRecordFileID(), (uint64_t{101} << 32) | (3u << 16));
}

// Links between objects: one counts for each object it joins; a link of an
// object to itself only with two branches on it.
TEST_WITH_CACHES(OBL_BaseObject, LinksToAnotherObjectAreCountedAndFound) {
    ChainDataBase t("bo-linkcount");
    t.CreateChain();
    TestLink ab({t.A, t.B}), ac({t.A, t.C}), aa({t.A, t.A}), a({t.A});
    EXPECT_EQ(t.A->CountLinksTo(t.B), 1u);
    EXPECT_EQ(t.A->GetLinkTo(t.B, 1), &ab);
    EXPECT_EQ(t.A->GetLinkTo(t.B, 2), nullptr);
    EXPECT_EQ(t.A->CountLinksTo(t.A), 1u) << "only the link with two branches on A";
    EXPECT_EQ(t.A->GetLinkTo(t.A, 1), &aa);
    EXPECT_EQ(t.C->CountLinksTo(t.A), 1u);
    EXPECT_EQ(t.B->CountLinksTo(t.C), 0u);
}

// Removing an object: refused while it has children; a leaf deletes its
// records, its storage and its registration, and the chain above keeps the
// records that were not its records' parts.
TEST_WITH_CACHES(OBL_BaseObject, RemovingAnObjectTakesItsRecordsAndRegistrationAlong) {
    ChainDataBase t("bo-remove", 2);
    t.CreateChain();
    for (int32_t i = 1; i <= 3; ++i) t.AddC(i, nullptr, i, i, i);
    EXPECT_EQ(CodeOf([&] { t.B->Remove(); }), fbl::kAssertionFail) << "B has a child";
    t.C->Remove();
    t.C = nullptr;
    EXPECT_EQ(t.db->FindBaseObject("C"), nullptr);
    EXPECT_TRUE(t.B->GetChildren().empty());
    EXPECT_EQ(t.B->GetChildrenType(), 0);
    EXPECT_EQ(t.B->GetRecordCount(), 3u) << "type 2: the parents' records stay";
    // A child of the other type is accepted now.
    std::unique_ptr<OBL_BaseObject> other(new OBL_BaseObject(t.db.get(), "D", 104, t.B, 1));
    other->Finish();
    EXPECT_EQ(t.B->GetChildrenType(), 1);
}

TEST_WITH_CACHES(OBL_BaseObject, RebuiltIndexesAnswerAsBefore) {
    ChainDataBase t("bo-rebuild");
    t.CreateChain();
    for (int32_t i = 1; i <= 20; ++i) t.AddC(i % 4, nullptr, i % 3, i, i);
    for (OBL_BaseObject* o : {t.A, t.B, t.C}) o->RebuildIndexes();
    OBL_SearchSet search(t.C);
    search.GetGroup(1)->AddFieldValue(t.C->FindField("a"), "= 1");
    search.GetGroup(1)->AddFieldValue(t.C->FindField("b"), "= 2");
    std::unique_ptr<FBL_BitSet> found(t.C->Find(&search));
    ASSERT_TRUE(found);
    std::vector<uint32_t> ids;
    FBL_BitSetIterator it(*found);
    for (uint32_t r = it.FirstValue(); r; r = it.NextValue()) ids.push_back(r);
    EXPECT_EQ(ids, (std::vector<uint32_t>{5, 17}));
}
