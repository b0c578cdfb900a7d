// Deleting records of three-level chains: which levels lose a record for a
// delete through each base object with both inheritance types, refusals by
// a link or another thread's lock at any level (nothing goes), the links of
// every level that loses a record told of it, a cascade through a link,
// the abstract object's chain error, deleting all records across levels,
// and the read-only refusals.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/FBL_Exception.h"
#include "database/OBL_DataBase.h"
#include "tests/database/OBL_BaseObjectSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

using Ids = std::vector<uint32_t>;

// A: 1 (a root-only record), 2, 3, 4 (the parts of C 1-3), 5 (the part of
// B 4). B: 1, 2, 3 (parts of C 1-3), 4. C: 1, 2, 3.
void Fill(ChainDataBase& t) {
    t.AddA(7);
    for (int32_t i = 1; i <= 3; ++i) t.AddC(i, nullptr, 10 * i, 100 * i, i);
    t.AddB(40, 4);
}

OBL_BaseObject* ObjectNamed(ChainDataBase& t, char name) { return name == 'A' ? t.A : name == 'B' ? t.B : t.C; }

void OnOtherThread(const std::function<void()>& work) {
    std::thread other(work);
    other.join();
}

} // namespace

TEST_WITH_CACHES(OBL_BaseObjectDelete, EachLevelLosesWhatTheInheritanceTypeSays) {
    struct Case {
        uint8_t type;
        char object;
        uint32_t record;
        Ids a, b, c;
    };
    const Case cases[] = {
        // Type 1: one logical record spans the levels; deleting any level's
        // part deletes all of them.
        {1, 'C', 2, {1, 2, 4, 5}, {1, 3, 4}, {1, 3}},
        {1, 'B', 2, {1, 2, 4, 5}, {1, 3, 4}, {1, 3}},
        {1, 'A', 3, {1, 2, 4, 5}, {1, 3, 4}, {1, 3}},
        {1, 'A', 5, {1, 2, 3, 4}, {1, 2, 3}, {1, 2, 3}},
        {1, 'A', 1, {2, 3, 4, 5}, {1, 2, 3, 4}, {1, 2, 3}},
        // Type 2: a child record refers to the parent's; it goes alone, and
        // with the parent record it refers to.
        {2, 'C', 2, {1, 2, 3, 4, 5}, {1, 2, 3, 4}, {1, 3}},
        {2, 'B', 2, {1, 2, 3, 4, 5}, {1, 3, 4}, {1, 3}},
        {2, 'A', 3, {1, 2, 4, 5}, {1, 3, 4}, {1, 3}},
        {2, 'A', 5, {1, 2, 3, 4}, {1, 2, 3}, {1, 2, 3}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.type) + k.object + std::to_string(k.record));
        ChainDataBase t("bo-delete", k.type);
        t.CreateChain();
        Fill(t);
        OBL_BaseObject* o = ObjectNamed(t, k.object);
        ASSERT_TRUE(o->GoToRecord(k.record));
        EXPECT_TRUE(o->DeleteRecord());
        EXPECT_EQ(ChainDataBase::Records(t.A), k.a);
        EXPECT_EQ(ChainDataBase::Records(t.B), k.b);
        EXPECT_EQ(ChainDataBase::Records(t.C), k.c);
        EXPECT_TRUE(t.PointersResolve());
        t.ReopenChain();
        EXPECT_EQ(ChainDataBase::Records(t.A), k.a);
        EXPECT_EQ(ChainDataBase::Records(t.C), k.c);
    }
}

