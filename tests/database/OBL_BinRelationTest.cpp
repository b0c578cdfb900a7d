// Binary relations over a real object-layer database: cardinality of the
// three kinds, pairs followed both ways against a model, the deletion
// controls on a record's delete and on deleting all records, the relation
// across close and reopen in both byte orders, Drop, a lost index file and
// the structure stream.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_Exception.h"
#include "core/FBL_FileStream.h"
#include "database/OBL_LinkReader.h"
#include "database/OBL_SysItem.h"
#include "tests/database/OBL_LinkSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

struct LinkStep {
    uint32_t a, b;
    bool stored;
};

struct CardinalityCase {
    const char* name;
    uint16_t typeA, typeB;
    std::vector<LinkStep> steps;
};

// The steps run on 3 records of A and 3 of B.
const CardinalityCase kCardinality[] = {
    {"one to one: both records must be free",
     1,
     1,
     {{1, 1, true}, {1, 2, false}, {2, 1, false}, {2, 2, true}, {3, 3, true}, {3, 1, false}}},
    {"one to many: a record of A takes many of B, each B one A",
     1,
     0,
     {{1, 1, true}, {1, 2, true}, {2, 1, false}, {2, 3, true}, {1, 3, false}}},
    {"many to one",
     0,
     1,
     {{1, 1, true}, {2, 1, true}, {1, 2, false}, {3, 2, true}}},
    {"many to many: a pair is stored once",
     0,
     0,
     {{1, 1, true}, {1, 1, false}, {1, 2, true}, {2, 1, true}, {2, 1, false}, {3, 3, true}}},
    {"records that are not live are refused",
     0,
     0,
     {{0, 1, false}, {1, 0, false}, {4, 1, false}, {1, 99, false}, {1, 1, true}}},
};

void ExpectPairs(OBL_Link* link, LinkDataBase& t, const PairSet& model) {
    EXPECT_EQ(LinkDataBase::PairsFromA(link, t.A, t.B), model) << "followed from A";
    EXPECT_EQ(LinkDataBase::PairsFromB(link, t.A, t.B), model) << "followed from B";
}

} // namespace

TEST_WITH_CACHES(OBL_BinRelation, CardinalityOfEachKind) {
    for (const CardinalityCase& c : kCardinality) {
        SCOPED_TRACE(c.name);
        LinkDataBase t("rel-card");
        t.CreateObjects();
        LinkDataBase::Add(t.A, 3);
        LinkDataBase::Add(t.B, 3);
        OBL_BinRelation* r = t.MakeRelation("R", c.typeA, 0, c.typeB, 0);
        PairSet model;
        for (const LinkStep& s : c.steps) {
            SCOPED_TRACE(std::to_string(s.a) + "-" + std::to_string(s.b));
            EXPECT_EQ(r->LinkRecords({s.a, s.b}), s.stored);
            if (s.stored) model.insert({s.a, s.b});
        }
        ExpectPairs(r, t, model);
        EXPECT_EQ(r->CountPairs(), model.size());
        for (auto [a, b] : model) {
            EXPECT_EQ(r->CountLinkedRecords(t.A, a), LinkDataBase::Partners(r, t.A, a).size());
            EXPECT_NE(r->FindFirstLinkedRecord(t.B, b), 0u);
        }
    }
}

TEST_WITH_CACHES(OBL_BinRelation, UnlinkTakesThePairFromBothSidesAndIgnoresAbsentPairs) {
    LinkDataBase t("rel-unlink");
    t.CreateObjects();
    LinkDataBase::Add(t.A, 2);
    LinkDataBase::Add(t.B, 2);
    OBL_BinRelation* r = t.MakeRelation("R", 0, 0, 0, 0);
    ASSERT_TRUE(r->LinkRecords({1, 1}));
    ASSERT_TRUE(r->LinkRecords({1, 2}));
    ASSERT_TRUE(r->LinkRecords({2, 2}));
    r->UnlinkRecords({1, 2});
    r->UnlinkRecords({2, 1});  // never linked
    ExpectPairs(r, t, {{1, 1}, {2, 2}});
    // A single side freed by an unlink takes a new partner.
    OBL_BinRelation* single = t.MakeRelation("S", 1, 0, 0, 0);
    ASSERT_TRUE(single->LinkRecords({1, 1}));
    EXPECT_FALSE(single->LinkRecords({2, 1}));
    single->UnlinkRecords({1, 1});
    EXPECT_TRUE(single->LinkRecords({2, 1}));
    EXPECT_EQ(r->FindLinkedRecords(t.A, 0), nullptr);
}

