// Adds and deletes of three-level records under the fault loop: the n-th
// I/O call fails (the error reaches the caller) and a reopen finds the
// records of every level as they were or as the change left them, never a
// part of a record at one level without the others (no orphan parent-level
// record, no pointer to a freed RecID).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <string>

#include "tests/database/OBL_BaseObjectSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FaultLoop.h"

using namespace fbl_test;

namespace {

// The records of every level, with C's values, as one list of numbers; the
// open's code when the database does not open.
StoredState ChainState(const std::string& name, uint8_t type) {
    StoredState s;
    ChainDataBase t(name, type);
    s.openCode = CodeOf([&] {
        t.OpenChain();
        for (OBL_BaseObject* o : {t.A, t.B, t.C}) {
            s.facts.push_back(0xA000 + o->GetID());
            for (uint32_t r : ChainDataBase::Records(o)) s.facts.push_back(r);
        }
        for (uint32_t r : ChainDataBase::Records(t.C)) {
            t.C->GoToRecord(r);
            for (const char* f : {"a", "s", "b", "c", "u"})
                s.facts.push_back(std::hash<std::string>()(ChainDataBase::Text(t.C, f)));
        }
        s.facts.push_back(t.PointersResolve() ? 1 : 0);
        t.Close();
    });
    return s;
}

// The records of the levels, for a failure message.
std::string Describe(const StoredState& s) {
    if (s.openCode) return "open fails with " + std::to_string(s.openCode);
    std::string text;
    for (uint64_t f : s.facts) {
        if (f >= 0xA000 && f < 0xA100) text += std::string(" | ") + char('A' + (f - 0xA065)) + ":";
        else if (f < 1000) text += " " + std::to_string(f);
    }
    return text;
}

void Prepare(const std::string& name, uint8_t type) {
    ChainDataBase t(name, type);
    t.CreateChain(fbl::kLittleEndianMark);
    t.AddA(100);
    for (int32_t i = 1; i <= 3; ++i) t.AddC(i, "x", i, i, i);
    t.Close();
}

} // namespace

// A delete spans several tables and has no transaction: cut off part way
// it has deleted the records of its first steps (children first, then the
// record, then the parent levels it extends) and kept the rest, which is
// acceptable as long as no pointer names a freed RecID. So a delete's state
// passes when it lies between the old and the new one, record by record,
// with every pointer resolving.
bool Between(const StoredState& now, const StoredState& before, const StoredState& after) {
    if (now.openCode != 0 || now.facts.empty() || now.facts.back() != 1) return false;
    auto records = [](const StoredState& s) {
        std::set<std::pair<uint64_t, uint64_t>> ids;
        uint64_t level = 0;
        for (uint64_t f : s.facts) {
            if (f >= 0xA000 && f < 0xA100) level = f;
            else if (level && f < 1000) ids.insert({level, f});
            if (level == 0xA067 && f >= 1000) break;  // C's values follow its records
        }
        return ids;
    };
    const auto n = records(now), b = records(before), a = records(after);
    for (const auto& r : n)
        if (!b.count(r)) return false;
    for (const auto& r : a)
        if (!n.count(r)) return false;
    return true;
}

// The fault meets the change itself (the database is open and closes
// without faults afterwards, writing what the cache holds): what the change
// did in memory when it failed is what the reopen sees, so a part written at
// one level must have been undone. A fault in the flush of the close leaves
// the record files of the levels flushed in part: without transactions no
// layer can keep several tables old or new then, and the loop leaves it out.
TEST_WITH_CACHES(OBL_BaseObjectFaults, AFailedAddOrDeleteLeavesEveryLevelOldOrNew) {
    struct Change {
        const char* name;
        std::function<void(ChainDataBase&)> apply;
        bool severalTables = false;
    };
    const Change changes[] = {
        {"an add through C", [](ChainDataBase& t) { t.AddC(4, "new", 4, 4, 4); }},
        {"an add through B", [](ChainDataBase& t) { t.AddB(5, 5); }},
        {"a delete through C",
         [](ChainDataBase& t) {
             t.C->GoToRecord(2);
             t.C->DeleteRecord();
         },
         true},
        {"a delete through A",
         [](ChainDataBase& t) {
             t.A->GoToRecord(3);
             t.A->DeleteRecord();
         },
         true},
        {"all records of B",
         [](ChainDataBase& t) { t.B->DeleteAllRecords(); }, true},
        // The deletion task: a failure ends it after the records it deleted.
        {"the deletion task over C's records",
         [](ChainDataBase& t) {
             std::unique_ptr<FBL_BitSet> all(t.C->GetAllRecords());
             t.C->DeleteRecords(all.get());
         },
         true},
    };
    const std::string name = "bo-fault";
    for (uint8_t type : {1, 2}) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::to_string(type) + ": " + change.name);
            Prepare(name, type);
            const StoredState before = ChainState(name, type);
            uint32_t calls = 0;
            {
                ChainDataBase run(name, type);
                run.OpenChain();
                calls = CountIOCalls([&] { change.apply(run); });
                run.Close();
            }
            const StoredState after = ChainState(name, type);
            ASSERT_NE(before, after);
            ASSERT_GT(calls, 0u) << "the change meets no I/O call: the loop would test nothing";
            for (uint32_t n = 1; n <= calls; n += FaultStride(calls, 16)) {
                SCOPED_TRACE("failing call " + std::to_string(n) + " of " + std::to_string(calls));
                Prepare(name, type);
                {
                    ChainDataBase run(name, type);
                    run.OpenChain();
                    FaultRun r = RunUnderFaultPlan(FailingCallPlan(n), [&] { change.apply(run); });
                    if (r.Reached(n)) {
                        EXPECT_EQ(r.code, -36) << "the failure must reach the caller";
                    }
                    FBL_DropFailure([&] { run.Close(); });
                }
                const StoredState now = ChainState(name, type);
                EXPECT_TRUE(now == before || now == after || (change.severalTables && Between(now, before, after)))
                    << "a reopen finds neither the old nor the new records: " << Describe(now) << " against "
                    << Describe(before) << " and " << Describe(after);
            }
        }
    }
}