// A refusal anywhere in what a delete would remove keeps every record: a
// link of a level whose record goes, or another thread's lock.
TEST_WITH_CACHES(OBL_BaseObjectDelete, ARefusalAtAnyLevelDeletesNothing) {
    struct Case {
        uint8_t type;
        char object;    // deleted through
        uint32_t record;
        char refuser;   // the level whose record is refused
        uint32_t refused;
        bool lock;      // by another thread's lock, else by a link
    };
    const Case cases[] = {
        {1, 'C', 2, 'C', 2, false}, {1, 'C', 2, 'B', 2, false}, {1, 'C', 2, 'A', 3, false},
        {1, 'A', 3, 'C', 2, false}, {1, 'C', 2, 'A', 3, true},  {1, 'A', 3, 'B', 2, true},
        {2, 'A', 3, 'C', 2, false}, {2, 'A', 3, 'B', 2, false}, {2, 'A', 3, 'C', 2, true},
        {2, 'B', 2, 'C', 2, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.type) + k.object + std::to_string(k.record) + " refused at " + k.refuser +
                     (k.lock ? " by a lock" : " by a link"));
        ChainDataBase t("bo-refuse", k.type);
        t.CreateChain();
        Fill(t);
        OBL_BaseObject* refuser = ObjectNamed(t, k.refuser);
        std::unique_ptr<TestLink> link;
        if (k.lock) {
            OnOtherThread([&] { ASSERT_TRUE(refuser->GetOwnTable()->LockRecord(k.refused)); });
        } else {
            link.reset(new TestLink({refuser}));
            link->refused.insert({refuser, k.refused});
        }
        OBL_BaseObject* o = ObjectNamed(t, k.object);
        ASSERT_TRUE(o->GoToRecord(k.record));
        EXPECT_FALSE(o->DeleteRecord());
        EXPECT_EQ(t.Counts(), std::make_tuple(5u, 4u, 3u));
        EXPECT_EQ(o->GetCurrentRecord(), k.record) << "the own table stays on the record";
        if (link) {
            EXPECT_TRUE(link->removed.empty()) << "no link was told of a delete that did not happen";
        }
    }
}

// Every level that loses a record tells its links, with the branch's
// control, so no pair stays on a RecID that the next add reuses.
TEST_WITH_CACHES(OBL_BaseObjectDelete, TheLinksOfEveryLevelThatLosesARecordAreTold) {
    ChainDataBase t("bo-links", 1);
    t.CreateChain();
    Fill(t);
    TestLink onA({t.A}, 3), onB({t.B}, 0), onC({t.C}, 1);
    ASSERT_TRUE(t.A->GoToRecord(3));
    ASSERT_TRUE(t.A->DeleteRecord());
    using R = TestLink::Removal;
    EXPECT_EQ(onC.removed, (std::vector<R>{{t.C, 2, 1}}));
    EXPECT_EQ(onB.removed, (std::vector<R>{{t.B, 2, 0}}));
    EXPECT_EQ(onA.removed, (std::vector<R>{{t.A, 3, 3}}));
    EXPECT_EQ(onA.asked.size(), 1u);
    // Type 2: the parent's record stays, so its links are not told.
    ChainDataBase u("bo-links2", 2);
    u.CreateChain();
    Fill(u);
    TestLink onA2({u.A}), onC2({u.C});
    ASSERT_TRUE(u.C->GoToRecord(2));
    ASSERT_TRUE(u.C->DeleteRecord());
    EXPECT_TRUE(onA2.removed.empty());
    EXPECT_EQ(onC2.removed, (std::vector<R>{{u.C, 2, 0}}));
}

// A link's cascade deletes a partner record in another base object while
// the delete runs; the deleting object's table is back on its place after.
TEST_WITH_CACHES(OBL_BaseObjectDelete, ACascadeThroughALinkDeletesThePartner) {
    ChainDataBase t("bo-cascade", 1);
    t.CreateChain();
    Fill(t);
    std::unique_ptr<OBL_BaseObject> other(new OBL_BaseObject(t.db.get(), "Other", 120));
    other->Finish();
    other->AttachField(new BF_LONG("n"));
    other->InitTables();
    for (int32_t i = 0; i < 3; ++i) {
        other->SetBlank();
        ChainDataBase::Put(other.get(), "n", i);
        other->AddRecord();
    }
    TestLink link({t.C, other.get()}, 1);
    link.pairs.insert({2, 2});
    link.cascade = {other.get(), 2};
    ASSERT_TRUE(t.C->GoToRecord(2));
    ASSERT_TRUE(t.C->DeleteRecord());
    EXPECT_EQ(ChainDataBase::Records(other.get()), (Ids{1, 3}));
    EXPECT_EQ(ChainDataBase::Records(t.C), (Ids{1, 3}));
    EXPECT_EQ(ChainDataBase::Records(t.A), (Ids{1, 2, 4, 5}));
    EXPECT_TRUE(link.pairs.empty());
    EXPECT_EQ(t.C->GetCurrentRecord(), 3u) << "the next live record, as a table delete leaves it";
    EXPECT_EQ(ChainDataBase::Text(t.C, "a"), "3") << "the levels above follow it";
}

