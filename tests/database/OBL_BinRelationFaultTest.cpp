// Binary relations under the fault loops: LinkRecords and a cascading
// delete with the n-th I/O call failing (the error reaches the caller, and a
// reopen finds the old or the new pairs), and with nothing persisting after
// the n-th write (a process dying there). Whatever the cut, the pairs read
// from A's side and from B's side agree and name live records only.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>
#include <string>

#include "core/FBL_Guards.h"
#include "tests/database/OBL_LinkSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FaultLoop.h"

using namespace fbl_test;

namespace {

const char* const kName = "rel-fault";

// A and B with 6 records each; "R" one-to-many with control 1 on A's side:
// pairs {1,1} {1,2} {2,3} {4,4}.
void Prepare() {
    LinkDataBase t(kName);
    t.CreateObjects(fbl::kLittleEndianMark);
    LinkDataBase::Add(t.A, 6);
    LinkDataBase::Add(t.B, 6);
    OBL_BinRelation* r = t.MakeRelation("R", 1, 1, 0, 0);
    for (auto [a, b] : PairSet{{1, 1}, {1, 2}, {2, 3}, {4, 4}}) r->LinkRecords({a, b});
    t.Close();
}

// The live records of both objects and the pairs; a last fact 1 when the two
// sides agree and every pair names live records.
StoredState RelationState() {
    StoredState s;
    LinkDataBase t(kName);
    s.openCode = CodeOf([&] {
        t.OpenObjects();
        OBL_BinRelation* r = t.FindRelation("R");
        if (!r) throw xFBL_Exception(fbl::kAssertionNull);
        const std::vector<uint32_t> a = LinkDataBase::Records(t.A), b = LinkDataBase::Records(t.B);
        for (uint32_t x : a) s.facts.push_back(100 + x);
        for (uint32_t x : b) s.facts.push_back(200 + x);
        const PairSet fromA = LinkDataBase::PairsFromA(r, t.A, t.B);
        for (auto [x, y] : fromA) s.facts.push_back(1000 * x + y);
        bool sound = fromA == LinkDataBase::PairsFromB(r, t.A, t.B);
        for (auto [x, y] : fromA)
            if (!t.A->GetOwnTable()->IsLive(x) || !t.B->GetOwnTable()->IsLive(y)) sound = false;
        s.facts.push_back(sound ? 1 : 0);
        t.Close();
    });
    return s;
}

// The records and pairs, for a failure message.
std::string Describe(const StoredState& s) {
    if (s.openCode) return "open fails with " + std::to_string(s.openCode);
    std::string text;
    for (uint64_t f : s.facts) text += " " + std::to_string(f);
    return text;
}

struct Change {
    const char* name;
    std::function<void(LinkDataBase&)> apply;
    // Several records go: a cut-off delete may stop between them.
    bool severalRecords = false;
};

const Change kChanges[] = {
    {"a new pair", [](LinkDataBase& t) { t.FindRelation("R")->LinkRecords({3, 5}); }},
    // A run of pairs waits in memory for the second index until the flush
    // writes it: the flush's writes are under the fault too. A failure in
    // the middle of the run may keep the pairs before it.
    // A lookup window holds the first index open; a link ends it, so that
    // the run's write still closes the first index whole before the second.
    {"pairs linked inside a lookup window, flushed",
     [](LinkDataBase& t) {
         OBL_Link* r = t.FindRelation("R");
         r->PrepareLookup(t.A);
         FBL_StMemberCall<OBL_Link> end(r, &OBL_Link::EndLookup);
         std::unique_ptr<FBL_ArraySet> before(r->FindLinkedRecords(t.A, 1));
         for (auto [a, b] : PairSet{{3, 5}, {5, 6}}) r->LinkRecords({a, b});
         t.db->Flush();
     },
     true},
    {"a run of new pairs, flushed",
     [](LinkDataBase& t) {
         OBL_Link* r = t.FindRelation("R");
         for (auto [a, b] : PairSet{{3, 5}, {5, 6}, {6, 1}}) r->LinkRecords({a, b});
         t.db->Flush();
     },
     true},
    {"an unlink", [](LinkDataBase& t) { t.FindRelation("R")->UnlinkRecords({1, 2}); }},
    {"a cascading delete",
     [](LinkDataBase& t) {
         t.A->GoToRecord(1);
         t.A->DeleteRecord();
     },
     true},
};

// A state between the old and the new one: sound, its records a subset of
// the old ones and a superset of the new ones, its pairs each the old or
// the new state's, keeping those of both.
bool Between(const StoredState& now, const StoredState& before, const StoredState& after) {
    if (now.openCode != 0 || now.facts.empty() || now.facts.back() != 1) return false;
    auto records = [](const StoredState& s) {
        std::set<uint64_t> ids;
        for (uint64_t f : s.facts)
            if (f > 100 && f < 300) ids.insert(f);
        return ids;
    };
    const auto n = records(now), b = records(before), a = records(after);
    for (uint64_t r : n)
        if (!b.count(r)) return false;
    for (uint64_t r : a)
        if (!n.count(r)) return false;
    // The pairs: those of both states stay, and none comes from neither.
    auto pairs = [](const StoredState& s) {
        std::set<uint64_t> p;
        for (uint64_t f : s.facts)
            if (f >= 1000) p.insert(f);
        return p;
    };
    const auto np = pairs(now), bp = pairs(before), ap = pairs(after);
    for (uint64_t p : np)
        if (!bp.count(p) && !ap.count(p)) return false;
    for (uint64_t p : bp)
        if (ap.count(p) && !np.count(p)) return false;
    return true;
}

} // namespace

