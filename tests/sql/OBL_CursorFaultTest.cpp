// The cursor's changes under I/O faults, in both modes: the n-th platform
// call fails (the error must reach the caller, never a success), and
// nothing persists after the n-th write (as when the process dies there).
// A reopen must find every record either as it was or as the change left
// it, never a value of neither and never a record lost that the change
// keeps: a change that spans several records (the replace-all of a result)
// or several tables (the delete of a join row) has no transaction, so a cut
// may leave part of it done.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "core/FBL_Exception.h"
#include "fields/sets/FBL_BitSet.h"
#include "tests/sql/CursorSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FaultLoop.h"

using namespace fbl_test;

namespace {

const char* const kName = "cursor-fault";

// The staff database with a one-to-one Badge per person for ann, bob, cid.
void Prepare() {
    StaffDataBase staff(kName);
    staff.AddDept("Sales", 1);
    staff.AddEmp("ann", "1", "100", "1.5", 1);
    staff.AddEmp("bob", "1", "200", std::nullopt, 1);
    staff.AddEmp("cid", "2", "100", "2.5", 0);
    OBL_BaseObject* badge = staff.db->MakeNewBaseObject("Badge");
    badge->AddField("num", fbl::kTypeLong);
    badge->AddField("e", fbl::kTypeObjectPtr, reinterpret_cast<uintptr_t>(staff.emp), 0)
        ->SetFlags(fbl::kFieldUnique, true);
    for (uint32_t e = 1; e <= 3; ++e) {
        badge->SetBlank();
        SetValue(badge->FindField("num"), std::to_string(10 * e));
        SetValue(badge->FindField("e"), std::to_string(e));
        badge->AddRecord();
    }
    staff.Close();
}

// Every record of Emp and Badge: (table, RecID) -> its values as text.
using Records = std::map<std::pair<std::string, uint32_t>, std::string>;

StoredState Read() {
    StoredState s;
    ObjectDataBase base(kName);
    s.openCode = CodeOf([&] {
        base.Open();
        Records records;
        for (const char* table : {"Emp", "Badge"}) {
            OBL_BaseObject* object = base.db->FindBaseObject(table);
            std::unique_ptr<FBL_BitSet> all(object->GetAllRecords());
            for (uint32_t r = 1; r <= all->GetMaxRecord(); ++r) {
                if (!all->Include(r)) continue;
                object->GoToRecord(r);
                std::string values;
                for (uint16_t f = 1; f <= object->GetFieldCount(0); ++f) values += Text(object->GetField(f)) + "|";
                s.facts.push_back(std::hash<std::string>()(std::string(table) + "#" + std::to_string(r)));
                s.facts.push_back(std::hash<std::string>()(values));
            }
        }
        base.Close();
    });
    return s;
}

// Each record of now is as before or as after, and every record the change
// keeps is there.
bool Between(const StoredState& now, const StoredState& before, const StoredState& after) {
    if (now.openCode != 0) return false;
    auto pairs = [](const StoredState& s) {
        std::map<uint64_t, uint64_t> m;
        for (size_t i = 0; i + 1 < s.facts.size(); i += 2) m[s.facts[i]] = s.facts[i + 1];
        return m;
    };
    const auto n = pairs(now), b = pairs(before), a = pairs(after);
    for (const auto& [record, values] : n) {
        const bool old = b.count(record) && b.at(record) == values;
        const bool fresh = a.count(record) && a.at(record) == values;
        if (!old && !fresh) return false;
    }
    for (const auto& [record, values] : a)
        if (b.count(record) && !n.count(record)) return false;
    return true;
}

// Opens the database and the cursor, makes the change and closes; a change
// that answers false raises, so that a swallowed error shows.
void Change(const char* sql, const std::function<bool(OBL_Cursor&)>& change) {
    ObjectDataBase base(kName);
    base.Open();
    {
        OBL_Cursor cursor(base.db.get());
        uint32_t code = cursor.SetSQL(sql);
        if (code == 0) code = cursor.Open();
        if (code != 0) throw xFBL_Exception(static_cast<int32_t>(code));
        if (!cursor.FirstRecord() || !change(cursor)) throw xFBL_Exception(fbl::kInternalError, "the change answered false");
    }
    base.Close();
}

struct CursorChange {
    const char* name;
    std::function<void()> operation;
};

const CursorChange kChanges[] = {
    {"the delete of a join row",
     [] { Change("SELECT name, num FROM Emp, Badge", [](OBL_Cursor& c) { return c.DeleteRecord(); }); }},
    {"the replace-all of a result",
     [] {
         Change("SELECT name, salary FROM Emp WHERE dept = 1", [](OBL_Cursor& c) {
             SetValue(c.GetField(2), "7");
             return c.UpdateAllRecords();
         });
     }},
    {"the update of a join row",
     [] {
         Change("SELECT name, num FROM Emp, Badge", [](OBL_Cursor& c) {
             SetValue(c.GetField(1), "zed");
             SetValue(c.GetField(2), "99");
             return c.UpdateRecord();
         });
     }},
};

TEST_WITH_CACHES(OBL_CursorFaults, AFailedCallReachesTheCallerAndLeavesRecordsOldOrNew) {
    for (const CursorChange& change : kChanges) {
        SCOPED_TRACE(change.name);
        Prepare();
        const StoredState before = Read();
        const uint32_t calls = CountIOCalls(change.operation);
        const StoredState after = Read();
        ASSERT_NE(before, after);
        ASSERT_GT(calls, 0u);
        for (uint32_t n = 1; n <= calls; n += FaultStride(calls, 24)) {
            SCOPED_TRACE("failing call " + std::to_string(n) + " of " + std::to_string(calls));
            Prepare();
            FaultRun run = RunUnderFaultPlan(FailingCallPlan(n), change.operation);
            const StoredState now = Read();
            // A failure that changes nothing of the outcome (the clean-up of
            // the join's private stage file) need not reach the caller; any
            // other must.
            if (run.Reached(n) && run.code == 0) {
                EXPECT_EQ(now, after) << "the failure must reach the caller";
            } else if (run.Reached(n)) {
                EXPECT_EQ(run.code, -36);
            }
            EXPECT_TRUE(Between(now, before, after)) << "a record is neither old nor new";
        }
    }
}

TEST_WITH_CACHES(OBL_CursorFaults, AStopAfterAnyWriteLeavesRecordsOldOrNew) {
    for (const CursorChange& change : kChanges) {
        StopCase c;
        c.name = change.name;
        c.prepare = Prepare;
        c.operation = change.operation;
        c.state = Read;
        c.acceptable = Between;
        RunStopLoop(c);
    }
}

} // namespace