TEST_WITH_CACHES(OBL_BaseObjectDelete, AnAbstractParentWithoutExtensionIsACorruptedChain) {
    ChainDataBase t("bo-523", 1);
    t.CreateChain();
    Fill(t);
    t.A->SetAbstract(true);
    ASSERT_TRUE(t.A->GoToRecord(1));
    try {
        t.A->DeleteRecord();
        FAIL() << "record 1 of A has no extension";
    } catch (const xOBL_CorruptedChain& e) {
        EXPECT_EQ(e.GetCode(), 523);
    }
    EXPECT_EQ(t.Counts(), std::make_tuple(5u, 4u, 3u));
    // A record that is extended goes through its extension.
    ASSERT_TRUE(t.A->GoToRecord(2));
    EXPECT_TRUE(t.A->DeleteRecord());
    EXPECT_EQ(t.Counts(), std::make_tuple(4u, 3u, 2u));
}

// DeleteAllRecords keeps the levels consistent, as record-by-record deletes
// would: the children's records go first, and the parent-level parts of a
// type-1 child's records go with them.
TEST_WITH_CACHES(OBL_BaseObjectDelete, DeletingAllRecordsKeepsTheLevelsConsistent) {
    struct Case {
        uint8_t type;
        char object;
        Ids a, b, c;
    };
    const Case cases[] = {
        {1, 'C', {1, 5}, {4}, {}},
        {1, 'B', {1}, {}, {}},
        {1, 'A', {}, {}, {}},
        {2, 'C', {1, 2, 3, 4, 5}, {1, 2, 3, 4}, {}},
        {2, 'B', {1, 2, 3, 4, 5}, {}, {}},
        {2, 'A', {}, {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.type) + k.object);
        ChainDataBase t("bo-all", k.type);
        t.CreateChain();
        Fill(t);
        {
            // The link goes before the reopen deletes the objects it joins.
            TestLink link({ObjectNamed(t, k.object)}, 2);
            ObjectNamed(t, k.object)->DeleteAllRecords();
            EXPECT_EQ(link.removedAll.size(), 1u);
        }
        EXPECT_EQ(ChainDataBase::Records(t.A), k.a);
        EXPECT_EQ(ChainDataBase::Records(t.B), k.b);
        EXPECT_EQ(ChainDataBase::Records(t.C), k.c);
        EXPECT_TRUE(t.PointersResolve());
        // The objects take new records afterwards, at every level.
        t.AddC(9, "again", 9, 9, 9);
        EXPECT_TRUE(t.PointersResolve());
        t.ReopenChain();
        EXPECT_EQ(ChainDataBase::Records(t.C).size(), k.c.size() + 1);
        EXPECT_TRUE(t.PointersResolve());
    }
}

TEST_WITH_CACHES(OBL_BaseObjectDelete, DeletingAllWhileAnotherThreadHoldsARecordChangesNothing) {
    ChainDataBase t("bo-all-locked", 1);
    t.CreateChain();
    Fill(t);
    // A's record 3 is the part of C's record 2.
    OnOtherThread([&] { ASSERT_TRUE(t.A->GetOwnTable()->LockRecord(3)); });
    try {
        t.C->DeleteAllRecords();
        FAIL() << "a part of C's records is locked";
    } catch (const xFBL_Exception& e) {
        EXPECT_EQ(e.GetCode(), fbl::kRecordIsLocked);
    }
    EXPECT_EQ(t.Counts(), std::make_tuple(5u, 4u, 3u));
}