TEST_WITH_CACHES(OBL_BinRelationFaults, AFailedChangeLeavesThePairsOldOrNew) {
    for (const Change& change : kChanges) {
        SCOPED_TRACE(change.name);
        Prepare();
        const StoredState before = RelationState();
        ASSERT_EQ(before.openCode, 0);
        ASSERT_EQ(before.facts.back(), 1u);
        uint32_t calls = 0;
        {
            LinkDataBase run(kName);
            run.OpenObjects();
            calls = CountIOCalls([&] { change.apply(run); });
            run.Close();
        }
        const StoredState after = RelationState();
        ASSERT_NE(before, after);
        ASSERT_GT(calls, 0u) << "the change meets no I/O call: the loop would test nothing";
        for (uint32_t n = 1; n <= calls; n += FaultStride(calls, 24)) {
            SCOPED_TRACE("failing call " + std::to_string(n) + " of " + std::to_string(calls));
            Prepare();
            {
                LinkDataBase run(kName);
                run.OpenObjects();
                FaultRun r = RunUnderFaultPlan(FailingCallPlan(n), [&] { change.apply(run); });
                if (r.Reached(n)) {
                    EXPECT_EQ(r.code, -36) << "the failure must reach the caller";
                }
                FBL_DropFailure([&] { run.Close(); });
            }
            const StoredState now = RelationState();
            EXPECT_TRUE(now == before || now == after || (change.severalRecords && Between(now, before, after)))
                << "a reopen finds neither the old nor the new pairs:" << Describe(now) << " against" << Describe(before)
                << " and" << Describe(after);
        }
    }
}

TEST_WITH_CACHES(OBL_BinRelationFaults, ACutOffChangeLeavesThePairsOldOrNew) {
    for (const Change& change : kChanges) {
        StopCase c;
        c.name = change.name;
        c.prepare = Prepare;
        c.operation = [&] {
            LinkDataBase run(kName);
            run.OpenObjects();
            change.apply(run);
            run.Close();
        };
        c.state = RelationState;
        c.acceptable = [&](const StoredState& now, const StoredState& before, const StoredState& after) {
            const bool fine = change.severalRecords && Between(now, before, after);
            if (!fine) ADD_FAILURE() << "found" << Describe(now) << " against" << Describe(before) << " and" << Describe(after);
            return fine;
        };
        RunStopLoop(c);
    }
}
