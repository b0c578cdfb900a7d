// The record deletion task over real base objects: its progress for sets of
// every size from 1 to 100 and of 200 and 1000, an empty set, its stop, the
// records it skips (another thread's lock at any level, a link's refusal;
// not the caller's own lock) and counts, the base object's DeleteRecords
// over a bit set and an array set, and the errors that reach the caller.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/FBL_Exception.h"
#include "database/OBL_DeleteRecords.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "tests/database/OBL_BaseObjectSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

using Ids = std::vector<uint32_t>;

struct Receiver : FBL_ProgressReceiver {
    void OnProgress(uint32_t step) override {
        seen.push_back(step);
        if (onStep) onStep(step);
    }
    std::vector<uint32_t> seen;
    std::function<void(uint32_t)> onStep;
};

// What a run over n records reports: each whole percent k * 100 / n as it
// rises (below 100), then 100 and 200.
std::vector<uint32_t> ExpectedProgress(uint32_t n) {
    std::vector<uint32_t> steps;
    uint32_t last = 0;
    for (uint32_t k = 1; k <= n; ++k) {
        const uint32_t p = k * 100 / n;
        if (p > last && p < 100) steps.push_back(last = p);
    }
    if (n) {
        steps.push_back(100);
        steps.push_back(200);
    }
    return steps;
}

FBL_BitSet* SetOf(OBL_BaseObject* o, const Ids& ids) {
    auto* set = new FBL_BitSet(o->GetOwnTable()->GetMaxRecordID());
    for (uint32_t r : ids) set->Append(r);
    return set;
}

Ids Range(uint32_t first, uint32_t last) {
    Ids ids;
    for (uint32_t r = first; r <= last; ++r) ids.push_back(r);
    return ids;
}

void OnOtherThread(const std::function<void()>& work) {
    std::thread other(work);
    other.join();
}

} // namespace

// Every set size from 1 to 100, and 200 and 1000, against the model; the
// sizes the rule is easy to get wrong for, spelled out.
TEST_WITH_CACHES(OBL_DeleteRecords, ReportsEachWholePercentOnceThenDoneAndEnd) {
    EXPECT_EQ(ExpectedProgress(50).size(), 51u) << "2, 4, ..., 98, then 100 and 200";
    EXPECT_EQ(ExpectedProgress(50)[0], 2u);
    Ids thousand = Range(1, 99);
    thousand.push_back(100);
    thousand.push_back(200);
    EXPECT_EQ(ExpectedProgress(1000), thousand);
    EXPECT_EQ(ExpectedProgress(1), (Ids{100, 200}));
    EXPECT_EQ(ExpectedProgress(3), (Ids{33, 66, 100, 200}));

    std::vector<uint32_t> sizes = Range(1, 100);
    sizes.push_back(200);
    sizes.push_back(1000);
    uint32_t total = 0;
    for (uint32_t n : sizes) total += n;
    ChainDataBase t("del-progress");
    t.CreateChain();
    for (uint32_t i = 1; i <= total; ++i) t.AddA(static_cast<int32_t>(i));
    uint32_t next = 1;
    for (uint32_t n : sizes) {
        SCOPED_TRACE(n);
        Receiver receiver;
        auto* task = new OBL_DeleteRecords(t.A, SetOf(t.A, Range(next, next + n - 1)), true);
        task->SetProgress(&receiver, false);
        EXPECT_STREQ(task->GetName().c_str(), "DeleteRecords");
        EXPECT_EQ(RunTask(task), 0) << "nothing skipped";
        EXPECT_EQ(receiver.seen, ExpectedProgress(n));
        next += n;
        EXPECT_EQ(t.A->GetRecordCount(), total - next + 1);
    }
    // An empty set: nothing reported, nothing deleted.
    Receiver receiver;
    auto* task = new OBL_DeleteRecords(t.A, new FBL_BitSet(10), true, "empty");
    task->SetProgress(&receiver, false);
    EXPECT_EQ(RunTask(task), 0);
    EXPECT_TRUE(receiver.seen.empty());
    t.ReopenChain();
    EXPECT_EQ(t.A->GetRecordCount(), 0u);
}