TEST_WITH_CACHES(OBL_BinRelation, FindLinkedSetGivesEveryPartnerOfOneSide) {
    LinkDataBase t("rel-set");
    t.CreateObjects();
    LinkDataBase::Add(t.A, 4);
    LinkDataBase::Add(t.B, 5);
    OBL_BinRelation* r = t.MakeRelation("R", 0, 0, 0, 0);
    for (auto [a, b] : PairSet{{1, 2}, {1, 5}, {3, 2}, {4, 4}}) ASSERT_TRUE(r->LinkRecords({a, b}));
    std::unique_ptr<FBL_BitSet> fromA(r->FindLinkedSet(t.A, t.B));
    std::unique_ptr<FBL_BitSet> fromB(r->FindLinkedSet(t.B, t.A));
    EXPECT_EQ(fromA->GetCount(), 3u);
    for (uint32_t b : {2u, 4u, 5u}) EXPECT_TRUE(fromA->Include(b));
    EXPECT_EQ(fromB->GetCount(), 3u);
    for (uint32_t a : {1u, 3u, 4u}) EXPECT_TRUE(fromB->Include(a));
}

// Deleting one record: its pairs always go; a non-zero control on its side
// deletes the partners too.
TEST_WITH_CACHES(OBL_BinRelation, DeletionControlsOnARecordsDelete) {
    struct Case {
        const char* name;
        uint8_t controlA, controlB;
        bool deleteFromA;
        std::vector<uint32_t> aLeft, bLeft;
        PairSet pairsLeft;
    };
    // Pairs before: {1,1} {1,2} {2,2} {3,3}; record 1 of A (or 2 of B) goes.
    const Case cases[] = {
        {"control 0 on A: only the pairs go", 0, 1, true, {2, 3}, {1, 2, 3}, {{2, 2}, {3, 3}}},
        {"control 1 on A: its partners go", 1, 0, true, {2, 3}, {3}, {{3, 3}}},
        {"control 0 on B", 1, 0, false, {1, 2, 3}, {1, 3}, {{1, 1}, {3, 3}}},
        {"control 1 on B: both its partners go, and theirs cascade no further", 0, 1, false, {3}, {1, 3},
         {{3, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkDataBase t("rel-delete");
        t.CreateObjects();
        LinkDataBase::Add(t.A, 3);
        LinkDataBase::Add(t.B, 3);
        OBL_BinRelation* r = t.MakeRelation("R", 0, c.controlA, 0, c.controlB);
        for (auto [a, b] : PairSet{{1, 1}, {1, 2}, {2, 2}, {3, 3}}) ASSERT_TRUE(r->LinkRecords({a, b}));
        OBL_BaseObject* from = c.deleteFromA ? t.A : t.B;
        ASSERT_TRUE(from->GoToRecord(c.deleteFromA ? 1 : 2));
        ASSERT_TRUE(from->DeleteRecord());
        EXPECT_EQ(LinkDataBase::Records(t.A), c.aLeft);
        EXPECT_EQ(LinkDataBase::Records(t.B), c.bLeft);
        ExpectPairs(r, t, c.pairsLeft);
    }
}

// Deleting every record of one side: no pair is left naming a freed RecID
// (a new record reusing it starts without partners, and the relation drops
// once the other side's records lost their pairs), and a non-zero control
// deletes the partners.
TEST_WITH_CACHES(OBL_BinRelation, DeleteAllRecordsRemovesThePairsOfTheFreedRecords) {
    for (uint8_t control : {0, 1}) {
        SCOPED_TRACE("control " + std::to_string(control));
        LinkDataBase t("rel-delete-all");
        t.CreateObjects();
        LinkDataBase::Add(t.A, 2);
        LinkDataBase::Add(t.B, 3);
        OBL_BinRelation* r = t.MakeRelation("R", 0, control, 0, 0);
        for (auto [a, b] : PairSet{{1, 1}, {1, 2}, {2, 2}}) ASSERT_TRUE(r->LinkRecords({a, b}));
        t.A->DeleteAllRecords();
        EXPECT_EQ(t.A->GetRecordCount(), 0u);
        const std::vector<uint32_t> bLeft = control ? std::vector<uint32_t>{3} : std::vector<uint32_t>{1, 2, 3};
        EXPECT_EQ(LinkDataBase::Records(t.B), bLeft);
        EXPECT_EQ(r->CountPairs(), 0u);
        for (uint32_t b : LinkDataBase::Records(t.B)) EXPECT_TRUE(LinkDataBase::Partners(r, t.B, b).empty());
        const std::vector<uint32_t> fresh = LinkDataBase::Add(t.A, 2);
        for (uint32_t a : fresh) EXPECT_TRUE(LinkDataBase::Partners(r, t.A, a).empty());
        EXPECT_NO_THROW(r->Drop());
        EXPECT_EQ(t.FindLink("R"), nullptr);
    }
}

TEST_WITH_CACHES(OBL_BinRelation, AcrossReopenInBothByteOrders) {
    for (uint8_t order : {fbl::kLittleEndianMark, fbl::kBigEndianMark}) {
        SCOPED_TRACE(order == fbl::kLittleEndianMark ? "little-endian" : "big-endian");
        LinkDataBase t("rel-reopen");
        t.CreateObjects(order);
        LinkDataBase::Add(t.A, 40);
        LinkDataBase::Add(t.B, 40);
        OBL_BinRelation* r = t.MakeRelation("Owns", 1, 1, 0, 0);
        OBL_BinRelation* m = t.MakeRelation("Knows", 0, 0, 0, 1);
        PairSet owns, knows;
        for (uint32_t b = 1; b <= 40; ++b) {
            ASSERT_TRUE(r->LinkRecords({(b * 7) % 13 + 1, b}));
            owns.insert({(b * 7) % 13 + 1, b});
        }
        for (uint32_t a = 1; a <= 40; a += 3)
            for (uint32_t b = a % 5 + 1; b <= 40; b += 11) {
                ASSERT_TRUE(m->LinkRecords({a, b}));
                knows.insert({a, b});
            }
        t.ReopenObjects();
        ASSERT_EQ(t.db->GetLinkCount(), 2u);
        r = t.FindRelation("Owns");
        m = t.FindRelation("Knows");
        ASSERT_TRUE(r && m);
        uint16_t type = 9;
        uint8_t control = 9;
        r->GetBranchControl(1, &type, &control);
        EXPECT_EQ(type, 1);
        EXPECT_EQ(control, 1);
        m->GetBranchControl(2, &type, &control);
        EXPECT_EQ(type, 0);
        EXPECT_EQ(control, 1);
        EXPECT_EQ(r->GetBranchObject(1), t.A);
        EXPECT_EQ(r->GetBranchObject(2), t.B);
        EXPECT_EQ(t.A->CountLinksTo(t.B), 2u);
        ExpectPairs(r, t, owns);
        ExpectPairs(m, t, knows);
        // The cardinality holds after the reopen too.
        EXPECT_FALSE(r->LinkRecords({2, 1}));
    }
}

TEST_WITH_CACHES(OBL_BinRelation, DropRefusesPairsAndADroppedRelationNeverComesBack) {
    LinkDataBase t("rel-drop");
    t.CreateObjects();
    LinkDataBase::Add(t.A, 1);
    LinkDataBase::Add(t.B, 1);
    OBL_BinRelation* r = t.MakeRelation("R", 0, 0, 0, 0);
    t.MakeRelation("Kept", 0, 0, 0, 0);
    ASSERT_TRUE(r->LinkRecords({1, 1}));
    EXPECT_EQ(CodeOf([&] { r->Drop(); }), fbl::kRelationIsNotEmpty);
    r->UnlinkRecords({1, 1});
    const uint32_t item = r->GetCatalogueItem();
    ASSERT_NE(item, 0u);
    r->Drop();
    EXPECT_EQ(t.FindLink("R"), nullptr);
    EXPECT_EQ(t.A->CountLinksTo(t.B), 1u);
    EXPECT_EQ(t.Items()->GetItemKind(item), 0) << "the link's item is deleted";
    t.ReopenObjects();
    EXPECT_EQ(t.FindLink("R"), nullptr);
    EXPECT_NE(t.FindLink("Kept"), nullptr);
    EXPECT_EQ(t.db->GetLinkCount(), 1u);
}

// Removing a base object takes its relations with it (their items too): the
// database opens afterwards.
TEST_WITH_CACHES(OBL_BinRelation, RemovingABaseObjectDropsItsRelations) {
    LinkDataBase t("rel-remove");
    t.CreateObjects();
    LinkDataBase::Add(t.A, 2);
    LinkDataBase::Add(t.B, 2);
    OBL_BinRelation* r = t.MakeRelation("R", 0, 0, 0, 0);
    ASSERT_TRUE(r->LinkRecords({1, 2}));
    t.B->Remove();
    EXPECT_EQ(t.FindLink("R"), nullptr);
    EXPECT_TRUE(t.A->GetLinks().empty());
    EXPECT_EQ(LinkDataBase::Records(t.A), (std::vector<uint32_t>{1, 2}));
    t.Close();
    t.Open();
    EXPECT_NE(t.db->FindBaseObject("A"), nullptr);
    EXPECT_EQ(t.db->FindBaseObject("B"), nullptr);
    EXPECT_EQ(t.db->GetLinkCount(), 0u);
}

// A relation whose index file of one side is lost rebuilds it from the other
// side's at open; the pairs are found both ways again.
TEST_WITH_CACHES(OBL_BinRelation, ALostIndexFileIsRebuiltAtOpen) {
    for (uint16_t lost : {OBL_BinRelation::kFirstIndex, OBL_BinRelation::kSecondIndex}) {
        SCOPED_TRACE("lost index " + std::to_string(lost));
        LinkDataBase t("rel-lost");
        t.CreateObjects();
        LinkDataBase::Add(t.A, 30);
        LinkDataBase::Add(t.B, 30);
        OBL_BinRelation* r = t.MakeRelation("R", 1, 0, 0, 0);
        PairSet model;
        for (uint32_t b = 1; b <= 30; ++b) {
            ASSERT_TRUE(r->LinkRecords({b % 7 + 1, b}));
            model.insert({b % 7 + 1, b});
        }
        const uint32_t item = r->GetCatalogueItem();
        t.Close();
        {
            // The file goes while the database is closed to the relation.
            t.Open();
            FBL_EmbededFile file(t.db->CreateTempFile(false), OBL_BinRelation::IndexFileID(item, lost));
            ASSERT_TRUE(file.Exists());
            file.Delete();
            t.db->Flush();
            t.Close();
        }
        t.OpenObjects();
        r = t.FindRelation("R");
        ASSERT_NE(r, nullptr);
        ExpectPairs(r, t, model);
        EXPECT_FALSE(r->LinkRecords({1, 1})) << "the single side still holds after the rebuild";
    }
}

TEST_WITH_CACHES(OBL_BinRelation, ChangingABranchTypeKeepsThePairsOrRefuses) {
    LinkDataBase t("rel-type");
    t.CreateObjects();
    LinkDataBase::Add(t.A, 3);
    LinkDataBase::Add(t.B, 3);
    OBL_BinRelation* r = t.MakeRelation("R", 0, 0, 0, 0);
    for (auto [a, b] : PairSet{{1, 1}, {1, 2}, {2, 3}}) ASSERT_TRUE(r->LinkRecords({a, b}));
    // A single A side: every B has one partner, so it is taken.
    r->SetBranchControl(1, 1, 0);
    ExpectPairs(r, t, {{1, 1}, {1, 2}, {2, 3}});
    EXPECT_FALSE(r->LinkRecords({3, 1}));
    // A single B side would give record 1 of A two partners: refused.
    EXPECT_EQ(CodeOf([&] { r->SetBranchControl(2, 1, 0); }), fbl::kCanNotRelate);
    ExpectPairs(r, t, {{1, 1}, {1, 2}, {2, 3}});
    uint16_t type = 0;
    uint8_t control = 0;
    r->GetBranchControl(2, &type, &control);
    EXPECT_EQ(type, 0);
}

TEST_WITH_CACHES(OBL_BinRelation, AThirdBranchIsRefused) {
    LinkDataBase t("rel-third");
    t.CreateObjects();
    OBL_BinRelation* r = t.MakeRelation("R", 0, 0, 0, 0);
    EXPECT_EQ(CodeOf([&] { r->AddBranch(t.A, 0, 0); }), fbl::kAssertionFail);
    EXPECT_EQ(r->GetBranchCount(), 2u);
}

// The old structure stream: a relation written and read back names the same
// objects with the same types and controls; an entry cut short or of a type
// the stream never holds is refused with 321.
TEST_WITH_CACHES(OBL_BinRelation, StructureStreamRoundTripAndDamage) {
    LinkDataBase t("rel-stream");
    t.CreateObjects(fbl::kBigEndianMark);
    OBL_BinRelation* r = t.MakeRelation("Stream", 1, 1, 0, 2);
    const uint64_t id = 0x0000000100630001ull;
    std::vector<uint8_t> bytes;
    {
        FBL_FileStream stream(t.db->GetDescriptionFile(), id);
        stream.Create();
        stream.Open();
        r->WriteStructure(&stream);
        stream.SetPosition(0);
        bytes.resize(static_cast<size_t>(stream.GetLength()));
        stream.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
        stream.Close();
    }
    r->Drop();
    {
        FBL_FileStream stream(t.db->GetDescriptionFile(), id);
        stream.Open();
        stream.SetPosition(0);
        OBL_Link* read = OBL_ReadLink(t.db.get(), &stream);
        stream.Close();
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->GetName(), "Stream");
        EXPECT_EQ(read->GetLinkType(), fbl::kLinkBinRelation);
        uint16_t type = 0;
        uint8_t control = 0;
        read->GetBranchControl(1, &type, &control);
        EXPECT_EQ(type, 1);
        EXPECT_EQ(control, 1);
        read->GetBranchControl(2, &type, &control);
        EXPECT_EQ(type, 0);
        EXPECT_EQ(control, 2);
        EXPECT_EQ(read->GetBranchObject(2), t.B);
    }
    struct Damage {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> huge = bytes;
    huge[4] = 0x7F;  // the name's length word, big-endian: far past the end
    std::vector<uint8_t> manyBranches = bytes;
    manyBranches[11] = 0xFF;  // the branch count (high byte)
    const Damage damages[] = {
        {"cut in the name", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 7)},
        {"cut in the branches", std::vector<uint8_t>(bytes.begin(), bytes.end() - 3)},
        {"a name longer than the stream", huge},
        {"more branches than bytes", manyBranches},
        {"an unknown link type", std::vector<uint8_t>{7, 0, 0, 0, 0}},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        FBL_FileStream stream(t.db->GetDescriptionFile(), id);
        stream.Open();
        stream.SetLength(0);
        stream.SetPosition(0);
        stream.Write(d.bytes.data(), static_cast<uint32_t>(d.bytes.size()));
        stream.SetPosition(0);
        const uint32_t links = t.db->GetLinkCount();
        EXPECT_EQ(CodeOf([&] { OBL_ReadLink(t.db.get(), &stream); }), fbl::kCantReadDomain);
        EXPECT_EQ(t.db->GetLinkCount(), links) << "a relation read in part is not kept";
        stream.Close();
    }
}

// A run of LinkRecords goes into the first index alone and waits in memory
// for the second: the database's flush writes it, as does anything that
// reads the second index or changes pairs otherwise; lookups through the
// first index leave it waiting. Whatever wrote it, both sides agree, and
// after a reopen too.
TEST_WITH_CACHES(OBL_BinRelation, ARunOfLinksIsWrittenByTheFlushOrTheFirstUseOfTheSecondIndex) {
    struct RunCase {
        const char* name;
        std::function<void(LinkDataBase&, OBL_BinRelation*, PairSet&)> act;
        bool written;
    };
    const RunCase cases[] = {
        {"database flush", [](LinkDataBase& t, OBL_BinRelation*, PairSet&) { t.db->Flush(); }, true},
        {"followed from B",
         [](LinkDataBase& t, OBL_BinRelation* r, PairSet&) {
             EXPECT_EQ(LinkDataBase::Partners(r, t.B, 3), std::vector<uint32_t>{2});
         },
         true},
        {"counted from B",
         [](LinkDataBase& t, OBL_BinRelation* r, PairSet&) { EXPECT_EQ(r->CountLinkedRecords(t.B, 2), 1u); },
         true},
        {"an unlink",
         [](LinkDataBase&, OBL_BinRelation* r, PairSet& model) {
             r->UnlinkRecords({1, 2});
             model.erase({1, 2});
         },
         true},
        {"a record of B deleted",
         [](LinkDataBase& t, OBL_BinRelation*, PairSet& model) {
             t.B->GoToRecord(1);
             t.B->DeleteRecord();
             model.erase({1, 1});
         },
         true},
        {"followed from A",
         [](LinkDataBase& t, OBL_BinRelation* r, PairSet&) {
             EXPECT_EQ(LinkDataBase::Partners(r, t.A, 1), (std::vector<uint32_t>{1, 2}));
             EXPECT_EQ(r->CountLinkedRecords(t.A, 2), 1u);
         },
         false},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        LinkDataBase t("rel-run");
        t.CreateObjects();
        LinkDataBase::Add(t.A, 3);
        LinkDataBase::Add(t.B, 3);
        OBL_BinRelation* r = t.MakeRelation("R", 1, 0, 0, 0);
        PairSet model = {{1, 1}, {1, 2}, {2, 3}};
        for (auto [a, b] : model) ASSERT_TRUE(r->LinkRecords({a, b}));
        EXPECT_EQ(r->GetPendingCount(), 3u);
        // A waiting record of B has its one partner already.
        EXPECT_FALSE(r->LinkRecords({3, 3}));
        c.act(t, r, model);
        EXPECT_EQ(r->GetPendingCount(), c.written ? 0u : 3u);
        ExpectPairs(r, t, model);
        t.ReopenObjects();
        ExpectPairs(t.FindRelation("R"), t, model);
    }
}

// A lookup window (PrepareLookup .. EndLookup, as the join builder and
// linked searches walk a relation) gives the answers a lookup outside one
// gives, from either side and nested; a change of pairs inside it is seen at
// once, and a run waiting for the second index is written when a window on
// the second side opens.
TEST_WITH_CACHES(OBL_BinRelation, ALookupWindowAnswersAsOutsideOneAndYieldsToChanges) {
    LinkDataBase t("rel-window");
    t.CreateObjects();
    LinkDataBase::Add(t.A, 4);
    LinkDataBase::Add(t.B, 6);
    OBL_BinRelation* r = t.MakeRelation("R", 1, 0, 0, 0);
    PairSet model = {{1, 1}, {1, 2}, {2, 3}};
    for (auto [a, b] : model) ASSERT_TRUE(r->LinkRecords({a, b}));
    r->PrepareLookup(t.A);
    EXPECT_EQ(r->GetPendingCount(), 0u) << "a window starts with no run waiting";
    EXPECT_EQ(LinkDataBase::Partners(r, t.A, 1), (std::vector<uint32_t>{1, 2}));
    r->PrepareLookup(t.A);  // nested
    ASSERT_TRUE(r->LinkRecords({3, 4}));
    model.insert({3, 4});
    EXPECT_EQ(LinkDataBase::Partners(r, t.A, 3), std::vector<uint32_t>{4});
    r->EndLookup();
    EXPECT_EQ(LinkDataBase::Partners(r, t.A, 2), std::vector<uint32_t>{3});
    r->EndLookup();
    r->EndLookup();  // one too many: nothing
    ASSERT_TRUE(r->LinkRecords({4, 5}));
    model.insert({4, 5});
    // The pair linked inside the window waits with it: lookups through A's
    // side write no run.
    EXPECT_EQ(r->GetPendingCount(), 2u);
    r->PrepareLookup(t.B);
    EXPECT_EQ(r->GetPendingCount(), 0u);
    EXPECT_EQ(LinkDataBase::Partners(r, t.B, 5), std::vector<uint32_t>{4});
    r->EndLookup();
    ExpectPairs(r, t, model);
    t.ReopenObjects();
    ExpectPairs(t.FindRelation("R"), t, model);
}