namespace {

// A link that refuses every DeleteAllRecords of its object.
class RefuseAllLink : public TestLink {
public:
    using TestLink::TestLink;
    bool CanDeleteAllRecords(OBL_BaseObject*) override { return false; }
};

} // namespace

// DeleteAllRecords is all or nothing: a refusal anywhere in what it would
// remove (a lock or a link of a later child, a link of a parent-level record
// a type-1 child's record extends) is found before any child is emptied.
TEST_WITH_CACHES(OBL_BaseObjectDelete, DeletingAllIsRefusedWholeWhenAnyPartIsRefused) {
    enum Refusal { kLinkOnRecord, kLockOnRecord, kLinkOnAll };
    struct Case {
        uint8_t type;
        char object;  // DeleteAllRecords of
        char refuser; // 'D': A's second child
        uint32_t refused;
        Refusal how;
        bool goes;    // the refusal is not in the way: the delete goes
    };
    const Case cases[] = {
        // A's record 3 is the part of C's record 2 (through B's record 2).
        {1, 'C', 'A', 3, kLinkOnRecord, false},
        {1, 'B', 'A', 3, kLinkOnRecord, false},
        {1, 'C', 'B', 2, kLinkOnRecord, false},
        // A's record 1 is extended by no C record.
        {1, 'C', 'A', 1, kLinkOnRecord, true},
        // Type 2: the parent levels keep their records.
        {2, 'C', 'A', 3, kLinkOnRecord, true},
        // A's children are B (then C) and D: D's refusal comes after B's
        // records would have gone.
        {1, 'A', 'D', 1, kLockOnRecord, false},
        {2, 'A', 'D', 1, kLockOnRecord, false},
        {1, 'A', 'D', 0, kLinkOnAll, false},
        {2, 'A', 'D', 0, kLinkOnAll, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.type) + k.object + " refused at " + k.refuser + std::to_string(k.refused) +
                     " how " + std::to_string(k.how));
        ChainDataBase t("bo-all-refused", k.type);
        t.CreateChain();
        Fill(t);
        auto* D = new OBL_BaseObject(t.db.get(), "D", 104, t.A, k.type);
        D->Finish();
        D->AttachField(new BF_LONG("d"));
        D->InitTables();
        D->SetBlank();
        ChainDataBase::Put(D, "a", 60);
        ASSERT_EQ(D->AddRecord(), 1u);
        ASSERT_EQ(t.A->GetChildren().back(), D);
        OBL_BaseObject* refuser = k.refuser == 'D' ? D : ObjectNamed(t, k.refuser);
        std::unique_ptr<TestLink> link;
        if (k.how == kLockOnRecord) {
            OnOtherThread([&] { ASSERT_TRUE(refuser->GetOwnTable()->LockRecord(k.refused)); });
        } else if (k.how == kLinkOnAll) {
            link.reset(new RefuseAllLink({refuser}));
        } else {
            link.reset(new TestLink({refuser}));
            link->refused.insert({refuser, k.refused});
        }
        OBL_BaseObject* o = ObjectNamed(t, k.object);
        const std::vector<uint32_t> aBefore = ChainDataBase::Records(t.A);
        int32_t code = 0;
        try {
            o->DeleteAllRecords();
        } catch (const xFBL_Exception& e) {
            code = e.GetCode();
        }
        if (k.goes) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(o->GetRecordCount(), 0u);
            EXPECT_TRUE(t.PointersResolve());
            EXPECT_TRUE(t.A->GetOwnTable()->IsLive(k.refused));
        } else {
            EXPECT_EQ(code, k.how == kLockOnRecord ? fbl::kRecordIsLocked : fbl::kRelationError);
            EXPECT_EQ(t.Counts(), std::make_tuple(6u, 4u, 3u)) << "nothing went";
            EXPECT_EQ(D->GetRecordCount(), 1u);
            EXPECT_EQ(ChainDataBase::Records(t.A), aBefore);
            if (link) {
                EXPECT_TRUE(link->removed.empty());
                EXPECT_TRUE(link->removedAll.empty());
            }
        }
        link.reset();
    }
}