// A stop from a progress notice (either stop state) ends the run after the
// record in hand, without 100 and 200; the records before it are gone, the
// rest stay, and the task ends in state 2.
TEST_WITH_CACHES(OBL_DeleteRecords, AStopEndsTheRunAfterTheRecordInHand) {
    for (uint8_t state : {FBL_Task::kFinished, FBL_Task::kStopped}) {
        SCOPED_TRACE(int{state});
        ChainDataBase t("del-stop");
        t.CreateChain();
        for (int32_t i = 1; i <= 200; ++i) t.AddA(i);
        OBL_DeleteRecords task(t.A, SetOf(t.A, Range(1, 200)), true);
        Receiver receiver;
        receiver.onStep = [&](uint32_t step) {
            if (step == 10) task.SetState(state);
        };
        task.SetProgress(&receiver, false);
        task.Run();
        EXPECT_EQ(receiver.seen, Range(1, 10));
        EXPECT_EQ(task.GetState(), FBL_Task::kFinished);
        EXPECT_EQ(task.GetDeletedCount(), 20u);
        EXPECT_EQ(ChainDataBase::Records(t.A), Range(21, 200));
    }
}

// Skipped: a record another thread holds, at the object's own level or at a
// level above that the delete would take, and one a link refuses; never one
// the caller holds itself. Records of the set that are not live (never
// were, or a cascade of the link took them) are neither deleted nor
// skipped. Type 2 too: a parent record whose referring child record is
// held stays.
TEST_WITH_CACHES(OBL_DeleteRecords, SkipsOnlyWhatAnotherThreadHoldsOrALinkRefuses) {
    struct Case {
        const char* name;
        uint8_t type;
        char object;  // whose records are deleted
        char locker;  // whose record another thread holds ('-' none)
        uint32_t locked;
        uint32_t ownLock;   // a record of the object the caller holds (0 none)
        uint32_t refused;   // a record of the object the link refuses (0 none)
        Ids set;
        uint32_t skipped;
        Ids c, b, a;  // what stays
    };
    // The fill: C 1-3 over B 1-3 over A 2-4; B 4 over A 5; A 1 alone.
    const Case cases[] = {
        {"nothing held", 1, 'C', '-', 0, 0, 0, {1, 2, 3}, 0, {}, {4}, {1, 5}},
        {"C 2 held", 1, 'C', 'C', 2, 0, 0, {1, 2, 3}, 1, {2}, {2, 4}, {1, 3, 5}},
        {"A part of C 3 held", 1, 'C', 'A', 4, 0, 0, {1, 2, 3}, 1, {3}, {3, 4}, {1, 4, 5}},
        {"the caller's own lock", 1, 'C', '-', 0, 2, 0, {1, 2, 3}, 0, {}, {4}, {1, 5}},
        {"a link refuses C 1", 1, 'C', '-', 0, 0, 1, {1, 2, 3}, 1, {1}, {1, 4}, {1, 2, 5}},
        {"held and refused", 1, 'C', 'B', 3, 0, 1, {1, 2, 3}, 2, {1, 3}, {1, 3, 4}, {1, 2, 4, 5}},
        {"ids past the highest RecID", 1, 'B', '-', 0, 0, 0, {4, 7, 9}, 0, {1, 2, 3}, {1, 2, 3}, {1, 2, 3, 4}},
        {"type 2, a child held", 2, 'A', 'C', 1, 0, 0, {2, 3}, 1, {1, 3}, {1, 3, 4}, {1, 2, 4, 5}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ChainDataBase t("del-skip", k.type);
        t.CreateChain();
        t.AddA(7);
        for (int32_t i = 1; i <= 3; ++i) t.AddC(i, nullptr, 10 * i, 100 * i, i);
        t.AddB(40, 4);
        auto objectOf = [&](char name) { return name == 'A' ? t.A : name == 'B' ? t.B : t.C; };
        OBL_BaseObject* o = objectOf(k.object);
        if (k.locker != '-') {
            OnOtherThread([&] { ASSERT_TRUE(objectOf(k.locker)->GetOwnTable()->LockRecord(k.locked)); });
        }
        if (k.ownLock) {
            ASSERT_TRUE(o->GetOwnTable()->LockRecord(k.ownLock));
        }
        TestLink link({o});
        if (k.refused) link.refused.insert({o, k.refused});
        auto* task = new OBL_DeleteRecords(o, SetOf(o, k.set), true);
        EXPECT_EQ(RunTask(task), static_cast<int32_t>(k.skipped));
        EXPECT_EQ(ChainDataBase::Records(t.C), k.c);
        EXPECT_EQ(ChainDataBase::Records(t.B), k.b);
        EXPECT_EQ(ChainDataBase::Records(t.A), k.a);
        EXPECT_TRUE(t.PointersResolve());
        // The caller's lock went with its record.
        EXPECT_EQ(o->GetOwnTable()->GetRecordLockOwner(k.ownLock ? k.ownLock : 1), 0u);
    }
}

// A cascade of a link may delete a later record of the set before the task
// reaches it: that record is not counted, neither deleted nor skipped.
TEST_WITH_CACHES(OBL_DeleteRecords, ARecordACascadeTookIsNotCounted) {
    ChainDataBase t("del-cascade");
    t.CreateChain();
    t.AddA(7);
    for (int32_t i = 1; i <= 3; ++i) t.AddC(i, nullptr, 10 * i, 100 * i, i);
    t.AddB(40, 4);
    // Removing B 1's links deletes C 2, which takes B 2 (and A 3) along.
    TestLink link({t.B, t.C});
    link.cascade = {t.C, 2};
    OBL_DeleteRecords task(t.B, SetOf(t.B, {1, 2, 3, 4}), true);
    task.Run();
    EXPECT_EQ(task.GetSkippedCount(), 0u);
    EXPECT_EQ(task.GetDeletedCount(), 3u);
    EXPECT_EQ(t.Counts(), std::make_tuple(1u, 0u, 0u));
}

// The base object's entry: a bit set stays the caller's (still usable after,
// and the leak checker sees no double delete); an array set, unsorted, with
// a repeated id and ids past the highest RecID, names the same records.
TEST_WITH_CACHES(OBL_DeleteRecords, DeleteRecordsTakesBitSetsAndArraySets) {
    ChainDataBase t("del-sets");
    t.CreateChain();
    for (int32_t i = 1; i <= 10; ++i) t.AddA(i);
    std::unique_ptr<FBL_BitSet> bits(SetOf(t.A, {2, 4, 6}));
    t.A->DeleteRecords(bits.get());
    EXPECT_EQ(ChainDataBase::Records(t.A), (Ids{1, 3, 5, 7, 8, 9, 10}));
    EXPECT_EQ(bits->GetCount(), 3u);
    EXPECT_TRUE(bits->Include(4));

    FBL_ArraySet ids;
    const uint32_t items[] = {9, 3, 9, 11, 4000000000u, 1};
    ids.AppendItems(items, 6);
    t.A->DeleteRecords(&ids);
    EXPECT_EQ(ChainDataBase::Records(t.A), (Ids{5, 7, 8, 10}));
    EXPECT_EQ(ids.GetCount(), 6u);
    t.A->DeleteRecords(nullptr);
    t.ReopenChain();
    EXPECT_EQ(ChainDataBase::Records(t.A), (Ids{5, 7, 8, 10}));
}

// Errors reach the caller: an abstract object's record that no child
// extends (523) ends the run there, the records before it deleted; a
// read-only database refuses the whole call and keeps every record.
TEST_WITH_CACHES(OBL_DeleteRecords, ErrorsOfTheDeletesReachTheCaller) {
    ChainDataBase t("del-errors");
    t.CreateChain();
    t.AddB(1, 1);      // A 1 extended by B 1
    t.AddA(2);         // A 2 extended by nothing
    t.AddC(3, nullptr, 3, 3, 3);  // A 3 / B 2 / C 1
    t.A->SetAbstract(true);
    Receiver receiver;
    auto* task = new OBL_DeleteRecords(t.A, SetOf(t.A, {1, 2, 3}), true);
    task->SetProgress(&receiver, false);
    EXPECT_EQ(CodeOf([&] { RunTask(task); }), fbl::kCorruptedChain);
    EXPECT_EQ(ChainDataBase::Records(t.A), (Ids{2, 3}));
    EXPECT_EQ(receiver.seen, (Ids{33}));
    t.A->SetAbstract(false);

    t.Close();
    t.paths.Lock(true);
    t.OpenChain();
    ASSERT_TRUE(t.db->IsReadOnly());
    std::unique_ptr<FBL_BitSet> all(t.A->GetAllRecords());
    EXPECT_EQ(CodeOf([&] { t.A->DeleteRecords(all.get()); }), kFBL_NoWritePermission);
    EXPECT_EQ(ChainDataBase::Records(t.A), (Ids{2, 3}));
    t.Close();
    t.paths.Lock(false);
}
